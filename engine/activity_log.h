#pragma once
// The activity log: an append-only text file in the shared data folder, one CR LF line per
// append, each append on disk when it returns. Failures are swallowed.

#include <string>
#include <string_view>

#include "engine/system_info.h"

namespace tandrel {

inline constexpr std::string_view kActivityLogName = "tndotnet.log";

// The log lives in the shared data folder of `info`.
void AppendActivityLog(const SystemInfo& info, std::string_view text);
// "Info-303a", "os-<code>", "date-mm-dd-yyyy hh:mm:ss".
void WriteLogHeader(const SystemInfo& info);
// When no Windows path can name the program's folder (KnownFolders[kApplicationFolder] empty),
// a line that says so with the host folder; nothing otherwise.
void LogUnmappedApplicationFolder(const SystemInfo& info);
// An "Info-windows:" line when the registry's Windows folder was refused.
void LogRefusedWindowsFolder(const SystemInfo& info);

}  // namespace tandrel
