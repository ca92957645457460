#include "engine/transfer/http_transfer.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <limits>

#include "engine/path_text.h"
#include "engine/progress.h"
#include "platform/message_pump.h"

namespace tandrel {
namespace {

constexpr char kRangeFromStart[] = "Range: bytes=0-\r\n";
constexpr int kDownloadTimeout = 30;
constexpr int kSizeQueryTimeout = 15;
constexpr std::int32_t kInt32Max = std::numeric_limits<std::int32_t>::max();

// Errors after which the body is fetched again; a body cut by the connection closing early is
// not one of them (the server meant it, and a second try would most likely end the same way).
bool IsInterruptedRead(const TransferError& error) {
    return error.curlCode == CURLE_RECV_ERROR || error.curlCode == CURLE_OPERATION_TIMEDOUT;
}

void PrepareControl(Internet& control, int timeout, int protocol, const std::string& url) {
    control.RequestTimeout = timeout;
    control.Protocol = protocol;
    control.UserName.clear();
    control.Password.clear();
    control.URL = url;
}

double Seconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

std::int32_t Clamp32(double value) {
    return value >= kInt32Max ? kInt32Max : static_cast<std::int32_t>(value);
}

// Room for `more` bytes: geometric growth, but never past the announced total while the body
// stays within it, so a body of the announced size ends in one block of exactly that size.
void GrowTowards(ByteBuffer& buffer, std::size_t more, std::size_t total) {
    const std::size_t needed = (buffer.size() == 1 ? 0 : buffer.size()) + more;
    if (needed <= buffer.capacity()) return;
    std::size_t target = std::max(needed, 2 * buffer.capacity());
    if (needed <= total) target = std::min(target, total);
    ReserveForFill(buffer, target);
}

}  // namespace

std::int32_t ParseContentLength(std::string_view value) {
    const auto first = value.find_first_not_of(" \t");
    if (first == std::string_view::npos) return 0;
    value = value.substr(first, value.find_last_not_of(" \t") - first + 1);
    std::int64_t number = 0;
    for (const char c : value) {
        if (c < '0' || c > '9') return 0;
        number = number * 10 + (c - '0');
        if (number > kInt32Max) return 0;
    }
    return static_cast<std::int32_t>(number);
}

void WaitForControl(Internet& control) {
    while (control.StillExecuting() && control.ResponseCode() != kResponseFailed) DoEvents();
}

std::string DownloadToBuffer(Internet& control, const std::string& url, ByteBuffer& buffer) {
    std::string result;
    for (int restarts = 0;; ++restarts) {
        result.clear();
        ProgressTotal = 0;
        PrepareControl(control, kDownloadTimeout, kProtocolFromUrl, url);
        WaitForControl(control);
        control.Execute(url, "GET", "", kRangeFromStart);
        WaitForControl(control);

        const std::string headers = control.GetHeader();
        const bool failed = control.ResponseCode() == kResponseFailed;
        const bool partial = headers.size() >= 12 && headers.compare(9, 3, "206") == 0;
        if (!partial || failed) {
            const auto cr = headers.find('\r');
            result = "Err:" + TextBeforeNul(std::string_view(headers).substr(
                                  0, cr == std::string::npos ? cr : cr + 1));
            MarkFailed(buffer);
        }
        if (failed) break;
        ProgressTotal = ParseContentLength(control.GetHeader("Content-Length"));
        // Without a size nothing can tell a whole body from a cut one.
        if (ProgressTotal == 0) {
            MarkFailed(buffer);
            break;
        }

        ProgressDone = 0;
        ProgressRate = 0;
        MarkFailed(buffer);
        ReserveForFill(buffer, std::min<std::size_t>(static_cast<std::size_t>(ProgressTotal),
                                              kDownloadReserveLimit));
        const double start = Seconds();
        double received = 0;
        bool interrupted = false;
        ByteBuffer chunk;
        for (std::uint32_t chunks = 0;; ++chunks) {
            control.GetChunk(kDownloadChunkSize, chunk);
            received += static_cast<double>(chunk.size());
            // Full chunks come from the control's buffer faster than a clock reading; the rate
            // is refreshed every 16 of them, and after every chunk the network kept short.
            if (chunks % 16 == 0 || chunk.size() < kDownloadChunkSize) {
                if (const double elapsed = Seconds() - start; elapsed > 0)
                    ProgressRate = Clamp32(received / elapsed);
            }
            GrowTowards(buffer, chunk.size(), static_cast<std::size_t>(ProgressTotal));
            AppendBytes(chunk, buffer);
            ProgressDone = Clamp32(static_cast<double>(buffer.size() - 1));
            if (ProgressCancel) {
                MarkCancelled(buffer);
                ProgressCancel = false;
                break;
            }
            DoEvents();
            if (chunk.size() >= 2) continue;
            if (control.ResponseCode() == kResponseFailed &&
                IsInterruptedRead(control.LastError())) {
                interrupted = true;
            } else if (buffer.size() < static_cast<std::size_t>(ProgressTotal)) {
                MarkFailed(buffer);
            }
            break;
        }
        if (!interrupted) break;
        MarkFailed(buffer);
        if (restarts >= kMaxDownloadRestarts) {
            result = "Err:" + control.LastError().message;
            break;
        }
    }
    ProgressTotal = 0;
    ProgressDone = 0;
    return result;
}

std::int32_t QueryRemoteSize(Internet& control, const std::string& url) {
    PrepareControl(control, kSizeQueryTimeout, kProtocolHttp, url);
    control.Execute(url, "GET", "", kRangeFromStart);
    WaitForControl(control);
    if (control.ResponseCode() == kResponseFailed) return 0;
    return ParseContentLength(control.GetHeader("Content-Length"));
}

void FetchUrl(Internet& control, const std::string& url, ByteBuffer& buffer) {
    ProgressTotal = 0;
    PrepareControl(control, kDownloadTimeout, kProtocolFromUrl, control.URL);
    ByteBuffer body = control.OpenURL(url);
    if (body.empty())
        MarkFailed(buffer);
    else
        buffer.swap(body);
}

}  // namespace tandrel
