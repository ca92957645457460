#include "forms/manager.h"

#include "engine/run_program.h"
#include "engine/string_table.h"
#include "engine/version.h"
#include "forms/pictures.h"
#include "forms/servers.h"

namespace tandrel {
namespace {

constexpr std::string_view kTips[kTipCount] = {
    "Tandrel 2.0 combines the power of Tandrel and our VEXOR Technology to bring you the "
    "ultimate Driver Maintainence Solution. Click the Green Arrow to see the Next Tip...",
    "There are 3 different techniques used by Tandrel to help you better your Computer "
    "Drivers, Manufacturer Updates and File Version Updates.",
    "New Manufacturer Drivers are provided by your specific hardware developer to improve "
    "performance, reliablity && functionality of your hardware devices...",
    "If while Installing a new Driver, the driver installation needs to Restart Windows, you "
    "may choose to do so and Tandrel will continue where it left off.",
    "File Version Updates allow Tandrel to determine which drivers contain old file versions "
    "and would benefit your system to update the file to the latest version.",
    "Tandrel Updates Older File Versions which are caused when multiple drivers are installed "
    "for a single device and some Files are overwritten with conflicting verions.",
    "Update Driver files uses VEXOR Technology to detect and update drivers && dependant files "
    "which dont comply with the VEXOR Integrity Standards.",
};

constexpr Color kStepTextColor = Rgb(28, 46, 84);
constexpr Color kTipShadowColor = Rgb(72, 72, 72);
constexpr Color kCountColor = 0xC0;  // dark red
constexpr Color kHintColor = Rgb(255, 0, 0);
constexpr Color kAgeWarningColor = Rgb(255, 255, 0);

Place At(std::int32_t left, std::int32_t top, std::int32_t width, std::int32_t height) {
    return Place{left, top, width, height};
}

Label MakeLabel(Place place, std::string caption, int frame = -1) {
    Label label;
    label.place = place;
    label.caption = std::move(caption);
    label.frame = frame;
    return label;
}

}  // namespace

std::string_view TipText(int index) {
    if (index < 0 || index >= kTipCount) return {};
    return kTips[index];
}

Manager::Manager(RunState& state) : state_(state) {
    // The window's transfers publish into the run's progress values, which the progress dialog
    // reads.
    Internet.ShareProgress(state);
    caption = "Tandrel " + std::string(kVersionShort) + " - The Ultimate Driver Utility";
    width = 11850;
    height = 8700;

    // Window level.
    FormImage[0].place = At(0, 0, 11850, 8700);
    FormImage[0].picture = pictures::kBackground;
    FormImage[1].place = At(9480, 0, 2370, 1455);
    FormImage[1].picture = pictures::kProductLogo;
    FormImage[2].place = At(2490, 120, 240, 240);
    FormImage[2].picture = pictures::kTick;
    FormImage[7].place = At(4530, 120, 240, 240);
    FormImage[8].place = At(6450, 120, 240, 240);
    FormImage[9].place = At(8010, 120, 240, 240);
    for (int i : {2, 7, 8, 9}) FormImage[i].visible = false;
    FormImage[6].place = At(10035, 8160, 1785, 525);
    FormImage[6].picture = pictures::kVexorLogo;

    Font headline{"Tahoma", 11.25, true};
    FormLabel[0] =
        MakeLabel(At(210, 1155, 9120, 330), "Please Wait... Tandrel is Analysing Your Computer");
    FormLabel[0].font = headline;
    FormLabel[0].foreColor = kBlack;
    FormLabel[0].wordWrap = false;
    FormLabel[1] = FormLabel[0];
    FormLabel[1].place = At(190, 1140, 9120, 330);
    FormLabel[1].foreColor = kWhite;

    FormLabel[3] = MakeLabel(At(960, 585, 7200, 495), std::string(kTips[0]));
    FormLabel[3].foreColor = kWhite;
    FormLabel[2] = MakeLabel(At(960, 600, 7200, 480), FormLabel[3].caption);
    FormLabel[2].foreColor = kTipShadowColor;

    FormImageButton[0].place = At(150, 635, 300, 300);
    FormImageButton[0].picture = pictures::kTipPrevious;
    FormImageButton[0].toolTip = "Previous Tip";
    FormImageButton[1].place = At(510, 635, 300, 300);
    FormImageButton[1].picture = pictures::kTipNext;
    FormImageButton[1].toolTip = "Next Tip";

    // Each step text ends before the tick of its step.
    FormLabel[6] = MakeLabel(At(240, 150, 600, 210), "Steps:");
    FormLabel[7] = MakeLabel(At(870, 150, 1590, 210), "1. Detect Hardware");
    FormLabel[8] = MakeLabel(At(3000, 150, 1500, 210), "2. Check Updates");
    FormLabel[9] = MakeLabel(At(4950, 150, 1470, 210), "3. Scan Integrity");
    FormLabel[10] = MakeLabel(At(7110, 150, 870, 210), "4. Updating");
    FormLabel[6].font.bold = true;
    for (int i = 6; i <= 10; ++i) {
        FormLabel[i].foreColor = kStepTextColor;
        FormLabel[i].wordWrap = false;
    }

    FormLabel[35] = MakeLabel(At(9480, 1230, 2295, 195), "");
    FormLabel[35].font = Font{"Small Fonts", 6.75, false};
    FormLabel[35].foreColor = kWhite;
    FormLabel[35].alignment = Alignment::Right;

    FormHotspot[0].place = At(9480, 0, 2415, 1455);
    FormHotspot[0].toolTip = "Click To Visit " + std::string(kMakerSiteName);
    FormHotspot[1].place = At(9960, 7920, 1935, 855);
    FormHotspot[1].toolTip = "VEXOR Technology - Click Here for More Information";
    FormLabel[14] = MakeLabel(At(10035, 7950, 1785, 195), "Powered By");
    FormLabel[14].font = Font{"Small Fonts", 6.75, false};
    FormLabel[14].foreColor = kWhite;

    FormLabel[4] =
        MakeLabel(At(480, 8145, 9240, 225),
                  "Tandrel features VEXOR technology, Driver integrity scanner && repair...");
    FormLabel[4].font.bold = true;
    FormLabel[4].foreColor = kWhite;
    FormLabel[5] = MakeLabel(At(480, 8385, 9240, 225),
                             "Every driver is backed up before it is replaced: your backups "
                             "are kept in \"Tandrel Backups\" in your documents folder.");
    FormLabel[5].foreColor = kWhite;

    FormLabel[36] = MakeLabel(At(480, 4680, 10890, 255), "Please Wait...");
    FormLabel[36].font.bold = true;
    FormLabel[36].alignment = Alignment::Center;

    for (Frame& frame : FormFrame) {
        frame.place = At(240, 1560, 11655, 6360);
        frame.visible = false;
    }

    // Analysing page.
    FormShape[0].place = At(1920, 1920, 7695, 1935);
    FormShape[0].frame = kAnalysingFrame;
    FormImage[3].place = At(5400, 2160, 720, 720);
    FormImage[3].frame = kAnalysingFrame;
    FormImage[3].picture = pictures::MainImage(3);
    FormLabel[11] =
        MakeLabel(At(2040, 2880, 7455, 255),
                  "Detecting New && Installed hardware on your Computer.", kAnalysingFrame);
    FormLabel[11].font.size = 9;
    FormLabel[11].alignment = Alignment::Center;
    FormCommand[0].place = At(5040, 3300, 1455, 330);
    FormCommand[0].frame = kAnalysingFrame;
    FormCommand[0].caption = "Cancel";
    FormLabel[12] = MakeLabel(At(2040, 4200, 7455, 855), kFirewallHintText, kAnalysingFrame);
    FormLabel[12].foreColor = kHintColor;
    FormLabel[12].alignment = Alignment::Center;
    FormLabel[12].visible = false;

    // Results page.
    // Spaces align the captions over the list columns.
    FormLabel[13] =
        MakeLabel(At(420, 120, 11160, 210),
                  "Detected "
                  "Driver                                                                          "
                  "Status                                    Manufacturer                 "
                  "Version                Current",
                  kResultsFrame);
    FormLabel[13].font.bold = true;
    FormLabel[13].wordWrap = false;
    FormImage[4].place = At(0, 345, 11640, 15);
    FormImage[4].frame = kResultsFrame;
    FormImage[4].picture = pictures::kSeparator;
    FormImage[5].place = At(0, 5460, 11640, 15);
    FormImage[5].frame = kResultsFrame;

    ListView& list = FormListView[0];
    list.place = At(120, 360, 11490, 5095);
    list.frame = kResultsFrame;
    list.columns = {{"Driver Name", 3840},
                    {"Driver Status", 2880},
                    {"Driver Manufacturer", 2000},
                    {"Driver Version", 1440},
                    {"Driver Date", 1000},
                    {"", 0},
                    {"", 0},
                    {"", 0},
                    {"", 0},
                    {"", 0}};
    list.smallIcons = &pictures::CategoryIcon;

    const std::int32_t optionLeft[3] = {2790, 5805, 2790};
    const std::int32_t optionTop[3] = {5700, 5700, 6060};
    const std::int32_t captionLeft[3] = {3120, 6135, 3120};
    const std::int32_t captionWidth[3] = {2100, 1125, 2100};
    const std::int32_t countLeft[3] = {5260, 7260, 5260};
    const char* captions[3] = {"Download Driver Updates", "New Version Updates",
                               "Create Driver Backups"};
    for (int i = 0; i < 3; ++i) {
        Image& option = FormImageCheck[i];
        option.place = At(optionLeft[i], optionTop[i], 240, 240);
        option.frame = kResultsFrame;
        option.tag = "1";
        Label& caption = FormLabel[15 + i];
        caption = MakeLabel(At(captionLeft[i], optionTop[i] + 15, captionWidth[i], 420),
                            captions[i], kResultsFrame);
        Label& count = FormLabel[18 + i];
        count = MakeLabel(At(countLeft[i], optionTop[i] + 15, 480, 240), "", kResultsFrame);
        count.font.bold = true;
        count.foreColor = kCountColor;
        count.alignment = Alignment::Center;
    }

    FormCommand[2].place = At(240, 5760, 1965, 450);
    FormCommand[2].caption = "Help";
    FormCommand[8].place = At(8040, 5700, 1455, 555);
    FormCommand[8].caption = "Apply Selected";
    FormCommand[1].place = At(9705, 5700, 1695, 540);
    FormCommand[1].caption = "Apply Updates";
    FormCommand[1].isDefault = true;
    FormCommand[1].font.bold = true;
    for (int i : {1, 2, 8}) FormCommand[i].frame = kResultsFrame;
    for (int i = 3; i <= 7; ++i) FormCommand[i].visible = false;

    FormLine[1] = Line{2520, 5640, 2520, 6400};
    FormLine[0] = Line{7800, 5640, 7800, 6400};
    for (Line& line : FormLine) line.frame = kResultsFrame;

    for (int i = 21; i <= 34; ++i) FormLabel[i].visible = false;
    // Between the page frames and the footer, so it stays in sight on the results page.
    FormLabel[kDatabaseAgeLabel] = MakeLabel(At(480, 7920, 9240, 225), "");
    FormLabel[kDatabaseAgeLabel].font.bold = true;
    FormLabel[kDatabaseAgeLabel].foreColor = kAgeWarningColor;
    FormLabel[kDatabaseAgeLabel].visible = false;

    Timer[0].SetInterval(200);
}

void Manager::SetHeadline(std::string_view text) {
    FormLabel[0].caption = std::string(text);
    FormLabel[1].caption = FormLabel[0].caption;
}

void Manager::ShowTip() {
    if (TipIndex < 0) TipIndex = kTipCount - 1;
    if (TipIndex > kTipCount - 1) TipIndex = 0;
    FormLabel[3].caption = std::string(kTips[TipIndex]);
    FormLabel[2].caption = FormLabel[3].caption;
}

void Manager::InitWindowImages() {
    const std::string hand = pictures::MainImage(2);
    for (CommandButton& button : FormCommand) button.mouseIcon = hand;
    for (Image& button : FormImageButton) button.mouseIcon = hand;
    for (Hotspot& hotspot : FormHotspot) hotspot.mouseIcon = hand;
    for (Image& option : FormImageCheck) {
        option.mouseIcon = hand;
        option.picture = pictures::MainImage(12);
    }
    FormImage[5].picture = FormImage[4].picture;
    for (int i : {7, 8, 9}) FormImage[i].picture = FormImage[2].picture;
}

void Manager::ImageButtonClick(int index) {
    if (index == 0) {
        --TipIndex;
    } else if (index == 1) {
        ++TipIndex;
    } else {
        return;
    }
    ShowTip();
}

void Manager::HotspotClick(int index) {
    if (index == 0) {
        OpenWithExplorer(state_, MakerHomePage(), false);
    } else if (index == 1) {
        OpenWithExplorer(state_, ServerUrl(Server::Web, "/links/en/vexortechnology.html"), false);
    }
}

void Manager::ImageCheckClick(int index) {
    if (index < 0 || index > 2) return;
    Image& option = FormImageCheck[index];
    if (!option.enabled) return;
    const double state = LeadingNumber(option.tag);
    if (state == 0) {
        option.picture = pictures::MainImage(12);
        option.tag = "1";
    } else if (state == 1) {
        option.picture = pictures::MainImage(11);
        option.tag = "0";
    }
    bool anyTicked = false;
    for (const Image& each : FormImageCheck) anyTicked |= LeadingNumber(each.tag) != 0;
    FormCommand[1].enabled = anyTicked;
}

void Manager::TimerTick(int index) {
    if (index != 0 || state_.CurrentPage != kAnalysingPage) return;
    if (++AnimationFrame == pictures::kAnimationFrames) AnimationFrame = 0;
    FormImage[3].picture = pictures::MainImage(AnimationFrame + 3);
}

}  // namespace tandrel
