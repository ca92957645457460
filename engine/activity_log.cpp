#include "engine/activity_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <string>

#include "engine/file_bytes.h"
#include "engine/system_info.h"
#include "platform/codepage.h"
#include "platform/file_descriptor.h"
#include "platform/machine.h"
#include "platform/machine_root.h"

namespace tandrel {

void AppendActivityLog(const SystemInfo& info, std::string_view text) {
    // No data folder known yet: there is no log, rather than one in the working directory.
    if (info.KnownFolders[kDataFolder].empty()) return;
    const std::string path = info.KnownFolders[kDataFolder] + std::string(kActivityLogName);
    const platform::Machine& machine = MachineOf(info);
    std::string relative;
    if (!LocateMachinePath(machine, path, relative)) return;
    // Held only for this call, so every line is on disk when it returns. Only a regular file is
    // a log: a FIFO there would hold every run until somebody reads it.
    platform::FileDescriptor fd;
    if (!machine.Root().OpenRegular(relative, O_WRONLY | O_APPEND | O_CREAT, fd, path)) return;
    std::string line(text);
    line += "\r\n";
    const char* data = line.data();
    std::size_t left = line.size();
    while (left > 0) {
        const ssize_t n = ::write(fd.Get(), data, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        data += n;
        left -= static_cast<std::size_t>(n);
    }
}

void LogUnmappedApplicationFolder(const SystemInfo& info) {
    if (!info.KnownFolders[kApplicationFolder].empty()) return;
    AppendActivityLog(info, "Info-appfolder: no Windows path can name the program folder " +
                                platform::Utf8ToAnsi(info.applicationHostFolder.string()));
}

void LogRefusedWindowsFolder(const SystemInfo& info) {
    if (!info.windowsFolderProblem.empty())
        AppendActivityLog(info, "Info-windows: " + info.windowsFolderProblem);
}

void WriteLogHeader(const SystemInfo& info) {
    AppendActivityLog(info, "Info-303a");
    AppendActivityLog(info, "os-" + std::to_string(OsCode(info)));

    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "date-%02d-%02d-%04d %02d:%02d:%02d", local.tm_mon + 1,
                  local.tm_mday, local.tm_year + 1900, local.tm_hour, local.tm_min, local.tm_sec);
    AppendActivityLog(info, stamp);
}

}  // namespace tandrel
