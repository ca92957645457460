#pragma once
// The backup of installed drivers before anything is changed: for one driver its INF file, saved
// as "Installation.inf", and every file under the Windows folder whose name the INF text
// mentions, copied side by side into a folder of its own under "Tandrel Backups" in the user's
// documents folder. One cycle per entry of BackupList.

#include <string>
#include <string_view>

#include "actions/action_context.h"
#include "forms/controls.h"
#include "platform/outcome.h"

namespace tandrel {

inline constexpr Color kFailedStatusColor = Rgb(192, 0, 0);
inline constexpr std::string_view kCreatingBackupStatus = "Creating Backup...";
inline constexpr std::string_view kBackupCompleteStatus = "Backup Complete...";
inline constexpr std::string_view kBackupFailedStatus = "Backup Failed...";

// "<documents>Tandrel Backups\<safe driver name>\", always a folder inside "Tandrel Backups":
// a name that is nothing but dots and blanks becomes "Driver".
std::string BackupFolder(const SystemInfo& info, const std::string& driverName);

// Success when `path` may be read and copied as a driver's INF file: a ".inf" file inside the
// machine's Windows folder (where the registry's names and the driver file scan place them).
Outcome CheckInfPath(const SystemInfo& info, const std::string& path);

// Backs up the driver of `entry` (an INF entry of the results list's sub-item 9), or with an
// empty entry every entry of BackupList in turn until one fails or the list is empty. Each
// cycle marks its rows, copies with the progress dialog (whose Cancel fails the backup),
// reports on the rows, takes the entry off them, rebuilds BackupList and saves the results.
// A backup is complete when its folder holds the INF file and a copy of every file it names
// that the machine has; each copy that fails is logged with its cause. False when a cycle's
// backup failed or was cancelled (the entries after it were not backed up either).
[[nodiscard]] bool BackupDrivers(ActionContext& context, const std::string& entry);

}  // namespace tandrel
