#pragma once
// The ends of a session that close the main window without asking: SIGTERM (the task manager,
// a shutdown) and SIGHUP (the terminal or session going away), and the session manager's quit at
// log-off. Each is handed to a callback on the event loop, so it is seen wherever the program
// is waiting: before its window shows, in a modal box, or in the analysis' event processing.

#include <QObject>
#include <csignal>
#include <functional>

#include "forms/controls.h"

class QSocketNotifier;

namespace tandrel::gui {

class SessionEnd : public QObject {
public:
    // Installs the signal handlers (one SessionEnd at a time) and watches the application's
    // quit requests. `onEnd` receives CloseReason::TaskManager for a signal and
    // CloseReason::WindowsShutdown for a quit.
    explicit SessionEnd(std::function<void(CloseReason)> onEnd);
    ~SessionEnd() override;

    SessionEnd(const SessionEnd&) = delete;
    SessionEnd& operator=(const SessionEnd&) = delete;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::function<void(CloseReason)> onEnd_;
    QSocketNotifier* notifier_ = nullptr;
    struct sigaction previousTerm_ {};
    struct sigaction previousHup_ {};
};

}  // namespace tandrel::gui
