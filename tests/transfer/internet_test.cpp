// The Internet control itself: requests that start at once, time-outs, kept errors and the words
// the user reads for them, refused requests and an FTP session's folder.

#include "engine/transfer/internet.h"

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "engine/transfer/http_transfer.h"
#include "platform/machine.h"
#include "tests/support/temp_dir.h"
#include "tests/transfer/loopback_servers.h"

namespace tandrel {
namespace {

using test::FtpUrl;
using test::HttpUrl;
using test::PatternBytes;

TEST(InternetControl, ExecuteReturnsBeforeTheAnswerAndTheBodyIsReadInChunks) {
    Internet control;
    ASSERT_TRUE(control.Execute(HttpUrl("/delay/800/10"), "GET", "", "Range: bytes=0-\r\n"));
    EXPECT_TRUE(control.StillExecuting());
    EXPECT_EQ(control.ResponseCode(), kResponseRequesting);

    WaitForControl(control);

    EXPECT_EQ(control.ResponseCode(), kResponseReceiving);
    EXPECT_EQ(control.GetHeader().rfind("HTTP/1.1 206 ", 0), 0u) << control.GetHeader();
    EXPECT_EQ(control.GetHeader("content-length"), "10");
    EXPECT_EQ(control.GetHeader("Content-Range"), "bytes 0-9/10");
    EXPECT_EQ(control.GetChunk(4), ByteBuffer(PatternBytes(4)));
    EXPECT_EQ(control.GetChunkText(512), std::string("\x04\x05\x06\x07\x08\x09"));
    EXPECT_EQ(control.GetChunk(512), ByteBuffer{});
    EXPECT_EQ(control.ResponseCode(), kResponseCompleted);
}

TEST(InternetControl, SilentServerTimesOut) {
    Internet control;
    control.RequestTimeout = 1;
    ASSERT_TRUE(control.Execute(HttpUrl("/delay/5000/10")));
    WaitForControl(control);
    EXPECT_EQ(control.ResponseCode(), kResponseFailed);
    EXPECT_EQ(control.LastError().curlCode, CURLE_OPERATION_TIMEDOUT);
}

// Reads the body to its end with GetChunk.
ByteBuffer ReadBody(Internet& control) {
    ByteBuffer body;
    for (ByteBuffer chunk = control.GetChunk(4096); !chunk.empty(); chunk = control.GetChunk(4096))
        body.insert(body.end(), chunk.begin(), chunk.end());
    return body;
}

TEST(InternetControl, SilenceFailsAfterTheTimeoutButASlowTransferGoesOn) {
    const struct {
        const char* path;
        int responseCode;
        std::size_t bodySize;
    } cases[] = {
        {"/stall/1000/10", kResponseFailed, 10},
        {"/trickle/300/8", kResponseCompleted, 8},
    };
    for (const auto& c : cases) {
        Internet control;
        control.RequestTimeout = 1;
        ASSERT_TRUE(control.Execute(HttpUrl(c.path)));
        WaitForControl(control);
        EXPECT_EQ(ReadBody(control), PatternBytes(c.bodySize)) << c.path;
        EXPECT_EQ(control.ResponseCode(), c.responseCode) << c.path;
        if (c.responseCode == kResponseFailed) {
            EXPECT_EQ(control.LastError().curlCode, CURLE_OPERATION_TIMEDOUT) << c.path;
        }
    }
}

TEST(InternetControl, LowSpeedFailsASlowServerButNotAReaderThatDoesNotRead) {
    using Clock = std::chrono::steady_clock;
    const struct {
        const char* name;
        const char* path;
        int limit;       // bytes per second, over 2 s
        int readerAway;  // milliseconds the reader reads nothing, after its first chunk
        std::size_t bodySize;
        bool fails;
    } cases[] = {
        {"one_byte_per_200ms", "/trickle/200/100000", 1000, 0, 0, true},
        {"500_bytes_per_100ms", "/pace/100/500/15000", 1000, 0, 15000, false},
        // Averaged over the time away, what arrived is below the limit; that time is not the
        // server's.
        {"reader_away_longer_than_the_window", "/pace/50/400000/16000000", 1500000, 6000, 16000000,
         false},
    };
    for (const auto& c : cases) {
        Internet control;
        control.LowSpeedLimit = c.limit;
        control.LowSpeedTime = 2;
        const auto start = Clock::now();
        ASSERT_TRUE(control.Execute(HttpUrl(c.path))) << c.name;
        WaitForControl(control);
        ByteBuffer body = control.GetChunk(512);
        std::this_thread::sleep_for(std::chrono::milliseconds(c.readerAway));
        const ByteBuffer rest = ReadBody(control);
        body.insert(body.end(), rest.begin(), rest.end());

        if (c.fails) {
            // The server would drip for a minute before it gives up.
            EXPECT_LT(Clock::now() - start, std::chrono::seconds(15)) << c.name;
            EXPECT_EQ(control.ResponseCode(), kResponseFailed) << c.name;
            EXPECT_EQ(control.LastError().curlCode, CURLE_OPERATION_TIMEDOUT) << c.name;
            EXPECT_EQ(DescribeTransferError(control.LastError()),
                      "slower than " + std::to_string(c.limit) + " bytes/s for 2 s")
                << c.name;
        } else {
            EXPECT_EQ(control.ResponseCode(), kResponseCompleted)
                << c.name << ": " << DescribeTransferError(control.LastError());
            EXPECT_EQ(body, PatternBytes(c.bodySize)) << c.name;
        }
    }
}

TEST(InternetControl, MaxSizeFailsTheRequestAndKeepsNoByteBeyondIt) {
    // The length announced, or only the body itself, carries each of these past the limit.
    for (const char* path : {"/range/1001", "/nolength/1001", "/nolength/300000", "/endless"}) {
        Internet control;
        control.MaxSize = 1000;
        ASSERT_TRUE(control.Execute(HttpUrl(path)));
        WaitForControl(control);
        const ByteBuffer body = ReadBody(control);
        EXPECT_LE(body.size(), 1000u) << path;
        EXPECT_EQ(body, PatternBytes(body.size())) << path;
        EXPECT_EQ(control.ResponseCode(), kResponseFailed) << path;
        EXPECT_EQ(control.LastError().curlCode, CURLE_FILESIZE_EXCEEDED) << path;
    }
    Internet control;
    control.MaxSize = 1000;
    EXPECT_EQ(control.OpenURL(HttpUrl("/range/1000")), PatternBytes(1000));
    EXPECT_EQ(control.ResponseCode(), kResponseCompleted);
}

TEST(InternetControl, TimedChunkWaitReturnsWhileTheServerWaitsAndCancelEndsTheRequest) {
    Internet control;
    ASSERT_TRUE(control.Execute(HttpUrl("/trickle/20000/100")));
    WaitForControl(control);
    ASSERT_EQ(control.ResponseCode(), kResponseReceiving);
    ByteBuffer chunk{1};
    const auto start = std::chrono::steady_clock::now();

    // One byte has come and the next is 20 s away.
    EXPECT_FALSE(control.GetChunk(512, chunk, 100));

    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    EXPECT_EQ(chunk, ByteBuffer{});
    EXPECT_EQ(control.ResponseCode(), kResponseReceiving);
    control.Cancel();
    EXPECT_EQ(control.ResponseCode(), kResponseFailed);
    EXPECT_EQ(control.LastError().curlCode, CURLE_ABORTED_BY_CALLBACK);
    EXPECT_TRUE(control.GetChunk(512, chunk, 100));
    EXPECT_EQ(chunk, ByteBuffer{});
}

TEST(InternetControl, ErrorStatusKeepsStatusAndHeadersButNoBody) {
    Internet control;
    ASSERT_TRUE(control.Execute(HttpUrl("/missing")));
    WaitForControl(control);
    EXPECT_EQ(control.ResponseCode(), kResponseFailed);
    EXPECT_EQ(control.LastError().status, 404);
    EXPECT_NE(control.LastError().message.find("404"), std::string::npos);
    EXPECT_EQ(control.GetHeader().rfind("HTTP/1.1 404 ", 0), 0u);
    EXPECT_EQ(control.GetChunk(512), ByteBuffer{});
}

// A TransferError with the fields a case sets.
TransferError Error(int curlCode, long status, std::string message) {
    TransferError error;
    error.curlCode = curlCode;
    error.status = status;
    error.message = std::move(message);
    return error;
}

TEST(TransferErrorText, OneLineThatNamesTheCause) {
    const auto with = [](TransferError error, auto change) {
        change(error);
        return error;
    };
    const auto at = [](TransferError& e) {
        e.scheme = "http";
        e.host = "files.example";
        e.port = 8080;
    };
    const struct {
        const char* name;
        TransferError error;
        const char* text;
    } cases[] = {
        {"no failure", TransferError{}, ""},
        {"status with the server's reason",
         with(Error(CURLE_HTTP_RETURNED_ERROR, 403, "the server answered HTTP/1.1 403 Go away"),
              [](TransferError& e) { e.reason = "Go away"; }),
         "HTTP 403 Go away"},
        {"status without a reason", Error(CURLE_HTTP_RETURNED_ERROR, 404, "x"),
         "HTTP 404 Not Found"},
        {"unknown status without a reason", Error(CURLE_HTTP_RETURNED_ERROR, 499, "x"), "HTTP 499"},
        {"reason with control characters",
         with(Error(CURLE_HTTP_RETURNED_ERROR, 500, "x"),
              [](TransferError& e) { e.reason = "Bad\tthing\x1b"; }),
         "HTTP 500 Bad thing"},
        {"refused connection",
         with(Error(CURLE_COULDNT_CONNECT, 0, "Couldn't connect to server"),
              [&](TransferError& e) {
                  at(e);
                  e.systemError = ECONNREFUSED;
              }),
         "connection refused by files.example:8080"},
        {"unreachable network",
         with(Error(CURLE_COULDNT_CONNECT, 0, "Couldn't connect to server"),
              [&](TransferError& e) {
                  at(e);
                  e.systemError = ENETUNREACH;
              }),
         "no connection to files.example:8080: Network is unreachable"},
        {"connection failure without errno", Error(CURLE_COULDNT_CONNECT, 0, "Failed to connect"),
         "Failed to connect"},
        {"unknown host",
         with(Error(CURLE_COULDNT_RESOLVE_HOST, 0, "Could not resolve host: files.example"), at),
         "unknown host files.example"},
        {"silence",
         with(Error(CURLE_OPERATION_TIMEDOUT, 206, "no data for 30 s"),
              [](TransferError& e) { e.limit = TransferLimit::kNoData; }),
         "no data for 30 s"},
        {"cut body",
         with(Error(CURLE_PARTIAL_FILE, 206, "transfer closed with 400 bytes remaining to read"),
              [](TransferError& e) {
                  e.received = 600;
                  e.expected = 1000;
              }),
         "the connection closed after 600 of 1000 bytes"},
        {"cut body of unknown size",
         with(Error(CURLE_PARTIAL_FILE, 200, "x"), [](TransferError& e) { e.received = 600; }),
         "the connection closed after 600 bytes"},
        {"reset",
         with(Error(CURLE_RECV_ERROR, 206, "Recv failure: Connection reset by peer"),
              [](TransferError& e) {
                  e.received = 30000;
                  e.expected = 300000;
                  e.systemError = ECONNRESET;
              }),
         "the connection broke after 30000 of 300000 bytes: Connection reset by peer"},
        {"over the limit",
         with(Error(CURLE_FILESIZE_EXCEEDED, 200, "1001 bytes, over the limit of 1000 bytes"),
              [](TransferError& e) { e.limit = TransferLimit::kMaxSize; }),
         "1001 bytes, over the limit of 1000 bytes"},
        {"ftp reply",
         with(Error(CURLE_REMOTE_FILE_NOT_FOUND, 550, "Given file does not exist"),
              [](TransferError& e) {
                  e.scheme = "ftp";
                  e.reason = "No such file or directory.";
              }),
         "FTP 550 No such file or directory."},
        {"local file",
         with(Error(CURLE_WRITE_ERROR, 0, "the local file C:\\x.tmp could not be written"),
              [](TransferError& e) { e.systemError = ENOSPC; }),
         "the local file C:\\x.tmp could not be written: No space left on device"},
        {"cancelled", Error(CURLE_ABORTED_BY_CALLBACK, 0, "the request was cancelled"),
         "cancelled"},
        {"libcurl's text", Error(CURLE_TOO_MANY_REDIRECTS, 302, "Maximum (5) redirects followed"),
         "Maximum (5) redirects followed"},
        {"libcurl's code alone", Error(CURLE_TOO_MANY_REDIRECTS, 302, ""),
         "Number of redirects hit maximum amount"},
    };
    for (const auto& c : cases) EXPECT_EQ(DescribeTransferError(c.error), c.text) << c.name;
}

TEST(TransferErrorText, StatusLines) {
    EXPECT_EQ(DescribeStatusLine("HTTP/1.1 206 Partial Content\r\nContent-Length: 5\r\n"),
              "HTTP 206 Partial Content");
    EXPECT_EQ(DescribeStatusLine("HTTP/1.1 200 \r\n"), "HTTP 200 OK");
    EXPECT_EQ(DescribeStatusLine("HTTP/1.0 403 Keep out"), "HTTP 403 Keep out");
    EXPECT_EQ(DescribeStatusLine("HTTP/1.1 2x6 Bogus"), "");
    EXPECT_EQ(DescribeStatusLine(""), "");
}

// What the user is told about requests that failed against the loopback servers.
TEST(InternetControl, FailedRequestsKeepTheirCause) {
    // "127.0.0.1:<port>" of the port that refuses every connection.
    const std::string refused = HttpUrl("@refused").substr(std::string_view("http://").size());
    const struct {
        const char* name;
        std::string url;
        std::string operation;
        std::int64_t maxSize;
        std::string text;  // what DescribeTransferError gives
    } cases[] = {
        {"status with a reason", HttpUrl("/status/403/Go away"), "GET", 0, "HTTP 403 Go away"},
        {"status without a reason", HttpUrl("/status/503"), "GET", 0,
         "HTTP 503 Service Unavailable"},
        {"redirect to a missing resource", HttpUrl("/redirect/missing"), "GET", 0,
         "HTTP 404 Not Found"},
        {"refused connection", HttpUrl("@refused/range/10"), "GET", 0,
         "connection refused by " + refused},
        {"cut body", HttpUrl("/cut/1000/600"), "GET", 0,
         "the connection closed after 600 of 1000 bytes"},
        {"announced size over the limit", HttpUrl("/range/1001"), "GET", 1000,
         "1001 bytes, over the limit of 1000 bytes"},
        {"body over the limit", HttpUrl("/nolength/1001"), "GET", 1000,
         "at least 1001 bytes, over the limit of 1000 bytes"},
        {"ftp file missing", FtpUrl(""), "SIZE \"missing.zip\"", 0, "FTP 550 "},
        {"ftp folder missing", FtpUrl(""), "CD \"nofolder\"", 0, "FTP 550 "},
        {"local file in a missing folder", FtpUrl(""),
         "GET root.bin \"C:\\no-such-folder-here\\x.tmp\"", 0,
         "the local file C:\\no-such-folder-here\\x.tmp could not be written: No such file or "
         "directory"},
        // The host's own files are no local files of the machine.
        {"local file on the host root", FtpUrl(""), "GET root.bin \"Z:\\dev\\full\"", 0,
         "the local file Z:\\dev\\full is not on drive C: of the machine"},
        {"local file a FIFO", FtpUrl(""), "GET root.bin \"C:\\fifo\"", 0,
         "the local file C:\\fifo is a FIFO, not a file"},
    };
    test::TempDir machineFolder;
    std::filesystem::create_directories(machineFolder / "drive_c");
    ASSERT_EQ(::mkfifo((machineFolder / "drive_c/fifo").c_str(), 0644), 0);
    const platform::Machine machine(machineFolder.Path());
    for (const auto& c : cases) {
        Internet control;
        control.SetLocalMachine(machine);
        control.MaxSize = c.maxSize;
        control.UserName = "Anonymous";
        if (control.Execute(c.url, c.operation)) {
            WaitForControl(control);
            ReadBody(control);
        }
        EXPECT_EQ(control.ResponseCode(), kResponseFailed) << c.name;
        EXPECT_EQ(DescribeTransferError(control.LastError()).substr(0, c.text.size()), c.text)
            << c.name << ": " << DescribeTransferError(control.LastError());
    }
}

TEST(InternetControl, RequestsThatCannotStartAreRefused) {
    const struct {
        const char* name;
        int protocol;
        std::string url;
        const char* operation;
    } cases[] = {
        {"ftp_url_with_http_protocol", kProtocolHttp, FtpUrl("/"), "DIR"},
        {"http_url_with_ftp_protocol", kProtocolFtp, HttpUrl("/range/10"), "GET"},
        {"unsupported_scheme", kProtocolFromUrl, "gopher://127.0.0.1/", "GET"},
        {"no_url", kProtocolFromUrl, "range/10", "GET"},
        {"unsupported_http_operation", kProtocolFromUrl, HttpUrl("/range/10"), "POST"},
        {"unknown_ftp_command", kProtocolFromUrl, FtpUrl(""), "RENAME a b"},
        {"ftp_get_without_local_file", kProtocolFromUrl, FtpUrl(""), "GET root.bin"},
        {"ftp_cd_without_folder", kProtocolFromUrl, FtpUrl(""), "CD"},
    };
    for (const auto& c : cases) {
        Internet control;
        control.Protocol = c.protocol;
        EXPECT_FALSE(control.Execute(c.url, c.operation)) << c.name;
        EXPECT_FALSE(control.StillExecuting()) << c.name;
        EXPECT_EQ(control.ResponseCode(), kResponseFailed) << c.name;
        EXPECT_FALSE(control.LastError().message.empty()) << c.name;
    }
}

// What the control reads after Execute and WaitForControl, less what changes with
// the time of day (no Date header).
struct Reading {
    int responseCode = kResponseNone;
    std::string statusLine;
    std::string contentLength;
    int curlCode = 0;
    std::string cause;
    friend bool operator==(const Reading&, const Reading&) = default;
    friend std::ostream& operator<<(std::ostream& out, const Reading& r) {
        return out << r.responseCode << " [" << r.statusLine << "] [" << r.contentLength << "] "
                   << r.curlCode << " " << r.cause;
    }
};

Reading ReadingOf(int responseCode, const std::string& headers, const TransferError& error) {
    return {responseCode, headers.substr(0, headers.find('\r')),
            HeaderValue(headers, "Content-Length"), error.curlCode, DescribeTransferError(error)};
}

TEST(InternetControl, ExecuteEachAnswersEveryUrlAsExecuteAndItsWaitDo) {
    const std::string range = "Range: bytes=0-\r\n";
    std::string local = HttpUrl("/range/777");
    local.replace(local.find("127.0.0.1"), 9, "localhost");
    const std::vector<std::string> urls = {
        HttpUrl("/range/1000"),
        HttpUrl("/full/1234"),
        HttpUrl("/range/0"),
        HttpUrl("/range/50000000"),
        HttpUrl("/redirect/range/3000"),
        HttpUrl("/redirect/missing"),
        HttpUrl("/nolength/10"),
        HttpUrl("/status/403/Go away"),
        HttpUrl("/length/abc/10"),
        HttpUrl("/badstatus"),
        HttpUrl("@refused/range/10"),
        "http:///range/10",
        FtpUrl("/root.bin"),
        "gopher://127.0.0.1/",
        "",
        HttpUrl("/delay/1500/10"),
        local,
        HttpUrl("/range/1000"),
        HttpUrl("/missing"),
    };
    for (const int protocol : {kProtocolFromUrl, kProtocolHttp}) {
        std::vector<std::string> traced[2];
        Internet one;
        Internet each;
        for (int n = 0; n < 2; ++n) {
            Internet& control = n == 0 ? one : each;
            control.Protocol = protocol;
            control.RequestTimeout = 1;
            control.SetTrace([&traced, n](std::string_view url, std::string_view operation) {
                traced[n].push_back(std::string(url) + " " + std::string(operation));
            });
        }
        std::vector<Reading> expected;
        for (const std::string& url : urls) {
            if (one.Execute(url, "GET", "", range)) WaitForControl(one);
            expected.push_back(ReadingOf(one.ResponseCode(), one.GetHeader(), one.LastError()));
        }

        const std::vector<RequestAnswer> answers = each.ExecuteEach(urls, range);

        ASSERT_EQ(answers.size(), urls.size());
        for (std::size_t n = 0; n < urls.size(); ++n) {
            EXPECT_EQ(ReadingOf(answers[n].responseCode, answers[n].headers, answers[n].error),
                      expected[n])
                << protocol << " " << urls[n];
        }
        EXPECT_EQ(traced[1], traced[0]);
        EXPECT_EQ(ReadingOf(each.ResponseCode(), each.GetHeader(), each.LastError()),
                  expected.back());
    }
}

TEST(InternetControl, FtpSessionListsTheFolderOfTheLastCd) {
    Internet control;
    control.Protocol = kProtocolFtp;
    control.UserName = "Anonymous";
    const std::string server = FtpUrl("");
    const auto run = [&](const std::string& command) {
        EXPECT_TRUE(control.Execute(server, command)) << command;
        WaitForControl(control);
        EXPECT_EQ(control.ResponseCode(), kResponseCompleted) << command;
    };

    run("DIR");
    EXPECT_NE(control.GetChunkText(4096).find("root.bin"), std::string::npos);
    run("CD \"/pub/drv/\"");
    run("DIR");
    EXPECT_NE(control.GetChunkText(4096).find("pkg.zip"), std::string::npos);
    run("SIZE \"pkg.zip\"");
    EXPECT_EQ(control.GetChunkText(1024), std::to_string(test::kFtpFolderFileSize));
    run("CLOSE");
    run("DIR");
    EXPECT_NE(control.GetChunkText(4096).find("root.bin"), std::string::npos);
}

}  // namespace
}  // namespace tandrel
