// VerifyDownload against the HTTP test server: a signature that cannot be fetched is refused with
// the fetch's cause. The path a signature must name for an address, and the check of it.

#include "engine/transfer/signed_download.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/transfer/loopback_servers.h"

namespace tandrel {
namespace {

TEST(VerifyDownload, ASignatureThatCannotBeFetchedNamesTheCause) {
    const struct {
        const char* path;
        const char* cause;  // how the message goes on after the signature's address
    } cases[] = {
        {"/missing", ": HTTP 404 Not Found"},
        {"@refused/db.cab", ": connection refused by 127.0.0.1:"},
    };
    for (const auto& c : cases) {
        Internet control;
        ByteBuffer signature;
        const std::string url = test::HttpUrl(c.path);

        const SignatureOutcome outcome =
            VerifyDownload(control, url, ByteBuffer{1, 2, 3}, {}, signature);

        EXPECT_EQ(outcome.error, SignatureError::kCannotRead) << c.path;
        EXPECT_EQ(outcome.message.rfind(
                      "no signature could be fetched from " + url + ".minisig" + c.cause, 0),
                  0u)
            << outcome.message;
        EXPECT_EQ(signature, ByteBuffer{0});
    }
}

TEST(UrlPath, IsWhatFollowsTheHostUpToTheQuery) {
    const struct {
        const char* url;
        const char* path;
    } cases[] = {
        {"http://download.tandrel.example/send/file/307353-1YG8/tandrel.db.bit",
         "/send/file/307353-1YG8/tandrel.db.bit"},
        {"http://127.0.0.1:8080/pkg/nv.zip", "/pkg/nv.zip"},
        {"ftp://ftp.example/pub/snd.exe", "/pub/snd.exe"},
        {"http://host/a/b.exe?id=7", "/a/b.exe"},
        {"http://host/a/b.exe#part", "/a/b.exe"},
        {"http://host", "/"},
        {"http://host:81?x=/y", "/"},
        {"http://host/A%20B.exe", "/A%20B.exe"},
    };
    for (const auto& c : cases) EXPECT_EQ(UrlPath(c.url), c.path) << c.url;
}

TEST(CheckSignedPath, AcceptsOnlyAPathTheCommentNames) {
    const struct {
        const char* comment;
        std::vector<std::string> paths;
        const char* message;  // "" when accepted
    } cases[] = {
        {"timestamp:1\tpath:/a.exe", {"/a.exe"}, ""},
        {"timestamp:1\tpath:/b.bit", {"/a.bit", "/b.bit"}, ""},
        {"timestamp:1\tpath:/a.exe", {"/b.exe"}, "signed for /a.exe, not for /b.exe"},
        {"timestamp:1\tpath:/a.exe?x", {"/a.exe"}, "signed for /a.exe?x, not for /a.exe"},
        {"timestamp:1\tpath:/a.exe", {"/A.exe"}, "signed for /a.exe, not for /A.exe"},
        {"timestamp:1\tfile:a.exe\thashed",
         {"/a.exe", "/b.exe"},
         "its trusted comment names no path, so it is not signed for /a.exe or /b.exe"},
        {"timestamp:1\tpathx:/a.exe", {"/a.exe"}, "names no path"},
    };
    for (const auto& c : cases) {
        Signature signature;
        signature.trustedComment = c.comment;
        const SignatureOutcome outcome = CheckSignedPath(signature, c.paths);
        if (*c.message == 0) {
            EXPECT_TRUE(outcome.Ok()) << c.comment << ": " << outcome.message;
        } else {
            EXPECT_EQ(outcome.error, SignatureError::kWrongPath) << c.comment;
            EXPECT_NE(outcome.message.find(c.message), std::string::npos) << outcome.message;
        }
    }
}

}  // namespace
}  // namespace tandrel
