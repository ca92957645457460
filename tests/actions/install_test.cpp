// Driver installation on a small machine: the installer a zip package holds chosen by the six
// passes and started, an ".exe" package started, a zip without a program saved where the user
// says, a package changed since its download never started, and the Schedule setting and the
// wait dialog of each package.

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "actions/install_drivers.h"
#include "engine/path_text.h"
#include "engine/settings.h"
#include "engine/signature.h"
#include "engine/system_info.h"
#include "forms/action_lists.h"
#include "forms/saved_results.h"
#include "platform/paths.h"
#include "tests/actions/zip_bytes.h"
#include "tests/app/scripted_host.h"
#include "tests/app/signed_content.h"
#include "tests/app/static_http_server.h"
#include "tests/app/test_machine.h"
#include "tests/support/child_program.h"
#include "tests/support/run_command.h"
#include "tests/support/temp_dir.h"

namespace tandrel {
namespace {

namespace fs = std::filesystem;
using Programs = std::vector<std::pair<std::string, std::string>>;

// Somebody who can write the data folder, acting on what inotify shows of the program's work
// there: `act` runs once, on this watcher's thread, at the first event of `mask` on `watched`
// (given the event's name), while the program goes on.
class Watcher {
public:
    Watcher(const fs::path& watched, std::uint32_t mask,
            std::function<void(const std::string&)> act)
        : fd_(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK)) {
        EXPECT_GE(::inotify_add_watch(fd_, watched.c_str(), mask), 0) << watched;
        thread_ = std::thread([this, act = std::move(act)] {
            alignas(inotify_event) char events[4096];
            while (!stop_) {
                pollfd wait{fd_, POLLIN, 0};
                if (::poll(&wait, 1, 50) <= 0) continue;
                const ssize_t n = ::read(fd_, events, sizeof events);
                if (n <= 0) continue;
                const auto* event = reinterpret_cast<const inotify_event*>(events);
                act(event->len > 0 ? std::string(event->name) : std::string());
                acted_ = true;
                return;
            }
        });
    }
    ~Watcher() {
        stop_ = true;
        thread_.join();
        ::close(fd_);
    }
    bool Acted() const { return acted_; }

private:
    int fd_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> acted_{false};
    std::thread thread_;
};

// Puts `bytes` at `file` as one step, as a rename over it does.
void ReplaceFile(const fs::path& file, const std::string& bytes) {
    const fs::path next = file.string() + ".next";
    test::WriteWholeFile(next, bytes);
    fs::permissions(next, fs::perms::owner_all);
    fs::rename(next, file);
}

TEST(ChooseInstaller, TakesTheFirstFitOfTheFirstPassThatFits) {
    const std::array<std::string, 3> xp = {"winxp", "windowsxp", "xp"};
    struct Case {
        const char* name;
        Programs programs;
        int chosen;
    } cases[] = {
        {"NothingListed", {}, -1},
        {"SystemFolderBeforeTopLevel",
         {{"C:\\d\\pkg\\", "SETUP.EXE"},
          {"C:\\d\\pkg\\Win2000\\", "setup.exe"},
          {"C:\\d\\pkg\\WinXP\\", "Setup.exe"}},
         2},
        {"SecondKeyword",
         {{"C:\\p\\", "setup.exe"}, {"C:\\p\\WindowsXP_Drivers\\", "setup.exe"}},
         1},
        {"TopLevelSetup", {{"C:\\p\\w2k\\", "install.exe"}, {"C:\\p\\", "setup.exe"}}, 1},
        {"InstallerByName", {{"C:\\p\\", "readme.exe"}, {"C:\\p\\", "drvinstall.exe"}}, 1},
        {"AnyProgram", {{"C:\\p\\", "nvtool.exe"}, {"C:\\p\\", "other.exe"}}, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(ChooseInstaller(c.programs, xp), c.chosen) << c.name;
}

// Answers the save dialog from a list and keeps what the wait dialog showed.
class InstallDialogs : public test::ScriptedDialogs {
public:
    std::string SaveFileDialog(const SaveDialogRequest& request) override {
        saveRequests.push_back(request);
        const std::string answer = saveAnswer;
        if (onSave) onSave();
        return answer;
    }
    void RunModal(FormWindow& form) override {
        auto& wait = static_cast<FormInstall&>(form);
        waits.push_back(
            wait.FormLabel[1].caption + " / Schedule " +
            GetSetting(test::MachineInUse(), "OrvaneEngine", "Tandrel2", "Schedule", ""));
        wait.Unload();
    }

    std::string saveAnswer;
    // Called after each answer, to change the next one.
    std::function<void()> onSave;
    std::vector<SaveDialogRequest> saveRequests;
    std::vector<std::string> waits;
};

class InstallTest : public testing::Test {
protected:
    void SetUp() override {
        test::UseFreshMachine(temp / "machine", state);
        state.OsKeywords = {"winxp", "windowsxp", "xp"};
        test::CreateDataFolders(state, true);
    }

    // A script that leaves `marker` with its own name when it runs.
    std::string Installer(const std::string& marker) {
        return "#!/bin/sh\necho " + marker + " >> '" + (temp / "started").string() + "'\n";
    }
    // A package in the data folder, with the rows' hash of it.
    std::string AddPackage(const std::string& name, const std::string& bytes, bool pinned = true) {
        const std::string path = state.KnownFolders[kDataFolder] + "Tandrel\\Data\\" + name;
        const fs::path host =
            *platform::HostPath(test::MachineInUse(), state.KnownFolders[kDataFolder]) / "Tandrel" /
            "Data" / name;
        test::WriteWholeFile(host, bytes);
        ListItem& item = context.Results().Add("Driver " + name, 1);
        item.SubItem(kResultsPackageColumn).text = path;
        if (pinned) item.SubItem(kResultsHashColumn).text = test::Sha256Of(bytes);
        // The signed driver database's offer for the row's device, as the apply run works it
        // out: with the package's pin, or without one for a package the maker signs and serves
        // the signature of beside the offer's location.
        state.verifiedOffers[server.Url() + "/" + name] =
            VerifiedOffer{pinned ? test::Sha256Of(bytes) : "", {item.text}};
        return path;
    }
    // A zip of (name, content) entries, made by Python's zipfile.
    std::string Zip(const std::vector<std::pair<std::string, std::string>>& entries) {
        const fs::path out = temp / "made.zip";
        std::vector<std::string> argv = {TANDREL_PYTHON, "-c",
                                         "import sys, zipfile\n"
                                         "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
                                         "    for i in range(2, len(sys.argv), 2):\n"
                                         "        z.writestr(sys.argv[i], sys.argv[i + 1])\n",
                                         out.string()};
        for (const auto& [name, content] : entries) {
            argv.push_back(name);
            argv.push_back(content);
        }
        EXPECT_EQ(test::RunCommand(argv).exitCode, 0);
        return test::ReadWholeFile(out);
    }
    // The markers the started installers left, once `count` arrived or after 20 s.
    std::string Started(std::size_t count) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        std::string text;
        while (std::chrono::steady_clock::now() < deadline) {
            text = fs::exists(temp / "started") ? test::ReadWholeFile(temp / "started") : "";
            if (static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) >= count)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return text;
    }
    const ListSubItem& Status(int row) {
        return context.Results().items[static_cast<std::size_t>(row)].SubItem(kResultsStatusColumn);
    }

    test::TempDir temp;
    test::StaticHttpServer server{temp / "www"};
    RunState state;
    Manager manager{state};
    FormCopy dialog{state, state};
    FormInstall installDialog;
    InstallDialogs dialogs;
    ActionContext context{state, manager, dialog, installDialog, dialogs, [](FormWindow&) {}};
};

TEST_F(InstallTest, StartsTheInstallerOfEachPackageAndWaitsForDone) {
    AddPackage("aaaaaaaa.zip", Zip({{"WinXP/setup.exe", Installer("xp-setup")},
                                    {"setup.exe", Installer("top-setup")}}));
    AddPackage("bbbbbbbb.exe", Installer("exe-package"));
    BuildActionLists(state, manager, kRebuildAll);

    InstallDownloadedDrivers(context);

    EXPECT_EQ(Started(2), "xp-setup\nexe-package\n");
    for (int row : {0, 1}) {
        EXPECT_EQ(Status(row).text, "Restart PC To Take Effect") << row;
        EXPECT_EQ(Status(row).foreColor, kCompleteStatusColor);
        EXPECT_EQ(context.Results()
                      .items[static_cast<std::size_t>(row)]
                      .SubItem(kResultsPackageColumn)
                      .text,
                  "");
    }
    EXPECT_EQ(dialogs.waits, (std::vector<std::string>{"Driver aaaaaaaa.zip / Schedule 2",
                                                       "Driver bbbbbbbb.exe / Schedule 2"}));
    EXPECT_EQ(GetSetting(test::MachineInUse(), "OrvaneEngine", "Tandrel2", "Schedule", ""), "1");
    EXPECT_EQ(state.InstallList.Cell(0, 0), "");
    EXPECT_TRUE(dialogs.saveRequests.empty());
}

// Without a window the installer a zip holds and an ".exe" package are waited for, no dialog is
// shown, and how each ended is its rows' status and cause.
TEST_F(InstallTest, WithoutAWindowEachInstallerIsWaitedForAndItsExitCodeDecides) {
    state.installerWaitSeconds = 30;
    AddPackage("aaaaaaaa.zip",
               Zip({{"WinXP/setup.exe", Installer("xp-setup") + "exit 5\n"}, {"setup.exe", ""}}));
    AddPackage("bbbbbbbb.exe", Installer("exe-package") + "exit 0\n");
    BuildActionLists(state, manager, kRebuildAll);

    InstallDownloadedDrivers(context);

    // Each ended before the next started.
    EXPECT_EQ(test::ReadWholeFile(temp / "started"), "xp-setup\nexe-package\n");
    EXPECT_EQ(Status(0).text, "Installation Failed");
    EXPECT_NE(context.Results().items[0].cause.find("\\winxp\\setup.exe ended with exit code 5"),
              std::string::npos)
        << context.Results().items[0].cause;
    EXPECT_EQ(Status(1).text, "Installation Completed");
    EXPECT_EQ(context.Results().items[1].cause, "");
    EXPECT_TRUE(dialogs.waits.empty());
    EXPECT_EQ(GetSetting(test::MachineInUse(), "OrvaneEngine", "Tandrel2", "Schedule", ""), "1");
}

// The package is read once: replaced the moment the check has read it, the replacement never
// runs; the checked bytes are started from a folder of the installation's own, removed after.
TEST_F(InstallTest, APackageReplacedAfterItsCheckIsNotWhatRuns) {
    state.installerWaitSeconds = 30;
    // Large enough that hashing it takes longer than the swap.
    const std::string genuine = Installer("genuine") + "# " + std::string(4 << 20, 'x') + "\n";
    const std::string package = AddPackage("aaaaaaaa.exe", genuine);
    const fs::path host = *platform::HostPath(test::MachineInUse(), package);
    BuildActionLists(state, manager, kRebuildAll);
    const Watcher swap(host, IN_CLOSE_NOWRITE,
                       [&](const std::string&) { ReplaceFile(host, Installer("replacement")); });

    InstallDownloadedDrivers(context);

    EXPECT_TRUE(swap.Acted());
    EXPECT_EQ(test::ReadWholeFile(temp / "started"), "genuine\n");
    EXPECT_EQ(Status(0).text, "Installation Completed") << context.Results().items[0].cause;
    const fs::path staging =
        *platform::HostPath(test::MachineInUse(), state.KnownFolders[kWindowsFolder] + "Tandrel");
    EXPECT_TRUE(fs::is_empty(staging));
}

// A zip is unpacked into a folder nobody else can write: the folder beside the package that
// somebody could rename and refill while the installation pauses is never used.
TEST_F(InstallTest, AZipsFolderCannotBeSwappedBeforeItsInstallerIsChosen) {
    state.installerWaitSeconds = 30;
    const std::string package =
        AddPackage("bbbbbbbb.zip", Zip({{"setup.exe", Installer("genuine")}}));
    const fs::path data = *platform::HostPath(test::MachineInUse(), FolderPart(package));
    BuildActionLists(state, manager, kRebuildAll);
    // Once the installer is unpacked beside the package, its folder is moved away and one with
    // a program the installer choice prefers takes its place.
    const Watcher refill(data, IN_CREATE, [&](const std::string& name) {
        std::error_code error;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!fs::exists(data / name / "setup.exe", error) &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        fs::rename(data / name, data / (name + ".moved"), error);
        fs::create_directories(data / name / "AAA_WinXP", error);
        if (!error) ReplaceFile(data / name / "AAA_WinXP" / "setup.exe", Installer("planted"));
    });

    InstallDownloadedDrivers(context);

    EXPECT_EQ(test::ReadWholeFile(temp / "started"), "genuine\n");
    EXPECT_EQ(Status(0).text, "Installation Completed");
}

// The folder installers start from must be one nobody else may write; otherwise nothing starts.
TEST_F(InstallTest, NothingStartsFromAStagingFolderOthersMayWrite) {
    state.installerWaitSeconds = 30;
    const fs::path staging =
        *platform::HostPath(test::MachineInUse(), state.KnownFolders[kWindowsFolder]) / "Tandrel";
    fs::create_directories(staging);
    fs::permissions(staging, fs::perms::all);
    AddPackage("cccccccc.exe", Installer("exe"));
    BuildActionLists(state, manager, kRebuildAll);

    InstallDownloadedDrivers(context);

    EXPECT_FALSE(fs::exists(temp / "started"));
    EXPECT_EQ(Status(0).text, "Installation Failed");
    EXPECT_NE(context.Results().items[0].cause.find("may be written by other users (mode 0777)"),
              std::string::npos)
        << context.Results().items[0].cause;
}

TEST_F(InstallTest, AZipWithoutAProgramIsSavedWhereTheUserSays) {
    test::ScopedEnv opener("TANDREL_OPEN_COMMAND", test::ChildProgram().string());
    test::ScopedEnv record("TANDREL_CHILD_RECORD", (temp / "opened").string());
    AddPackage("cccccccc.zip", Zip({{"readme.txt", "manual steps"}}));
    BuildActionLists(state, manager, kRebuildAll);
    dialogs.saveAnswer = state.KnownFolders[kDocumentsFolder] + "driver copy.zip";

    InstallDownloadedDrivers(context);

    ASSERT_EQ(dialogs.saveRequests.size(), 1u);
    const SaveDialogRequest& request = dialogs.saveRequests[0];
    EXPECT_EQ(request.title, "Where would you like to Save this Driver?");
    EXPECT_EQ(request.filter, "Compressed Files|*.zip");
    EXPECT_EQ(request.fileName, "Driver cccccccc.zip.zip");
    EXPECT_EQ(Status(0).text, "Manual Installation Required");
    EXPECT_TRUE(fs::exists(*platform::HostPath(test::MachineInUse(), dialogs.saveAnswer)));
    // The copy is opened for the user, its path in quotes.
    const auto opened = test::AwaitRecord(temp / "opened");
    ASSERT_TRUE(opened.has_value());
    EXPECT_EQ(opened->back(),
              platform::HostPath(test::MachineInUse(), dialogs.saveAnswer)->string());
    EXPECT_EQ(dialogs.waits.size(), 1u);
}

TEST_F(InstallTest, APackageChangedSinceItsDownloadIsNeverStarted) {
    test::Signer signer;
    signer.WriteTrustedKeys(temp / "trusted.pub");
    ASSERT_TRUE(LoadTrustedKeys(temp / "trusted.pub", state.TrustedKeys).Ok());
    const std::string package = AddPackage("dddddddd.exe", Installer("tampered"));
    test::WriteWholeFile(*platform::HostPath(test::MachineInUse(), package),
                         Installer("tampered") + "echo more\n");
    AddPackage("eeeeeeee.exe", Installer("unsigned"), false);
    // A package the database pins for another device than the row's.
    const std::string impostor = AddPackage("gggggggg.exe", Installer("impostor"));
    context.Results().items.back().text = "Another Device";
    // Without a hash, the maker's signature served for the offer's location.
    AddPackage("ffffffff.exe", Installer("signed"), false);
    test::WriteWholeFile(temp / "www" / "ffffffff.exe.minisig",
                         signer.SignatureOf(Installer("signed"), "/ffffffff.exe"));
    // A signature kept beside the package on disk is nobody's word: the data folder is no
    // signed data.
    const std::string besidePackage = AddPackage("hhhhhhhh.exe", Installer("beside"), false);
    test::WriteWholeFile(*platform::HostPath(test::MachineInUse(), besidePackage + ".minisig"),
                         signer.SignatureOf(Installer("beside"), "/hhhhhhhh.exe"));
    // The maker's signed package of another offer, moved with its signature to this unpinned
    // offer's location: signed, but not for this address.
    AddPackage("kkkkkkkk.exe", Installer("signed"), false);
    test::WriteWholeFile(temp / "www" / "kkkkkkkk.exe.minisig",
                         signer.SignatureOf(Installer("signed"), "/ffffffff.exe"));
    BuildActionLists(state, manager, kRebuildAll);

    InstallDownloadedDrivers(context);

    EXPECT_EQ(Status(0).text, "Installation Failed");
    EXPECT_EQ(Status(1).text, "Installation Failed");
    EXPECT_EQ(Status(0).foreColor, Rgb(255, 0, 0));
    EXPECT_EQ(Status(2).text, "Installation Failed");
    EXPECT_EQ(Status(3).text, "Restart PC To Take Effect");
    EXPECT_EQ(Status(4).text, "Installation Failed");
    EXPECT_EQ(Status(5).text, "Installation Failed");
    EXPECT_NE(test::ActivityLog(state).find("signed for /ffffffff.exe, not for /kkkkkkkk.exe"),
              std::string::npos)
        << test::ActivityLog(state);
    EXPECT_EQ(Started(1), "signed\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(test::ReadWholeFile(temp / "started"), "signed\n");
    EXPECT_NE(test::ActivityLog(state).find(
                  "Info-package: " + impostor +
                  " not started: the signed driver database offers Another Device no package"),
              std::string::npos)
        << test::ActivityLog(state);
    EXPECT_EQ(state.InstallList.Cell(0, 0), "");
}

// A program put beside the package by anybody else, even in a folder whose name the installer
// choice prefers, is never started: the package is unpacked elsewhere.
TEST_F(InstallTest, OnlyWhatThePackageHoldsIsStartedFromItsFolder) {
    const std::string package = AddPackage("pppppppp.zip", Zip({{"tool.exe", Installer("tool")}}));
    const fs::path folder =
        *platform::HostPath(test::MachineInUse(), package.substr(0, package.size() - 4));
    test::WriteWholeFile(folder / "winxp" / "setup.exe", Installer("planted"));
    fs::permissions(folder / "winxp" / "setup.exe", fs::perms::owner_all);
    BuildActionLists(state, manager, kRebuildAll);

    InstallDownloadedDrivers(context);

    EXPECT_EQ(Status(0).text, "Restart PC To Take Effect");
    EXPECT_EQ(Started(1), "tool\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(test::ReadWholeFile(temp / "started"), "tool\n");
}

// Nothing that cannot be started as a program is reported started. A package path holds blanks
// ("C:\Documents and Settings\..."); a program planted at "C:\Documents" must never run in its
// place, and nothing is handed to the desktop's opener instead.
TEST_F(InstallTest, APackageThatIsNoProgramFailsAndNothingElseRunsInItsPlace) {
    ASSERT_NE(state.KnownFolders[kDataFolder].find("C:\\Documents and Settings\\"),
              std::string::npos);
    test::WriteWholeFile(temp / "machine" / "drive_c" / "Documents", Installer("planted"));
    test::ScopedEnv opener("TANDREL_OPEN_COMMAND", test::ChildProgram().string());
    test::ScopedEnv record("TANDREL_CHILD_RECORD", (temp / "opened").string());
    AddPackage("iiiiiiii.exe", "a text, not a program");
    AddPackage("jjjjjjjj.zip", Zip({{"setup.exe", "not a program either"}}));
    BuildActionLists(state, manager, kRebuildAll);

    InstallDownloadedDrivers(context);

    for (int row : {0, 1}) {
        EXPECT_EQ(Status(row).text, "Installation Failed") << row;
        EXPECT_EQ(Status(row).foreColor, Rgb(255, 0, 0)) << row;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(fs::exists(temp / "started"));
    EXPECT_FALSE(fs::exists(temp / "opened"));
    const std::string log = test::ActivityLog(state);
    EXPECT_NE(log.find("iiiiiiii.exe could not be started: it is not a program"), std::string::npos)
        << log;
    EXPECT_NE(log.find("setup.exe could not be started: it is not a program"), std::string::npos)
        << log;
}

// A package of a kind nothing here starts (an .msi) goes to the user as a zip without a program
// does: saved where the user says and shown in its folder, never opened by its kind.
TEST_F(InstallTest, APackageOfAnotherKindIsHandedToTheUser) {
    test::ScopedEnv opener("TANDREL_OPEN_COMMAND", test::ChildProgram().string());
    test::ScopedEnv record("TANDREL_CHILD_RECORD", (temp / "opened").string());
    AddPackage("kkkkkkkk.msi", Installer("msi"));
    AddPackage("llllllll.msi", Installer("declined"));
    BuildActionLists(state, manager, kRebuildAll);
    dialogs.saveAnswer = state.KnownFolders[kDocumentsFolder] + "saved.msi";
    dialogs.onSave = [this] { dialogs.saveAnswer.clear(); };

    InstallDownloadedDrivers(context);

    ASSERT_EQ(dialogs.saveRequests.size(), 2u);
    EXPECT_EQ(dialogs.saveRequests[0].fileName, "Driver kkkkkkkk.msi.msi");
    EXPECT_EQ(dialogs.saveRequests[0].filter, "Driver Packages|*.msi");
    for (int row : {0, 1}) EXPECT_EQ(Status(row).text, "Manual Installation Required") << row;
    EXPECT_EQ(test::ReadWholeFile(*platform::HostPath(
                  test::MachineInUse(), state.KnownFolders[kDocumentsFolder] + "saved.msi")),
              Installer("msi"));
    const auto opened = test::AwaitRecord(temp / "opened");
    ASSERT_TRUE(opened.has_value());
    EXPECT_EQ(
        opened->back(),
        platform::HostPath(test::MachineInUse(), state.KnownFolders[kDocumentsFolder])->string());
    EXPECT_FALSE(fs::exists(temp / "started"));
    EXPECT_EQ(dialogs.waits.size(), 2u);
}

// An installer starts only from a package that unpacked whole: with the driver file beside it
// declined, or with the installer itself left out and another program in its place, the package
// goes to the user with the reason instead.
TEST_F(InstallTest, APackageThatDidNotUnpackWholeStartsNothing) {
    AddPackage("mmmmmmmm.zip", test::ZipBytes({{"setup.exe", Installer("without-driver")},
                                               test::Secret("driver.sys", "driver")}));
    AddPackage("nnnnnnnn.zip", test::ZipBytes({test::Secret("setup.exe", Installer("secret")),
                                               {"tool.exe", Installer("stand-in")}}));
    BuildActionLists(state, manager, kRebuildAll);

    InstallDownloadedDrivers(context);

    for (int row : {0, 1}) EXPECT_EQ(Status(row).text, "Manual Installation Required") << row;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(fs::exists(temp / "started"));
    ASSERT_EQ(dialogs.saveRequests.size(), 2u);
    // The user is told why before being asked where to save it.
    ASSERT_EQ(dialogs.messages.size(), 2u);
    EXPECT_NE(dialogs.messages[0].text.find(
                  "did not unpack completely (driver.sys: encrypted, no password given)"),
              std::string::npos)
        << dialogs.messages[0].text;
    EXPECT_NE(dialogs.messages[1].text.find("setup.exe: encrypted, no password given"),
              std::string::npos)
        << dialogs.messages[1].text;
    EXPECT_NE(test::ActivityLog(state).find("mmmmmmmm.zip did not unpack completely"),
              std::string::npos);
}

}  // namespace
}  // namespace tandrel
