/*
 * Finds the parts of a Windows installation through a MachineRoot: the hive files under
 * Windows/System32/config and the user profiles that hold an NTUSER.DAT. Entry looks each name up
 * through the root, which gives the spelling found on disk. KindOf checks what a place is by
 * opening it with O_PATH inside the root. ChooseInstallationProfile lists the profiles and picks
 * one by name, by TANDREL_USER or as the only one, and writes the reason into why when it cannot.
 */
#include "platform/installation.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "platform/codepage.h"
#include "platform/file_descriptor.h"
#include "platform/machine_root.h"
#include "platform/paths.h"

namespace tandrel::platform {
namespace {

namespace fs = std::filesystem;

// Yields the entry's spelling on disk joined below folder; an empty folder is the root, so no
// slash is added. Example: folder "Windows" and name "system32", found as "System32", give
// "Windows/System32".
std::optional<std::string> Entry(const MachineRoot& root, const std::string& folder,
                                 std::string_view name) {
    const std::optional<std::string> found = root.Match(folder, name);
    if (!found) return std::nullopt;
    return folder.empty() ? *found : folder + "/" + *found;
}

// The names in a folder (the descriptor is taken over), "." and ".." left out.
std::vector<std::string> FolderEntries(int fd) {
    std::vector<std::string> names;
    // fdopendir takes over fd and closedir closes it; when fdopendir fails the descriptor is
    // closed here, so the caller never closes it.
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return names;
    }
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") names.emplace_back(name);
    }
    ::closedir(dir);
    return names;
}

// The type of what a place leads to inside the root; 0 when nothing is there.
mode_t KindOf(const MachineRoot& root, const std::string& place, int flags = 0) {
    // 0 matches neither S_ISREG nor S_ISDIR, so a missing place fails every type check; with
    // O_NOFOLLOW a final link is looked at itself.
    const FileDescriptor fd(root.Open(place, O_PATH | flags));
    struct stat st {};
    if (!fd.Valid() || ::fstat(fd.Get(), &st) != 0) return 0;
    return st.st_mode;
}

// Profiles that every installation has and no user logs on to.
bool IsSystemProfile(std::string_view name) {
    static constexpr std::string_view kSystem[] = {
        "ALL USERS",    "DEFAULT",        "DEFAULT USER",  "PUBLIC",
        "LOCALSERVICE", "NETWORKSERVICE", "LOCAL SERVICE", "NETWORK SERVICE"};
    // Compared in upper case after conversion to ANSI, so "Default User" or "Public" is left out
    // too.
    const std::string upper = AnsiUpper(Utf8ToAnsi(name));
    return std::find(std::begin(kSystem), std::end(kSystem), upper) != std::end(kSystem);
}

}  // namespace

std::optional<std::string> InstallationHivePlace(const MachineRoot& root, std::string_view name) {
    // Starts at the root (the empty place) and replaces place with each joined part, stopping at
    // the first part that is missing.
    std::optional<std::string> place = std::string();
    for (const std::string_view part : {std::string_view("Windows"), std::string_view("System32"),
                                        std::string_view("config"), name}) {
        place = Entry(root, *place, part);
        if (!place) return std::nullopt;
    }
    // A folder named like the hive does not count.
    if (!S_ISREG(KindOf(root, *place))) return std::nullopt;
    return place;
}

std::optional<fs::path> InstallationHiveFile(const fs::path& machine, std::string_view name) {
    const MachineRoot root(machine);
    const auto place = InstallationHivePlace(root, name);
    if (!place) return std::nullopt;
    return root.HostPathOf(*place);
}

std::vector<InstallationProfile> InstallationProfiles(const MachineRoot& root) {
    std::vector<InstallationProfile> profiles;
    for (const std::string_view parent : {"Users", "Documents and Settings"}) {
        const std::optional<std::string> folder = Entry(root, {}, parent);
        if (!folder) continue;
        FileDescriptor fd(root.Open(*folder, O_RDONLY | O_DIRECTORY | O_NONBLOCK));
        if (!fd.Valid()) continue;
        for (const std::string& name : FolderEntries(fd.Release())) {
            // A profile folder that is a link is nobody's.
            if (!S_ISDIR(KindOf(root, *folder + "/" + name, O_NOFOLLOW))) continue;
            if (IsSystemProfile(name)) continue;
            const auto hive = Entry(root, *folder + "/" + name, "NTUSER.DAT");
            if (hive && S_ISREG(KindOf(root, *hive))) profiles.push_back({name, *hive});
        }
    }
    // Ordered by byte comparison of the names, so upper-case names come before lower-case ones.
    std::sort(profiles.begin(), profiles.end(),
              [](const auto& a, const auto& b) { return a.name < b.name; });
    return profiles;
}

std::optional<InstallationProfile> ChooseInstallationProfile(const MachineRoot& root,
                                                             std::string wanted, std::string& why) {
    if (wanted.empty()) {
        // The environment is consulted only when no name was given.
        if (const char* user = std::getenv("TANDREL_USER"); user && *user) wanted = user;
    }
    const std::vector<InstallationProfile> profiles = InstallationProfiles(root);
    std::string names;
    for (const InstallationProfile& profile : profiles)
        names += (names.empty() ? "" : ", ") + profile.name;
    if (!wanted.empty()) {
        for (const InstallationProfile& profile : profiles) {
            // Matched without regard to case through the ANSI upper-case forms, as in
            // IsSystemProfile.
            if (AnsiUpper(Utf8ToAnsi(profile.name)) == AnsiUpper(Utf8ToAnsi(wanted)))
                return profile;
        }
        why =
            "no profile named " + wanted + " (there are: " + (names.empty() ? "none" : names) + ")";
        return std::nullopt;
    }
    // Without a name exactly one profile is taken; none or several fail with why set.
    if (profiles.size() == 1) return profiles.front();
    why = profiles.empty() ? "no user profile with an NTUSER.DAT"
                           : "several user profiles (" + names + "): name one with --user";
    return std::nullopt;
}

}  // namespace tandrel::platform
