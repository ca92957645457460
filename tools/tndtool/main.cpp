// tndtool: the maker's command-line tool.

#include <iostream>
#include <string>
#include <vector>

#include "tools/tndtool/commands.h"

namespace {

constexpr const char* kUsage =
    "usage:\n"
    "  tndtool table cat [--raw] FILE|-\n"
    "  tndtool table make [--raw] --columns N FILE|-\n"
    "  tndtool b222 encode DECIMAL\n"
    "  tndtool b222 decode TEXT\n"
    "  tndtool reg walk --machine DIR ROOT PATH\n";

struct Command {
    const char* group;
    const char* name;
    int (*run)(const tandrel::tool::Arguments&);
};

constexpr Command kCommands[] = {
    {"table", "cat", tandrel::tool::RunTableCat},
    {"table", "make", tandrel::tool::RunTableMake},
    {"b222", "encode", tandrel::tool::RunB222Encode},
    {"b222", "decode", tandrel::tool::RunB222Decode},
    {"reg", "walk", tandrel::tool::RunRegWalk},
};

}  // namespace

namespace tandrel::tool {

int Fail(const std::string& message) {
    std::cerr << "tndtool: " << message << '\n';
    return kExitBadInput;
}

}  // namespace tandrel::tool

int main(int argc, char** argv) {
    std::ios::sync_with_stdio(false);
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
        std::cout << kUsage;
        return 0;
    }
    if (args.size() >= 2) {
        for (const auto& command : kCommands) {
            if (args[0] == command.group && args[1] == command.name)
                return command.run(tandrel::tool::Arguments(args.begin() + 2, args.end()));
        }
    }
    std::string given;
    for (std::size_t i = 0; i < args.size() && i < 2; ++i) given += (i ? " " : "") + args[i];
    return tandrel::tool::Fail(given.empty() ? "no command given (tndtool --help lists them)"
                                             : "unknown command '" + given + "' (tndtool --help lists them)");
}
