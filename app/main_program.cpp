#include "app/main_program.h"

#include "app/os_tags.h"
#include "engine/activity_log.h"
#include "engine/byte_buffer.h"
#include "engine/compression.h"
#include "engine/file_bytes.h"
#include "engine/files.h"
#include "engine/registry.h"
#include "engine/run_program.h"
#include "engine/string_table.h"
#include "engine/system_info.h"
#include "engine/table_format.h"
#include "engine/transfer/http_transfer.h"
#include "forms/servers.h"
#include "forms/shared_state.h"
#include "platform/message_pump.h"

namespace tandrel {
namespace {

constexpr const char* kUnsupportedText =
    "Please Note: The current operating system is not supported by this version.";
constexpr const char* kUnsupportedTitle = "Operating System Not Supported";
constexpr const char* kCloseQuestion = "Are you sure you want to Close Tandrel?";
constexpr const char* kCloseTitle = "Close Tandrel?";
constexpr const char* kIntegrityDatabaseFile = "orvanedb.cfg";

}  // namespace

std::string VersionLabel() {
    return "Version: " + std::to_string(TANDREL_VERSION_MAJOR) + "." +
           std::to_string(TANDREL_VERSION_MINOR) + "." + std::to_string(TANDREL_VERSION_PATCH);
}

MainProgram::MainProgram(Dialogs& dialogs, ProgramHost& host) : dialogs_(dialogs), host_(host) {}

void MainProgram::Initialize() {
    RunFlags[kBusyFlag] = true;
    ReadOsVersion();
    // Qt needs no set-up for its common controls; the flag records the system's rule.
    if (OsCode() >= 51) manager.commonControlsInitialised = true;
}

void MainProgram::Load() {
    manager.loaded = true;
    CurrentPage = 0;
    InitEnvironment(kMainProgramTitle);
    if (!SelectOsTags()) return;
    RecordInstallation();
    manager.FormLabel[35].caption = VersionLabel();
    DeviceTable.Reset(kDeviceTableColumns);
    DriverDatabase.Reset(kDriverDatabaseColumns);
    IntegrityDatabase.Reset(kIntegrityDatabaseColumns);
    WriteLogHeader();
    manager.InitWindowImages();
    manager.ShowTip();
    manager.visible = true;
    host_.ShowWindow(manager);
    ShowPage();
    if (ended_) return;
    RunFlags[kBusyFlag] = false;
}

bool MainProgram::SelectOsTags() {
    for (std::size_t i = 0; i < kHardwareIdMarkers.size(); ++i)
        HardwareIdMarkers[i] = std::string(kHardwareIdMarkers[i]);
    const bool wow64 = LeadingNumber(OsInfo[2]) != 0;
    if (const auto tags = ChooseOsTags(OsInfo[0], wow64)) {
        OsTag = tags->tag;
        OsKeywords = tags->keywords;
        return true;
    }
    ShowMessageBox(dialogs_, kUnsupportedText, MessageButtons::Ok, MessageIcon::Exclamation,
                   kUnsupportedTitle);
    OpenWithExplorer(ServerUrl(Server::Web, "/links/en/updates.html?bados=" + OsInfo[0]), true);
    EndProgram();
    return false;
}

void MainProgram::RecordInstallation() {
    // Without rights under the local-machine root these fail; the program goes on.
    CreateRegistryKey(HKEY_LOCAL_MACHINE, kInstallationKey);
    WriteRegistryString(HKEY_LOCAL_MACHINE, kInstallationKey, "VersionNumber", VersionText);
    WriteRegistryString(HKEY_LOCAL_MACHINE, kInstallationKey, "InstallPath", KnownFolders[0]);
    const std::string& data = KnownFolders[5];
    CreateFolder(data);
    CreateFolder(data + "Tandrel\\");
    CreateFolder(data + "Tandrel\\Data\\");
}

void MainProgram::ShowPage() {
    for (Frame& frame : manager.FormFrame) frame.visible = false;
    if (CurrentPage == 0) {
        ShowAnalysingPage();
    } else if (CurrentPage == 1) {
        ShowResultsPage();
    }
    manager.FormLabel[1].caption = manager.FormLabel[0].caption;
}

void MainProgram::ShowAnalysingPage() {
    manager.FormFrame[kAnalysingFrame].visible = true;
    if (steps.restoreResultsState && steps.restoreResultsState()) {
        ResumeFromSavedResults();
        return;
    }
    if (steps.fullAnalysis) {
        steps.fullAnalysis();
        return;
    }
    // No analysis steps: the page goes on to the results, as the analysis' last step does.
    CurrentPage = 1;
    ShowPage();
}

void MainProgram::ResumeFromSavedResults() {
    for (int i : {2, 7, 8}) manager.FormImage[i].visible = true;
    manager.FormLabel[11].caption = "Initializing the VEXOR Integrity scanner engine...";
    DoEvents();
    ReadFileBytes(KnownFolders[5] + kIntegrityDatabaseFile, TransferBuffer);
    std::int32_t capacity = kIntegrityDatabaseCapacity;
    if (DecompressBuffer(TransferBuffer, capacity) == 1)
        BytesToTable(TransferBuffer, IntegrityDatabase);
    CurrentPage = 1;
    ShowPage();
    DoEvents();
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
        FetchUrl(manager.Internet, ServerUrl(Server::Download, kDriverDatabasePrimaryPath),
                 TransferBuffer);
        RunFlags[kWaitingForRetryFlag] = false;
        button.enabled = true;
        return;
    }
    EndProgram();
}

bool MainProgram::QueryUnload(CloseReason reason) {
    if (reason == CloseReason::WindowsShutdown || reason == CloseReason::TaskManager) return false;
    if (RunFlags[kBusyFlag]) return true;
    const MessageAnswer answer = ShowMessageBox(dialogs_, kCloseQuestion, MessageButtons::YesNo,
                                                MessageIcon::Information, kCloseTitle);
    if (answer != MessageAnswer::Yes) return true;
    EndProgram();
    return false;
}

void MainProgram::EndProgram() {
    ended_ = true;
    host_.EndProgram();
}

}  // namespace tandrel
