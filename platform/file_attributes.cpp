#include "platform/file_attributes.h"

#include <sys/stat.h>
#include <sys/xattr.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace tandrel::platform {
namespace {

constexpr const char* kDosAttributeName = "user.DOSATTRIB";
// The bits that live in the extended attribute; read-only lives in the mode.
constexpr std::uint32_t kStoredBits = kFileHidden | kFileSystem | kFileArchive;

bool NoExtendedAttributes(int error) {
    return error == ENOTSUP || error == EOPNOTSUPP;
}

std::uint32_t ReadStoredBits(const std::filesystem::path& path) {
    char text[64];
    const ssize_t n = ::getxattr(path.c_str(), kDosAttributeName, text, sizeof(text) - 1);
    if (n <= 0) return 0;
    text[n] = '\0';
    // Samba writes "0x..." and may follow it with a NUL and a binary block.
    if (text[0] != '0' || (text[1] != 'x' && text[1] != 'X')) return 0;
    return static_cast<std::uint32_t>(std::strtoul(text + 2, nullptr, 16)) & kStoredBits;
}

}  // namespace

std::optional<std::uint32_t> ReadFileAttributes(const std::filesystem::path& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    std::uint32_t attributes = ReadStoredBits(path);
    if (!(st.st_mode & S_IWUSR)) attributes |= kFileReadOnly;
    if (S_ISDIR(st.st_mode)) attributes |= kFileDirectory;
    return attributes;
}

bool WriteFileAttributes(const std::filesystem::path& path, std::uint32_t attributes) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return false;

    const std::uint32_t stored = attributes & kStoredBits;
    if (stored != 0) {
        char text[16];
        const int n = std::snprintf(text, sizeof(text), "0x%x", stored);
        if (::setxattr(path.c_str(), kDosAttributeName, text, static_cast<std::size_t>(n), 0) !=
                0 &&
            !NoExtendedAttributes(errno)) {
            return false;
        }
    } else if (::removexattr(path.c_str(), kDosAttributeName) != 0 && errno != ENODATA &&
               !NoExtendedAttributes(errno)) {
        return false;
    }

    mode_t mode = st.st_mode & 07777;
    if (attributes & kFileReadOnly) {
        mode &= ~static_cast<mode_t>(S_IWUSR | S_IWGRP | S_IWOTH);
    } else {
        mode |= S_IWUSR;
    }
    if (mode != (st.st_mode & 07777) && ::chmod(path.c_str(), mode) != 0) return false;
    return true;
}

}  // namespace tandrel::platform
