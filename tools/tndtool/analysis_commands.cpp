// tndtool inventory / analyse: the devices of a machine folder, and the whole analysis without
// a window, through the program's own start-up and analysis with dialogs that answer.

#include <filesystem>
#include <iostream>
#include <optional>

#include "app/headless.h"
#include "app/main_program.h"
#include "forms/run_state.h"
#include "forms/saved_results.h"
#include "inventory/detect_devices.h"
#include "platform/codepage.h"
#include "platform/machine.h"
#include "platform/registry.h"
#include "tools/tndtool/commands.h"
#include "tools/tndtool/held_errors.h"
#include "tools/tndtool/tsv.h"

namespace tandrel::tool {
namespace {

namespace fs = std::filesystem;

constexpr const char* kInventoryUsage = "usage: tndtool inventory --machine DIR";
constexpr const char* kAnalyseUsage =
    "usage: tndtool analyse --machine DIR [--resume] [--trusted FILE] [--json]";

// The names of the saved table's columns, for --json.
constexpr const char* kSavedColumnNames[kSavedResultsColumns] = {
    "icon",    "name", "rowColor", "status",   "statusColor", "manufacturer",
    "version", "date", "sortCode", "download", "package",     "files",
    "inf",     "hash", "spare1",   "spare2"};

// Opens the machine folder; nullopt with the message printed when it cannot be used.
std::optional<int> UseMachineFolder(const fs::path& folder) {
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) return Fail("no machine folder " + folder.string());
    if (!fs::is_regular_file(folder / "system.reg", ec))
        return Fail("no system.reg in the machine folder " + folder.string());
    HeldErrors held;
    platform::UseMachine(folder);
    const auto& hive = platform::CurrentMachine().Registry().MachineHive();
    if (!hive.LoadError().empty()) {
        held.Drop();
        return Fail("registry file " + hive.LoadError());
    }
    return std::nullopt;
}

// A cell as a JSON string: the system's code page to UTF-8, control characters escaped.
std::string JsonString(std::string_view cell) {
    std::string out = "\"";
    for (const char c : platform::AnsiToUtf8(cell)) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20) {
            static constexpr char kHex[] = "0123456789abcdef";
            out += "\\u00";
            out += kHex[byte >> 4];
            out += kHex[byte & 15];
        } else {
            out += c;
        }
    }
    return out + "\"";
}

void WriteJsonRows(const StringTable& table, std::ostream& out) {
    out << "[";
    bool first = true;
    for (int row = 0; row < table.RowCount(); ++row) {
        if (table.Cell(row, 1).empty() && table.Cell(row, 0).empty()) continue;
        out << (first ? "\n  {" : ",\n  {");
        first = false;
        for (int column = 0; column < kSavedResultsColumns; ++column) {
            out << (column ? ", " : "") << '"' << kSavedColumnNames[column]
                << "\": " << JsonString(table.Cell(row, column));
        }
        out << "}";
    }
    out << (first ? "]\n" : "\n]\n");
}

}  // namespace

int RunInventory(const Arguments& args) {
    if (args.size() != 2 || args[0] != "--machine") return Fail(kInventoryUsage);
    if (const auto failed = UseMachineFolder(args[1])) return *failed;
    RunState state;
    DetectDevices(state);
    WriteTsvTable(state.DeviceTable, std::cout);
    std::cout.flush();
    return std::cout ? kExitOk : Fail("cannot write the output");
}

int RunAnalyse(const Arguments& args) {
    std::string machine;
    std::string trusted;
    bool resume = false;
    bool json = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if ((a == "--machine" || a == "--trusted") && i + 1 < args.size()) {
            std::string& value = a == "--machine" ? machine : trusted;
            if (!value.empty()) return Fail(kAnalyseUsage);
            value = args[++i];
        } else if (a == "--resume") {
            resume = true;
        } else if (a == "--json") {
            json = true;
        } else {
            return Fail(kAnalyseUsage);
        }
    }
    if (machine.empty()) return Fail(kAnalyseUsage);
    if (const auto failed = UseMachineFolder(machine)) return *failed;
    std::error_code ec;
    if (!trusted.empty() && !fs::is_regular_file(trusted, ec))
        return Fail("no trusted keys file " + trusted);

    HeadlessDialogs dialogs;
    HeadlessHost host;
    MainProgram program(dialogs, host);
    program.analysisPolicy.waitForDriverDatabase = false;
    program.analysisPolicy.checkSelfUpdate = false;
    program.state.trustedKeysFile = trusted;
    if (!resume) program.steps.restoreResultsState = [] { return false; };
    program.Initialize();
    program.Load();

    if (host.ended || program.state.CurrentPage != kResultsPage) {
        std::string why = program.analysis.DriverDatabaseProblem();
        if (why.empty() && !dialogs.messages.empty())
            why = platform::AnsiToUtf8(dialogs.messages.back().text);
        std::cerr << "tndtool: the analysis could not finish: "
                  << (why.empty() ? "the program ended" : why) << '\n';
        if (!program.state.trustedKeysProblem.empty())
            std::cerr << "tndtool: trusted keys: " << program.state.trustedKeysProblem << '\n';
        return kExitNotCompleted;
    }
    const StringTable table = SavedResultsTable(program.manager.FormListView[0]);
    if (json) {
        WriteJsonRows(table, std::cout);
    } else if (program.manager.FormListView[0].Count() > 0) {
        WriteTsvTable(table, std::cout);
    }
    std::cout.flush();
    return std::cout ? kExitOk : Fail("cannot write the output");
}

}  // namespace tandrel::tool
