/*
 * Checks the Manager main window: tip paging with its wrap-around and shadow label, the option
 * images and the rule for the Apply button, the pictures InitWindowImages sets, the animation
 * driven by TimerTick, the control layout at construction, LabelDisplayText's ampersand handling,
 * and sorting and scrolling in the ListView model. Each test builds its own RunState and Manager,
 * and state.CurrentPage decides whether the animation runs.
 */
#include "forms/manager.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "forms/pictures.h"
#include "forms/run_state.h"

namespace tandrel {
namespace {

struct TipCase {
    const char* name;
    int start;
    std::vector<int> clicks;  // image button indices
    int shown;
};

class TipButtonsTest : public testing::TestWithParam<TipCase> {};

TEST_P(TipButtonsTest, TipIndexWrapsAndTheShadowFollows) {
    RunState state;
    Manager manager{state};
    manager.TipIndex = GetParam().start;
    manager.ShowTip();
    // Button 0 steps back and button 1 forward through tips 0 to 6, wrapping at both ends; other
    // indexes leave the tip alone. Seven forward steps from 3 come back to 3.
    for (int index : GetParam().clicks) manager.ImageButtonClick(index);
    EXPECT_EQ(manager.TipIndex, GetParam().shown);
    EXPECT_EQ(manager.FormLabel[3].caption, TipText(GetParam().shown));
    // Label 2 carries a copy of the tip in label 3.
    EXPECT_EQ(manager.FormLabel[2].caption, manager.FormLabel[3].caption);
}

INSTANTIATE_TEST_SUITE_P(Clicks, TipButtonsTest,
                         testing::Values(TipCase{"NextFromFirst", 0, {1}, 1},
                                         TipCase{"PreviousOnFirstShowsLast", 0, {0}, 6},
                                         TipCase{"NextOnLastShowsFirst", 6, {1}, 0},
                                         TipCase{"AllTheWayRound", 3, {1, 1, 1, 1, 1, 1, 1}, 3},
                                         TipCase{"OtherIndexDoesNothing", 2, {2, -1}, 2}),
                         [](const testing::TestParamInfo<TipCase>& info) {
                             return info.param.name;
                         });

TEST(TipText, FirstTipPointsAtTheGreenArrow) {
    EXPECT_NE(std::string(TipText(0)).find("Click the Green Arrow to see the Next Tip..."),
              std::string::npos);
    // Index 7 is past the last tip and gives empty text.
    EXPECT_TRUE(TipText(7).empty());
}

struct OptionCase {
    const char* name;
    std::vector<int> clicks;
    std::vector<const char*> tags;
    bool applyEnabled;
};

class OptionClicksTest : public testing::TestWithParam<OptionCase> {};

TEST_P(OptionClicksTest, TagsPicturesAndTheApplyUpdatesRule) {
    RunState state;
    Manager manager{state};
    manager.InitWindowImages();
    // A click flips an enabled option between tag "1" with picture 12 and tag "0" with picture 11;
    // indexes outside 0 to 2 are ignored.
    for (int index : GetParam().clicks) manager.ImageCheckClick(index);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE("option " + std::to_string(i));
        const std::string tag = GetParam().tags[i];
        EXPECT_EQ(manager.FormImageCheck[i].tag, tag);
        EXPECT_EQ(manager.FormImageCheck[i].picture, pictures::MainImage(tag == "1" ? 12 : 11));
    }
    // Apply stays enabled unless every option tag is "0".
    EXPECT_EQ(manager.FormCommand[1].enabled, GetParam().applyEnabled);
}

INSTANTIATE_TEST_SUITE_P(
    Clicks, OptionClicksTest,
    testing::Values(OptionCase{"UntickOne", {0}, {"0", "1", "1"}, true},
                    OptionCase{"UntickAll", {0, 1, 2}, {"0", "0", "0"}, false},
                    OptionCase{"TickOneAgain", {0, 1, 2, 1}, {"0", "1", "0"}, true},
                    OptionCase{"TwiceIsUnchanged", {2, 2}, {"1", "1", "1"}, true},
                    OptionCase{"OutsideTheArrayDoesNothing", {3, -1}, {"1", "1", "1"}, true}),
    [](const testing::TestParamInfo<OptionCase>& info) { return info.param.name; });

TEST(OptionClicks, AnUnavailableOptionTakesNoClick) {
    RunState state;
    Manager manager{state};
    manager.InitWindowImages();
    Image& option = manager.FormImageCheck[1];
    option.enabled = false;
    option.tag = "0";
    option.picture = pictures::MainImage(13);
    // A disabled option ignores the click and keeps tag "0" and picture 13.
    manager.ImageCheckClick(1);
    EXPECT_EQ(option.tag, "0");
    EXPECT_EQ(option.picture, pictures::MainImage(13));
}

TEST(OptionClicks, AnOtherTagValueChangesNothingButTheRuleStillRuns) {
    RunState state;
    Manager manager{state};
    manager.InitWindowImages();
    manager.FormImageCheck[0].tag = "0";
    manager.FormImageCheck[1].tag = "0";
    manager.FormImageCheck[2].tag = "7";
    manager.FormCommand[1].enabled = false;
    // A tag other than "0" or "1" is not flipped, yet Apply is re-evaluated and turned on because
    // not every tag is "0".
    manager.ImageCheckClick(2);
    EXPECT_EQ(manager.FormImageCheck[2].tag, "7");
    EXPECT_TRUE(manager.FormCommand[1].enabled);
}

TEST(WindowImages, HandCursorTicksAndCopiedPictures) {
    RunState state;
    Manager manager{state};
    manager.InitWindowImages();
    const std::string hand = pictures::MainImage(2);
    for (const CommandButton& button : manager.FormCommand) EXPECT_EQ(button.mouseIcon, hand);
    for (const Image& button : manager.FormImageButton) EXPECT_EQ(button.mouseIcon, hand);
    for (const Hotspot& hotspot : manager.FormHotspot) EXPECT_EQ(hotspot.mouseIcon, hand);
    for (const Image& option : manager.FormImageCheck) {
        EXPECT_EQ(option.mouseIcon, hand);
        EXPECT_EQ(option.picture, pictures::MainImage(12));
        EXPECT_EQ(option.tag, "1");
    }
    // Image 5 gets a copy of image 4's picture, and images 7 to 9 hold the tick picture, hidden.
    EXPECT_EQ(manager.FormImage[5].picture, manager.FormImage[4].picture);
    for (int i : {7, 8, 9}) {
        EXPECT_EQ(manager.FormImage[i].picture, pictures::kTick);
        EXPECT_FALSE(manager.FormImage[i].visible);
    }
}

TEST(Animation, EightFramesWhileAnalysingAndNoneOnTheResultsPage) {
    RunState state;
    Manager manager{state};
    state.CurrentPage = 0;
    std::vector<int> shown;
    for (int tick = 0; tick < 9; ++tick) {
        // On page 0 each tick moves image 3 one frame through pictures 3 to 10, starting at 4 and
        // wrapping after 10 back to 3.
        manager.TimerTick(0);
        for (int image = 1; image <= 13; ++image)
            if (manager.FormImage[3].picture == pictures::MainImage(image)) shown.push_back(image);
    }
    EXPECT_EQ(shown, (std::vector<int>{4, 5, 6, 7, 8, 9, 10, 3, 4}));

    state.CurrentPage = 1;
    const std::string before = manager.FormImage[3].picture;
    const int frame = manager.AnimationFrame;
    // On page 1 a tick changes neither the picture nor AnimationFrame.
    manager.TimerTick(0);
    EXPECT_EQ(manager.FormImage[3].picture, before);
    EXPECT_EQ(manager.AnimationFrame, frame);
    state.CurrentPage = 0;
}

TEST(Headline, TheShadowCopyFollows) {
    RunState state;
    Manager manager{state};
    manager.SetHeadline("Tandrel found 3 items that require your Attention...");
    EXPECT_EQ(manager.FormLabel[1].caption, "Tandrel found 3 items that require your Attention...");
}

TEST(DesignState, PagesHiddenTimerRunningAndControlsInTheirFrames) {
    RunState state;
    Manager manager{state};
    EXPECT_EQ(manager.caption, "Tandrel 2.0 - The Ultimate Driver Utility");
    EXPECT_FALSE(manager.FormFrame[0].visible);
    EXPECT_FALSE(manager.FormFrame[1].visible);
    EXPECT_EQ(manager.Timer[0].Interval(), 200);
    EXPECT_TRUE(manager.Timer[0].Running());
    EXPECT_EQ(manager.FormCommand[0].frame, kAnalysingFrame);
    EXPECT_EQ(manager.FormLabel[11].frame, kAnalysingFrame);
    EXPECT_EQ(manager.FormListView[0].frame, kResultsFrame);
    EXPECT_TRUE(manager.FormCommand[1].isDefault);
    EXPECT_FALSE(manager.FormLabel[12].visible);
    // Ten columns; column 4 is 1000 wide and column 5 has zero width.
    EXPECT_EQ(manager.FormListView[0].columns.size(), 10u);
    EXPECT_EQ(manager.FormListView[0].columns[4].width, 1000);
    EXPECT_EQ(manager.FormListView[0].columns[5].width, 0);
}

struct DisplayCase {
    const char* caption;
    const char* shown;
};

class LabelDisplayTextTest : public testing::TestWithParam<DisplayCase> {};

TEST_P(LabelDisplayTextTest, AmpersandsAsTheLabelShowsThem) {
    EXPECT_EQ(LabelDisplayText(GetParam().caption), GetParam().shown);
}

// A doubled ampersand shows as one and a single one is dropped, so "a &&& b" keeps one from the
// pair and drops the third, and a trailing one is dropped too.
INSTANTIATE_TEST_SUITE_P(Captions, LabelDisplayTextTest,
                         testing::Values(DisplayCase{"scanner && repair", "scanner & repair"},
                                         DisplayCase{"&File", "File"},
                                         DisplayCase{"a &&& b", "a & b"},
                                         DisplayCase{"trailing &", "trailing "},
                                         DisplayCase{"plain", "plain"}));

TEST(ListViewModel, SortsOnceByAColumnKeepingEqualRowsInOrder) {
    ListView list;
    const char* rows[][2] = {{"a", "99"}, {"b", "06"}, {"c", "99"}, {"d", "00"}, {"e", "06"}};
    for (const auto& row : rows) list.Add(row[0], 1).SubItem(5).text = row[1];
    list.selectedIndex = 2;
    // Sub-item 5 texts compare as strings, so "00" < "06" < "99" gives d, b, e, a, c; equal keys
    // keep insertion order, b before e and a before c, and the selection follows item c from index
    // 2 to index 4.
    list.SortByColumn(5);
    std::string order;
    for (const ListItem& item : list.items) order += item.text;
    EXPECT_EQ(order, "dbeac");
    EXPECT_EQ(list.items[list.selectedIndex].text, "c");
}

TEST(ListViewModel, ScrollRequestsCountAndIgnoreMissingRows) {
    ListView list;
    list.Add("one", 1);
    list.Add("two", 2);
    // Index 5 is past the two rows and is not counted.
    list.EnsureVisible(5);
    EXPECT_EQ(list.ScrollRequests(), 0u);
    list.EnsureVisible(1);
    // Repeated requests for the same row each count, and ScrollTarget is the last index asked for.
    list.EnsureVisible(1);
    EXPECT_EQ(list.ScrollRequests(), 2u);
    EXPECT_EQ(list.ScrollTarget(), 1);
}

}  // namespace
}  // namespace tandrel
