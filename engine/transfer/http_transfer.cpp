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
constexpr int kSizeQueryTimeout = 15;
constexpr std::int32_t kFetchChunkSize = 64 << 10;
constexpr std::int32_t kInt32Max = std::numeric_limits<std::int32_t>::max();

// Errors after which the body is fetched again; a body cut by the connection closing early, or
// one too slow over a whole window, is not one of them (a second try would most likely end the
// same way, and the mirror or the user's Retry should take over).
bool IsInterruptedRead(const TransferError& error) {
    if (error.limit == TransferLimit::kLowSpeed) return false;
    return error.curlCode == CURLE_RECV_ERROR || error.curlCode == CURLE_OPERATION_TIMEDOUT;
}

std::string Failed(const TransferError& error) {
    return "Err:" + DescribeTransferError(error);
}

void PrepareControl(Internet& control, int timeout, std::int64_t maxSize, int protocol,
                    const std::string& url) {
    control.RequestTimeout = timeout;
    control.LowSpeedLimit = kLowSpeedLimit;
    control.LowSpeedTime = kLowSpeedSeconds;
    control.MaxSize = maxSize;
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

// "HTTP 206 Partial Content without a Content-Length": why the answer's body cannot be taken.
std::string LengthProblem(const Internet& control) {
    std::string status = DescribeStatusLine(control.GetHeader());
    if (status.empty()) status = "the answer";
    const std::string value = control.GetHeader("Content-Length");
    if (value.empty()) return status + " without a Content-Length";
    if (value.find_first_not_of('0') == std::string::npos) return status + " with an empty body";
    return status + " with an unusable Content-Length: " + value.substr(0, 24);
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

bool WaitForControlUnlessCancelled(Internet& control) {
    const TransferProgress& progress = control.Progress();
    while (!progress.ProgressCancel && control.StillExecuting() &&
           control.ResponseCode() != kResponseFailed)
        DoEvents();
    return !progress.ProgressCancel;
}

std::int64_t ControlMaxSize(std::size_t maxBytes) {
    // The control takes 0 for "no limit"; a caller's 0 is the smallest limit there is.
    return static_cast<std::int64_t>(
        std::clamp<std::size_t>(maxBytes, 1, std::numeric_limits<std::int64_t>::max()));
}

std::string DownloadToBuffer(Internet& control, const std::string& url, ByteBuffer& buffer,
                             std::size_t maxBytes, int stallSeconds, BodySink* sink) {
    TransferProgress& progress = control.Progress();
    std::string result;
    const auto cancel = [&] {
        control.Cancel();
        MarkCancelled(buffer);
        progress.ProgressCancel = false;
        result = kCancelledResult;
    };
    for (int restarts = 0;; ++restarts) {
        result.clear();
        progress.ProgressTotal = 0;
        PrepareControl(control, stallSeconds, ControlMaxSize(maxBytes), kProtocolFromUrl, url);
        if (!WaitForControlUnlessCancelled(control)) {
            cancel();
            break;
        }
        // A request that cannot start leaves ResponseCode at kResponseFailed, handled below.
        if (control.Execute(url, "GET", "", kRangeFromStart) &&
            !WaitForControlUnlessCancelled(control)) {
            cancel();
            break;
        }

        if (control.ResponseCode() == kResponseFailed) {
            result = Failed(control.LastError());
            MarkFailed(buffer);
            break;
        }
        const std::string headers = control.GetHeader();
        if (headers.size() < 12 || headers.compare(9, 3, "206") != 0) {
            // An answer that ignored the range still brings its body; the result marks it.
            const auto cr = headers.find('\r');
            result = "Err:" + TextBeforeNul(std::string_view(headers).substr(
                                  0, cr == std::string::npos ? cr : cr + 1));
        }
        progress.ProgressTotal = ParseContentLength(control.GetHeader("Content-Length"));
        // Without a size nothing can tell a whole body from a cut one.
        if (progress.ProgressTotal == 0) {
            result = "Err:" + LengthProblem(control);
            MarkFailed(buffer);
            break;
        }

        progress.ProgressDone = 0;
        progress.ProgressRate = 0;
        MarkFailed(buffer);
        if (sink) sink->Restart(static_cast<std::size_t>(progress.ProgressTotal));
        ReserveForFill(buffer,
                       std::min<std::size_t>(static_cast<std::size_t>(progress.ProgressTotal),
                                             kDownloadReserveLimit));
        const double start = Seconds();
        double received = 0;
        bool interrupted = false;
        ByteBuffer chunk;
        for (std::uint32_t chunks = 0;; ++chunks) {
            const bool settled =
                control.GetChunk(kDownloadChunkSize, chunk, kCancelPollMilliseconds);
            received += static_cast<double>(chunk.size());
            // Full chunks come from the control's buffer faster than a clock reading; the rate
            // is refreshed every 16 of them, and after every chunk the network kept short.
            if (chunks % 16 == 0 || chunk.size() < kDownloadChunkSize) {
                if (const double elapsed = Seconds() - start; elapsed > 0)
                    progress.ProgressRate = Clamp32(received / elapsed);
            }
            GrowTowards(buffer, chunk.size(), static_cast<std::size_t>(progress.ProgressTotal));
            AppendBytes(chunk, buffer);
            if (sink && !chunk.empty()) sink->Take(chunk.data(), chunk.size());
            progress.ProgressDone = Clamp32(static_cast<double>(buffer.size() - 1));
            if (progress.ProgressCancel) {
                cancel();
                break;
            }
            DoEvents();
            if (!settled || chunk.size() >= 2) continue;
            if (control.ResponseCode() == kResponseFailed &&
                IsInterruptedRead(control.LastError())) {
                interrupted = true;
            } else if (control.ResponseCode() == kResponseFailed) {
                result = Failed(control.LastError());
                MarkFailed(buffer);
            } else if (received < progress.ProgressTotal) {
                result = "Err:the body ended after " + std::to_string(Clamp32(received)) + " of " +
                         std::to_string(progress.ProgressTotal) + " bytes";
                MarkFailed(buffer);
            }
            break;
        }
        if (!interrupted) break;
        MarkFailed(buffer);
        if (restarts >= kMaxDownloadRestarts) {
            result = Failed(control.LastError());
            break;
        }
    }
    progress.ProgressTotal = 0;
    progress.ProgressDone = 0;
    return result;
}

std::int32_t QueryRemoteSize(Internet& control, const std::string& url) {
    PrepareControl(control, kSizeQueryTimeout, 0, kProtocolHttp, url);
    if (!control.Execute(url, "GET", "", kRangeFromStart)) return 0;
    WaitForControl(control);
    if (control.ResponseCode() == kResponseFailed) return 0;
    return ParseContentLength(control.GetHeader("Content-Length"));
}

namespace {

// The settings are the same for every size query; the address is the last one's, as it would be.
void PrepareSizeQueries(Internet& control, const std::vector<std::string>& urls) {
    PrepareControl(control, kSizeQueryTimeout, 0, kProtocolHttp, urls.back());
}

std::vector<std::int32_t> SizesOf(const std::vector<RequestAnswer>& answers) {
    std::vector<std::int32_t> sizes;
    sizes.reserve(answers.size());
    for (const RequestAnswer& answer : answers) {
        sizes.push_back(answer.responseCode == kResponseFailed
                            ? 0
                            : ParseContentLength(HeaderValue(answer.headers, "Content-Length")));
    }
    return sizes;
}

}  // namespace

std::vector<std::int32_t> QueryRemoteSizes(Internet& control,
                                           const std::vector<std::string>& urls) {
    if (urls.empty()) return {};
    PrepareSizeQueries(control, urls);
    return SizesOf(control.ExecuteEach(urls, kRangeFromStart));
}

RemoteSizesInBackground::RemoteSizesInBackground(Internet& control,
                                                 const std::vector<std::string>& urls) {
    if (!urls.empty()) PrepareSizeQueries(control, urls);
    requests_ = control.StartEachInBackground(urls, kRangeFromStart);
}

std::vector<std::int32_t> RemoteSizesInBackground::Sizes() {
    return SizesOf(requests_->Answers());
}

std::string FetchUrl(Internet& control, const std::string& url, ByteBuffer& buffer,
                     std::size_t maxBytes, int stallSeconds, int deadlineSeconds, BodySink* sink) {
    TransferProgress& progress = control.Progress();
    progress.ProgressTotal = 0;
    const double deadline = Seconds() + deadlineSeconds;
    PrepareControl(control, stallSeconds, ControlMaxSize(maxBytes), kProtocolFromUrl, control.URL);
    if (!control.Open(url)) {
        MarkFailed(buffer);
        return Failed(control.LastError());
    }
    // The body goes straight into the caller's buffer, which keeps its capacity.
    buffer.clear();
    ByteBuffer chunk;
    for (;;) {
        const bool settled = control.GetChunk(kFetchChunkSize, chunk, kCancelPollMilliseconds);
        if (!chunk.empty()) {
            // The announced length (within the limit, or the control has failed the request)
            // sizes the buffer once; without one it grows geometrically.
            if (buffer.empty()) {
                const std::size_t announced =
                    ParseContentLength(control.GetHeader("Content-Length"));
                ReserveForFill(buffer, std::min<std::size_t>(announced, kDownloadReserveLimit));
                if (sink) sink->Restart(announced);
            }
            if (buffer.size() + chunk.size() > buffer.capacity())
                ReserveForFill(buffer,
                               std::max(buffer.size() + chunk.size(), 2 * buffer.capacity()));
            buffer.insert(buffer.end(), chunk.begin(), chunk.end());
            if (sink) sink->Take(chunk.data(), chunk.size());
        }
        DoEvents();
        if (progress.ProgressCancel) {
            control.Cancel();
            MarkCancelled(buffer);
            progress.ProgressCancel = false;
            return kCancelledResult;
        }
        if (deadlineSeconds > 0 && Seconds() >= deadline) {
            control.Cancel();
            MarkFailed(buffer);
            return "Err:not complete after " + std::to_string(deadlineSeconds) + " s";
        }
        if (settled && chunk.size() < 2) break;
    }
    // Over the limit the control fails the request, so only a whole body gets here as success.
    if (control.ResponseCode() == kResponseFailed) {
        MarkFailed(buffer);
        return Failed(control.LastError());
    }
    if (buffer.empty()) {
        MarkFailed(buffer);
        return "Err:the resource is empty";
    }
    return {};
}

}  // namespace tandrel
