#pragma once
// HTTP transfers through the program's Internet control. Callers judge the outcome by the
// buffer: one 0 byte means nothing usable arrived, two 0 bytes mean the user cancelled, any
// other length is the response body. Beside the buffer each names the cause of a failure in one
// short line for the user, after "Err:" ("Err:HTTP 403 Forbidden", "Err:connection refused by
// 127.0.0.1:8080"; DescribeTransferError), and a cancel as kCancelledResult. The progress values
// named below are the control's (Internet::Progress()).
//
// Every transfer into memory is bounded by its caller: maxBytes is the largest body the resource
// may have (at least 1), and a body or an announced size beyond it is a failure (one 0 byte),
// never a partial success; stallSeconds fails a transfer when no byte arrives for that long (it
// is also the time the connection may take), and a transfer slower than kLowSpeedLimit bytes
// per second over kLowSpeedSeconds fails too (the control's low-speed rule, which never counts
// the time its reader does not read). Each tests ProgressCancel at least every
// kCancelPollMilliseconds, whatever the server does (also while it waits for an answer), and
// honours it with two 0 bytes, ProgressCancel cleared and the request ended on the control.
//
// DownloadToBuffer publishes ProgressTotal (the Content-Length), ProgressDone (received length
// less one) and ProgressRate (bytes received / seconds since the body began, on a monotonic
// clock, capped to 32 bits; refreshed every 16 full chunks and after every short one), tests
// ProgressCancel after every chunk of at most 512 bytes, yields once per chunk, and leaves
// ProgressTotal and ProgressDone at 0 (ProgressRate keeps its last value). Beyond the plain
// rules it keeps these:
// - The result is "" when the buffer holds the body of a 206 answer. An answer with another
//   success status whose body arrives whole gives the body and "Err:" followed by what its
//   status line holds before a NUL byte (nothing, for a status line without one). Every outcome
//   that leaves one 0 byte gives "Err:" and its cause; a cancel gives kCancelledResult.
// - Restarts after read errors are bounded: a body broken by a receive error or a stall longer
//   than the time-out starts again from byte 0 at most kMaxDownloadRestarts times, then the
//   buffer is one 0 byte and the result "Err:" with the cause. A body cut short by the
//   connection closing, or too slow by the low-speed rule, is not restarted: one 0 byte.
// - A failed request (no connection, time-out, a malformed answer, an HTTP error status) gives
//   one 0 byte and "Err:"; the body of an error status is never taken as the resource.
// - An answer without a usable Content-Length gives one 0 byte: nothing could tell its whole
//   body from a cut one.
// - A Content-Length is used only when it is all digits and fits in 32 bits; the buffer
//   reserves at most kDownloadReserveLimit up front and grows with what really arrives.
// - A caller's buffer keeps its capacity: a download into a used buffer costs no new memory.
// - A Content-Length over maxBytes fails at once, before anything is reserved: one 0 byte and
//   "Err:" with the cause. A body that grows past maxBytes fails the same way.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/byte_buffer.h"
#include "engine/transfer/internet.h"

namespace tandrel {

inline constexpr int kMaxDownloadRestarts = 2;
inline constexpr std::size_t kDownloadReserveLimit = 128u << 20;
inline constexpr std::int32_t kDownloadChunkSize = 512;
inline constexpr int kStallSeconds = 30;
inline constexpr int kLowSpeedLimit = 1024;
inline constexpr int kLowSpeedSeconds = 60;
inline constexpr int kFetchDeadlineSeconds = 300;
inline constexpr int kCancelPollMilliseconds = 50;

// What a transfer gives when the user cancelled it.
inline constexpr char kCancelledResult[] = "Err:cancelled";

// The cause a transfer's result names, without its "Err:"; "" for a result without one.
inline std::string_view ResultCause(std::string_view result) {
    return result.starts_with("Err:") ? result.substr(4) : std::string_view();
}

// Takes a body's bytes as they arrive, so that a caller can work on them (hash, unpack) while
// the rest is on its way. Only the buffer says what the transfer came to: a sink's work is for
// a body the transfer then gives whole.
class BodySink {
public:
    virtual ~BodySink() = default;
    // The body starts (again, after a broken read): forget what came before. `announcedSize` is
    // the length the server gave for it, 0 when none.
    virtual void Restart(std::size_t announcedSize) = 0;
    virtual void Take(const std::uint8_t* data, std::size_t size) = 0;
};

// "" or an error text beginning with "Err:"; the buffer is the real result. `sink`, when given,
// sees every byte that goes into the buffer.
[[nodiscard]] std::string DownloadToBuffer(Internet& control, const std::string& url,
                                           ByteBuffer& buffer, std::size_t maxBytes,
                                           int stallSeconds = kStallSeconds,
                                           BodySink* sink = nullptr);

// The Content-Length of the answer to a GET from byte 0; 0 when there is none or on any error
// (an HTTP error status included). The body is not read. After a failed request the cause stays
// readable as control.LastError() (DescribeTransferError words it); after an answer without a
// usable Content-Length LastError() holds no failure (curlCode 0).
std::int32_t QueryRemoteSize(Internet& control, const std::string& url);

// QueryRemoteSize for each url, in their order, through Internet::ExecuteEach: the same requests
// (traced in the same order) and the same sizes, but several at once on kept connections.
// Afterwards the control holds what the last query would leave on it, its LastError included.
std::vector<std::int32_t> QueryRemoteSizes(Internet& control, const std::vector<std::string>& urls);

// QueryRemoteSizes with its requests on a thread of their own (Internet::StartEachInBackground),
// so that the caller goes on with other work while the servers answer: the same requests,
// traced through `control` at once in their order, and the same sizes. `control` takes the settings
// of a size query, as QueryRemoteSizes leaves them, and stays free for other requests meanwhile.
// Destroyed before the sizes are taken, it ends the queries still running.
class RemoteSizesInBackground {
public:
    RemoteSizesInBackground(Internet& control, const std::vector<std::string>& urls);
    RemoteSizesInBackground(const RemoteSizesInBackground&) = delete;
    RemoteSizesInBackground& operator=(const RemoteSizesInBackground&) = delete;

    // True once every size is known.
    bool Done() const { return requests_->Done(); }
    // The sizes in the order of the urls: waits for the last, handling events meanwhile.
    std::vector<std::int32_t> Sizes();

private:
    std::unique_ptr<BackgroundRequests> requests_;
};

// The buffer becomes the whole body, or one 0 byte on an error, an empty body, a body over
// maxBytes or when the whole fetch takes longer than deadlineSeconds (0: no deadline); two 0
// bytes when cancelled. The result is "" with the body, "Err:" and the cause with one 0 byte,
// kCancelledResult with two.
[[nodiscard]] std::string FetchUrl(Internet& control, const std::string& url, ByteBuffer& buffer,
                                   std::size_t maxBytes, int stallSeconds = kStallSeconds,
                                   int deadlineSeconds = kFetchDeadlineSeconds,
                                   BodySink* sink = nullptr);

// Yields to the message loop while the control executes and its response code is not 11.
void WaitForControl(Internet& control);
// The same, ending early when ProgressCancel is raised: false then (the flag stays raised).
bool WaitForControlUnlessCancelled(Internet& control);
// The control's MaxSize for a caller's maxBytes.
std::int64_t ControlMaxSize(std::size_t maxBytes);

// A Content-Length value: blanks around digits only, at most 2^31 - 1; anything else is 0.
std::int32_t ParseContentLength(std::string_view value);

}  // namespace tandrel
