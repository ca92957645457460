#pragma once
// The check for a newer version of the program, once per fresh analysis: the maker's web
// server names the current version; a newer one's updater is downloaded into the application
// folder, checked against its signature and started, and the program then ends.

#include <string_view>

#include "engine/transfer/internet.h"
#include "forms/run_state.h"

namespace tandrel {

// The version file on the maker's web server: exactly three digits ("208").
inline constexpr std::string_view kVersionFilePath = "/ovn0000.ini";
inline constexpr std::string_view kUpdaterFileName = "update.exe";

// "/download/autoupdate/tndrl208.exe" for the version text "208".
std::string UpdaterPath(std::string_view version);

// True when `versionFile` (the version file's whole text) names a version newer than
// `running`: exactly three characters whose leading number is greater.
bool UpdateIsDue(std::string_view running, std::string_view versionFile);

// True when the updater was started with "/auto": the caller ends the program. False when no
// newer version exists or the server cannot be reached, and also when the updater did not
// arrive, failed its signature check or could not be written, so that no file but the one
// just verified is ever started; those cases leave a line in the activity log.
bool CheckSelfUpdate(RunState& state, Internet& control);

}  // namespace tandrel
