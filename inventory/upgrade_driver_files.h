#pragma once
// The "New Version Updates" action: the driver files the scan flagged, replaced one at a time
// by the integrity repair, with the progress and the outcome on the rows of each file.

#include <string_view>

#include "actions/action_context.h"

namespace tandrel {

inline constexpr Color kUpdateFailedColor = Rgb(192, 0, 0);
// A row's status while its flagged file is rewritten: the prefix, then the file's name.
inline constexpr std::string_view kUpgradingFilePrefix = "Upgrading File: ";
inline constexpr std::string_view kUpdateInstalledStatus = "Update Installed";
inline constexpr std::string_view kUpdateFailedStatus = "Update Failed";

// Works through FileUpdateList until it is empty, a replacement fails (which sets the
// cancel-requested flag) or 1024 files were handled. Each file leaves every row, replaced or
// not, and the results are saved after each. A file outside the machine's Windows folder, or
// one the signed integrity database does not flag, is not touched: its rows say "Update
// Failed", the log says why, and the run goes on.
void UpgradeDriverFiles(ActionContext& context);

}  // namespace tandrel
