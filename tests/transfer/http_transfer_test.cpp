// DownloadToBuffer, QueryRemoteSize and FetchUrl against the HTTP test server.

#include "engine/transfer/http_transfer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "engine/progress.h"
#include "tests/support/scoped_message_pump.h"
#include "tests/transfer/loopback_servers.h"

namespace tandrel {
namespace {

using test::HttpRequestCount;
using test::HttpUrl;
using test::PatternBytes;
using test::ScopedMessagePump;

enum class Outcome { Body, Failed };

// A maximum that no body of these tests reaches unless a case sets its own.
constexpr std::size_t kRoomy = std::size_t{1} << 30;

struct DownloadCase {
    const char* name;
    const char* path;
    Outcome outcome;
    std::size_t bodySize;  // for Outcome::Body
    const char* cause;     // how the result goes on after "Err:"; nullptr when it is ""
    int requests;          // requests the server sees for the path; -1 when it sees none
    std::size_t maxBytes = kRoomy;
    int stallSeconds = kStallSeconds;
};

// Names the case in test output.
void PrintTo(const DownloadCase& c, std::ostream* out) {
    *out << c.name;
}

// Records the largest progress values published during the call.
class TransferTest : public ::testing::Test {
protected:
    std::int32_t maxTotal_ = 0;
    std::int32_t maxDone_ = 0;
    ScopedMessagePump pump_{[this] {
        maxTotal_ = std::max(maxTotal_, progress_.ProgressTotal);
        maxDone_ = std::max(maxDone_, progress_.ProgressDone);
    }};
    Internet control_;
    TransferProgress& progress_ = control_.Progress();
};

class DownloadTest : public TransferTest, public ::testing::WithParamInterface<DownloadCase> {};

TEST_P(DownloadTest, BufferResultAndProgress) {
    const DownloadCase& c = GetParam();
    ByteBuffer buffer{7, 7, 7};  // what the caller had: never taken for a download

    // Requests are counted by path and query, so each case counts its own.
    const std::string path = std::string(c.path) + "?case=" + c.name;
    const std::string result =
        DownloadToBuffer(control_, HttpUrl(path), buffer, c.maxBytes, c.stallSeconds);

    if (c.cause) {
        EXPECT_EQ(result.rfind("Err:" + std::string(c.cause), 0), 0u) << result;
    } else {
        EXPECT_EQ(result, "");
    }
    if (c.outcome == Outcome::Body) {
        EXPECT_EQ(buffer, PatternBytes(c.bodySize));
        EXPECT_EQ(maxTotal_, static_cast<std::int32_t>(c.bodySize));
        EXPECT_EQ(maxDone_, static_cast<std::int32_t>(c.bodySize - 1));
        EXPECT_GT(progress_.ProgressRate, 0);
    } else {
        EXPECT_EQ(buffer, ByteBuffer{0});
    }
    EXPECT_EQ(progress_.ProgressTotal, 0);
    EXPECT_EQ(progress_.ProgressDone, 0);
    EXPECT_FALSE(progress_.ProgressCancel);
    if (c.requests >= 0) {
        EXPECT_EQ(HttpRequestCount(path), c.requests);
    }
}

const DownloadCase kDownloadCases[] = {
    {"partial_complete", "/range/1000", Outcome::Body, 1000, nullptr, 1},
    {"full_answer_ignoring_range", "/full/1000", Outcome::Body, 1000, "", 1},
    {"body_larger_than_control_buffer", "/range/9000000", Outcome::Body, 9000000, nullptr, 1},
    {"redirect_followed", "/redirect/range/3000", Outcome::Body, 3000, nullptr, 1},
    {"no_length", "/nolength/1000", Outcome::Failed, 0, "HTTP 200 OK without a Content-Length", 1},
    {"partial_without_length", "/nolength206/1000", Outcome::Failed, 0,
     "HTTP 206 Partial Content without a Content-Length", 1},
    {"empty_body", "/range/0", Outcome::Failed, 0, "HTTP 200 OK with an empty body", 1},
    {"cut_body_not_restarted", "/cut/1000/600", Outcome::Failed, 0,
     "the connection closed after 600 of 1000 bytes", 1},
    {"length_far_beyond_body", "/cut/2000000000/5000", Outcome::Failed, 0,
     "the connection closed after 5000 of 2000000000 bytes", 1, std::size_t{4} << 30},
    {"reset_once_restarted", "/resetonce/300000/30000", Outcome::Body, 300000, nullptr, 2},
    {"reset_always_restarts_bounded", "/reset/300000/30000", Outcome::Failed, 0,
     "the connection broke after ", 3},
    {"not_found", "/missing", Outcome::Failed, 0, "HTTP 404 Not Found", 1},
    {"forbidden_with_own_reason", "/status/403/Go%20away", Outcome::Failed, 0, "HTTP 403 Go away",
     1},
    {"forbidden_without_reason", "/status/403", Outcome::Failed, 0, "HTTP 403 Forbidden", 1},
    {"malformed_status_line", "/badstatus", Outcome::Failed, 0,
     "Unsupported response code in HTTP response", 1},
    {"negative_length", "/length/-5/10", Outcome::Failed, 0, "Invalid Content-Length: value", 1},
    {"non_numeric_length", "/length/abc/10", Outcome::Failed, 0, "Invalid Content-Length: value",
     1},
    {"length_beyond_32_bits", "/length/99999999999/10", Outcome::Failed, 0,
     "HTTP 206 Partial Content with an unusable Content-Length: 99999999999", 1,
     std::size_t{1} << 40},
    {"refused_connection", "@refused/range/10", Outcome::Failed, 0, "connection refused by ", -1},
    {"url_without_host", "http:///range/10", Outcome::Failed, 0, "unknown host range", -1},
    {"body_at_the_limit", "/range/1000", Outcome::Body, 1000, nullptr, 1, 1000},
    {"length_over_the_limit", "/range/1001", Outcome::Failed, 0,
     "1001 bytes, over the limit of 1000 bytes", 1, 1000},
    {"endless_body_under_a_small_length", "/endlesschunked/1000", Outcome::Failed, 0, "at least ",
     1, 1 << 20},
    {"stalled_body_restarted_bounded", "/stall/100000/5000", Outcome::Failed, 0, "no data for 1 s",
     3, kRoomy, 1},
};

INSTANTIATE_TEST_SUITE_P(Http, DownloadTest, ::testing::ValuesIn(kDownloadCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(TransferTest, CancelGivesTwoZeroBytesAndClearsTheFlag) {
    int yieldsWithData = 0;
    ScopedMessagePump cancelAfterData([&] {
        if (progress_.ProgressDone > 0 && ++yieldsWithData == 5) progress_.ProgressCancel = true;
    });
    ByteBuffer buffer;

    EXPECT_EQ(DownloadToBuffer(control_, HttpUrl("/drip/1000000"), buffer, kRoomy),
              kCancelledResult);

    EXPECT_EQ(buffer, (ByteBuffer{0, 0}));
    EXPECT_FALSE(progress_.ProgressCancel);
    EXPECT_EQ(progress_.ProgressTotal, 0);
    EXPECT_EQ(progress_.ProgressDone, 0);
    // Nothing of the cancelled answer holds up the next download.
    EXPECT_EQ(DownloadToBuffer(control_, HttpUrl("/range/700"), buffer, kRoomy), "");
    EXPECT_EQ(buffer, PatternBytes(700));
}

// What a sink was given, and how often the body started over.
struct RecordingSink : BodySink {
    void Restart(std::size_t announcedSize) override {
        ++starts;
        announced = announcedSize;
        bytes.clear();
    }
    void Take(const std::uint8_t* data, std::size_t size) override {
        bytes.insert(bytes.end(), data, data + size);
    }
    int starts = 0;
    std::size_t announced = 0;
    ByteBuffer bytes;
};

// A sink sees exactly the body the buffer ends with, also when a broken read starts it again.
TEST_F(TransferTest, ASinkSeesTheBodyTheBufferEndsWith) {
    struct Case {
        const char* path;
        bool fetch;  // FetchUrl rather than DownloadToBuffer
        int starts;
    };
    for (const Case& c :
         {Case{"/range/300000", false, 1}, Case{"/resetonce/300000/30000", false, 2},
          Case{"/full/300000", true, 1}}) {
        RecordingSink sink;
        ByteBuffer buffer;
        const std::string result = c.fetch ? FetchUrl(control_, HttpUrl(c.path), buffer, kRoomy,
                                                      kStallSeconds, kFetchDeadlineSeconds, &sink)
                                           : DownloadToBuffer(control_, HttpUrl(c.path), buffer,
                                                              kRoomy, kStallSeconds, &sink);
        EXPECT_EQ(result, "") << c.path;
        EXPECT_EQ(buffer, PatternBytes(300000)) << c.path;
        EXPECT_EQ(sink.bytes, buffer) << c.path;
        EXPECT_EQ(sink.starts, c.starts) << c.path;
        EXPECT_EQ(sink.announced, 300000u) << c.path;
    }
}

TEST_F(TransferTest, LengthOverTheLimitFailsBeforeAnythingIsReserved) {
    ByteBuffer buffer;
    const std::string result =
        DownloadToBuffer(control_, HttpUrl("/announce/2147483647"), buffer, 16u << 20);
    EXPECT_EQ(buffer, ByteBuffer{0});
    EXPECT_LT(buffer.capacity(), 4096u);
    EXPECT_EQ(maxTotal_, 0);
    EXPECT_EQ(result, "Err:2147483647 bytes, over the limit of 16777216 bytes");
}

struct SizeCase {
    const char* name;
    const char* path;
    std::int32_t size;
    const char* cause;  // what the control's last error says; "" when it holds no failure
};

// Names the case in test output.
void PrintTo(const SizeCase& c, std::ostream* out) {
    *out << c.name;
}

class RemoteSizeTest : public TransferTest, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(RemoteSizeTest, ContentLengthOrZeroAndTheCauseOnTheControl) {
    const SizeCase& c = GetParam();
    EXPECT_EQ(QueryRemoteSize(control_, HttpUrl(c.path)), c.size);
    const std::string cause = DescribeTransferError(control_.LastError());
    EXPECT_EQ(cause.substr(0, std::string_view(c.cause).size()), c.cause) << cause;
    if (*c.cause == 0) {
        EXPECT_EQ(cause, "");
    }
}

const SizeCase kSizeCases[] = {
    {"partial", "/range/1000", 1000, ""},
    {"full", "/full/1234", 1234, ""},
    {"large_body_unread", "/range/50000000", 50000000, ""},
    {"no_length", "/nolength/10", 0, ""},
    {"not_found", "/missing", 0, "HTTP 404 Not Found"},
    {"non_numeric_length", "/length/abc/10", 0, "Invalid Content-Length: value"},
    {"refused_connection", "@refused/range/10", 0, "connection refused by 127.0.0.1:"},
    {"url_without_host", "http:///range/10", 0, "unknown host range"},
    {"ftp_url_not_http", "ftp://127.0.0.1:9/x", 0, "the protocol ftp is not allowed"},
};

INSTANTIATE_TEST_SUITE_P(Http, RemoteSizeTest, ::testing::ValuesIn(kSizeCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(TransferTest, SizesAskedTogetherAreThoseAskedOneByOne) {
    std::vector<std::string> urls;
    for (const SizeCase& c : kSizeCases) urls.push_back(HttpUrl(c.path));
    std::string otherHost = HttpUrl("/range/4321");
    otherHost.replace(otherHost.find("127.0.0.1"), 9, "localhost");
    urls.insert(urls.end(), {HttpUrl("/range/1000"), HttpUrl("/redirect/range/3000"), otherHost,
                             HttpUrl("/missing")});
    Internet one;
    std::vector<std::string> traced[2];
    one.SetTrace(
        [&traced](std::string_view url, std::string_view) { traced[0].emplace_back(url); });
    control_.SetTrace(
        [&traced](std::string_view url, std::string_view) { traced[1].emplace_back(url); });
    std::vector<std::int32_t> expected;
    for (const std::string& url : urls) expected.push_back(QueryRemoteSize(one, url));

    EXPECT_EQ(QueryRemoteSizes(control_, urls), expected);

    EXPECT_EQ(traced[1], traced[0]);
    EXPECT_EQ(DescribeTransferError(control_.LastError()), "HTTP 404 Not Found");
    EXPECT_EQ(control_.URL, one.URL);
    EXPECT_EQ(control_.RequestTimeout, one.RequestTimeout);
    EXPECT_EQ(control_.Protocol, one.Protocol);
}

TEST_F(TransferTest, SizesAskedInBackgroundAreThoseAskedTogetherWhileTheControlServesOthers) {
    std::vector<std::string> urls;
    for (const SizeCase& c : kSizeCases) urls.push_back(HttpUrl(c.path));
    for (int n = 0; n < 40; ++n) urls.push_back(HttpUrl("/delay/20/" + std::to_string(100 + n)));
    Internet together;
    std::vector<std::string> traced[2];
    together.SetTrace(
        [&traced](std::string_view url, std::string_view) { traced[0].emplace_back(url); });
    control_.SetTrace(
        [&traced](std::string_view url, std::string_view) { traced[1].emplace_back(url); });
    const std::vector<std::int32_t> expected = QueryRemoteSizes(together, urls);

    RemoteSizesInBackground background(control_, urls);
    // Traced at once, in their order.
    EXPECT_EQ(traced[1], traced[0]);
    EXPECT_EQ(control_.URL, together.URL);
    EXPECT_EQ(control_.RequestTimeout, together.RequestTimeout);
    // The control itself answers meanwhile, as if nothing else ran.
    EXPECT_EQ(QueryRemoteSize(control_, HttpUrl("/range/777")), 777);
    EXPECT_EQ(background.Sizes(), expected);
    EXPECT_TRUE(background.Done());
}

TEST_F(TransferTest, StoppedBackgroundRequestsAnswerAsCancelledAtOnce) {
    // Each would keep its connection silent for a minute, longer than any time-out here.
    const std::vector<std::string> urls(3 * kParallelRequests, HttpUrl("/delay/60000/10"));
    const std::unique_ptr<BackgroundRequests> requests = control_.StartEachInBackground(urls);
    EXPECT_FALSE(requests->Done());

    requests->Stop();
    const std::vector<RequestAnswer> answers = requests->Answers();

    ASSERT_EQ(answers.size(), urls.size());
    for (const RequestAnswer& answer : answers) {
        EXPECT_EQ(answer.responseCode, kResponseFailed);
        EXPECT_EQ(DescribeTransferError(answer.error), "cancelled");
    }
    // Nothing is asked of the control itself.
    EXPECT_EQ(control_.ResponseCode(), kResponseNone);
}

TEST_F(TransferTest, SizesAskedTogetherShareAFewConnections) {
    std::vector<std::string> urls;
    constexpr int kUrls = 3 * kParallelRequests;
    for (int n = 0; n < kUrls; ++n) urls.push_back(HttpUrl("/range/" + std::to_string(1000 + n)));
    const int before = test::HttpConnectionCount();

    const std::vector<std::int32_t> sizes = QueryRemoteSizes(control_, urls);

    // Less the connection of the first count.
    const int opened = test::HttpConnectionCount() - before - 1;
    ASSERT_EQ(sizes.size(), urls.size());
    for (int n = 0; n < kUrls; ++n) EXPECT_EQ(sizes[static_cast<std::size_t>(n)], 1000 + n);
    EXPECT_GE(opened, 1);
    EXPECT_LE(opened, kParallelRequests);
}

struct FetchCase {
    const char* name;
    const char* path;
    std::size_t size;   // the body expected, 0 for one 0 byte
    const char* cause;  // how the result goes on after "Err:"; nullptr when it is ""
    std::size_t maxBytes = kRoomy;
};

// Names the case in test output.
void PrintTo(const FetchCase& c, std::ostream* out) {
    *out << c.name;
}

class FetchTest : public TransferTest, public ::testing::WithParamInterface<FetchCase> {};

TEST_P(FetchTest, WholeBodyOrOneZeroByte) {
    const FetchCase& c = GetParam();
    ByteBuffer buffer{7, 7, 7};
    progress_.ProgressTotal = 5;
    const std::string result = FetchUrl(control_, HttpUrl(c.path), buffer, c.maxBytes);
    if (c.size > 0) {
        EXPECT_EQ(buffer, PatternBytes(c.size));
    } else {
        EXPECT_EQ(buffer, ByteBuffer{0});
    }
    if (c.cause) {
        EXPECT_EQ(result.rfind("Err:" + std::string(c.cause), 0), 0u) << result;
    } else {
        EXPECT_EQ(result, "");
    }
    EXPECT_EQ(progress_.ProgressTotal, 0);
}

const FetchCase kFetchCases[] = {
    {"with_length", "/range/1000", 1000, nullptr},
    {"without_length", "/nolength/1000", 1000, nullptr},
    {"larger_than_control_buffer", "/range/6000000", 6000000, nullptr},
    {"empty_body", "/range/0", 0, "the resource is empty"},
    {"cut_body", "/cut/1000/600", 0, "the connection closed after 600 of 1000 bytes"},
    {"not_found", "/missing", 0, "HTTP 404 Not Found"},
    {"forbidden", "/status/403/Forbidden", 0, "HTTP 403 Forbidden"},
    {"refused_connection", "@refused/range/10", 0, "connection refused by 127.0.0.1:"},
    {"length_at_the_limit", "/range/1000", 1000, nullptr, 1000},
    {"length_over_the_limit", "/range/1001", 0, "1001 bytes, over the limit of 1000 bytes", 1000},
    {"body_at_the_limit_without_length", "/nolength/1000", 1000, nullptr, 1000},
    {"body_over_the_limit_without_length", "/nolength/1001", 0,
     "at least 1001 bytes, over the limit of 1000 bytes", 1000},
    {"endless_body", "/endless", 0, "at least ", 16u << 20},
    {"length_of_2g", "/announce/2147483647", 0,
     "2147483647 bytes, over the limit of 16777216 bytes", 16u << 20},
};

INSTANTIATE_TEST_SUITE_P(Http, FetchTest, ::testing::ValuesIn(kFetchCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ContentLength, OnlyPlainDigitsWithin32Bits) {
    const struct {
        const char* text;
        std::int32_t value;
    } cases[] = {
        {"1000", 1000},    {" 42 ", 42},
        {"0", 0},          {"", 0},
        {"-5", 0},         {"+5", 0},
        {"abc", 0},        {"12abc", 0},
        {"1 2", 0},        {"2147483647", 2147483647},
        {"2147483648", 0}, {"99999999999999999999", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(ParseContentLength(c.text), c.value) << c.text;
}

}  // namespace
}  // namespace tandrel
