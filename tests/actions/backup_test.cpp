// Driver backups on a small machine: the files an INF text mentions copied beside its
// "Installation.inf", the rows' statuses while working and after, one cycle per entry of
// BackupList, "Apply Selected" with one entry, and Cancel during the copies.

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "actions/backup_drivers.h"
#include "forms/action_lists.h"
#include "forms/saved_results.h"
#include "platform/paths.h"
#include "tests/app/scripted_host.h"
#include "tests/app/test_machine.h"
#include "tests/support/scoped_message_pump.h"
#include "tests/support/temp_dir.h"

namespace tandrel {
namespace {

namespace fs = std::filesystem;

// "text" as UTF-16LE, as some INF files are stored.
std::string Utf16(std::string_view text) {
    std::string wide = "\xff\xfe";
    for (const char c : text) {
        wide += c;
        wide += '\0';
    }
    return wide;
}

std::set<std::string> FilesIn(const fs::path& folder) {
    std::set<std::string> names;
    if (!fs::exists(folder)) return names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename());
    return names;
}

class BackupTest : public testing::Test {
protected:
    void SetUp() override {
        test::UseFreshMachine(temp / "machine", state);
        test::CreateDataFolders(state, false);
        const fs::path windows = temp / "machine" / "drive_c" / "windows";
        // The display driver's INF in UTF-16: its files, a name only as the tail of a longer
        // one ("mini.sys" in "nvmini.sys") and one without a dot.
        test::WriteWholeFile(
            windows / "inf" / "oem3.inf",
            Utf16("[Files]\r\nNVDISP.SYS\r\nnvcpl.dll=1\r\nnvmini.sys\r\nsetup\r\n"));
        test::WriteWholeFile(windows / "inf" / "oem4.inf", "[Files]\r\nsound.sys\r\n");
        for (const char* name : {"nvdisp.sys", "nvcpl.dll", "mini.sys", "setup", "other.dll"})
            test::WriteWholeFile(windows / "system32" / name, name);
        test::WriteWholeFile(windows / "system32" / "drivers" / "sound.sys", "sound");
        // The rows of two devices that share one driver, one of another driver given by its
        // full path, and one whose INF file is missing.
        AddRow("Nordvik NV-6600 GT", "oem3.inf");
        AddRow("Nordvik NV-6600 GT (secondary)", "oem3.inf");
        AddRow("Sonaris Audio", "C:\\windows\\inf\\oem4.inf");
        AddRow("Lost Device", "gone.inf");
        BuildActionLists(state, manager, kRebuildAll);
    }

    void AddRow(const std::string& name, const std::string& inf) {
        ListItem& item = context.Results().Add(name, 1);
        item.SubItem(kResultsInfColumn).text = inf;
    }
    const ListSubItem& Status(int row) {
        return context.Results().items[static_cast<std::size_t>(row)].SubItem(kResultsStatusColumn);
    }
    fs::path Backup(const std::string& driver) {
        return *platform::HostPath(test::MachineInUse(), BackupFolder(state, driver));
    }

    test::TempDir temp;
    RunState state;
    Manager manager{state};
    FormCopy dialog{state, state};
    FormInstall installDialog;
    test::ScriptedDialogs dialogs;
    // What the rows showed each time the progress dialog came up.
    std::vector<std::vector<std::string>> shownStatuses;
    ActionContext context{state, manager, dialog, installDialog, dialogs, [this](FormWindow& form) {
                              if (!form.visible) return;
                              std::vector<std::string> statuses;
                              for (const ListItem& item : context.Results().items)
                                  statuses.push_back(item.SubItem(kResultsStatusColumn).text);
                              shownStatuses.push_back(statuses);
                          }};
};

TEST_F(BackupTest, BacksUpEveryEntryInTurnUntilOneFails) {
    ASSERT_EQ(state.ActionCounts[kBackupCount], 3);
    EXPECT_FALSE(BackupDrivers(context, ""));

    // While the first driver was backed up, its first row worked and the second showed "_".
    ASSERT_EQ(shownStatuses.size(), 3u);
    EXPECT_EQ(shownStatuses[0][0], "Creating Backup...");
    EXPECT_EQ(shownStatuses[0][1], "_");
    EXPECT_EQ(shownStatuses[0][2], "");
    EXPECT_EQ(shownStatuses[1][2], "Creating Backup...");

    EXPECT_EQ(FilesIn(Backup("Nordvik NV-6600 GT")),
              (std::set<std::string>{"Installation.inf", "nvdisp.sys", "nvcpl.dll", "mini.sys"}));
    EXPECT_EQ(test::ReadWholeFile(Backup("Nordvik NV-6600 GT") / "nvdisp.sys"), "nvdisp.sys");
    EXPECT_EQ(FilesIn(Backup("Sonaris Audio")),
              (std::set<std::string>{"Installation.inf", "sound.sys"}));
    EXPECT_FALSE(fs::exists(Backup("Lost Device")));

    for (int row : {0, 1, 2}) {
        EXPECT_EQ(Status(row).text, "Backup Complete...") << row;
        EXPECT_EQ(Status(row).foreColor, kCompleteStatusColor);
        EXPECT_FALSE(Status(row).bold);
    }
    EXPECT_EQ(Status(3).text, "Backup Failed...");
    EXPECT_EQ(Status(3).foreColor, kFailedStatusColor);
    // A failed backup also takes its entry off: nothing is left to back up.
    for (const ListItem& item : context.Results().items)
        EXPECT_EQ(item.SubItem(kResultsInfColumn).text, "");
    EXPECT_EQ(state.ActionCounts[kBackupCount], 0);
    EXPECT_TRUE(fs::exists(*platform::HostPath(test::MachineInUse(), SavedResultsPath(state))));
}

TEST_F(BackupTest, AGivenEntryRunsOneCycleWhateverIsLeft) {
    EXPECT_TRUE(BackupDrivers(context, "C:\\windows\\inf\\oem4.inf"));
    EXPECT_EQ(shownStatuses.size(), 1u);
    EXPECT_EQ(Status(2).text, "Backup Complete...");
    EXPECT_EQ(Status(0).text, "");
    EXPECT_EQ(state.ActionCounts[kBackupCount], 2);
    EXPECT_EQ(state.BackupList.Cell(0, 0), "oem3.inf");
}

// A file the INF names that is a link out of the machine (to a host file, absolutely or by
// climbing) is not the machine's: its target is never copied into the backup.
TEST_F(BackupTest, AFileThatLinksOutOfTheMachineIsNotCopied) {
    test::WriteWholeFile(temp / "host" / "secret.txt", "the host's own file");
    const fs::path sound = temp / "machine/drive_c/windows/system32/drivers/sound.sys";
    for (const fs::path& target :
         {temp / "host" / "secret.txt", fs::path("../../../../../../host/secret.txt")}) {
        fs::remove(sound);
        fs::create_symlink(target, sound);
        context.Results().items[2].SubItem(kResultsInfColumn).text = "C:\\windows\\inf\\oem4.inf";
        BuildActionLists(state, manager, kRebuildAll);
        static_cast<void>(BackupDrivers(context, "C:\\windows\\inf\\oem4.inf"));
        const fs::path copy = Backup("Sonaris Audio") / "sound.sys";
        EXPECT_FALSE(fs::exists(copy) && test::ReadWholeFile(copy) == "the host's own file")
            << target;
        fs::remove_all(Backup("Sonaris Audio"));
    }
}

TEST_F(BackupTest, CancelDuringTheCopiesFailsTheBackupAndEndsTheCall) {
    {
        const test::ScopedMessagePump pump([this] {
            if (dialog.FormLabel[2].caption.starts_with("Adding: ")) state.ProgressCancel = true;
        });
        EXPECT_FALSE(BackupDrivers(context, ""));
    }

    EXPECT_EQ(shownStatuses.size(), 1u);
    EXPECT_EQ(Status(0).text, "Backup Failed...");
    EXPECT_EQ(Status(1).text, "Backup Failed...");
    EXPECT_FALSE(state.ProgressCancel);
    // What was copied stays; the other drivers are left for a later run.
    EXPECT_EQ(FilesIn(Backup("Nordvik NV-6600 GT")).size(), 2u);
    EXPECT_EQ(state.ActionCounts[kBackupCount], 2);

    state.RunFlags[kCancelRequestedFlag] = true;
    EXPECT_TRUE(BackupDrivers(context, ""));
    EXPECT_EQ(shownStatuses.size(), 1u);
}

// "Backup Complete..." only when the backup is on disk: a plain file where the backups' folder
// belongs fails every backup, and each failure says why in the activity log.
TEST_F(BackupTest, NoFolderForTheBackupsFailsTheBackup) {
    const std::string backups = state.KnownFolders[kDocumentsFolder] + "Tandrel Backups";
    test::WriteWholeFile(*platform::HostPath(test::MachineInUse(), backups), "a file in the way");

    EXPECT_FALSE(BackupDrivers(context, ""));

    EXPECT_EQ(Status(0).text, "Backup Failed...");
    EXPECT_EQ(Status(1).text, "Backup Failed...");
    EXPECT_EQ(Status(0).foreColor, kFailedStatusColor);
    const std::string why =
        "the backup folder could not be made: " + backups + "\\ is a file, not a folder";
    const std::string log = test::ActivityLog(state);
    EXPECT_NE(log.find("Info-backup: " + why), std::string::npos) << log;
    for (const std::size_t row : {0u, 1u}) EXPECT_EQ(context.Results().items[row].cause, why);
}

// A disk that fills up part way: the files that were copied stay, the backup is failed, and the
// log names each file that could not be copied and why. The file size limit stands for the full
// disk: copies above it fail as they would on one.
TEST_F(BackupTest, ACopyThatFailsPartWayFailsTheBackupAndNamesTheFile) {
    const fs::path windows = temp / "machine" / "drive_c" / "windows";
    test::WriteWholeFile(windows / "inf" / "oem5.inf", "[Files]\r\nsmall.sys\r\nlarge.sys\r\n");
    test::WriteWholeFile(windows / "system32" / "small.sys", "small");
    test::WriteWholeFile(windows / "system32" / "large.sys", std::string(64 << 10, 'L'));
    AddRow("Large Driver Device", "oem5.inf");
    BuildActionLists(state, manager, kRebuildAll);

    rlimit previous{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &previous), 0);
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = previous;
    small.rlim_cur = 16 << 10;  // above the log's and the INF's size, below the large file's
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const bool backedUp = BackupDrivers(context, "oem5.inf");
    ::setrlimit(RLIMIT_FSIZE, &previous);
    std::signal(SIGXFSZ, previousHandler);

    EXPECT_FALSE(backedUp);
    EXPECT_EQ(Status(4).text, "Backup Failed...");
    EXPECT_EQ(FilesIn(Backup("Large Driver Device")),
              (std::set<std::string>{"Installation.inf", "small.sys"}));
    const std::string log = test::ActivityLog(state);
    EXPECT_NE(
        log.find("Info-backup: C:\\windows\\system32\\large.sys could not be copied to " +
                 BackupFolder(state, "Large Driver Device") + "large.sys: " + ErrnoText(EFBIG)),
        std::string::npos)
        << log;
    EXPECT_EQ(log.find("small.sys could not"), std::string::npos) << log;
}

}  // namespace
}  // namespace tandrel
