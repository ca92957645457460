/*
 * Keeps the hidden, system and archive bits as hex text in the user.DOSATTRIB extended attribute
 * and read-only in the mode's write bits, and reports the directory bit from the file type. The
 * path functions open an O_PATH descriptor and have OpenForAttributes reopen it as a real
 * descriptor of a regular file or folder. ReadFileAttributesAt or WriteFileAttributesAt then do
 * the fstat, attribute and fchmod calls on it.
 */
#include "platform/file_attributes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/file_descriptor.h"
#include "platform/machine_root.h"

namespace tandrel::platform {
namespace {

constexpr const char* kDosAttributeName = "user.DOSATTRIB";
// The bits that live in the extended attribute; read-only lives in the mode.
constexpr std::uint32_t kStoredBits = kFileHidden | kFileSystem | kFileArchive;

bool NoExtendedAttributes(int error) {
    return error == ENOTSUP || error == EOPNOTSUPP;
}

// Any failure, a missing attribute or text not starting with 0x gives 0. strtoul stops at the
// first non-hex byte, so a trailing block is ignored, and the mask drops read-only and directory
// bits. Example: "0x22" is 34, hidden (2) plus archive (32).
std::uint32_t ReadStoredBits(int fd) {
    char text[64];
    const ssize_t n = ::fgetxattr(fd, kDosAttributeName, text, sizeof(text) - 1);
    if (n <= 0) return 0;
    text[n] = '\0';
    // Samba writes "0x..." and may follow it with a NUL and a binary block.
    if (text[0] != '0' || (text[1] != 'x' && text[1] != 'X')) return 0;
    return static_cast<std::uint32_t>(std::strtoul(text + 2, nullptr, 16)) & kStoredBits;
}

}  // namespace

std::optional<std::uint32_t> ReadFileAttributesAt(int fd) {
    struct stat st;
    if (::fstat(fd, &st) != 0) return std::nullopt;
    std::uint32_t attributes = ReadStoredBits(fd);
    // Only the owner's write bit decides read-only; group and other write bits are not looked at.
    if (!(st.st_mode & S_IWUSR)) attributes |= kFileReadOnly;
    if (S_ISDIR(st.st_mode)) attributes |= kFileDirectory;
    return attributes;
}

bool WriteFileAttributesAt(int fd, std::uint32_t attributes) {
    struct stat st;
    if (::fstat(fd, &st) != 0) return false;

    // Example: kFileReadOnly | kFileHidden (3) stores "0x2" and turns mode 0644 into 0444.
    const std::uint32_t stored = attributes & kStoredBits;
    if (stored != 0) {
        char text[16];
        const int n = std::snprintf(text, sizeof(text), "0x%x", stored);
        if (::fsetxattr(fd, kDosAttributeName, text, static_cast<std::size_t>(n), 0) != 0 &&
            !NoExtendedAttributes(errno)) {
            return false;
        }
    } else if (::fremovexattr(fd, kDosAttributeName) != 0 && errno != ENODATA &&
               !NoExtendedAttributes(errno)) {
        return false;
    }

    // 07777 drops the file-type bits, so the comparison and fchmod see only permission bits;
    // fchmod is skipped when nothing changes.
    mode_t mode = st.st_mode & 07777;
    if (attributes & kFileReadOnly) {
        mode &= ~static_cast<mode_t>(S_IWUSR | S_IWGRP | S_IWOTH);
    } else {
        mode |= S_IWUSR;
    }
    if (mode != (st.st_mode & 07777) && ::fchmod(fd, mode) != 0) return false;
    return true;
}

int OpenForAttributes(int pathFd) {
    struct stat st;
    if (::fstat(pathFd, &st) != 0) return -1;
    if (S_ISDIR(st.st_mode)) return ::openat(pathFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (S_ISREG(st.st_mode)) return ReopenChecked(pathFd, O_RDONLY);
    errno = EINVAL;  // a FIFO or device is never opened, not even for its attributes
    return -1;
}

std::optional<std::uint32_t> ReadFileAttributes(const std::filesystem::path& path) {
    const FileDescriptor look(::open(path.c_str(), O_PATH | O_CLOEXEC));
    if (!look.Valid()) return std::nullopt;
    const FileDescriptor fd(OpenForAttributes(look.Get()));
    // When no usable descriptor can be had, as for a FIFO or device, only read-only is reported,
    // taken from the O_PATH descriptor's mode.
    if (!fd.Valid()) {
        struct stat st;
        if (::fstat(look.Get(), &st) != 0) return std::nullopt;
        return (st.st_mode & S_IWUSR) ? 0u : kFileReadOnly;
    }
    return ReadFileAttributesAt(fd.Get());
}

bool WriteFileAttributes(const std::filesystem::path& path, std::uint32_t attributes) {
    const FileDescriptor look(::open(path.c_str(), O_PATH | O_CLOEXEC));
    if (!look.Valid()) return false;
    const FileDescriptor fd(OpenForAttributes(look.Get()));
    return fd.Valid() && WriteFileAttributesAt(fd.Get(), attributes);
}

}  // namespace tandrel::platform
