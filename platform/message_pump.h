#pragma once
// The single yield point of both programs. Long loops call DoEvents() between steps so the
// window, its timers and the Cancel buttons keep working on the one user-interface thread.
// The GUI installs Qt's event processing behind it; tests install a script.

#include <functional>

namespace tandrel::platform {

using MessagePump = std::function<void()>;
// Blocks until an event arrives or `milliseconds` pass, handling what arrived.
using IdleWait = std::function<void(int milliseconds)>;

// Installs the pump and returns the one it replaces. An empty pump makes DoEvents() a no-op.
MessagePump SetMessagePump(MessagePump pump);

// Minimum interval between two real pumps; calls in between return at once so hot loops stay
// fast. Zero pumps on every call (tests that count yields use that).
void SetPumpInterval(int microseconds);

// Installs the idle wait and returns the one it replaces. Without one, WaitForEvents sleeps
// and then pumps.
IdleWait SetIdleWait(IdleWait wait);

}  // namespace tandrel::platform

namespace tandrel {

void DoEvents();

// For loops that only wait for the user: handles events as they come, and sleeps in between so
// that a wait of hours costs no CPU. Returns after at most about `milliseconds`.
void WaitForEvents(int milliseconds);

}  // namespace tandrel
