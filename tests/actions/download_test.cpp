// Driver downloads against real loopback HTTP and FTP servers: packages kept only when their
// pinned hash (or, without one, the maker's signature) holds, the rows marked and reported, the
// packages handed on to InstallList, and the Abort/Retry/Ignore question of a failed download.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "actions/download_drivers.h"
#include "engine/signature.h"
#include "forms/action_lists.h"
#include "forms/saved_results.h"
#include "platform/paths.h"
#include "tests/app/scripted_host.h"
#include "tests/app/signed_content.h"
#include "tests/app/static_http_server.h"
#include "tests/app/test_machine.h"
#include "tests/support/scoped_message_pump.h"
#include "tests/support/temp_dir.h"

namespace tandrel {
namespace {

namespace fs = std::filesystem;
using test::Sha256Of;

// Each test gets a fresh machine with its data folders, a loopback HTTP server for temp/www and an
// FTP server for temp/ftp, and the signer's public keys as the only trusted keys, so a signature
// from any other key is refused.
class DownloadTest : public testing::Test {
protected:
    // Ties the downloader to the fresh machine before any folder is made; the trusted keys are
    // written and loaded before a test adds rows, and the ASSERT stops the test if the keys cannot
    // be loaded. The two package files are only served, never pinned here: each test pins hashes
    // through AddRow.
    void SetUp() override {
        test::UseFreshMachine(temp / "machine", state);
        manager.Internet.SetLocalMachine(MachineOf(state));
        test::CreateDataFolders(state, true);
        signer.WriteTrustedKeys(temp / "trusted.pub");
        ASSERT_TRUE(LoadTrustedKeys(temp / "trusted.pub", state.TrustedKeys).Ok());
        test::WriteWholeFile(temp / "www" / "nv.zip", "nordvik package");
        test::WriteWholeFile(temp / "ftp" / "pub" / "snd.exe", "sound package");
    }

    // Fills the row's maker, location and hash columns and records the location as a verified
    // offer for the row's device. try_emplace keeps the first row's hash for a location, so a
    // later row of the same location only adds its device name: in the first test rows 0, 1 and 3
    // share nv, the offer keeps Sha256Of("nordvik package"), and row 3's empty hash does not
    // replace it.
    ListItem& AddRow(const std::string& name, const std::string& maker, const std::string& location,
                     const std::string& hash) {
        ListItem& item = context.Results().Add(name, 1);
        item.SubItem(kResultsManufacturerColumn).text = maker;
        item.SubItem(kResultsDownloadColumn).text = location;
        item.SubItem(kResultsHashColumn).text = hash;
        // What the signed driver database offers this computer, as the apply run works it out.
        state.verifiedOffers.try_emplace(location, VerifiedOffer{hash, {}})
            .first->second.devices.insert(name);
        return item;
    }
    const ListItem& Row(int row) { return context.Results().items[static_cast<std::size_t>(row)]; }
    std::string Log() { return test::ActivityLog(state); }
    // Maps the machine path in the row's package column to the host file and reads it; the
    // optional is dereferenced unchecked, so the row must already hold a package path that maps to
    // the host.
    std::string Package(int row) {
        return test::ReadWholeFile(*platform::HostPath(
            test::MachineInUse(), Row(row).SubItem(kResultsPackageColumn).text));
    }

    // Members are built in the order declared: temp comes before the signer and servers that serve
    // its folders, state before everything that refers to it, and dialog before context, whose
    // callback reads it.
    test::TempDir temp;
    test::Signer signer;
    test::StaticHttpServer http{temp / "www"};
    test::FtpFolderServer ftp{temp / "ftp"};
    RunState state;
    Manager manager{state};
    FormCopy dialog{state, state};
    FormInstall installDialog;
    test::ScriptedDialogs dialogs;
    // One entry each time the progress dialog is shown visible: its second label, which names the
    // source being downloaded from.
    std::vector<std::string> sourceLines;
    ActionContext context{state, manager, dialog, installDialog, dialogs, [this](FormWindow& form) {
                              if (form.visible) sourceLines.push_back(dialog.FormLabel[1].caption);
                          }};
};

// Three distinct rows share nv and one uses FTP, so two locations are counted and each is fetched
// once; row 3 has an empty hash and a preset status and is listed after the Sonaris row.
TEST_F(DownloadTest, FetchesEachLocationOnceAndHandsThePackageOnToItsRows) {
    const std::string nv = http.Url() + "/nv.zip";
    const std::string snd = ftp.Url() + "/pub/snd.exe";
    AddRow("Nordvik NV-6600 GT", "Nordvik Graphics", nv, Sha256Of("nordvik package"));
    AddRow("Nordvik NV-6600 GT (secondary)", "Nordvik Graphics", nv, Sha256Of("nordvik package"));
    AddRow("Sonaris Audio", "Unknown", snd, Sha256Of("sound package"));
    ListItem& apart = AddRow("Nordvik NV-6600 GT (third)", "Nordvik Graphics", nv, "");
    apart.SubItem(kResultsStatusColumn).text = "Driver Update Available";
    BuildActionLists(state, manager, kRebuildAll);
    ASSERT_EQ(state.ActionCounts[kDriverUpdateCount], 2);

    DownloadDriverUpdates(context, "");

    // No box was shown, so neither transfer failed.
    EXPECT_TRUE(dialogs.messages.empty());
    // The first line names the row's maker; the second, for the row whose maker is "Unknown",
    // names a server host and not the maker column.
    EXPECT_EQ(sourceLines,
              (std::vector<std::string>{"Downloading from the Nordvik Graphics servers...",
                                        "Downloading from the www.orvane.example servers..."}));
    EXPECT_EQ(Row(0).SubItem(kResultsStatusColumn).text, "Waiting For Installation...");
    EXPECT_EQ(Row(0).SubItem(kResultsStatusColumn).foreColor, kCompleteStatusColor);
    // A later row of the same location, within the same run of rows, shows "_" instead of a status
    // of its own.
    EXPECT_EQ(Row(1).SubItem(kResultsStatusColumn).text, "_");
    EXPECT_EQ(Row(2).SubItem(kResultsStatusColumn).text, "Waiting For Installation...");
    // A row of the same location apart from the first run keeps its status, not its location.
    EXPECT_EQ(Row(3).SubItem(kResultsStatusColumn).text, "Driver Update Available");
    // Every row loses its location and gets a package path, row 3 included, and row 3's path is
    // the very one row 0 got.
    for (int row = 0; row < 4; ++row) {
        EXPECT_EQ(Row(row).SubItem(kResultsDownloadColumn).text, "") << row;
        EXPECT_FALSE(Row(row).SubItem(kResultsPackageColumn).text.empty()) << row;
    }
    EXPECT_EQ(Row(3).SubItem(kResultsPackageColumn).text,
              Row(0).SubItem(kResultsPackageColumn).text);
    EXPECT_TRUE(Row(0).SubItem(kResultsPackageColumn).text.ends_with(".zip"));
    EXPECT_EQ(Package(0), "nordvik package");
    EXPECT_EQ(Package(2), "sound package");
    // The download list is emptied once its entries are fetched, and the FTP package becomes the
    // install list's second entry.
    EXPECT_EQ(state.DownloadList.Cell(0, 0), "");
    EXPECT_EQ(state.InstallList.Cell(1, 0), Row(2).SubItem(kResultsPackageColumn).text);
    // The activity log records each attempt as a "Name:" line followed by a "Dnl:" line with the
    // location, joined by CRLF.
    EXPECT_NE(Log().find("Name: Nordvik NV-6600 GT\r\nDnl: " + nv + "\r\n"), std::string::npos);
    EXPECT_TRUE(fs::exists(*platform::HostPath(test::MachineInUse(), SavedResultsPath(state))));
}

// What the server holds at the Corvane row's address in each failure case; kNothing writes no
// file, so the server answers HTTP 404.
enum class Served {
    kNothing,
    kWrongHash,
    kSignedWithoutHash,
    kUnsignedWithoutHash,
    kOtherKeyWithoutHash,
    kSignedForAnotherAddress,
};

// answers are the scripted replies to the boxes, in order; attempts is how many times the row is
// tried, which is also the number of boxes when nothing arrived; cancelRequested is whether the
// run ends with the cancel flag set.
struct FailureCase {
    const char* name;
    Served served;
    std::vector<MessageAnswer> answers;
    const char* status;
    bool arrived;
    bool cancelRequested;
    int attempts;
    // The title of the boxes shown, and what each names as the cause.
    const char* title = "Connection Problems?";
    const char* cause = "";
};

// Reuses DownloadTest's SetUp, so each case runs against the same servers and trusted keys.
class DownloadFailureTest : public DownloadTest, public testing::WithParamInterface<FailureCase> {};

// Row 0 is the Corvane row under test; row 1 is a good Nordvik package listed after it, which
// shows whether the run went on past the failure.
TEST_P(DownloadFailureTest, FollowsTheAnswerToTheQuestion) {
    const FailureCase& c = GetParam();
    const std::string location = http.Url() + "/dovavuro/pkg.exe";
    std::string hash;
    // Only kWrongHash pins a hash, and it pins the hash of "original" while "tampered" is served;
    // every other case leaves the hash empty, so the signature decides.
    if (c.served == Served::kWrongHash) {
        test::WriteWholeFile(temp / "www" / "dovavuro" / "pkg.exe", "tampered");
        hash = Sha256Of("original");
    } else if (c.served == Served::kSignedWithoutHash) {
        signer.Publish(temp / "www", "/dovavuro/pkg.exe", "maker package");
    } else if (c.served == Served::kUnsignedWithoutHash) {
        test::WriteWholeFile(temp / "www" / "dovavuro" / "pkg.exe", "maker package");
    } else if (c.served == Served::kOtherKeyWithoutHash) {
        // A fresh Signer whose public key was never loaded into the trusted keys.
        test::Signer().Publish(temp / "www", "/dovavuro/pkg.exe", "maker package");
    } else if (c.served == Served::kSignedForAnotherAddress) {
        // The maker's package for another row, with its own signature, at this row's address.
        test::WriteWholeFile(temp / "www" / "dovavuro" / "pkg.exe", "maker package");
        // The signature is valid for the same bytes but was made for another path, so it must not
        // vouch for this address.
        test::WriteWholeFile(temp / "www" / "dovavuro" / "pkg.exe.minisig",
                             signer.SignatureOf("maker package", "/dovavuro/other.exe"));
    }
    AddRow("Corvane FE-8139", "Corvane", location, hash);
    AddRow("Nordvik NV-6600 GT", "Nordvik", http.Url() + "/nv.zip", Sha256Of("nordvik package"));
    BuildActionLists(state, manager, kRebuildAll);
    dialogs.answers = c.answers;

    DownloadDriverUpdates(context, "");

    // For the refused cases arrived is false and attempts is 1, so exactly one box is expected: an
    // Ok box, since Abort/Retry/Ignore is only offered for a failed transfer.
    EXPECT_EQ(static_cast<int>(dialogs.messages.size()), c.arrived ? 0 : c.attempts);
    // A failed transfer asks; a package that arrived and was refused is only told: the same
    // bytes again could not help.
    const bool refused = std::string_view(c.title) == "Download Refused";
    for (const MessageRequest& box : dialogs.messages) {
        EXPECT_EQ(box.title, c.title);
        EXPECT_EQ(box.buttons, refused ? MessageButtons::Ok : MessageButtons::AbortRetryIgnore);
        EXPECT_EQ(box.icon, refused ? MessageIcon::Critical : MessageIcon::Exclamation);
        EXPECT_NE(box.text.find(c.cause), std::string::npos) << box.text;
    }
    EXPECT_EQ(Row(0).SubItem(kResultsStatusColumn).text, c.status);
    EXPECT_EQ(Row(0).SubItem(kResultsStatusColumn).foreColor,
              c.arrived ? kCompleteStatusColor : kDownloadFailedColor);
    // The row keeps why, as the log says it.
    if (c.arrived) {
        EXPECT_EQ(Row(0).cause, "");
    } else {
        EXPECT_NE(Row(0).cause.find(c.cause), std::string::npos) << Row(0).cause;
    }
    EXPECT_EQ(Row(0).SubItem(kResultsPackageColumn).text.empty(), !c.arrived);
    EXPECT_EQ(state.RunFlags[kCancelRequestedFlag], c.cancelRequested);
    // The maker's line, and one "Name:" line per attempt.
    EXPECT_EQ(sourceLines[0], "Downloading from the www.orvane.example servers...");
    // Counts every "Name: Corvane" in the log, restarting one character past each match, so a case
    // with Retry must show two attempts.
    std::size_t names = 0;
    for (std::size_t at = 0; (at = Log().find("Name: Corvane", at)) != std::string::npos; ++at)
        ++names;
    EXPECT_EQ(static_cast<int>(names), c.attempts);
    // Only the pinned-hash refusal is also checked for its log line, which names the location and
    // "refused: ".
    if (c.served == Served::kWrongHash) {
        EXPECT_NE(Log().find("Info-package: " + location + " refused: "), std::string::npos);
    }
    // Abort keeps the entry and its location for a later run and fetches nothing more.
    const bool kept = !c.arrived && c.cancelRequested;
    EXPECT_EQ(Row(0).SubItem(kResultsDownloadColumn).text.empty(), !kept);
    EXPECT_EQ(Row(1).SubItem(kResultsPackageColumn).text.empty(), kept);
}

// Ignore after a Retry gives two attempts and two boxes and leaves the cancel flag clear; an
// unsigned package without a hash is asked about like a failed transfer, not refused outright.
INSTANTIATE_TEST_SUITE_P(Cases, DownloadFailureTest,
                         testing::Values(FailureCase{"MissingThenAbort",
                                                     Served::kNothing,
                                                     {MessageAnswer::Abort},
                                                     "Driver Update Cancelled",
                                                     false,
                                                     true,
                                                     1,
                                                     "Connection Problems?",
                                                     "HTTP 404"},
                                         FailureCase{"MissingRetryThenIgnore",
                                                     Served::kNothing,
                                                     {MessageAnswer::Retry, MessageAnswer::Ignore},
                                                     "Download Failed: Try Again Later",
                                                     false,
                                                     false,
                                                     2,
                                                     "Connection Problems?",
                                                     "HTTP 404"},
                                         FailureCase{"WrongHashIsRefused",
                                                     Served::kWrongHash,
                                                     {},
                                                     "Download Refused",
                                                     false,
                                                     false,
                                                     1,
                                                     "Download Refused",
                                                     "is not the pinned"},
                                         FailureCase{"SignedByAnUnknownKeyIsRefused",
                                                     Served::kOtherKeyWithoutHash,
                                                     {},
                                                     "Download Refused",
                                                     false,
                                                     false,
                                                     1,
                                                     "Download Refused",
                                                     "which is not trusted"},
                                         FailureCase{"SignedForAnotherAddressIsRefused",
                                                     Served::kSignedForAnotherAddress,
                                                     {},
                                                     "Download Refused",
                                                     false,
                                                     false,
                                                     1,
                                                     "Download Refused",
                                                     "signed for /dovavuro/other.exe, not for "
                                                     "/dovavuro/pkg.exe"},
                                         FailureCase{"UnsignedWithoutHashIsAFailedDownload",
                                                     Served::kUnsignedWithoutHash,
                                                     {MessageAnswer::Abort},
                                                     "Driver Update Cancelled",
                                                     false,
                                                     true,
                                                     1,
                                                     "Connection Problems?",
                                                     "no signature could be fetched"},
                                         FailureCase{"SignedWithoutHashArrives",
                                                     Served::kSignedWithoutHash,
                                                     {},
                                                     "Waiting For Installation...",
                                                     true,
                                                     false,
                                                     1}),
                         [](const testing::TestParamInfo<FailureCase>& info) {
                             // The case's name becomes the test's name, so each name must be a
                             // valid test identifier and unique among the cases.
                             return info.param.name;
                         });

// The saved list names the locations, but only the signed driver database's offers for the
// row's device are fetched: a location it does not offer, or offers another device, is not.
TEST_F(DownloadTest, OnlyWhatTheSignedDatabaseOffersTheRowsDeviceIsFetched) {
    // These rows are added without AddRow, so no offer is recorded for them: nv is offered only to
    // "Nordvik NV-6600 GT", and other.exe is offered to no one.
    const std::string nv = http.Url() + "/nv.zip";
    const std::string other = http.Url() + "/other.exe";
    test::WriteWholeFile(temp / "www" / "other.exe", "unoffered package");
    for (const auto& [name, location] : {std::pair{"Another Device", nv}, {"Unoffered", other}}) {
        ListItem& item = context.Results().Add(name, 1);
        item.SubItem(kResultsDownloadColumn).text = location;
        item.SubItem(kResultsHashColumn).text = Sha256Of("unoffered package");
    }
    state.verifiedOffers[nv] = VerifiedOffer{Sha256Of("nordvik package"), {"Nordvik NV-6600 GT"}};
    BuildActionLists(state, manager, kRebuildAll);

    DownloadDriverUpdates(context, "");

    // Both rows get kNotOfferedStatus and no package; no dialog is shown, nothing is written to
    // the package folder, and the download list is still emptied.
    for (int row = 0; row < 2; ++row) {
        EXPECT_EQ(Row(row).SubItem(kResultsStatusColumn).text, kNotOfferedStatus) << row;
        EXPECT_EQ(Row(row).SubItem(kResultsPackageColumn).text, "") << row;
    }
    EXPECT_TRUE(sourceLines.empty());
    EXPECT_TRUE(fs::is_empty(*platform::HostPath(test::MachineInUse(), PackageFolder(state))));
    for (const std::string& line : {"Info-package: " + nv +
                                        " not downloaded: the signed driver "
                                        "database offers Another Device no "
                                        "such update",
                                    "Info-package: " + other + " not downloaded: "})
        EXPECT_NE(Log().find(line), std::string::npos) << line << "\n" << Log();
    EXPECT_EQ(state.DownloadList.Cell(0, 0), "");
}

// "Tandrel\Data\" is the program's own: where it is a link to elsewhere, nothing is written.
TEST_F(DownloadTest, NoPackageIsWrittenThroughALinkedPackageFolder) {
    // fs::remove of a folder throws unless the folder is empty, so this needs the package folder
    // still empty after SetUp; the link then points the folder at a directory outside the machine.
    const fs::path packages = *platform::HostPath(test::MachineInUse(), PackageFolder(state));
    fs::remove(packages);
    fs::create_directories(temp / "elsewhere");
    fs::create_directory_symlink(temp / "elsewhere", packages);
    const std::string nv = http.Url() + "/nv.zip";
    AddRow("Nordvik NV-6600 GT", "Nordvik Graphics", nv, Sha256Of("nordvik package"));
    BuildActionLists(state, manager, kRebuildAll);

    DownloadDriverUpdates(context, "");

    // The package is fetched but not kept: the row gets no package path, nothing reaches the
    // linked directory, and the log says why, naming the link.
    EXPECT_EQ(Row(0).SubItem(kResultsPackageColumn).text, "");
    EXPECT_TRUE(fs::is_empty(temp / "elsewhere"));
    EXPECT_NE(Log().find("Info-package: " + nv + " could not be kept: "), std::string::npos)
        << Log();
    EXPECT_NE(Log().find(" is a link"), std::string::npos) << Log();
}

TEST_F(DownloadTest, CancelWhileTheSignatureIsFetchedIsTheUsersCancel) {
    const std::string location = http.Url() + "/dovavuro/pkg.exe";
    signer.Publish(temp / "www", "/dovavuro/pkg.exe", "maker package");
    AddRow("Corvane FE-8139", "Corvane", location, "");
    BuildActionLists(state, manager, kRebuildAll);
    // Makes the transfers report into state.ProgressDone and state.ProgressTotal, which the pump
    // callback below reads while the dialog runs.
    manager.Internet.ShareProgress(state);
    // The package has arrived whole once its progress was seen complete (ProgressDone counts to
    // the last index); the next transfer is the fetch of its signature, where Cancel is pressed.
    bool packageArrived = false;
    // The first branch marks the package as arrived once its last index is reached; a later
    // callback seeing a total of 0 is taken as the signature fetch under way, and presses Cancel
    // there.
    const test::ScopedMessagePump pump([&] {
        if (state.ProgressTotal > 0 && state.ProgressDone + 1 >= state.ProgressTotal)
            packageArrived = true;
        else if (packageArrived && state.ProgressTotal == 0)
            state.ProgressCancel = true;
    });
    DownloadDriverUpdates(context, "");

    // Cancel during the signature fetch counts as the user's cancel: no box, a cancelled status
    // and the cancel flag set, the location kept, and no package, since without a signature the
    // package is refused.
    EXPECT_TRUE(packageArrived);
    EXPECT_TRUE(dialogs.messages.empty());
    EXPECT_EQ(Row(0).SubItem(kResultsStatusColumn).text, "Driver Update Cancelled");
    EXPECT_TRUE(state.RunFlags[kCancelRequestedFlag]);
    EXPECT_EQ(Row(0).SubItem(kResultsPackageColumn).text, "");
    EXPECT_EQ(Row(0).SubItem(kResultsDownloadColumn).text, location);
    EXPECT_NE(Log().find("Info-package: " + location +
                         " refused: no hash is pinned and no "
                         "signature could be fetched"),
              std::string::npos);
}

TEST_F(DownloadTest, CancelInTheDialogStopsTheCallAndAGivenLocationRunsOneCycle) {
    // 2 << 20 is 2,097,152 bytes, big enough that a callback sees ProgressDone above 0 before the
    // transfer ends.
    std::string big(2 << 20, 'x');
    test::WriteWholeFile(temp / "www" / "big.exe", big);
    AddRow("Big", "Maker", http.Url() + "/big.exe", Sha256Of(big));
    AddRow("Nordvik NV-6600 GT", "Nordvik", http.Url() + "/nv.zip", Sha256Of("nordvik package"));
    BuildActionLists(state, manager, kRebuildAll);
    manager.Internet.ShareProgress(state);
    {
        // Cancels as soon as any progress is seen, so the big download stops partway and the
        // Nordvik row after it is never fetched.
        const test::ScopedMessagePump pump([this] {
            if (state.ProgressDone > 0) state.ProgressCancel = true;
        });
        DownloadDriverUpdates(context, "");
    }
    EXPECT_EQ(Row(0).SubItem(kResultsStatusColumn).text, "Driver Update Cancelled");
    EXPECT_TRUE(state.RunFlags[kCancelRequestedFlag]);
    EXPECT_EQ(Row(1).SubItem(kResultsPackageColumn).text, "");

    // The cancel flag is cleared by hand before the second call.
    state.RunFlags[kCancelRequestedFlag] = false;
    // A given location runs one cycle for that location only: the Nordvik row is fetched, while
    // the big row's location stays in its row and at the head of the download list.
    DownloadDriverUpdates(context, http.Url() + "/nv.zip");
    EXPECT_EQ(Row(1).SubItem(kResultsStatusColumn).text, "Waiting For Installation...");
    EXPECT_EQ(Row(0).SubItem(kResultsDownloadColumn).text, http.Url() + "/big.exe");
    EXPECT_EQ(state.DownloadList.Cell(0, 0), http.Url() + "/big.exe");
}

}  // namespace
}  // namespace tandrel
