#include "launcher/launcher.h"

#include <string>

#include "engine/run_program.h"
#include "engine/settings.h"
#include "engine/string_table.h"
#include "engine/system_info.h"

namespace tandrel {

LaunchAction DecideLaunch(std::string_view schedule) {
    const double value = LeadingNumber(schedule);
    if (value == 0) return LaunchAction::Start;
    if (value == 2) return LaunchAction::StartAuto;
    return LaunchAction::None;
}

int RunLauncher() {
    InitEnvironment(kLauncherTitle);
    const std::string schedule = GetSetting("OrvaneEngine", "Tandrel2", "Schedule", "0");
    const LaunchAction action = DecideLaunch(schedule);
    // "Tandrel.exe" maps to our own "Tandrel" beside the launcher.
    const std::string program = KnownFolders[0] + "Tandrel.exe";
    if (action == LaunchAction::Start) {
        std::string arguments;
        RunProgram(program, arguments);
    } else if (action == LaunchAction::StartAuto) {
        std::string arguments = "/auto";
        RunProgram(program, arguments);
    }
    // The launcher neither waits for the program nor changes the setting.
    return 0;
}

}  // namespace tandrel
