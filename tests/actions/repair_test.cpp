// CheckDriverFile on a driver file of a test machine against a real HTTP server on loopback as
// the file mirror: scan mode's deviation, and repair with the progress dialog, the signed
// repair file, the kept tail, the messages, Retry and Cancel, and the activity log.

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "actions/integrity_check.h"
#include "engine/transfer/internet.h"
#include "forms/dialogs.h"
#include "forms/form_copy.h"
#include "forms/run_state.h"
#include "platform/machine.h"
#include "tests/actions/fixture_bytes.h"
#include "tests/app/scripted_host.h"
#include "tests/app/signed_content.h"
#include "tests/app/static_http_server.h"
#include "tests/app/test_machine.h"
#include "tests/support/child_program.h"
#include "tests/support/machine_in_use.h"
#include "tests/support/temp_dir.h"

namespace tandrel {
namespace {

namespace fs = std::filesystem;

constexpr const char* kDriverPath = "C:\\windows\\system32\\drivers\\driver.sys";
constexpr const char* kTitle = "Test Sound Device";
constexpr const char* kRepairPath = "/ovn_vexor/2000/1234.bin";
constexpr const char* kConnectionTitle = "Connection Problems?";
constexpr const char* kFailedTitle = "Driver File Updater";

using test::Deviating;
using test::Packed;
using test::Reference;
using test::ScriptedDialogs;

class RepairTest : public testing::Test {
protected:
    void SetUp() override {
        machine = test::WriteMachine(temp / "machine", {});
        state.machine = &test::UseMachine(machine);
        internet.SetLocalMachine(*state.machine);
        fs::create_directories(machine / "drive_c" / "data");
        fs::create_directories(DriverFile().parent_path());
        state.KnownFolders[kDataFolder] = "C:\\data\\";
        signer.WriteTrustedKeys(temp / "trusted.pub");
        ASSERT_TRUE(LoadTrustedKeys(temp / "trusted.pub", state.TrustedKeys).Ok());
        internet.ShareProgress(state);
        server.emplace(temp / "www", temp / "requests");
        mirror.emplace("TANDREL_MIRROR_URL", server->Url());

        const std::string reference = Reference(kReferenceTail);
        const Fingerprint f = FingerprintBytes(ByteBuffer(reference.begin(), reference.end()));
        ASSERT_TRUE(f.checkable);
        referenceEnd = static_cast<std::size_t>(f.endPosition);
        AddRow(f.contentCode, f.identityKey, "2", "1234");
    }

    void AddRow(const std::string& code, const std::string& key, const std::string& status,
                const std::string& repairFile) {
        StringTable& database = state.IntegrityDatabase;
        AddTableRow(database);
        const int row = database.LastRow();
        database.SetCell(row, kContentCodeColumn, code);
        database.SetCell(row, kIdentityKeyColumn, key);
        database.SetCell(row, kStatusColumn, status);
        database.SetCell(row, kRepairFileColumn, repairFile);
    }

    fs::path DriverFile() const {
        return machine / "drive_c" / "windows" / "system32" / "drivers" / "driver.sys";
    }
    fs::path Www(const std::string& path) const { return temp / "www" / path.substr(1); }
    std::string Log() const { return test::ActivityLog(state); }
    int Requests(const std::string& path) const {
        const auto lines = test::RequestLines(temp / "requests");
        return static_cast<int>(std::count(lines.begin(), lines.end(), "GET " + path));
    }

    std::int32_t Check(CheckMode mode) {
        const IntegrityContext context{
            state, internet, dialog, dialogs, [this](FormWindow& form) {
                if (&form != &dialog) return;
                if (!form.visible) return;
                ++showings;
                captions.push_back(dialog.caption + "|" + dialog.FormLabel[0].caption);
                if (onShow) onShow();
            }};
        return CheckDriverFile(context, kDriverPath, "driver.sys", mode, kTitle);
    }

    static constexpr const char* kReferenceTail = "reference tail";

    test::TempDir temp;
    fs::path machine;
    test::Signer signer;
    RunState state;
    Internet internet;
    FormCopy dialog{state, state};
    ScriptedDialogs dialogs;
    std::optional<test::StaticHttpServer> server;
    std::optional<test::ScopedEnv> mirror;
    std::size_t referenceEnd = 0;
    int showings = 0;
    std::vector<std::string> captions;
    std::function<void()> onShow;
};

TEST_F(RepairTest, ScanReportsTheDeviationFromTheReferenceOnly) {
    struct Case {
        std::string file;
        std::int32_t deviation;
    };
    for (const Case& c : {Case{Deviating("own tail"), 10}, Case{Reference("any tail"), 0},
                          Case{std::string(1024, 'A'), 0}, Case{"", 0}}) {
        test::WriteWholeFile(DriverFile(), c.file);
        EXPECT_EQ(Check(CheckMode::kScan), c.deviation) << c.file.size();
    }
    // Through an index of the database, and from a status-0 row of the deviating version on.
    const std::string deviating = Deviating("own tail");
    test::WriteWholeFile(DriverFile(), deviating);
    const IntegrityIndex index(state.IntegrityDatabase);
    const Fingerprint f = FingerprintBytes(ByteBuffer(deviating.begin(), deviating.end()));
    AddRow(f.contentCode, f.identityKey, "0", "1234");
    EXPECT_FALSE(index.Covers(state.IntegrityDatabase));
    EXPECT_EQ(Check(CheckMode::kScan), 0);
    EXPECT_EQ(showings, 0);
    EXPECT_TRUE(dialogs.messages.empty());
    EXPECT_EQ(Requests(kRepairPath), 0);
}

enum class Offer { kNothing, kWhole, kUpToTheEnd, kCorrupt, kTooLarge, kOtherKey, kRefused };

struct RepairCase {
    const char* name;
    Offer first;
    Offer onRetry;  // published when the user answers Retry
    std::vector<MessageAnswer> answers;
    bool cancelInTheDialog;
    std::int32_t result;
    std::vector<std::string> titles;  // of the message boxes, in order
    int attempts;                     // showings of the progress dialog
    int fetches;                      // requests that reached the mirror
    enum { kUntouched, kReference, kReferenceWithOwnTail } file;
};

class RepairCaseTest : public RepairTest, public testing::WithParamInterface<RepairCase> {
protected:
    void Serve(Offer offer) {
        const std::string reference = Reference(kReferenceTail);
        switch (offer) {
            case Offer::kNothing:
            case Offer::kRefused:
                return;
            case Offer::kWhole:
                return signer.Publish(temp / "www", kRepairPath, Packed(reference));
            case Offer::kUpToTheEnd:
                return signer.Publish(temp / "www", kRepairPath,
                                      Packed(reference.substr(0, referenceEnd + 1)));
            case Offer::kCorrupt:
                return signer.Publish(temp / "www", kRepairPath, "not a bzip2 stream");
            case Offer::kTooLarge:
                return signer.Publish(temp / "www", kRepairPath,
                                      Packed(std::string(kDriverFileReadLimit + 1, 'r')));
            case Offer::kOtherKey:
                return test::Signer().Publish(temp / "www", kRepairPath, Packed(reference));
        }
    }
};

TEST_P(RepairCaseTest, RewritesTheFileOnlyFromASignedRepairFile) {
    const RepairCase& c = GetParam();
    // Shorter than the reference's tail: the whole reference is at least as long as the file.
    const std::string deviating = Deviating("own tail");
    test::WriteWholeFile(DriverFile(), deviating);
    Serve(c.first);
    test::RefusedPort refused;
    std::optional<test::ScopedEnv> down;
    if (c.first == Offer::kRefused) down.emplace("TANDREL_MIRROR_URL", refused.Url());
    dialogs.answers = c.answers;
    dialogs.onMessage = [&](const MessageRequest& request) {
        if (request.title != kConnectionTitle) return;
        down.reset();
        Serve(c.onRetry);
    };
    if (c.cancelInTheDialog) onShow = [this] { dialog.CommandClick(); };

    EXPECT_EQ(Check(CheckMode::kRepair), c.result);

    std::vector<std::string> titles;
    for (const MessageRequest& message : dialogs.messages) titles.push_back(message.title);
    EXPECT_EQ(titles, c.titles);
    EXPECT_EQ(showings, c.attempts);
    for (const std::string& caption : captions)
        EXPECT_EQ(caption, "Downloading File VEXOR Database...|...for the \"driver.sys\" file.");
    EXPECT_FALSE(dialog.visible);
    EXPECT_FALSE(state.ProgressCancel);
    EXPECT_EQ(Requests(kRepairPath), c.fetches);

    const std::string reference = Reference(kReferenceTail);
    const std::string file = test::ReadWholeFile(DriverFile());
    switch (c.file) {
        case RepairCase::kUntouched:
            EXPECT_EQ(file, deviating);
            EXPECT_EQ(Log().find("Rpr: "), std::string::npos);
            break;
        case RepairCase::kReference:
            EXPECT_EQ(file, reference);
            break;
        case RepairCase::kReferenceWithOwnTail:
            EXPECT_EQ(file,
                      reference.substr(0, referenceEnd + 1) + deviating.substr(referenceEnd + 1));
            break;
    }
    if (c.result == 0) {
        const MessageRequest& done = dialogs.messages.back();
        EXPECT_EQ(done.text, "File Was Updated Successfully: DRIVER.SYS");
        EXPECT_EQ(done.icon, MessageIcon::Exclamation);
        // After the lines of the fetches that failed, each with its cause.
        const std::string log = Log();
        EXPECT_TRUE(
            log.ends_with(std::string("Rpr: ") + kDriverPath + "\r\nDev: " + kTitle + "\r\n"))
            << log;
        EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 2 + (c.fetches - 1)) << log;
    }
    for (const MessageRequest& message : dialogs.messages) {
        if (message.title == kConnectionTitle) {
            EXPECT_EQ(message.buttons, MessageButtons::RetryCancel);
            EXPECT_EQ(message.icon, MessageIcon::Exclamation);
        }
        if (message.title == kFailedTitle) {
            EXPECT_EQ(message.text,
                      "File Update Failed: There was insufficient data to perform this "
                      "installation...\r\n\r\nPlease try again in a few hours...");
            EXPECT_EQ(message.icon, MessageIcon::Critical);
        }
    }
}

const auto kRetry = MessageAnswer::Retry;
const auto kCancel = MessageAnswer::Cancel;

INSTANTIATE_TEST_SUITE_P(Offers, RepairCaseTest,
                         testing::Values(RepairCase{"ALongerRepairFileReplacesTheFileWhole",
                                                    Offer::kWhole,
                                                    Offer::kNothing,
                                                    {},
                                                    false,
                                                    0,
                                                    {kTitle},
                                                    1,
                                                    1,
                                                    RepairCase::kReference},
                                         RepairCase{"AShorterRepairFileKeepsTheFilesTail",
                                                    Offer::kUpToTheEnd,
                                                    Offer::kNothing,
                                                    {},
                                                    false,
                                                    0,
                                                    {kTitle},
                                                    1,
                                                    1,
                                                    RepairCase::kReferenceWithOwnTail},
                                         RepairCase{"DataThatDoesNotUnpackFails",
                                                    Offer::kCorrupt,
                                                    Offer::kNothing,
                                                    {},
                                                    false,
                                                    -1,
                                                    {kFailedTitle},
                                                    1,
                                                    1,
                                                    RepairCase::kUntouched},
                                         RepairCase{"MoreThan25MegabytesUnpackedFails",
                                                    Offer::kTooLarge,
                                                    Offer::kNothing,
                                                    {},
                                                    false,
                                                    -1,
                                                    {kFailedTitle},
                                                    1,
                                                    1,
                                                    RepairCase::kUntouched},
                                         RepairCase{"AMissingFileThenRetry",
                                                    Offer::kNothing,
                                                    Offer::kWhole,
                                                    {kRetry},
                                                    false,
                                                    0,
                                                    {kConnectionTitle, kTitle},
                                                    2,
                                                    2,
                                                    RepairCase::kReference},
                                         RepairCase{"ARefusedConnectionThenCancel",
                                                    Offer::kRefused,
                                                    Offer::kNothing,
                                                    {kCancel},
                                                    false,
                                                    -1,
                                                    {kConnectionTitle},
                                                    1,
                                                    0,
                                                    RepairCase::kUntouched},
                                         RepairCase{"ASignatureOfAnotherKeyIsAFailedFetch",
                                                    Offer::kOtherKey,
                                                    Offer::kNothing,
                                                    {kRetry, kCancel},
                                                    false,
                                                    -1,
                                                    {kConnectionTitle, kConnectionTitle},
                                                    2,
                                                    2,
                                                    RepairCase::kUntouched},
                                         RepairCase{"CancelInTheDialogAsksRetryOrCancel",
                                                    Offer::kWhole,
                                                    Offer::kNothing,
                                                    {kCancel},
                                                    true,
                                                    -1,
                                                    {kConnectionTitle},
                                                    1,
                                                    0,
                                                    RepairCase::kUntouched}),
                         [](const testing::TestParamInfo<RepairCase>& info) {
                             return info.param.name;
                         });

// A file system that refuses the new content: the old file stays whole and no success is told.
TEST_F(RepairTest, AFailedWriteLeavesTheFileWholeAndTellsNoSuccess) {
    const std::string deviating = Deviating("own tail");
    test::WriteWholeFile(DriverFile(), deviating);
    signer.Publish(temp / "www", kRepairPath, Packed(Reference(kReferenceTail)));
    rlimit previous{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &previous), 0);
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = previous;
    small.rlim_cur = 1024;  // below the driver file's size, above the log's
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const std::int32_t result = Check(CheckMode::kRepair);
    ::setrlimit(RLIMIT_FSIZE, &previous);
    std::signal(SIGXFSZ, previousHandler);

    EXPECT_EQ(result, -1);
    EXPECT_EQ(test::ReadWholeFile(DriverFile()), deviating);
    ASSERT_EQ(dialogs.messages.size(), 1u);
    EXPECT_EQ(dialogs.messages[0].title, kFailedTitle);
    // The cause comes with the line: the file size limit stands for a full disk here.
    EXPECT_EQ(Log(), std::string("Rpr: ") + kDriverPath + "\r\nInfo-repair: could not write " +
                         kDriverPath + ": " + ErrnoText(EFBIG) + "\r\n");
    for (const auto& entry : fs::directory_iterator(DriverFile().parent_path()))
        EXPECT_EQ(entry.path().filename(), "driver.sys");
}

TEST_F(RepairTest, WithoutARowForTheFileNothingIsFetchedOrWritten) {
    state.IntegrityDatabase = StringTable(kIntegrityDatabaseColumns);
    AddRow("!", "another file's key", "2", "1234");
    const std::string deviating = Deviating("tail");
    test::WriteWholeFile(DriverFile(), deviating);
    signer.Publish(temp / "www", kRepairPath, Packed(Reference(kReferenceTail)));

    EXPECT_EQ(Check(CheckMode::kRepair), -1);
    EXPECT_EQ(test::ReadWholeFile(DriverFile()), deviating);
    EXPECT_EQ(showings, 0);
    EXPECT_TRUE(dialogs.messages.empty());
    EXPECT_EQ(Requests(kRepairPath), 0);
    // A sound file is left alone in repair mode too.
    const std::string reference = Reference("tail");
    const Fingerprint f = FingerprintBytes(ByteBuffer(reference.begin(), reference.end()));
    AddRow(f.contentCode, f.identityKey, "4", "1234");
    test::WriteWholeFile(DriverFile(), reference);
    EXPECT_EQ(Check(CheckMode::kRepair), 0);
    EXPECT_EQ(Requests(kRepairPath), 0);
}

TEST_F(RepairTest, ARepairFileNumberBeyond32BitsIsAFailedRepair) {
    const std::string reference = Reference(kReferenceTail);
    const Fingerprint f = FingerprintBytes(ByteBuffer(reference.begin(), reference.end()));
    state.IntegrityDatabase = StringTable(kIntegrityDatabaseColumns);
    AddRow(f.contentCode, f.identityKey, "2", "4294967296");
    const std::string deviating = Deviating("tail");
    test::WriteWholeFile(DriverFile(), deviating);

    EXPECT_EQ(Check(CheckMode::kRepair), -1);
    EXPECT_EQ(test::ReadWholeFile(DriverFile()), deviating);
    EXPECT_EQ(showings, 0);
    EXPECT_TRUE(dialogs.messages.empty());
    EXPECT_EQ(Log(),
              std::string("Info-repair: no repair file is known for ") + kDriverPath + "\r\n");
}

}  // namespace
}  // namespace tandrel
