/*
 * Runs one HTTP or FTP transfer at a time over libcurl and drives it cooperatively on the caller's
 * thread, so the message loop keeps running. Execute and Open pass through Start and Prepare (or
 * StartFtp) to Attach. The libcurl callbacks OnWrite and OnHeader then fill a heap-held Request:
 * body bytes go into a bounded ring queue that pauses libcurl when full, and the status is checked
 * when each header block ends. Drive runs libcurl, then the control's own stall and low-speed
 * checks; Settle and Finish record the outcome, and ResponseCodeOf publishes it only once queued
 * bytes are read. A generation counter lets GetChunk, OpenURL and ExecuteEach notice that an event
 * handler started another request. RunEach makes batched size queries on a separate multi handle,
 * either inline or on a worker thread, and DescribeTransferError turns a failure into one line.
 */
#include "engine/transfer/internet.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "engine/file_bytes.h"
#include "engine/version.h"
#include "platform/file_descriptor.h"
#include "platform/machine.h"
#include "platform/message_pump.h"

namespace tandrel {
namespace {

// Queue size at which OnWrite pauses libcurl. The check comes before appending, so the queue can
// end above this by up to one write's length.
constexpr std::size_t kBodyLimit = 1u << 20;
// Most bytes of an FTP listing kept; later ones are dropped but the transfer goes on.
constexpr std::size_t kListingLimit = 1u << 20;
// Bytes a reader takes through Serve before libcurl is driven again between polls.
constexpr std::size_t kDriveInterval = 64u << 10;
// Passed to libcurl as CURLOPT_BUFFERSIZE, its receive buffer for each transfer.
constexpr long kCurlBufferSize = 512 * 1024;
constexpr long kMaxRedirects = 5;
// Longest single wait on the network in StillExecuting, GetChunk, OpenURL and RunEach, and the
// wait step of BackgroundRequests::Answers.
constexpr int kPollMilliseconds = 10;
// A control not driven for longer than this has a reader that is not reading.
constexpr auto kReaderAway = std::chrono::seconds(1);
// OneLine cuts a server's text to this many bytes before it replaces control characters and trims.
constexpr std::size_t kMaxCauseLength = 120;
// "Tandrel/2.0", from the project's version.
const char* UserAgent() {
    // Built once on the first call; being static, its c_str() stays valid for every later
    // CURLOPT_USERAGENT.
    static const std::string agent = "Tandrel/" + std::string(kVersionShort);
    return agent.c_str();
}

// These deleters let unique_ptr free each libcurl object with its matching libcurl function, so
// every early return in UrlScheme, Prepare and KeepWhereAndHowFar releases what it made.
struct EasyDeleter {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct MultiDeleter {
    void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
struct HeaderListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct UrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct CurlTextDeleter {
    void operator()(char* text) const { curl_free(text); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;
using MultiHandle = std::unique_ptr<CURLM, MultiDeleter>;
using HeaderList = std::unique_ptr<curl_slist, HeaderListDeleter>;
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;
using CurlText = std::unique_ptr<char, CurlTextDeleter>;
using platform::FileDescriptor;
using Clock = std::chrono::steady_clock;

// Bytes received and not read yet: a ring that grows only when a write does not fit, so serving
// small chunks never moves the bytes that wait behind them.
class ByteQueue {
public:
    std::size_t Size() const { return size_; }
    // Writes at the tail, in two pieces when it wraps. Example: ring of 8, head 6, size 1 gives
    // tail 7; 3 bytes put 1 at index 7 and 2 at indexes 0 and 1. With no wrap the second memcpy
    // copies 0 bytes.
    void Append(const char* bytes, std::size_t count) {
        // Also keeps the modulo below away from an empty ring: a first Append of 0 bytes would
        // otherwise divide by ring_.size() == 0.
        if (count == 0) return;
        // Grow always gives at least 64 KiB, so the ring is never empty when the tail is computed.
        if (size_ + count > ring_.size()) Grow(size_ + count);
        const std::size_t tail = (head_ + size_) % ring_.size();
        const std::size_t first = std::min(count, ring_.size() - tail);
        std::memcpy(ring_.data() + tail, bytes, first);
        std::memcpy(ring_.data(), bytes + first, count - first);
        size_ += count;
    }
    void AppendText(std::string_view text) { Append(text.data(), text.size()); }
    // Moves at most `count` bytes to the end of `target`.
    void TakeInto(std::size_t count, ByteBuffer& target) {
        // When nothing waits, count is 0, and the size_ == count branch sets head_ without a
        // modulo, even on a ring never grown.
        count = std::min(count, size_);
        const std::size_t first = std::min(count, ring_.size() - head_);
        const auto* begin = ring_.data() + head_;
        target.insert(target.end(), begin, begin + first);
        if (count > first)
            target.insert(target.end(), ring_.data(), ring_.data() + (count - first));
        // An emptied queue restarts at index 0, so the next Append lands unwrapped.
        head_ = size_ == count ? 0 : (head_ + count) % ring_.size();
        size_ -= count;
    }
    // Keeps the ring's storage, so the next request reuses its capacity.
    void Clear() { head_ = size_ = 0; }

private:
    // The new size is the largest of needed, twice the old size and 64 KiB. The waiting bytes are
    // unwrapped to its start. Example: a full 64 KiB ring with head 1000 copies 64 KiB − 1000
    // bytes from the head, then the 1000 from the front.
    void Grow(std::size_t needed) {
        std::vector<std::uint8_t> larger(
            std::max(needed, std::max<std::size_t>(2 * ring_.size(), 64u << 10)));
        const std::size_t first = std::min(size_, ring_.size() - head_);
        if (size_ > 0) {
            std::memcpy(larger.data(), ring_.data() + head_, first);
            std::memcpy(larger.data() + first, ring_.data(), size_ - first);
        }
        ring_.swap(larger);
        head_ = 0;
    }

    std::vector<std::uint8_t> ring_;
    std::size_t head_ = 0;
    std::size_t size_ = 0;
};

// HttpGet serves http and https; FtpFetch is an FTP resource read whole through Open. The rest are
// the FTP session commands built by StartFtp.
enum class Kind { HttpGet, FtpFetch, FtpDir, FtpCd, FtpSize, FtpGet, FtpClose };

// Only HttpGet takes the HTTP paths in OnHeader, AnnouncedLength and ResponseCodeOf; FtpFetch is
// handled as FTP there.
bool IsHttp(Kind kind) {
    return kind == Kind::HttpGet;
}

// State of one libcurl transfer, shared with OnWrite and OnHeader through the user pointer and
// with libcurl through errorText. It lives on the heap behind a unique_ptr, so those addresses
// hold for as long as the easy handle runs.
struct Request {
    explicit Request(ByteQueue& queue) : body(queue) {}
    Kind kind = Kind::HttpGet;
    EasyHandle easy;
    HeaderList headers;
    // Filled by libcurl through CURLOPT_ERRORBUFFER; Settle prefers it to curl_easy_strerror when
    // it is not empty.
    char errorText[CURL_ERROR_SIZE] = {};
    std::string headerBlock;  // the current response's header lines
    // Whether the current header block had a Location line. OnHeader uses it to tell a redirect
    // that libcurl follows from a final 3xx answer.
    bool blockHasLocation = false;
    bool followsRedirects = false;
    // Set when the final answer's headers end, for an error status too. For HTTP it also ends
    // Executing.
    bool headersComplete = false;
    // Impl::headers takes headerBlock once, in Collect or Finish, whichever comes first.
    bool headersPublished = false;
    bool attached = false;
    bool finished = false;
    bool failed = false;
    // Set when OnWrite asked libcurl to hold a piece and cleared by Resume or Settle. The stall
    // and low-speed checks skip a paused request, since its silence is the reader's.
    bool paused = false;
    bool discardBody = false;  // the body is counted, not kept: nobody reads it
    bool fileError = false;
    int fileErrno = 0;
    int stallSeconds = 0;        // 0: no stall limit
    int lowSpeedLimit = 0;       // bytes per second; 0: no low-speed rule
    int lowSpeedSeconds = 0;     // the rule's window
    std::int64_t maxSize = 0;    // 0: no size limit
    std::int64_t delivered = 0;  // body bytes taken into the queue or the local file
    std::int64_t arrived = 0;    // every byte taken from the server, headers and replies too
    // lastByte feeds the stall check, lastDrive tells when the reader was away, and windowStart
    // with arrivedAtWindowStart frames the low-speed rule.
    Clock::time_point lastByte = Clock::now();
    Clock::time_point lastDrive = Clock::now();
    Clock::time_point windowStart = Clock::now();
    std::int64_t arrivedAtWindowStart = 0;
    std::string lastReply;  // the text of the last FTP reply
    TransferError error;
    // A reference to the Impl's queue (or RunEach's unused one), so a new request does not
    // allocate a new ring.
    ByteQueue& body;  // the control's, kept from request to request
    FileDescriptor file;
    std::string localPath;
    std::string folderAfterCd;
};

// Builds a TransferError from its cause; the fields not set here keep their defaults until
// KeepWhereAndHowFar fills them.
TransferError Failure(int curlCode, long status, std::string message,
                      TransferLimit limit = TransferLimit::kNone) {
    TransferError error;
    error.curlCode = curlCode;
    error.status = status;
    error.message = std::move(message);
    error.limit = limit;
    return error;
}

// Opens a new low-speed window counted from the bytes already arrived, so earlier bytes and time
// no longer count.
void StartWindow(Request& r, Clock::time_point now) {
    r.windowStart = now;
    r.arrivedAtWindowStart = r.arrived;
}

// ASCII comparison without regard to case; the casts to unsigned char keep std::tolower defined
// for bytes above 0x7F.
bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        const auto a = static_cast<unsigned char>(text[i]);
        const auto b = static_cast<unsigned char>(prefix[i]);
        if (std::tolower(a) != std::tolower(b)) return false;
    }
    return true;
}

// Returns an empty view for text made only of blanks, so callers can test for empty after
// trimming.
std::string_view TrimBlanks(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

// False for empty text, so an empty Content-Length value or port is refused.
bool IsDigits(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        return std::isdigit(static_cast<unsigned char>(c));
    });
}

// The code and reason phrase of "HTTP/1.1 403 Forbidden"; false when the text is no status line.
bool SplitStatusLine(std::string_view line, long& code, std::string_view& reason) {
    line = TrimBlanks(line.substr(0, line.find_first_of("\r\n")));
    if (!StartsWithNoCase(line, "HTTP/")) return false;
    const auto space = line.find(' ');
    if (space == std::string_view::npos) return false;
    const std::string_view rest = line.substr(space + 1);
    if (!IsDigits(rest.substr(0, 3)) || (rest.size() > 3 && rest[3] != ' ')) return false;
    code = std::stol(std::string(rest.substr(0, 3)));
    reason = rest.size() > 3 ? TrimBlanks(rest.substr(4)) : std::string_view();
    return true;
}

// The text of a final FTP reply line ("550 No such file."); false for any other line.
bool FtpReplyText(std::string_view line, std::string_view& text) {
    if (line.size() < 4 || !IsDigits(line.substr(0, 3)) || line[3] != ' ') return false;
    text = TrimBlanks(line.substr(4));
    return true;
}

std::string Upper(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

// Example: a blank (0x20) becomes "%20", and 0xE9 becomes "%E9".
std::string PercentByte(unsigned char c) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    return {'%', kHex[c >> 4], kHex[c & 15]};
}

// Blanks, control characters and bytes above ASCII are not allowed in a URL as libcurl takes it.
std::string EscapeUrl(std::string_view url) {
    std::string out;
    out.reserve(url.size());
    for (char ch : url) {
        const auto c = static_cast<unsigned char>(ch);
        if (c <= 0x20 || c >= 0x7F)
            out += PercentByte(c);
        else
            out += ch;
    }
    return out;
}

// An FTP path for a URL: every byte but the unreserved ones and "/" percent-encoded, so names
// with blanks, "#", "?" or ";" reach the server as they are.
std::string EscapePath(std::string_view path) {
    std::string out;
    for (char ch : path) {
        const auto c = static_cast<unsigned char>(ch);
        if (std::isalnum(c) || ch == '-' || ch == '.' || ch == '_' || ch == '~' || ch == '/')
            out += ch;
        else
            out += PercentByte(c);
    }
    return out;
}

// Trims, then strips one pair of enclosing double quotes: "\"a b\"" gives a b, while a lone quote
// is kept.
std::string Unquote(std::string_view text) {
    text = TrimBlanks(text);
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"')
        text = text.substr(1, text.size() - 2);
    return std::string(text);
}

// An absolute folder replaces the current one and a relative one is appended, always ending in
// '/'. Since ftpFolder starts as "/" and only takes values from here, plain appending is enough.
// Example: "/pub/" with "docs" gives "/pub/docs/", and with "/etc" gives "/etc/".
std::string JoinFolder(const std::string& current, const std::string& folder) {
    std::string result = !folder.empty() && folder.front() == '/' ? folder : current + folder;
    if (result.empty() || result.back() != '/') result += '/';
    return result;
}

// The scheme of a URL that names a host, lower-case; "" with `error` set when it is no such URL.
std::string UrlScheme(const std::string& url, std::string& error) {
    UrlHandle handle(curl_url());
    if (!handle) {
        error = "out of memory";
        return {};
    }
    if (const CURLUcode rc = curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), 0); rc) {
        error = curl_url_strerror(rc);
        return {};
    }
    char* host = nullptr;
    const CURLUcode hostRc = curl_url_get(handle.get(), CURLUPART_HOST, &host, 0);
    // Takes ownership at once, even when host is null, so the libcurl string is freed on every
    // return below.
    const CurlText hostText(host);
    if (hostRc != CURLUE_OK || !host || !*host) {
        error = "the URL names no host";
        return {};
    }
    char* scheme = nullptr;
    curl_url_get(handle.get(), CURLUPART_SCHEME, &scheme, 0);
    const CurlText schemeText(scheme);
    return scheme ? std::string(scheme) : std::string();
}

// "2000 bytes, over the limit of 1000 bytes"; size -1 when only the limit is known.
std::string OverLimitText(std::int64_t size, bool atLeast, std::int64_t maxSize) {
    const std::string limit = "the limit of " + std::to_string(maxSize) + " bytes";
    if (size < 0) return "over " + limit;
    return (atLeast ? "at least " : "") + std::to_string(size) + " bytes, over " + limit;
}

// Takes `length` more body bytes into the count; false (and the request failed) when they would
// carry the body past its limit, so not one byte beyond the limit is kept.
bool CountBody(Request& request, std::size_t length) {
    const auto more = static_cast<std::int64_t>(length);
    if (request.maxSize > 0 && request.delivered + more > request.maxSize) {
        request.failed = true;
        request.error = Failure(CURLE_FILESIZE_EXCEEDED, 0,
                                OverLimitText(request.delivered + more, true, request.maxSize),
                                TransferLimit::kMaxSize);
        return false;
    }
    request.delivered += more;
    return true;
}

// libcurl's body callback. Returning less than length ends the transfer with a write error;
// CURL_WRITEFUNC_PAUSE makes libcurl keep the piece and offer it again after curl_easy_pause.
std::size_t OnWrite(char* data, std::size_t size, std::size_t count, void* user) {
    auto& request = *static_cast<Request*>(user);
    const std::size_t length = size * count;
    request.lastByte = Clock::now();
    switch (request.kind) {
        case Kind::HttpGet:
        case Kind::FtpFetch:
            // A request failed earlier, by an error status or a limit, takes no more body.
            if (request.failed) return 0;
            // The buffer is bounded: libcurl keeps this piece and pauses until it is read.
            if (!request.discardBody && request.body.Size() >= kBodyLimit) {
                request.paused = true;
                return CURL_WRITEFUNC_PAUSE;
            }
            if (!CountBody(request, length)) return 0;
            if (!request.discardBody) request.body.Append(data, length);
            break;
        case Kind::FtpDir:
            // A listing is cut at the limit, yet the whole length is returned, so the transfer
            // still completes.
            if (request.body.Size() < kListingLimit)
                request.body.Append(data, std::min(length, kListingLimit - request.body.Size()));
            break;
        case Kind::FtpGet:
            if (!CountBody(request, length)) return 0;
            // errno is kept at once, before any other call can change it; Settle turns fileErrno
            // into the error's systemError.
            if (!request.file.WriteAll(data, length)) {
                request.fileErrno = errno;
                request.fileError = true;
                return 0;
            }
            break;
        default:
            // SIZE, CD and CLOSE: libcurl reports FTP facts as header-like lines; no body.
            break;
    }
    // Paused and refused pieces return early and are not counted, so the low-speed rule sees only
    // bytes really taken.
    request.arrived += static_cast<std::int64_t>(length);
    return length;
}

// libcurl calls this once per header line, for each answer of a redirect chain, and for FTP server
// replies.
std::size_t OnHeader(char* data, std::size_t size, std::size_t count, void* user) {
    auto& request = *static_cast<Request*>(user);
    const std::size_t length = size * count;
    // FTP replies come here too, so a server that answers its commands is not stalled.
    request.lastByte = Clock::now();
    // Header bytes count toward the low-speed rule as body bytes do.
    request.arrived += static_cast<std::int64_t>(length);
    const std::string_view line(data, length);
    if (!IsHttp(request.kind)) {
        if (std::string_view text; FtpReplyText(line, text)) request.lastReply = text;
        return length;
    }
    // A status line starts a new block, so headerBlock holds only the latest answer's headers,
    // with its status line first.
    if (StartsWithNoCase(line, "HTTP/")) {
        request.headerBlock.clear();
        request.blockHasLocation = false;
    }
    // The blank line ends a block; libcurl's response code is that of the answer just ended.
    if (TrimBlanks(line).empty()) {
        long status = 0;
        curl_easy_getinfo(request.easy.get(), CURLINFO_RESPONSE_CODE, &status);
        // Informational answers and redirects that libcurl follows come before the real one.
        if (status < 200) return length;
        // A 3xx without Location, or on a request that does not follow redirects, is final and
        // fails below as an error status.
        if (status >= 300 && status < 400 && request.blockHasLocation && request.followsRedirects)
            return length;
        request.headersComplete = true;
        // Returning 0 ends the transfer before any body byte, so an error page never reaches the
        // queue. Example message: "the server answered HTTP/1.1 404 Not Found".
        if (status > 299) {
            request.failed = true;
            const auto end = request.headerBlock.find_first_of("\r\n");
            request.error = Failure(CURLE_HTTP_RETURNED_ERROR, status,
                                    "the server answered " + request.headerBlock.substr(0, end));
            long code = 0;
            std::string_view reason;
            // The reason phrase is kept apart so DescribeTransferError can word it without the
            // protocol version.
            if (SplitStatusLine(request.headerBlock, code, reason)) request.error.reason = reason;
            return 0;
        }
        return length;
    }
    if (StartsWithNoCase(line, "Location:")) request.blockHasLocation = true;
    // The status line is stored too; HeaderValue skips it as the block's first line.
    request.headerBlock.append(line);
    return length;
}

// The body size the answer announced: libcurl's, or for an answer it refused over MaxSize (it
// refuses before it records the size) the Content-Length header's; -1 when none.
std::int64_t AnnouncedLength(const Request& r) {
    curl_off_t length = -1;
    curl_easy_getinfo(r.easy.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    if (length >= 0 || !IsHttp(r.kind)) return length;
    std::string_view rest = r.headerBlock;
    while (!rest.empty()) {
        const auto end = rest.find('\n');
        const std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        constexpr std::string_view kName = "Content-Length:";
        if (!StartsWithNoCase(line, kName)) continue;
        const std::string_view value = TrimBlanks(line.substr(kName.size()));
        if (IsDigits(value) && value.size() < 19) return std::stoll(std::string(value));
    }
    return -1;
}

// Where the failed request went and how far it came, beside the cause already kept.
void KeepWhereAndHowFar(Request& r, long status) {
    TransferError& error = r.error;
    if (error.status == 0) error.status = status;
    if (error.reason.empty() && !IsHttp(r.kind)) error.reason = r.lastReply;
    error.received = r.delivered;
    error.expected = AnnouncedLength(r);
    if (error.systemError == 0 &&
        (error.curlCode == CURLE_COULDNT_CONNECT || error.curlCode == CURLE_RECV_ERROR ||
         error.curlCode == CURLE_SEND_ERROR)) {
        long osError = 0;
        curl_easy_getinfo(r.easy.get(), CURLINFO_OS_ERRNO, &osError);
        error.systemError = static_cast<int>(osError);
    }
    char* address = nullptr;
    curl_easy_getinfo(r.easy.get(), CURLINFO_EFFECTIVE_URL, &address);
    UrlHandle url(curl_url());
    if (!address || !url || curl_url_set(url.get(), CURLUPART_URL, address, 0) != CURLUE_OK) return;
    const auto part = [&](CURLUPart which, unsigned flags) {
        char* text = nullptr;
        curl_url_get(url.get(), which, &text, flags);
        const CurlText kept(text);
        return text ? std::string(text) : std::string();
    };
    error.scheme = part(CURLUPART_SCHEME, 0);
    error.host = part(CURLUPART_HOST, 0);
    const std::string port = part(CURLUPART_PORT, CURLU_DEFAULT_PORT);
    error.port = IsDigits(port) && port.size() < 6 ? std::stol(port) : 0;
}

// The reason phrases of RFC 9110 for the statuses a server may end a GET with.
std::string_view StandardReason(long status) {
    static constexpr std::pair<long, std::string_view> kReasons[] = {
        {200, "OK"},
        {201, "Created"},
        {202, "Accepted"},
        {203, "Non-Authoritative Information"},
        {204, "No Content"},
        {205, "Reset Content"},
        {206, "Partial Content"},
        {300, "Multiple Choices"},
        {301, "Moved Permanently"},
        {302, "Found"},
        {303, "See Other"},
        {304, "Not Modified"},
        {305, "Use Proxy"},
        {307, "Temporary Redirect"},
        {308, "Permanent Redirect"},
        {400, "Bad Request"},
        {401, "Unauthorized"},
        {402, "Payment Required"},
        {403, "Forbidden"},
        {404, "Not Found"},
        {405, "Method Not Allowed"},
        {406, "Not Acceptable"},
        {407, "Proxy Authentication Required"},
        {408, "Request Timeout"},
        {409, "Conflict"},
        {410, "Gone"},
        {411, "Length Required"},
        {412, "Precondition Failed"},
        {413, "Content Too Large"},
        {414, "URI Too Long"},
        {415, "Unsupported Media Type"},
        {416, "Range Not Satisfiable"},
        {417, "Expectation Failed"},
        {421, "Misdirected Request"},
        {422, "Unprocessable Content"},
        {426, "Upgrade Required"},
        {428, "Precondition Required"},
        {429, "Too Many Requests"},
        {431, "Request Header Fields Too Large"},
        {451, "Unavailable For Legal Reasons"},
        {500, "Internal Server Error"},
        {501, "Not Implemented"},
        {502, "Bad Gateway"},
        {503, "Service Unavailable"},
        {504, "Gateway Timeout"},
        {505, "HTTP Version Not Supported"},
    };
    for (const auto& [code, reason] : kReasons)
        if (code == status) return reason;
    return {};
}

// A server's text on one line of a sensible length: control characters become blanks.
std::string OneLine(std::string_view text) {
    std::string line(text.substr(0, kMaxCauseLength));
    for (char& c : line) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F) c = ' ';
    }
    return std::string(TrimBlanks(line));
}

// Examples: ("HTTP", 403, "") gives "HTTP 403 Forbidden", and ("FTP", 550, "No such file.") gives
// "FTP 550 No such file.".
std::string StatusText(std::string_view protocol, long status, std::string_view reason) {
    std::string text = std::string(protocol) + " " + std::to_string(status);
    const std::string phrase =
        reason.empty() ? std::string(StandardReason(status)) : OneLine(reason);
    return phrase.empty() ? text : text + " " + phrase;
}

// Example: 300 received of an announced 1000 gives "300 of 1000 bytes"; with expected -1 it gives
// "300 bytes".
std::string BytesText(const TransferError& error) {
    const std::string received = std::to_string(error.received);
    if (error.expected < 0) return received + " bytes";
    return received + " of " + std::to_string(error.expected) + " bytes";
}

std::string SystemErrorText(int systemError) {
    return std::generic_category().message(systemError);
}

// Ends a request that libcurl has finished with `result`, or that the control ends itself: it
// leaves `multi`, and a failure keeps its whole cause.
void Settle(CURLM* multi, Request& r, CURLcode result) {
    curl_multi_remove_handle(multi, r.easy.get());
    r.attached = false;
    r.finished = true;
    r.paused = false;
    // A close failure counts only when no write failure came first, so the errno of the first
    // fault is the one kept.
    if (!r.file.Close() && !r.fileError) {
        r.fileErrno = errno;
        r.fileError = true;
    }
    long status = 0;
    curl_easy_getinfo(r.easy.get(), CURLINFO_RESPONSE_CODE, &status);
    if (!r.failed && (result != CURLE_OK || r.fileError)) {
        r.failed = true;
        std::string message = r.errorText[0] ? r.errorText : curl_easy_strerror(result);
        if (r.fileError) message = "the local file " + r.localPath + " could not be written";
        r.error =
            Failure(result != CURLE_OK ? result : CURLE_WRITE_ERROR, status, std::move(message));
        if (r.fileError) r.error.systemError = r.fileErrno;
        // libcurl refused an announced size over CURLOPT_MAXFILESIZE_LARGE before any body byte,
        // so the message gives that announced length rather than bytes received.
        if (result == CURLE_FILESIZE_EXCEEDED) {
            r.error.message = OverLimitText(AnnouncedLength(r), false, r.maxSize);
            r.error.limit = TransferLimit::kMaxSize;
        }
    }
    if (r.failed) {
        KeepWhereAndHowFar(r, status);
        return;
    }
    // A successful SIZE leaves its answer in the queue as decimal text, for example "4096", for
    // the reader to take as a body. An unknown size leaves the queue empty.
    if (r.kind == Kind::FtpSize) {
        curl_off_t size = -1;
        curl_easy_getinfo(r.easy.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &size);
        r.body.Clear();
        if (size >= 0) r.body.AppendText(std::to_string(size));
    }
}

// Fails a running request whose server has sent nothing for its time-out; true when it did.
bool FailIfSilent(Request& r) {
    if (!r.attached || r.paused || r.stallSeconds <= 0) return false;
    if (Clock::now() - r.lastByte < std::chrono::seconds(r.stallSeconds)) return false;
    long status = 0;
    curl_easy_getinfo(r.easy.get(), CURLINFO_RESPONSE_CODE, &status);
    r.failed = true;
    r.error =
        Failure(CURLE_OPERATION_TIMEDOUT, status,
                "no data for " + std::to_string(r.stallSeconds) + " s", TransferLimit::kNoData);
    return true;
}

// Fails a running request slower than its low-speed rule over the window that just closed, or
// starts the next window; true when it failed.
bool FailIfSlow(Request& r) {
    if (!r.attached || r.paused || r.failed || r.lowSpeedLimit <= 0) return false;
    const auto now = Clock::now();
    if (now - r.windowStart < std::chrono::seconds(r.lowSpeedSeconds)) return false;
    const double seconds = std::chrono::duration<double>(now - r.windowStart).count();
    const auto bytes = static_cast<double>(r.arrived - r.arrivedAtWindowStart);
    if (bytes >= r.lowSpeedLimit * seconds) {
        StartWindow(r, now);
        return false;
    }
    r.failed = true;
    r.error = Failure(CURLE_OPERATION_TIMEDOUT, 0,
                      "slower than " + std::to_string(r.lowSpeedLimit) + " bytes/s for " +
                          std::to_string(r.lowSpeedSeconds) + " s",
                      TransferLimit::kLowSpeed);
    return true;
}

// The control's ResponseCode for a request; bodyWaiting: received body bytes are not read yet.
int ResponseCodeOf(const Request& r, bool bodyWaiting) {
    // The end of a body, good or bad, shows once the bytes that came before it have been read.
    if (IsHttp(r.kind) && r.headersComplete && bodyWaiting) return kResponseReceiving;
    if (r.failed) return kResponseFailed;
    if (r.finished) return kResponseCompleted;
    return r.headersComplete ? kResponseReceiving : kResponseRequesting;
}

// curl_global_init runs once per process, whichever control is made first.
void InitCurlOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

// Holds the one request of a control and the state readers see. The received queue outlives each
// request so its ring is reused. generation rises with each Start and ExecuteEach, and the waiting
// loops compare it to notice that an event handler started a new request.
struct Internet::Impl {
    MultiHandle multi{curl_multi_init()};
    ByteQueue received;
    std::unique_ptr<Request> request;
    std::uint64_t generation = 0;
    // Bytes served since Serve last drove libcurl.
    std::size_t takenSinceDrive = 0;
    int responseCode = kResponseNone;
    std::string headers;
    TransferError lastError;
    Trace trace;
    std::string ftpServer;
    std::string ftpFolder = "/";
    // A control that works on a thread of its own never yields (DoEvents belongs to the
    // user-interface thread) and ends its batch when told to stop.
    bool yields = true;
    // Points at BackgroundRequests::Work::stop for a worker control; null otherwise.
    const std::atomic<bool>* stop = nullptr;

    // Abort detaches the easy handle while multi is still alive; multi is declared first, so it is
    // destroyed last.
    ~Impl() { Abort(); }

    // Clearing the queue keeps a stale request's bytes from being read as the next one's.
    void Abort() {
        if (request && request->attached)
            curl_multi_remove_handle(multi.get(), request->easy.get());
        request.reset();
        received.Clear();
    }

    // Marks the control failed with the cause and returns false, so Start and StartFtp can return
    // it directly.
    bool Refuse(int curlCode, std::string message, int systemError = 0) {
        TransferError error = Failure(curlCode, 0, std::move(message));
        error.systemError = systemError;
        return Refuse(std::move(error));
    }
    bool Refuse(TransferError error) {
        responseCode = kResponseFailed;
        lastError = std::move(error);
        return false;
    }

    // An HTTP request stops executing when its headers are complete, after which its body is read
    // through GetChunk or OpenURL; FTP requests execute until they end.
    static bool Executing(const Request& r) {
        if (r.finished || r.failed) return false;
        return IsHttp(r.kind) ? !r.headersComplete : true;
    }

    // What Start makes of a request: the transfer to attach, an FTP command for StartFtp, or
    // neither, refused for the cause kept.
    struct Prepared {
        std::unique_ptr<Request> request;
        bool ftpCommand = false;
        std::string escaped;  // the URL as libcurl takes it
        TransferError refusal;
    };
    static Prepared Prepare(const Internet& owner, const std::string& url,
                            const std::string& operation, const std::string& requestHeaders,
                            bool wholeResource, ByteQueue& body);
    bool Start(const Internet& owner, const std::string& url, const std::string& operation,
               const std::string& requestHeaders, bool wholeResource);
    static std::unique_ptr<Request> NewRequest(const Internet& owner, Kind kind,
                                               const std::string& url, const char* protocols,
                                               ByteQueue& body);
    bool StartFtp(const Internet& owner, const std::string& url, const std::string& operation);
    void Attach(std::unique_ptr<Request> r);
    // ExecuteEach's requests, each answer into `answers` at its url's index.
    void RunEach(const Internet& owner, const std::vector<std::string>& urls,
                 const std::string& requestHeaders, std::vector<RequestAnswer>& answers);
    void Resume(Request& r);
    void Collect();
    void Finish(CURLcode result);
    void UpdateResponseCode();
    void CheckStall();
    void CheckSpeed();
    // Moves at most `wanted` received bytes into `chunk`, keeping libcurl reading meanwhile.
    template <typename Ready>
    void Serve(Request& r, std::size_t wanted, ByteBuffer& chunk, Ready ready);
    // Runs libcurl once; then, while `satisfied` is false, waits up to waitMs for the network
    // and runs it again.
    template <typename Satisfied>
    void Drive(int waitMs, Satisfied satisfied) {
        // Attach passes waitMs 0 to run libcurl once without waiting.
        if (!request || !request->attached) return;
        // While no one drove the control its reader was away: that time is no transfer's speed.
        if (const auto now = Clock::now(); now - request->lastDrive > kReaderAway)
            StartWindow(*request, now);
        int running = 0;
        curl_multi_perform(multi.get(), &running);
        Collect();
        // Waits only when the caller's condition is still unmet after the first run.
        if (waitMs > 0 && request && request->attached && !satisfied()) {
            curl_multi_poll(multi.get(), nullptr, 0, waitMs, nullptr);
            curl_multi_perform(multi.get(), &running);
            Collect();
        }
        // lastDrive is stamped after the run, so the next Drive measures the reader's absence from
        // here.
        if (request) request->lastDrive = Clock::now();
        CheckStall();
        CheckSpeed();
    }
};

// Returns null only when curl_easy_init fails, and the Request is freed with it. The Request's own
// address goes to both callbacks, and protocols limits what libcurl may speak for this request.
std::unique_ptr<Request> Internet::Impl::NewRequest(const Internet& owner, Kind kind,
                                                    const std::string& url, const char* protocols,
                                                    ByteQueue& body) {
    auto r = std::make_unique<Request>(body);
    r->kind = kind;
    r->easy.reset(curl_easy_init());
    CURL* easy = r->easy.get();
    if (!easy) return nullptr;
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, protocols);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, r->errorText);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, OnWrite);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, r.get());
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, OnHeader);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, r.get());
    curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, kCurlBufferSize);
    // RequestTimeout bounds the connect, the wait for an FTP reply and the stall check; 0 or less
    // sets none of them.
    if (owner.RequestTimeout > 0) {
        const long seconds = owner.RequestTimeout;
        curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, seconds);
        curl_easy_setopt(easy, CURLOPT_SERVER_RESPONSE_TIMEOUT, seconds);
        // libcurl's low-speed check would also end a slow but living transfer; the stall check
        // in Drive ends only a silent one.
        r->stallSeconds = owner.RequestTimeout;
    }
    // The low-speed rule is the control's, as the stall check is: it knows which rule ended the
    // request, and measures only time in which the reader reads.
    if (owner.LowSpeedLimit > 0 && owner.LowSpeedTime > 0 && kind != Kind::FtpCd &&
        kind != Kind::FtpSize && kind != Kind::FtpClose) {
        r->lowSpeedLimit = owner.LowSpeedLimit;
        r->lowSpeedSeconds = owner.LowSpeedTime;
    }
    // Only requests with a body get a size limit; the same value serves libcurl's early refusal
    // and CountBody's running count.
    if (owner.MaxSize > 0 &&
        (kind == Kind::HttpGet || kind == Kind::FtpFetch || kind == Kind::FtpGet)) {
        r->maxSize = owner.MaxSize;
        // Refuses an announced size over the limit before any byte of the body.
        curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(owner.MaxSize));
    }
    // Credentials are set only when a user name is given.
    if (!owner.UserName.empty()) {
        curl_easy_setopt(easy, CURLOPT_USERNAME, owner.UserName.c_str());
        curl_easy_setopt(easy, CURLOPT_PASSWORD, owner.Password.c_str());
    }
    return r;
}

// If the add fails, the request is freed and `request` stays null (Start aborted the old one), so
// Start returns false with the control failed. Otherwise one Drive without waiting begins the
// connect.
void Internet::Impl::Attach(std::unique_ptr<Request> r) {
    if (curl_multi_add_handle(multi.get(), r->easy.get()) != CURLM_OK) {
        Refuse(CURLE_OUT_OF_MEMORY, "the request could not be started");
        return;
    }
    r->attached = true;
    request = std::move(r);
    Drive(0, [] { return true; });
}

Internet::Impl::Prepared Internet::Impl::Prepare(const Internet& owner, const std::string& url,
                                                 const std::string& operation,
                                                 const std::string& requestHeaders,
                                                 bool wholeResource, ByteQueue& body) {
    Prepared prepared;
    prepared.escaped = EscapeUrl(url);
    const std::string& escaped = prepared.escaped;
    std::string error;
    const std::string scheme = UrlScheme(escaped, error);
    if (scheme.empty()) {
        prepared.refusal = Failure(CURLE_URL_MALFORMAT, 0, error);
        return prepared;
    }
    // Schemes are compared exactly, so anything but ftp, http or https, such as ftps, is refused.
    const bool ftp = scheme == "ftp";
    const bool http = scheme == "http" || scheme == "https";
    if ((!ftp && !http) || (owner.Protocol == kProtocolFtp && !ftp) ||
        (owner.Protocol == kProtocolHttp && !http)) {
        prepared.refusal =
            Failure(CURLE_UNSUPPORTED_PROTOCOL, 0, "the protocol " + scheme + " is not allowed");
        return prepared;
    }

    // Execute passes wholeResource false, so an ftp URL there is a session command; Open passes
    // true and reads the resource.
    if (ftp && !wholeResource) {
        prepared.ftpCommand = true;
        return prepared;
    }
    const std::string verb = Upper(TrimBlanks(operation));
    if (!verb.empty() && verb != "GET") {
        prepared.refusal =
            Failure(CURLE_UNSUPPORTED_PROTOCOL, 0, "the operation " + verb + " is not supported");
        return prepared;
    }

    auto r = NewRequest(owner, ftp ? Kind::FtpFetch : Kind::HttpGet, escaped,
                        ftp ? "ftp" : "http,https", body);
    if (!r) {
        prepared.refusal = Failure(CURLE_OUT_OF_MEMORY, 0, "the request could not be made");
        return prepared;
    }
    if (http) {
        CURL* easy = r->easy.get();
        r->followsRedirects = true;
        curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(easy, CURLOPT_MAXREDIRS, kMaxRedirects);
        curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
        curl_easy_setopt(easy, CURLOPT_USERAGENT, UserAgent());
        curl_slist* list = nullptr;
        std::string_view rest = requestHeaders;
        while (!rest.empty()) {
            const auto end = rest.find('\n');
            const std::string line(TrimBlanks(rest.substr(0, end)));
            rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
            if (line.empty()) continue;
            curl_slist* grown = curl_slist_append(list, line.c_str());
            // On a failed append the list built so far is freed, and the request is dropped with
            // the prepared result.
            if (!grown) {
                curl_slist_free_all(list);
                prepared.refusal =
                    Failure(CURLE_OUT_OF_MEMORY, 0, "the request headers could not be kept");
                return prepared;
            }
            list = grown;
        }
        // The Request owns the list, so it lives as long as the easy handle that points at it.
        r->headers.reset(list);
        if (list) curl_easy_setopt(easy, CURLOPT_HTTPHEADER, list);
    }
    prepared.request = std::move(r);
    return prepared;
}

// Abort comes first, so a running transfer leaves the multi handle and its unread bytes are
// cleared before anything new starts. The result is false both for a refusal and for an Attach
// that failed.
bool Internet::Impl::Start(const Internet& owner, const std::string& url,
                           const std::string& operation, const std::string& requestHeaders,
                           bool wholeResource) {
    Abort();
    ++generation;
    headers.clear();
    lastError = {};
    responseCode = kResponseRequesting;
    Prepared prepared = Prepare(owner, url, operation, requestHeaders, wholeResource, received);
    if (prepared.ftpCommand) return StartFtp(owner, prepared.escaped, operation);
    if (!prepared.request) return Refuse(std::move(prepared.refusal));
    Attach(std::move(prepared.request));
    return request != nullptr;
}

bool Internet::Impl::StartFtp(const Internet& owner, const std::string& url,
                              const std::string& operation) {
    // The URL without trailing slashes is the session key and the prefix of every command's URL;
    // another server starts again at "/".
    std::string server = url;
    while (!server.empty() && server.back() == '/') server.pop_back();
    if (server != ftpServer) {
        ftpServer = server;
        ftpFolder = "/";
    }
    const std::string_view text = TrimBlanks(operation);
    const auto space = text.find(' ');
    const std::string command = Upper(text.substr(0, space));
    const std::string_view argument =
        space == std::string_view::npos ? std::string_view() : TrimBlanks(text.substr(space));

    Kind kind;
    std::string path;
    std::string folderAfterCd;
    std::string localPath;
    // The trailing '/' from ftpFolder or JoinFolder makes libcurl list the folder. Example: in
    // "/pub/", "DIR docs" lists "/pub/docs/".
    if (command == "DIR") {
        kind = Kind::FtpDir;
        path = argument.empty() ? ftpFolder : JoinFolder(ftpFolder, Unquote(argument));
    } else if (command == "CD") {
        const std::string folder = Unquote(argument);
        if (folder.empty()) return Refuse(CURLE_URL_MALFORMAT, "CD needs a folder");
        kind = Kind::FtpCd;
        // ftpFolder changes only when this request succeeds, in Finish.
        path = folderAfterCd = JoinFolder(ftpFolder, folder);
    } else if (command == "SIZE") {
        const std::string name = Unquote(argument);
        if (name.empty()) return Refuse(CURLE_URL_MALFORMAT, "SIZE needs a file name");
        kind = Kind::FtpSize;
        // A relative name is taken inside the current folder, for example "a.zip" in "/pub/" gives
        // "/pub/a.zip".
        path = name.front() == '/' ? name : ftpFolder + name;
    } else if (command == "GET") {
        // The last quoted argument is the local file; everything before it the remote name.
        std::string remote;
        // Example: for GET "a b.txt" "out/x.bin", the quote before the last one opens the local
        // name, giving out/x.bin, and what stands before it, unquoted, gives the remote name a
        // b.txt.
        if (argument.size() >= 2 && argument.back() == '"') {
            const auto open = argument.rfind('"', argument.size() - 2);
            if (open != std::string_view::npos) {
                localPath = std::string(argument.substr(open + 1, argument.size() - open - 2));
                remote = Unquote(argument.substr(0, open));
            }
        }
        if (remote.empty() || localPath.empty())
            return Refuse(CURLE_URL_MALFORMAT, "GET needs a remote name and a local file");
        kind = Kind::FtpGet;
        path = remote.front() == '/' ? remote : ftpFolder + remote;
    } else if (command == "CLOSE") {
        kind = Kind::FtpClose;
        path = "/";
        // The folder is reset at once, whatever the request's outcome.
        ftpFolder = "/";
    } else {
        return Refuse(CURLE_UNSUPPORTED_PROTOCOL, "unknown FTP command " + command);
    }

    auto r = NewRequest(owner, kind, server + EscapePath(path), "ftp", received);
    if (!r) return Refuse(CURLE_OUT_OF_MEMORY, "the request could not be made");
    CURL* easy = r->easy.get();
    // libcurl sends a single CWD to the whole folder, then acts on the file name.
    curl_easy_setopt(easy, CURLOPT_FTP_FILEMETHOD, static_cast<long>(CURLFTPMETHOD_SINGLECWD));
    // These commands transfer no data; for SIZE, libcurl reports the server's size as the content
    // length that Settle reads.
    if (kind == Kind::FtpCd || kind == Kind::FtpSize || kind == Kind::FtpClose)
        curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    // The connection is not kept after CLOSE, so libcurl sends QUIT when the request ends.
    if (kind == Kind::FtpClose) curl_easy_setopt(easy, CURLOPT_FORBID_REUSE, 1L);
    // The local path is resolved through the owner's machine, and the file opens truncated, so a
    // failed GET can leave it empty or partly written.
    if (kind == Kind::FtpGet) {
        const platform::Machine* machine = owner.LocalMachine();
        std::string relative;
        if (!machine) return Refuse(CURLE_WRITE_ERROR, "no local file for " + localPath);
        if (const Outcome located = LocateMachinePath(*machine, localPath, relative); !located)
            return Refuse(CURLE_WRITE_ERROR, "the local file " + located.Cause());
        // Through the machine's root, and only into a regular file: a FIFO or device there
        // would block the transfer or write who knows where.
        errno = 0;
        if (const Outcome opened = machine->Root().OpenRegular(
                relative, O_WRONLY | O_CREAT | O_TRUNC, r->file, localPath);
            !opened) {
            const int openError = errno;
            if (opened.Cause().ends_with(", not a file"))
                return Refuse(CURLE_WRITE_ERROR, "the local file " + opened.Cause());
            return Refuse(CURLE_WRITE_ERROR,
                          "the local file " + localPath + " could not be written", openError);
        }
        r->localPath = localPath;
    }
    // Copied for every kind; only Finish for a successful CD uses it.
    r->folderAfterCd = folderAfterCd;
    Attach(std::move(r));
    return request != nullptr;
}

// Runs up to kParallelRequests requests at once on a multi handle of its own, each counting its
// body and keeping none. An answer is recorded once its request stops executing. A request with a
// small announced body then stays attached so libcurl reads the rest and can reuse the connection;
// every other one is removed.
void Internet::Impl::RunEach(const Internet& owner, const std::vector<std::string>& urls,
                             const std::string& requestHeaders,
                             std::vector<RequestAnswer>& answers) {
    struct Running {
        std::unique_ptr<Request> request;  // null once it has left
        std::size_t index = 0;
        bool answered = false;  // what is left is its short body, for its connection's sake
    };
    // A handle of their own: a handler that drives the control meanwhile takes none of their
    // messages, and their connections wait in its cache for the next request to the same server.
    const MultiHandle batch(curl_multi_init());
    curl_multi_setopt(batch.get(), CURLMOPT_MAX_TOTAL_CONNECTIONS,
                      static_cast<long>(kParallelRequests));
    curl_multi_setopt(batch.get(), CURLMOPT_MAX_HOST_CONNECTIONS,
                      static_cast<long>(kParallelRequests));
    curl_multi_setopt(batch.get(), CURLMOPT_MAXCONNECTS, static_cast<long>(kParallelRequests));
    ByteQueue unread;  // never filled: these requests count their bodies and keep none
    std::vector<Running> running;

    // Removing a handle ends its transfer, and libcurl may close its connection then.
    const auto leave = [&](Running& each) {
        if (each.request->attached) curl_multi_remove_handle(batch.get(), each.request->easy.get());
        each.request.reset();
    };
    // What ResponseCode, GetHeader() and LastError() would read now, as Collect and Finish
    // publish them for the control's own request.
    const auto answer = [&](Running& each) {
        const Request& r = *each.request;
        RequestAnswer& a = answers[each.index];
        // Any counted body byte stands for unread bytes here, matching what the control reports
        // while a body waits.
        a.responseCode = ResponseCodeOf(r, r.delivered > 0);
        // Headers are shown only once complete or finished, as Collect and Finish publish them.
        if (r.headersComplete || r.finished) a.headers = r.headerBlock;
        if (a.responseCode == kResponseFailed) a.error = r.error;
        each.answered = true;
        const std::int64_t length = AnnouncedLength(r);
        // Stays attached only when still running, not failed, with an announced length from 0 to
        // kReusedBodyLimit.
        if (!r.attached || r.failed || length < 0 || length > kReusedBodyLimit) leave(each);
    };
    // Settles finished transfers, answers those that stopped executing, and drops answered ones
    // libcurl has finished. It returns whether anything was answered, so the loop can skip its
    // wait.
    const auto collect = [&] {
        int left = 0;
        while (CURLMsg* message = curl_multi_info_read(batch.get(), &left)) {
            if (message->msg != CURLMSG_DONE) continue;
            for (Running& each : running) {
                if (each.request && each.request->attached &&
                    each.request->easy.get() == message->easy_handle)
                    Settle(batch.get(), *each.request, message->data.result);
            }
        }
        bool answered = false;
        for (Running& each : running) {
            if (!each.request) continue;
            if (!each.answered && !Executing(*each.request)) {
                answer(each);
                answered = true;
            } else if (each.answered && !each.request->attached) {
                each.request.reset();
            }
        }
        return answered;
    };

    std::size_t next = 0;
    for (;;) {
        // Drops the entries emptied by leave or by collect on the last turn.
        std::erase_if(running, [](const Running& each) { return !each.request; });
        // On stop, every request not yet answered, and every url not yet started, gets a cancelled
        // failure.
        if (stop && stop->load(std::memory_order_relaxed)) {
            const TransferError cancelled =
                Failure(CURLE_ABORTED_BY_CALLBACK, 0, "the request was cancelled");
            for (Running& each : running)
                if (!each.answered) answers[each.index] = {kResponseFailed, {}, cancelled};
            while (next < urls.size()) answers[next++] = {kResponseFailed, {}, cancelled};
            for (Running& each : running)
                if (each.request) leave(each);
            return;
        }
        while (running.size() < static_cast<std::size_t>(kParallelRequests) && next < urls.size()) {
            const std::size_t index = next++;
            // Each url is traced as it starts, so the trace follows the urls' order.
            if (trace) trace(urls[index], "GET");
            Prepared prepared = Prepare(owner, urls[index], "GET", requestHeaders, false, unread);
            if (prepared.ftpCommand) {
                // A GET without a remote name and a local file: the FTP session refuses it at
                // once, as it refuses Execute's.
                (void)StartFtp(owner, prepared.escaped, "GET");
                answers[index] = {kResponseFailed, {}, lastError};
                continue;
            }
            if (!prepared.request) {
                answers[index] = {kResponseFailed, {}, std::move(prepared.refusal)};
                continue;
            }
            if (curl_multi_add_handle(batch.get(), prepared.request->easy.get()) != CURLM_OK) {
                answers[index] = {
                    kResponseFailed,
                    {},
                    Failure(CURLE_OUT_OF_MEMORY, 0, "the request could not be started")};
                continue;
            }
            prepared.request->attached = true;
            // Set after Prepare, so OnWrite never pauses a request nobody reads.
            prepared.request->discardBody = true;
            running.push_back({std::move(prepared.request), index});
        }
        if (running.empty()) return;

        // As Drive does for the control's own request, for all of them at once.
        const auto now = Clock::now();
        for (Running& each : running)
            if (now - each.request->lastDrive > kReaderAway) StartWindow(*each.request, now);
        int active = 0;
        curl_multi_perform(batch.get(), &active);
        // Waits on the network only when the first run answered nothing.
        if (!collect()) {
            curl_multi_poll(batch.get(), nullptr, 0, kPollMilliseconds, nullptr);
            curl_multi_perform(batch.get(), &active);
            collect();
        }
        for (Running& each : running) {
            if (!each.request) continue;
            Request& r = *each.request;
            r.lastDrive = Clock::now();
            // An answered request only drains its body for the connection's sake and is dropped
            // when that goes wrong; an unanswered one fails by the stall or low-speed rule and is
            // answered with that cause.
            if (each.answered) {
                // A body that outgrows its announcement or goes silent is not worth its
                // connection.
                if (r.delivered > kReusedBodyLimit || FailIfSilent(r)) leave(each);
            } else if (FailIfSilent(r) || FailIfSlow(r)) {
                Settle(batch.get(), r, CURLE_OPERATION_TIMEDOUT);
                answer(each);
            }
        }
        // A worker control never yields.
        if (yields) DoEvents();
    }
}

// Does nothing unless OnWrite paused the request, so a reader's call costs nothing while data
// flows.
void Internet::Impl::Resume(Request& r) {
    if (!r.paused || !r.attached) return;
    r.paused = false;
    // The pause was the reader's doing; the server's silence and speed are measured from here.
    r.lastByte = Clock::now();
    StartWindow(r, r.lastByte);
    // May hand the kept piece to OnWrite at once, which can pause again.
    curl_easy_pause(r.easy.get(), CURLPAUSE_CONT);
}

// Headers are published once, as soon as they are complete. Only a message for the current
// attached request settles it, and the code is refreshed on each call.
void Internet::Impl::Collect() {
    if (!request) return;
    if (request->headersComplete && !request->headersPublished) {
        headers = request->headerBlock;
        request->headersPublished = true;
    }
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi.get(), &left)) {
        if (message->msg == CURLMSG_DONE && request && request->attached &&
            message->easy_handle == request->easy.get())
            Finish(message->data.result);
    }
    UpdateResponseCode();
}

// lastError takes the request's cause only on the change to failed, so later refreshes leave it as
// it was.
void Internet::Impl::UpdateResponseCode() {
    const Request* r = request.get();
    if (!r) return;
    const int code = ResponseCodeOf(*r, r->body.Size() > 0);
    if (code == kResponseFailed && responseCode != kResponseFailed) lastError = r->error;
    responseCode = code;
}

// FailIfSilent already set the cause, and Finish keeps it while it detaches the request.
void Internet::Impl::CheckStall() {
    if (!request || !FailIfSilent(*request)) return;
    Finish(CURLE_OPERATION_TIMEDOUT);
    UpdateResponseCode();
}

void Internet::Impl::CheckSpeed() {
    if (!request || !FailIfSlow(*request)) return;
    Finish(CURLE_OPERATION_TIMEDOUT);
    UpdateResponseCode();
}

// Example: a reader taking 512-byte chunks drives libcurl every 128 chunks, as long as the queue
// holds at most 512 KiB, half of kBodyLimit.
template <typename Ready>
void Internet::Impl::Serve(Request& r, std::size_t wanted, ByteBuffer& chunk, Ready ready) {
    r.body.TakeInto(wanted, chunk);
    takenSinceDrive += chunk.size();
    // libcurl keeps reading while the buffer is served, so the sender never has to wait for the
    // buffer to run empty.
    if (takenSinceDrive >= kDriveInterval && r.attached && r.body.Size() <= kBodyLimit / 2) {
        takenSinceDrive = 0;
        Resume(r);
        Drive(0, ready);
    }
    // Once the queue is empty, the request's end, completed or failed, can show in ResponseCode.
    if (request && request->body.Size() == 0) UpdateResponseCode();
}

void Internet::Impl::Finish(CURLcode result) {
    Request& r = *request;
    Settle(multi.get(), r, result);
    // A request that failed before its headers ended still shows what came of them.
    if (IsHttp(r.kind) && !r.headersPublished) {
        // What arrived of the headers of a request that failed on the way.
        headers = r.headerBlock;
        r.headersPublished = true;
    }
    if (!r.failed && r.kind == Kind::FtpCd) ftpFolder = r.folderAfterCd;
}

Internet::Internet() {
    InitCurlOnce();
    impl_ = std::make_unique<Impl>();
}

Internet::~Internet() = default;

// data is ignored, and an empty url means the URL property. The trace sees the request even when
// Start refuses it.
bool Internet::Execute(const std::string& url, const std::string& operation,
                       const std::string& data, const std::string& requestHeaders) {
    (void)data;
    const std::string target = url.empty() ? URL : url;
    if (impl_->trace) impl_->trace(target, operation);
    return impl_->Start(*this, target, operation, requestHeaders, false);
}

// Returns false without driving when there is no request or it is past executing; otherwise drives
// once for up to kPollMilliseconds.
bool Internet::StillExecuting() {
    Request* r = impl_->request.get();
    if (!r || !Impl::Executing(*r)) return false;
    impl_->Drive(kPollMilliseconds,
                 [this] { return !impl_->request || !Impl::Executing(*impl_->request); });
    r = impl_->request.get();
    return r && Impl::Executing(*r);
}

int Internet::ResponseCode() const {
    return impl_->responseCode;
}

// The first line is taken as the status line and skipped. A name matches only when it is the same
// length and equal without regard to case, and the first match wins. Example: "Content-Length" in
// "HTTP/1.1 200 OK\r\nContent-Length: 42\r\n" gives "42".
std::string HeaderValue(std::string_view headers, std::string_view name) {
    std::string_view rest = headers;
    bool statusLine = true;
    while (!rest.empty()) {
        const auto end = rest.find('\n');
        const std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (std::exchange(statusLine, false)) continue;
        const auto colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        if (TrimBlanks(line.substr(0, colon)).size() == name.size() &&
            StartsWithNoCase(TrimBlanks(line.substr(0, colon)), name))
            return std::string(TrimBlanks(line.substr(colon + 1)));
    }
    return {};
}

std::string Internet::GetHeader(std::string_view name) const {
    // An empty name gives the whole header block.
    return name.empty() ? impl_->headers : HeaderValue(impl_->headers, name);
}

ByteBuffer Internet::GetChunk(std::int32_t size) {
    ByteBuffer chunk;
    GetChunk(size, chunk);
    return chunk;
}

void Internet::GetChunk(std::int32_t size, ByteBuffer& chunk) {
    // A waitMs of -1 waits without a time limit.
    GetChunk(size, chunk, -1);
}

// Returns false only when waitMs ≥ 0 and that time ran out with nothing served. It returns true
// when a chunk was served, when no request is left, or when a handler started another request. A
// chunk is served once min(size, 2) bytes wait or the request has ended.
bool Internet::GetChunk(std::int32_t size, ByteBuffer& chunk, int waitMs) {
    chunk.clear();
    if (size <= 0) return true;
    const std::size_t wanted = static_cast<std::size_t>(size);
    const std::size_t needed = std::min<std::size_t>(wanted, 2);
    const std::uint64_t generation = impl_->generation;
    const auto until = Clock::now() + std::chrono::milliseconds(std::max(waitMs, 0));
    auto ready = [&] {
        const Request* r = impl_->request.get();
        return !r || r->body.Size() >= needed || r->finished || r->failed;
    };
    for (;;) {
        Request* r = impl_->request.get();
        if (!r) return true;
        if (ready()) {
            impl_->Serve(*r, wanted, chunk, ready);
            return true;
        }
        // A paused transfer is released before driving, or no new bytes could arrive.
        impl_->Resume(*r);
        int poll = kPollMilliseconds;
        if (waitMs >= 0) {
            const auto left =
                std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count();
            // Each wait is cut to the time left, from 0 to kPollMilliseconds.
            poll = static_cast<int>(std::clamp<long long>(left, 0, kPollMilliseconds));
        }
        impl_->Drive(poll, ready);
        if (ready()) continue;
        if (waitMs >= 0 && Clock::now() >= until) return false;
        DoEvents();
        // A handler run by DoEvents may have started another request.
        if (impl_->generation != generation) return true;
    }
}

std::string Internet::GetChunkText(std::int32_t size) {
    const ByteBuffer chunk = GetChunk(size);
    return std::string(chunk.begin(), chunk.end());
}

bool Internet::Open(const std::string& url) {
    const std::string target = url.empty() ? URL : url;
    if (impl_->trace) impl_->trace(target, "GET");
    // wholeResource true: an ftp URL is read as a resource rather than taken as a command.
    return impl_->Start(*this, target, "GET", {}, true);
}

// Empties the queue into the body on each turn and returns it whole on success. It returns an
// empty buffer on failure, on refusal, or when a handler started another request.
ByteBuffer Internet::OpenURL(const std::string& url) {
    if (!Open(url)) return {};
    const std::uint64_t generation = impl_->generation;
    ByteBuffer body;
    for (;;) {
        Request* r = impl_->request.get();
        if (!r || impl_->generation != generation) return {};
        r->body.TakeInto(r->body.Size(), body);
        // Refreshed after draining, so the code reads completed or failed rather than receiving.
        if (r->failed || r->finished) impl_->UpdateResponseCode();
        if (r->failed) return {};
        if (r->finished) return body;
        impl_->Resume(*r);
        impl_->Drive(kPollMilliseconds, [&] {
            const Request* q = impl_->request.get();
            return !q || q->body.Size() > 0 || q->finished || q->failed;
        });
        DoEvents();
    }
}

std::vector<RequestAnswer> Internet::ExecuteEach(const std::vector<std::string>& urls,
                                                 const std::string& requestHeaders) {
    std::vector<RequestAnswer> answers(urls.size());
    // An empty list leaves the control untouched.
    if (urls.empty()) return answers;
    Impl& impl = *impl_;
    impl.Abort();
    const std::uint64_t generation = ++impl.generation;
    impl.headers.clear();
    impl.lastError = {};
    impl.responseCode = kResponseRequesting;
    impl.RunEach(*this, urls, requestHeaders, answers);
    // A handler run meanwhile may have started a request of its own; the control is then its.
    if (impl.generation == generation) {
        impl.responseCode = answers.back().responseCode;
        impl.headers = answers.back().headers;
        impl.lastError = answers.back().error;
    }
    return answers;
}

// Owned by BackgroundRequests; the worker thread works only through this control and these fields.
struct BackgroundRequests::Work {
    Internet control;
    std::vector<std::string> urls;
    std::string requestHeaders;
    std::vector<RequestAnswer> answers;
    std::atomic<bool> stop{false};
    std::atomic<bool> done{false};
    std::thread thread;
};

// The worker control gets a copy of the caller's settings, never yields, and watches the stop
// flag. The caller's trace sees every url up front, in order, since the worker has none.
std::unique_ptr<BackgroundRequests> Internet::StartEachInBackground(
    const std::vector<std::string>& urls, const std::string& requestHeaders) {
    auto work = std::make_unique<BackgroundRequests::Work>();
    Internet& worker = work->control;
    worker.RequestTimeout = RequestTimeout;
    worker.LowSpeedLimit = LowSpeedLimit;
    worker.LowSpeedTime = LowSpeedTime;
    worker.MaxSize = MaxSize;
    worker.Protocol = Protocol;
    worker.UserName = UserName;
    worker.Password = Password;
    worker.URL = URL;
    worker.localMachine_ = localMachine_;
    worker.impl_->yields = false;
    worker.impl_->stop = &work->stop;
    work->urls = urls;
    work->requestHeaders = requestHeaders;
    work->answers.resize(urls.size());
    if (impl_->trace)
        for (const std::string& url : urls) impl_->trace(url, "GET");
    const auto run = [w = work.get()] {
        try {
            w->control.impl_->RunEach(w->control, w->urls, w->requestHeaders, w->answers);
        } catch (const std::exception& error) {
            // Out of memory: what has no answer yet fails with the cause.
            for (RequestAnswer& answer : w->answers) {
                // Only answers still at kResponseNone are filled, so answers already made are
                // kept.
                if (answer.responseCode == kResponseNone)
                    answer = {kResponseFailed, {}, Failure(CURLE_OUT_OF_MEMORY, 0, error.what())};
            }
        }
        // The release store pairs with the acquire in Done, so a caller that sees done also sees
        // every answer.
        w->done.store(true, std::memory_order_release);
    };
    if (urls.empty()) {
        // With no urls nothing runs, and Done is true at once.
        work->done = true;
    } else {
        try {
            work->thread = std::thread(run);
        } catch (const std::system_error&) {
            // No thread to be had: the requests run here and now, which is slower but the same.
            run();
        }
    }
    return std::make_unique<BackgroundRequests>(std::move(work));
}

BackgroundRequests::BackgroundRequests(std::unique_ptr<Work> work) : work_(std::move(work)) {}

// The flag is read by RunEach at the top of each turn of its loop, so the join waits for that turn
// to end.
BackgroundRequests::~BackgroundRequests() {
    Stop();
    if (work_->thread.joinable()) work_->thread.join();
}

bool BackgroundRequests::Done() const {
    return work_->done.load(std::memory_order_acquire);
}

// Pumps events while it waits. The answers move out, so a second call returns an empty list.
std::vector<RequestAnswer> BackgroundRequests::Answers() {
    while (!Done()) WaitForEvents(kPollMilliseconds);
    if (work_->thread.joinable()) work_->thread.join();
    return std::exchange(work_->answers, {});
}

void BackgroundRequests::Stop() {
    work_->stop.store(true, std::memory_order_relaxed);
}

// Publishes the outcome before Abort clears the request: a failed request keeps its own cause, an
// unfinished one counts as cancelled, and a finished one as completed.
void Internet::Cancel() {
    const Request* r = impl_->request.get();
    if (!r) return;
    if (r->failed) {
        impl_->lastError = r->error;
        impl_->responseCode = kResponseFailed;
    } else if (!r->finished) {
        impl_->lastError = Failure(CURLE_ABORTED_BY_CALLBACK, 0, "the request was cancelled");
        impl_->responseCode = kResponseFailed;
    } else {
        impl_->responseCode = kResponseCompleted;
    }
    impl_->Abort();
}

const TransferError& Internet::LastError() const {
    return impl_->lastError;
}

void Internet::SetTrace(Trace trace) {
    impl_->trace = std::move(trace);
}

// Text that is no status line gives "". Example: "HTTP/1.1 404 Not Found\r\n" gives "HTTP 404 Not
// Found".
std::string DescribeStatusLine(std::string_view statusLine) {
    long code = 0;
    std::string_view reason;
    if (!SplitStatusLine(statusLine, code, reason)) return {};
    return StatusText("HTTP", code, reason);
}

// Checks run in order: no failure gives "", then the control's own limits as already worded, then
// the cases below, then an FTP reply, then libcurl's message on one line. Example: a refused
// connect to host files, port 21 gives "connection refused by files:21".
std::string DescribeTransferError(const TransferError& error) {
    if (error.curlCode == CURLE_OK) return {};
    // The control's own limits are worded where they are found.
    if (error.limit != TransferLimit::kNone) return error.message;
    const std::string server =
        error.host.empty() ? std::string() : error.host + ":" + std::to_string(error.port);
    switch (error.curlCode) {
        case CURLE_HTTP_RETURNED_ERROR:
            return StatusText("HTTP", error.status, error.reason);
        case CURLE_ABORTED_BY_CALLBACK:
            return "cancelled";
        case CURLE_COULDNT_RESOLVE_HOST:
            if (!error.host.empty()) return "unknown host " + error.host;
            break;
        case CURLE_COULDNT_CONNECT:
            // Without a host or an OS error code, the generic wording below is used.
            if (server.empty() || error.systemError == 0) break;
            if (error.systemError == ECONNREFUSED) return "connection refused by " + server;
            return "no connection to " + server + ": " + SystemErrorText(error.systemError);
        case CURLE_PARTIAL_FILE:
            return "the connection closed after " + BytesText(error);
        case CURLE_RECV_ERROR:
            return "the connection broke after " + BytesText(error) +
                   (error.systemError ? ": " + SystemErrorText(error.systemError) : "");
        case CURLE_WRITE_ERROR:
            if (error.systemError) return error.message + ": " + SystemErrorText(error.systemError);
            break;
        default:
            break;
    }
    // Every FTP refusal ends with the server's reply; the reply says more than libcurl's text.
    if (error.scheme == "ftp" && error.status >= 400)
        return StatusText("FTP", error.status, error.reason);
    return OneLine(error.message.empty() ? curl_easy_strerror(static_cast<CURLcode>(error.curlCode))
                                         : error.message);
}

}  // namespace tandrel
