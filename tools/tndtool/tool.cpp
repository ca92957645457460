// The command table of tndtool and its one error path.

#include <algorithm>
#include <iostream>

#include "tools/tndtool/commands.h"

namespace tandrel::tool {
namespace {

constexpr const char* kUsage =
    "usage:\n"
    "  tndtool table cat [--raw] FILE|-\n"
    "  tndtool table make [--raw] --columns N FILE|-\n"
    "  tndtool b222 encode DECIMAL\n"
    "  tndtool b222 decode TEXT\n"
    "  tndtool reg walk --machine DIR ROOT PATH\n"
    "  tndtool keygen --public FILE --secret FILE\n"
    "  tndtool sign --secret FILE FILE...\n"
    "  tndtool verify [--public FILE | --trusted FILE] FILE\n"
    "  tndtool db build --manifest FILE --packages DIR --out FILE\n";

struct Command {
    const char* group;
    const char* name;  // nullptr: the command is its group's word alone
    int (*run)(const Arguments&);
};

constexpr Command kCommands[] = {
    {"table", "cat", RunTableCat},     {"table", "make", RunTableMake},
    {"b222", "encode", RunB222Encode}, {"b222", "decode", RunB222Decode},
    {"reg", "walk", RunRegWalk},       {"keygen", nullptr, RunKeygen},
    {"sign", nullptr, RunSign},        {"verify", nullptr, RunVerify},
    {"db", "build", RunDbBuild},
};

}  // namespace

int Fail(const std::string& message) {
    std::cerr << "tndtool: " << message << '\n';
    return kExitBadInput;
}

int RunTool(const Arguments& args) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i].find('\0') != std::string::npos)
            return Fail("argument " + std::to_string(i + 1) + " holds a NUL byte");
    }
    if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
        std::cout << kUsage;
        return kExitOk;
    }
    for (const auto& command : kCommands) {
        const std::size_t words = command.name ? 2 : 1;
        if (args.size() >= words && args[0] == command.group &&
            (!command.name || args[1] == command.name))
            return command.run(
                Arguments(args.begin() + static_cast<std::ptrdiff_t>(words), args.end()));
    }
    std::string given;
    for (std::size_t i = 0; i < args.size() && i < 2; ++i) given += (i ? " " : "") + args[i];
    return Fail(given.empty() ? "no command given (tndtool --help lists them)"
                              : "unknown command '" + given + "' (tndtool --help lists them)");
}

}  // namespace tandrel::tool
