#include "engine/transfer/ftp_transfer.h"

#include <cstdint>
#include <cstdlib>
#include <limits>

#include "engine/file_bytes.h"
#include "engine/files.h"
#include "engine/path_text.h"
#include "engine/progress.h"
#include "engine/system_info.h"
#include "engine/transfer/http_transfer.h"
#include "platform/message_pump.h"

namespace tandrel {
namespace {

constexpr int kFtpTimeout = 30;
constexpr std::int32_t kSizeAnswerLength = 1024;

// The absolute value of the whole number at the start of the text (after blanks, with an
// optional sign); 0 when there is none, capped to 32 bits.
std::int32_t AbsoluteLeadingNumber(std::string_view text) {
    std::size_t i = text.find_first_not_of(" \t");
    if (i == std::string_view::npos) return 0;
    if (text[i] == '+' || text[i] == '-') ++i;
    std::int64_t number = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        number = number * 10 + (text[i] - '0');
        if (number > std::numeric_limits<std::int32_t>::max())
            return std::numeric_limits<std::int32_t>::max();
    }
    return static_cast<std::int32_t>(number);
}

}  // namespace

bool SplitFtpUrl(const std::string& url, FtpUrlParts& parts) {
    parts = {};
    parts.folderAddress = FolderPart(url);
    parts.fileName = url.substr(parts.folderAddress.size());
    // The first "/" from the 7th character on is the one after the host.
    const auto slash = parts.folderAddress.find('/', 6);
    if (slash == std::string::npos || parts.fileName.empty()) return false;
    parts.remoteFolder = parts.folderAddress.substr(slash);
    parts.serverAddress = parts.folderAddress.substr(0, slash);
    return true;
}

bool FtpGetFile(Internet& control, const std::string& url, ByteBuffer& buffer) {
    FtpUrlParts parts;
    const bool split = SplitFtpUrl(url, parts);
    ProgressDone = 0;
    ProgressTotal = 0;
    const auto end = [&](bool fetched) {
        if (!fetched) MarkFailed(buffer);
        control.Protocol = kProtocolFromUrl;
        ProgressTotal = 0;
        return fetched;
    };
    if (!split) return end(false);

    control.RequestTimeout = kFtpTimeout;
    control.Protocol = kProtocolFtp;
    control.URL = parts.serverAddress;
    control.UserName = "Anonymous";
    control.Password.clear();
    const auto run = [&](const std::string& command) {
        if (!control.Execute(parts.serverAddress, command)) return false;
        WaitForControl(control);
        return control.ResponseCode() != kResponseFailed;
    };
    const auto closeAndEnd = [&](bool fetched) {
        run("CLOSE");
        return end(fetched);
    };

    if (!run("DIR")) return end(false);
    if (!run("CD \"" + parts.remoteFolder + "\"")) return closeAndEnd(false);
    if (!run("SIZE \"" + parts.fileName + "\"")) return closeAndEnd(false);
    ProgressTotal = AbsoluteLeadingNumber(control.GetChunkText(kSizeAnswerLength));

    const std::string temporary = KnownFolders[5] + kFtpTempFileName;
    if (!control.Execute(parts.serverAddress, "GET " + parts.fileName + " \"" + temporary + "\""))
        return closeAndEnd(false);
    while (control.StillExecuting() && control.ResponseCode() != kResponseFailed) {
        DoEvents();
        ProgressDone = FileSize(temporary);
    }
    const bool received = control.ResponseCode() == kResponseCompleted;
    DoEvents();
    ProgressDone = FileSize(temporary);
    const bool fetched = received && ReadFileBytes(temporary, buffer);
    return closeAndEnd(fetched);
}

}  // namespace tandrel
