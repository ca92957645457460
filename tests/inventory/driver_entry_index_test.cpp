#include "inventory/driver_entry_index.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace tandrel {
namespace {

// Test names from the cases' own names.
template <typename Case>
std::string CaseName(const ::testing::TestParamInfo<Case>& info) {
    return info.param.name;
}

const HardwareIdMarkerList kMarkers = {"&mi_",     "&cc_",    "&prot_",  "&rev_",
                                       "&subsys_", "&store_", "&print_", "&col"};

struct Entry {
    std::string id;
    std::string tags;
};

// A database with these entries and, as the parsed file has it, one more row that is never
// examined: `last` (none when its id is empty).
StringTable Database(const std::vector<Entry>& entries, const Entry& last = {}) {
    StringTable table(7);
    for (std::size_t row = 0; row < entries.size(); ++row) {
        if (row > 0) table.AppendEmptyRow();
        table.SetCell(static_cast<int>(row), 0, "entry");
        table.SetCell(static_cast<int>(row), kDriverHardwareIdColumn, entries[row].id);
        table.SetCell(static_cast<int>(row), kDriverOsTagsColumn, entries[row].tags);
    }
    if (!entries.empty()) table.AppendEmptyRow();
    table.SetCell(table.LastRow(), kDriverHardwareIdColumn, last.id);
    table.SetCell(table.LastRow(), kDriverOsTagsColumn, last.tags);
    return table;
}

struct FitCase {
    const char* name;
    std::vector<Entry> entries;
    std::string device;
    int row;  // kNoFittingEntry when none fits
    std::string osTag = "wxp,";
    HardwareIdMarkerList markers = kMarkers;
    Entry last = {};
};

void PrintTo(const FitCase& c, std::ostream* os) {
    *os << c.name;
}

class FittingEntryTest : public ::testing::TestWithParam<FitCase> {};

TEST_P(FittingEntryTest, ScanGivesTheFirstFittingRow) {
    const FitCase& c = GetParam();
    EXPECT_EQ(FirstFittingEntry(Database(c.entries, c.last), c.osTag, c.markers, c.device), c.row);
}

TEST_P(FittingEntryTest, IndexGivesTheFirstFittingRow) {
    const FitCase& c = GetParam();
    const FittingEntryIndex index(Database(c.entries, c.last), c.osTag, c.markers);
    EXPECT_EQ(index.FirstFit(c.device), c.row);
}

const std::string kRealtek = "pci\\ven_10ec&dev_8139";
const std::string kRealtekDevice = kRealtek + "&subsys_813910ec&rev_10";
HardwareIdMarkerList WithEmptyMarker() {
    HardwareIdMarkerList markers = kMarkers;
    markers[2] = "";
    return markers;
}

INSTANTIATE_TEST_SUITE_P(
    Rules, FittingEntryTest,
    ::testing::Values(
        FitCase{"EqualIdentifiers", {{kRealtek, "wxp,"}}, kRealtek, 0},
        FitCase{"OtherSubsystemFitsOnceCut",
                {{kRealtek + "&subsys_99999999", "wxp,"}},
                kRealtekDevice,
                0},
        FitCase{"LetterCaseDoesNotMatter",
                {{"PCI\\VEN_10EC&DEV_8139&SUBSYS_99999999", "wxp,"}},
                "PCI\\Ven_10ec&Dev_8139&rev_10",
                0},
        FitCase{"CutEntryContainingTheWholeDeviceFits",
                {{"usb\\vid_046d&pid_c00e&mi_00", "wxp,"}},
                "vid_046d&pid_c00e",
                0},
        FitCase{"CutEntryNeitherInsideNorAround",
                {{"usb\\vid_046d&pid_c00e&rev_0001", "wxp,"}},
                "usb\\vid_046d&pid_c00f",
                kNoFittingEntry},
        FitCase{
            "PartOfAnIdentifierFitsEveryDeviceHoldingIt", {{"VEN_10", "wxp,"}}, kRealtekDevice, 0},
        FitCase{"EntryBeginningWithAMarkerFitsEveryDevice",
                {{"&SUBSYS_12345678", "wxp,"}},
                "acpi\\pnp0303",
                0},
        FitCase{"TagEndsAtItsComma", {{kRealtek, "w2k,wxp64,"}}, kRealtek, kNoFittingEntry},
        FitCase{"TagAmongSeveral", {{kRealtek, "w2k,wxp,vis32,"}}, kRealtek, 0},
        FitCase{"TagsAreCaseSensitive", {{kRealtek, "WXP,"}}, kRealtek, kNoFittingEntry},
        FitCase{"EntriesForOtherSystemsAreSkipped",
                {{kRealtek, "vis32,"}, {kRealtek, "wxp,"}},
                kRealtek,
                1},
        FitCase{"FirstFitWinsOverALaterEqualOne",
                {{"pci\\ven_10ec", "wxp,"}, {kRealtek, "wxp,"}},
                kRealtek,
                0},
        FitCase{"FirstFitAfterEntriesThatDoNotFit",
                {{"pci\\ven_8086", "wxp,"}, {"usb\\vid_10ec", "wxp,"}, {"dev_8139", "wxp,"}},
                kRealtekDevice,
                2},
        FitCase{"LastRowIsNeverExamined",
                {},
                kRealtek,
                kNoFittingEntry,
                "wxp,",
                kMarkers,
                {kRealtek, "wxp,"}},
        FitCase{"LastRowAfterOthersIsNeverExamined",
                {{"usb\\vid_1", "wxp,"}},
                kRealtek,
                kNoFittingEntry,
                "wxp,",
                kMarkers,
                {kRealtek, "wxp,"}},
        FitCase{"EmptyEntryIdentifierFitsNothing", {{"", "wxp,"}, {"&mi_00", "wxp,"}}, kRealtek, 1},
        FitCase{"EmptyDeviceIdentifierFitsNothing", {{"&mi_00", "wxp,"}}, "", kNoFittingEntry},
        FitCase{"ShortDeviceInsideAnEntry", {{"xxabcxx", "wxp,"}}, "abc", 0},
        FitCase{"DeviceOfSixInsideAnEntry", {{"pci\\ven_10ec", "wxp,"}}, "ven_10", 0},
        FitCase{
            "DeviceOfSixNotInsideAnEntry", {{"pci\\ven_10ec", "wxp,"}}, "ven_11", kNoFittingEntry},
        FitCase{
            "SystemWithoutTagHasNoEntries", {{kRealtek, "wxp,"}}, kRealtek, kNoFittingEntry, ""},
        FitCase{"EmptyMarkerCutsNothing",
                {{"pci\\ven_2&x", "wxp,"}},
                "pci\\ven_1",
                kNoFittingEntry,
                "wxp,",
                WithEmptyMarker()},
        FitCase{"EmptyMarkerLeavesTheOthers",
                {{"pci\\ven_1&mi_01", "wxp,"}},
                "pci\\ven_1",
                0,
                "wxp,",
                WithEmptyMarker()}),
    CaseName<FitCase>);

TEST(FittingEntryIndexTest, DatabaseNarrowerThanItsLayoutHasNoEntries) {
    StringTable database(5);
    database.SetCell(0, 4, kRealtek);
    database.AppendEmptyRow();
    EXPECT_EQ(FirstFittingEntry(database, "wxp,", kMarkers, kRealtek), kNoFittingEntry);
    EXPECT_EQ(FittingEntryIndex(database, "wxp,", kMarkers).FirstFit(kRealtek), kNoFittingEntry);
}

// Identifiers as real buses write them, from small pools so that they share vendor and device
// parts, with marker suffixes, cut-off parts, empty ones and mixed letter case.
class IdentifierMaker {
public:
    explicit IdentifierMaker(unsigned seed) : random_(seed) {}

    // Entries that fit nearly every device (cut to nothing or to a short part) stay rare, or
    // no device would be left without an entry.
    std::string Entry() {
        if (Pick(800) == 0) return std::string(kMarkers[Pick(8)]) + Hex(2);
        if (Pick(40) == 0) return Cut(Base());
        if (Pick(30) == 0) return "";
        if (Pick(5) == 0) return Upper(Base() + Suffix());
        return Base() + Suffix();
    }

    std::string Device() {
        switch (Pick(8)) {
            case 0:
                return Pick(3) == 0 ? "" : Cut(Base());
            case 1: {
                const std::string cut = Cut(Base());
                return cut.substr(Pick(static_cast<unsigned>(cut.size())));
            }
            case 2:
                return Upper(Base());
            default:
                return Base() + Suffix();
        }
    }

    std::string Tags() {
        static const char* const kTags[] = {"w98,",   "wme,",   "w2k,",   "wxp,",
                                            "wxp64,", "w2003,", "vis32,", "vis64,"};
        std::string tags;
        for (const char* tag : kTags) {
            if (Pick(3) == 0) tags += tag;
        }
        return tags;
    }

    unsigned Pick(unsigned n) { return std::uniform_int_distribution<unsigned>(0, n - 1)(random_); }

private:
    std::string Hex(int digits) {
        static const char kDigits[] = "0189abef";
        std::string text;
        for (int i = 0; i < digits; ++i) text += kDigits[Pick(Pick(2) ? 2 : 8)];
        return text;
    }

    std::string Base() {
        switch (Pick(4)) {
            case 0:
                return "usb\\vid_" + Hex(4) + "&pid_" + Hex(4);
            case 1:
                return "acpi\\pnp0" + Hex(3);
            default:
                return "pci\\ven_" + Hex(4) + "&dev_" + Hex(4);
        }
    }

    std::string Suffix() {
        std::string suffix;
        while (Pick(2) == 0) {
            suffix += kMarkers[Pick(8)] + Hex(Pick(8) + 1);
        }
        return suffix;
    }

    std::string Cut(const std::string& text) {
        return text.substr(0, 1 + Pick(static_cast<unsigned>(text.size())));
    }

    static std::string Upper(std::string text) {
        for (char& c : text) {
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        }
        return text;
    }

    std::mt19937 random_;
};

TEST(FittingEntryIndexTest, SameRowsAsTheScanOnRandomDatabases) {
    int cases = 0, fits = 0, laterFits = 0, entryAroundDevice = 0, shortDevices = 0;
    for (unsigned seed = 1; seed <= 24; ++seed) {
        IdentifierMaker maker(seed);
        std::vector<Entry> entries(300 + maker.Pick(200));
        for (Entry& entry : entries) entry = {maker.Entry(), maker.Tags()};
        const StringTable database = Database(entries, {maker.Entry(), "wxp,"});
        const std::string osTag = seed % 3 == 0 ? "vis32," : "wxp,";
        const FittingEntryIndex index(database, osTag, kMarkers);
        for (int n = 0; n < 250; ++n) {
            const std::string device = maker.Device();
            const int expected = FirstFittingEntry(database, osTag, kMarkers, device);
            ASSERT_EQ(index.FirstFit(device), expected) << "seed " << seed << " device " << device;
            ++cases;
            if (device.size() < 8) ++shortDevices;
            if (expected == kNoFittingEntry) continue;
            ++fits;
            if (expected > 0) ++laterFits;
            if (CutHardwareId(entries[expected].id, kMarkers).size() > device.size()) {
                ++entryAroundDevice;
            }
        }
    }
    // The data must reach every way of fitting and of not fitting.
    EXPECT_GT(fits, cases / 10);
    EXPECT_LT(fits, cases - cases / 10);
    EXPECT_GT(laterFits, fits / 2);
    EXPECT_GT(entryAroundDevice, 100);
    EXPECT_GT(shortDevices, 100);
}

}  // namespace
}  // namespace tandrel
