// Tandrel, the main program: the main window on the machine of TANDREL_MACHINE.
// TANDREL_SCREENSHOT=<file.png> saves a picture of the window once start-up has finished and
// ends the program (the demo uses it where there is no display).

#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QSocketNotifier>
#include <QTimer>
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "gui/gui_host.h"
#include "gui/qt_convert.h"

namespace {

int signalPipe[2] = {-1, -1};

void OnTerminate(int) {
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(signalPipe[1], &byte, 1);
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName("Tandrel");
    QGuiApplication::setDesktopFileName("tandrel");
    tandrel::gui::InstallFontSubstitutions();

    tandrel::gui::GuiHost host;

    // The task manager (SIGTERM) and a closing session close the window without asking.
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) == 0) {
        auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, &app);
        QObject::connect(notifier, &QSocketNotifier::activated, &app, [&host] {
            char byte;
            [[maybe_unused]] const auto read = ::read(signalPipe[0], &byte, 1);
            host.RequestClose(tandrel::CloseReason::TaskManager);
        });
        std::signal(SIGTERM, OnTerminate);
        std::signal(SIGHUP, OnTerminate);
    }
    QObject::connect(&app, &QGuiApplication::commitDataRequest, &app, [&host] {
        host.Window()->SetCloseReason(tandrel::CloseReason::WindowsShutdown);
    });

    host.Start();

    if (const char* shot = std::getenv("TANDREL_SCREENSHOT"); shot && *shot) {
        const QString file = QString::fromLocal8Bit(shot);
        QTimer::singleShot(400, &app, [&host, file] {
            host.Sync();
            QApplication::processEvents();
            const bool saved = host.Window()->grab().save(file, "PNG");
            std::printf("%s %s\n", saved ? "screenshot saved:" : "screenshot failed:",
                        file.toLocal8Bit().constData());
            std::fflush(stdout);
            QApplication::exit(saved ? 0 : 1);
        });
    }
    return app.exec();
}
