#pragma once
// The progress dialog `FormCopy`: two caller texts, an item flying from a source icon to a
// destination icon, a progress bar, the time remaining and a Cancel button. It does no transfer
// work: its 200 ms timer turns the shared progress values into the bar and the texts, and
// Cancel only raises ProgressCancel.

#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include "engine/progress.h"
#include "engine/services.h"
#include "engine/system_info.h"
#include "forms/controls.h"

namespace tandrel {

// "3 Minutes Remaining...", "1 Minute Remaining...", "20 Seconds Remaining...", ...
std::string EstimateText(std::int64_t seconds);

inline constexpr const char* kCalculatingText = "Calculating Time Remaining...";

class FormCopy : public FormWindow {
public:
    // `info` gives the screen's twips per pixel for the animation; `progress` the values the
    // dialog shows and the cancel it raises.
    FormCopy(const SystemInfo& info, TransferProgress& progress,
             std::function<double()> clock = SecondsSinceMidnight);

    // Controls; reset to their design state on every load.
    // 0 source icon, 1 destination icon, 2 the flying item, 3 holds the hand cursor.
    std::array<Image, 4> FormImage;
    // 1 first text line, 0 second line, 2 time remaining, 3 rate (hidden).
    std::array<Label, 4> FormLabel;
    ProgressBar FormProgressBar;
    CommandButton FormCommand;
    TimerControl FormTimer;

    // Dialog-level values, kept from one showing to the next.
    struct Position {
        std::int32_t left = 240;
        std::int32_t top = 240;
    } ImagePosition;
    struct Clock {
        double start = 0;
        double current = 0;
        double elapsed = 0;
    } TransferClock;
    struct Estimate {
        double current = 0;
        double previous = 0;  // -1 once estimates are shown
        std::int32_t lastDone = 0;
    } RemainingEstimate;

    // Load (design state of the controls, position and start time reset), show without
    // blocking, unload.
    void Load();
    void Show();
    void Unload();

    void ImagePostion_Reset();

    // Event handlers.
    void CommandClick();
    // True when the close is refused.
    bool QueryUnload(CloseReason reason);
    void TimerTick();

private:
    void Animate();
    void ShowProgress();

    const SystemInfo& info_;
    TransferProgress& progress_;
    std::function<double()> clock_;
};

}  // namespace tandrel
