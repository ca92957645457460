// Whoever can write the machine's shared data folder plants links, FIFOs and folders where the
// program's files belong: nothing the program writes leaves the machine, nothing waits for ever
// on a file that is no file, and the one-run lock is never taken on anything but a file.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "engine/activity_log.h"
#include "engine/byte_buffer.h"
#include "engine/file_bytes.h"
#include "engine/files.h"
#include "engine/run_lock.h"
#include "engine/system_info.h"
#include "platform/machine.h"
#include "tests/support/bounded.h"
#include "tests/support/machine_in_use.h"
#include "tests/support/temp_dir.h"

namespace tandrel {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::WriteWholeFile;

constexpr const char* kData = "C:\\users\\Public\\Application Data\\DovavuRO\\";

class SealedMachine : public ::testing::Test {
protected:
    void SetUp() override {
        WriteWholeFile(machine_ / "system.reg", "WINE REGISTRY Version 2\n");
        fs::create_directories(data_.parent_path());
        fs::create_directories(outside_);
        WriteWholeFile(outside_ / "secret.txt", "host");
        WriteWholeFile(machine_ / "drive_c/windows/inf/oem3.inf", "[Files]\r\n");
        info_.machine = &test::UseMachine(machine_);
        info_.KnownFolders[kDataFolder] = kData;
    }

    std::size_t OutsideEntries() const {
        return static_cast<std::size_t>(
            std::distance(fs::directory_iterator(outside_), fs::directory_iterator()));
    }

    TempDir tmp_;
    fs::path machine_ = tmp_ / "machine";
    fs::path data_ = machine_ / "drive_c/users/Public/Application Data/DovavuRO";
    fs::path outside_ = tmp_ / "outside";
    SystemInfo info_;
};

// The data folder a link to a folder outside the machine, absolute or climbing out with "..":
// no database, results, log, lock or package is written there.
TEST_F(SealedMachine, ADataFolderLinkedOutReceivesNothing) {
    for (const fs::path& target : {fs::path(outside_), fs::path("../../../../../outside")}) {
        fs::remove(data_);
        fs::create_directory_symlink(target, data_);
        const platform::Machine& machine = *info_.machine;
        ByteBuffer bytes;
        bytes.assign({'d', 'b'});
        EXPECT_FALSE(WriteFileBytes(machine, std::string(kData) + "orvanedrv.cfg", bytes).Ok());
        static_cast<void>(EnsureFolder(machine, std::string(kData) + "Tandrel"));
        static_cast<void>(CreateFolder(machine, std::string(kData) + "Data"));
        static_cast<void>(MakeEmptyFolder(machine, std::string(kData) + "Unpacked"));
        AppendActivityLog(info_, "Info-test: a line");
        static_cast<void>(
            CopyOneFile(machine, "C:\\windows\\inf\\oem3.inf", std::string(kData) + "oem3.inf"));
        RunLock lock;
        EXPECT_FALSE(lock.Take(machine, std::string(kData) + kRunLockName).Ok());
        EXPECT_EQ(ReadTextFile(machine, std::string(kData) + "secret.txt"), "") << target;
        EXPECT_EQ(FileSize(machine, std::string(kData) + "secret.txt"), 0) << target;
        EXPECT_EQ(OutsideEntries(), 1u) << target;
        EXPECT_EQ(test::ReadWholeFile(outside_ / "secret.txt"), "host");
    }
}

// A FIFO in place of the activity log or the lock: the call ends, nothing waits for a reader.
TEST_F(SealedMachine, AFifoInPlaceOfTheLogOrTheLockIsNotWaitedOn) {
    fs::create_directories(data_ / "Tandrel");
    ASSERT_EQ(::mkfifo((data_ / "tndotnet.log").c_str(), 0644), 0);
    ASSERT_EQ(::mkfifo((data_ / "Tandrel" / kRunLockName).c_str(), 0644), 0);
    const auto logged = test::EndsWithin(std::chrono::seconds(20), [&] {
        AppendActivityLog(info_, "Info-test: a line");
        return std::string("ended");
    });
    EXPECT_EQ(logged, "ended") << "the log's FIFO held the run";
    const auto locked = test::EndsWithin(std::chrono::seconds(20), [&] {
        RunLock lock;
        return lock.Take(*info_.machine, std::string(kData) + "Tandrel\\" + kRunLockName).Cause();
    });
    ASSERT_TRUE(locked) << "the lock's FIFO held the run";
    EXPECT_NE(locked->find("is a FIFO, not a file"), std::string::npos) << *locked;
}

// A lock that cannot be taken says why, and is never a lock held.
TEST_F(SealedMachine, ALockPlantedAsALinkOrFolderIsRefusedWithItsCause) {
    const fs::path lockFile = data_ / "Tandrel" / kRunLockName;
    const std::string lockPath = std::string(kData) + "Tandrel\\" + kRunLockName;
    struct Case {
        const char* name;
        void (*plant)(const fs::path& lock, const fs::path& outside);
        const char* cause;
    };
    const Case cases[] = {
        {"link out", [](const fs::path& l, const fs::path& o) { fs::create_symlink(o / "x", l); },
         "is a link, not a file"},
        {"link in",
         [](const fs::path& l, const fs::path&) {
             WriteWholeFile(l.parent_path() / "real.lock", "");
             fs::create_symlink("real.lock", l);
         },
         "is a link, not a file"},
        {"folder", [](const fs::path& l, const fs::path&) { fs::create_directories(l); },
         "is a folder, not a file"},
    };
    for (const Case& c : cases) {
        fs::remove_all(data_ / "Tandrel");
        fs::create_directories(data_ / "Tandrel");
        c.plant(lockFile, outside_);
        RunLock lock;
        const Outcome taken = lock.Take(*info_.machine, lockPath);
        EXPECT_FALSE(taken.Ok()) << c.name;
        EXPECT_NE(taken.Cause().find(c.cause), std::string::npos)
            << c.name << ": " << taken.Cause();
        EXPECT_EQ(lock.Current(), RunLock::State::kRefused) << c.name;
        EXPECT_EQ(OutsideEntries(), 1u) << c.name;
    }
}

}  // namespace
}  // namespace tandrel
