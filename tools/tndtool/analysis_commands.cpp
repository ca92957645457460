// tndtool inventory / analyse / apply: the devices of a machine folder, the whole analysis without
// a window, and the apply commands on its saved results, through the program's own code with
// dialogs that answer.

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "app/headless.h"
#include "app/main_program.h"
#include "engine/registry.h"
#include "forms/run_state.h"
#include "forms/saved_results.h"
#include "inventory/detect_devices.h"
#include "platform/codepage.h"
#include "platform/installation.h"
#include "platform/machine.h"
#include "platform/registry.h"
#include "tools/tndtool/commands.h"
#include "tools/tndtool/json_output.h"
#include "tools/tndtool/progress_line.h"
#include "tools/tndtool/tsv.h"

namespace tandrel::tool {
namespace {

namespace fs = std::filesystem;

// Opens the machine folder (a Wine prefix, or a Windows installation with the profile `user`
// or the only one) into `machine`; nullopt when it can be used, else the exit code with the
// message printed.
std::optional<int> OpenMachineFolder(const fs::path& folder, const std::string& user,
                                     std::unique_ptr<platform::Machine>& machine) {
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) return Fail("no machine folder " + folder.string());
    auto opened = std::make_unique<platform::Machine>(folder);
    if (opened->IsInstallation()) {
        std::string why;
        const auto chosen = platform::ChooseInstallationProfile(opened->Root(), user, why);
        if (!chosen) return Fail(folder.string() + ": " + why);
        opened->ChooseUser(chosen->name);
    } else if (!fs::is_regular_file(folder / "system.reg", ec)) {
        return Fail("no system.reg in the machine folder " + folder.string() +
                    ", nor Windows/System32/config/SYSTEM");
    }
    machine = std::move(opened);
    const auto& hive = machine->Registry().MachineHive();
    if (!hive.LoadError().empty()) return Fail("registry file " + hive.LoadError());
    return std::nullopt;
}

const char* AnswerName(MessageAnswer answer) {
    switch (answer) {
        case MessageAnswer::Ok:
            return "OK";
        case MessageAnswer::Cancel:
            return "Cancel";
        case MessageAnswer::Abort:
            return "Abort";
        case MessageAnswer::Retry:
            return "Retry";
        case MessageAnswer::Ignore:
            return "Ignore";
        case MessageAnswer::Yes:
            return "Yes";
        case MessageAnswer::No:
            return "No";
    }
    return "?";
}

// What is wrong with the machine's registry files, as far as the run read them, on standard
// error: they are read but not written.
void ReportRegistryProblems(platform::Machine& machine) {
    for (const std::string& problem : RegistryFileProblems(machine))
        std::cerr << "tndtool: registry file " << problem << '\n';
}

// A Windows folder the registry names off the machine's drive C: is refused, and said so.
void ReportRefusedWindowsFolder(const RunState& state) {
    if (!state.windowsFolderProblem.empty())
        std::cerr << "tndtool: " << platform::AnsiToUtf8(state.windowsFolderProblem) << '\n';
}

// Each message the window would have shown, on standard error, with the answer it was given
// where it asked something.
void SayMessage(const MessageRequest& request, MessageAnswer answer) {
    std::string text = platform::AnsiToUtf8(request.text);
    for (std::size_t at; (at = text.find("\r\n")) != std::string::npos;) text.replace(at, 2, " ");
    std::cerr << "tndtool: "
              << (request.title.empty() ? "Tandrel" : platform::AnsiToUtf8(request.title)) << ": "
              << text;
    if (request.buttons != MessageButtons::Ok) std::cerr << " [" << AnswerName(answer) << "]";
    std::cerr << '\n';
}

// The options both commands share.
struct RunOptions {
    std::string machine;
    std::string trusted;
    std::string rows;
    std::string user;
    std::string installTimeout;
    bool resume = false;
    bool json = false;
    bool quiet = false;
};

bool ParseRunOptions(const Arguments& args, bool apply, RunOptions& options) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        std::string* value = a == "--machine"         ? &options.machine
                             : a == "--trusted"       ? &options.trusted
                             : a == "--user"          ? &options.user
                             : apply && a == "--rows" ? &options.rows
                                                      : nullptr;
        if (value && i + 1 < args.size() && value->empty()) {
            *value = args[++i];
        } else if (!apply && a == "--resume") {
            options.resume = true;
        } else if (a == "--json") {
            options.json = true;
        } else if (a == "--quiet") {
            options.quiet = true;
        } else if (apply && a == "--install-timeout") {
            if (!TakeValue(args, i, options.installTimeout)) return false;
        } else {
            return false;
        }
    }
    return !options.machine.empty();
}

// The machine folder and the trusted keys file of the options; nullopt when both can be used.
std::optional<int> OpenRunMachine(const RunOptions& options,
                                  std::unique_ptr<platform::Machine>& machine) {
    if (const auto failed = OpenMachineFolder(options.machine, options.user, machine))
        return failed;
    std::error_code ec;
    if (!options.trusted.empty() && !fs::is_regular_file(options.trusted, ec))
        return Fail("no trusted keys file " + options.trusted);
    return std::nullopt;
}

// The program without a window on the machine folder, as both commands run it.
struct HeadlessProgram {
    HeadlessProgram(platform::Machine& machine, const RunOptions& options)
        : program{machine, dialogs, host}, progress{program, options.quiet} {
        program.analysisPolicy.waitForDriverDatabase = false;
        program.analysisPolicy.checkSelfUpdate = false;
        program.analysisPolicy.refetchBrokenIntegrityDatabase = false;
        program.state.trustedKeysFile = options.trusted;
        dialogs.installDialog = &program.formInstall;
        dialogs.onMessage = SayMessage;
    }
    ~HeadlessProgram() {
        progress.End();
        ReportRegistryProblems(MachineOf(program.state));
    }
    HeadlessProgram(const HeadlessProgram&) = delete;
    HeadlessProgram& operator=(const HeadlessProgram&) = delete;
    // Why the program ended before its results page, for standard error.
    std::string Failure() const {
        std::string why = program.analysis.DriverDatabaseProblem();
        if (why.empty() && !dialogs.messages.empty())
            why = platform::AnsiToUtf8(dialogs.messages.back().text);
        if (why.empty()) why = "the program ended";
        if (!program.state.trustedKeysProblem.empty())
            why += " (trusted keys: " + program.state.trustedKeysProblem + ")";
        return why;
    }
    // Another run holds the machine: nothing was done (the message said so).
    int AnotherRun() const { return kExitAnotherRun; }
    // Says on standard error what the run could not keep on disk; false when it kept all.
    bool ReportNotKept() const {
        const RunState& state = program.state;
        bool any = false;
        const auto say = [&any](const char* what, const std::string& why) {
            if (why.empty()) return;
            std::cerr << "tndtool: " << what << platform::AnsiToUtf8(why) << '\n';
            any = true;
        };
        say("the data folder could not be made: ", state.dataFolderProblem);
        say("the results could not be saved: ", state.resultsSaveProblem);
        say("the integrity database could not be kept: ", state.integrityCopyProblem);
        say("the driver database could not be kept: ", state.driverDatabaseCopyProblem);
        return any;
    }

    HeadlessDialogs dialogs;
    HeadlessHost host;
    MainProgram program;
    // Ended before the output is written.
    TerminalProgress progress;
};

// How long apply waits for each installer it starts: half an hour.
constexpr int kDefaultInstallTimeout = 1800;

// A whole number of seconds from 1 on, `fallback` for none given; nullopt on anything else.
std::optional<int> ParseSeconds(const std::string& text, int fallback) {
    if (text.empty()) return fallback;
    if (text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    const int seconds = std::stoi(text);
    if (seconds < 1) return std::nullopt;
    return seconds;
}

// "1,3,4" as row numbers from 1; nullopt on anything else.
std::optional<std::vector<int>> ParseRows(const std::string& text, int count) {
    std::vector<int> rows;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t comma = std::min(text.find(',', start), text.size());
        const std::string number = text.substr(start, comma - start);
        if (number.empty() || number.size() > 6 ||
            number.find_first_not_of("0123456789") != std::string::npos)
            return std::nullopt;
        const int row = std::stoi(number);
        if (row < 1 || row > count) return std::nullopt;
        rows.push_back(row);
        start = comma + 1;
    }
    return rows;
}

}  // namespace

int RunInventory(const Arguments& args) {
    std::string folder;
    std::string user;
    bool json = false;
    bool quiet = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        bool taken = false;
        if (args[i] == "--machine") {
            taken = TakeValue(args, i, folder);
        } else if (args[i] == "--user") {
            taken = TakeValue(args, i, user);
        } else if (args[i] == "--json") {
            taken = !std::exchange(json, true);
        } else if (args[i] == "--quiet") {
            taken = !std::exchange(quiet, true);
        }
        if (!taken) return FailUsage(RunInventory);
    }
    if (folder.empty()) return FailUsage(RunInventory);
    std::unique_ptr<platform::Machine> machine;
    if (const auto failed = OpenMachineFolder(folder, user, machine)) return *failed;
    RunState state;
    state.machine = machine.get();
    TerminalProgress progress(state, quiet);
    DetectDevices(state);
    progress.End();
    if (json) {
        WriteInventoryJson(state.DeviceTable, std::cout);
    } else {
        WriteTsvTable(state.DeviceTable, std::cout);
    }
    ReportRegistryProblems(*machine);
    return FlushOutput();
}

int RunAnalyse(const Arguments& args) {
    RunOptions options;
    if (!ParseRunOptions(args, false, options)) return FailUsage(RunAnalyse);
    std::unique_ptr<platform::Machine> machine;
    if (const auto failed = OpenRunMachine(options, machine)) return *failed;

    HeadlessProgram run(*machine, options);
    MainProgram& program = run.program;
    if (!options.resume) program.steps.restoreResultsState = [] { return false; };
    program.Initialize();
    program.Load();
    ReportRefusedWindowsFolder(program.state);
    run.progress.End();
    if (program.AnotherRunHoldsTheMachine()) return run.AnotherRun();
    if (run.host.ended || program.state.CurrentPage != kResultsPage) {
        std::cerr << "tndtool: the analysis could not finish: " << run.Failure() << '\n';
        return kExitNotCompleted;
    }
    const StringTable table = SavedResultsTable(program.manager.FormListView[0]);
    if (options.json) {
        // The analysis wrote the offers' dates over the installed drivers': the registry's.
        RunState detected;
        detected.machine = machine.get();
        DetectDevices(detected);
        WriteAnalyseJson(program.manager.FormListView[0], detected.DeviceTable, std::cout);
    } else if (program.manager.FormListView[0].Count() > 0) {
        WriteTsvTable(table, std::cout);
    }
    // The analysis worked, but what these files name went unchecked.
    for (const std::string& file : program.state.unreadableFiles)
        std::cerr << "tndtool: could not read " << platform::AnsiToUtf8(file) << '\n';
    if (!program.state.driverDatabaseAgeWarning.empty())
        std::cerr << "tndtool: " << program.state.driverDatabaseAgeWarning << '\n';
    // The list printed is of no use to a later apply when it was not kept.
    if (run.ReportNotKept()) return FlushOutput(kExitNotCompleted);
    return FlushOutput(program.state.driverDatabaseAgeWarning.empty() ? kExitOk : kExitOldDatabase);
}

int RunApply(const Arguments& args) {
    RunOptions options;
    if (!ParseRunOptions(args, true, options)) return FailUsage(RunApply);
    const auto installTimeout = ParseSeconds(options.installTimeout, kDefaultInstallTimeout);
    if (!installTimeout) return FailUsage(RunApply);
    std::unique_ptr<platform::Machine> machine;
    if (const auto failed = OpenRunMachine(options, machine)) return *failed;

    HeadlessProgram run(*machine, options);
    MainProgram& program = run.program;
    program.state.installerWaitSeconds = *installTimeout;
    // Only the saved results of an analysis are applied; this command analyses nothing.
    bool saved = true;
    program.steps.fullAnalysis = [&] {
        saved = false;
        program.EndProgram();
    };
    program.Initialize();
    program.Load();
    ReportRefusedWindowsFolder(program.state);
    if (program.AnotherRunHoldsTheMachine()) return run.AnotherRun();
    if (!saved) {
        std::cerr << "tndtool: no saved results on this machine (tndtool analyse makes them)\n";
        return kExitNotCompleted;
    }
    if (run.host.ended || program.state.CurrentPage != kResultsPage) {
        std::cerr << "tndtool: the saved results could not be shown: " << run.Failure() << '\n';
        return kExitNotCompleted;
    }

    ListView& list = program.manager.FormListView[0];
    std::vector<std::string> before;
    for (const ListItem& item : list.items)
        before.push_back(item.SubItem(kResultsStatusColumn).text);
    if (options.rows.empty()) {
        program.CommandClick(1);
    } else {
        const auto rows = ParseRows(options.rows, list.Count());
        if (!rows) {
            return Fail("bad --rows '" + options.rows + "' (row numbers from 1 to " +
                        std::to_string(list.Count()) + ", separated by commas)");
        }
        for (const int row : *rows) {
            list.selectedIndex = row - 1;
            program.CommandClick(8);
        }
    }
    run.progress.End();

    // Each row the run touched, with its final status.
    const std::vector<AppliedRow> touched = AppliedRows(list, before);
    bool allWell = true;
    for (const AppliedRow& row : touched) allWell &= row.ok;
    if (options.json) {
        WriteApplyJson(touched, std::cout);
    } else if (!touched.empty()) {
        StringTable table(3);
        for (const AppliedRow& row : touched) {
            AddTableRow(table);
            table.SetCell(table.LastRow(), 0, std::to_string(row.row));
            table.SetCell(table.LastRow(), 1, row.name);
            table.SetCell(table.LastRow(), 2, row.statusText);
        }
        WriteTsvTable(table, std::cout);
    }
    // Updates left alone for want of a verified driver database are not applied either.
    allWell &= !program.state.updatesNotChecked;
    if (run.ReportNotKept()) return FlushOutput(kExitNotCompleted);
    return FlushOutput(allWell ? kExitOk : kExitCheckFailed);
}

}  // namespace tandrel::tool
