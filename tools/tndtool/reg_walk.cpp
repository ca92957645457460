// tndtool reg walk: the values under a registry key of a machine folder, as the program's walk
// sees them (RegistryValueTable), written as TSV.

#include <filesystem>
#include <iostream>
#include <sstream>

#include "engine/registry.h"
#include "platform/codepage.h"
#include "platform/machine.h"
#include "platform/registry.h"
#include "tools/tndtool/commands.h"
#include "tools/tndtool/tsv.h"

namespace tandrel::tool {
namespace {

constexpr const char* kUsage = "usage: tndtool reg walk --machine DIR ROOT PATH";

bool RootFromName(const std::string& name, std::uint32_t& root) {
    const std::string upper = platform::AnsiUpper(name);
    if (upper == "HKLM" || upper == "HKEY_LOCAL_MACHINE") {
        root = HKEY_LOCAL_MACHINE;
    } else if (upper == "HKCU" || upper == "HKEY_CURRENT_USER") {
        root = HKEY_CURRENT_USER;
    } else {
        return false;
    }
    return true;
}

// The platform reports a registry file that did not load on standard error, as the program.
// The tool speaks for itself: those lines are held while the machine is read and said again
// under its name, unless the tool replaces them by its own error.
class HeldErrors {
public:
    HeldErrors() : saved_(std::cerr.rdbuf(held_.rdbuf())) {}
    ~HeldErrors() { Release(); }
    HeldErrors(const HeldErrors&) = delete;
    HeldErrors& operator=(const HeldErrors&) = delete;

    void Drop() {
        Restore();
        held_.str({});
    }

    void Release() {
        Restore();
        std::istringstream lines(held_.str());
        held_.str({});
        for (std::string line; std::getline(lines, line);) {
            for (const std::string_view name : {"tandrel: ", "tndtool: "}) {
                if (line.rfind(name, 0) == 0) line.erase(0, name.size());
            }
            std::cerr << "tndtool: " << line << '\n';
        }
    }

private:
    void Restore() {
        if (saved_) std::cerr.rdbuf(saved_);
        saved_ = nullptr;
    }

    std::ostringstream held_;
    std::streambuf* saved_;
};

}  // namespace

int RunRegWalk(const Arguments& args) {
    if (args.size() != 4 || args[0] != "--machine") return Fail(kUsage);
    const std::filesystem::path folder = args[1];
    std::uint32_t root = 0;
    if (!RootFromName(args[2], root)) {
        return Fail("unknown root '" + args[2] +
                    "' (HKLM, HKEY_LOCAL_MACHINE, HKCU or HKEY_CURRENT_USER)");
    }
    std::error_code ec;
    if (!std::filesystem::is_directory(folder, ec))
        return Fail("no machine folder " + folder.string());

    HeldErrors held;
    platform::UseMachine(folder);
    platform::MachineRegistry& registry = platform::CurrentMachine().Registry();
    const auto& hive = root == HKEY_LOCAL_MACHINE ? registry.MachineHive() : registry.UserHive();
    if (!hive.LoadError().empty()) {
        held.Drop();
        return Fail("registry file " + hive.LoadError());
    }

    const std::string path = platform::Utf8ToAnsi(args[3]);
    platform::ScopedRegKey key(registry);
    if (registry.OpenKey(root, path, key.Handle()) != platform::kRegSuccess) {
        return Fail("no key '" + args[3] + "' under " + args[2] + " in " + hive.File().string());
    }

    StringTable table(3);
    WalkRegistry(root, path, table, false);
    held.Release();
    WriteTsvTable(table, std::cout);
    std::cout.flush();
    return std::cout ? kExitOk : Fail("cannot write the output");
}

}  // namespace tandrel::tool
