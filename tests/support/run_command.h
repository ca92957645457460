#pragma once
// Runs a program with an argument vector, feeds it standard input and collects its output.

#include <string>
#include <vector>

namespace tandrel::test {

struct CommandResult {
    int exitCode = -1;  // -1 when the program could not be started or did not exit normally
    std::string out;
    std::string err;
};

CommandResult RunCommand(const std::vector<std::string>& argv, const std::string& input = {});

}  // namespace tandrel::test
