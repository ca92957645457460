/*
 * Checks how BuildActionLists turns the hidden sub-items of the results list view into the four
 * work tables in RunState, the four ActionCounts and the manager's headline, count labels, option
 * images and Apply button. Each test adds rows through AddRow, calls BuildActionLists with a
 * rebuild mode, and reads the tables through Column0 or the manager's controls. The fixture runs
 * InitWindowImages first, so every option starts ticked and enabled. Tests that edit a row and
 * build again show which state carries from one build to the next.
 */
#include "forms/action_lists.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "forms/controls.h"
#include "forms/manager.h"
#include "forms/pictures.h"
#include "forms/run_state.h"
#include "forms/saved_results.h"

namespace tandrel {
namespace {

using Texts = std::vector<std::string>;

// The hidden sub-items the lists come from.
struct Row {
    // An empty string means no work of that kind; AddRow writes each field into its own results
    // column.
    std::string download;
    std::string package;
    std::string files;
    std::string inf;
};

void AddRow(Manager& manager, const Row& row) {
    // Each call appends one row, so rows are read in the order the test adds them, which is the
    // order the expected lists follow.
    ListItem& item = manager.FormListView[0].Add("Device", 1);
    item.SubItem(kResultsDownloadColumn).text = row.download;
    item.SubItem(kResultsPackageColumn).text = row.package;
    item.SubItem(kResultsFilesColumn).text = row.files;
    item.SubItem(kResultsInfColumn).text = row.inf;
}

Texts Column0(const StringTable& table) {
    Texts texts;
    // A table with nothing in it still reports one row whose first cell is empty, which is why
    // empty expectations below read {""} and ModeTest counts 1 row for an untouched table.
    for (int row = 0; row < table.RowCount(); ++row) texts.emplace_back(table.Cell(row, 0));
    return texts;
}

class ActionListsTest : public testing::Test {
protected:
    // InitWindowImages gives each option tag "1" and the ticked picture, the starting point the
    // summary and option tests compare against.
    void SetUp() override { manager.InitWindowImages(); }

    void AddRows(const std::vector<Row>& rows) {
        for (const Row& row : rows) AddRow(manager, row);
    }

    RunState state;
    // Declared after state, so state exists before the manager is built from it.
    Manager manager{state};
};

struct ListsCase {
    const char* name;
    std::vector<Row> rows;
    Texts downloads;
    Texts packages;
    Texts files;
    Texts backups;
    // The total is the sum of the other three, and driver updates are distinct downloads plus
    // distinct packages: in DownloadsAndPackagesCountTogether, downloads b and a plus packages p1
    // and p2 give 4.
    std::array<std::int32_t, 4> counts;  // total, driver updates, file updates, backups
};

class ListsTest : public ActionListsTest, public testing::WithParamInterface<ListsCase> {};

TEST_P(ListsTest, DistinctEntriesInListOrderAndTheirCounts) {
    AddRows(GetParam().rows);
    BuildActionLists(state, manager, kRebuildAll);
    EXPECT_EQ(Column0(state.DownloadList), GetParam().downloads);
    EXPECT_EQ(Column0(state.InstallList), GetParam().packages);
    EXPECT_EQ(Column0(state.FileUpdateList), GetParam().files);
    EXPECT_EQ(Column0(state.BackupList), GetParam().backups);
    EXPECT_EQ(state.ActionCounts, GetParam().counts);
}

// Files hold bar-ended paths: each non-empty run ending in "|" becomes one entry with its bar
// kept, text after the last bar and empty runs between bars are dropped, and entries are
// deduplicated by their whole text across rows, so "ba.sys|" stays apart from "a.sys|". Downloads,
// packages and inf paths are deduplicated the same way in first-seen order. In EveryKindAtOnce, d1
// and p1 give 2 driver updates, x.sys| and y.sys| give 2 file updates, the repeated i1 gives 1
// backup, total 5.
INSTANTIATE_TEST_SUITE_P(
    Rows, ListsTest,
    testing::Values(
        ListsCase{"EmptyResultsList", {}, {""}, {""}, {""}, {""}, {0, 0, 0, 0}},
        ListsCase{"RowsWithoutWork", {{}, {}}, {""}, {""}, {""}, {""}, {0, 0, 0, 0}},
        ListsCase{"SameDownloadTwiceIsOneUpdate",
                  {{"http://h/u1.zip", "", "", ""}, {"http://h/u1.zip", "", "", ""}},
                  {"http://h/u1.zip"},
                  {""},
                  {""},
                  {""},
                  {1, 1, 0, 0}},
        ListsCase{"DownloadsAndPackagesCountTogether",
                  {{"b", "", "", ""}, {"a", "p1", "", ""}, {"b", "p2", "", ""}, {"", "p1", "", ""}},
                  {"b", "a"},
                  {"p1", "p2"},
                  {""},
                  {""},
                  {4, 4, 0, 0}},
        ListsCase{"SameInfTwiceIsOneBackup",
                  {{"", "", "", "C:\\WINDOWS\\inf\\oem3.inf"},
                   {"", "", "", "net.inf"},
                   {"", "", "", "C:\\WINDOWS\\inf\\oem3.inf"}},
                  {""},
                  {""},
                  {""},
                  {"C:\\WINDOWS\\inf\\oem3.inf", "net.inf"},
                  {2, 0, 0, 2}},
        ListsCase{"TwoFilesOfOneRow",
                  {{"", "", "C:\\WINDOWS\\system32\\a.sys|C:\\WINDOWS\\system32\\b.sys|", ""}},
                  {""},
                  {""},
                  {"C:\\WINDOWS\\system32\\a.sys|", "C:\\WINDOWS\\system32\\b.sys|"},
                  {""},
                  {2, 0, 2, 0}},
        ListsCase{"FileOfAnEarlierRowDoesNotHideTheNextFile",
                  {{"", "", "a.sys|", ""}, {"", "", "a.sys|b.sys|", ""}},
                  {""},
                  {""},
                  {"a.sys|", "b.sys|"},
                  {""},
                  {2, 0, 2, 0}},
        ListsCase{"PathEndingInAnotherPathIsItsOwnFile",
                  {{"", "", "a.sys|ba.sys|", ""}},
                  {""},
                  {""},
                  {"a.sys|", "ba.sys|"},
                  {""},
                  {2, 0, 2, 0}},
        ListsCase{"SameFileTwiceInOneRow",
                  {{"", "", "a.sys|a.sys|", ""}},
                  {""},
                  {""},
                  {"a.sys|"},
                  {""},
                  {1, 0, 1, 0}},
        ListsCase{"TextAfterTheLastBarIsNoFile",
                  {{"", "", "a.sys|b.sys", ""}, {"", "", "c.sys", ""}},
                  {""},
                  {""},
                  {"a.sys|"},
                  {""},
                  {1, 0, 1, 0}},
        ListsCase{"BarWithoutPathIsNoFile",
                  {{"", "", "||a.sys|", ""}, {"", "", "|", ""}},
                  {""},
                  {""},
                  {"a.sys|"},
                  {""},
                  {1, 0, 1, 0}},
        ListsCase{"EveryKindAtOnce",
                  {{"d1", "", "x.sys|", "i1"}, {"", "p1", "x.sys|y.sys|", "i1"}},
                  {"d1"},
                  {"p1"},
                  {"x.sys|", "y.sys|"},
                  {"i1"},
                  {5, 2, 2, 1}}),
    [](const testing::TestParamInfo<ListsCase>& info) { return info.param.name; });

struct ModeCase {
    const char* name;
    // Modes 0 to 3 rebuild the tables named in the cases below; any other value, negative
    // included, rebuilds none and only recounts.
    std::int16_t mode;
    // Rows of DownloadList, InstallList, FileUpdateList, BackupList after the second row.
    std::array<int, 4> listRows;
    std::array<std::int32_t, 4> counts;
};

class ModeTest : public ActionListsTest, public testing::WithParamInterface<ModeCase> {};

TEST_P(ModeTest, RebuildsOnlyItsListsAndKeepsTheOtherCounts) {
    // One row built with everything gives counts 4, 2, 1, 1: d1 and p1 are two driver updates, f1|
    // is one file, i1 is one backup.
    AddRow(manager, {"d1", "p1", "f1|", "i1"});
    BuildActionLists(state, manager, kRebuildAll);
    ASSERT_EQ(state.ActionCounts, (std::array<std::int32_t, 4>{4, 2, 1, 1}));
    // The second row is added without a build, so only the tables the mode rebuilds can pick it
    // up.
    AddRow(manager, {"d2", "p2", "f2|", "i2"});

    BuildActionLists(state, manager, GetParam().mode);
    const std::array<int, 4> rows = {state.DownloadList.RowCount(), state.InstallList.RowCount(),
                                     state.FileUpdateList.RowCount(), state.BackupList.RowCount()};
    EXPECT_EQ(rows, GetParam().listRows);
    EXPECT_EQ(state.ActionCounts, GetParam().counts);
    // The headline follows the new total even when the mode rebuilds no table.
    EXPECT_EQ(manager.FormLabel[0].caption, ActionHeadline(GetParam().counts[0]));
}

// Counts come from whatever each table holds after the build: in DownloadsAndInstallations,
// downloads d1, d2 and packages p1, p2 give 4 driver updates, the untouched file and backup tables
// still give 1 each, so the total is 6.
INSTANTIATE_TEST_SUITE_P(
    Modes, ModeTest,
    testing::Values(ModeCase{"All", 0, {2, 2, 2, 2}, {8, 4, 2, 2}},
                    ModeCase{"DownloadsAndInstallations", 1, {2, 2, 1, 1}, {6, 4, 1, 1}},
                    ModeCase{"FileUpdates", 2, {1, 1, 2, 1}, {5, 2, 2, 1}},
                    ModeCase{"Backups", 3, {1, 1, 1, 2}, {5, 2, 1, 2}},
                    ModeCase{"UnknownModeOnlyRecounts", 4, {1, 1, 1, 1}, {4, 2, 1, 1}},
                    ModeCase{"NegativeModeOnlyRecounts", -1, {1, 1, 1, 1}, {4, 2, 1, 1}}),
    [](const testing::TestParamInfo<ModeCase>& info) { return info.param.name; });

struct SummaryCase {
    const char* name;
    std::vector<Row> rows;
    const char* headline;
    // Captions of labels 18 to 20, one per option in the order driver updates, file updates,
    // backups; empty when the count is zero, otherwise the count in brackets.
    std::array<const char*, 3> countLabels;
    // Whether each option ends up enabled with tag "1" and picture 12, or disabled with tag "0"
    // and picture 13.
    std::array<bool, 3> available;
    bool applyEnabled;
};

class SummaryTest : public ActionListsTest, public testing::WithParamInterface<SummaryCase> {};

TEST_P(SummaryTest, HeadlineCountLabelsAndOptions) {
    AddRows(GetParam().rows);
    BuildActionLists(state, manager, kRebuildAll);
    EXPECT_EQ(manager.FormLabel[0].caption, GetParam().headline);
    // Label 1 is kept as a copy of the headline in label 0.
    EXPECT_EQ(manager.FormLabel[1].caption, manager.FormLabel[0].caption);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE("option " + std::to_string(i));
        const Image& option = manager.FormImageCheck[i];
        EXPECT_EQ(manager.FormLabel[18 + i].caption, GetParam().countLabels[i]);
        EXPECT_EQ(option.enabled, GetParam().available[i]);
        EXPECT_EQ(option.tag, GetParam().available[i] ? "1" : "0");
        EXPECT_EQ(option.picture, pictures::MainImage(GetParam().available[i] ? 12 : 13));
    }
    EXPECT_EQ(manager.FormCommand[1].enabled, GetParam().applyEnabled);
}

// In TwelveItems, downloads d1 and d2 plus packages p1 and p2 make 4 driver updates, the seven
// bar-ended names make 7 file updates, and i1 appears twice so the backups are i1 and i2; 4 + 7 +
// 2 gives the 13 of the headline. The up-to-date caption writes "&&" because the label shows it as
// one ampersand.
INSTANTIATE_TEST_SUITE_P(
    Counts, SummaryTest,
    testing::Values(
        SummaryCase{"NothingToDo",
                    {{}},
                    "Tandrel has determined that your drivers are up-to-date && functioning "
                    "correctly...",
                    {"", "", ""},
                    {false, false, false},
                    false},
        SummaryCase{"ThreeItems",
                    {{"d1", "", "a.sys|", "i1"}},
                    "Tandrel found 3 items that require your Attention...",
                    {"(1)", "(1)", "(1)"},
                    {true, true, true},
                    true},
        SummaryCase{"OnlyBackups",
                    {{"", "", "", "i1"}},
                    "Tandrel found 1 items that require your Attention...",
                    {"", "", "(1)"},
                    {false, false, true},
                    true},
        SummaryCase{
            "TwelveItems",
            {{"d1", "p1", "a|b|c|d|", "i1"}, {"d2", "p2", "e|f|g|", "i2"}, {"", "", "", "i1"}},
            "Tandrel found 13 items that require your Attention...",
            {"(4)", "(7)", "(2)"},
            {true, true, true},
            true}),
    [](const testing::TestParamInfo<SummaryCase>& info) { return info.param.name; });

// With no rows the headline is the up-to-date text, and LabelDisplayText turns its doubled
// ampersand into one.
TEST_F(ActionListsTest, UpToDateHeadlineShowsOneAmpersand) {
    BuildActionLists(state, manager, kRebuildAll);
    EXPECT_EQ(LabelDisplayText(manager.FormLabel[0].caption),
              "Tandrel has determined that your drivers are up-to-date & functioning "
              "correctly...");
}

TEST_F(ActionListsTest, UnavailableOptionStaysSoWhenWorkTurnsUp) {
    // The first build finds no driver updates, so option 0 ends up disabled, tagged "0" and shown
    // with picture 13.
    AddRow(manager, {"", "", "", "i1"});
    BuildActionLists(state, manager, kRebuildAll);
    manager.FormListView[0].items[0].SubItem(kResultsDownloadColumn).text = "d1";
    // Only the driver-update tables are rebuilt; the count label follows the new download, but the
    // option keeps its disabled state and a click on it changes nothing.
    BuildActionLists(state, manager, kRebuildDriverUpdates);

    EXPECT_EQ(manager.FormLabel[18].caption, "(1)");
    EXPECT_FALSE(manager.FormImageCheck[0].enabled);
    EXPECT_EQ(manager.FormImageCheck[0].tag, "0");
    EXPECT_EQ(manager.FormImageCheck[0].picture, pictures::MainImage(13));
    manager.ImageCheckClick(0);
    EXPECT_EQ(manager.FormImageCheck[0].tag, "0");
}

TEST_F(ActionListsTest, CountLeavesTheUsersChoiceAlone) {
    AddRow(manager, {"d1", "", "a.sys|", ""});
    // The user unticks option 1 before the build; the build writes its count and leaves it
    // enabled, but keeps tag "0" and the unticked picture 11.
    manager.ImageCheckClick(1);
    BuildActionLists(state, manager, kRebuildAll);
    EXPECT_EQ(manager.FormLabel[19].caption, "(1)");
    EXPECT_TRUE(manager.FormImageCheck[1].enabled);
    EXPECT_EQ(manager.FormImageCheck[1].tag, "0");
    EXPECT_EQ(manager.FormImageCheck[1].picture, pictures::MainImage(11));
}

TEST_F(ActionListsTest, WorkLeftDoesNotEnableApplyUpdatesDuringARun) {
    AddRow(manager, {"d1", "", "", ""});
    // Apply is switched off by hand first; a driver-update rebuild that finds work does not switch
    // it back on.
    manager.FormCommand[1].enabled = false;
    BuildActionLists(state, manager, kRebuildDriverUpdates);
    EXPECT_FALSE(manager.FormCommand[1].enabled);
}

TEST_F(ActionListsTest, DownloadedUpdateCountsOnceUntilInstalled) {
    AddRow(manager, {"http://h/u.zip", "", "", ""});
    BuildActionLists(state, manager, kRebuildAll);
    EXPECT_EQ(state.ActionCounts[kDriverUpdateCount], 1);

    ListItem& item = manager.FormListView[0].items[0];
    // Moving the work from the download column to the package column keeps the driver-update count
    // at 1, because the download table no longer lists it.
    item.SubItem(kResultsDownloadColumn).text.clear();
    item.SubItem(kResultsPackageColumn).text = "C:\\Data\\Tandrel\\Data\\u.zip";
    BuildActionLists(state, manager, kRebuildDriverUpdates);
    EXPECT_EQ(Column0(state.DownloadList), Texts{""});
    EXPECT_EQ(Column0(state.InstallList), Texts{"C:\\Data\\Tandrel\\Data\\u.zip"});
    EXPECT_EQ(state.ActionCounts[kDriverUpdateCount], 1);
    EXPECT_EQ(manager.FormLabel[18].caption, "(1)");

    // With the package cleared too nothing is left: all counts drop to zero, the up-to-date
    // headline returns and Apply is disabled.
    item.SubItem(kResultsPackageColumn).text.clear();
    BuildActionLists(state, manager, kRebuildDriverUpdates);
    EXPECT_EQ(state.ActionCounts, (std::array<std::int32_t, 4>{0, 0, 0, 0}));
    EXPECT_EQ(manager.FormLabel[0].caption, kUpToDateHeadline);
    EXPECT_FALSE(manager.FormCommand[1].enabled);
}

}  // namespace
}  // namespace tandrel
