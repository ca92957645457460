#include "gui/timer_binding.h"

namespace tandrel::gui {

TimerBinding::TimerBinding(const TimerControl& model, std::function<bool()> loaded,
                           std::function<void()> tick, QObject* parent, const QString& name)
    : QObject(parent), model_(model), loaded_(std::move(loaded)) {
    setObjectName(name);
    timer_.setObjectName(name);
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, std::move(tick));
}

void TimerBinding::Sync() {
    const bool run = model_.Running() && loaded_();
    if (model_.Starts() == starts_ && run == timer_.isActive()) return;
    starts_ = model_.Starts();
    if (run) {
        timer_.start(model_.Interval());
    } else {
        timer_.stop();
    }
}

}  // namespace tandrel::gui
