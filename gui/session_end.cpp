#include "gui/session_end.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QEvent>
#include <QSocketNotifier>

namespace tandrel::gui {
namespace {

// [0] read by the event loop, [1] written by the handler.
int signalPair[2] = {-1, -1};

void OnTerminate(int) {
    const int saved = errno;
    const char byte = 1;
    // Non-blocking: a full pipe already holds a pending end.
    [[maybe_unused]] const auto written = ::write(signalPair[1], &byte, 1);
    errno = saved;
}

}  // namespace

SessionEnd::SessionEnd(std::function<void(CloseReason)> onEnd) : onEnd_(std::move(onEnd)) {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, signalPair) == 0) {
        notifier_ = new QSocketNotifier(signalPair[0], QSocketNotifier::Read, this);
        connect(notifier_, &QSocketNotifier::activated, this, [this] {
            char bytes[16];
            while (::read(signalPair[0], bytes, sizeof bytes) > 0) {
            }
            if (onEnd_) onEnd_(CloseReason::TaskManager);
        });
        struct sigaction action {};
        action.sa_handler = OnTerminate;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        ::sigaction(SIGTERM, &action, &previousTerm_);
        ::sigaction(SIGHUP, &action, &previousHup_);
    }
    if (QCoreApplication* app = QCoreApplication::instance()) app->installEventFilter(this);
}

SessionEnd::~SessionEnd() {
    if (QCoreApplication* app = QCoreApplication::instance()) app->removeEventFilter(this);
    if (notifier_) {
        ::sigaction(SIGTERM, &previousTerm_, nullptr);
        ::sigaction(SIGHUP, &previousHup_, nullptr);
        delete notifier_;
        ::close(signalPair[0]);
        ::close(signalPair[1]);
        signalPair[0] = signalPair[1] = -1;
    }
}

bool SessionEnd::eventFilter(QObject* watched, QEvent* event) {
    // The session manager's quit at log-off (and the quit after the last window closed, when
    // the program is over anyway). The program decides; a quit must not first close the window
    // as if its close box had been clicked.
    if (watched == QCoreApplication::instance() && event->type() == QEvent::Quit) {
        if (onEnd_) onEnd_(CloseReason::WindowsShutdown);
        return true;
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace tandrel::gui
