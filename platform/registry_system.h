#pragma once
// What the Windows version, WOW64 and folder routines answer on the machine, taken from its
// registry the way Windows keeps them. The rules are plain functions of plain values; the
// Query* functions read those values from the machine.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tandrel::platform {

class Machine;
class MachineRegistry;

// The version record (GetVersionExA).
struct OsVersionRecord {
    std::uint32_t major = 0;
    std::uint32_t minor = 0;
    bool nt = true;           // false for Windows 95, 98 and Me
    std::string servicePack;  // the record's service-pack field (at most 127 characters)
};

// Registry values the version comes from, as Windows-1252 texts; empty or nullopt = absent.
struct VersionValues {
    // HKLM Software\Microsoft\Windows NT\CurrentVersion
    std::optional<std::uint32_t> majorNumber;  // CurrentMajorVersionNumber
    std::optional<std::uint32_t> minorNumber;  // CurrentMinorVersionNumber
    std::string currentVersion;                // CurrentVersion, "5.1"
    std::string csdVersion;                    // CSDVersion, "Service Pack 2"
    // HKLM Software\Microsoft\Windows\CurrentVersion (Windows 95/98/Me)
    std::string versionNumber;     // VersionNumber, "4.10.2222"
    std::string subVersionNumber;  // SubVersionNumber, " A "
};

// "5.1" and "4.10.2222" give their first two numbers; false when the text starts with none.
bool ParseVersionText(std::string_view text, std::uint32_t& major, std::uint32_t& minor);
// The NT values when they give a version, else the Windows 95/98/Me ones, else 0.0.
OsVersionRecord VersionFromValues(const VersionValues& values);

// IsWow64Process: nullopt on systems without it (before NT 5.1), else whether this 32-bit
// program runs on a 64-bit machine.
std::optional<bool> Wow64Answer(const OsVersionRecord& version, bool machineIs64Bit);

// Registry values the folder routines use; empty = absent.
struct FolderValues {
    OsVersionRecord version;
    std::string systemRoot;         // SystemRoot of the version's key
    std::string programData;        // ProfileList: ProgramData
    std::string profilesDirectory;  // ProfileList: ProfilesDirectory
    std::string allUsersProfile;    // ProfileList: AllUsersProfile
    std::string userProfile;        // HKCU Volatile Environment: USERPROFILE
    std::string userName;           // the user's log-on name
};

// The routines' answers, without trailing backslash (except a drive root); nullopt where the
// system has no such routine (the profile routines before Windows 2000).
struct SystemFolders {
    std::string windows;                         // GetWindowsDirectoryA
    std::string system;                          // GetSystemDirectoryA
    std::optional<std::string> allUsersProfile;  // GetAllUsersProfileDirectoryA
    std::optional<std::string> userProfile;      // GetUserProfileDirectoryA
};

SystemFolders FoldersFromValues(const FolderValues& values);

// Replaces %SystemDrive% and %SystemRoot% (in any letter case) as Windows expands them.
std::string ExpandSystemVariables(std::string_view text, std::string_view systemRoot);

// The host user's name in Windows-1252 ($USER, else the account's name).
std::string HostUserName();

// A 64-bit machine: "#arch=win64" in system.reg, or a drive_c/windows/syswow64 folder.
bool MachineIs64Bit(Machine& machine);

VersionValues ReadVersionValues(MachineRegistry& registry);
FolderValues ReadFolderValues(MachineRegistry& registry, const OsVersionRecord& version);

OsVersionRecord QueryOsVersion(Machine& machine);
std::optional<bool> QueryWow64(Machine& machine);
SystemFolders QuerySystemFolders(Machine& machine);

}  // namespace tandrel::platform
