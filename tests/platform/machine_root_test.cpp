/*
 * Checks that a machine's root keeps file operations inside drive_c. Locate turns a Windows path
 * into a place relative to the machine folder, OpenRegular opens that place, and HostPathOf or
 * HostPath turn it into a host path; a planted link or a path off drive C: must make these fail
 * rather than reach outside. The fixture is parameterised over RootResolution, so each of its
 * cases runs once per resolution mode. Other tests check that FIFOs and device nodes are refused
 * by kind without being opened, counted through inotify. They also check that the registry neither
 * waits on a FIFO user.reg nor writes hives through a config folder linked out of an installation.
 */
#include "platform/machine_root.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "platform/installation.h"
#include "platform/machine.h"
#include "platform/paths.h"
#include "platform/regf_hive.h"
#include "platform/registry.h"
#include "tests/support/bounded.h"
#include "tests/support/temp_dir.h"

namespace tandrel::platform {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::WriteWholeFile;

// Every case runs with the kernel's resolution and with the walk of kernels without openat2.
class MachineRootTest : public ::testing::TestWithParam<RootResolution> {
protected:
    // The resolution mode is chosen before anything is built. The layout is a minimal machine (a
    // system.reg header and the shared Application Data folder, without the data folder itself)
    // and a separate outside folder holding one file, which ExpectNothingOutside compares later.
    void SetUp() override {
        UseRootResolution(GetParam());
        WriteWholeFile(machine_ / "system.reg", "WINE REGISTRY Version 2\n");
        fs::create_directories(machine_ / "drive_c/users/Public/Application Data");
        fs::create_directories(outside_);
        WriteWholeFile(outside_ / "secret.txt", "host");
    }
    // UseRootResolution is a free function whose choice is not tied to this fixture, so the kernel
    // mode is put back for whatever test runs next.
    void TearDown() override { UseRootResolution(RootResolution::kKernel); }

    // Whether the data folder (a link planted by whoever can write the shared folders) let a
    // file be made, and where it went.
    void ExpectNothingOutside() const {
        // A changed content would mean a write got through the link; a second entry would mean a
        // create did.
        EXPECT_EQ(test::ReadWholeFile(outside_ / "secret.txt"), "host");
        EXPECT_EQ(std::distance(fs::directory_iterator(outside_), fs::directory_iterator()), 1);
    }

    TempDir tmp_;
    fs::path machine_ = tmp_ / "machine";
    fs::path outside_ = tmp_ / "outside";
    // The Windows spelling of the folder that the link test replaces with a symlink.
    const std::string data_ = "C:\\users\\Public\\Application Data\\DovavuRO";
};

// Names the instances Kernel and Walk, so a failure says which resolution it came from.
INSTANTIATE_TEST_SUITE_P(Resolutions, MachineRootTest,
                         ::testing::Values(RootResolution::kKernel, RootResolution::kWalk),
                         [](const auto& info) {
                             return info.param == RootResolution::kKernel ? "Kernel" : "Walk";
                         });

// A link in place of the data folder, absolute or climbing with "..", never leads a created
// file, a read or a host path out of the machine.
TEST_P(MachineRootTest, LinksNeverLeadOutOfTheMachine) {
    // The first pass has no data folder yet, so remove does nothing. The second pass removes the
    // absolute link left by the first before the climbing link is made.
    const fs::path data = machine_ / "drive_c/users/Public/Application Data/DovavuRO";
    for (const fs::path& target : {fs::path(outside_), fs::path("../../../../../outside")}) {
        fs::remove(data);
        fs::create_directory_symlink(target, data);
        // A new Machine for each pass, so each link form is met by a freshly opened root.
        const Machine machine(machine_);
        std::string place;
        // Locate succeeds even though the folder is a link, so the refusal must come from the open
        // that follows.
        ASSERT_TRUE(machine.Root().Locate(data_ + "\\tndotnet.log", place).Ok());
        FileDescriptor fd;
        // O_CREAT is among the flags, so a resolution that followed the link would leave a new log
        // file in the outside folder.
        EXPECT_FALSE(
            machine.Root().OpenRegular(place, O_WRONLY | O_CREAT | O_APPEND, fd, "the log").Ok())
            << target;
        std::string secret;
        ASSERT_TRUE(machine.Root().Locate(data_ + "\\secret.txt", secret).Ok());
        // A file that really exists outside must not be readable either, and neither host-path
        // conversion may reveal where the link leads.
        EXPECT_FALSE(machine.Root().OpenRegular(secret, O_RDONLY, fd, "secret").Ok()) << target;
        EXPECT_EQ(machine.Root().HostPathOf(secret), std::nullopt) << target;
        EXPECT_EQ(HostPath(machine, data_ + "\\secret.txt"), std::nullopt) << target;
        ExpectNothingOutside();
    }
}

// On success the place is relative to the machine folder, with forward slashes and drive_c in
// front.
TEST_P(MachineRootTest, OnlyDriveCIsTheMachines) {
    const Machine machine(machine_);
    std::string place;
    for (const char* refused : {"Z:\\", "Z:\\etc\\passwd", "D:\\data", "windows\\inf",
                                "\\\\server\\share", "\\\\?\\C:\\windows", ""}) {
        const Outcome located = machine.Root().Locate(refused, place);
        EXPECT_FALSE(located.Ok()) << refused;
    }
    EXPECT_NE(machine.Root().Locate("Z:\\somewhere", place).Cause().find("not on drive C:"),
              std::string::npos);
    // Worked case: the c: drive letter is accepted in lower case, USERS takes the on-disk spelling
    // users, public and .. cancel each other, . is dropped, and x, which does not exist, keeps the
    // spelling given.
    ASSERT_TRUE(machine.Root().Locate("c:\\USERS\\public\\..\\Public\\.\\x", place).Ok());
    EXPECT_EQ(place, "drive_c/users/Public/x");
}

// Counts the times a file was opened, by the kernel's own account.
class OpenWatch {
public:
    // Non-blocking, so Opens can drain what is queued and stop when read has nothing more instead
    // of waiting.
    explicit OpenWatch(const fs::path& file) {
        fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        ::inotify_add_watch(fd_, file.c_str(), IN_OPEN);
    }
    ~OpenWatch() { ::close(fd_); }
    // Each queued record is a fixed inotify_event header followed by len bytes of name, so the
    // cursor moves by both. The alignas buffer lets the cast read each header in place. Only
    // IN_OPEN events are counted.
    int Opens() const {
        alignas(inotify_event) char buffer[4096];
        int count = 0;
        for (ssize_t n; (n = ::read(fd_, buffer, sizeof buffer)) > 0;) {
            for (char* at = buffer; at < buffer + n;) {
                const auto* event = reinterpret_cast<inotify_event*>(at);
                if (event->mask & IN_OPEN) ++count;
                at += sizeof(inotify_event) + event->len;
            }
        }
        return count;
    }

private:
    int fd_ = -1;
};

// name labels the test instance, kind must appear in the refusal text, and mode carries the
// file-type bits given to mknod.
struct NotAFile {
    const char* name;
    const char* kind;
    mode_t mode;
};

class FilesThatAreNotFiles : public ::testing::TestWithParam<NotAFile> {};

// A FIFO or device where a file belongs is refused with its path and kind, without being
// opened: neither for reading, nor for writing, nor when the file would be created.
TEST_P(FilesThatAreNotFiles, AreNeverOpened) {
    const NotAFile& c = GetParam();
    TempDir tmp;
    const fs::path machine = tmp / "machine";
    fs::create_directories(machine / "drive_c");
    const fs::path node = machine / "drive_c/tndotnet.log";
    // Making a character device needs root, so that instance is skipped otherwise; a FIFO needs no
    // special rights and no device number.
    if (S_ISCHR(c.mode)) {
        if (::geteuid() != 0) GTEST_SKIP() << "making a device node needs root";
        ASSERT_EQ(::mknod(node.c_str(), c.mode | 0666, ::makedev(1, 3)), 0);
    } else {
        ASSERT_EQ(::mknod(node.c_str(), c.mode | 0666, 0), 0);
    }
    // The watch starts after mknod, so making the node is not counted, and before any lookup, so
    // any open done by the code under test is.
    const OpenWatch watch(node);
    // Opening a FIFO without a peer can block. If the work does not end within twenty seconds the
    // result is empty, and that is checked below instead of the test hanging.
    const auto answers = test::EndsWithin(std::chrono::seconds(20), [&] {
        const Machine opened(machine);
        std::string place;
        if (!opened.Root().Locate("C:\\tndotnet.log", place)) return std::string("unlocated");
        std::string causes;
        // Read, write-with-create and read-write must each give the same refusal, so the expected
        // text appears three times, each copy ending in a newline.
        for (const int flags : {O_RDONLY, O_WRONLY | O_APPEND | O_CREAT, O_RDWR}) {
            FileDescriptor fd;
            causes += opened.Root().OpenRegular(place, flags, fd, "C:\\tndotnet.log").Cause();
            causes += '\n';
        }
        return causes;
    });
    ASSERT_TRUE(answers) << "the open did not end";
    const std::string expected = std::string("C:\\tndotnet.log is ") + c.kind + ", not a file\n";
    EXPECT_EQ(*answers, expected + expected + expected);
    // Zero opens means each refusal came before the node itself was opened.
    EXPECT_EQ(watch.Opens(), 0);
}

INSTANTIATE_TEST_SUITE_P(Kinds, FilesThatAreNotFiles,
                         ::testing::Values(NotAFile{"Fifo", "a FIFO", S_IFIFO},
                                           NotAFile{"CharacterDevice", "a character device",
                                                    S_IFCHR}),
                         [](const auto& info) { return std::string(info.param.name); });

// user.reg a FIFO: the registry loads in bounded time and says what is wrong.
TEST(MachineRegistryFiles, AFifoInPlaceOfUserRegIsNamedNotWaitedOn) {
    TempDir tmp;
    const fs::path machine = tmp / "machine";
    WriteWholeFile(machine / "system.reg", "WINE REGISTRY Version 2\n");
    ASSERT_EQ(::mkfifo((machine / "user.reg").c_str(), 0644), 0);
    // The registry is built inside the bound, because loading the user hive is where opening a
    // FIFO for reading would wait for a writer.
    const auto problem = test::EndsWithin(std::chrono::seconds(20), [&] {
        MachineRegistry registry(machine);
        return registry.UserHive().LoadError();
    });
    ASSERT_TRUE(problem) << "loading user.reg did not end";
    EXPECT_NE(problem->find("user.reg is a FIFO, not a file"), std::string::npos) << *problem;
}

// An installation whose config folder is a link out of it is no installation of these hives:
// nothing is read from there and nothing written there, no backup either.
TEST(MachineRegistryFiles, AConfigFolderLinkedOutOfAnInstallationIsNeverWritten) {
    // Two empty hives are written outside and the SOFTWARE bytes are kept. The installation's
    // config folder is then replaced, first by an absolute link and then by a climbing link to
    // that outside folder.
    TempDir tmp;
    const fs::path root = tmp / "win";
    const fs::path outside = tmp / "outside/config";
    fs::create_directories(root / "Windows/System32");
    fs::create_directories(root / "Users/Owner");
    WriteWholeFile(root / "Users/Owner/NTUSER.DAT", "not read");
    fs::create_directories(outside);
    const RegistryKey empty(u"");
    ASSERT_TRUE(WriteRegfHive(outside / "SYSTEM", empty).Ok());
    ASSERT_TRUE(WriteRegfHive(outside / "SOFTWARE", empty).Ok());
    const std::string before = test::ReadWholeFile(outside / "SOFTWARE");
    for (const fs::path& target : {fs::path(outside), fs::path("../../../outside/config")}) {
        fs::remove(root / "Windows/System32/config");
        fs::create_directory_symlink(target, root / "Windows/System32/config");
        Machine machine(root);
        EXPECT_FALSE(machine.IsInstallation()) << target;
        EXPECT_EQ(InstallationHivePlace(machine.Root(), "SOFTWARE"), std::nullopt);
        RegKey key = 0;
        // The result is discarded; only what reaches the outside folder matters.
        static_cast<void>(machine.Registry().CreateKey(
            kHkeyLocalMachine, "Software\\Microsoft\\Windows\\CurrentVersion\\RunOnce", key));
        EXPECT_EQ(test::ReadWholeFile(outside / "SOFTWARE"), before) << target;
        EXPECT_FALSE(fs::exists(outside / "SOFTWARE.tandrel.bak")) << target;
        // Still exactly SYSTEM and SOFTWARE: no backup and no new hive was made there.
        EXPECT_EQ(std::distance(fs::directory_iterator(outside), fs::directory_iterator()), 2);
    }
}

}  // namespace
}  // namespace tandrel::platform
