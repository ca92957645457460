#pragma once
// A test's own message pump behind DoEvents(), for one scope.

#include <functional>
#include <utility>

#include "platform/message_pump.h"

namespace tandrel::test {

// Installs `pump` with no minimum interval, so that it runs on every DoEvents(); restores the
// previous pump and the usual interval when it goes.
class ScopedMessagePump {
public:
    explicit ScopedMessagePump(std::function<void()> pump)
        : previous_(platform::SetMessagePump(std::move(pump))) {
        platform::SetPumpInterval(0);
    }
    ~ScopedMessagePump() {
        platform::SetMessagePump(std::move(previous_));
        platform::SetPumpInterval(2000);
    }
    ScopedMessagePump(const ScopedMessagePump&) = delete;
    ScopedMessagePump& operator=(const ScopedMessagePump&) = delete;

private:
    platform::MessagePump previous_;
};

}  // namespace tandrel::test
