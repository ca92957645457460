#include "forms/form_copy.h"

#include <sys/time.h>

#include <cmath>
#include <ctime>

#include "engine/progress.h"
#include "engine/system_info.h"
#include "forms/pictures.h"

namespace tandrel {
namespace {

constexpr std::int32_t kRestLeft = 240;
constexpr std::int32_t kRestTop = 240;

}  // namespace

std::string EstimateText(std::int64_t seconds) {
    if (seconds >= 120) return std::to_string(seconds / 60) + " Minutes Remaining...";
    if (seconds >= 60) return std::to_string(seconds / 60) + " Minute Remaining...";
    if (seconds >= 11) return std::to_string(seconds / 10 + 1) + "0 Seconds Remaining...";
    return std::to_string(seconds) + " Seconds Remaining...";
}

FormCopy::FormCopy(const SystemInfo& info, TransferProgress& progress,
                   std::function<double()> clock)
    : info_(info), progress_(progress), clock_(std::move(clock)) {
    width = 5625;
    height = 2070;
}

void FormCopy::Load() {
    caption = " ";
    FormImage = {};
    FormImage[0].place = {240, 240, 420, 465};
    FormImage[0].picture = pictures::TransferImage(1);
    FormImage[1].place = {3480, 240, 420, 465};
    FormImage[1].picture = pictures::TransferImage(1);
    FormImage[2].place = {480, 240, 270, 255};
    FormImage[2].picture = pictures::kTransferItem;
    FormImage[3].place = {4920, 720, 480, 480};
    FormImage[3].picture = pictures::kHandCursor;
    FormImage[3].visible = false;

    FormLabel = {};
    FormLabel[1].place = {165, 945, 4215, 255};
    FormLabel[0].place = {165, 1215, 4215, 240};
    FormLabel[2].place = {165, 1800, 3135, 255};
    FormLabel[3].place = {3300, 1800, 1095, 255};
    FormLabel[3].alignment = Alignment::Right;
    FormLabel[3].visible = false;
    for (Label& label : FormLabel) {
        label.transparent = false;
        label.backColor = kButtonFaceColor;
    }
    for (int i : {0, 1, 3}) FormLabel[i].wordWrap = false;

    FormProgressBar = ProgressBar{};
    FormProgressBar.place = {165, 1545, 4225, 210};

    FormCommand = CommandButton{};
    FormCommand.place = {4530, 1545, 900, 345};
    FormCommand.caption = "Cancel";
    FormCommand.mouseIcon = FormImage[3].picture;

    ImagePostion_Reset();
    FormTimer.SetEnabled(true);
    FormTimer.SetInterval(200);
    TransferClock.start = 0;
    loaded = true;
}

void FormCopy::Show() {
    if (!loaded) Load();
    modal = false;
    visible = true;
}

void FormCopy::Unload() {
    visible = false;
    loaded = false;
    FormTimer.SetInterval(0);
}

void FormCopy::ImagePostion_Reset() {
    ImagePosition.left = kRestLeft;
    ImagePosition.top = kRestTop;
}

void FormCopy::CommandClick() {
    progress_.ProgressCancel = true;
    FormCommand.enabled = false;
}

bool FormCopy::QueryUnload(CloseReason reason) {
    if (reason != CloseReason::ControlMenu) return false;
    CommandClick();
    return true;
}

void FormCopy::TimerTick() {
    if (!loaded) return;
    Animate();
    ShowProgress();
}

void FormCopy::Animate() {
    const std::int32_t onePixel = info_.PixelTwips[0];
    const std::int32_t eightPixels = info_.PixelTwips[2];
    std::int32_t& left = ImagePosition.left;
    std::int32_t& top = ImagePosition.top;
    // The item rises over the first part of its path, flies level, and sinks at the end.
    if (left < 1200) {
        top -= onePixel;
    } else if (left > 2400) {
        top += onePixel;
    }
    left += eightPixels;
    if (left >= 3860) ImagePostion_Reset();
    FormImage[2].place.left = left;
    FormImage[2].place.top = top;

    const char* zone = left <= 479 ? "2" : left <= 3600 ? "0" : "1";
    // The source icon's Tag remembers the zone so pictures change only on a zone change.
    if (FormImage[0].tag == zone) return;
    FormImage[0].tag = zone;
    FormImage[2].visible = zone[0] == '0';
    FormImage[0].picture = pictures::TransferImage(zone[0] == '2' ? 2 : 1);
    FormImage[1].picture = pictures::TransferImage(zone[0] == '1' ? 2 : 1);
}

void FormCopy::ShowProgress() {
    if (progress_.ProgressTotal == -1) return;
    if (progress_.ProgressTotal == 0) {
        FormLabel[2].caption.clear();
        FormProgressBar.value = 0;
        FormProgressBar.max = 1;
        return;
    }
    // The clock keeps restarting until data arrives.
    if (progress_.ProgressDone == 0) {
        TransferClock.start = clock_() - 0.001;
        return;
    }
    if (progress_.ProgressDone == RemainingEstimate.lastDone) return;
    RemainingEstimate.lastDone = progress_.ProgressDone;
    TransferClock.current = clock_();
    if (TransferClock.start == 0) TransferClock.start = TransferClock.current - 0.001;
    TransferClock.elapsed = TransferClock.current - TransferClock.start;
    if (TransferClock.elapsed < 0) TransferClock.elapsed = 0;  // the clock passed midnight

    if (TransferClock.elapsed != 0) {
        const double meanRate = progress_.ProgressDone / TransferClock.elapsed;
        const double estimate =
            std::floor((progress_.ProgressTotal - progress_.ProgressDone) / meanRate) + 1;
        RemainingEstimate.current = estimate;
        const double previous = RemainingEstimate.previous;
        // A first estimate, or one that jumps by 16 s or more, is not shown until it settles.
        if (previous < 0 ||
            (previous != 0 && previous != estimate && std::fabs(previous - estimate) < 16)) {
            FormLabel[2].caption = EstimateText(static_cast<std::int64_t>(estimate));
            RemainingEstimate.previous = -1;
        } else {
            FormLabel[2].caption = kCalculatingText;
            RemainingEstimate.previous = estimate;
        }
    }

    // A bar that cannot take these values ends the tick, as the control's error would.
    if (progress_.ProgressTotal < 1) return;
    FormProgressBar.max = progress_.ProgressTotal;
    if (progress_.ProgressDone < FormProgressBar.min ||
        progress_.ProgressDone > FormProgressBar.max)
        return;
    FormProgressBar.value = progress_.ProgressDone;

    if (progress_.ProgressRate != 0) {
        FormLabel[3].caption =
            std::to_string(static_cast<std::int64_t>(std::floor(progress_.ProgressRate / 1024.0))) +
            " kb/s";
    }
}

}  // namespace tandrel
