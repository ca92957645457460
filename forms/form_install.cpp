#include "forms/form_install.h"

#include "forms/dialogs.h"
#include "forms/pictures.h"

namespace tandrel {

FormInstall::FormInstall() {
    width = 6495;
    height = 2235;
}

void FormInstall::Load() {
    if (loaded) return;
    caption.clear();

    FormLabel = {};
    FormLabel[3].place = {0, 0, 6495, 600};
    FormLabel[3].transparent = false;
    FormLabel[3].backColor = static_cast<Color>(0x00B49682);
    FormLabel[2].place = {480, 120, 5895, 615};
    FormLabel[2].caption =
        "Note: When the current installation finishes, click the DONE button. If You are "
        "Required to Restart  your Computer your May do so and Tandrel will continue where it "
        "left off...";
    FormLabel[2].foreColor = kWhite;
    FormLabel[2].font = Font{"Small Fonts", 6.75, false};
    FormLabel[0].place = {1080, 960, 5055, 240};
    FormLabel[0].caption = "Installing Downloaded Driver...";
    FormLabel[0].font = Font{"Tahoma", 9, true};
    FormLabel[0].wordWrap = false;
    FormLabel[1].place = {1080, 1200, 5055, 210};
    FormLabel[1].caption = "-";
    FormLabel[1].font = Font{"Tahoma", 9, false};
    FormLabel[1].wordWrap = false;

    FormImage = {};
    FormImage[1].place = {165, 165, 240, 240};
    FormImage[1].picture = pictures::kInstallInfo;
    FormImage[0].place = {360, 960, 480, 480};
    FormImage[0].picture = pictures::kInstaller;

    FormLine[0] = Line{0, 585, 6495, 585, Rgb(128, 128, 128)};

    Command[0] = CommandButton{};
    Command[0].place = {2520, 1680, 1455, 330};
    Command[0].caption = "Done";
    Command[0].isDefault = true;
    Command[0].mouseIcon = pictures::MainImage(2);
    Command[0].enabled = false;

    Timer[0] = TimerControl{};
    Timer[0].SetInterval(0);
    loaded = true;
}

void FormInstall::Unload() {
    visible = false;
    loaded = false;
    Timer[0].SetInterval(0);
}

void FormInstall::SetTimerInterval(std::int32_t milliseconds) {
    Load();
    Timer[0].SetInterval(milliseconds);
}

void FormInstall::ShowModal(Dialogs& dialogs) {
    Load();
    modal = true;
    visible = true;
    dialogs.RunModal(*this);
}

void FormInstall::TimerTick(int index) {
    if (index != 0 || !loaded) return;
    Command[0].enabled = true;
    Timer[0].SetInterval(0);
}

void FormInstall::CommandClick(int index) {
    if (index != 0 || !Command[0].enabled) return;
    visible = false;
    Unload();
}

}  // namespace tandrel
