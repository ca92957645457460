#pragma once
// The main window `Manager` as plain state: its control arrays with the system's indices, both
// page frames, and the window's own small event handlers (tips, options, animation, hotspots).
// Start-up, the close rules and the page dispatcher live in app/.

#include <array>
#include <string>
#include <string_view>

#include "engine/transfer/internet.h"
#include "forms/controls.h"
#include "forms/list_view.h"
#include "forms/run_state.h"

namespace tandrel {

// The analysing page's hint while it waits for Retry.
inline constexpr const char* kFirewallHintText =
    "If you are connected to the internet please note that some anti-virus systems and "
    "firewalls prevent applications other than Internet Explorer from accessing the "
    "internet, you will need to disable it or add Tandrel to one of the safe program "
    "lists...";

inline constexpr int kAnalysingFrame = 0;
inline constexpr int kResultsFrame = 1;
inline constexpr int kTipCount = 7;
// The analysing page's line that says what the analysis is doing.
inline constexpr int kAnalysingStatusLabel = 11;

// The label under the page frames that warns of an old driver database; hidden otherwise.
inline constexpr int kDatabaseAgeLabel = 21;

// The tip of an index 0..6.
std::string_view TipText(int index);

class Manager : public FormWindow {
public:
    // The design state of every control. The window shows and follows the run of `state`.
    explicit Manager(RunState& state);

    // 0 background, 1 product logo, 2 tick of step 1, 3 analysing animation, 4 and 5 separators
    // of the results page, 6 VEXOR logo, 7..9 ticks of steps 2..4.
    std::array<Image, 10> FormImage;
    // 0/1 headline and its shadow, 2/3 tip shadow and tip, 4/5 footer, 6..10 steps, 11 status
    // line, 12 firewall hint, 13 list captions, 14 "Powered By", 15..17 options, 18..20 counts,
    // 21 the driver database's age warning (kDatabaseAgeLabel), 35 version, 36 "Please Wait..."
    // behind the frames.
    std::array<Label, 37> FormLabel;
    std::array<Image, 2> FormImageButton;  // previous and next tip
    std::array<Hotspot, 2> FormHotspot;    // product logo, VEXOR logo
    std::array<Frame, 2> FormFrame;        // analysing page, results page
    std::array<Image, 3> FormImageCheck;   // the three options; Tag "1" ticked, "0" not
    // 0 Cancel/Retry, 1 Apply Updates, 2 Help, 8 Apply Selected; 3..7 are not placed.
    std::array<CommandButton, 9> FormCommand;
    std::array<Shape, 1> FormShape;
    std::array<Line, 2> FormLine;
    std::array<ListView, 1> FormListView;
    std::array<TimerControl, 1> Timer;
    // The transfer control of the window, used by every download and fetch.
    tandrel::Internet Internet;

    int TipIndex = 0;
    int AnimationFrame = 0;
    // Set by the window's creation from OS code 51 up (the common controls).
    bool commonControlsInitialised = false;

    // Writes the headline and its shadow copy.
    void SetHeadline(std::string_view text);

    // Wraps TipIndex to 0..6 and shows that tip in FormLabel(3) and its shadow FormLabel(2).
    void ShowTip();
    // Hand cursor on every button, hotspot and option; options ticked; copied pictures.
    void InitWindowImages();

    // Event handlers; each receives the index of the control in its array.
    void ImageButtonClick(int index);
    void HotspotClick(int index);
    void ImageCheckClick(int index);
    void TimerTick(int index);

private:
    RunState& state_;
};

}  // namespace tandrel
