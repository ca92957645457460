// File version updates against a real loopback file mirror: a flagged driver file shared by
// three adjacent rows rewritten from its signed repair file with the rows' progress and outcome,
// a failed replacement that stops the run with the later files still listed, and files the
// saved list names that may not be rewritten.

#include "inventory/upgrade_driver_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "actions/integrity_check.h"
#include "forms/action_lists.h"
#include "forms/saved_results.h"
#include "platform/paths.h"
#include "tests/actions/fixture_bytes.h"
#include "tests/app/scripted_host.h"
#include "tests/app/signed_content.h"
#include "tests/app/static_http_server.h"
#include "tests/app/test_machine.h"
#include "tests/support/child_program.h"
#include "tests/support/temp_dir.h"

namespace tandrel {
namespace {

namespace fs = std::filesystem;

constexpr const char* kDriver = "C:\\windows\\system32\\drivers\\driver.sys";
constexpr const char* kUnknown = "C:\\windows\\system32\\drivers\\unknown.sys";

class UpgradeTest : public testing::Test {
protected:
    void SetUp() override {
        test::UseFreshMachine(temp / "machine", state);
        test::CreateDataFolders(state, false);
        signer.WriteTrustedKeys(temp / "trusted.pub");
        ASSERT_TRUE(LoadTrustedKeys(temp / "trusted.pub", state.TrustedKeys).Ok());
        manager.Internet.ShareProgress(state);

        // The reference of driver.sys is known, with repair file 1234 on the mirror.
        const std::string reference = test::Reference("reference tail");
        const Fingerprint f = FingerprintBytes(ByteBuffer(reference.begin(), reference.end()));
        ASSERT_TRUE(f.checkable);
        StringTable& database = state.IntegrityDatabase;
        database.SetCell(0, kContentCodeColumn, f.contentCode);
        database.SetCell(0, kIdentityKeyColumn, f.identityKey);
        database.SetCell(0, kStatusColumn, "2");
        database.SetCell(0, kRepairFileColumn, "1234");
        signer.Publish(temp / "www", "/ovn_vexor/2000/1234.bin", test::Packed(reference));
        test::WriteWholeFile(*platform::HostPath(test::MachineInUse(), kDriver),
                             test::Deviating("own tail"));
        test::WriteWholeFile(*platform::HostPath(test::MachineInUse(), kUnknown), Unknown());
    }

    // A checkable file of another identity than the reference's: no row knows it.
    static std::string Unknown() {
        test::FileImage image;
        image.Header('C').Repeat(50, 'x').NarrowBlockName().Repeat(150, 'B');
        return image.Text("PADDINGX").Repeat(13, '-').Bytes();
    }

    void AddRow(const std::string& name, const std::string& files) {
        ListItem& item = context.Results().Add(name, 1);
        item.SubItem(kResultsFilesColumn).text = files;
    }
    const ListItem& Row(int row) { return context.Results().items[static_cast<std::size_t>(row)]; }

    test::TempDir temp;
    test::Signer signer;
    test::StaticHttpServer server{temp / "www"};
    test::ScopedEnv mirror{"TANDREL_MIRROR_URL", server.Url()};
    RunState state;
    Manager manager{state};
    FormCopy dialog{state, state};
    FormInstall installDialog;
    test::ScriptedDialogs dialogs;
    // The rows' statuses each time the progress dialog came up.
    std::vector<std::vector<std::string>> shown;
    ActionContext context{state, manager, dialog, installDialog, dialogs, [this](FormWindow& form) {
                              if (&form != &dialog || !form.visible) return;
                              std::vector<std::string> statuses;
                              for (const ListItem& item : context.Results().items)
                                  statuses.push_back(item.SubItem(kResultsStatusColumn).text);
                              shown.push_back(statuses);
                          }};
};

TEST_F(UpgradeTest, AFileOfThreeAdjacentRowsIsReplacedOnceAndReportedOnEach) {
    for (const char* name : {"Nordvik", "Nordvik (2)", "Nordvik (3)"})
        AddRow(name, std::string(kDriver) + "|");
    BuildActionLists(state, manager, kRebuildAll);
    ASSERT_EQ(state.ActionCounts[kFileUpdateCount], 1);

    UpgradeDriverFiles(context);

    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0], (std::vector<std::string>{"Upgrading File: driver.sys", "_", "__"}));
    for (int row = 0; row < 3; ++row) {
        EXPECT_EQ(Row(row).SubItem(kResultsStatusColumn).text, "Update Installed") << row;
        EXPECT_EQ(Row(row).SubItem(kResultsStatusColumn).foreColor, kCompleteStatusColor);
        EXPECT_FALSE(Row(row).SubItem(kResultsStatusColumn).bold);
        EXPECT_EQ(Row(row).SubItem(kResultsFilesColumn).text, "");
    }
    EXPECT_EQ(test::ReadWholeFile(*platform::HostPath(test::MachineInUse(), kDriver)),
              test::Reference("reference tail"));
    EXPECT_EQ(state.FileUpdateList.Cell(0, 0), "");
    EXPECT_FALSE(state.RunFlags[kCancelRequestedFlag]);
    EXPECT_TRUE(fs::exists(*platform::HostPath(test::MachineInUse(), SavedResultsPath(state))));
}

TEST_F(UpgradeTest, AFailedReplacementStopsTheRunWithTheLaterFilesListed) {
    // The mirror has lost the repair file: the repair of driver.sys fails and rewrites nothing.
    fs::remove(temp / "www" / "ovn_vexor" / "2000" / "1234.bin");
    AddRow("Sonaris", std::string(kDriver) + "|" + kUnknown + "|");
    BuildActionLists(state, manager, kRebuildAll);
    ASSERT_EQ(state.ActionCounts[kFileUpdateCount], 2);
    dialogs.answers = {MessageAnswer::Cancel};

    UpgradeDriverFiles(context);

    EXPECT_EQ(Row(0).SubItem(kResultsStatusColumn).text, "Update Failed");
    EXPECT_EQ(Row(0).SubItem(kResultsStatusColumn).foreColor, kUpdateFailedColor);
    EXPECT_EQ(Row(0).cause.find(std::string(kDriver) + " was not repaired: "), 0u) << Row(0).cause;
    EXPECT_TRUE(state.RunFlags[kCancelRequestedFlag]);
    EXPECT_EQ(Row(0).SubItem(kResultsFilesColumn).text, std::string(kUnknown) + "|");
    EXPECT_EQ(state.FileUpdateList.Cell(0, 0), std::string(kUnknown) + "|");
    EXPECT_EQ(test::ReadWholeFile(*platform::HostPath(test::MachineInUse(), kDriver)),
              test::Deviating("own tail"));
}

// The files to replace come from the saved list, which is no signed data: a file outside the
// Windows folder, or one the signed integrity database does not flag, is never rewritten, even
// where the database would flag its bytes; the run goes on with the next file.
TEST_F(UpgradeTest, OnlyFlaggedFilesOfTheWindowsFolderAreRewritten) {
    const fs::path victim = temp / "victim.sys";
    test::WriteWholeFile(victim, test::Deviating("host file"));
    test::WriteWholeFile(*platform::HostPath(test::MachineInUse(), "C:\\victim.sys"),
                         test::Deviating("c file"));
    std::string hostVictim = "Z:" + victim.string();
    std::replace(hostVictim.begin(), hostVictim.end(), '/', '\\');
    const std::vector<std::string> refused = {hostVictim, "C:\\victim.sys",
                                              "C:\\windows\\..\\victim.sys", kUnknown};
    for (const std::string& path : refused) AddRow("Refused " + path, path + "|");
    AddRow("Nordvik", std::string(kDriver) + "|");
    BuildActionLists(state, manager, kRebuildAll);

    UpgradeDriverFiles(context);

    for (int row = 0; row < static_cast<int>(refused.size()); ++row) {
        EXPECT_EQ(Row(row).SubItem(kResultsStatusColumn).text, "Update Failed") << row;
        EXPECT_EQ(
            Row(row).cause.find(refused[static_cast<std::size_t>(row)] + " is not rewritten: "), 0u)
            << Row(row).cause;
    }
    EXPECT_EQ(test::ReadWholeFile(victim), test::Deviating("host file"));
    EXPECT_EQ(test::ReadWholeFile(*platform::HostPath(test::MachineInUse(), "C:\\victim.sys")),
              test::Deviating("c file"));
    EXPECT_EQ(test::ReadWholeFile(*platform::HostPath(test::MachineInUse(), kUnknown)), Unknown());
    const std::string log = test::ActivityLog(state);
    for (const std::string& path : refused)
        EXPECT_NE(log.find("Info-repair: " + path + " is not rewritten: "), std::string::npos)
            << path << "\n"
            << log;
    EXPECT_EQ(Row(static_cast<int>(refused.size())).SubItem(kResultsStatusColumn).text,
              "Update Installed");
    EXPECT_EQ(test::ReadWholeFile(*platform::HostPath(test::MachineInUse(), kDriver)),
              test::Reference("reference tail"));
    EXPECT_FALSE(state.RunFlags[kCancelRequestedFlag]);
}

}  // namespace
}  // namespace tandrel
