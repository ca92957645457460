#include "app/self_update.h"

#include "engine/activity_log.h"
#include "engine/byte_buffer.h"
#include "engine/file_bytes.h"
#include "engine/run_program.h"
#include "engine/string_table.h"
#include "engine/transfer/http_transfer.h"
#include "engine/transfer/signed_download.h"
#include "forms/servers.h"
#include "platform/message_pump.h"

namespace tandrel {
namespace {

constexpr std::size_t kVersionFileMaxBytes = 64;
// The updater is a small program; a larger answer is not one.
constexpr std::size_t kUpdaterMaxBytes = 64u << 20;

}  // namespace

std::string UpdaterPath(std::string_view version) {
    return "/download/autoupdate/tndrl" + std::string(version) + ".exe";
}

bool UpdateIsDue(std::string_view running, std::string_view versionFile) {
    return versionFile.size() == 3 && LeadingNumber(running) < LeadingNumber(versionFile);
}

bool CheckSelfUpdate(RunState& state, Internet& control) {
    ByteBuffer buffer(1, 0);
    const std::string versionUrl = ServerUrl(Server::Web, kVersionFilePath);
    if (const std::string fetched = FetchUrl(control, versionUrl, buffer, kVersionFileMaxBytes);
        buffer.size() <= 2) {
        AppendActivityLog(state, "Info-update: no version file from " + versionUrl + ": " +
                                     std::string(ResultCause(fetched)));
        return false;
    }
    std::string version;
    AppendBytesAsText(buffer, version);
    if (!UpdateIsDue(state.VersionText, version)) return false;

    const std::string url = ServerUrl(Server::Web, UpdaterPath(version));
    const auto refuse = [&](const std::string& why) {
        AppendActivityLog(state, "Info-update: " + version + " not started: " + why);
        return false;
    };
    const std::string downloaded = DownloadToBuffer(control, url, buffer, kUpdaterMaxBytes);
    if (buffer.size() <= 2)
        return refuse("the updater could not be downloaded from " + url + ": " +
                      std::string(ResultCause(downloaded)));
    ByteBuffer signature;
    const SignatureOutcome verified =
        VerifyDownload(control, url, buffer, state.TrustedKeys, signature);
    if (!verified.Ok()) return refuse(verified.message);
    const std::string& folder = state.KnownFolders[kApplicationFolder];
    if (folder.empty()) return refuse("no Windows path names the program folder");
    const std::string updater = folder + std::string(kUpdaterFileName);
    // A failed write could leave an older update.exe in place, which nothing has checked.
    // The program's own folder is no file of the machine: it is written by its host path.
    if (const Outcome written =
            WriteHostFileBytes(state.applicationHostFolder / std::string(kUpdaterFileName), buffer);
        !written)
        return refuse("cannot write " + updater + ": " + written.Cause());
    DoEvents();
    // Only a started updater ends the program; otherwise the analysis goes on with this version.
    if (const Outcome started = StartProgramFile(MachineOf(state), updater, "/auto"); !started)
        return refuse(updater + " could not be started: " + started.Cause());
    return true;
}

}  // namespace tandrel
