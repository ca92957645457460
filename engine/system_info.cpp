#include "engine/system_info.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <filesystem>
#include <optional>
#include <system_error>

#include "engine/path_text.h"
#include "engine/services.h"
#include "engine/string_table.h"
#include "platform/machine.h"
#include "platform/paths.h"
#include "platform/registry_system.h"

namespace tandrel {

std::array<std::string, 3> OsInfo;
std::array<std::string, 7> KnownFolders;
std::array<std::int32_t, 4> PixelTwips;
std::string VersionText;
std::string ApplicationTitle;
FileDialogDefaults CommonDialogDefaults;

namespace {

constexpr int kVersionMajor = 2;
constexpr int kVersionMinor = 0;
constexpr int kVersionRevision = 7;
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

std::string ApplicationFolder() {
    std::error_code ec;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    std::string folder = ec ? std::string() : platform::WindowsPathFromHost(exe.parent_path());
    AddTrailingBackslash(folder);
    return folder;
}

}  // namespace

void SetScreenTwipsPerPixel(std::function<double()> provider) {
    TwipsProvider() = std::move(provider);
}

int OsCode() {
    const double code = LeadingNumber(OsInfo[0]);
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

void ReadOsVersion() {
    platform::Machine& machine = platform::CurrentMachine();
    const platform::OsVersionRecord record = platform::QueryOsVersion(machine);
    OsInfo[0] = OsVersionCode(static_cast<int>(record.major), static_cast<int>(record.minor));
    OsInfo[1] = Trim(StripNuls(record.servicePack));
    const std::optional<bool> wow64 =
        platform::Wow64Answer(record, platform::MachineIs64Bit(machine));
    OsInfo[2] = wow64 ? (*wow64 ? "1" : "0") : "";
}

void InitEnvironment(std::string_view title) {
    SeedRandomFromClock();

    double twips = TwipsProvider() ? TwipsProvider()() : kDefaultTwipsPerPixel;
    if (!std::isfinite(twips) || twips <= 0) twips = kDefaultTwipsPerPixel;
    PixelTwips = {RoundToInt32(twips), RoundToInt32(twips * 2), RoundToInt32(twips * 8),
                  RoundToInt32(twips * 16)};

    ApplicationTitle = std::string(title);
    VersionText = std::to_string(kVersionMajor) + std::to_string(kVersionMinor) +
                  std::to_string(kVersionRevision);

    KnownFolders[0] = ApplicationFolder();
    const platform::SystemFolders folders =
        platform::QuerySystemFolders(platform::CurrentMachine());
    KnownFolders[1] = FolderEntry(folders.windows);
    KnownFolders[2] = FolderEntry(folders.system);
    KnownFolders[3] = FolderEntry(folders.allUsersProfile);
    KnownFolders[4] = FolderEntry(folders.userProfile);
    const bool vista = OsCode() >= 60;
    KnownFolders[5] = KnownFolders[3] + (vista ? "DovavuRO\\" : "Application Data\\DovavuRO\\");
    KnownFolders[6] = KnownFolders[4] + (vista ? "Documents\\" : "My Documents\\");

    CommonDialogDefaults = FileDialogDefaults{false, 0x80006, 255};
}

}  // namespace tandrel
