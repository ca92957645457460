#include "engine/system_info.h"

#include <algorithm>
#include <cassert>
#include <climits>
#include <cmath>
#include <filesystem>
#include <optional>
#include <system_error>

#include "engine/path_text.h"
#include "engine/services.h"
#include "engine/string_table.h"
#include "engine/version.h"
#include "platform/machine.h"
#include "platform/paths.h"
#include "platform/registry_system.h"

namespace tandrel {

namespace {

constexpr double kDefaultTwipsPerPixel = 15.0;
// The folder routines write into buffers of this many characters.
constexpr std::size_t kFolderBufferLength = 255;

std::function<double()>& TwipsProvider() {
    static std::function<double()> provider;
    return provider;
}

std::int32_t RoundToInt32(double value) {
    return static_cast<std::int32_t>(
        std::clamp(std::lround(value), long{INT32_MIN}, long{INT32_MAX}));
}

// A folder routine's answer as the buffer shows it: empty when the routine is missing or the
// folder does not fit; NULs removed, trailing backslash added.
std::string FolderEntry(const std::optional<std::string>& answer) {
    std::string text;
    if (answer && answer->size() < kFolderBufferLength) text = StripNuls(*answer);
    AddTrailingBackslash(text);
    return text;
}

std::filesystem::path ApplicationHostFolder() {
    std::error_code ec;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::path() : exe.parent_path();
}

// Empty when the folder's name has characters that a Windows path cannot carry.
std::string ApplicationFolder(const platform::Machine& machine,
                              const std::filesystem::path& hostFolder) {
    if (hostFolder.empty()) return {};
    std::string folder =
        platform::ExactWindowsPathFromHost(machine, hostFolder).value_or(std::string());
    if (!folder.empty()) AddTrailingBackslash(folder);
    return folder;
}

}  // namespace

void SetScreenTwipsPerPixel(std::function<double()> provider) {
    TwipsProvider() = std::move(provider);
}

platform::Machine& MachineOf(const SystemInfo& info) {
    assert(info.machine && "the entry point gives the program its machine");
    return *info.machine;
}

int OsCode(const SystemInfo& info) {
    const double code = LeadingNumber(info.OsInfo[kOsCode]);
    return static_cast<int>(std::clamp(code, 0.0, static_cast<double>(INT_MAX)));
}

std::string OsVersionCode(int major, int minor) {
    // The version numbers are unsigned in the version record.
    std::string digits =
        std::to_string(static_cast<unsigned>(major)) + std::to_string(static_cast<unsigned>(minor));
    // Removing every "0" at once leaves no "0", so one pass is the whole rule; a version of
    // zeros only leaves nothing and counts as 0.
    std::erase(digits, '0');
    if (digits.empty()) return "0";
    if (digits.size() == 1) digits += '0';
    return digits;
}

void ReadOsVersion(SystemInfo& info) {
    platform::Machine& machine = MachineOf(info);
    platform::OsVersionRecord record = platform::QueryOsVersion(machine);
    // Without a compatibility manifest, GetVersionEx on NT versions after 6.2 reports 6.2 with
    // no service pack, so such systems count as 6.2.
    if (record.nt && (record.major > 6 || (record.major == 6 && record.minor > 2))) {
        record.major = 6;
        record.minor = 2;
        record.servicePack.clear();
    }
    info.OsInfo[kOsCode] =
        OsVersionCode(static_cast<int>(record.major), static_cast<int>(record.minor));
    info.OsInfo[kOsServicePack] = Trim(StripNuls(record.servicePack));
    const std::optional<bool> wow64 =
        platform::Wow64Answer(record, platform::MachineIs64Bit(machine));
    info.OsInfo[kOsWow64] = wow64 ? (*wow64 ? "1" : "0") : "";
}

void InitEnvironment(SystemInfo& info, std::string_view title) {
    SeedRandomFromClock();

    double twips = TwipsProvider() ? TwipsProvider()() : kDefaultTwipsPerPixel;
    if (!std::isfinite(twips) || twips <= 0) twips = kDefaultTwipsPerPixel;
    info.PixelTwips = {RoundToInt32(twips), RoundToInt32(twips * 2), RoundToInt32(twips * 8),
                       RoundToInt32(twips * 16)};

    info.ApplicationTitle = std::string(title);
    info.VersionText = kVersionDigits;

    info.applicationHostFolder = ApplicationHostFolder();
    platform::Machine& machine = MachineOf(info);
    machine.SetApplicationFolder(info.applicationHostFolder);
    info.offlineInstallation = machine.IsInstallation();
    auto& folders = info.KnownFolders;
    folders[kApplicationFolder] = ApplicationFolder(machine, info.applicationHostFolder);
    const platform::SystemFolders system = platform::QuerySystemFolders(machine);
    folders[kWindowsFolder] = FolderEntry(system.windows);
    folders[kSystemFolder] = FolderEntry(system.system);
    // The registry names the Windows folder, and whoever writes the registry chooses it: one
    // that is not on the machine's drive C: (Z:, the host's root, among others) is no Windows
    // folder of this machine, so nothing is scanned, backed up or repaired there.
    info.windowsFolderProblem.clear();
    for (const auto folder : {kWindowsFolder, kSystemFolder}) {
        std::string relative;
        if (folders[folder].empty()) continue;
        if (const Outcome located = machine.Root().Locate(folders[folder], relative); !located) {
            if (info.windowsFolderProblem.empty())
                info.windowsFolderProblem =
                    "the Windows folder " + folders[folder] +
                    " that the registry names is refused: " + located.Cause();
            folders[kWindowsFolder].clear();
            folders[kSystemFolder].clear();
        }
    }
    folders[kAllUsersProfileFolder] = FolderEntry(system.allUsersProfile);
    folders[kUserProfileFolder] = FolderEntry(system.userProfile);
    const bool vista = OsCode(info) >= 60;
    folders[kDataFolder] =
        folders[kAllUsersProfileFolder] + (vista ? "DovavuRO\\" : "Application Data\\DovavuRO\\");
    folders[kDocumentsFolder] =
        folders[kUserProfileFolder] + (vista ? "Documents\\" : "My Documents\\");

    info.CommonDialogDefaults = FileDialogDefaults{false, 0x80006, 255};
}

}  // namespace tandrel
