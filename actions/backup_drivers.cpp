#include "actions/backup_drivers.h"

#include <cmath>

#include "actions/row_runs.h"
#include "engine/activity_log.h"
#include "engine/contained_path.h"
#include "engine/file_bytes.h"
#include "engine/files.h"
#include "engine/path_text.h"
#include "engine/string_table.h"
#include "engine/substring_index.h"
#include "forms/action_lists.h"
#include "forms/saved_results.h"
#include "platform/codepage.h"
#include "platform/message_pump.h"

namespace tandrel {
namespace {

constexpr const char* kBackupsFolder = "Tandrel Backups\\";
constexpr const char* kUnnamedBackupFolder = "Driver";
constexpr int kProgressEvery = 100;

struct Cycle {
    std::string entry;
    std::string driverName;
    bool succeeded = false;
    // Why it did not succeed: the first failure the log names.
    std::string cause;
};

// Logs why the backup is not complete; the first reason is the rows' cause.
void LogFailure(RunState& state, Cycle& cycle, const std::string& why) {
    AppendActivityLog(state, "Info-backup: " + why);
    if (cycle.cause.empty()) cycle.cause = why;
}

// The rows of the cycle: the first run of rows whose INF entry contains the cycle's entry.
void MarkRows(ListView& list, Cycle& cycle) {
    MarkRowsWorking(list, SubItemContains(kResultsInfColumn, cycle.entry),
                    [&](const ListItem& item) {
                        cycle.driverName = item.text;
                        return std::string(kCreatingBackupStatus);
                    });
}

void ReportRows(ListView& list, const Cycle& cycle) {
    const auto carriesEntry = SubItemContains(kResultsInfColumn, cycle.entry);
    ForEachRowOfFirstRun(list, carriesEntry, [&](int row, ListItem& item) {
        ListSubItem& status = item.SubItem(kResultsStatusColumn);
        status.bold = false;
        status.text = cycle.succeeded ? kBackupCompleteStatus : kBackupFailedStatus;
        status.foreColor = cycle.succeeded ? kCompleteStatusColor : kFailedStatusColor;
        item.cause = cycle.succeeded ? std::string() : cycle.cause;
        list.EnsureVisible(row);
    });
}

// Steps 5 to 11 of a cycle: the dialog, the INF text and the copies.
void CopyDriverFiles(ActionContext& context, Cycle& cycle) {
    RunState& state = context.state;
    const platform::Machine& machine = MachineOf(state);
    FormCopy& dialog = context.progressDialog;
    state.ProgressTotal = -1;
    dialog.Load();
    dialog.caption = "Creating Driver Backup...";
    dialog.FormLabel[1].caption = "...for " + cycle.driverName;
    dialog.FormLabel[0].caption = "Rebuilding Driver Installation Procedure...";
    dialog.FormCommand.enabled = true;
    dialog.Show();
    context.showWindow(dialog);
    DoEvents();

    const std::string& windows = state.KnownFolders[kWindowsFolder];
    const std::string infPath =
        cycle.entry.find('\\') != std::string::npos ? cycle.entry : windows + "inf\\" + cycle.entry;
    // The entry comes from the saved list, which anybody who can write the data folder writes:
    // only an INF file of the machine's Windows folder is read and copied.
    if (const Outcome allowed = CheckInfPath(state, infPath); !allowed) {
        LogFailure(state, cycle, infPath + " is not backed up: " + allowed.Cause());
        context.CloseProgressDialog();
        cycle.succeeded = false;
        return;
    }
    ByteBuffer bytes;
    const Outcome read = ReadFileBytes(machine, infPath, bytes);
    std::string text;
    if (read) AppendBytesAsText(bytes, text);
    DoEvents();
    // Dropping the NULs makes a UTF-16 INF file searchable as single bytes.
    text = platform::AnsiLower(StripNuls(text));
    if (Trim(text).empty()) {
        LogFailure(state, cycle,
                   infPath + " could not be read: " +
                       (read ? std::string("it holds no text") : read.Cause()));
        context.CloseProgressDialog();
        cycle.succeeded = false;
        return;
    }

    const std::string folder = BackupFolder(state, cycle.driverName);
    const std::string backups = state.KnownFolders[kDocumentsFolder] + kBackupsFolder;
    for (const std::string& made : {backups, folder}) {
        Outcome ready = EnsureFolder(machine, made);
        // A link planted where the driver's folder belongs would take the copies elsewhere.
        if (ready && made == folder) ready = CheckInsideFolder(machine, folder, backups);
        if (!ready) {
            LogFailure(state, cycle, "the backup folder could not be made: " + ready.Cause());
            context.CloseProgressDialog();
            cycle.succeeded = false;
            return;
        }
    }
    // A backup is complete only with its INF and every file it names that the machine has: each
    // copy that fails is named with its cause, and the backup is reported failed.
    bool everyCopyMade = true;
    const auto copy = [&](const std::string& source, const std::string& target) {
        if (const Outcome copied = CopyOneFile(machine, source, target); !copied) {
            LogFailure(state, cycle,
                       source + " could not be copied to " + target + ": " + copied.Cause());
            everyCopyMade = false;
        }
    };
    copy(infPath, folder + "Installation.inf");

    StringTable files(3);
    std::string listed = windows;
    // The INF file lies below the Windows folder, so a listing without a single file failed.
    const bool listedAny = ListFiles(machine, listed, "", files, false, false);
    if (!listedAny) {
        LogFailure(state, cycle,
                   windows + " could not be listed, so the files the INF names are not copied");
        everyCopyMade = false;
    }

    dialog.FormLabel[0].caption = "Saving to: My Documents\\Tandrel Backups...";
    const int last = files.LastRow();
    dialog.FormProgressBar.value = 0;
    dialog.FormProgressBar.max = files.RowCount();
    cycle.succeeded = true;
    // One index of the INF text answers each listed name in the time of its own length.
    const SubstringIndex mentioned(text);
    for (int row = 0; row <= last; ++row) {
        const std::string_view name = files.Cell(row, 1);
        if (name.find('.') != std::string_view::npos &&
            mentioned.Contains(platform::AnsiLower(name))) {
            dialog.FormLabel[2].caption = "Adding: " + std::string(name);
            DoEvents();
            copy(std::string(files.Cell(row, 0)) + std::string(name), folder + std::string(name));
        }
        if (state.ProgressCancel) {
            state.ProgressCancel = false;
            cycle.succeeded = false;
            if (cycle.cause.empty()) cycle.cause = "the backup was cancelled";
            break;
        }
        if (row % kProgressEvery == 0) {
            if (last != 0)
                dialog.FormLabel[3].caption =
                    std::to_string(static_cast<long>(std::floor(100.0 / last * row))) + "%";
            dialog.FormProgressBar.value = row;
            DoEvents();
        }
    }
    cycle.succeeded = cycle.succeeded && everyCopyMade;
    context.CloseProgressDialog();
}

}  // namespace

std::string BackupFolder(const SystemInfo& info, const std::string& driverName) {
    std::string name = SafeFileName(driverName);
    // Windows drops a name's trailing dots and blanks; a name of nothing else ("..") would
    // name the backups' parent folder or the backups themselves.
    name.erase(name.find_last_not_of(". ") + 1);
    if (name.empty()) name = kUnnamedBackupFolder;
    return info.KnownFolders[kDocumentsFolder] + kBackupsFolder + AddTrailingBackslash(name);
}

Outcome CheckInfPath(const SystemInfo& info, const std::string& path) {
    if (!platform::AnsiLower(path).ends_with(".inf")) return Outcome::Failure("it is no INF file");
    return CheckInsideFolder(MachineOf(info), path, info.KnownFolders[kWindowsFolder]);
}

bool BackupDrivers(ActionContext& context, const std::string& entry) {
    RunState& state = context.state;
    ListView& list = context.Results();
    for (int cycles = 0;; ++cycles) {
        if (state.RunFlags[kCancelRequestedFlag] || cycles >= kMaxActionCycles) return true;
        Cycle cycle;
        cycle.entry = entry.empty() ? std::string(state.BackupList.Cell(0, 0)) : entry;
        MarkRows(list, cycle);
        CopyDriverFiles(context, cycle);
        ReportRows(list, cycle);
        for (ListItem& item : list.items)
            RemoveEvery(item.SubItem(kResultsInfColumn).text, cycle.entry);
        BuildActionLists(state, context.manager, kRebuildBackups);
        KeepResultsState(state, list);
        if (!cycle.succeeded) return false;
        if (!entry.empty() || state.BackupList.Cell(0, 0).empty()) return true;
    }
}

}  // namespace tandrel
