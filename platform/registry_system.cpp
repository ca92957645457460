/*
 * Works out the Windows version, WOW64 status and standard folders a machine reports, using its
 * registry and its file tree. The Read functions gather raw registry text and DWORD values into
 * plain structs. The pure FromValues and Wow64Answer functions turn those structs into results, so
 * each Query entry point is just a read followed by a conversion. QuerySystemFolders derives the
 * version first, because the version picks both the key that holds SystemRoot and the folder
 * layout. An installation with no volatile USERPROFILE falls back to its chosen profile's folder.
 */
#include "platform/registry_system.h"

#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "platform/codepage.h"
#include "platform/installation.h"
#include "platform/machine.h"
#include "platform/paths.h"
#include "platform/registry.h"

namespace tandrel::platform {
namespace {

constexpr std::string_view kNtVersionKey = "Software\\Microsoft\\Windows NT\\CurrentVersion";
constexpr std::string_view k9xVersionKey = "Software\\Microsoft\\Windows\\CurrentVersion";
constexpr std::string_view kProfileListKey =
    "Software\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList";
// The version record's service-pack field holds 128 characters with its NUL.
constexpr std::size_t kServicePackLength = 127;

// Strips only ASCII spaces from both ends; tabs and other whitespace are kept.
std::string TrimSpaces(std::string_view text) {
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    return std::string(text);
}

// Text values in the ANSI view, up to their first NUL; "" when absent or not a string.
class KeyReader {
public:
    // The open result is remembered so that, after a failed open, every read reports the value as
    // absent instead of querying a dead handle.
    KeyReader(MachineRegistry& registry, RegKey root, std::string_view path)
        : registry_(registry), key_(registry) {
        open_ = registry.OpenKey(root, path, key_.Handle()) == kRegSuccess;
    }

    std::string Text(std::string_view name) {
        std::uint32_t type = 0;
        std::string data;
        if (!open_ || registry_.QueryValue(key_.Get(), name, type, data) != kRegSuccess) return "";
        if (type != kRegSz && type != kRegExpandSz && type != kRegMultiSz) return "";
        // For a multi-string only the first entry survives: data "a\0b\0\0" yields "a".
        return data.substr(0, data.find('\0'));
    }

    std::optional<std::uint32_t> Dword(std::string_view name) {
        std::uint32_t type = 0;
        std::string data;
        if (!open_ || registry_.QueryValue(key_.Get(), name, type, data) != kRegSuccess ||
            type != kRegDword || data.size() != 4) {
            return std::nullopt;
        }
        std::uint32_t value = 0;
        // The four bytes are little-endian, so bytes 78 56 34 12 build 0x12345678 by shifting in
        // from the last byte down.
        for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(data[i]);
        return value;
    }

private:
    MachineRegistry& registry_;
    ScopedRegKey key_;
    bool open_ = false;
};

// An empty path becomes a lone backslash.
std::string WithBackslash(std::string path) {
    if (path.empty() || path.back() != '\\') path.push_back('\\');
    return path;
}

// Case is ignored by comparing both sides after ANSI uppercasing.
bool EqualsNoCase(std::string_view a, std::string_view b) {
    return AnsiUpper(a) == AnsiUpper(b);
}

}  // namespace

// Leading spaces are skipped and a major number is required; the minor after a dot is optional and
// defaults to 0, and any trailing text is ignored. " 6.1" gives 6 and 1, "4." gives 4 and 0, and
// "x" fails.
bool ParseVersionText(std::string_view text, std::uint32_t& major, std::uint32_t& minor) {
    std::size_t pos = 0;
    while (pos < text.size() && text[pos] == ' ') ++pos;
    auto number = [&](std::uint32_t& out) {
        const std::size_t start = pos;
        std::uint64_t n = 0;
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
            // Clamping at each digit keeps n within 32 bits, so n*10+9 can never overflow the
            // 64-bit accumulator and long digit runs saturate at 0xFFFFFFFF.
            n = std::min<std::uint64_t>(n * 10 + static_cast<unsigned>(text[pos] - '0'),
                                        0xFFFFFFFFULL);
            ++pos;
        }
        out = static_cast<std::uint32_t>(n);
        return pos > start;
    };
    if (!number(major)) return false;
    minor = 0;
    if (pos < text.size() && text[pos] == '.') {
        ++pos;
        number(minor);
    }
    return true;
}

// Sources are tried in order: both NT DWORDs (one alone is ignored), then the NT CurrentVersion
// text, then the 9x VersionNumber text. Only the 9x branch clears nt, and it takes
// SubVersionNumber as the service pack.
OsVersionRecord VersionFromValues(const VersionValues& values) {
    OsVersionRecord record;
    if (values.majorNumber && values.minorNumber) {
        record.major = *values.majorNumber;
        record.minor = *values.minorNumber;
        record.servicePack = values.csdVersion;
    } else if (ParseVersionText(values.currentVersion, record.major, record.minor)) {
        record.servicePack = values.csdVersion;
    } else if (ParseVersionText(values.versionNumber, record.major, record.minor)) {
        record.nt = false;
        record.servicePack = values.subVersionNumber;
    } else {
        // A failed parse can leave minor untouched, so both are reset explicitly.
        record.major = 0;
        record.minor = 0;
    }
    // Longer service-pack text is cut to fit the record's field.
    if (record.servicePack.size() > kServicePackLength) {
        record.servicePack.resize(kServicePackLength);
    }
    return record;
}

// Only NT 5.1 or later has the query at all: version 5.0 gives no answer, while 5.1 answers with
// the machine's bitness.
std::optional<bool> Wow64Answer(const OsVersionRecord& version, bool machineIs64Bit) {
    const bool hasQuery =
        version.nt && (version.major > 5 || (version.major == 5 && version.minor >= 1));
    if (!hasQuery) return std::nullopt;
    return machineIs64Bit;
}

// The drive comes from the root's first two characters when the second is a colon, else "C:".
// Trailing backslashes are dropped from the root unless only a drive root like "C:\" remains. For
// example, "%systemdrive%\Users" with root "D:\WINDOWS" gives "D:\Users".
std::string ExpandSystemVariables(std::string_view text, std::string_view systemRoot) {
    const std::string drive = systemRoot.size() >= 2 && systemRoot[1] == ':'
                                  ? std::string(systemRoot.substr(0, 2))
                                  : "C:";
    std::string root(systemRoot);
    while (root.size() > 3 && root.back() == '\\') root.pop_back();
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        if (text[i] == '%') {
            // For an unknown name only the '%' is copied and scanning resumes at the next
            // character, so the closing '%' can open a new match. "%A%SystemRoot%" copies "%A" and
            // then expands SystemRoot.
            const std::size_t end = text.find('%', i + 1);
            if (end != std::string_view::npos) {
                const std::string_view name = text.substr(i + 1, end - i - 1);
                if (EqualsNoCase(name, "SystemDrive")) {
                    out += drive;
                    i = end + 1;
                    continue;
                }
                if (EqualsNoCase(name, "SystemRoot")) {
                    out += root;
                    i = end + 1;
                    continue;
                }
            }
        }
        out.push_back(text[i++]);
    }
    return out;
}

// Versions below 5 get only the Windows and system folders. Version 6 and above default to Users
// and take ProgramData for all users; version 5 nests All Users under the profiles folder. With no
// values at version 5.1, all users becomes "C:\Documents and Settings\All Users".
SystemFolders FoldersFromValues(const FolderValues& values) {
    SystemFolders folders;
    folders.windows = values.systemRoot.empty() ? "C:\\WINDOWS" : values.systemRoot;
    folders.system = WithBackslash(folders.windows) + (values.version.nt ? "system32" : "SYSTEM");
    // The profile routines came with Windows 2000.
    if (values.version.major < 5) return folders;
    const bool vista = values.version.major >= 6;
    const std::string profiles = !values.profilesDirectory.empty() ? values.profilesDirectory
                                 : vista                           ? "%SystemDrive%\\Users"
                                         : "%SystemDrive%\\Documents and Settings";
    std::string allUsers;
    if (vista) {
        allUsers = values.programData.empty() ? "%SystemDrive%\\ProgramData" : values.programData;
    } else {
        allUsers = WithBackslash(profiles) +
                   (values.allUsersProfile.empty() ? "All Users" : values.allUsersProfile);
    }
    const std::string user = !values.userProfile.empty()
                                 ? values.userProfile
                                 : WithBackslash(profiles) + values.userName;
    // Expansion uses the Windows folder as SystemRoot, so its drive also supplies SystemDrive.
    folders.allUsersProfile = ExpandSystemVariables(allUsers, folders.windows);
    folders.userProfile = ExpandSystemVariables(user, folders.windows);
    return folders;
}

// Tries a non-empty USER variable, then the password entry for the effective user, then the
// literal "user". Each name is converted from UTF-8 to ANSI.
std::string HostUserName() {
    if (const char* user = std::getenv("USER"); user && *user) return Utf8ToAnsi(user);
    if (const passwd* entry = ::getpwuid(::geteuid()); entry && entry->pw_name) {
        return Utf8ToAnsi(entry->pw_name);
    }
    return "user";
}

// The machine hive's architecture tag decides first. Otherwise the machine counts as 64-bit when
// syswow64 maps to a host path that opens as a directory; O_PATH needs no read permission on it.
bool MachineIs64Bit(Machine& machine) {
    if (EqualsNoCase(machine.Registry().MachineHive().Arch(), "win64")) return true;
    std::string place;
    if (!machine.Root().Locate("C:\\windows\\syswow64", place)) return false;
    const FileDescriptor folder(machine.Root().Open(place, O_PATH | O_DIRECTORY));
    return folder.Valid();
}

// Both the NT and 9x keys are always read; whatever is missing stays empty or absent, leaving the
// choice to VersionFromValues.
VersionValues ReadVersionValues(MachineRegistry& registry) {
    VersionValues values;
    KeyReader nt(registry, kHkeyLocalMachine, kNtVersionKey);
    values.majorNumber = nt.Dword("CurrentMajorVersionNumber");
    values.minorNumber = nt.Dword("CurrentMinorVersionNumber");
    values.currentVersion = nt.Text("CurrentVersion");
    values.csdVersion = nt.Text("CSDVersion");
    KeyReader old(registry, kHkeyLocalMachine, k9xVersionKey);
    values.versionNumber = old.Text("VersionNumber");
    values.subVersionNumber = old.Text("SubVersionNumber");
    return values;
}

FolderValues ReadFolderValues(MachineRegistry& registry, const OsVersionRecord& version) {
    FolderValues values;
    values.version = version;
    // SystemRoot is taken from the key matching the detected version family, with surrounding
    // spaces trimmed.
    values.systemRoot = TrimSpaces(
        KeyReader(registry, kHkeyLocalMachine, version.nt ? kNtVersionKey : k9xVersionKey)
            .Text("SystemRoot"));
    KeyReader profiles(registry, kHkeyLocalMachine, kProfileListKey);
    values.programData = profiles.Text("ProgramData");
    values.profilesDirectory = profiles.Text("ProfilesDirectory");
    values.allUsersProfile = profiles.Text("AllUsersProfile");
    values.userProfile =
        KeyReader(registry, kHkeyCurrentUser, "Volatile Environment").Text("USERPROFILE");
    values.userName = HostUserName();
    return values;
}

OsVersionRecord QueryOsVersion(Machine& machine) {
    return VersionFromValues(ReadVersionValues(machine.Registry()));
}

std::optional<bool> QueryWow64(Machine& machine) {
    return Wow64Answer(QueryOsVersion(machine), MachineIs64Bit(machine));
}

SystemFolders QuerySystemFolders(Machine& machine) {
    MachineRegistry& registry = machine.Registry();
    FolderValues values = ReadFolderValues(registry, QueryOsVersion(machine));
    // An installation seen from outside has no logged-on user: the profile is the chosen one's
    // folder, never the host user's name.
    if (values.userProfile.empty() && machine.IsInstallation()) {
        std::string why;
        if (const auto profile = ChooseInstallationProfile(machine.Root(), machine.User(), why)) {
            std::string path = "C:";
            // Each component of the profile place's parent is appended after a backslash, so a
            // place a/b/f becomes "C:\a\b".
            for (const auto& part : std::filesystem::path(profile->place).parent_path())
                path += "\\" + Utf8ToAnsi(part.string());
            // If no profile can be chosen, userProfile stays empty and FoldersFromValues builds it
            // from the profiles folder and the user name.
            values.userProfile = path;
        }
    }
    return FoldersFromValues(values);
}

}  // namespace tandrel::platform
