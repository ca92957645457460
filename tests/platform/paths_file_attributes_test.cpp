/*
 * Checks how Windows file attributes are stored on a host file and read back. Read-only lives in
 * the write bits of the mode, and the other bits live as hex text in the user.DOSATTRIB extended
 * attribute. ReadFileAttributes also accepts Samba's text-then-binary form and reports directories
 * from the file type. A missing path gives no attributes and a failed write. On a file system
 * without extended attributes, the bits other than read-only are accepted but read back as absent.
 */
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <string>

#include "platform/file_attributes.h"
#include "tests/support/temp_dir.h"

namespace tandrel::platform {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::WriteWholeFile;

// Only the permission bits, so the value can be compared with literals such as 0644.
mode_t Mode(const fs::path& path) {
    struct stat st;
    EXPECT_EQ(::stat(path.c_str(), &st), 0);
    return st.st_mode & 07777;
}

std::string DosAttrib(const fs::path& path) {
    char text[64];
    const ssize_t n = ::getxattr(path.c_str(), "user.DOSATTRIB", text, sizeof(text));
    return n < 0 ? std::string("<none>") : std::string(text, static_cast<std::size_t>(n));
}

// ownerWrite says whether the owner's write bit must remain after the write.
struct AttributeCase {
    const char* name;
    std::uint32_t written;
    std::string xattr;  // user.DOSATTRIB afterwards
    bool ownerWrite;
    friend void PrintTo(const AttributeCase& c, std::ostream* os) { *os << c.name; }
};

class WriteAttributesTest : public ::testing::TestWithParam<AttributeCase> {
protected:
    TempDir tmp_;
};

TEST_P(WriteAttributesTest, StoresBitsWhereWineReadsThem) {
    const auto& c = GetParam();
    const fs::path file = tmp_ / "file.bin";
    WriteWholeFile(file, "x");
    ::chmod(file.c_str(), 0664);
    ASSERT_TRUE(WriteFileAttributes(file, kFileHidden | kFileArchive));  // something to replace

    ASSERT_TRUE(WriteFileAttributes(file, c.written));
    EXPECT_EQ(DosAttrib(file), c.xattr);
    EXPECT_EQ((Mode(file) & S_IWUSR) != 0, c.ownerWrite);
    // Read-only takes write from group and others too: from 0664 every write bit goes.
    if (!c.ownerWrite) {
        EXPECT_EQ(Mode(file) & 0222, 0u);
    }
    // The mode and the text together must give back every bit that was written.
    EXPECT_EQ(ReadFileAttributes(file), c.written);
}

INSTANTIATE_TEST_SUITE_P(
    Attributes, WriteAttributesTest,
    ::testing::Values(AttributeCase{"Normal", 0, "<none>", true},
                      AttributeCase{"ReadOnly", kFileReadOnly, "<none>", false},
                      AttributeCase{"Hidden", kFileHidden, "0x2", true},
                      AttributeCase{"HiddenSystemArchive", kFileHidden | kFileSystem | kFileArchive,
                                    "0x26", true},
                      AttributeCase{"ReadOnlyHidden", kFileReadOnly | kFileHidden, "0x2", false}),
    [](const auto& info) { return std::string(info.param.name); });

// Clearing read-only restores the owner's write bit only: 0444 becomes 0644, not 0666.
TEST(FileAttributes, ClearingReadOnlyRestoresOwnerWriteOnly) {
    TempDir tmp;
    const fs::path file = tmp / "f";
    WriteWholeFile(file, "x");
    ::chmod(file.c_str(), 0444);
    EXPECT_EQ(ReadFileAttributes(file), kFileReadOnly);
    ASSERT_TRUE(WriteFileAttributes(file, 0));
    EXPECT_EQ(Mode(file), 0644u);
}

TEST(FileAttributes, ReadsSambaTextAndDirectories) {
    TempDir tmp;
    const fs::path file = tmp / "f";
    WriteWholeFile(file, "x");
    // Samba's form: the text, a NUL, then a binary block we do not read.
    const char samba[] = "0x24\0\x03\x00\x04\x00";
    ASSERT_EQ(::setxattr(file.c_str(), "user.DOSATTRIB", samba, sizeof(samba) - 1, 0), 0);
    // The result equals the bits of the text part alone, and a directory reads as the directory
    // bit with no attribute set on it.
    EXPECT_EQ(ReadFileAttributes(file), kFileSystem | kFileArchive);
    EXPECT_EQ(ReadFileAttributes(tmp.Path()), kFileDirectory);
}

TEST(FileAttributes, MissingPath) {
    TempDir tmp;
    // A missing file reads as no value at all, which is distinct from 0, and writing to it reports
    // failure.
    EXPECT_EQ(ReadFileAttributes(tmp / "missing"), std::nullopt);
    EXPECT_FALSE(WriteFileAttributes(tmp / "missing", kFileHidden));
}

// ramfs has no extended attributes. It is mounted in a mount namespace of this process alone
// (private propagation, so the host never sees it); that needs the rights root has.
bool MountRamfs(const fs::path& folder) {
    // The calls stop at the first failure. unshare moves this process into the new mount
    // namespace, where it stays for the tests that follow.
    return ::unshare(CLONE_NEWNS) == 0 &&
           ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
           ::mount("none", folder.c_str(), "ramfs", 0, nullptr) == 0;
}

TEST(FileAttributes, HiddenAcceptedWithoutExtendedAttributes) {
    TempDir tmp;
    const fs::path folder = tmp / "ramfs";
    fs::create_directory(folder);
    if (!MountRamfs(folder)) GTEST_SKIP() << "cannot mount a file system without xattrs here";
    const fs::path file = folder / "file";
    WriteWholeFile(file, "x");
    // Confirms that this file system really refuses extended attributes, so the expectations below
    // concern missing support and not some other error.
    const bool unsupported = ::setxattr(file.c_str(), "user.probe", "1", 1, 0) != 0 &&
                             (errno == ENOTSUP || errno == EOPNOTSUPP);
    const bool ok = WriteFileAttributes(file, kFileHidden | kFileSystem);
    const auto read = ReadFileAttributes(file);
    const bool readOnly = WriteFileAttributes(file, kFileReadOnly | kFileHidden);
    const auto readBack = ReadFileAttributes(file);
    ::umount2(folder.c_str(), MNT_DETACH);
    ASSERT_TRUE(unsupported);
    EXPECT_TRUE(ok);
    // Hidden and system are lost and read as 0, yet the write counts as success.
    EXPECT_EQ(read, 0u);
    EXPECT_TRUE(readOnly);  // the mode bit still works
    EXPECT_EQ(readBack, kFileReadOnly);
}

}  // namespace
}  // namespace tandrel::platform
