#pragma once
// tndtool as a process, for the tests of its commands.

#include <string>
#include <vector>

#include "tests/support/run_command.h"

namespace tandrel::test {

// Runs tndtool with `args`, feeding it `input` on its standard input.
inline CommandResult Tool(std::vector<std::string> args, const std::string& input = {}) {
    args.insert(args.begin(), TANDREL_TOOL);
    return RunCommand(args, input);
}

}  // namespace tandrel::test
