#pragma once
// The system's attribute bits on host files, kept where Wine and Samba keep them: read-only in
// the mode bits, hidden, system and archive in the extended attribute "user.DOSATTRIB" (text
// form "0x22", which both read).

#include <cstdint>
#include <filesystem>
#include <optional>

namespace tandrel::platform {

inline constexpr std::uint32_t kFileReadOnly = 1;
inline constexpr std::uint32_t kFileHidden = 2;
inline constexpr std::uint32_t kFileSystem = 4;
inline constexpr std::uint32_t kFileDirectory = 16;
inline constexpr std::uint32_t kFileArchive = 32;

// Read-only (owner write bit clear), directory, and the hidden, system and archive bits of the
// extended attribute; nullopt when the path does not exist.
std::optional<std::uint32_t> ReadFileAttributes(const std::filesystem::path& path);

// Read-only clears every write bit, its absence gives the owner write back; hidden, system and
// archive go into the extended attribute (removed when none is set). A file system without
// extended attributes accepts those bits silently. The directory bit is ignored. False when the
// path does not exist or a change fails.
bool WriteFileAttributes(const std::filesystem::path& path, std::uint32_t attributes);

// The same on an open file or folder (not an O_PATH descriptor).
std::optional<std::uint32_t> ReadFileAttributesAt(int fd);
bool WriteFileAttributesAt(int fd, std::uint32_t attributes);
// A descriptor the two above can use, from an O_PATH one: a regular file or folder reopened,
// -1 for anything else (never opening a FIFO or device).
int OpenForAttributes(int pathFd);

}  // namespace tandrel::platform
