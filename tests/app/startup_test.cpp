// The start-up of the main program on real (small) machines: the load sequence in its order,
// the installation record, the unsupported-system path and the resumed results page.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>

#include "app/main_program.h"
#include "engine/byte_buffer.h"
#include "engine/compression.h"
#include "engine/file_bytes.h"
#include "engine/files.h"
#include "engine/os_tags.h"
#include "engine/registry.h"
#include "engine/system_info.h"
#include "engine/table_format.h"
#include "forms/pictures.h"
#include "forms/run_state.h"
#include "forms/servers.h"
#include "platform/installation.h"
#include "platform/machine.h"
#include "platform/paths.h"
#include "platform/regf_hive.h"
#include "tests/app/scripted_host.h"
#include "tests/app/signed_content.h"
#include "tests/app/test_machine.h"
#include "tests/support/child_program.h"
#include "tests/support/installation.h"
#include "tests/support/machine_in_use.h"
#include "tests/support/run_command.h"

namespace tandrel {
namespace {

namespace fs = std::filesystem;
using test::MachineSetup;

// The lines of a file in the machine, split at CR LF.
std::vector<std::string> MachineFileLines(const std::string& windowsPath) {
    const auto host = platform::HostPath(test::MachineInUse(), windowsPath);
    if (!host || !fs::exists(*host)) return {};
    const std::string text = test::ReadWholeFile(*host);
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
        lines.push_back(text.substr(start, end - start));
    return lines;
}

std::map<std::string, std::string> InstallationValues() {
    StringTable table;
    WalkRegistry(test::MachineInUse(), HKEY_LOCAL_MACHINE, kInstallationKey, table, false);
    std::map<std::string, std::string> values;
    for (int row = 0; row < table.RowCount(); ++row)
        if (!table.Cell(row, 1).empty())
            values[std::string(table.Cell(row, 1))] = std::string(table.Cell(row, 2));
    return values;
}

bool MachineFolderExists(const std::string& windowsPath) {
    const auto host = platform::HostPath(test::MachineInUse(), windowsPath);
    return host && fs::is_directory(*host);
}

// Every file of a folder with its bytes.
std::map<std::string, std::string> Snapshot(const fs::path& folder) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        files[entry.path().string()] =
            entry.is_regular_file() ? test::ReadWholeFile(entry.path()) : "<dir>";
    }
    return files;
}

// The analysis itself has tests of its own; here the pages have no work.
class StartupTest : public testing::Test {
protected:
    void SetUp() override { program.steps = {}; }
    void UseNewMachine(const MachineSetup& setup) { test::WriteMachine(machine, setup); }
    // The installation of a sample machine, moved to where the program looks.
    void UseSampleInstallation(const char* name) {
        fs::rename(test::SampleInstallation(name, temp.Path()), machine);
    }
    test::TempDir temp;
    fs::path machine = temp / "machine";
    // Pages and shells opened by the program are recorded by the helper child.
    test::ScopedEnv opener{"TANDREL_OPEN_COMMAND", test::ChildProgram().string()};
    test::ScopedEnv record{"TANDREL_CHILD_RECORD", (temp / "opened").string()};
    test::ScopedEnv web{"TANDREL_WEB_URL", std::nullopt};
    test::ScriptedDialogs dialogs;
    test::RecordingHost host;
    // Opened before its files are written: the machine reads them when first asked.
    MainProgram program{test::UseMachine(machine), dialogs, host};
    RunState& state = program.state;
};

TEST_F(StartupTest, LoadRunsItsStepsInOrderAndEndsOnTheResultsPage) {
    UseNewMachine({});
    state.DeviceTable.Reset(3);
    AddTableRow(state.DeviceTable);
    state.DeviceTable.SetCell(0, 0, "left over");

    std::vector<std::string> events;
    host.onShow = [&](FormWindow& form) {
        events.push_back("show");
        EXPECT_EQ(&form, &program.manager);
        EXPECT_TRUE(program.manager.visible);
        EXPECT_TRUE(state.RunFlags[kBusyFlag]);
        // Everything before "show" has happened, nothing after it.
        EXPECT_EQ(program.manager.FormLabel[3].caption, TipText(0));
        EXPECT_EQ(program.manager.FormLabel[2].caption, TipText(0));
        EXPECT_EQ(program.manager.FormLabel[35].caption, "Version: 2.0.7");
        EXPECT_EQ(program.manager.FormImageCheck[0].picture, pictures::MainImage(12));
        EXPECT_EQ(state.DeviceTable.ColumnCount(), 7);
        EXPECT_EQ(state.DeviceTable.RowCount(), 1);
        EXPECT_EQ(state.DriverDatabase.ColumnCount(), 7);
        EXPECT_EQ(state.IntegrityDatabase.ColumnCount(), 5);
        EXPECT_EQ(MachineFileLines(state.KnownFolders[5] + "tndotnet.log").size(), 3u);
        EXPECT_EQ(InstallationValues().count("VersionNumber"), 1u);
        EXPECT_FALSE(program.manager.FormFrame[0].visible);
        EXPECT_FALSE(program.manager.FormFrame[1].visible);
    };
    program.steps.fullAnalysis = [&] {
        events.push_back("analysis");
        EXPECT_TRUE(state.RunFlags[kBusyFlag]);
        EXPECT_TRUE(program.manager.FormFrame[kAnalysingFrame].visible);
        program.manager.SetHeadline("Tandrel found 3 items that require your Attention...");
        state.CurrentPage = 1;
        program.ShowPage();
    };
    program.steps.resultsPage = [&] {
        events.push_back("results");
        EXPECT_TRUE(program.manager.FormFrame[kResultsFrame].visible);
        EXPECT_FALSE(program.manager.FormFrame[kAnalysingFrame].visible);
    };

    program.Initialize();
    EXPECT_TRUE(state.RunFlags[kBusyFlag]);
    EXPECT_EQ(state.OsInfo[0], "51");
    program.Load();

    EXPECT_EQ(events, (std::vector<std::string>{"show", "analysis", "results"}));
    EXPECT_FALSE(state.RunFlags[kBusyFlag]);
    EXPECT_EQ(state.CurrentPage, 1);
    EXPECT_EQ(state.OsTag, "wxp,");
    EXPECT_EQ(state.HardwareIdMarkers[0], "&mi_");
    EXPECT_EQ(state.HardwareIdMarkers[7], "&col");
    EXPECT_EQ(program.manager.FormLabel[1].caption, program.manager.FormLabel[0].caption);
    EXPECT_EQ(host.ends, 0);
    EXPECT_TRUE(dialogs.messages.empty());
}

// One run per machine: a second program is told, ends and writes nothing; once the first has
// ended, the machine is free again.
TEST_F(StartupTest, ASecondRunOnTheMachineIsToldAndChangesNothing) {
    UseNewMachine({});
    program.Initialize();
    program.Load();
    ASSERT_EQ(host.ends, 0);
    const fs::path data =
        *platform::HostPath(test::MachineInUse(), state.KnownFolders[kDataFolder]);
    const auto before = Snapshot(data);

    test::ScriptedDialogs secondDialogs;
    test::RecordingHost secondHost;
    MainProgram second{test::UseMachine(machine), secondDialogs, secondHost};
    second.steps = {};
    second.Initialize();
    second.Load();
    EXPECT_EQ(secondHost.ends, 1);
    EXPECT_TRUE(second.AnotherRunHoldsTheMachine());
    ASSERT_EQ(secondDialogs.messages.size(), 1u);
    EXPECT_NE(secondDialogs.messages[0].text.find("already working on this computer"),
              std::string::npos);
    EXPECT_EQ(Snapshot(data), before);

    program.EndProgram();
    MainProgram third{test::UseMachine(machine), secondDialogs, secondHost};
    third.steps = {};
    third.Initialize();
    third.Load();
    EXPECT_EQ(secondHost.ends, 1);
    EXPECT_EQ(third.state.CurrentPage, kResultsPage);
}

TEST_F(StartupTest, WithoutAnalysisStepsTheAnalysingPageGoesOnToTheResults) {
    UseNewMachine({});
    program.Initialize();
    program.Load();
    EXPECT_EQ(state.CurrentPage, 1);
    EXPECT_TRUE(program.manager.FormFrame[kResultsFrame].visible);
    EXPECT_FALSE(program.manager.FormFrame[kAnalysingFrame].visible);
    EXPECT_FALSE(state.RunFlags[kBusyFlag]);
}

TEST_F(StartupTest, RecordsTheInstallationAndItsFoldersEveryStart) {
    UseNewMachine({});
    program.Initialize();
    program.Load();
    program.Load();

    const auto values = InstallationValues();
    EXPECT_EQ(values.at("VersionNumber"), "207");
    EXPECT_EQ(values.at("InstallPath"), state.KnownFolders[0]);
    EXPECT_EQ(state.KnownFolders[0].back(), '\\');
    EXPECT_TRUE(state.KnownFolders[5].ends_with("\\All Users\\Application Data\\DovavuRO\\"));
    EXPECT_TRUE(MachineFolderExists(state.KnownFolders[5] + "Tandrel\\Data\\"));
    // Each start appends its own header; earlier content stays.
    const auto log = MachineFileLines(state.KnownFolders[5] + "tndotnet.log");
    ASSERT_EQ(log.size(), 6u);
    EXPECT_EQ(log[0], "Info-303a");
    EXPECT_EQ(log[1], "os-51");
    EXPECT_TRUE(log[2].starts_with("date-"));
    EXPECT_EQ(log[3], "Info-303a");
}

struct SystemCase {
    const char* name;
    MachineSetup setup;
    const char* tag;
    const char* dataFolderEnd;
    bool commonControls;
};

class SystemStartupTest : public StartupTest, public testing::WithParamInterface<SystemCase> {};

TEST_P(SystemStartupTest, TagsFoldersAndCommonControlsFollowTheSystem) {
    UseNewMachine(GetParam().setup);
    program.Initialize();
    EXPECT_EQ(program.manager.commonControlsInitialised, GetParam().commonControls);
    program.Load();
    EXPECT_EQ(state.OsTag, GetParam().tag);
    EXPECT_TRUE(state.KnownFolders[5].ends_with(GetParam().dataFolderEnd)) << state.KnownFolders[5];
    EXPECT_TRUE(MachineFolderExists(state.KnownFolders[5] + "Tandrel\\Data\\"));
}

INSTANTIATE_TEST_SUITE_P(Systems, SystemStartupTest,
                         testing::Values(SystemCase{"Windows2000",
                                                    {"5.0", "Service Pack 4", false},
                                                    "w2k,",
                                                    "\\All Users\\Application Data\\DovavuRO\\",
                                                    false},
                                         SystemCase{"XpX64",
                                                    {"5.2", "Service Pack 2", true},
                                                    "wxp64,",
                                                    "\\All Users\\Application Data\\DovavuRO\\",
                                                    true},
                                         SystemCase{"Vista64",
                                                    {"6.0", "Service Pack 1", true},
                                                    "vis64,",
                                                    "C:\\ProgramData\\DovavuRO\\",
                                                    true}),
                         [](const testing::TestParamInfo<SystemCase>& info) {
                             return info.param.name;
                         });

struct SampleCase {
    const char* machine;
    const char* tag;
    bool dataFolders;  // Windows 98 has no all-users profile, so no shared data folder
};

class SampleStartupTest : public StartupTest, public testing::WithParamInterface<SampleCase> {};

// The recorded sample machines, copied: start-up runs through and writes only into the copy.
TEST_P(SampleStartupTest, StartsOnTheSampleMachine) {
    test::CopySampleMachine(GetParam().machine, machine);
    program.Initialize();
    program.Load();
    EXPECT_EQ(host.ends, 0);
    EXPECT_EQ(host.shows, 1);
    EXPECT_EQ(state.OsTag, GetParam().tag);
    EXPECT_EQ(state.CurrentPage, 1);
    EXPECT_FALSE(state.RunFlags[kBusyFlag]);
    EXPECT_EQ(InstallationValues().at("VersionNumber"), "207");
    EXPECT_EQ(MachineFolderExists(state.KnownFolders[5] + "Tandrel\\Data\\"),
              GetParam().dataFolders);
    EXPECT_EQ(MachineFileLines(state.KnownFolders[5] + "tndotnet.log").size(),
              GetParam().dataFolders ? 3u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Samples, SampleStartupTest,
                         testing::Values(SampleCase{"xp-sp2-x86", "wxp,", true},
                                         SampleCase{"vista-x64", "vis64,", true},
                                         SampleCase{"win98se", "w98,", false}),
                         [](const testing::TestParamInfo<SampleCase>& info) {
                             std::string name = info.param.machine;
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

TEST_F(StartupTest, AnUnsupportedSystemIsToldOpensThePageAndEndsWithoutWritingAnything) {
    UseNewMachine({"4.0", "Service Pack 6", false});
    const auto before = Snapshot(machine);
    program.Initialize();
    program.Load();

    ASSERT_EQ(dialogs.messages.size(), 1u);
    const MessageRequest& box = dialogs.messages[0];
    EXPECT_EQ(box.text,
              "Please Note: The current operating system is not supported by this version.");
    EXPECT_EQ(box.title, "Operating System Not Supported");
    EXPECT_EQ(box.buttons, MessageButtons::Ok);
    EXPECT_EQ(box.icon, MessageIcon::Exclamation);
    const auto opened = test::AwaitRecord(temp / "opened");
    ASSERT_TRUE(opened.has_value());
    EXPECT_EQ(
        *opened,
        (std::vector<std::string>{ServerUrl(Server::Web, "/links/en/updates.html?bados=40")}));
    EXPECT_EQ(host.ends, 1);
    EXPECT_TRUE(program.Ended());
    EXPECT_EQ(host.shows, 0);
    EXPECT_TRUE(state.RunFlags[kBusyFlag]);
    EXPECT_EQ(Snapshot(machine), before);
}

TEST_F(StartupTest, ASystemRegThatDoesNotParseIsNamedWithItsLineNotCalledUnsupported) {
    UseNewMachine({});
    // Cut in the middle of the version key's first value, as a crash while saving could.
    std::string system = test::ReadWholeFile(machine / "system.reg");
    system.resize(system.find("\"CSDVersion\"") + 8);
    test::WriteWholeFile(machine / "system.reg", system);
    const auto before = Snapshot(machine);
    program.Initialize();
    program.Load();

    ASSERT_EQ(dialogs.messages.size(), 1u);
    const std::string& text = dialogs.messages[0].text;
    EXPECT_EQ(text.find("not supported"), std::string::npos) << text;
    EXPECT_NE(text.find("Tandrel cannot read the registry of this computer:"), std::string::npos);
    EXPECT_NE(text.find("system.reg:7: "), std::string::npos) << text;
    EXPECT_EQ(host.ends, 1);
    EXPECT_EQ(host.shows, 0);
    EXPECT_FALSE(fs::exists(temp / "opened"));
    EXPECT_EQ(Snapshot(machine), before);
}

// A Windows installation whose SOFTWARE hive Windows did not shut down cleanly: the window
// opens on what the hive holds, names the hive in a message, and writes nothing into it.
TEST_F(StartupTest, AnUncleanHiveOfAnInstallationIsNamedAndNeverWritten) {
    UseSampleInstallation("xp-sp2-x86");
    const auto software = platform::InstallationHiveFile(machine, "SOFTWARE");
    ASSERT_TRUE(software);
    const std::string hive = test::MarkHiveUnclean(*software);

    program.Initialize();
    program.Load();

    EXPECT_EQ(state.CurrentPage, kResultsPage);
    ASSERT_EQ(dialogs.messages.size(), 1u);
    EXPECT_EQ(dialogs.messages[0].title, "Registry Not Written");
    EXPECT_NE(dialogs.messages[0].text.find(software->string() + ": not shut down cleanly"),
              std::string::npos)
        << dialogs.messages[0].text;
    EXPECT_EQ(test::ReadWholeFile(*software), hive);
    EXPECT_FALSE(fs::exists(platform::RegfBackupPath(*software)));
}

// An installation with several profiles: the window asks whose it is, and takes that profile's
// documents; no answer ends it before anything is written.
TEST_F(StartupTest, SeveralProfilesOfAnInstallationAreAskedFor) {
    UseSampleInstallation("xp-sp2-x86");
    fs::copy(machine / "Documents and Settings/Owner", machine / "Documents and Settings/Second",
             fs::copy_options::recursive);
    const auto before = Snapshot(machine);

    program.Initialize();
    program.Load();
    ASSERT_EQ(dialogs.prompts.size(), 1u);
    EXPECT_NE(dialogs.prompts[0].find("(Owner, Second)"), std::string::npos) << dialogs.prompts[0];
    EXPECT_EQ(host.ends, 1);
    EXPECT_EQ(Snapshot(machine), before);

    test::ScriptedDialogs answered;
    answered.inputAnswer = "second";
    test::RecordingHost answeredHost;
    MainProgram chosen{test::UseMachine(machine), answered, answeredHost};
    chosen.steps = {};
    chosen.Initialize();
    chosen.Load();
    EXPECT_EQ(answeredHost.ends, 0);
    EXPECT_EQ(test::MachineInUse().User(), "second");
    EXPECT_EQ(chosen.state.CurrentPage, kResultsPage);
}

// A real installation's NTUSER.DAT has no Volatile Environment (nobody is logged on): the
// user's folders are the chosen profile's, not the host user's, and a SysWOW64 folder at the
// root makes the machine 64-bit.
TEST_F(StartupTest, AnInstallationsFoldersAreItsProfilesAndItsWindowsFolders) {
    const fs::path installation = test::SampleInstallation("vista-x64", temp.Path());
    const fs::path ntuser = installation / "Users/Owner/NTUSER.DAT";
    platform::RegistryKey user(u"");
    ASSERT_TRUE(platform::LoadRegfHive(ntuser, user));
    ASSERT_TRUE(user.RemoveSubkey(u"Volatile Environment"));
    ASSERT_TRUE(platform::WriteRegfHive(ntuser, user));

    SystemInfo info;
    info.machine = &test::UseMachine(installation);
    ReadOsVersion(info);
    InitEnvironment(info);
    EXPECT_TRUE(info.offlineInstallation);
    EXPECT_EQ(info.OsInfo[kOsWow64], "1");
    EXPECT_EQ(info.KnownFolders[kUserProfileFolder], "C:\\Users\\Owner\\");
    EXPECT_EQ(info.KnownFolders[kDocumentsFolder], "C:\\Users\\Owner\\Documents\\");
    EXPECT_EQ(info.KnownFolders[kWindowsFolder], "C:\\Windows\\");
}

TEST_F(StartupTest, ASavedResultsListSkipsTheAnalysisAndLoadsTheLocalIntegrityDatabase) {
    UseNewMachine({});
    InitEnvironment(state);
    program.MakeDataFolders();
    StringTable integrity(kIntegrityDatabaseColumns);
    AddTableRow(integrity);
    for (int column = 0; column < 5; ++column)
        integrity.SetCell(0, column, "cell" + std::to_string(column));
    ByteBuffer bytes;
    TableToBytes(integrity, bytes);
    ASSERT_EQ(CompressBuffer(bytes), 0);
    ASSERT_TRUE(
        WriteFileBytes(test::MachineInUse(), state.KnownFolders[5] + "orvanedb.cfg", bytes));
    // Loaded only with the maker's signature beside it.
    test::Signer signer;
    const std::string signature =
        signer.SignatureOf(std::string(bytes.begin(), bytes.end()), kIntegrityDatabasePath);
    ASSERT_TRUE(WriteFileBytes(test::MachineInUse(), state.KnownFolders[5] + "orvanedb.cfg.minisig",
                               ByteBuffer(signature.begin(), signature.end())));
    signer.WriteTrustedKeys(temp / "trusted.pub");
    state.trustedKeysFile = temp / "trusted.pub";

    bool analysed = false;
    int results = 0;
    program.steps.restoreResultsState = [] { return true; };
    program.steps.fullAnalysis = [&] { analysed = true; };
    program.steps.resultsPage = [&] { ++results; };
    program.Initialize();
    program.Load();

    EXPECT_FALSE(analysed);
    EXPECT_EQ(results, 1);
    for (int i : {2, 7, 8}) EXPECT_TRUE(program.manager.FormImage[i].visible) << i;
    EXPECT_FALSE(program.manager.FormImage[9].visible);
    EXPECT_EQ(program.manager.FormLabel[11].caption,
              "Initializing the VEXOR Integrity scanner engine...");
    EXPECT_EQ(state.IntegrityDatabase, integrity);
    EXPECT_EQ(state.CurrentPage, 1);
}

}  // namespace
}  // namespace tandrel
