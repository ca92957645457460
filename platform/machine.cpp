/*
 * Owns the machine folder, the MachineRoot over it and a registry built on first use from the root
 * and the chosen user. ChooseUser drops the registry, so the next Registry() builds it for the new
 * user.
 */
#include "platform/machine.h"

#include <cstdlib>
#include <memory>
#include <utility>

#include "platform/registry.h"

namespace tandrel::platform {
// root_ is built from folder_ after the move, which works because folder_ is declared first.
Machine::Machine(std::filesystem::path folder) : folder_(std::move(folder)), root_(folder_) {}

Machine::~Machine() = default;

MachineRegistry& Machine::Registry() {
    if (!registry_) registry_ = std::make_unique<MachineRegistry>(root_, user_);
    return *registry_;
}

void Machine::ChooseUser(std::string user) {
    user_ = std::move(user);
    registry_.reset();
}

std::filesystem::path MachineFolderFromEnvironment() {
    if (const char* m = std::getenv("TANDREL_MACHINE"); m && *m) return m;
    if (const char* w = std::getenv("WINEPREFIX"); w && *w) return w;
    const char* home = std::getenv("HOME");
    return std::filesystem::path(home && *home ? home : "/") / ".wine";
}

}  // namespace tandrel::platform
