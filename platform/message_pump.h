#pragma once
// The single yield point of both programs. Long loops call DoEvents() between steps so the
// window, its timers and the Cancel buttons keep working on the one user-interface thread.
// The GUI installs Qt's event processing behind it; tests install a script.

#include <functional>

namespace tandrel::platform {

using MessagePump = std::function<void()>;

// Installs the pump and returns the one it replaces. An empty pump makes DoEvents() a no-op.
MessagePump SetMessagePump(MessagePump pump);

// Minimum interval between two real pumps; calls in between return at once so hot loops stay
// fast. Zero pumps on every call (tests that count yields use that).
void SetPumpInterval(int microseconds);

}  // namespace tandrel::platform

namespace tandrel {

void DoEvents();

}  // namespace tandrel
