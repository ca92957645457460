#pragma once
// The program's picture of the machine: OS version, known folders, display and version values,
// filled at start-up by ReadOsVersion and InitEnvironment.

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace tandrel {

inline constexpr std::string_view kMainProgramTitle = "Tandrel 2.0";
inline constexpr std::string_view kLauncherTitle = "Tandrel Scheduler";

// [0] OS version code ("51", "60", ...), [1] service-pack text, [2] WOW64 flag "1"/"0"/"".
extern std::array<std::string, 3> OsInfo;
// [0] application, [1] Windows, [2] system, [3] all-users profile, [4] user profile,
// [5] shared data, [6] documents; each ends in "\".
extern std::array<std::string, 7> KnownFolders;
// Twips per pixel times 1, 2, 8 and 16.
extern std::array<std::int32_t, 4> PixelTwips;
// Major, minor and revision digits: "207".
extern std::string VersionText;
extern std::string ApplicationTitle;

// Defaults of the save dialog set by InitEnvironment.
struct FileDialogDefaults {
    bool cancelError = false;
    std::int32_t flags = 0;
    std::int32_t maxFileNameLength = 0;
};
extern FileDialogDefaults CommonDialogDefaults;

// The numeric value of OsInfo[0] (0 when empty).
int OsCode();

// The OS code rule applied to a major and minor version (4,10 -> "41"; 10,0 -> "10").
std::string OsVersionCode(int major, int minor);

void ReadOsVersion();
void InitEnvironment(std::string_view title = kMainProgramTitle);

// The GUI reports the screen's twips per pixel; without a screen it is 15.
void SetScreenTwipsPerPixel(std::function<double()> provider);

}  // namespace tandrel
