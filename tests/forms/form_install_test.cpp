/*
 * Checks FormInstall, a dialog whose Done button is held back by a timer: SetTimerInterval loads
 * it hidden with Done disabled and the timer running, the one tick enables Done and stops the
 * timer, and clicking the enabled Done hides and unloads it. ShowModal hands the form to
 * Dialogs::RunModal, which ScriptedModal replaces with a script acting as the user.
 */
#include "forms/form_install.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "forms/dialogs.h"
#include "forms/pictures.h"

namespace tandrel {
namespace {

// Runs a modal form by a script: the script plays the user while the form is shown.
class ScriptedModal : public Dialogs {
public:
    explicit ScriptedModal(std::function<void(FormWindow&)> script) : script_(std::move(script)) {}
    // Message boxes answer Ok and the input and save dialogs return empty text; only RunModal
    // matters to these tests.
    MessageAnswer ShowMessage(const MessageRequest&) override { return MessageAnswer::Ok; }
    std::string InputBox(std::string_view, std::string_view, std::string_view) override {
        return {};
    }
    std::string SaveFileDialog(const SaveDialogRequest&) override { return {}; }
    void RunModal(FormWindow& form) override {
        ++runs;
        // Records whether the form was shown and modal at the moment the modal loop would start.
        visibleWhenRun = form.visible && form.modal;
        // The script runs in place of the loop, so ShowModal returns once it ends.
        script_(form);
    }
    int runs = 0;
    bool visibleWhenRun = false;

private:
    std::function<void(FormWindow&)> script_;
};

TEST(FormInstall, StartingTheTimerLoadsTheDialogWithDoneDisabled) {
    FormInstall dialog;
    EXPECT_FALSE(dialog.loaded);
    dialog.SetTimerInterval(kInstallWaitInterval);
    EXPECT_TRUE(dialog.loaded);
    EXPECT_FALSE(dialog.visible);
    EXPECT_FALSE(dialog.Command[0].enabled);
    EXPECT_EQ(dialog.Command[0].mouseIcon, pictures::MainImage(2));
    EXPECT_EQ(dialog.Timer[0].Interval(), 6000);
    EXPECT_TRUE(dialog.Timer[0].Running());
    EXPECT_EQ(dialog.FormLabel[1].caption, "-");
}

TEST(FormInstall, DoneIsEnabledByTheOneTickAfterSixSeconds) {
    FormInstall dialog;
    dialog.SetTimerInterval(kInstallWaitInterval);
    dialog.CommandClick(0);  // too early: a disabled button takes no click
    EXPECT_TRUE(dialog.loaded);
    // Stands in for the timer firing once.
    dialog.TimerTick(0);
    EXPECT_TRUE(dialog.Command[0].enabled);
    EXPECT_EQ(dialog.Timer[0].Interval(), 0);
    EXPECT_FALSE(dialog.Timer[0].Running());
}

TEST(FormInstall, ShownModallyUntilDoneIsClicked) {
    FormInstall dialog;
    dialog.SetTimerInterval(kInstallWaitInterval);
    dialog.FormLabel[1].caption = "Realtek AC'97 Audio";
    std::vector<std::string> seen;
    ScriptedModal dialogs([&](FormWindow&) {
        dialog.CommandClick(0);
        seen.push_back(dialog.visible ? "still shown" : "hidden");
        dialog.TimerTick(0);
        dialog.CommandClick(1);  // other indexes do nothing
        seen.push_back(dialog.visible ? "still shown" : "hidden");
        dialog.CommandClick(0);
        seen.push_back(dialog.visible ? "still shown" : "hidden");
    });
    dialog.ShowModal(dialogs);
    EXPECT_EQ(dialogs.runs, 1);
    EXPECT_TRUE(dialogs.visibleWhenRun);
    EXPECT_EQ(seen, (std::vector<std::string>{"still shown", "still shown", "hidden"}));
    // Clicking Done unloads the dialog as well as hiding it.
    EXPECT_FALSE(dialog.loaded);
}

TEST(FormInstall, ShownLaterThanSixSecondsDoneIsAlreadyEnabled) {
    FormInstall dialog;
    dialog.SetTimerInterval(kInstallWaitInterval);
    dialog.TimerTick(0);
    bool enabledWhenShown = false;
    ScriptedModal dialogs([&](FormWindow&) {
        enabledWhenShown = dialog.Command[0].enabled;
        dialog.CommandClick(0);
    });
    dialog.ShowModal(dialogs);
    EXPECT_TRUE(enabledWhenShown);
}

TEST(FormInstall, ReloadedForTheNextInstallationDoneIsDisabledAgain) {
    FormInstall dialog;
    dialog.SetTimerInterval(kInstallWaitInterval);
    dialog.TimerTick(0);
    dialog.CommandClick(0);
    // Loading again resets Done to disabled and the label to "-", whatever the previous
    // installation left.
    dialog.SetTimerInterval(kInstallWaitInterval);
    EXPECT_FALSE(dialog.Command[0].enabled);
    EXPECT_EQ(dialog.FormLabel[1].caption, "-");
}

}  // namespace
}  // namespace tandrel
