#pragma once
// The real windows on a small machine, offscreen: one QApplication for the test program, a
// GuiHost whose program end is recorded, and screenshots kept as test artefacts.

#include <gtest/gtest.h>

#include <QApplication>
#include <QWidget>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "forms/shared_state.h"
#include "gui/gui_host.h"
#include "gui/qt_convert.h"
#include "platform/machine.h"
#include "tests/app/test_machine.h"

namespace tandrel::test {

inline QApplication& Application() {
    static int argc = 1;
    static char name[] = "gui_tests";
    static char* argv[] = {name, nullptr};
    static QApplication* app = [] {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
        auto* created = new QApplication(argc, argv);
        gui::InstallFontSubstitutions();
        return created;
    }();
    return *app;
}

// Where screenshots go: TANDREL_TEST_ARTIFACTS (set by CTest to the build tree), else the
// system's temporary folder.
inline std::filesystem::path ArtifactPath(const std::string& name) {
    const char* folder = std::getenv("TANDREL_TEST_ARTIFACTS");
    std::filesystem::path base =
        folder && *folder ? std::filesystem::path(folder)
                          : std::filesystem::temp_directory_path() / "tandrel-test-artifacts";
    std::filesystem::create_directories(base);
    return base / name;
}

inline void SaveScreenshot(QWidget* widget, const std::string& name) {
    const std::filesystem::path path = ArtifactPath(name);
    EXPECT_TRUE(widget->grab().save(QString::fromStdString(path.string()), "PNG")) << path;
}

class GuiTest : public testing::Test {
protected:
    void SetUp() override {
        Application();
        RunFlags = {};
        CurrentPage = 0;
        platform::UseMachine(WriteMachine(temp / "machine", setup));
        host = std::make_unique<gui::GuiHost>([this] { ++ends; });
    }
    void TearDown() override {
        host.reset();
        RunFlags = {};
    }

    // Creation and load as the program runs them, ending on the results page.
    void Start() {
        host->Start();
        QApplication::processEvents();
    }

    MainProgram& Program() { return host->Program(); }
    Manager& Model() { return host->Program().manager; }
    template <typename T = QWidget>
    T* Find(const char* name) const {
        return host->Window()->findChild<T*>(QString::fromLatin1(name));
    }

    TempDir temp;
    MachineSetup setup;
    std::unique_ptr<gui::GuiHost> host;
    int ends = 0;
};

}  // namespace tandrel::test
