#pragma once
// The machine the program looks at: a folder laid out like a Wine prefix (system.reg, user.reg,
// drive_c/, ...) or a Windows installation's root. Each program's entry point chooses one and
// hands it to what needs it (the run state carries it); nothing below fetches it on its own.

#include <filesystem>
#include <memory>
#include <string>
#include <utility>

#include "platform/machine_root.h"

namespace tandrel::platform {

class MachineRegistry;

class Machine {
public:
    explicit Machine(std::filesystem::path folder);
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;
    ~Machine();

    const std::filesystem::path& Folder() const { return folder_; }

    // The machine's root folder, through which every file of the machine is reached; its form
    // (Wine prefix or Windows installation) is known from the start.
    const MachineRoot& Root() const { return root_; }
    bool IsInstallation() const { return root_.IsInstallation(); }

    // The program's own folder (trusted.pub, the updater): not a machine file, but reachable by
    // its Z: path through HostPath, and nothing else on Z: is.
    void SetApplicationFolder(std::filesystem::path folder) {
        applicationFolder_ = std::move(folder);
    }
    const std::filesystem::path& ApplicationFolder() const { return applicationFolder_; }

    // The machine's registry: system.reg and user.reg (or a Windows installation's hives), each
    // loaded on first use.
    MachineRegistry& Registry();

    // On a Windows installation, the profile whose NTUSER.DAT is HKEY_CURRENT_USER; empty takes
    // TANDREL_USER or the only profile. Choosing drops what the registry had loaded.
    void ChooseUser(std::string user);
    const std::string& User() const { return user_; }

private:
    std::filesystem::path folder_;
    MachineRoot root_;
    std::filesystem::path applicationFolder_;
    std::string user_;
    std::unique_ptr<MachineRegistry> registry_;
};

// TANDREL_MACHINE, else $WINEPREFIX, else ~/.wine.
std::filesystem::path MachineFolderFromEnvironment();

}  // namespace tandrel::platform
