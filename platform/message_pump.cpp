#include "platform/message_pump.h"

#include <chrono>
#include <thread>
#include <utility>

namespace tandrel::platform {
namespace {

MessagePump& InstalledPump() {
    static MessagePump pump;
    return pump;
}

IdleWait& InstalledIdleWait() {
    static IdleWait wait;
    return wait;
}

std::chrono::microseconds& PumpInterval() {
    static std::chrono::microseconds interval{2000};
    return interval;
}

}  // namespace

MessagePump SetMessagePump(MessagePump pump) {
    return std::exchange(InstalledPump(), std::move(pump));
}

void SetPumpInterval(int microseconds) {
    PumpInterval() = std::chrono::microseconds(microseconds);
}

IdleWait SetIdleWait(IdleWait wait) {
    return std::exchange(InstalledIdleWait(), std::move(wait));
}

}  // namespace tandrel::platform

namespace tandrel {

void DoEvents() {
    using Clock = std::chrono::steady_clock;
    static Clock::time_point lastPump{};
    auto& pump = platform::InstalledPump();
    if (!pump) return;
    const auto now = Clock::now();
    if (platform::PumpInterval().count() > 0 && now - lastPump < platform::PumpInterval()) return;
    pump();
    lastPump = Clock::now();
}

void WaitForEvents(int milliseconds) {
    if (auto& wait = platform::InstalledIdleWait()) {
        wait(milliseconds);
        return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
    if (auto& pump = platform::InstalledPump()) pump();
}

}  // namespace tandrel
