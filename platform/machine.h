#pragma once
// The machine the program looks at: a folder laid out like a Wine prefix (system.reg, user.reg,
// drive_c/, ...). Both programs see exactly one machine, installed at start-up; tests install
// their own copy of a sample machine.

#include <filesystem>

namespace tandrel::platform {

class Machine {
public:
    explicit Machine(std::filesystem::path folder);
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;
    ~Machine();

    const std::filesystem::path& Folder() const { return folder_; }

private:
    std::filesystem::path folder_;
};

// TANDREL_MACHINE, else $WINEPREFIX, else ~/.wine.
std::filesystem::path MachineFolderFromEnvironment();

// The machine in use; the first call without UseMachine() takes the one from the environment.
Machine& CurrentMachine();

// Replaces the machine in use (and everything loaded from the previous one).
void UseMachine(const std::filesystem::path& folder);

}  // namespace tandrel::platform
