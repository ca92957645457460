#pragma once
// A QTimer that follows a TimerControl model: running while the model runs and its window is
// loaded, restarted whenever the model's interval is set.

#include <QObject>
#include <QTimer>
#include <cstdint>
#include <functional>

#include "forms/controls.h"

namespace tandrel::gui {

class TimerBinding : public QObject {
public:
    TimerBinding(const TimerControl& model, std::function<bool()> loaded,
                 std::function<void()> tick, QObject* parent, const QString& name);

    void Sync();
    const QTimer& Timer() const { return timer_; }

private:
    const TimerControl& model_;
    std::function<bool()> loaded_;
    QTimer timer_;
    std::uint64_t starts_ = ~std::uint64_t{0};
};

}  // namespace tandrel::gui
