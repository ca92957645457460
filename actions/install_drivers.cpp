#include "actions/install_drivers.h"

#include <chrono>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "actions/download_drivers.h"
#include "actions/package_staging.h"
#include "actions/row_runs.h"
#include "actions/zip_extract.h"
#include "engine/activity_log.h"
#include "engine/file_bytes.h"
#include "engine/files.h"
#include "engine/path_text.h"
#include "engine/registry.h"
#include "engine/run_program.h"
#include "engine/services.h"
#include "engine/settings.h"
#include "engine/signature.h"
#include "engine/transfer/signed_download.h"
#include "forms/action_lists.h"
#include "forms/saved_results.h"
#include "platform/codepage.h"

namespace tandrel {
namespace {

// What an installation cycle did: the rows' status, why when it did not end well, the program
// it started, if any (pid 0 when none), and the folder it was started from.
struct Installation {
    std::string status;
    std::string cause;
    std::string installer;
    int pid = 0;
    PackageStaging staging;
};

Installation Failed(RunState& state, const std::string& why) {
    AppendActivityLog(state, "Info-install: " + why);
    return {std::string(kInstallationFailedStatus), why, {}, 0, {}};
}

// The exit code by which a Windows installer says it is done but a restart completes it, 3010
// (ERROR_SUCCESS_REBOOT_REQUIRED) or 1641 (ERROR_SUCCESS_REBOOT_INITIATED), that `code` is; 0
// for none. A process here ends with only the low byte of its code (wine passes a Windows
// program's on so), which is what these arrive as.
int RestartCode(int code) {
    for (const int restart : {3010, 1641}) {
        if (code == restart || code == (restart & 0xff)) return restart;
    }
    return 0;
}

// Without a window: the installer is waited for, and how it ended decides the rows' status.
void AwaitInstaller(RunState& state, Installation& installation) {
    const int seconds = state.installerWaitSeconds;
    const auto code = WaitForStartedProgram(installation.pid, std::chrono::seconds(seconds));
    if (!code) {
        // The folder it runs from stays while it may still need it.
        installation.staging.Keep();
        installation = Failed(state, installation.installer + " did not end within " +
                                         std::to_string(seconds) + " s; it is left running");
        return;
    }
    installation.pid = 0;  // ended, and reaped
    const std::string ended =
        installation.installer + " ended with exit code " + std::to_string(*code);
    if (*code == 0) {
        AppendActivityLog(state, "Info-install: " + ended);
        installation.status = kInstallationCompletedStatus;
    } else if (const int restart = RestartCode(*code)) {
        AppendActivityLog(state,
                          "Info-install: " + ended +
                              (restart == *code ? "" : " (" + std::to_string(restart) + ")") +
                              ": a restart completes it");
        installation.status = kRestartStatus;
    } else {
        installation = Failed(state, ended);
    }
}

// The launcher reads it at log-on; a value that did not reach the settings store is logged.
void WriteSchedule(RunState& state, const char* value) {
    if (SaveSetting(MachineOf(state), "OrvaneEngine", "Tandrel2", "Schedule", value) != 0)
        AppendActivityLog(
            state, std::string("Info-install: the Schedule setting could not be set to ") + value +
                       ": " + LastRegistryWriteError(MachineOf(state)));
}

// Empty while the package on disk is one the signed driver database offers the row's device,
// else why not: a package this program named and kept, whose SHA-256 an offer for the device
// pins or, for an offer that pins none, that the maker's signature served for the offer's
// location holds for. The hash a row carries is not asked, and no signature kept on disk is
// taken: the data folder is no signed data. The package is read once, into `bytes`: what is
// installed is what was checked, never the file at the path again, which anybody who can write
// the data folder may have replaced meanwhile.
std::string CheckPackage(ActionContext& context, const std::string& package,
                         const std::string& device, ByteBuffer& bytes) {
    const RunState& state = context.state;
    if (const Outcome named = CheckPackagePath(state, package); !named) return named.Cause();
    if (const Outcome read = ReadFileBytes(MachineOf(state), package, bytes); !read)
        return "it cannot be read: " + read.Cause();
    const std::string actual = Sha256Hex(bytes);
    std::vector<std::string> unpinned;
    for (const auto& [location, offer] : state.verifiedOffers) {
        if (!offer.devices.contains(device)) continue;
        if (offer.hash.empty()) unpinned.push_back(location);
        if (!offer.hash.empty() && platform::AnsiLower(offer.hash) == actual) return {};
    }
    std::string why =
        "the signed driver database offers " + device + " no package of SHA-256 " + actual;
    for (const std::string& location : unpinned) {
        ByteBuffer signature;
        const SignatureOutcome verified =
            VerifyDownload(context.manager.Internet, location, bytes, state.TrustedKeys, signature);
        if (verified.Ok()) return {};
        why += ", nor is it what " + location + " is signed for: " + verified.message;
    }
    return why;
}

// What an extraction left out, in words: each entry with its reason, or the error.
std::string LeftOutText(const ZipExtraction& unpacked) {
    if (unpacked.error != 0) return unpacked.text;
    std::string text;
    for (const ZipLeftOut& entry : unpacked.leftOut) {
        if (!text.empty()) text += "; ";
        text += (entry.name.empty() ? std::string() : entry.name + ": ") + entry.reason;
    }
    return text.empty() ? unpacked.text : text;
}

// How long an installer still running after the user's "Done" is waited for before the folder
// it runs from is left in place.
constexpr std::chrono::seconds kInstallerEndGrace{5};

// Where Windows keeps the programs to run once at its next start.
constexpr const char* kRunOnceKey = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\RunOnce";

// An installation seen from outside starts nothing now: its installer runs once at the next
// Windows start, by its quoted path in its folder below the Windows folder, under a name of its
// package's.
Installation ScheduleInstaller(RunState& state, const std::string& installer,
                               const std::string& package, PackageStaging staging) {
    const std::string name = "Tandrel " + FileNamePart(package);
    std::int32_t status = CreateRegistryKey(MachineOf(state), HKEY_LOCAL_MACHINE, kRunOnceKey);
    if (status == 0)
        status = WriteRegistryString(MachineOf(state), HKEY_LOCAL_MACHINE, kRunOnceKey, name,
                                     "\"" + installer + "\"");
    if (status != 0) {
        return Failed(state, installer + " could not be scheduled for the next Windows start: " +
                                 LastRegistryWriteError(MachineOf(state)));
    }
    AppendActivityLog(state, "Info-install: " + installer + " runs at the next Windows start");
    staging.Keep();
    return {std::string(kRestartStatus), {}, {}, 0, {}};
}

// Starts an installer staged in `staging` (or schedules it, on an installation seen from
// outside); a file that cannot be started as a program fails the installation.
Installation StartInstaller(RunState& state, const std::string& installer,
                            const std::string& package, PackageStaging staging) {
    if (state.offlineInstallation)
        return ScheduleInstaller(state, installer, package, std::move(staging));
    // The process id tells when the folder it was started from may go.
    int pid = 0;
    const Outcome started = StartProgramFile(MachineOf(state), installer, {}, pid);
    if (!started) return Failed(state, installer + " could not be started: " + started.Cause());
    return {std::string(kRestartStatus), {}, installer, pid, std::move(staging)};
}

// A package no installer can be started from goes to the user: saved where the user says and
// shown there, for a manual installation. `why`, when given, is told first; the rows' cause is
// `why`, else `reason`.
Installation HandToUser(ActionContext& context, const std::string& package, const ByteBuffer& bytes,
                        const std::string& driverName, const std::string& why,
                        const std::string& reason = {}) {
    RunState& state = context.state;
    const auto manual = [&] {
        return Installation{std::string(kManualInstallationStatus),
                            "the package " + (why.empty() ? reason : why),
                            {},
                            0,
                            {}};
    };
    if (!why.empty()) {
        ShowMessageBox(context.dialogs,
                       "The driver package for " + driverName + " " + why +
                           ", so no installer in it is started. Save it to install the driver "
                           "yourself.",
                       MessageButtons::Ok, MessageIcon::Exclamation, state.ApplicationTitle);
    }
    const std::string extension =
        platform::AnsiLower(package.substr(package.size() < 4 ? 0 : package.size() - 4));
    const bool zip = extension == ".zip";
    const FileDialogDefaults& defaults = state.CommonDialogDefaults;
    SaveDialogRequest request;
    request.title = "Where would you like to Save this Driver?";
    request.filter = zip ? std::string("Compressed Files|*.zip")
                         : "Driver Packages|*" + (extension.starts_with('.') ? extension : "");
    request.filterIndex = 1;
    request.fileName = SafeFileName(driverName) + (extension.starts_with('.') ? extension : "");
    request.flags = defaults.flags;
    request.cancelError = defaults.cancelError;
    request.maxFileNameLength = defaults.maxFileNameLength;
    const std::string target = context.dialogs.SaveFileDialog(request);
    if (target.empty()) return manual();
    // The bytes that were checked, not the file at the package's path again.
    Outcome saved = RemoveFileIfPresent(MachineOf(state), target);
    if (saved) saved = WriteFileBytes(MachineOf(state), target, bytes);
    if (!saved) {
        AppendActivityLog(state, "Info-install: " + package + " could not be saved as " + target +
                                     ": " + saved.Cause());
        ShowMessageBox(context.dialogs,
                       "The driver could not be saved to " + target + ":\r\n" + saved.Cause(),
                       MessageButtons::Ok, MessageIcon::Exclamation, state.ApplicationTitle);
        return manual();
    }
    // A zip opens as a folder of its files; any other package is shown in its folder, since
    // opening it would run it through whatever the desktop associates with its kind.
    OpenWithExplorer(state, zip ? target : FolderPart(target), true);
    return manual();
}

// A staging folder for `package`, or why there is none, logged.
std::optional<PackageStaging> Stage(RunState& state, const std::string& package, std::string& why) {
    PackageStaging staging;
    if (const Outcome made = PackageStaging::Create(state, staging); !made) {
        why = "it cannot be staged for its installation: " + made.Cause();
        AppendActivityLog(state, "Info-install: " + package + " " + why);
        return std::nullopt;
    }
    return staging;
}

// An ".exe" package: the checked bytes become the program in a staging folder, started there.
Installation InstallProgram(ActionContext& context, const std::string& package,
                            const ByteBuffer& bytes) {
    RunState& state = context.state;
    std::string why;
    std::optional<PackageStaging> staging = Stage(state, package, why);
    if (!staging) return Failed(state, package + " not started: " + why);
    const std::string name = FileNamePart(package);
    if (const Outcome written = staging->WriteProgram(name, bytes); !written)
        return Failed(state, package + " not started: " + written.Cause());
    const std::string installer = staging->Folder() + name;
    return StartInstaller(state, installer, package, std::move(*staging));
}

// Steps 5 to 9: unpack, choose and start the installer, or hand the package to the user. The
// checked bytes are unpacked into a staging folder, where the installer is chosen and started.
Installation InstallZip(ActionContext& context, const std::string& package, const ByteBuffer& bytes,
                        const std::string& driverName) {
    RunState& state = context.state;
    std::string why;
    std::optional<PackageStaging> staging = Stage(state, package, why);
    if (!staging) return HandToUser(context, package, bytes, driverName, why);
    // The package's own name without ".zip", as the folder it unpacks into.
    const std::string stem = FileNamePart(package.substr(0, package.size() - 4));
    platform::FileDescriptor folder;
    if (const Outcome made = staging->MakeFolder(stem, folder); !made) {
        AppendActivityLog(state,
                          "Info-install: " + package + " cannot be unpacked: " + made.Cause());
        return HandToUser(context, package, bytes, driverName,
                          "cannot be unpacked: " + made.Cause());
    }
    const ZipExtraction unpacked = UnpackZipBytes(bytes, folder.Get(), context.dialogs);
    Pause();
    // An installer is started only from a whole package: without the files beside it, or with
    // another program standing in for an installer that was left out, it would run wrong.
    if (!unpacked.Complete()) {
        why = "did not unpack completely (" + LeftOutText(unpacked) + ")";
        AppendActivityLog(state, "Info-install: " + package + " " + why);
        return HandToUser(context, package, bytes, driverName, why);
    }

    const std::vector<std::pair<std::string, std::string>> programs = staging->ListPrograms(stem);
    const int chosen = ChooseInstaller(programs, state.OsKeywords);
    if (chosen >= 0) {
        std::string path = platform::AnsiLower(programs[static_cast<std::size_t>(chosen)].first);
        const std::string installer =
            AddTrailingBackslash(path) +
            platform::AnsiLower(programs[static_cast<std::size_t>(chosen)].second);
        return StartInstaller(state, installer, package, std::move(*staging));
    }
    return HandToUser(context, package, bytes, driverName, {}, "holds no program to start");
}

// The staging folder of a cycle goes once its installation is over: after the user's "Done",
// when its installer has ended too (a program that has only just started may not have read its
// own file yet). One still in use, or that could not be removed, is left and logged.
void EndStaging(RunState& state, Installation& installation) {
    const std::string folder = installation.staging.Folder();
    if (!installation.staging.Made()) return;
    if (installation.pid != 0 && !WaitForStartedProgram(installation.pid, kInstallerEndGrace)) {
        installation.staging.Keep();
        AppendActivityLog(state, "Info-install: " + folder + " is left for " +
                                     installation.installer + ", which still runs");
        return;
    }
    if (const Outcome removed = installation.staging.Remove(); !removed)
        AppendActivityLog(state,
                          "Info-install: " + folder + " could not be removed: " + removed.Cause());
}

}  // namespace

int ChooseInstaller(const std::vector<std::pair<std::string, std::string>>& programs,
                    const std::array<std::string, 3>& osKeywords) {
    const auto lower = [](const std::string& text) { return platform::AnsiLower(text); };
    const std::vector<std::function<bool(const std::string&, const std::string&)>> passes = {
        [&](const std::string& folder, const std::string& name) {
            return name == "setup.exe" && folder.find(osKeywords[0]) != std::string::npos;
        },
        [&](const std::string& folder, const std::string& name) {
            return name == "setup.exe" && folder.find(osKeywords[1]) != std::string::npos;
        },
        [&](const std::string& folder, const std::string& name) {
            return name == "setup.exe" && folder.find(osKeywords[2]) != std::string::npos;
        },
        [](const std::string&, const std::string& name) { return name == "setup.exe"; },
        [](const std::string&, const std::string& name) {
            return name.find(".exe") != std::string::npos &&
                   (name.find("setup") != std::string::npos ||
                    name.find("instal") != std::string::npos);
        },
        [](const std::string&, const std::string& name) {
            return name.find(".exe") != std::string::npos;
        },
    };
    for (const auto& pass : passes) {
        for (std::size_t row = 0; row < programs.size(); ++row) {
            if (pass(lower(programs[row].first), lower(programs[row].second)))
                return static_cast<int>(row);
        }
    }
    return -1;
}

void InstallDownloadedDrivers(ActionContext& context) {
    RunState& state = context.state;
    ListView& list = context.Results();
    for (int cycles = 0; cycles < kMaxActionCycles; ++cycles) {
        const std::string package(state.InstallList.Cell(0, 0));
        std::string driverName;
        const auto carriesPackage = SubItemIs(kResultsPackageColumn, package);
        MarkRowsWorking(list, carriesPackage, [&](const ListItem& item) {
            driverName = item.text;
            return std::string(kInstallingStatus);
        });

        Installation installation;
        const std::string kind =
            platform::AnsiLower(package.substr(package.size() < 4 ? 0 : package.size() - 4));
        ByteBuffer bytes;
        if (const std::string refused = CheckPackage(context, package, driverName, bytes);
            !refused.empty()) {
            // A package changed or lost since its download is never started.
            AppendActivityLog(state, "Info-package: " + package + " not started: " + refused);
            installation = {std::string(kInstallationFailedStatus),
                            package + " not started: " + refused,
                            {},
                            0,
                            {}};
        } else if (kind == ".exe") {
            installation = InstallProgram(context, package, bytes);
        } else if (kind == ".zip") {
            installation = InstallZip(context, package, bytes, driverName);
        } else {
            // Nothing here can start an .msi or another kind: the user installs it.
            installation = HandToUser(context, package, bytes, driverName, {},
                                      "is of a kind nothing here starts");
        }
        bytes = ByteBuffer();

        WriteSchedule(state, "2");
        // Nothing was started on an installation seen from outside: no installer to wait for.
        // Without a window the installer itself is waited for instead of the user's "Done".
        const bool awaited = installation.pid != 0 && state.installerWaitSeconds > 0;
        if (awaited) AwaitInstaller(state, installation);
        const bool waits = !state.offlineInstallation && state.installerWaitSeconds == 0;
        if (waits) context.installDialog.SetTimerInterval(kInstallWaitInterval);
        const bool failed = installation.status == kInstallationFailedStatus;
        ForEachRowOfFirstRun(list, carriesPackage, [&](int row, ListItem& item) {
            ListSubItem& cell = item.SubItem(kResultsStatusColumn);
            cell.foreColor = failed ? kDownloadFailedColor : kCompleteStatusColor;
            cell.bold = false;
            cell.text = installation.status;
            item.cause = installation.cause;
            list.EnsureVisible(row);
        });
        for (ListItem& item : list.items) {
            if (item.SubItem(kResultsPackageColumn).text == package)
                item.SubItem(kResultsPackageColumn).text.clear();
        }
        BuildActionLists(state, context.manager, kRebuildDriverUpdates);
        KeepResultsState(state, list);

        if (waits) {
            context.installDialog.FormLabel[1].caption = driverName;
            context.installDialog.ShowModal(context.dialogs);
        }
        EndStaging(state, installation);
        WriteSchedule(state, "1");
        if (state.InstallList.Cell(0, 0).empty()) return;
    }
}

}  // namespace tandrel
