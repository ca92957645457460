/*
 * Downloads driver packages one location per cycle: DownloadDriverUpdates marks the rows carrying
 * the location, checks that the signed offers in state.verifiedOffers name it for the row's
 * device, then hands the cycle to Transfer behind the progress dialog. Transfer fetches over FTP
 * or HTTP into the cycle's buffer, checks the bytes with CheckPackage and writes a kept package
 * hidden under a random name in PackageFolder. The cycle's status, cause and proceed flag then
 * drive the rows' report, moving the location to the package column and the rebuild of the action
 * lists. The buffer's size doubles as the transfer's outcome: 2 bytes mean cancelled, 1 a failed
 * fetch, 3 or more a package.
 */
#include "actions/download_drivers.h"

#include <algorithm>
#include <cctype>

#include "actions/row_runs.h"
#include "engine/activity_log.h"
#include "engine/contained_path.h"
#include "engine/file_bytes.h"
#include "engine/files.h"
#include "engine/path_text.h"
#include "engine/services.h"
#include "engine/signature.h"
#include "engine/transfer/ftp_transfer.h"
#include "engine/transfer/http_transfer.h"
#include "engine/transfer/signed_download.h"
#include "forms/action_lists.h"
#include "forms/saved_results.h"
#include "forms/servers.h"
#include "platform/codepage.h"

namespace tandrel {
namespace {

// Asked with Abort, Retry and Ignore after a failed transfer; a known cause is added after a blank
// line.
constexpr const char* kFailedText =
    "Tandrel could not connect to the manufacturer update server? Check your internet connection "
    "& try again later...";
constexpr const char* kFailedTitle = "Connection Problems?";
constexpr const char* kRefusedTitle = "Download Refused";

// One location's cycle. proceed true lets the run go on to the next entry (arrived, ignored,
// refused or not offered); false stops the run after the rows are reported, leaving the entry in
// DownloadList.
struct Cycle {
    std::string location;
    std::string driverName;
    std::string packagePath;
    std::string status;
    // Why the status is not "Waiting For Installation...", as the log says it.
    std::string cause;
    // Copied from the verified offer; empty means the package must instead be proven by the
    // maker's signature.
    std::string hash;  // of the first marked row
    bool proceed = false;
    ByteBuffer buffer;
    // The maker's signature of a package that no hash pins.
    ByteBuffer signature;
};

// The random part of a package's file name; CheckPackagePath checks the same length, so both must
// change together.
constexpr std::size_t kPackageNameLength = 8;

// Only these characters survive from a location's tail into a package name, so the suffix cannot
// carry a path separator.
bool IsPackageNameCharacter(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '.';
}

std::string MakerLine() {
    return "Downloading from the " + std::string(kMakerSiteName) + " servers...";
}

// The source line of the dialog: the maker's for the maker's own locations and for an unknown
// manufacturer, else the manufacturer of the row before the one where the marking walk stopped.
std::string SourceLine(const ListView& list, const std::string& location, int stoppedAt) {
    if (location.find("dovavuro") != std::string::npos || stoppedAt == 0) return MakerLine();
    const std::string& maker = list.items[static_cast<std::size_t>(stoppedAt - 1)]
                                   .SubItem(kResultsManufacturerColumn)
                                   .text;
    return maker == "Unknown" ? MakerLine() : "Downloading from the " + maker + " servers...";
}

// What the check of an arrived package found.
struct PackageCheck {
    enum Kind { kKept, kRefused, kSignatureNotFetched, kCancelled } kind = kKept;
    std::string why;
};

// Kept when the package is what the driver database pinned. Refused when its bytes are not (a
// wrong hash, a signature that does not hold): fetching the same bytes again cannot help. A
// signature that could not be fetched is a failed transfer like any other.
PackageCheck CheckPackage(ActionContext& context, Cycle& cycle) {
    // A pinned hash decides alone; it is lowered first, so a hash pinned in capitals still matches
    // the computed hex.
    if (!cycle.hash.empty()) {
        const std::string actual = Sha256Hex(cycle.buffer);
        if (actual == platform::AnsiLower(cycle.hash)) return {};
        return {PackageCheck::kRefused,
                "its SHA-256 " + actual + " is not the pinned " + cycle.hash};
    }
    // Without a hash, VerifyDownload checks the buffer against the trusted keys and leaves what it
    // fetched in cycle.signature.
    const SignatureOutcome verified =
        VerifyDownload(context.manager.Internet, cycle.location, cycle.buffer,
                       context.state.TrustedKeys, cycle.signature);
    if (verified.Ok()) return {};
    const std::string why = "no hash is pinned and " + verified.message;
    // A two-byte signature buffer follows the same size convention as the package buffer: the user
    // cancelled while it was fetched.
    if (cycle.signature.size() == 2) return {PackageCheck::kCancelled, why};
    // An unreadable signature is treated as a transfer failure, so the user is asked whether to
    // retry instead of being told the bytes were refused.
    if (verified.error == SignatureError::kCannotRead)
        return {PackageCheck::kSignatureNotFetched, why};
    return {PackageCheck::kRefused, why};
}

// Step 7: the attempts, until the package arrived, the user cancelled, aborted or ignored.
void Transfer(ActionContext& context, Cycle& cycle) {
    RunState& state = context.state;
    FormCopy& dialog = context.progressDialog;
    // Checked once per cycle, before any attempt, since both the FTP temporary file and the
    // package are written below this folder.
    const std::string data = PackageFolder(state);
    // Packages are written there: only into the program's own folder.
    if (const Outcome own =
            CheckNoLinkBelow(MachineOf(state), data, state.KnownFolders[kDataFolder]);
        !own) {
        cycle.cause = cycle.location + " could not be kept: " + own.Cause();
        AppendActivityLog(state, "Info-package: " + cycle.cause);
        cycle.status = kDownloadFailedStatus;
        return;
    }
    // Only Retry comes round again; every other outcome returns with the cycle's status set.
    for (;;) {
        dialog.FormCommand.enabled = true;
        AppendActivityLog(state, "Name: " + cycle.driverName);
        AppendActivityLog(state, "Dnl: " + cycle.location);
        std::string result;
        // The scheme is judged by the first three characters, case-insensitively; everything else,
        // https included, goes to the HTTP download.
        if (platform::AnsiLower(cycle.location.substr(0, 3)) == "ftp") {
            // The FTP fetch goes through a randomly named temporary file, removed after each
            // attempt; a failed removal is logged but does not fail the cycle.
            const std::string temporary = data + "ftp" + RandomText(8) + ".tmp";
            result = FtpGetFile(context.manager.Internet, cycle.location, cycle.buffer, temporary,
                                kPackageMaxBytes);
            if (const Outcome removed = RemoveFileIfPresent(MachineOf(state), temporary); !removed)
                AppendActivityLog(state, "Info-package: " + temporary +
                                             " could not be removed: " + removed.Cause());
        } else {
            result = DownloadToBuffer(context.manager.Internet, cycle.location, cycle.buffer,
                                      kPackageMaxBytes);
        }
        std::string cause(ResultCause(result));
        // Only a buffer holding a package is checked; the 1- and 2-byte outcomes pass straight on.
        if (cycle.buffer.size() >= 3) {
            const PackageCheck check = CheckPackage(context, cycle);
            if (check.kind != PackageCheck::kKept)
                AppendActivityLog(state,
                                  "Info-package: " + cycle.location + " refused: " + check.why);
            // A refused package goes on like an ignored entry: proceed is set, so the run
            // continues with the next location.
            if (check.kind == PackageCheck::kRefused) {
                context.CloseProgressDialog();
                ShowMessageBox(context.dialogs,
                               "The driver package for " + cycle.driverName + " from " +
                                   cycle.location + " was refused and not kept: " + check.why +
                                   ".\r\nDownloading it again would bring the same file.",
                               MessageButtons::Ok, MessageIcon::Critical, kRefusedTitle);
                // As an ignored entry: the next ones are still fetched, this one is not offered
                // again in this list.
                cycle.status = kRefusedStatus;
                cycle.cause = cycle.location + " refused: " + check.why;
                cycle.proceed = true;
                return;
            }
            // Shrinking the buffer makes the size checks below see a cancel or a failed fetch; for
            // the latter the signature's message becomes the cause in the question.
            if (check.kind == PackageCheck::kCancelled) MarkCancelled(cycle.buffer);
            if (check.kind == PackageCheck::kSignatureNotFetched) {
                MarkFailed(cycle.buffer);
                cause = check.why;
            }
        } else if (cycle.buffer.size() == 1) {
            AppendActivityLog(
                state, "Info-package: " + cycle.location + " could not be fetched: " + cause);
        }
        if (cycle.buffer.size() >= 3) {
            context.CloseProgressDialog();
            // A fresh random name per attempt, so a kept package never reuses an earlier file's
            // path.
            cycle.packagePath = PackagePath(state, cycle.location);
            // A package that is not on disk cannot wait for its installation: the entry stays
            // for a later run.
            Outcome kept = WriteFileBytes(MachineOf(state), cycle.packagePath, cycle.buffer);
            kept.Prefix(cycle.packagePath + ": ");
            if (!kept) {
                cycle.cause = cycle.location + " could not be kept: " + kept.Cause();
                AppendActivityLog(state, "Info-package: " + cycle.cause);
                // With no path the rows report failure, and proceed stays false, so the run stops
                // and the entry waits for a later run.
                cycle.packagePath.clear();
                cycle.status = kDownloadFailedStatus;
                return;
            }
            // A package that cannot be hidden is still kept and proceeds; only the log says so.
            if (!SetFileAttrs(MachineOf(state), cycle.packagePath, kAttrHidden))
                AppendActivityLog(state,
                                  "Info-package: " + cycle.packagePath + " could not be hidden");
            cycle.status = kWaitingForInstallationStatus;
            cycle.proceed = true;
            return;
        }
        // The cancel flag also ends DownloadDriverUpdates' loop at its next check.
        if (cycle.buffer.size() == 2) {
            state.RunFlags[kCancelRequestedFlag] = true;
            cycle.status = kDownloadCancelledStatus;
            cycle.cause = "the download was cancelled";
            return;
        }
        const MessageAnswer answer = ShowMessageBox(
            context.dialogs, std::string(kFailedText) + (cause.empty() ? "" : "\r\n\r\n" + cause),
            MessageButtons::AbortRetryIgnore, MessageIcon::Exclamation, kFailedTitle);
        if (answer == MessageAnswer::Retry) continue;
        cycle.cause =
            cycle.location + " could not be fetched" + (cause.empty() ? "" : ": " + cause);
        // Ignore moves on with the row failed; Abort sets the cancel flag and leaves proceed
        // false, so the run stops.
        if (answer == MessageAnswer::Ignore) {
            cycle.status = kDownloadFailedStatus;
            cycle.proceed = true;
        } else {
            state.RunFlags[kCancelRequestedFlag] = true;
            cycle.status = kDownloadCancelledStatus;
        }
        return;
    }
}

}  // namespace

std::string PackageFolder(const SystemInfo& info) {
    return info.KnownFolders[kDataFolder] + "Tandrel\\Data\\";
}

std::string PackagePath(const SystemInfo& info, const std::string& location) {
    std::string suffix;
    // Takes the location's last four characters and drops the rest of the set: a location ending
    // in "a?x=1" gives the tail "?x=1" and the suffix "x1"; one ending in "drv.zip" gives ".zip".
    for (const char c : location.substr(location.size() < 4 ? 0 : location.size() - 4)) {
        if (IsPackageNameCharacter(c)) suffix += c;
    }
    return PackageFolder(info) + RandomText(kPackageNameLength) + suffix;
}

Outcome CheckPackagePath(const SystemInfo& info, const std::string& path) {
    const std::string folder = PackageFolder(info);
    const std::string name = FileNamePart(path);
    // The folder is compared case-insensitively, and the name must be 8 to 12 characters:
    // "Ab3dE9xk.zip" passes, while "Ab3dE9xk.zip.exe" (16) and "Ab3-E9xk.zip" fail.
    const bool named =
        platform::AnsiUpper(FolderPart(path)) == platform::AnsiUpper(folder) &&
        name.size() >= kPackageNameLength && name.size() <= kPackageNameLength + 4 &&
        std::all_of(name.begin(), name.begin() + kPackageNameLength,
                    [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }) &&
        std::all_of(name.begin() + kPackageNameLength, name.end(), IsPackageNameCharacter);
    if (!named) return Outcome::Failure("it is not a package as Tandrel names them in " + folder);
    // The folder itself is checked for links before the path is checked to lie inside it.
    if (Outcome own = CheckNoLinkBelow(MachineOf(info), folder, info.KnownFolders[kDataFolder]);
        !own)
        return own;
    return CheckInsideFolder(MachineOf(info), path, folder);
}

void DownloadDriverUpdates(ActionContext& context, const std::string& location) {
    RunState& state = context.state;
    ListView& list = context.Results();
    FormCopy& dialog = context.progressDialog;
    // The cancel flag and the cycle cap are checked before each cycle, so a cancel set in the last
    // cycle ends the run.
    for (int cycles = 0;; ++cycles) {
        if (state.RunFlags[kCancelRequestedFlag] || cycles >= kMaxActionCycles) return;
        Cycle cycle;
        // With no location given, each cycle takes the head of DownloadList, which the rebuild
        // below advances.
        cycle.location = location.empty() ? std::string(state.DownloadList.Cell(0, 0)) : location;

        const auto carriesLocation = SubItemIs(kResultsDownloadColumn, cycle.location);
        const int stoppedAt = MarkRowsWorking(list, carriesLocation, [&](const ListItem& item) {
            cycle.driverName = item.text;
            return std::string(kDownloadingStatus);
        });
        // The saved list only says which offer a row waits for; what is fetched and what it
        // must hash to come from the signed driver database.
        const auto offer = state.verifiedOffers.find(cycle.location);
        // The offer must name the device the marking took from the rows; a location alone is not
        // enough.
        if (offer == state.verifiedOffers.end() ||
            !offer->second.devices.contains(cycle.driverName)) {
            cycle.cause = cycle.location + " not downloaded: the signed driver database offers " +
                          cycle.driverName + " no such update";
            AppendActivityLog(state, "Info-package: " + cycle.cause);
            cycle.status = kNotOfferedStatus;
            cycle.proceed = true;
        } else {
            cycle.hash = offer->second.hash;
        }

        if (!cycle.proceed) {
            dialog.Load();
            dialog.caption = "Downloading Driver Update...";
            dialog.FormLabel[0].caption = "...for " + cycle.driverName;
            dialog.FormLabel[1].caption = SourceLine(list, cycle.location, stoppedAt);
            dialog.Show();
            context.showWindow(dialog);

            Transfer(context, cycle);
            context.CloseProgressDialog();
        }

        // The first row of the run gets the status and later ones a growing marker: three rows
        // read the status, "_" and "__".
        bool found = false;
        std::string marker = "_";
        const bool arrived = cycle.proceed && !cycle.packagePath.empty();
        ForEachRowOfFirstRun(list, carriesLocation, [&](int, ListItem& item) {
            ListSubItem& status = item.SubItem(kResultsStatusColumn);
            status.bold = false;
            status.foreColor = arrived ? kCompleteStatusColor : kDownloadFailedColor;
            item.cause = arrived ? std::string() : cycle.cause;
            if (!found) {
                status.text = cycle.status;
            } else {
                status.text = marker;
                marker += "_";
            }
            found = true;
        });
        // Released right after reporting, since a package may be up to kPackageMaxBytes.
        cycle.buffer = ByteBuffer();

        // The results are saved, but the action lists are not rebuilt, so the location stays
        // queued.
        if (!cycle.proceed) {
            KeepResultsState(state, list);
            return;
        }
        // Moving the location to the package column is what lets the rebuild put the package into
        // InstallList.
        for (ListItem& item : list.items) {
            if (item.SubItem(kResultsDownloadColumn).text != cycle.location) continue;
            item.SubItem(kResultsDownloadColumn).text.clear();
            item.SubItem(kResultsPackageColumn).text = cycle.packagePath;
        }
        BuildActionLists(state, context.manager, kRebuildDriverUpdates);
        KeepResultsState(state, list);
        // A given location runs a single cycle; an empty list ends the run.
        if (!location.empty() || state.DownloadList.Cell(0, 0).empty()) return;
    }
}

}  // namespace tandrel
