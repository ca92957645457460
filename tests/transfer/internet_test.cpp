// The Internet control itself: requests that start at once, time-outs, kept errors, refused
// requests and an FTP session's folder.

#include "engine/transfer/internet.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "engine/transfer/http_transfer.h"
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
