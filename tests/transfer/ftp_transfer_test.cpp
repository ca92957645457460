// FtpGetFile against the FTP test server, and the split of FTP URLs.

#include "engine/transfer/ftp_transfer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <ostream>
#include <string>

#include "engine/progress.h"
#include "engine/system_info.h"
#include "platform/machine.h"
#include "tests/support/machine_in_use.h"
#include "tests/support/scoped_message_pump.h"
#include "tests/support/temp_dir.h"
#include "tests/transfer/loopback_servers.h"

namespace tandrel {
namespace {

using test::FtpUrl;
using test::PatternBytes;
using test::ScopedMessagePump;

struct SplitCase {
    const char* url;
    bool ok;
    const char* folderAddress;
    const char* fileName;
    const char* remoteFolder;
    const char* serverAddress;
};

TEST(FtpUrlSplit, FourParts) {
    const SplitCase cases[] = {
        {"ftp://host/pub/drv/pkg.zip", true, "ftp://host/pub/drv/", "pkg.zip", "/pub/drv/",
         "ftp://host"},
        {"ftp://host/pkg.zip", true, "ftp://host/", "pkg.zip", "/", "ftp://host"},
        {"ftp://h:2121/a b/c.exe", true, "ftp://h:2121/a b/", "c.exe", "/a b/", "ftp://h:2121"},
        {"ftp:///pkg.zip", true, "ftp:///", "pkg.zip", "/", "ftp://"},
        {"ftp://host", false, "ftp://", "host", "", ""},
        {"ftp://host/pub/", false, "ftp://host/pub/", "", "", ""},
    };
    for (const auto& c : cases) {
        FtpUrlParts parts;
        EXPECT_EQ(SplitFtpUrl(c.url, parts), c.ok) << c.url;
        if (!c.ok) continue;
        EXPECT_EQ(parts.folderAddress, c.folderAddress) << c.url;
        EXPECT_EQ(parts.fileName, c.fileName) << c.url;
        EXPECT_EQ(parts.remoteFolder, c.remoteFolder) << c.url;
        EXPECT_EQ(parts.serverAddress, c.serverAddress) << c.url;
    }
}

struct FetchCase {
    const char* name;
    const char* path;
    ByteBuffer expected;     // one 0 byte for a failed fetch
    std::int32_t sizeShown;  // the largest progress_.ProgressTotal seen during the fetch
    const char* commands;    // the operations executed, joined by "|"
    const char* cause;       // how the result goes on after "Err:"; nullptr when it is ""
    std::size_t maxBytes = std::size_t{1} << 30;
};

// Names the case in test output.
void PrintTo(const FetchCase& c, std::ostream* out) {
    *out << c.name;
}

constexpr char kTemporary[] = "C:\\data\\ftptemp.tmp";

// A machine whose shared data folder holds a stale temporary file from an earlier fetch.
class FtpGetFileTest : public ::testing::TestWithParam<FetchCase> {
protected:
    void SetUp() override {
        const auto machine = temp_.Path() / "machine";
        test::WriteWholeFile(HostTemporary(), "stale");
        control_.SetLocalMachine(test::UseMachine(machine));
        control_.SetTrace([this](std::string_view, std::string_view operation) {
            commands_ += (commands_.empty() ? "" : "|") + std::string(operation);
        });
    }

    std::filesystem::path HostTemporary() const {
        return temp_.Path() / "machine" / "drive_c" / "data" / "ftptemp.tmp";
    }

    test::TempDir temp_;
    Internet control_;
    TransferProgress& progress_ = control_.Progress();
    std::string commands_;
    std::int32_t maxTotal_ = 0;
    ScopedMessagePump pump_{[this] { maxTotal_ = std::max(maxTotal_, progress_.ProgressTotal); }};
};

TEST_P(FtpGetFileTest, BufferCommandsAndProgress) {
    const FetchCase& c = GetParam();
    ByteBuffer buffer{7, 7, 7};

    const std::string result = FtpGetFile(control_, FtpUrl(c.path), buffer, kTemporary, c.maxBytes);
    const bool fetched = c.expected != ByteBuffer{0};

    EXPECT_EQ(buffer, c.expected);
    if (c.cause) {
        EXPECT_EQ(result.rfind("Err:" + std::string(c.cause), 0), 0u) << result;
    } else {
        EXPECT_EQ(result, "");
    }
    EXPECT_EQ(commands_, c.commands);
    EXPECT_EQ(maxTotal_, c.sizeShown);
    EXPECT_EQ(progress_.ProgressTotal, 0);
    if (fetched) {
        EXPECT_EQ(progress_.ProgressDone, static_cast<std::int32_t>(c.expected.size()));
        EXPECT_GT(progress_.ProgressRate, 0);
    }
    EXPECT_EQ(control_.Protocol, kProtocolFromUrl);
    EXPECT_FALSE(std::filesystem::exists(HostTemporary()));
}

#define GET_INTO_TEMPORARY(name) "GET " name " \"C:\\data\\ftptemp.tmp\""

const FetchCase kFetchCases[] = {
    {"root_folder_file", "/root.bin", PatternBytes(test::kFtpRootFileSize),
     static_cast<std::int32_t>(test::kFtpRootFileSize),
     "DIR|CD \"/\"|SIZE \"root.bin\"|" GET_INTO_TEMPORARY("root.bin") "|CLOSE", nullptr},
    {"file_in_folder", "/pub/drv/pkg.zip", PatternBytes(test::kFtpFolderFileSize),
     static_cast<std::int32_t>(test::kFtpFolderFileSize),
     "DIR|CD \"/pub/drv/\"|SIZE \"pkg.zip\"|" GET_INTO_TEMPORARY("pkg.zip") "|CLOSE", nullptr},
    {"name_with_blank", "/pub/drv/with space.bin", PatternBytes(test::kFtpFolderFileSize),
     static_cast<std::int32_t>(test::kFtpFolderFileSize),
     "DIR|CD \"/pub/drv/\"|SIZE \"with space.bin\"|" GET_INTO_TEMPORARY("with space.bin") "|CLOSE",
     nullptr},
    {"one_byte_file", "/one.bin", ByteBuffer{'A'}, 1,
     "DIR|CD \"/\"|SIZE \"one.bin\"|" GET_INTO_TEMPORARY("one.bin") "|CLOSE", nullptr},
    {"two_byte_file", "/two.bin", ByteBuffer{'A', 'B'}, 2,
     "DIR|CD \"/\"|SIZE \"two.bin\"|" GET_INTO_TEMPORARY("two.bin") "|CLOSE", nullptr},
    {"garbage_size_answer", "/garbage-size.bin", PatternBytes(test::kFtpGarbageSizeFileSize), 0,
     "DIR|CD \"/\"|SIZE \"garbage-size.bin\"|" GET_INTO_TEMPORARY("garbage-size.bin") "|CLOSE",
     nullptr},
    {"missing_file", "/pub/drv/missing.zip", ByteBuffer{0}, 0,
     "DIR|CD \"/pub/drv/\"|SIZE \"missing.zip\"|CLOSE", "FTP 550 "},
    {"missing_folder", "/nofolder/pkg.zip", ByteBuffer{0}, 0, "DIR|CD \"/nofolder/\"|CLOSE",
     "FTP 550 "},
    {"refused_connection", "@refused/root.bin", ByteBuffer{0}, 0, "DIR",
     "connection refused by 127.0.0.1:"},
    {"url_without_host", "ftp:///root.bin", ByteBuffer{0}, 0, "DIR", "No host part in the URL"},
    {"url_without_folder", "ftp://127.0.0.1", ByteBuffer{0}, 0, "",
     "no folder and file name in ftp://127.0.0.1"},
    {"file_at_the_limit", "/root.bin", PatternBytes(test::kFtpRootFileSize),
     static_cast<std::int32_t>(test::kFtpRootFileSize),
     "DIR|CD \"/\"|SIZE \"root.bin\"|" GET_INTO_TEMPORARY("root.bin") "|CLOSE", nullptr,
     test::kFtpRootFileSize},
    {"reported_size_over_the_limit", "/large.bin", ByteBuffer{0}, 0,
     "DIR|CD \"/\"|SIZE \"large.bin\"|CLOSE",
     "the server reports 300000 bytes, over the limit of 299999 bytes",
     test::kFtpLargeFileSize - 1},
    {"unreported_size_over_the_limit", "/garbage-size.bin", ByteBuffer{0}, 0,
     "DIR|CD \"/\"|SIZE \"garbage-size.bin\"|" GET_INTO_TEMPORARY("garbage-size.bin") "|CLOSE",
     "at least 3000 bytes, over the limit of 2999 bytes", test::kFtpGarbageSizeFileSize - 1},
};

INSTANTIATE_TEST_SUITE_P(Ftp, FtpGetFileTest, ::testing::ValuesIn(kFetchCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tandrel
