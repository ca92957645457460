// Tandrel, the main program: the main window on the machine of --machine or TANDREL_MACHINE.
// TANDREL_SCREENSHOT=<file.png> saves a picture of the window once start-up has finished and
// ends the program (the demo uses it where there is no display).

#include <QApplication>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "engine/version.h"
#include "gui/gui_host.h"
#include "gui/qt_convert.h"
#include "platform/machine.h"

int main(int argc, char** argv) {
    // "--version" answers without a display, before Qt or the machine is touched.
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--machine" || option == "--user") {
            ++i;
        } else if (option == "--version") {
            return tandrel::PrintVersion("Tandrel");
        }
    }
    // "--machine DIR" and "--user NAME" choose the machine (a Wine prefix or a Windows
    // installation's root) and its profile, as TANDREL_MACHINE and TANDREL_USER do; anything
    // else ("/auto" from the launcher) is passed over. Qt gets no argument: "-platform" or
    // "-platformpluginpath" must not choose what the program loads.
    for (int i = 1; i + 1 < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--machine") setenv("TANDREL_MACHINE", argv[++i], 1);
        if (option == "--user") setenv("TANDREL_USER", argv[++i], 1);
    }
    char name[] = "Tandrel";
    int qtArgc = 1;
    char* qtArgv[] = {argv[0] ? argv[0] : name, nullptr};
    QApplication app(qtArgc, qtArgv);
    QApplication::setApplicationName("Tandrel");
    QGuiApplication::setDesktopFileName("tandrel");
    tandrel::gui::InstallFontSubstitutions();

    tandrel::platform::Machine machine(tandrel::platform::MachineFolderFromEnvironment());
    // Also ends the program on SIGTERM, SIGHUP and the session's quit.
    tandrel::gui::GuiHost host(machine);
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
