#include "app/main_program.h"

#include "engine/activity_log.h"
#include "engine/files.h"
#include "engine/os_tags.h"
#include "engine/registry.h"
#include "engine/run_lock.h"
#include "engine/run_program.h"
#include "engine/string_table.h"
#include "engine/system_info.h"
#include "engine/version.h"
#include "forms/saved_results.h"
#include "forms/servers.h"
#include "platform/codepage.h"
#include "platform/installation.h"
#include "platform/machine.h"

namespace tandrel {
namespace {

constexpr const char* kUnsupportedText =
    "Please Note: The current operating system is not supported by this version.";
constexpr const char* kUnsupportedTitle = "Operating System Not Supported";
constexpr const char* kUnreadableRegistryText =
    "Tandrel cannot read the registry of this computer:";
constexpr const char* kCloseQuestion = "Are you sure you want to Close Tandrel?";
constexpr const char* kCloseTitle = "Close Tandrel?";
constexpr const char* kNotKeptTitle = "Not Saved";
constexpr const char* kRegistryNotWrittenTitle = "Registry Not Written";
constexpr const char* kChooseProfileTitle = "Choose a Profile";
constexpr const char* kAnotherRunText =
    "Tandrel is already working on this computer, in another window or a tndtool command. "
    "Wait until it has finished, then start Tandrel again.";
constexpr const char* kLockRefusedText =
    "Tandrel cannot make sure that it is the only run working on this computer, so it changes "
    "nothing: ";

}  // namespace

std::string VersionLabel() {
    return "Version: " + std::string(kVersionDotted);
}

MainProgram::MainProgram(platform::Machine& machine, Dialogs& dialogs, ProgramHost& host)
    : dialogs_(dialogs), host_(host) {
    state.machine = &machine;
    manager.Internet.SetLocalMachine(machine);
    steps.restoreResultsState = [this] {
        return RestoreResultsState(state, manager.FormListView[0]);
    };
    steps.fullAnalysis = [this] { analysis.Run(); };
    steps.resultsPage = [this] { analysis.ShowResults(); };
    steps.resultsCommand = [this](int index) { apply.Command(index); };
}

void MainProgram::Initialize() {
    state.RunFlags[kBusyFlag] = true;
    ReadOsVersion(state);
    // Qt needs no set-up for its common controls; the flag records the system's rule.
    if (OsCode(state) >= 51) manager.commonControlsInitialised = true;
}

bool MainProgram::ChooseProfile() {
    platform::Machine& machine = MachineOf(state);
    if (!machine.IsInstallation() || !machine.User().empty()) return true;
    std::string why;
    if (platform::ChooseInstallationProfile(machine.Root(), {}, why)) return true;
    const std::vector<platform::InstallationProfile> profiles =
        platform::InstallationProfiles(machine.Root());
    // Without any profile there is nothing to ask: the registry problem says so.
    if (profiles.size() < 2) return true;
    std::string names;
    for (const auto& profile : profiles) names += (names.empty() ? "" : ", ") + profile.name;
    const std::string answer =
        dialogs_.InputBox("This Windows installation has several user profiles (" + names +
                              "). Type the name of the one whose documents and settings Tandrel "
                              "should use:",
                          kChooseProfileTitle, profiles.front().name);
    if (answer.empty()) {
        EndProgram();
        return false;
    }
    if (!platform::ChooseInstallationProfile(machine.Root(), answer, why)) {
        ShowMessageBox(dialogs_, "Tandrel cannot use that profile: " + why, MessageButtons::Ok,
                       MessageIcon::Exclamation, kChooseProfileTitle);
        EndProgram();
        return false;
    }
    machine.ChooseUser(answer);
    return true;
}

void MainProgram::Load() {
    manager.loaded = true;
    if (!ChooseProfile()) return;
    state.CurrentPage = kAnalysingPage;
    InitEnvironment(state, kMainProgramTitle);
    LoadRunTrustedKeys(state);
    if (!SelectOsTags()) return;
    MakeDataFolders();
    if (!TakeRunLock()) return;
    RecordInstallation();
    manager.FormLabel[35].caption = VersionLabel();
    state.DeviceTable.Reset(kDeviceTableColumns);
    state.DriverDatabase.Reset(kDriverDatabaseColumns);
    state.IntegrityDatabase.Reset(kIntegrityDatabaseColumns);
    WriteLogHeader(state);
    LogUnmappedApplicationFolder(state);
    LogRefusedWindowsFolder(state);
    for (const std::string& line : startupLogLines_) AppendActivityLog(state, line);
    std::string registryProblems;
    for (const std::string& problem : RegistryFileProblems(MachineOf(state))) {
        AppendActivityLog(state, "Info-registry: registry file " + problem);
        registryProblems += "\r\n" + problem;
    }
    manager.InitWindowImages();
    manager.ShowTip();
    manager.visible = true;
    host_.ShowWindow(manager);
    // A hive Windows did not shut down cleanly, or a file that does not parse, is read as it is
    // and never written: the user is told which before anything is done on the machine.
    if (!registryProblems.empty()) {
        ShowMessageBox(dialogs_,
                       "Tandrel reads this machine's registry as it is, but will not write these "
                       "files:" +
                           registryProblems,
                       MessageButtons::Ok, MessageIcon::Exclamation, kRegistryNotWrittenTitle);
    }
    ShowPage();
    if (ended_) return;
    state.RunFlags[kBusyFlag] = false;
}

bool MainProgram::SelectOsTags() {
    for (std::size_t i = 0; i < kHardwareIdMarkers.size(); ++i)
        state.HardwareIdMarkers[i] = std::string(kHardwareIdMarkers[i]);
    const bool wow64 = LeadingNumber(state.OsInfo[kOsWow64]) != 0;
    if (const auto tags = ChooseOsTags(state.OsInfo[kOsCode], wow64)) {
        state.OsTag = tags->tag;
        state.OsKeywords = tags->keywords;
        return true;
    }
    // A system.reg that does not parse hides the version: say what is wrong, not that the
    // system is unsupported, and send the user to no page.
    if (const std::string error = MachineRegistryError(MachineOf(state)); !error.empty()) {
        ShowMessageBox(dialogs_,
                       std::string(kUnreadableRegistryText) + "\r\n" + platform::Utf8ToAnsi(error),
                       MessageButtons::Ok, MessageIcon::Exclamation, state.ApplicationTitle);
        EndProgram();
        return false;
    }
    ShowMessageBox(dialogs_, kUnsupportedText, MessageButtons::Ok, MessageIcon::Exclamation,
                   kUnsupportedTitle);
    OpenWithExplorer(
        state, ServerUrl(Server::Web, "/links/en/updates.html?bados=" + state.OsInfo[kOsCode]),
        true);
    EndProgram();
    return false;
}

void MainProgram::RecordInstallation() {
    // Without rights under the local-machine root these fail; the program goes on, and the
    // activity log (written once the data folder is there) says why.
    platform::Machine& machine = MachineOf(state);
    const auto record = [this, &machine](std::int32_t status, std::string_view what) {
        if (status != 0)
            startupLogLines_.push_back("Info-registry: the installation key's " +
                                       std::string(what) +
                                       " could not be written: " + LastRegistryWriteError(machine));
    };
    record(CreateRegistryKey(machine, HKEY_LOCAL_MACHINE, kInstallationKey), "key");
    record(WriteRegistryString(machine, HKEY_LOCAL_MACHINE, kInstallationKey, "VersionNumber",
                               state.VersionText),
           "VersionNumber");
    // A folder that no Windows path can name is not recorded under a wrong name.
    const std::string& program = state.KnownFolders[kApplicationFolder];
    if (!program.empty())
        record(WriteRegistryString(machine, HKEY_LOCAL_MACHINE, kInstallationKey, "InstallPath",
                                   program),
               "InstallPath");
}

void MainProgram::MakeDataFolders() {
    const std::string& data = state.KnownFolders[kDataFolder];
    for (const std::string& folder : {data, data + "Tandrel\\", data + "Tandrel\\Data\\"}) {
        // Without its data folder nothing the run finds or fetches can be kept.
        if (const Outcome made = EnsureFolder(MachineOf(state), folder); !made) {
            state.dataFolderProblem = made.Cause();
            break;
        }
    }
}

bool MainProgram::TakeRunLock() {
    // A system without a shared data folder (Windows 98 has no all-users profile, so the folder
    // has no drive) has no place for the lock, nor for anything else the run would keep: it
    // runs unlocked, and says so.
    const std::string& data = state.KnownFolders[kDataFolder];
    if (data.size() < 2 || data[1] != ':') {
        startupLogLines_.push_back(
            "Info-lock: the run is not locked: the system has no data folder");
        return true;
    }
    const std::string path = state.KnownFolders[kDataFolder] + "Tandrel\\" + kRunLockName;
    const Outcome taken = runLock_.Take(MachineOf(state), path);
    if (taken) return true;
    // A lock that cannot be had at all (a link, folder or FIFO planted there, a folder that
    // cannot be written) would leave the one-run rule to chance: the run stops as when another
    // run holds it, and says why.
    const std::string text = runLock_.Current() == RunLock::State::kHeldElsewhere
                                 ? std::string(kAnotherRunText)
                                 : std::string(kLockRefusedText) + taken.Cause();
    ShowMessageBox(dialogs_, text, MessageButtons::Ok, MessageIcon::Exclamation,
                   state.ApplicationTitle);
    EndProgram();
    return false;
}

void MainProgram::ShowPage() {
    for (Frame& frame : manager.FormFrame) frame.visible = false;
    if (state.CurrentPage == kAnalysingPage) {
        ShowAnalysingPage();
    } else if (state.CurrentPage == kResultsPage) {
        ShowResultsPage();
    }
    manager.FormLabel[1].caption = manager.FormLabel[0].caption;
}

void MainProgram::ShowAnalysingPage() {
    manager.FormFrame[kAnalysingFrame].visible = true;
    if (steps.restoreResultsState && steps.restoreResultsState()) {
        analysis.Resume();
        return;
    }
    if (steps.fullAnalysis) {
        steps.fullAnalysis();
        return;
    }
    // No analysis steps: the page goes on to the results, as the analysis' last step does.
    state.CurrentPage = kResultsPage;
    ShowPage();
}

void MainProgram::ShowResultsPage() {
    manager.FormFrame[kResultsFrame].visible = true;
    if (steps.resultsPage) steps.resultsPage();
}

void MainProgram::CommandClick(int index) {
    if (index != 0) {
        if (steps.resultsCommand) steps.resultsCommand(index);
        return;
    }
    CommandButton& button = manager.FormCommand[0];
    if (button.caption == "Retry") {
        // Disabled while its fetch runs, so a second Retry cannot start meanwhile.
        button.enabled = false;
        // A Cancel pressed in the progress dialog after its transfer had ended must not cancel
        // this fetch, which shows no dialog.
        state.ProgressCancel = false;
        analysis.RetryDriverDatabase();
        if (ended_) return;
        state.RunFlags[kWaitingForRetryFlag] = false;
        button.enabled = true;
        return;
    }
    EndProgram();
}

bool MainProgram::QueryUnload(CloseReason reason) {
    if (reason == CloseReason::WindowsShutdown || reason == CloseReason::TaskManager) {
        // The window closes without asking, and with it the program, even in the middle of a
        // run: nothing else would end it once its window is gone.
        EndProgram();
        return false;
    }
    if (state.RunFlags[kBusyFlag]) return true;
    const MessageAnswer answer = ShowMessageBox(dialogs_, kCloseQuestion, MessageButtons::YesNo,
                                                MessageIcon::Information, kCloseTitle);
    if (answer != MessageAnswer::Yes) return true;
    EndProgram();
    return false;
}

void MainProgram::TellWhatWasNotKept() {
    // Each problem once, and again only when its cause changed.
    const auto tell = [this](const std::string& problem, std::string& told,
                             const std::string& text) {
        if (problem.empty() || problem == told) return;
        told = problem;
        ShowMessageBox(dialogs_, text, MessageButtons::Ok, MessageIcon::Exclamation, kNotKeptTitle);
    };
    tell(state.dataFolderProblem, toldDataFolderProblem_,
         "Tandrel could not make its data folder, so it cannot keep its results, downloads or "
         "log:\r\n" +
             state.dataFolderProblem);
    tell(state.resultsSaveProblem, toldResultsProblem_, ResultsNotKeptText(state));
    tell(state.driverDatabaseCopyProblem, toldDriverDatabaseProblem_,
         "Tandrel could not keep the driver database on disk, so after a restart it cannot apply "
         "these results without a new analysis:\r\n" +
             state.driverDatabaseCopyProblem);
    tell(state.integrityCopyProblem, toldIntegrityProblem_,
         "Tandrel could not keep the VEXOR integrity database on disk; it will be downloaded "
         "again next time:\r\n" +
             state.integrityCopyProblem);
}

void MainProgram::EndProgram() {
    ended_ = true;
    // What the program was doing on the machine ends here, even where the host lets the
    // process go on (tests, tndtool).
    if (runLock_.Current() == RunLock::State::kHeld) runLock_.Release();
    host_.EndProgram();
}

}  // namespace tandrel
