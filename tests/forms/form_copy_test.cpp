/*
 * Checks the transfer dialog FormCopy: EstimateText's rounding of seconds left, and what each
 * TimerTick does with the TransferProgress values it reads. The fixture hands the dialog a clock
 * lambda returning now, so TickAt sets the time and bytes received before every tick. A total of 0
 * clears the bar, a total of -1 leaves bar and labels to the caller and only moves the animation,
 * and any other total drives the bar, the rate label and the remaining-time estimate, which stays
 * on kCalculatingText until one estimate differs from the one before by less than 16 s. Cancel and
 * the close box both set ProgressCancel.
 */
#include "forms/form_copy.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/progress.h"
#include "engine/system_info.h"
#include "forms/pictures.h"

namespace tandrel {
namespace {

struct EstimateCase {
    std::int64_t seconds;
    const char* text;
};

class EstimateTextTest : public testing::TestWithParam<EstimateCase> {};

TEST_P(EstimateTextTest, ReadsAsTheDialogShowsIt) {
    EXPECT_EQ(EstimateText(GetParam().seconds), GetParam().text);
}

// Up to 10 s the exact count is shown; above that it rounds to the next multiple of 10 above the
// value, so 11 and 19 give 20 and 20 gives 30; from 60 s on it shows whole minutes rounded down,
// so 185 gives 3.
INSTANTIATE_TEST_SUITE_P(Boundaries, EstimateTextTest,
                         testing::Values(EstimateCase{1, "1 Seconds Remaining..."},
                                         EstimateCase{10, "10 Seconds Remaining..."},
                                         EstimateCase{11, "20 Seconds Remaining..."},
                                         EstimateCase{19, "20 Seconds Remaining..."},
                                         EstimateCase{20, "30 Seconds Remaining..."},
                                         EstimateCase{59, "60 Seconds Remaining..."},
                                         EstimateCase{60, "1 Minute Remaining..."},
                                         EstimateCase{119, "1 Minute Remaining..."},
                                         EstimateCase{120, "2 Minutes Remaining..."},
                                         EstimateCase{185, "3 Minutes Remaining..."}));

// A dialog on a clock the test sets, with progress values of its own.
class FormCopyTest : public testing::Test {
protected:
    void SetUp() override {
        // The later expectations step the animation 120 per tick and home it at 240, 240, matching
        // the third and fourth values here.
        info.PixelTwips = {15, 30, 120, 240};
        dialog.Load();
    }

    // One timer tick at `time` seconds after midnight with `done` bytes received.
    void TickAt(double time, std::int32_t done) {
        // Read by the clock lambda the dialog is built with.
        now = time;
        progress.ProgressDone = done;
        dialog.TimerTick();
    }

    double now = 1000;
    SystemInfo info;
    TransferProgress progress;
    // Declared last so the clock, system info and progress it is given already exist.
    FormCopy dialog{info, progress, [this] { return now; }};
};

struct ProgressStep {
    double time;
    std::int32_t done;
    const char* label;
};

struct ProgressCase {
    const char* name;
    std::int32_t total;
    std::vector<ProgressStep> steps;
};

class ProgressTimerTest : public FormCopyTest, public testing::WithParamInterface<ProgressCase> {};

// 1000 bytes a second from the first byte on; the clock starts while nothing has arrived.
TEST_P(ProgressTimerTest, ShowsEstimatesOnlyOnceTheySettle) {
    progress.ProgressTotal = GetParam().total;
    // A first tick with nothing received starts the clock 0.001 s before 100, so the tick at 101
    // measures about 1.001 s.
    TickAt(100.0, 0);
    for (const ProgressStep& step : GetParam().steps) {
        TickAt(step.time, step.done);
        EXPECT_EQ(dialog.FormLabel[2].caption, step.label) << "at " << step.time << " s";
    }
}

// In LargeJumpKeepsCalculating, 4000 bytes after 2 s is 2000 bytes a second, so 96000 left gives
// 48 + 1 = 49 s against the earlier 100, a jump of 51; at 103 s, 6000 bytes after 3 s gives 94000
// / 2000 + 1 = 48, a change of 1, shown rounded up as 50 seconds. In ShownEstimatesFollowAtOnce,
// 3000 bytes after 12 s gives 27000 / 250 + 1 = 109 s, shown as 1 minute despite the jump.
INSTANTIATE_TEST_SUITE_P(
    Estimates, ProgressTimerTest,
    testing::Values(
        // (100000 - 1000) / 1000 + 1 = 100 s, then 99 s: a change of 1 shows the estimate.
        ProgressCase{"SettlesOnSmallChange",
                     100000,
                     {{101.0, 1000, kCalculatingText}, {102.0, 2000, "1 Minute Remaining..."}}},
        // The same estimate twice in a row keeps calculating.
        ProgressCase{"EqualEstimatesKeepCalculating",
                     20000,
                     {{101.0, 1000, kCalculatingText},
                      {102.2, 2000, kCalculatingText},
                      {103.0, 3000, "20 Seconds Remaining..."}}},
        // A jump of 16 s or more keeps calculating; the next small change shows.
        ProgressCase{"LargeJumpKeepsCalculating",
                     100000,
                     {{101.0, 1000, kCalculatingText},
                      {102.0, 4000, kCalculatingText},
                      {103.0, 6000, "50 Seconds Remaining..."}}},
        // Once shown, every new estimate is shown at once.
        ProgressCase{"ShownEstimatesFollowAtOnce",
                     30000,
                     {{101.0, 1000, kCalculatingText},
                      {102.0, 2000, "30 Seconds Remaining..."},
                      {112.0, 3000, "1 Minute Remaining..."},
                      {113.0, 29000, "1 Seconds Remaining..."}}}),
    [](const testing::TestParamInfo<ProgressCase>& info) { return info.param.name; });

TEST_F(FormCopyTest, NothingReceivedLeavesBarAndLabelAndRestartsTheClock) {
    progress.ProgressTotal = 5000;
    dialog.FormLabel[2].caption = "earlier";
    dialog.FormProgressBar.max = 77;
    dialog.FormProgressBar.value = 7;
    TickAt(200.0, 0);
    TickAt(230.0, 0);
    EXPECT_EQ(dialog.FormLabel[2].caption, "earlier");
    EXPECT_EQ(dialog.FormProgressBar.max, 77);
    EXPECT_EQ(dialog.FormProgressBar.value, 7);
    // The clock restarts on every tick with nothing received, 0.001 s before that tick.
    EXPECT_DOUBLE_EQ(dialog.TransferClock.start, 230.0 - 0.001);
}

TEST_F(FormCopyTest, BarFollowsTheValuesAndTheRateIsShownInKilobytes) {
    progress.ProgressTotal = 8192;
    // 3172 bytes a second is shown in whole kilobytes: 3172 / 1024 rounds down to 3.
    progress.ProgressRate = 3 * 1024 + 100;
    TickAt(100.0, 0);
    TickAt(101.0, 2048);
    EXPECT_EQ(dialog.FormProgressBar.max, 8192);
    EXPECT_EQ(dialog.FormProgressBar.value, 2048);
    EXPECT_EQ(dialog.FormLabel[3].caption, "3 kb/s");
}

TEST_F(FormCopyTest, NoTransferResetsTheBar) {
    dialog.FormLabel[2].caption = "10 Seconds Remaining...";
    dialog.FormProgressBar.value = 40;
    // A total of 0 means no transfer: the estimate label is cleared and the bar reset to 0 of 1.
    progress.ProgressTotal = 0;
    dialog.TimerTick();
    EXPECT_EQ(dialog.FormLabel[2].caption, "");
    EXPECT_EQ(dialog.FormProgressBar.value, 0);
    EXPECT_EQ(dialog.FormProgressBar.max, 1);
}

TEST_F(FormCopyTest, CallerDrivenModeOnlyAnimates) {
    progress.ProgressTotal = -1;
    dialog.FormProgressBar.max = 12;
    dialog.FormProgressBar.value = 3;
    dialog.FormLabel[2].caption = "Item 3 of 12";
    dialog.FormLabel[3].caption = "file.inf";
    const std::int32_t left = dialog.ImagePosition.left;
    // The 555 bytes are ignored in this mode; only the moving item advances, by 120.
    TickAt(100.0, 555);
    EXPECT_EQ(dialog.FormProgressBar.value, 3);
    EXPECT_EQ(dialog.FormLabel[2].caption, "Item 3 of 12");
    EXPECT_EQ(dialog.FormLabel[3].caption, "file.inf");
    EXPECT_EQ(dialog.ImagePosition.left, left + 120);
}

TEST_F(FormCopyTest, ADoneValueAboveTheTotalEndsTheTickQuietly) {
    progress.ProgressTotal = 1000;
    progress.ProgressRate = 4096;
    TickAt(100.0, 0);
    TickAt(101.0, 500);
    // 1500 exceeds the total of 1000, so the bar keeps the 500 of the tick before.
    TickAt(102.0, 1500);
    EXPECT_EQ(dialog.FormProgressBar.value, 500);
    EXPECT_EQ(dialog.FormLabel[3].caption, "4 kb/s");
}

TEST_F(FormCopyTest, EstimatesSurviveUnloadButPositionAndClockDoNot) {
    progress.ProgressTotal = 100000;
    TickAt(100.0, 0);
    TickAt(101.0, 1000);
    TickAt(102.0, 2000);
    // After an estimate has been shown previous holds -1, and the end of this test shows that with
    // it the next change is shown at once.
    ASSERT_EQ(dialog.RemainingEstimate.previous, -1);
    dialog.TimerTick();
    // Unload and Load move the item home and zero the clock but leave RemainingEstimate, lastDone
    // included, as it was.
    dialog.Unload();
    dialog.Load();
    EXPECT_EQ(dialog.ImagePosition.left, 240);
    EXPECT_EQ(dialog.ImagePosition.top, 240);
    EXPECT_EQ(dialog.TransferClock.start, 0);
    EXPECT_EQ(dialog.RemainingEstimate.previous, -1);
    EXPECT_EQ(dialog.RemainingEstimate.lastDone, 2000);
    // A later showing shows estimates from its first change on.
    TickAt(300.0, 3000);
    EXPECT_NE(dialog.FormLabel[2].caption, kCalculatingText);
}

// The item rises, flies level, sinks, and starts again; the icons light up by zone.
TEST_F(FormCopyTest, AnimationCrossesInAboutThirtyTicks) {
    progress.ProgressTotal = -1;
    struct Expected {
        int tick;
        std::int32_t left, top;
        bool itemVisible;
        int source, destination;
    };
    // The item moves 120 right on every tick; it rises 15 a tick to top 120 by tick 8, stays level
    // to tick 19, sinks 15 a tick after that, and after tick 30 returns to 240, 240. It is hidden
    // on tick 1 and from tick 29; the source shows transfer picture 2 on tick 1 and after the
    // wrap, the destination only on ticks 29 and 30.
    const Expected table[] = {
        {1, 360, 225, false, 2, 1},  {2, 480, 210, true, 1, 1},    {8, 1200, 120, true, 1, 1},
        {9, 1320, 120, true, 1, 1},  {19, 2520, 120, true, 1, 1},  {20, 2640, 135, true, 1, 1},
        {28, 3600, 255, true, 1, 1}, {29, 3720, 270, false, 1, 2}, {30, 3840, 285, false, 1, 2},
        {31, 240, 240, false, 2, 1},
    };
    int tick = 0;
    for (const Expected& row : table) {
        // Ticks accumulate across rows, so each row is checked after exactly its tick count.
        while (tick < row.tick) {
            dialog.TimerTick();
            ++tick;
        }
        SCOPED_TRACE("tick " + std::to_string(row.tick));
        EXPECT_EQ(dialog.FormImage[2].place.left, row.left);
        EXPECT_EQ(dialog.FormImage[2].place.top, row.top);
        EXPECT_EQ(dialog.FormImage[2].visible, row.itemVisible);
        EXPECT_EQ(dialog.FormImage[0].picture, pictures::TransferImage(row.source));
        EXPECT_EQ(dialog.FormImage[1].picture, pictures::TransferImage(row.destination));
    }
}

TEST_F(FormCopyTest, CancelRaisesTheFlagAndDisablesTheButton) {
    dialog.CommandClick();
    EXPECT_TRUE(progress.ProgressCancel);
    EXPECT_FALSE(dialog.FormCommand.enabled);
}

TEST_F(FormCopyTest, CloseBoxIsRefusedAndCancels) {
    // True refuses the close; a close from the control menu also cancels the transfer.
    EXPECT_TRUE(dialog.QueryUnload(CloseReason::ControlMenu));
    EXPECT_TRUE(progress.ProgressCancel);
    EXPECT_FALSE(dialog.FormCommand.enabled);
}

TEST_F(FormCopyTest, TheCallerCanUnloadIt) {
    // A close from code is allowed and does not cancel.
    EXPECT_FALSE(dialog.QueryUnload(CloseReason::Code));
    EXPECT_FALSE(progress.ProgressCancel);
    EXPECT_TRUE(dialog.FormCommand.enabled);
}

}  // namespace
}  // namespace tandrel
