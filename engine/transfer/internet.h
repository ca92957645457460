#pragma once
// Internet: the program's one transfer control, over libcurl's multi interface. Every HTTP and
// FTP transfer of the program goes through one instance (the main window owns it and passes it
// to the operations). Execute starts a request and returns at once; StillExecuting, GetChunk
// and OpenURL drive libcurl for a few milliseconds at a time, so callers wait by polling
// StillExecuting and yielding with DoEvents() between polls.
//
// Values this control fixes:
// - ResponseCode: 0 nothing requested yet; 5 request started, no answer yet; 8 HTTP response
//   headers received, the body is being read; 12 the request ended successfully; 11 the request
//   failed: it could not be started (bad URL, unknown command, protocol not allowed), the
//   connection failed or broke, a time-out passed, the server answered an HTTP status outside
//   200-299 (after following up to 5 redirects; the headers stay readable, the body is dropped),
//   an FTP command was refused, or one of the limits below was broken. LastError() keeps the
//   whole cause and DescribeTransferError words it for the user. When an HTTP body ends,
//   well or badly, the code stays 8 until the bytes received before the end have been read, so
//   a reader meets the end where it happened in the body.
// - StillExecuting: HTTP "GET" and OpenURL: true until the response headers are complete or the
//   request failed; the body is then read with GetChunk. FTP commands: true until the command
//   has ended.
// - RequestTimeout (seconds; 0 = no limit): the connection must be made within it, FTP replies
//   must come within it, and a request fails (CURLE_OPERATION_TIMEDOUT) when no byte arrives
//   for that long; a slow transfer that goes on delivering is never timed out. A transfer
//   paused because its reader is not reading is never timed out either. The check runs while
//   the control is driven (StillExecuting, GetChunk, OpenURL).
// - LowSpeedLimit (bytes per second) and LowSpeedTime (seconds; either 0 = no rule): a transfer
//   (HTTP GET, Open, FTP GET and DIR) fails (CURLE_OPERATION_TIMEDOUT) when fewer than
//   LowSpeedLimit bytes per second arrive on average over a window of at least LowSpeedTime
//   seconds; windows follow one another from the start of the request, so a transfer that
//   turns slow fails within two windows. Time in which the transfer is paused because its
//   reader is not reading, and time in which the control is not driven for more than a second,
//   ends the window: a new one starts when the reader reads again.
// - MaxSize (bytes; 0 = no limit): the largest body an HTTP GET, Open or FTP GET may bring.
//   A request fails (CURLE_FILESIZE_EXCEEDED) as soon as the size its server announces or the
//   bytes it delivers exceed it; the bytes within the limit stay readable, and a GET's local
//   file never holds more than the limit. DIR listings keep their own limit, SIZE has none.
// - HTTP requests use HTTP/1.1 so status lines always read "HTTP/1.1 nnn ...". Blanks and bytes
//   outside printable ASCII in a URL are sent percent-encoded.
// - The body of an HTTP request is buffered inside the control up to 1 MiB; libcurl is paused
//   while the buffer is full, so an unread body costs no more than that.
// - A new Execute, Open or OpenURL ends a request that is still running and drops its unread
//   body.
// - FTP: Execute(server address, command) with these commands, names taken as they are (not
//   URL-encoded) and relative to the folder of the last CD (the root "/" at first and after
//   CLOSE or a change of server address):
//     DIR [folder]        lists the folder; the listing (up to 1 MiB) is read with GetChunk
//     CD folder           changes the folder; fails when the server refuses it
//     SIZE name           asks for the file's size; GetChunk then gives it as decimal digits,
//                         or "" when the server gave no usable size
//     GET name localpath  copies the file into the local file (a Windows path; created or
//                         emptied at the start, written as the data arrives)
//     CLOSE               ends the FTP session (the server gets QUIT)
//   Arguments may be in double quotes; for GET the last quoted argument is the local path and
//   everything before it the remote name, so remote names may hold blanks.
// - Protocol 1 allows http, https and ftp URLs, 2 only ftp, 4 only http and https.
// - Execute's data is not used: no operation here sends a body.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/byte_buffer.h"
#include "engine/progress.h"

namespace tandrel {

namespace platform {
class Machine;
}

inline constexpr int kProtocolFromUrl = 1;
inline constexpr int kProtocolFtp = 2;
inline constexpr int kProtocolHttp = 4;

inline constexpr int kResponseNone = 0;
inline constexpr int kResponseRequesting = 5;
inline constexpr int kResponseReceiving = 8;
inline constexpr int kResponseFailed = 11;
inline constexpr int kResponseCompleted = 12;

// The most requests ExecuteEach runs at once, and the connections it may hold open. Each needs
// only its answer's head, one round trip after the request (and a connection's set-up first,
// unless a kept one serves it), so on a slow link the round trips, not the servers' work,
// decide how long a batch takes: 32 at once ask 200 package sizes in 7 rounds, about as long
// as the analysis scans driver files meanwhile.
inline constexpr int kParallelRequests = 32;
// The largest body ExecuteEach receives to keep its connection: about what arrives with the
// headers in the first round trip, cheaper than a new connection.
inline constexpr std::int64_t kReusedBodyLimit = 16 << 10;

// Which of the control's own limits ended a request.
enum class TransferLimit { kNone, kNoData, kLowSpeed, kMaxSize };

// The whole cause of a failed request.
struct TransferError {
    int curlCode = 0;  // the CURLcode (0 when libcurl itself succeeded)
    long status = 0;   // the last HTTP status or FTP reply code, 0 when none
    // libcurl's error text, or the control's own: for a refused request, and for a broken limit
    // in the words the user sees ("no data for 30 s").
    std::string message;
    std::string reason;          // the HTTP status line's reason phrase, or the FTP reply's text
    std::string scheme;          // "http", "https" or "ftp"; "" when the request never started
    std::string host;            // of the last address tried (after redirects)
    long port = 0;               // the same, the scheme's default port when the URL names none
    int systemError = 0;         // errno of a failed connection or a local file's failed write
    std::int64_t received = 0;   // body bytes received
    std::int64_t expected = -1;  // the body size the server announced, -1 when none
    TransferLimit limit = TransferLimit::kNone;
};

// What one request of ExecuteEach came to: what ResponseCode(), GetHeader() and LastError() read
// when Execute's request stopped executing.
struct RequestAnswer {
    int responseCode = kResponseNone;
    std::string headers;
    TransferError error;
};

// One short line a user can act on: "HTTP 403 Forbidden", "connection refused by
// 127.0.0.1:8080", "unknown host files.example", "no data for 30 s", "the connection closed
// after 600 of 1000 bytes", "FTP 550 No such file or directory.", "cancelled"; "" when the
// error holds no failure.
std::string DescribeTransferError(const TransferError& error);

// "HTTP 206 Partial Content" for the status line "HTTP/1.1 206 Partial Content": the code and
// the reason phrase the server sent, or the standard one when it sent none; "" when the text is
// no status line.
std::string DescribeStatusLine(std::string_view statusLine);

class BackgroundRequests;

class Internet {
public:
    Internet();
    ~Internet();
    Internet(const Internet&) = delete;
    Internet& operator=(const Internet&) = delete;

    // The progress values this control's transfers publish and whose cancel they honour: the
    // control's own, or those its owner shares with a progress dialog.
    TransferProgress& Progress() { return *progress_; }
    void ShareProgress(TransferProgress& progress) { progress_ = &progress; }

    // The machine whose Windows paths name an FTP GET's local file; without one such a GET is
    // refused.
    void SetLocalMachine(const platform::Machine& machine) { localMachine_ = &machine; }
    const platform::Machine* LocalMachine() const { return localMachine_; }

    int RequestTimeout = 60;
    int LowSpeedLimit = 1024;
    int LowSpeedTime = 60;
    std::int64_t MaxSize = 0;
    int Protocol = kProtocolFromUrl;
    std::string UserName;
    std::string Password;
    std::string URL;

    // Starts a request and returns at once; false (and ResponseCode 11) when it cannot be
    // started. An empty url takes URL. HTTP: operation "GET" (or empty); requestHeaders are
    // lines ended by CR LF. FTP: operation is one of the commands above.
    [[nodiscard]] bool Execute(const std::string& url = {}, const std::string& operation = {},
                               const std::string& data = {},
                               const std::string& requestHeaders = {});
    bool StillExecuting();
    int ResponseCode() const;
    // All headers of the last HTTP response (status line first, lines ended by CR LF, without
    // the closing empty line), or the value of the first header of that name (any letter case,
    // blanks trimmed); "" when there is none.
    std::string GetHeader(std::string_view name = {}) const;
    // The next at most `size` bytes of the body: waits, yielding with DoEvents(), until at least
    // min(size, 2) bytes are there or the body has ended, so a result shorter than two bytes
    // means the body has ended (or the request failed, see ResponseCode).
    ByteBuffer GetChunk(std::int32_t size);
    // The same into `chunk` (emptied first), so a read loop can reuse one buffer.
    void GetChunk(std::int32_t size, ByteBuffer& chunk);
    // The same, waiting no longer than waitMs milliseconds (negative: no limit), so a reader can
    // look at its cancel flag while a server keeps it waiting. True when it ended as GetChunk
    // does; false when the time ran out first: `chunk` is then empty, and what had arrived
    // waits for the next call.
    bool GetChunk(std::int32_t size, ByteBuffer& chunk, int waitMs);
    std::string GetChunkText(std::int32_t size);
    // Starts fetching the whole resource at the url (or URL): an HTTP GET, or for an ftp URL the
    // file. Returns at once, like Execute; the body is read with GetChunk.
    [[nodiscard]] bool Open(const std::string& url = {});
    // Fetches the whole body of the url (or URL), waiting and yielding meanwhile; empty when the
    // request failed.
    ByteBuffer OpenURL(const std::string& url = {});
    // Execute(url, "GET", "", requestHeaders) for every url (an empty one stays empty) and the
    // wait of WaitForControl, with this control's settings and trace, but up to
    // kParallelRequests requests at once over connections kept between them, yielding with
    // DoEvents() meanwhile. The requests are traced in the order of `urls` and each answer is the
    // one Execute's request would give. No body is read: one announced at up to
    // kReusedBodyLimit bytes is received and dropped so that its connection serves another
    // request, a longer one ends its connection. Afterwards the control reads as after the last
    // url's request with its body dropped, unless a request started meanwhile.
    std::vector<RequestAnswer> ExecuteEach(const std::vector<std::string>& urls,
                                           const std::string& requestHeaders = {});
    // ExecuteEach's requests on a thread of their own, through a control of their own that has
    // this control's settings as they are now: the caller goes on with other work while the
    // servers answer, and this control stays free for other requests meanwhile. The requests
    // are traced here, at once, in the order of `urls`; this control is otherwise left as it is.
    [[nodiscard]] std::unique_ptr<BackgroundRequests> StartEachInBackground(
        const std::vector<std::string>& urls, const std::string& requestHeaders = {});
    // Ends the request at once, whatever its server does: its unread body is dropped, an FTP
    // GET's local file is closed and its connection is not kept. A request that was still
    // running counts as failed (ResponseCode 11, CURLE_ABORTED_BY_CALLBACK).
    void Cancel();

    const TransferError& LastError() const;

    // Called with the url and operation of every Execute and OpenURL, before it starts.
    using Trace = std::function<void(std::string_view url, std::string_view operation)>;
    void SetTrace(Trace trace);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    TransferProgress ownProgress_;
    TransferProgress* progress_ = &ownProgress_;
    const platform::Machine* localMachine_ = nullptr;
};

// The requests of Internet::StartEachInBackground while they run.
class BackgroundRequests {
public:
    struct Work;
    explicit BackgroundRequests(std::unique_ptr<Work> work);
    // Stops what still runs, then waits for the thread (see Stop).
    ~BackgroundRequests();
    BackgroundRequests(const BackgroundRequests&) = delete;
    BackgroundRequests& operator=(const BackgroundRequests&) = delete;

    // True once every request has its answer.
    bool Done() const;
    // Every answer, in the order of the urls, as ExecuteEach gives them: waits until the last is
    // in, handling events meanwhile. The answers are handed over once; a second call has none.
    std::vector<RequestAnswer> Answers();
    // Ends the requests: those still running and those not yet started answer as a cancelled
    // request (ResponseCode 11, CURLE_ABORTED_BY_CALLBACK, "cancelled"). That takes
    // milliseconds, but a host name lookup under way is waited for.
    void Stop();

private:
    std::unique_ptr<Work> work_;
};

// The value of the first header of that name in a response's header block (the status line
// first, then lines ended by CR LF): any letter case, blanks trimmed; "" when there is none.
// GetHeader's lookup.
std::string HeaderValue(std::string_view headers, std::string_view name);

}  // namespace tandrel
