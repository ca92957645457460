/*
 * Checks both directions between Windows paths and host paths for a machine folder. HostPath
 * resolves a Windows path only on drive C:, or for Z: only inside the application folder, matching
 * each component case-blind and converting names from Windows-1252. WindowsPathFromHost and
 * ExactWindowsPathFromHost give a C: path for files under drive_c and a Z: path elsewhere. The
 * MachinePaths fixture builds one machine, and each lookup opens a new Machine on it. Further
 * tests cover FindEntryIgnoringCase, the FolderNames cache that must follow reported changes,
 * lookups that must see changes to the folder, and an installation root whose links count only
 * while they stay inside.
 */
#include "platform/paths.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <thread>

#include "platform/machine.h"
#include "tests/support/machine_in_use.h"
#include "tests/support/temp_dir.h"

namespace tandrel::platform {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::WriteWholeFile;

// A machine with drive_c and drive_d, E: as a dosdevices link to a folder outside the machine,
// F: as a dangling link beside a drive_f folder, and names that need Windows-1252.
class MachinePaths : public ::testing::Test {
protected:
    // Dup and dup both exist, so lookups must choose between an exact spelling and another case.
    // The e: link climbs out of the machine. f: points nowhere, although drive_f/Here exists, and
    // F:\here must still fail.
    void SetUp() override {
        WriteWholeFile(machine_ / "system.reg", "WINE REGISTRY Version 2\n");
        WriteWholeFile(machine_ / "drive_c/windows/System32/Drivers/usbport.sys", "sys");
        fs::create_directories(machine_ / "drive_c/Program Files");
        WriteWholeFile(machine_ / "drive_c/Caf\u00e9/\u20acuro.txt", "euro");
        fs::create_directories(machine_ / "drive_c/Dup");
        fs::create_directories(machine_ / "drive_c/dup");
        fs::create_directories(machine_ / "drive_c/ja\u65e5\u672c");
        fs::create_directories(machine_ / "drive_d/Data");
        fs::create_directories(machine_ / "drive_f/Here");
        fs::create_directories(tmp_ / "elsewhere/Stuff");
        fs::create_directories(machine_ / "dosdevices");
        fs::create_directory_symlink("../../elsewhere", machine_ / "dosdevices/e:");
        fs::create_directory_symlink("../../nowhere", machine_ / "dosdevices/f:");
    }

    // The Windows form of a host path on Z:, in capitals so every component needs matching.
    std::string UpperZPath(const fs::path& host) const {
        // For a host path /tmp/x/App this gives Z:\TMP\X\APP: relative_path drops the leading
        // slash, and each component gets a backslash before it.
        std::string out = "Z:";
        for (const auto& part : host.relative_path()) {
            out += "\\";
            for (char c : part.string()) out.push_back(static_cast<char>(std::toupper(c)));
        }
        return out;
    }

    TempDir tmp_;
    fs::path machine_ = tmp_ / "machine";
};

// HostPath on the machine in `folder`, opened for this one look-up.
std::optional<fs::path> MapWindowsPath(const fs::path& folder, std::string_view windows) {
    // A new Machine for every call, so no lookup in a test can reuse what an earlier one found.
    const Machine machine(folder);
    return HostPath(machine, windows);
}

std::string WindowsPathFromHost(const fs::path& folder, const fs::path& host) {
    const Machine machine(folder);
    // The platform:: qualifier makes the call reach the library function rather than this
    // same-named helper.
    return platform::WindowsPathFromHost(machine, host);
}

struct MapCase {
    const char* name;
    std::string windows;
    std::optional<std::string> expected;  // relative to the temporary folder
    friend void PrintTo(const MapCase& c, std::ostream* os) { *os << c.name; }
};

class MapWindowsPathTest : public MachinePaths, public ::testing::WithParamInterface<MapCase> {};

TEST_P(MapWindowsPathTest, MapsToHost) {
    const auto& c = GetParam();
    const auto host = MapWindowsPath(machine_, c.windows);
    // host->string() is evaluated only when the expectation fails, that is, only when a host path
    // exists.
    if (!c.expected) {
        EXPECT_FALSE(host) << host->string();
        return;
    }
    ASSERT_TRUE(host);
    EXPECT_EQ(host->string(), (tmp_ / *c.expected).string());
}

// Existing components take their on-disk spelling and missing ones keep the given spelling. .. at
// the drive root stays at the root. An exact spelling beats another case; otherwise the first name
// in byte order wins, so DUP gives Dup because D sorts before d. ? is matched literally, not as a
// wildcard for characters Windows-1252 cannot show.
INSTANTIATE_TEST_SUITE_P(
    Paths, MapWindowsPathTest,
    ::testing::Values(MapCase{"CaseIgnored", "C:\\WINDOWS\\system32\\DRIVERS\\USBPORT.SYS",
                              "machine/drive_c/windows/System32/Drivers/usbport.sys"},
                      MapCase{"ForwardSlashesAndLowerDrive", "c:/windows/system32/",
                              "machine/drive_c/windows/System32"},
                      MapCase{"DriveRoot", "C:\\", "machine/drive_c"},
                      MapCase{"BareDrive", "C:", "machine/drive_c"},
                      MapCase{"DotsResolved", "C:\\windows\\.\\System32\\..\\System32\\\\Drivers",
                              "machine/drive_c/windows/System32/Drivers"},
                      MapCase{"DotDotStopsAtDriveRoot", "C:\\..\\..\\..\\windows",
                              "machine/drive_c/windows"},
                      MapCase{"MissingTailKeepsSpelling", "C:\\WINDOWS\\New Folder\\New.TXT",
                              "machine/drive_c/windows/New Folder/New.TXT"},
                      MapCase{"SpaceInName", "C:\\program files", "machine/drive_c/Program Files"},
                      MapCase{"Windows1252Names", "C:\\CAF\xC9\\\x80URO.txt",
                              "machine/drive_c/Caf\u00e9/\u20acuro.txt"},
                      MapCase{"ExactSpellingPreferred", "C:\\dup", "machine/drive_c/dup"},
                      MapCase{"OtherCaseTakesFirstByName", "C:\\DUP", "machine/drive_c/Dup"},
                      MapCase{"NoMatchThroughQuestionMarks", "C:\\ja??", "machine/drive_c/ja??"},
                      // The machine's files are on drive C: only.
                      MapCase{"SecondDrive", "D:\\data\\x.txt", std::nullopt},
                      MapCase{"DosdevicesLink", "E:\\STUFF", std::nullopt},
                      MapCase{"DanglingLink", "F:\\here", std::nullopt},
                      MapCase{"HostRoot", "Z:\\etc\\passwd", std::nullopt},
                      MapCase{"UnknownDrive", "Q:\\x", std::nullopt},
                      MapCase{"UncPath", "\\\\server\\share\\x", std::nullopt},
                      MapCase{"DevicePath", "\\\\?\\C:\\windows", std::nullopt},
                      MapCase{"Empty", "", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// Z: is no drive of the machine: only the program's own folder has a Z: path, matched without
// regard to case.
TEST_F(MachinePaths, ZNamesOnlyTheApplicationFolder) {
    EXPECT_EQ(MapWindowsPath(machine_, UpperZPath(machine_ / "drive_c/windows")), std::nullopt);
    EXPECT_EQ(MapWindowsPath(machine_, "Z:\\"), std::nullopt);
    WriteWholeFile(tmp_ / "app/Trusted.pub", "keys");
    Machine machine(machine_);
    // With the folder set, a Z: path inside it matches case-blind and returns the host spelling,
    // such as Trusted.pub for trusted.pub.
    machine.SetApplicationFolder(tmp_ / "app");
    EXPECT_EQ(HostPath(machine, UpperZPath(tmp_ / "app/trusted.pub")), tmp_ / "app/Trusted.pub");
    EXPECT_EQ(HostPath(machine, UpperZPath(tmp_ / "app")), tmp_ / "app");
    // Climbing out with .. is refused, even though the lexical result, the machine's system.reg,
    // is refused on its own below as well.
    EXPECT_EQ(HostPath(machine, UpperZPath(tmp_ / "app") + "\\..\\machine\\system.reg"),
              std::nullopt);
    EXPECT_EQ(HostPath(machine, UpperZPath(tmp_ / "machine/system.reg")), std::nullopt);
}

// A path without a drive is no path of the machine, whatever the current directory; one that
// begins with "\" is on drive C:.
class RelativePaths : public MachinePaths {
protected:
    // The current directory is moved into drive_c/windows, where system32\... would resolve if
    // relative paths followed it, so the refusals prove they do not. The current directory belongs
    // to the whole process, so TearDown restores it.
    void SetUp() override {
        MachinePaths::SetUp();
        saved_ = fs::current_path();
        fs::current_path(machine_ / "drive_c/windows");
    }
    void TearDown() override { fs::current_path(saved_); }
    fs::path saved_;
};

TEST_F(RelativePaths, AreRefusedButRootedOnesAreOnDriveC) {
    for (const char* relative :
         {"system32\\DRIVERS\\usbport.SYS", ".\\System32", "..\\..\\..\\program files"})
        EXPECT_EQ(MapWindowsPath(machine_, relative), std::nullopt) << relative;
    // A leading backslash means the root of drive C:, so \CAF\xC9 finds Café there.
    EXPECT_EQ(MapWindowsPath(machine_, "\\CAF\xC9"), machine_ / "drive_c/Caf\u00e9");
}

TEST_F(MachinePaths, RootedPathsOutsideTheMachineStayOnItsSystemDrive) {
    const fs::path saved = fs::current_path();
    // The current directory is moved outside the machine, so a rooted path that followed it would
    // land beside the machine folder instead of inside drive_c.
    fs::current_path(tmp_.Path());
    const auto host = MapWindowsPath(machine_, "\\Application Data\\DovavuRO\\");
    fs::current_path(saved);
    ASSERT_TRUE(host);
    // The trailing backslash is dropped, and the missing components keep the spelling given.
    EXPECT_EQ(*host, machine_ / "drive_c/Application Data/DovavuRO");
}

struct HostCase {
    const char* name;
    std::string host;  // relative to the temporary folder unless absolute
    std::string expected;
    friend void PrintTo(const HostCase& c, std::ostream* os) { *os << c.name; }
};

class WindowsPathFromHostTest : public MachinePaths,
                                public ::testing::WithParamInterface<HostCase> {};

TEST_P(WindowsPathFromHostTest, GivesDriveOrZ) {
    const auto& c = GetParam();
    const fs::path host = c.host.starts_with("/") ? fs::path(c.host) : tmp_ / c.host;
    std::string expected = c.expected;
    // With a temporary folder /tmp/t1, Z:@\machine\system.reg becomes
    // Z:\tmp\t1\machine\system.reg: the slashes become backslashes, and substr(3) keeps what
    // follows Z:@.
    if (expected.starts_with("Z:@")) {  // "@" stands for the temporary folder
        std::string tmp = tmp_.Path().string();
        for (char& ch : tmp) ch = ch == '/' ? '\\' : ch;
        expected = "Z:" + tmp + expected.substr(3);
    }
    EXPECT_EQ(WindowsPathFromHost(machine_, host), expected);
}

// Under drive_c, the result is C: plus the rest with backslashes. A trailing separator is kept, .
// and .. are resolved lexically, and a character without a Windows-1252 form becomes ?. Anything
// else, even the machine's drive_d or a dosdevices link target, becomes Z: plus the full host
// path. A path such as /opt/tandrel/ maps even though it need not exist.
INSTANTIATE_TEST_SUITE_P(
    Paths, WindowsPathFromHostTest,
    ::testing::Values(
        HostCase{"DriveFolder", "machine/drive_c/windows/System32", "C:\\windows\\System32"},
        HostCase{"DriveRoot", "machine/drive_c", "C:\\"},
        HostCase{"DriveRootWithSlash", "machine/drive_c/", "C:\\"},
        HostCase{"TrailingSeparatorKept", "machine/drive_c/windows/", "C:\\windows\\"},
        HostCase{"Windows1252", "machine/drive_c/Caf\u00e9/\u20acuro.txt",
                 "C:\\Caf\xE9\\\x80uro.txt"},
        HostCase{"NotRepresentable", "machine/drive_c/ja\u65e5\u672c", "C:\\ja??"},
        HostCase{"LexicallyNormal", "machine/drive_c/Dup/../Dup/./x.txt", "C:\\Dup\\x.txt"},
        // Other drives of the prefix hold no files of the machine.
        HostCase{"OtherDrive", "machine/drive_d/Data", "Z:@\\machine\\drive_d\\Data"},
        HostCase{"LinkTarget", "elsewhere/Stuff/", "Z:@\\elsewhere\\Stuff\\"},
        HostCase{"OutsideDrives", "machine/system.reg", "Z:@\\machine\\system.reg"},
        HostCase{"ApplicationFolder", "/opt/tandrel/", "Z:\\opt\\tandrel\\"},
        HostCase{"HostRoot", "/", "Z:\\"}),
    [](const auto& info) { return std::string(info.param.name); });

// The machine folder and the host path may each be reached through a symlink and still give the
// same C: path, so the result does not rest on a textual prefix of the paths as given.
TEST_F(MachinePaths, MachineReachedThroughSymlink) {
    fs::create_directory_symlink(machine_, tmp_ / "link");
    EXPECT_EQ(WindowsPathFromHost(tmp_ / "link", machine_ / "drive_c/windows"), "C:\\windows");
    EXPECT_EQ(WindowsPathFromHost(machine_, tmp_ / "link/drive_c/windows"), "C:\\windows");
}

// C: paths lead back to the same file. They are compared with fs::equivalent, which asks whether
// both name one file rather than comparing the text.
TEST_F(MachinePaths, RoundTrip) {
    for (const char* rel : {"machine/drive_c/windows/System32/Drivers/usbport.sys",
                            "machine/drive_c/Caf\u00e9/\u20acuro.txt"}) {
        const std::string windows = WindowsPathFromHost(machine_, tmp_ / rel);
        const auto back = MapWindowsPath(machine_, windows);
        ASSERT_TRUE(back) << windows;
        EXPECT_TRUE(fs::equivalent(*back, tmp_ / rel)) << windows << " -> " << back->string();
    }
    // Off drive C: a Windows path names the host place, and no file of the machine.
    for (const char* rel : {"machine/drive_d/Data", "elsewhere/Stuff", "machine/system.reg"}) {
        const std::string windows = WindowsPathFromHost(machine_, tmp_ / rel);
        EXPECT_TRUE(windows.starts_with("Z:")) << windows;
        EXPECT_EQ(MapWindowsPath(machine_, windows), std::nullopt) << windows;
    }
}

// Where WindowsPathFromHost would write ?, the exact form gives no value: a name under drive_c, or
// a component of a Z: path, with characters outside Windows-1252.
TEST_F(MachinePaths, ExactWindowsPathOnlyWhenEveryCharacterHasAWindowsForm) {
    const Machine machine(machine_);
    EXPECT_EQ(ExactWindowsPathFromHost(machine, machine_ / "drive_c/Caf\u00e9/\u20acuro.txt"),
              "C:\\Caf\xE9\\\x80uro.txt");
    EXPECT_EQ(ExactWindowsPathFromHost(machine, machine_ / "drive_c/\u041f\u0440\u043e/x"),
              std::nullopt);
    EXPECT_EQ(ExactWindowsPathFromHost(machine, tmp_ / "\u65e5\u672c/bin/"), std::nullopt);
}

// The answer is the on-disk UTF-8 spelling of a query given in Windows-1252. A missing entry and a
// missing folder both give no value.
TEST_F(MachinePaths, FindEntryIgnoringCase) {
    EXPECT_EQ(FindEntryIgnoringCase(machine_ / "drive_c", "WINDOWS"), "windows");
    EXPECT_EQ(FindEntryIgnoringCase(machine_ / "drive_c", "caf\xC9"), "Caf\u00e9");
    EXPECT_EQ(FindEntryIgnoringCase(machine_ / "drive_c", "missing"), std::nullopt);
    EXPECT_EQ(FindEntryIgnoringCase(machine_ / "no such folder", "x"), std::nullopt);
}

// A folder read once and then told of the changes made to it answers as FindEntryIgnoringCase
// on the folder as it is: exact spelling first, else the first equal name in byte order.
TEST_F(MachinePaths, FolderNamesFollowTheChangesTheyAreToldOf) {
    // After Dup is removed, DUP finds dup. Adding DUP makes Dup find DUP, because no exact Dup
    // remains and DUP sorts before dup. One remove undoes two adds of Setup.EXE, so repeated adds
    // are not counted. Removing an unknown name changes nothing, and a default FolderNames finds
    // nothing.
    const fs::path folder = machine_ / "drive_c";
    auto names = FolderNames::Read(folder);
    ASSERT_TRUE(names);
    EXPECT_FALSE(FolderNames::Read(machine_ / "no such folder"));
    const struct {
        const char* change;
        std::function<void()> apply;
        const char* name;
        std::optional<std::string> found;
    } steps[] = {
        {"none", [] {}, "WINDOWS", "windows"},
        {"none", [] {}, "caf\xC9", "Caf\u00e9"},
        {"none", [] {}, "DUP", "Dup"},
        {"none", [] {}, "dup", "dup"},
        {"none", [] {}, "ja?", std::nullopt},
        {"remove", [&] { names->Remove("Dup"); }, "DUP", "dup"},
        {"add", [&] { names->Add("DUP"); }, "Dup", "DUP"},
        {"add", [&] { names->Add("Setup.EXE"); }, "setup.exe", "Setup.EXE"},
        {"add again", [&] { names->Add("Setup.EXE"); }, "SETUP.EXE", "Setup.EXE"},
        {"remove", [&] { names->Remove("Setup.EXE"); }, "setup.exe", std::nullopt},
        {"remove unknown", [&] { names->Remove("missing"); }, "WINDOWS", "windows"},
    };
    for (const auto& step : steps) {
        step.apply();
        EXPECT_EQ(names->Find(step.name), step.found) << step.change << ", then " << step.name;
    }
    EXPECT_EQ(FolderNames().Find("WINDOWS"), std::nullopt);
}

// Lookups in a folder that the program changes between them see every change at once: the
// first lookup finds the folder unchanged for seconds and keeps its listing; each later step
// renames, creates or removes an entry just before looking again.
TEST_F(MachinePaths, CaseBlindLookupsFollowChangesToTheFolder) {
    const fs::path folder = machine_ / "drive_c/windows/System32";
    WriteWholeFile(folder / "Alpha.sys", "a");
    WriteWholeFile(folder / "Beta.dll", "b");
    // Waits until the clock is four seconds past the folder's last change, so the first lookup
    // meets a folder that has been still for a while.
    const auto settled = fs::last_write_time(folder) + std::chrono::seconds(4);
    while (fs::file_time_type::clock::now() < settled) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // Creating ALPHA.sys beside Alpha.sys makes alpha.SYS find ALPHA.sys, first in byte order
    // because L sorts before l; removing it brings back Alpha.sys.
    const struct {
        const char* change;
        std::function<void()> apply;
        const char* name;
        std::optional<std::string> found;
    } steps[] = {
        {"none", [] {}, "ALPHA.SYS", "Alpha.sys"},
        {"none", [] {}, "beta.DLL", "Beta.dll"},
        {"rename", [&] { fs::rename(folder / "Beta.dll", folder / "Gamma.dll"); }, "BETA.DLL",
         std::nullopt},
        {"none", [] {}, "gamma.DLL", "Gamma.dll"},
        {"create earlier name", [&] { WriteWholeFile(folder / "ALPHA.sys", "c"); }, "alpha.SYS",
         "ALPHA.sys"},
        {"remove", [&] { fs::remove(folder / "ALPHA.sys"); }, "alpha.SYS", "Alpha.sys"},
        {"create", [&] { WriteWholeFile(folder / "Delta.ocx", "d"); }, "DELTA.OCX", "Delta.ocx"},
        {"remove", [&] { fs::remove(folder / "Delta.ocx"); }, "DELTA.OCX", std::nullopt},
    };
    for (const auto& step : steps) {
        step.apply();
        EXPECT_EQ(FindEntryIgnoringCase(folder, step.name), step.found)
            << step.change << ", then " << step.name;
        // HostPath must agree with FindEntryIgnoringCase: on a match it uses the found spelling,
        // and with no match it keeps the requested name under System32.
        EXPECT_EQ(MapWindowsPath(machine_, std::string("C:\\WINDOWS\\SYSTEM32\\") + step.name),
                  folder / step.found.value_or(step.name))
            << step.change << ", then " << step.name;
    }
}

// A Windows installation's root is drive C: and nothing else: no other letter, no host root,
// and a link (a junction as an NTFS mount shows it) counts only while it stays in the root.
TEST(InstallationPaths, OnlyDriveCAndLinksThatStayInTheRoot) {
    // The root holds no drive_c folder, since the root itself is drive C:. Documents and Settings
    // is a relative link inside the root and is followed. Elsewhere is an absolute link to a host
    // folder, so a path through it gets no host path, and the host file gets no Windows path.
    TempDir tmp;
    const fs::path root = tmp / "win";
    WriteWholeFile(root / "Windows/System32/config/SYSTEM", "hive");
    WriteWholeFile(root / "Users/Owner/NTUSER.DAT", "hive");
    WriteWholeFile(tmp / "host/secret.txt", "host");
    fs::create_directory_symlink("Users", root / "Documents and Settings");
    fs::create_directory_symlink(tmp / "host", root / "Users/Owner/Elsewhere");
    const Machine machine(root);

    EXPECT_EQ(HostPath(machine, "C:\\WINDOWS\\system32\\CONFIG\\system"),
              root / "Windows/System32/config/SYSTEM");
    // A link inside the root is followed: the host path is where it leads.
    EXPECT_EQ(HostPath(machine, "C:\\Documents and Settings\\Owner\\ntuser.dat"),
              root / "Users/Owner/NTUSER.DAT");
    for (const char* outside :
         {"Z:\\etc\\passwd", "D:\\data", "C:\\Users\\Owner\\Elsewhere\\secret.txt"})
        EXPECT_EQ(HostPath(machine, outside), std::nullopt) << outside;
    EXPECT_EQ(ExactWindowsPathFromHost(machine, tmp / "host/secret.txt"), std::nullopt);
    EXPECT_EQ(ExactWindowsPathFromHost(machine, root / "Users/Owner"), "C:\\Users\\Owner");
}

}  // namespace
}  // namespace tandrel::platform
