// The results page's commands after a real analysis of the XP sample against a loopback
// server: "Apply Updates" backs up, downloads, verifies, unpacks and starts the installer, and
// deletes the saved results when nothing is left; a cancelled run keeps them; "Apply Selected"
// works on its row only; "Help" opens the support page.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/analysis.h"
#include "app/apply_run.h"
#include "app/main_program.h"
#include "engine/settings.h"
#include "forms/saved_results.h"
#include "forms/servers.h"
#include "inventory/detect_devices.h"
#include "inventory/device_table.h"
#include "inventory/results_list.h"
#include "platform/codepage.h"
#include "platform/installation.h"
#include "platform/machine.h"
#include "platform/paths.h"
#include "platform/regf_hive.h"
#include "tests/app/scripted_host.h"
#include "tests/app/signed_content.h"
#include "tests/app/static_http_server.h"
#include "tests/app/test_machine.h"
#include "tests/support/child_program.h"
#include "tests/support/installation.h"
#include "tests/support/machine_in_use.h"
#include "tests/support/run_command.h"
#include "tests/support/temp_dir.h"

namespace tandrel {
namespace {

namespace fs = std::filesystem;

class ApplyTest : public testing::Test {
protected:
    void SetUp() override {
        test::CopySampleMachine("xp-sp2-x86", temp / "machine");
        RunState probe;
        probe.machine = &machine;
        DetectDevices(probe);
        for (int row = 0; row < probe.DeviceTable.RowCount() && device.empty(); ++row) {
            if (probe.DeviceTable.Cell(row, kDeviceNameColumn) == "Nordvik NV-6600 GT")
                device = probe.DeviceTable.Cell(row, kDeviceIdColumn);
        }
        ASSERT_FALSE(device.empty());
        signer.WriteTrustedKeys(temp / "trusted.pub");
        program.state.trustedKeysFile = temp / "trusted.pub";
        // A zip package whose installer leaves a mark when it runs.
        const fs::path zip = temp / "www" / "pkg" / "nv.zip";
        fs::create_directories(zip.parent_path());
        const std::string installer =
            "#!/bin/sh\necho installed >> '" + (temp / "installed").string() + "'\n";
        ASSERT_EQ(test::RunCommand({TANDREL_PYTHON, "-c",
                                    "import sys, zipfile\n"
                                    "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
                                    "    z.writestr('WinXP/setup.exe', sys.argv[2])\n",
                                    zip.string(), installer})
                      .exitCode,
                  0);
        const std::string hash = test::Sha256Of(test::ReadWholeFile(zip));
        signer.PublishDatabase(
            temp / "www", "/send/file/307353-1YG8/tandrel.db.bit",
            test::PackedDriverDatabase({{device, server.Url() + "/pkg/nv.zip", "1-1-2030", hash}}));
        signer.Publish(temp / "www", "/send/file/676968-6509/vexor.update.bit",
                       test::PackedTable(StringTable(5)));
        test::WriteWholeFile(temp / "www" / "ovn0000.ini", "207");
        program.Initialize();
        program.Load();
        ASSERT_EQ(program.state.CurrentPage, kResultsPage);
        ASSERT_TRUE(fs::exists(SavedFile()));
    }

    fs::path SavedFile() {
        return *platform::HostPath(test::MachineInUse(), SavedResultsPath(program.state));
    }
    int UpdateRow() {
        const auto& items = program.manager.FormListView[0].items;
        for (std::size_t row = 0; row < items.size(); ++row)
            if (items[row].text == "Nordvik NV-6600 GT") return static_cast<int>(row);
        return -1;
    }
    const ListSubItem& Status(int row) {
        return program.manager.FormListView[0].items[static_cast<std::size_t>(row)].SubItem(
            kResultsStatusColumn);
    }
    std::string Installed() { return test::AwaitFile(temp / "installed").value_or(""); }

    // The program as it starts again on this machine after a restart: it shows the saved list.
    struct Restart {
        explicit Restart(platform::Machine& machine) : program{machine, dialogs, host} {}
        test::ScriptedDialogs dialogs;
        test::RecordingHost host;
        MainProgram program;
    };
    std::unique_ptr<Restart> StartAgain() {
        program.EndProgram();
        // A new process opens the machine afresh.
        auto restart = std::make_unique<Restart>(test::UseMachine(test::MachineInUse().Folder()));
        restart->program.state.trustedKeysFile = temp / "trusted.pub";
        restart->program.Initialize();
        restart->program.Load();
        EXPECT_EQ(restart->program.state.CurrentPage, kResultsPage);
        return restart;
    }

    test::TempDir temp;
    std::string device;
    test::Signer signer;
    test::StaticHttpServer server{temp / "www"};
    test::ScopedServerUrls urls{server.Url()};
    test::ScriptedDialogs dialogs;
    test::RecordingHost host;
    // Opened before the sample is copied in: the machine reads its files when first asked.
    platform::Machine& machine = test::UseMachine(temp / "machine");
    MainProgram program{machine, dialogs, host};
};

TEST_F(ApplyTest, ApplyUpdatesDoesEverythingAndForgetsTheSavedListWhenNothingIsLeft) {
    const int row = UpdateRow();
    ASSERT_GE(row, 0);
    ASSERT_EQ(Status(row).text, "Driver Update Available");
    ASSERT_GT(program.state.ActionCounts[kBackupCount], 0);

    program.CommandClick(1);

    EXPECT_EQ(Installed(), "installed\n");
    EXPECT_EQ(Status(row).text, "Restart PC To Take Effect");
    EXPECT_EQ(GetSetting(test::MachineInUse(), "OrvaneEngine", "Tandrel2", "Schedule", ""), "1");
    EXPECT_TRUE(fs::exists(*platform::HostPath(
        test::MachineInUse(), program.state.KnownFolders[kDocumentsFolder] +
                                  "Tandrel Backups\\Nordvik NV-6600 GT\\Installation.inf")));
    EXPECT_EQ(program.state.ActionCounts[kTotalCount], 0);
    EXPECT_EQ(
        program.manager.FormLabel[0].caption,
        "Tandrel has determined that your drivers are up-to-date && functioning correctly...");
    EXPECT_FALSE(program.manager.FormCommand[1].enabled);
    EXPECT_TRUE(program.manager.FormCommand[8].enabled);
    EXPECT_TRUE(program.manager.FormImage[9].visible);
    EXPECT_FALSE(program.state.RunFlags[kBusyFlag]);
    EXPECT_FALSE(fs::exists(SavedFile()));
    EXPECT_TRUE(dialogs.messages.empty());
}

TEST_F(ApplyTest, ACancelledRunKeepsTheSavedList) {
    fs::remove(temp / "www" / "pkg" / "nv.zip");
    dialogs.answers = {MessageAnswer::Abort};
    program.CommandClick(1);
    ASSERT_EQ(dialogs.messages.size(), 1u);
    EXPECT_EQ(dialogs.messages[0].title, "Connection Problems?");
    EXPECT_EQ(Status(UpdateRow()).text, "Driver Update Cancelled");
    EXPECT_FALSE(program.state.RunFlags[kCancelRequestedFlag]);
    EXPECT_TRUE(program.manager.FormCommand[1].enabled);
    EXPECT_TRUE(fs::exists(SavedFile()));
    EXPECT_FALSE(fs::exists(temp / "installed"));
}

TEST_F(ApplyTest, ApplySelectedBacksUpAndDownloadsItsRowOnly) {
    program.CommandClick(8);
    ASSERT_EQ(dialogs.messages.size(), 1u);
    EXPECT_EQ(dialogs.messages[0].text, kNothingSelectedText);

    const int backupsBefore = program.state.ActionCounts[kBackupCount];
    program.manager.FormListView[0].selectedIndex = UpdateRow();
    program.CommandClick(8);
    // Downloaded and waiting: the installation comes with the next Apply Updates.
    EXPECT_EQ(Status(UpdateRow()).text, "Waiting For Installation...");
    EXPECT_EQ(program.state.ActionCounts[kBackupCount], backupsBefore - 1);
    EXPECT_EQ(program.state.InstallList.Cell(0, 0),
              program.manager.FormListView[0]
                  .items[static_cast<std::size_t>(UpdateRow())]
                  .SubItem(kResultsPackageColumn)
                  .text);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(fs::exists(temp / "installed"));
}

TEST_F(ApplyTest, UntickedOptionsLeaveTheirWorkForALaterRun) {
    program.manager.FormListView[0].selectedIndex = UpdateRow();
    program.CommandClick(8);
    ASSERT_EQ(Status(UpdateRow()).text, "Waiting For Installation...");
    const int backups = program.state.ActionCounts[kBackupCount];
    ASSERT_GT(backups, 0);
    // "Download Driver Updates" and "Create Driver Backups" unticked by the user.
    program.manager.ImageCheckClick(0);
    program.manager.ImageCheckClick(2);

    program.CommandClick(1);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(fs::exists(temp / "installed"));
    EXPECT_EQ(Status(UpdateRow()).text, "Waiting For Installation...");
    EXPECT_EQ(program.state.ActionCounts[kBackupCount], backups);
    EXPECT_TRUE(program.manager.FormCommand[1].enabled);
    EXPECT_TRUE(fs::exists(SavedFile()));

    program.manager.ImageCheckClick(0);
    program.CommandClick(1);
    EXPECT_EQ(Installed(), "installed\n");
    EXPECT_EQ(Status(UpdateRow()).text, "Restart PC To Take Effect");
    EXPECT_EQ(program.state.ActionCounts[kBackupCount], backups);
    EXPECT_TRUE(fs::exists(SavedFile()));
}

// Drivers are installed over an unfinished backup only when the user says so.
TEST_F(ApplyTest, AFailedBackupAsksBeforeAnyDriverIsInstalled) {
    const fs::path backups = *platform::HostPath(
        test::MachineInUse(), program.state.KnownFolders[kDocumentsFolder] + "Tandrel Backups");
    test::WriteWholeFile(backups, "a file in the way");
    const int row = UpdateRow();

    dialogs.answers = {MessageAnswer::No};
    program.CommandClick(1);
    ASSERT_EQ(dialogs.messages.size(), 1u);
    EXPECT_EQ(dialogs.messages[0].title, kBackupFailedTitle);
    EXPECT_EQ(dialogs.messages[0].buttons, MessageButtons::YesNo);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(fs::exists(temp / "installed"));
    // The update waits for a later run, and so does the list that says so.
    EXPECT_EQ(Status(row).text, "Backup Failed...");
    EXPECT_FALSE(program.manager.FormListView[0]
                     .items[static_cast<std::size_t>(row)]
                     .SubItem(kResultsDownloadColumn)
                     .text.empty());
    EXPECT_GT(program.state.ActionCounts[kDriverUpdateCount], 0);
    EXPECT_TRUE(fs::exists(SavedFile()));

    dialogs.answers = {MessageAnswer::Yes};
    program.CommandClick(1);
    ASSERT_EQ(dialogs.messages.size(), 2u);
    EXPECT_EQ(dialogs.messages[1].title, kBackupFailedTitle);
    EXPECT_EQ(Installed(), "installed\n");
    EXPECT_EQ(Status(row).text, "Restart PC To Take Effect");
}

// A results list the disk will not take is told, not lost in silence.
TEST_F(ApplyTest, ResultsThatCannotBeSavedAreTold) {
    // A folder where the saved file belongs: no file can replace it.
    fs::remove(SavedFile());
    fs::create_directories(SavedFile() / "in the way");
    program.manager.FormListView[0].selectedIndex = UpdateRow();
    program.CommandClick(8);

    ASSERT_EQ(dialogs.messages.size(), 1u);
    EXPECT_EQ(dialogs.messages[0].title, "Not Saved");
    EXPECT_NE(dialogs.messages[0].text.find(SavedResultsPath(program.state)), std::string::npos)
        << dialogs.messages[0].text;
    EXPECT_FALSE(program.state.resultsSaveProblem.empty());
    const std::string log = test::ActivityLog(program.state);
    EXPECT_NE(log.find("Info-results: the results could not be saved: "), std::string::npos) << log;
}

// The saved results file is no signed data: whoever can write the data folder writes it. After
// a restart, a list with hostile rows starts, downloads, writes and copies nothing outside the
// machine's own places, while the update the signed driver database offers still installs.
TEST_F(ApplyTest, ASavedListStartsWritesAndCopiesOnlyWhatTheSignedDataAllows) {
    const SystemInfo& info = program.state;
    const auto windowsPath = [](const fs::path& host) {
        std::string path = "Z:" + host.string();
        std::replace(path.begin(), path.end(), '/', '\\');
        return path;
    };
    const auto marking = [&](const std::string& mark) {
        return "#!/bin/sh\necho " + mark + " >> '" + (temp / "planted").string() + "'\n";
    };
    test::WriteWholeFile(temp / "outside.exe", marking("outside"));
    fs::permissions(temp / "outside.exe", fs::perms::owner_all);
    test::WriteWholeFile(temp / "secret.inf", "[Version]\nsecret text\n");
    test::WriteWholeFile(temp / "victim.sys", "a host file");
    // Offered by no signed database, signed by no trusted key: only its hash stands in the file.
    test::WriteWholeFile(temp / "www" / "pkg" / "evil.exe", marking("evil"));
    const std::string windowsInf = info.KnownFolders[kWindowsFolder] + "inf\\dotdot.inf";
    test::WriteWholeFile(*platform::HostPath(test::MachineInUse(), windowsInf), "[Version]\n");

    ListView saved;
    const auto add = [&](const std::string& name, int column, const std::string& value,
                         const std::string& hash = {}) {
        ListItem& item = saved.Add(name, 1);
        item.SubItem(column).text = value;
        item.SubItem(kResultsHashColumn).text = hash;
    };
    add("..", kResultsInfColumn, windowsInf);
    add("Secret", kResultsInfColumn, windowsPath(temp / "secret.inf"));
    add("Outside", kResultsPackageColumn, windowsPath(temp / "outside.exe"),
        test::Sha256Of(marking("outside")));
    add("Relative", kResultsPackageColumn, "..\\..\\outside.exe");
    add("Untrusted", kResultsDownloadColumn, server.Url() + "/pkg/evil.exe",
        test::Sha256Of(marking("evil")));
    add("Victim", kResultsFilesColumn, windowsPath(temp / "victim.sys") + "|");
    for (const ListItem& item : program.manager.FormListView[0].items) saved.items.push_back(item);
    ASSERT_TRUE(SaveResultsState(program.state, saved).Ok());

    const auto restart = StartAgain();
    MainProgram& restarted = restart->program;
    // The refused INF fails its backup: the user is asked before anything is installed.
    restart->dialogs.answers = {MessageAnswer::Yes};
    restarted.CommandClick(1);

    const auto status = [&](const std::string& name) {
        for (const ListItem& item : restarted.manager.FormListView[0].items)
            if (item.text == name) return item.SubItem(kResultsStatusColumn).text;
        return std::string("no row");
    };
    EXPECT_EQ(status(".."), "Backup Complete...");
    const fs::path documents =
        *platform::HostPath(test::MachineInUse(), info.KnownFolders[kDocumentsFolder]);
    EXPECT_TRUE(fs::exists(documents / "Tandrel Backups" / "Driver" / "Installation.inf"));
    EXPECT_FALSE(fs::exists(documents / "Installation.inf"));
    EXPECT_FALSE(fs::exists(documents / "Tandrel Backups" / "Installation.inf"));
    EXPECT_EQ(status("Secret"), "Backup Failed...");
    EXPECT_FALSE(fs::exists(documents / "Tandrel Backups" / "Secret"));
    EXPECT_EQ(status("Outside"), "Installation Failed");
    EXPECT_EQ(status("Relative"), "Installation Failed");
    EXPECT_EQ(status("Untrusted"), "Update Not Verified");
    EXPECT_EQ(status("Victim"), "Update Failed");
    EXPECT_EQ(test::ReadWholeFile(temp / "victim.sys"), "a host file");
    EXPECT_EQ(status("Nordvik NV-6600 GT"), "Restart PC To Take Effect");
    EXPECT_EQ(Installed(), "installed\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(fs::exists(temp / "planted")) << test::ReadWholeFile(temp / "planted");
    const std::string log = test::ActivityLog(restarted.state);
    for (const std::string& line :
         {"Info-backup: " + windowsPath(temp / "secret.inf") + " is not backed up: ",
          "Info-package: " + windowsPath(temp / "outside.exe") + " not started: ",
          "Info-package: " + server.Url() + "/pkg/evil.exe not downloaded: ",
          "Info-repair: " + windowsPath(temp / "victim.sys") + " is not rewritten: "})
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
}

// The driver database kept for a later apply is checked again there: one that no longer
// verifies offers nothing, and the user is told instead of anything being installed.
TEST_F(ApplyTest, AKeptDriverDatabaseThatNoLongerVerifiesInstallsNothing) {
    const std::string data = program.state.KnownFolders[kDataFolder];
    const fs::path kept = *platform::HostPath(test::MachineInUse(), data + kDriverDatabaseFile);
    ASSERT_TRUE(fs::exists(kept));
    ASSERT_TRUE(
        fs::exists(*platform::HostPath(test::MachineInUse(), data + kDriverDatabaseSignatureFile)));
    std::string bytes = test::ReadWholeFile(kept);
    bytes[bytes.size() / 2] ^= 1;
    test::WriteWholeFile(kept, bytes);

    const auto restart = StartAgain();
    restart->program.CommandClick(1);

    const std::vector<MessageRequest>& messages = restart->dialogs.messages;
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].title, kNotCheckedTitle);
    EXPECT_NE(messages[0].text.find("not signed by a trusted key"), std::string::npos)
        << messages[0].text;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(fs::exists(temp / "installed"));
    EXPECT_TRUE(fs::exists(SavedFile()));
}

// A Windows installation seen from Linux starts nothing: each installer is left to run once at
// the next Windows start, by its quoted path on the installation, and the row says so.
TEST_F(ApplyTest, OnAnInstallationEachInstallerIsScheduledForTheNextWindowsStart) {
    const fs::path installation = test::MakeInstallation(temp / "machine", temp / "installation");
    test::UseMachine(installation);
    const auto restart = StartAgain();
    MainProgram& restarted = restart->program;
    ASSERT_TRUE(restarted.state.offlineInstallation);
    restarted.CommandClick(1);

    int row = -1;
    const auto& items = restarted.manager.FormListView[0].items;
    for (std::size_t at = 0; at < items.size(); ++at)
        if (items[at].text == "Nordvik NV-6600 GT") row = static_cast<int>(at);
    ASSERT_GE(row, 0);
    EXPECT_EQ(items[static_cast<std::size_t>(row)].SubItem(kResultsStatusColumn).text,
              "Restart PC To Take Effect");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(fs::exists(temp / "installed"));

    const auto software = platform::InstallationHiveFile(installation, "SOFTWARE");
    ASSERT_TRUE(software);
    EXPECT_TRUE(fs::exists(platform::RegfBackupPath(*software)));
    platform::RegistryKey hive(u"");
    ASSERT_TRUE(platform::LoadRegfHive(*software, hive));
    const platform::RegistryKey* runOnce = &hive;
    for (const char16_t* name : {u"Microsoft", u"Windows", u"CurrentVersion", u"RunOnce"}) {
        runOnce = runOnce->FindSubkey(name);
        ASSERT_NE(runOnce, nullptr) << platform::Utf16ToUtf8(name);
    }
    ASSERT_EQ(runOnce->ValueCount(), 1u);
    const platform::RegistryValue value = runOnce->Value(0);
    std::string command = platform::Utf16ToUtf8(platform::Utf16FromBytes(value.data));
    ASSERT_GE(command.size(), 2u);
    EXPECT_EQ(command.front(), '"');
    EXPECT_EQ(command.back(), '"');
    const std::string installer = command.substr(1, command.size() - 2);
    // The chosen installer's path is in lower case, as the installer choice makes it. It is a
    // copy of the checked package below the Windows folder, which no standard user may write,
    // not the package in the shared data folder.
    EXPECT_TRUE(installer.starts_with("c:\\windows\\tandrel\\")) << installer;
    EXPECT_TRUE(installer.ends_with("\\winxp\\setup.exe")) << installer;
    const auto host = platform::HostPath(test::MachineInUse(), installer);
    ASSERT_TRUE(host);
    EXPECT_TRUE(fs::is_regular_file(*host)) << *host;
    EXPECT_TRUE(host->string().starts_with(installation.string())) << *host;
}

TEST_F(ApplyTest, HelpOpensTheSupportPage) {
    test::ScopedEnv opener("TANDREL_OPEN_COMMAND", test::ChildProgram().string());
    test::ScopedEnv record("TANDREL_CHILD_RECORD", (temp / "opened").string());
    program.CommandClick(2);
    const auto opened = test::AwaitRecord(temp / "opened");
    ASSERT_TRUE(opened.has_value());
    EXPECT_EQ(opened->back(), ServerUrl(Server::Web, "/links/en/support.html"));
}

}  // namespace
}  // namespace tandrel
