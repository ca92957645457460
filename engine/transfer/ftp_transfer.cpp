#include "engine/transfer/ftp_transfer.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <limits>

#include "engine/file_bytes.h"
#include "engine/files.h"
#include "engine/path_text.h"
#include "engine/progress.h"
#include "engine/transfer/http_transfer.h"
#include "platform/machine.h"
#include "platform/message_pump.h"

namespace tandrel {
namespace {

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

std::string FtpGetFile(Internet& control, const std::string& url, ByteBuffer& buffer,
                       const std::string& temporaryFile, std::size_t maxBytes, int stallSeconds) {
    FtpUrlParts parts;
    const bool split = SplitFtpUrl(url, parts);
    // The temporary file is one of the machine's, as the control writes it.
    const platform::Machine* machine = control.LocalMachine();
    // The caller names the temporary file (the data folder's "ftptemp.tmp").
    const std::string& temporary = temporaryFile;
    TransferProgress& progress = control.Progress();
    progress.ProgressDone = 0;
    progress.ProgressRate = 0;
    progress.ProgressTotal = 0;
    // "" while nothing has failed, then the cause.
    std::string result;
    // The temporary file goes whatever the outcome: it may be as large as the resource.
    const auto end = [&] {
        // A file that stays is removed again by the caller, which says when that fails too.
        if (machine) static_cast<void>(RemoveFileIfPresent(*machine, temporary));
        if (!result.empty()) MarkFailed(buffer);
        control.Protocol = kProtocolFromUrl;
        progress.ProgressTotal = 0;
        return result;
    };
    const auto cancelled = [&] {
        // Ends a running GET and closes its file before the file is removed.
        control.Cancel();
        result = kCancelledResult;
        end();
        MarkCancelled(buffer);
        progress.ProgressCancel = false;
        return result;
    };
    if (!split) {
        result = "Err:no folder and file name in " + url;
        return end();
    }
    if (!machine) {
        result = "Err:no machine to keep " + temporary + " on";
        return end();
    }

    control.RequestTimeout = stallSeconds;
    control.LowSpeedLimit = kLowSpeedLimit;
    control.LowSpeedTime = kLowSpeedSeconds;
    control.MaxSize = ControlMaxSize(maxBytes);
    control.Protocol = kProtocolFtp;
    control.URL = parts.serverAddress;
    control.UserName = "Anonymous";
    control.Password.clear();
    bool cancel = false;
    const auto failed = [&] {
        // Kept now: CLOSE replaces the control's last error.
        result = "Err:" + DescribeTransferError(control.LastError());
        return false;
    };
    const auto run = [&](const std::string& command) {
        if (!control.Execute(parts.serverAddress, command)) return failed();
        cancel = !WaitForControlUnlessCancelled(control);
        if (cancel) return false;
        return control.ResponseCode() != kResponseFailed || failed();
    };
    // A CLOSE the server refuses takes nothing from a fetch that is done.
    const auto closeAndEnd = [&] {
        if (control.Execute(parts.serverAddress, "CLOSE"))
            cancel = !WaitForControlUnlessCancelled(control);
        return cancel ? cancelled() : end();
    };

    if (!run("DIR")) return cancel ? cancelled() : end();
    if (!run("CD \"" + parts.remoteFolder + "\"")) return cancel ? cancelled() : closeAndEnd();
    if (!run("SIZE \"" + parts.fileName + "\"")) return cancel ? cancelled() : closeAndEnd();
    const std::int32_t size = AbsoluteLeadingNumber(control.GetChunkText(kSizeAnswerLength));
    if (static_cast<std::uint64_t>(size) > maxBytes) {
        result = "Err:the server reports " + std::to_string(size) + " bytes, over the limit of " +
                 std::to_string(maxBytes) + " bytes";
        return closeAndEnd();
    }
    progress.ProgressTotal = size;

    if (!control.Execute(parts.serverAddress, "GET " + parts.fileName + " \"" + temporary + "\"")) {
        failed();
        return closeAndEnd();
    }
    const auto start = std::chrono::steady_clock::now();
    // The file's size is what has arrived; the rate is its mean since the GET began.
    const auto published = [&] {
        progress.ProgressDone = FileSize(*machine, temporary);
        const double elapsed =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (elapsed > 0) {
            progress.ProgressRate = static_cast<std::int32_t>(std::min<double>(
                progress.ProgressDone / elapsed, std::numeric_limits<std::int32_t>::max()));
        }
    };
    while (control.StillExecuting() && control.ResponseCode() != kResponseFailed) {
        DoEvents();
        if (progress.ProgressCancel) return cancelled();
        published();
    }
    if (control.ResponseCode() != kResponseCompleted) failed();
    DoEvents();
    published();
    // Over the limit the control fails the GET, so the file read here is within it.
    if (result.empty() && !ReadFileBytes(*machine, temporary, buffer)) {
        result = progress.ProgressDone == 0
                     ? "Err:the resource is empty"
                     : "Err:the temporary file " + temporary + " could not be read back";
    }
    return closeAndEnd();
}

}  // namespace tandrel
