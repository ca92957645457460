#include "engine/system_info.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "engine/os_tags.h"
#include "platform/machine.h"
#include "platform/paths.h"
#include "platform/registry_system.h"
#include "tests/support/machine_in_use.h"
#include "tests/support/temp_dir.h"

namespace tandrel {
namespace {

using test::TempDir;
using test::WriteWholeFile;

struct CodeCase {
    int major;
    int minor;
    const char* code;
};

void PrintTo(const CodeCase& c, std::ostream* os) {
    *os << c.major << "." << c.minor;
}

class OsVersionCodeTest : public ::testing::TestWithParam<CodeCase> {};

TEST_P(OsVersionCodeTest, DigitsWithoutZerosAndSingleDigitsTimesTen) {
    EXPECT_EQ(OsVersionCode(GetParam().major, GetParam().minor), GetParam().code);
}

INSTANTIATE_TEST_SUITE_P(Versions, OsVersionCodeTest,
                         ::testing::Values(CodeCase{4, 0, "40"}, CodeCase{4, 10, "41"},
                                           CodeCase{4, 90, "49"}, CodeCase{5, 0, "50"},
                                           CodeCase{5, 1, "51"}, CodeCase{5, 2, "52"},
                                           CodeCase{6, 0, "60"}, CodeCase{6, 1, "61"},
                                           CodeCase{6, 2, "62"}, CodeCase{10, 0, "10"},
                                           CodeCase{0, 0, "0"}, CodeCase{0, 5, "50"},
                                           CodeCase{100, 0, "10"}));

constexpr const char* kUser = "<user>";

struct MachineCase {
    const char* name;
    std::string systemReg;  // Wine-format bodies
    std::string userReg;
    const char* extraFolder;  // made inside the machine, "" for none
    std::array<std::string, 3> osInfo;
    std::array<std::string, 6> folders;  // KnownFolders[1..6], "<user>" = the host user's name
};

void PrintTo(const MachineCase& c, std::ostream* os) {
    *os << c.name;
}

class KnownFoldersTest : public ::testing::TestWithParam<MachineCase> {};

TEST_P(KnownFoldersTest, OsInfoAndFoldersComeFromTheMachine) {
    const MachineCase& c = GetParam();
    TempDir dir;
    WriteWholeFile(dir / "system.reg", "WINE REGISTRY Version 2\n" + c.systemReg);
    if (!c.userReg.empty())
        WriteWholeFile(dir / "user.reg", "WINE REGISTRY Version 2\n" + c.userReg);
    if (*c.extraFolder) std::filesystem::create_directories(dir / c.extraFolder);
    test::UseMachine(dir.Path());

    SystemInfo info;
    info.machine = &test::MachineInUse();
    info.OsInfo = {"stale", "stale", "stale"};
    ReadOsVersion(info);
    EXPECT_EQ(info.OsInfo, c.osInfo);
    InitEnvironment(info);
    for (int i = 1; i <= 6; ++i) {
        std::string want = c.folders[i - 1];
        if (const auto at = want.find(kUser); at != std::string::npos) {
            want.replace(at, std::string(kUser).size(), platform::HostUserName());
        }
        EXPECT_EQ(info.KnownFolders[i], want) << "KnownFolders[" << i << "]";
    }
}

const char* const kNtKey = "[Software\\\\Microsoft\\\\Windows NT\\\\CurrentVersion] 0\n";
const char* const kProfileList =
    "[Software\\\\Microsoft\\\\Windows NT\\\\CurrentVersion\\\\ProfileList] 0\n";

INSTANTIATE_TEST_SUITE_P(
    Machines, KnownFoldersTest,
    ::testing::Values(
        MachineCase{
            "XpLike",
            std::string(kNtKey) +
                "\"CurrentVersion\"=\"5.1\"\n\"CSDVersion\"=\"  Service Pack 2  \"\n"
                "\"SystemRoot\"=\"C:\\\\WINDOWS\"\n" +
                kProfileList +
                "\"ProfilesDirectory\"=str(2):\"%SystemDrive%\\\\Documents and Settings\"\n"
                "\"AllUsersProfile\"=\"All Users\"\n",
            "[Volatile Environment] 0\n"
            "\"USERPROFILE\"=\"C:\\\\Documents and Settings\\\\alice\"\n",
            "",
            {"51", "Service Pack 2", "0"},
            {"C:\\WINDOWS\\", "C:\\WINDOWS\\system32\\", "C:\\Documents and Settings\\All Users\\",
             "C:\\Documents and Settings\\alice\\",
             "C:\\Documents and Settings\\All Users\\Application Data\\DovavuRO\\",
             "C:\\Documents and Settings\\alice\\My Documents\\"}},
        MachineCase{
            "Xp64ByArch",
            "#arch=win64\n" + std::string(kNtKey) + "\"CurrentVersion\"=\"5.2\"\n",
            "",
            "",
            {"52", "", "1"},
            {"C:\\WINDOWS\\", "C:\\WINDOWS\\system32\\", "C:\\Documents and Settings\\All Users\\",
             "C:\\Documents and Settings\\<user>\\",
             "C:\\Documents and Settings\\All Users\\Application Data\\DovavuRO\\",
             "C:\\Documents and Settings\\<user>\\My Documents\\"}},
        MachineCase{"VistaLikeWithSysWow64Folder",
                    std::string(kNtKey) +
                        "\"CurrentVersion\"=\"6.0\"\n\"CSDVersion\"=\"Service Pack 1\"\n"
                        "\"SystemRoot\"=\"D:\\\\Windows\"\n" +
                        kProfileList +
                        "\"ProgramData\"=str(2):\"%SystemDrive%\\\\ProgramData\"\n"
                        "\"ProfilesDirectory\"=str(2):\"%SystemDrive%\\\\Users\"\n",
                    "",
                    "drive_c/WINDOWS/SysWOW64",
                    {"60", "Service Pack 1", "1"},
                    // A Windows folder off drive C: is no Windows folder of the machine.
                    {"", "", "D:\\ProgramData\\", "D:\\Users\\<user>\\",
                     "D:\\ProgramData\\DovavuRO\\", "D:\\Users\\<user>\\Documents\\"}},
        MachineCase{"WindowsFolderOnTheHostRoot",
                    std::string(kNtKey) +
                        "\"CurrentVersion\"=\"5.1\"\n\"SystemRoot\"=\"Z:\\\\somewhere\"\n" +
                        kProfileList +
                        "\"ProfilesDirectory\"=str(2):\"C:\\\\Documents and Settings\"\n"
                        "\"AllUsersProfile\"=\"All Users\"\n",
                    "",
                    "",
                    {"51", "", "0"},
                    {"", "", "C:\\Documents and Settings\\All Users\\",
                     "C:\\Documents and Settings\\<user>\\",
                     "C:\\Documents and Settings\\All Users\\Application Data\\DovavuRO\\",
                     "C:\\Documents and Settings\\<user>\\My Documents\\"}},
        MachineCase{"NinetyEightLike",
                    "[Software\\\\Microsoft\\\\Windows\\\\CurrentVersion] 0\n"
                    "\"VersionNumber\"=\"4.10.2222\"\n\"SubVersionNumber\"=\" A \"\n"
                    "\"SystemRoot\"=\"C:\\\\WINDOWS\"\n",
                    "",
                    "",
                    {"41", "A", ""},
                    {"C:\\WINDOWS\\", "C:\\WINDOWS\\SYSTEM\\", "\\", "\\",
                     "\\Application Data\\DovavuRO\\", "\\My Documents\\"}},
        MachineCase{
            "TenByNumbers",
            "#arch=win32\n" + std::string(kNtKey) +
                "\"CurrentVersion\"=\"6.3\"\n\"CurrentMajorVersionNumber\"=dword:0000000a\n"
                "\"CurrentMinorVersionNumber\"=dword:00000000\n",
            "",
            "",
            {"62", "", "0"},
            {"C:\\WINDOWS\\", "C:\\WINDOWS\\system32\\", "C:\\ProgramData\\", "C:\\Users\\<user>\\",
             "C:\\ProgramData\\DovavuRO\\", "C:\\Users\\<user>\\Documents\\"}},
        MachineCase{"EmptyRegistryIsVersionZero",
                    "",
                    "",
                    "",
                    {"0", "", ""},
                    {"C:\\WINDOWS\\", "C:\\WINDOWS\\system32\\", "\\", "\\",
                     "\\Application Data\\DovavuRO\\", "\\My Documents\\"}}),
    [](const auto& info) { return std::string(info.param.name); });

// NT version values (after the NT key) with a service pack, as a 32- or 64-bit machine.
void UseNtMachine(const TempDir& dir, const std::string& values, bool win64) {
    WriteWholeFile(dir / "system.reg", std::string("WINE REGISTRY Version 2\n") +
                                           (win64 ? "#arch=win64\n" : "#arch=win32\n") + kNtKey +
                                           values + "\"CSDVersion\"=\"Service Pack 1\"\n");
    test::UseMachine(dir.Path());
}

const char* const kTenValues =
    "\"CurrentVersion\"=\"6.3\"\n\"CurrentMajorVersionNumber\"=dword:0000000a\n"
    "\"CurrentMinorVersionNumber\"=dword:00000000\n";

struct NtVersionCase {
    const char* name;
    const char* values;
    const char* code;
    const char* servicePack;
};

void PrintTo(const NtVersionCase& c, std::ostream* os) {
    *os << c.name;
}

class NtVersionTest : public ::testing::TestWithParam<NtVersionCase> {};

TEST_P(NtVersionTest, VersionsAfterWindows8ReadAsWindows8WithoutServicePack) {
    TempDir dir;
    UseNtMachine(dir, GetParam().values, false);
    SystemInfo info;
    info.machine = &test::MachineInUse();
    ReadOsVersion(info);
    EXPECT_EQ(info.OsInfo[kOsCode], GetParam().code);
    EXPECT_EQ(info.OsInfo[kOsServicePack], GetParam().servicePack);
}

INSTANTIATE_TEST_SUITE_P(
    Versions, NtVersionTest,
    ::testing::Values(
        NtVersionCase{"TenByNumbers", kTenValues, "62", ""},
        NtVersionCase{"EightOne", "\"CurrentVersion\"=\"6.3\"\n", "62", ""},
        NtVersionCase{"Eight", "\"CurrentVersion\"=\"6.2\"\n", "62", "Service Pack 1"},
        NtVersionCase{"Seven", "\"CurrentVersion\"=\"6.1\"\n", "61", "Service Pack 1"},
        NtVersionCase{"Vista", "\"CurrentVersion\"=\"6.0\"\n", "60", "Service Pack 1"},
        NtVersionCase{"Xp", "\"CurrentVersion\"=\"5.1\"\n", "51", "Service Pack 1"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(NtVersionTagsTest, TenGetsTheVistaTagsByItsWow64Flag) {
    for (const bool win64 : {false, true}) {
        TempDir dir;
        UseNtMachine(dir, kTenValues, win64);
        SystemInfo info;
        info.machine = &test::MachineInUse();
        ReadOsVersion(info);
        const auto tags = ChooseOsTags(info.OsInfo[kOsCode], info.OsInfo[kOsWow64] == "1");
        ASSERT_TRUE(tags.has_value()) << "win64 " << win64;
        EXPECT_EQ(tags->tag, win64 ? "vis64," : "vis32,");
    }
}

TEST(InitEnvironmentTest, DisplayVersionTitleDialogAndApplicationFolder) {
    TempDir dir;
    test::UseMachine(dir.Path());
    SystemInfo info;  // OsInfo empty, as in the launcher, which never reads the version
    info.machine = &test::MachineInUse();

    SetScreenTwipsPerPixel([] { return 7.5; });
    InitEnvironment(info, kLauncherTitle);
    EXPECT_EQ(info.PixelTwips, (std::array<std::int32_t, 4>{8, 15, 60, 120}));
    EXPECT_EQ(info.ApplicationTitle, "Tandrel Scheduler");
    EXPECT_EQ(info.VersionText, "207");
    EXPECT_FALSE(info.CommonDialogDefaults.cancelError);
    EXPECT_EQ(info.CommonDialogDefaults.flags, 0x80006);
    EXPECT_EQ(info.CommonDialogDefaults.maxFileNameLength, 255);
    const auto exe = std::filesystem::read_symlink("/proc/self/exe");
    EXPECT_EQ(info.applicationHostFolder, exe.parent_path());
    EXPECT_EQ(info.KnownFolders[kApplicationFolder],
              platform::WindowsPathFromHost(test::MachineInUse(), exe.parent_path()) + "\\");
    EXPECT_TRUE(info.KnownFolders[kApplicationFolder].starts_with("Z:\\"));
    EXPECT_EQ(info.KnownFolders[kDataFolder], "\\Application Data\\DovavuRO\\");

    SetScreenTwipsPerPixel(nullptr);
    InitEnvironment(info);
    EXPECT_EQ(info.PixelTwips, (std::array<std::int32_t, 4>{15, 30, 120, 240}));
    EXPECT_EQ(info.ApplicationTitle, "Tandrel 2.0");
}

}  // namespace
}  // namespace tandrel
