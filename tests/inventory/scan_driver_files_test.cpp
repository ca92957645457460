#include "inventory/scan_driver_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <ostream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/file_bytes.h"
#include "engine/system_info.h"
#include "inventory/device_table.h"
#include "inventory/substring_search.h"
#include "platform/file_descriptor.h"
#include "platform/machine.h"
#include "platform/outcome.h"
#include "platform/paths.h"
#include "tests/app/test_machine.h"
#include "tests/support/machine_in_use.h"
#include "tests/support/scoped_message_pump.h"
#include "tests/support/temp_dir.h"

namespace tandrel {
namespace {

namespace fs = std::filesystem;

template <typename Case>
std::string CaseName(const ::testing::TestParamInfo<Case>& info) {
    return info.param.name;
}

struct TextCase {
    const char* name;
    std::string bytes;
    std::string references;
};

void PrintTo(const TextCase& c, std::ostream* os) {
    *os << c.name;
}

class ReferencedFileTextTest : public ::testing::TestWithParam<TextCase> {};

TEST_P(ReferencedFileTextTest, GathersTheLastSixteenCharactersOfEachReference) {
    EXPECT_EQ(ReferencedFileText(GetParam().bytes), GetParam().references);
}

INSTANTIATE_TEST_SUITE_P(
    Rules, ReferencedFileTextTest,
    ::testing::Values(
        TextCase{"DirectiveSignAndLineEndDropped", "CopyFiles=usbport.sys\r\n", "filesusbport.sys"},
        TextCase{"UnderscoreDropped", "[SourceDisksFiles]\r\nusb_port.sys = 1\r\n",
                 "filesusbport.sys"},
        TextCase{"LongNameKeepsSixteen", "averylongdrivername.sys\r\n", "ngdrivername.sys"},
        TextCase{"TokenOfThirtyTwoCutToSixteen", "abcdefghijklmnopqrstuvwxyz012345.exe",
                 "uvwxyz012345.exe"},
        TextCase{"TokenGoesOnAfterAReference", "a.SYS\r\nA.sys\r\n", "a.sysa.sysa.sys"},
        TextCase{"ContainedReferenceNotAppended", "0123456789abc.sys\n0123456789abc.sys\n",
                 "123456789abc.sys"},
        TextCase{"EverySixTypesButInf", "a.cpl\nb.scr\nc.ocx\nd.exe\ne.dll\nf.inf\n",
                 "a.cpla.cplb.scra.cplb.scrc.ocxlb.scrc.ocxd.exerc.ocxd.exee.dll"},
        TextCase{"NulAndHighBytesDropped", std::string("x.sys\0.dll\xE9.ocx", 15),
                 "x.sysx.sys.dllx.sys.dll.ocx"},
        TextCase{"FourCharactersAfterTheDotAreNoType", "a.syss", "a.sys"},
        TextCase{"SpacesCountAsCharacters", "1 2.sys ab.sy s", "1 2.sys"},
        TextCase{"RunOfDotsCutByTheNextLetter", "abc" + std::string(100, '.') + "sys",
                 std::string(13, '.') + "sys"},
        TextCase{"RunOfDotsBeforeTwoTypes", "abc" + std::string(70, '.') + "x.sys.dll",
                 std::string(11, '.') + "x.sys" + std::string(7, '.') + "x.sys.dll"},
        TextCase{"NoReferences", "[Version]\r\nSignature=\"$CHICAGO$\"\r\n", ""}),
    CaseName<TextCase>);

// Texts of few letters, so that needles occur often, also across the joins of appended pieces
// and around the endings that the first-text search indexes.
TEST(SubstringSearchTest, SameAnswersAsFindOnRandomTexts) {
    std::mt19937 random(11);
    auto pick = [&random](std::size_t n) {
        return std::uniform_int_distribution<std::size_t>(0, n - 1)(random);
    };
    auto randomText = [&](std::size_t pieces) {
        static const char* kPieces[] = {"a", "b", ".", "s", "ys", ".sys", ".dll", "l", "ab.sys"};
        std::string text;
        for (std::size_t i = 0; i < pieces; ++i) text += kPieces[pick(std::size(kPieces))];
        return text;
    };
    // A piece of `from` (ending at one of its endings when asked), or a text of its own.
    auto needleFrom = [&](const std::string& from, bool atEnding) {
        const std::size_t length = 1 + pick(16);
        if (pick(3) == 0 || from.size() < length) return randomText(1 + pick(4));
        std::size_t end = length + pick(from.size() - length + 1);
        if (atEnding) {
            const std::size_t dot = from.rfind('.', end > 4 ? end - 4 : 0);
            if (dot != std::string::npos && dot + 4 <= from.size() && dot + 4 >= length) {
                end = dot + 4;
            }
        }
        return from.substr(end - length, length);
    };
    int found = 0, missed = 0;
    GrowingText growing({".sys", ".dll"});
    std::vector<std::string> texts;
    while (growing.Text().size() < 20000) {
        growing.Append(randomText(pick(5)));
        texts.push_back(randomText(pick(12)));
        for (int n = 0; n < 8; ++n) {
            const std::string& text = growing.Text();
            const std::string needle = needleFrom(text, pick(4) != 0);
            const bool contained = text.find(needle) != std::string::npos;
            ASSERT_EQ(growing.Contains(needle), contained) << needle << " at " << text.size();
            (contained ? found : missed)++;
        }
    }
    const FirstContainingText first(texts, {".sys", ".dll"});
    for (int n = 0; n < 5000; ++n) {
        const std::string needle = needleFrom(texts[pick(texts.size())], pick(4) != 0);
        int expected = -1;
        for (std::size_t t = 0; t < texts.size() && expected < 0; ++t) {
            if (texts[t].find(needle) != std::string::npos) expected = static_cast<int>(t);
        }
        ASSERT_EQ(first.FirstContaining(needle), expected) << needle;
        (expected >= 0 ? found : missed)++;
    }
    EXPECT_GT(found, 2000);
    EXPECT_GT(missed, 1000);
}

// One device row as the scan finds it and as it leaves it.
struct Device {
    std::string inf;                // column 5
    std::string flaggedFiles = "";  // column 7
    std::string largest = "";       // column 12
    friend bool operator==(const Device&, const Device&) = default;
    friend std::ostream& operator<<(std::ostream& os, const Device& d) {
        return os << "{" << d.inf << ", " << d.flaggedFiles << ", " << d.largest << "}";
    }
};

struct ScanCase {
    const char* name;
    std::map<std::string, std::string> files;  // below the Windows folder: content
    std::vector<Device> devices;
    std::set<std::string> flagged;  // names the check flags
    std::vector<Device> after;
    std::vector<std::string> checked;  // full paths, in the order checked
};

void PrintTo(const ScanCase& c, std::ostream* os) {
    *os << c.name;
}

// A machine whose Windows folder holds the case's files, and a run state that sees it.
class ScanMachine {
public:
    explicit ScanMachine(const std::map<std::string, std::string>& files) {
        state.machine = &test::UseMachine(test::WriteMachine(dir_ / "machine", {}));
        for (const auto& [path, content] : files) {
            test::WriteWholeFile(dir_ / "machine/drive_c/windows" / path, content);
        }
        InitEnvironment(state);
    }

    void SetDevices(const std::vector<Device>& devices) {
        state.DeviceTable.Reset(kDetectedDeviceColumns);
        for (std::size_t n = 0; n < devices.size(); ++n) {
            const int row = static_cast<int>(n);
            if (row > 0) state.DeviceTable.AppendEmptyRow();
            state.DeviceTable.SetCell(row, kDeviceNameColumn, "Device " + std::to_string(n));
            state.DeviceTable.SetCell(row, kDeviceInfColumn, devices[n].inf);
            state.DeviceTable.SetCell(row, kDeviceFlaggedFilesColumn, devices[n].flaggedFiles);
            state.DeviceTable.SetCell(row, kDeviceLargestFlaggedColumn, devices[n].largest);
        }
    }

    std::vector<Device> Devices() const {
        std::vector<Device> out;
        for (int row = 0; row < state.DeviceTable.RowCount(); ++row) {
            out.push_back({std::string(state.DeviceTable.Cell(row, kDeviceInfColumn)),
                           std::string(state.DeviceTable.Cell(row, kDeviceFlaggedFilesColumn)),
                           std::string(state.DeviceTable.Cell(row, kDeviceLargestFlaggedColumn))});
        }
        return out;
    }

    std::string UncheckedFiles(int row) const {
        return std::string(state.DeviceTable.Cell(row, kDeviceUncheckedFilesColumn));
    }

    // The host path of a file below the Windows folder.
    fs::path WindowsFile(const std::string& path) const {
        return dir_ / "machine/drive_c/windows" / path;
    }

    RunState state;

private:
    test::TempDir dir_;
};

// What a scan did: the checks with the label's caption at each, and the captions at each yield.
struct Transcript {
    std::vector<std::string> checked;
    std::vector<std::string> captionAtCheck;
    std::vector<std::string> captionAtYield;
    // The scan's published count at each check: "checked of total".
    std::vector<std::string> countAtCheck;
    friend bool operator==(const Transcript&, const Transcript&) = default;
};

using ScanFunction = void (*)(RunState&, Label&, const DriverFileCheck&);

Transcript RunScan(ScanFunction scan, RunState& state,
                   const std::function<std::int32_t(const std::string&)>& verdict) {
    Transcript transcript;
    Label label;
    const test::ScopedMessagePump pump([&] { transcript.captionAtYield.push_back(label.caption); });
    scan(state, label, [&](const std::string& fullPath, const std::string& fileName) {
        EXPECT_EQ(fullPath.substr(fullPath.size() - fileName.size()), fileName);
        // As the integrity check: a file it cannot open is not checked, and says why.
        platform::FileDescriptor file;
        if (const Outcome opened =
                OpenRegularFile(*platform::HostPath(test::MachineInUse(), fullPath), file);
            !opened) {
            DriverFileVerdict unreadable;
            unreadable.unreadable = opened.Cause();
            return unreadable;
        }
        transcript.checked.push_back(fullPath);
        transcript.captionAtCheck.push_back(label.caption);
        transcript.countAtCheck.push_back(std::to_string(state.driverFileScan.checked) + " of " +
                                          std::to_string(state.driverFileScan.total));
        return DriverFileVerdict(verdict(fullPath));
    });
    return transcript;
}

class ScanDriverFilesTest : public ::testing::TestWithParam<ScanCase> {};

TEST_P(ScanDriverFilesTest, AttachesFlaggedFilesToTheDevicesOfTheirInf) {
    const ScanCase& c = GetParam();
    ScanMachine machine(c.files);
    machine.SetDevices(c.devices);
    const Transcript transcript =
        RunScan(ScanDriverFiles, machine.state, [&](const std::string& fullPath) {
            return c.flagged.contains(fullPath.substr(fullPath.rfind('\\') + 1)) ? 1 : 0;
        });
    EXPECT_EQ(machine.Devices(), c.after);
    EXPECT_EQ(transcript.checked, c.checked);
    // Every file here reads, the empty ones too.
    for (int row = 0; row < machine.state.DeviceTable.RowCount(); ++row)
        EXPECT_EQ(machine.UncheckedFiles(row), "") << "device " << row;
    EXPECT_TRUE(machine.state.unreadableFiles.empty());
}

const std::string kInf = "C:\\windows\\inf\\";
const std::string kSys = "C:\\windows\\system32\\";
const std::string kDrv = "C:\\windows\\system32\\drivers\\";

INSTANTIATE_TEST_SUITE_P(
    Attachments, ScanDriverFilesTest,
    ::testing::Values(
        ScanCase{"LargerFirstKeepsOnlyIt",
                 {{"inf/oem1.inf", "big.sys\r\nsmall.sys\r\n"},
                  {"system32/big.sys", std::string(100, 'b')},
                  {"system32/small.sys", std::string(10, 's')}},
                 {{"OEM1.INF"}},
                 {"big.sys", "small.sys"},
                 {{kInf + "oem1.inf", kSys + "big.sys|", "100"}},
                 {kSys + "big.sys", kSys + "small.sys"}},
        ScanCase{"SmallerFirstListsBoth",
                 {{"inf/oem1.inf", "asmall.sys,big.sys"},
                  {"system32/asmall.sys", std::string(10, 's')},
                  {"system32/big.sys", std::string(100, 'b')}},
                 {{"oem1.inf"}},
                 {"asmall.sys", "big.sys"},
                 {{kInf + "oem1.inf", kSys + "asmall.sys|" + kSys + "big.sys|", "100"}},
                 {kSys + "asmall.sys", kSys + "big.sys"}},
        ScanCase{"SameNameInTwoFoldersCheckedTwice",
                 {{"inf/oem1.inf", "x.sys"},
                  {"system32/x.sys", std::string(10, 'x')},
                  {"system32/drivers/x.sys", std::string(20, 'x')}},
                 {{"oem1.inf"}},
                 {"x.sys"},
                 {{kInf + "oem1.inf", kSys + "x.sys|" + kDrv + "x.sys|", "20"}},
                 {kSys + "x.sys", kDrv + "x.sys"}},
        ScanCase{"FileOfTwoInfsGoesToTheFirstOnly",
                 {{"inf/oem1.inf", "shared.sys"},
                  {"inf/oem2.inf", "shared.sys"},
                  {"system32/shared.sys", "shared"}},
                 {{"oem2.inf"}, {"oem1.inf"}},
                 {"shared.sys"},
                 {{kInf + "oem2.inf"}, {kInf + "oem1.inf", kSys + "shared.sys|", "6"}},
                 {kSys + "shared.sys"}},
        ScanCase{"InfNoDeviceNamesIsNotRead",
                 {{"inf/oem1.inf", "mine.sys"},
                  {"inf/oem9.inf", "lonely.sys\r\nmine.sys"},
                  {"system32/lonely.sys", "lonely"},
                  {"system32/mine.sys", "mine"}},
                 {{"oem1.inf"}},
                 {"lonely.sys", "mine.sys"},
                 {{kInf + "oem1.inf", kSys + "mine.sys|", "4"}},
                 {kSys + "mine.sys"}},
        ScanCase{"FirstInfOfANameCataloguedLastSetsTheDevices",
                 {{"inf/oem1.inf", "first.sys"},
                  {"inf/old/oem1.inf", "second.sys"},
                  {"system32/first.sys", "first"},
                  {"system32/second.sys", "second"}},
                 {{"oem1.inf"}},
                 {"first.sys", "second.sys"},
                 {{kInf + "old\\oem1.inf", kSys + "first.sys|", "5"}},
                 {kSys + "first.sys"}},
        ScanCase{"NamesTheReferencesCannotHold",
                 {{"inf/oem1.inf",
                   "[Files]\r\nCopyFiles=usbport.sys\r\nusb_hub.sys\r\nverylongdriverfile.sys\r\n"},
                  {"system32/drivers/usbport.sys", "port"},
                  {"system32/drivers/usb_hub.sys", "hub"},
                  {"system32/drivers/verylongdriverfile.sys", "long"}},
                 {{"oem1.inf"}},
                 {"usbport.sys", "usb_hub.sys", "verylongdriverfile.sys"},
                 {{kInf + "oem1.inf", kDrv + "usbport.sys|", "4"}},
                 {kDrv + "usbport.sys"}},
        ScanCase{"NameInsideALongerReference",
                 {{"inf/oem1.inf", "xa.sys"},
                  {"system32/a.sys", "a"},
                  {"system32/Xa.SYS", "xa"},
                  {"system32/b.sys", "b"}},
                 {{"oem1.inf"}},
                 {"a.sys"},
                 {{kInf + "oem1.inf", kSys + "a.sys|", "1"}},
                 {kSys + "a.sys", kSys + "xa.sys"}},
        ScanCase{"WholeEntriesOfAPathMoveToTheEnd",
                 {{"inf/oem1.inf", "big.sys"}, {"system32/big.sys", "big"}},
                 {{"oem1.inf", "x" + kSys + "big.sys|" + kSys + "big.sys|other|", "0"}},
                 {"big.sys"},
                 {{kInf + "oem1.inf", "x" + kSys + "big.sys|other|" + kSys + "big.sys|", "3"}},
                 {kSys + "big.sys"}},
        ScanCase{"LargerColumnTwelveStays",
                 {{"inf/oem1.inf", "big.sys"}, {"system32/big.sys", "big"}},
                 {{"oem1.inf", "kept|", "7"}},
                 {"big.sys"},
                 {{kInf + "oem1.inf", "kept|", "7"}},
                 {kSys + "big.sys"}},
        ScanCase{"FileOfLengthZeroFillsAnEmptyColumn",
                 {{"inf/oem1.inf", "empty.sys"}, {"system32/empty.sys", ""}},
                 {{"oem1.inf"}, {"OEM1.INF", "", "5"}},
                 {"empty.sys"},
                 {{kInf + "oem1.inf", kSys + "empty.sys|", "0"}, {kInf + "oem1.inf", "", "5"}},
                 {kSys + "empty.sys"}}),
    CaseName<ScanCase>);

// What keeps a file from being read: a FIFO stops root as well, a mode of 000 all but root.
enum class Blocked { kFifo, kNoPermission };

struct UnreadableCase {
    const char* name;
    std::string file;  // below the Windows folder
    Blocked how;
    std::string path;                      // its full path
    std::vector<std::string> uncheckedBy;  // column 13 of each device
    std::vector<std::string> checked;
};

void PrintTo(const UnreadableCase& c, std::ostream* os) {
    *os << c.name;
}

class UnreadableFileTest : public ::testing::TestWithParam<UnreadableCase> {};

TEST_P(UnreadableFileTest, IsLoggedAndListedForTheDevicesItLeavesUnchecked) {
    const UnreadableCase& c = GetParam();
    if (c.how == Blocked::kNoPermission && ::geteuid() == 0) GTEST_SKIP() << "root reads it";
    const std::string cause =
        c.how != Blocked::kFifo ? ErrnoText(EACCES)
        // The INF is read from the machine, the driver file by this test's own host-path check.
        : c.path.ends_with(".inf") ? c.path + " is a FIFO, not a file"
                                   : "it is a FIFO, not a file";
    for (const ScanFunction scan : {ScanDriverFiles, ScanDriverFilesByLoops}) {
        ScanMachine machine({{"inf/oem1.inf", "a.sys b.sys"},
                             {"inf/oem2.inf", "c.sys"},
                             {"system32/a.sys", "a"},
                             {"system32/b.sys", "b"},
                             {"system32/c.sys", "c"}});
        machine.SetDevices({{"oem1.inf"}, {"OEM1.INF"}, {"oem2.inf"}});
        test::CreateDataFolders(machine.state, false);
        const fs::path blocked = machine.WindowsFile(c.file);
        if (c.how == Blocked::kFifo) {
            fs::remove(blocked);
            ASSERT_EQ(::mkfifo(blocked.c_str(), 0644), 0);
        } else {
            fs::permissions(blocked, fs::perms::none);
        }
        const Transcript transcript =
            RunScan(scan, machine.state, [](const std::string&) { return 0; });
        EXPECT_EQ(transcript.checked, c.checked);
        for (int row = 0; row < 3; ++row)
            EXPECT_EQ(machine.UncheckedFiles(row), c.uncheckedBy[row]) << "device " << row;
        EXPECT_NE(test::ActivityLog(machine.state)
                      .find("Info-scan: " + c.path + " could not be read: " + cause + "\r\n"),
                  std::string::npos)
            << test::ActivityLog(machine.state);
        EXPECT_EQ(machine.state.unreadableFiles, std::vector<std::string>{c.path + ": " + cause});
    }
}

INSTANTIATE_TEST_SUITE_P(
    Files, UnreadableFileTest,
    ::testing::Values(UnreadableCase{"InfIsAFifo",
                                     "inf/oem1.inf",
                                     Blocked::kFifo,
                                     kInf + "oem1.inf",
                                     {kInf + "oem1.inf|", kInf + "oem1.inf|", ""},
                                     {kSys + "c.sys"}},
                      UnreadableCase{"DriverFileIsAFifo",
                                     "system32/a.sys",
                                     Blocked::kFifo,
                                     kSys + "a.sys",
                                     {kSys + "a.sys|", kSys + "a.sys|", ""},
                                     {kSys + "b.sys", kSys + "c.sys"}},
                      UnreadableCase{"InfWithoutReadPermission",
                                     "inf/oem1.inf",
                                     Blocked::kNoPermission,
                                     kInf + "oem1.inf",
                                     {kInf + "oem1.inf|", kInf + "oem1.inf|", ""},
                                     {kSys + "c.sys"}},
                      UnreadableCase{"DriverFileWithoutReadPermission",
                                     "system32/c.sys",
                                     Blocked::kNoPermission,
                                     kSys + "c.sys",
                                     {"", "", kSys + "c.sys|"},
                                     {kSys + "a.sys", kSys + "b.sys"}}),
    CaseName<UnreadableCase>);

TEST(ScanDriverFilesProgressTest, CountsInfAndDriverFilesAndNamesEachFileOnce) {
    ScanMachine machine({{"inf/oem1.inf", "xa.sys a.sys b.dll"},
                         {"inf/oem2.inf", "c.dll"},
                         {"inf/oem3.inf", ""},
                         {"system32/a.sys", "a"},
                         {"system32/b.dll", "b"},
                         {"system32/xa.sys", "xa"},
                         {"system32/drivers/a.sys", "a"}});
    machine.SetDevices({{"oem1.inf"}, {"oem2.inf"}});
    const Transcript transcript =
        RunScan(ScanDriverFiles, machine.state, [](const std::string&) { return 0; });
    const std::string scanning = "Tandrel is scanning file with VEXOR Technology: ";
    const std::vector<std::string> yields = {
        "Collected structural data for 1 driver installations on your computer so far...",
        "Collected structural data for 2 driver installations on your computer so far...",
        scanning + "A.SYS",
        scanning + "B.DLL",
        scanning + "XA.SYS",
        scanning + "XA.SYS",
    };
    // The listing yields first, once per entry, with the label untouched.
    ASSERT_GE(transcript.captionAtYield.size(), yields.size());
    const std::vector<std::string> tail(transcript.captionAtYield.end() - yields.size(),
                                        transcript.captionAtYield.end());
    EXPECT_EQ(tail, yields);
    EXPECT_EQ(transcript.captionAtCheck,
              std::vector<std::string>(yields.begin() + 2, yields.end()));
    EXPECT_EQ(transcript.countAtCheck,
              (std::vector<std::string>{"1 of 4", "2 of 4", "3 of 4", "4 of 4"}));
    EXPECT_EQ(machine.state.driverFileScan.checked, 0);
    EXPECT_EQ(machine.state.driverFileScan.total, 0);
}

// Names made of few letters, so that they occur inside each other, across the references'
// joins and inside device columns, in both letter cases.
class RandomWindows {
public:
    explicit RandomWindows(unsigned seed) : random_(seed) {}

    std::string Stem() {
        static const char* kParts[] = {"a", "b", "ab", "x", "ba", "A", "B", "_", " "};
        std::string stem;
        const unsigned parts = 1 + Pick(3);
        for (unsigned i = 0; i < parts; ++i) stem += kParts[Pick(std::size(kParts))];
        return stem;
    }

    std::string DriverName() {
        static const char* kTypes[] = {".sys", ".dll", ".SYS", ".exe", ".txt", ".sys.dll"};
        return Stem() + kTypes[Pick(std::size(kTypes))];
    }

    std::string InfName() { return (Pick(5) == 0 ? "" : Stem()) + (Pick(4) ? ".inf" : ".INF"); }

    std::string InfText(unsigned references) {
        static const char* kJoins[] = {"\r\n", "=", ",", " ", ".", "", "\xE9", "0123456789"};
        std::string text;
        for (unsigned i = 0; i < references; ++i) {
            text += Pick(4) == 0 ? std::string(Pick(30), 'q') : "";
            text += DriverName();
            text += kJoins[Pick(std::size(kJoins))];
        }
        return text;
    }

    std::string DeviceInf(const std::vector<std::string>& infNames) {
        switch (Pick(6)) {
            case 0:
                return "";
            case 1:
                return "C:\\WINDOWS\\INF\\" + infNames[Pick(infNames.size())];
            case 2:
                return infNames[Pick(infNames.size())] + ".old";
            default:
                return infNames[Pick(infNames.size())];
        }
    }

    unsigned Pick(std::size_t n) {
        return std::uniform_int_distribution<unsigned>(0, static_cast<unsigned>(n) - 1)(random_);
    }

private:
    std::mt19937 random_;
};

TEST(ScanDriverFilesTest, IndexesAndLoopsScanRandomFoldersAlike) {
    static const char* kFolders[] = {"", "inf/", "system32/", "system32/drivers/", "inf/b/"};
    int checks = 0, attachments = 0, longTexts = 0;
    for (unsigned seed = 1; seed <= 12; ++seed) {
        RandomWindows maker(seed);
        std::map<std::string, std::string> files;
        std::vector<std::string> infNames;
        const unsigned infs = 3 + maker.Pick(12);
        for (unsigned i = 0; i < infs; ++i) {
            infNames.push_back(maker.InfName());
            // A few INF files long enough for their references to be searched by grams.
            const unsigned references = maker.Pick(6) == 0 ? 800 : 1 + maker.Pick(20);
            files[kFolders[maker.Pick(std::size(kFolders))] + infNames.back()] =
                maker.InfText(references);
        }
        const unsigned drivers = seed % 4 == 0 ? 600 : 20 + maker.Pick(80);
        for (unsigned i = 0; i < drivers; ++i) {
            files[kFolders[maker.Pick(std::size(kFolders))] + maker.DriverName()] =
                std::string(maker.Pick(40), 'd');
        }
        std::vector<Device> devices(1 + maker.Pick(12));
        for (Device& device : devices) {
            device = {maker.DeviceInf(infNames), maker.Pick(3) ? "" : "C:\\windows\\a.sys|",
                      std::vector<std::string>{"", "0", "7", "x"}[maker.Pick(4)]};
        }
        const unsigned flagEvery = 1 + maker.Pick(3);
        auto verdict = [&](const std::string& fullPath) {
            return static_cast<std::int32_t>(std::hash<std::string>{}(fullPath) % flagEvery);
        };

        ScanMachine byIndex(files);
        byIndex.SetDevices(devices);
        const Transcript indexed = RunScan(ScanDriverFiles, byIndex.state, verdict);
        ScanMachine byLoops(files);
        byLoops.SetDevices(devices);
        const Transcript looped = RunScan(ScanDriverFilesByLoops, byLoops.state, verdict);

        ASSERT_EQ(byIndex.Devices(), byLoops.Devices()) << "seed " << seed;
        ASSERT_TRUE(indexed == looped) << "seed " << seed;
        checks += static_cast<int>(looped.checked.size());
        for (const Device& device : byLoops.Devices()) attachments += !device.largest.empty();
        for (const auto& [path, text] : files) longTexts += ReferencedFileText(text).size() > 4096;
    }
    // The data must reach the checks, the attachments and the searches by grams.
    EXPECT_GT(checks, 200);
    EXPECT_GT(attachments, 10);
    EXPECT_GT(longTexts, 3);
}

}  // namespace
}  // namespace tandrel
