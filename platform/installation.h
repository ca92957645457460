#pragma once
// A machine folder that is the root of a Windows installation (a Windows disk mounted on
// Linux) rather than a Wine prefix: it holds Windows/System32/config/SYSTEM, names matched
// without regard to case (MachineRoot knows which form a machine has). The folder itself is
// drive C:; HKLM\SYSTEM and HKLM\SOFTWARE are the binary hives in config/, HKEY_CURRENT_USER
// the NTUSER.DAT of the chosen profile. Every name is looked up through the machine's root.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tandrel::platform {

class MachineRoot;

// The place below the root of Windows/System32/config/<name>, a regular file; nullopt when
// there is none.
std::optional<std::string> InstallationHivePlace(const MachineRoot& root, std::string_view name);
// Its host path, for tests and tools that look at the hive from outside.
std::optional<std::filesystem::path> InstallationHiveFile(const std::filesystem::path& machine,
                                                          std::string_view name);

struct InstallationProfile {
    std::string name;   // the profile folder's name
    std::string place;  // its NTUSER.DAT, below the root
};

// The users' profiles: folders of "Users" and "Documents and Settings" that hold an NTUSER.DAT,
// in name order, without the templates and service accounts every installation has.
std::vector<InstallationProfile> InstallationProfiles(const MachineRoot& root);

// The profile whose hive is HKEY_CURRENT_USER: the one `wanted` names (TANDREL_USER when empty
// and set), else the only one. nullopt with `why` when there is none, several and none named,
// or the named one is missing; `why` lists the profiles there are.
std::optional<InstallationProfile> ChooseInstallationProfile(const MachineRoot& root,
                                                             std::string wanted, std::string& why);

}  // namespace tandrel::platform
