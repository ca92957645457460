#pragma once
// The program's picture of the machine: OS version, known folders, display and version values,
// filled at start-up by ReadOsVersion and InitEnvironment. Each program owns one SystemInfo
// (the main program inside its run state) and passes it to what needs it.

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace tandrel {

namespace platform {
class Machine;
}

inline constexpr std::string_view kMainProgramTitle = "Tandrel 2.0";
inline constexpr std::string_view kLauncherTitle = "Tandrel Scheduler";

// Entries of OsInfo.
enum OsInfoEntry : std::size_t {
    kOsCode = 0,     // "51", "60", ...
    kOsServicePack,  // service-pack text
    kOsWow64,        // "1", "0", or "" where the system has no WOW64 query
    kOsInfoEntries,
};

// Entries of KnownFolders; each folder ends in "\".
enum KnownFolder : std::size_t {
    kApplicationFolder = 0,
    kWindowsFolder,
    kSystemFolder,
    kAllUsersProfileFolder,
    kUserProfileFolder,
    kDataFolder,  // the shared data folder
    kDocumentsFolder,
    kKnownFolderCount,
};

// Defaults of the save dialog set by InitEnvironment.
struct FileDialogDefaults {
    bool cancelError = false;
    std::int32_t flags = 0;
    std::int32_t maxFileNameLength = 0;
};

struct SystemInfo {
    // The machine all of this describes, chosen by the program's entry point; what reads or
    // writes the machine (its files, registry and settings) is handed this one.
    platform::Machine* machine = nullptr;
    std::array<std::string, kOsInfoEntries> OsInfo;
    std::array<std::string, kKnownFolderCount> KnownFolders;
    // Twips per pixel times 1, 2, 8 and 16.
    std::array<std::int32_t, 4> PixelTwips{};
    // Major, minor and revision digits: "207".
    std::string VersionText;
    std::string ApplicationTitle;
    FileDialogDefaults CommonDialogDefaults;
    // The program's own folder on the host. KnownFolders[kApplicationFolder] is its Windows
    // path, empty when the folder's name has characters that a Windows path cannot carry.
    std::filesystem::path applicationHostFolder;
    // True when the machine is a Windows installation seen from outside (a disk mounted on
    // Linux): nothing on it can be started now, only scheduled for its next start.
    bool offlineInstallation = false;
    // Why the registry's Windows folder was refused (it is not on the machine's drive C:),
    // leaving KnownFolders[kWindowsFolder] and [kSystemFolder] empty; "" when it was not.
    std::string windowsFolderProblem;
};

// The numeric value of OsInfo[kOsCode] (0 when empty).
int OsCode(const SystemInfo& info);

// The OS code rule applied to a major and minor version (4,10 -> "41"; 10,0 -> "10").
std::string OsVersionCode(int major, int minor);

// The machine `info` describes; it must have been given one.
platform::Machine& MachineOf(const SystemInfo& info);

// The version of info's machine as GetVersionEx reports it to a program without a
// compatibility manifest: NT versions after 6.2 read as 6.2 with an empty service pack.
void ReadOsVersion(SystemInfo& info);
// The known folders and start-up values of info's machine.
void InitEnvironment(SystemInfo& info, std::string_view title = kMainProgramTitle);

// The GUI reports the screen's twips per pixel; without a screen it is 15.
void SetScreenTwipsPerPixel(std::function<double()> provider);

}  // namespace tandrel
