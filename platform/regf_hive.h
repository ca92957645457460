#pragma once
// Windows' own binary hive files ("regf", e.g. Windows/System32/config/SYSTEM) read into and
// written from the in-memory keys of registry_hive.h, through libhivex. Names and values keep
// what the file holds: value types and bytes are taken as they are, names as UTF-16.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/outcome.h"
#include "platform/registry_hive.h"

namespace tandrel::platform {

// The base block is the first 4,096 bytes of every hive file.
inline constexpr std::size_t kRegfBlockSize = 4096;

struct RegfHeader {
    bool isRegf = false;  // the "regf" signature is there
    std::uint32_t primarySequence = 0;
    std::uint32_t secondarySequence = 0;
    // Windows bumps the first number before a write and the second after it: numbers that differ
    // mean the hive was not shut down cleanly and its logs hold writes the file lacks.
    bool Clean() const { return primarySequence == secondarySequence; }
};

// The file's base block; nullopt when the file cannot be read or is shorter than one.
std::optional<RegfHeader> ReadRegfHeader(const std::filesystem::path& file);

// Adds the hive's keys and values below `root` (and the hive root's own values and write time to
// it). Trees nested deeper than kMaxKeyDepth, key names longer than kMaxKeyNameLength, keys
// reached twice and files larger than kMaxHiveFileSize are refused. On failure `root` may hold
// part of the hive.
// `shown`, when given, names the file in messages instead of `file` (a descriptor's path).
Outcome LoadRegfHive(const std::filesystem::path& file, RegistryKey& root,
                     std::string_view shown = {});

// A valid hive with nothing but its root key, for writers to start from.
std::vector<std::uint8_t> EmptyRegfHive();

// Writes a new hive file with `root`'s values and whole subtree, through a temporary file beside
// `file` that is renamed over it once complete. Write times, class names and link flags are not
// written (hivex gives no way to); the keys get the time of the write.
Outcome WriteRegfHive(const std::filesystem::path& file, const RegistryKey& root);

// One change to a hive: the key at `path` (names from the hive's root) created where missing,
// and `value` set in it when given.
struct RegfChange {
    std::vector<std::u16string> path;
    std::optional<RegistryValue> value;
};

// Writes the changes into the hive file through hivex, keeping everything else the file holds
// (security, flags, what this program does not read): the file is opened for writing, the result
// committed to a new file beside it, checked to open again, and renamed over the file with its
// mode and owner. The first write keeps the original beside it as "<file>.tandrel.bak". A hive
// not shut down cleanly is never written. A failure says why; the file is then as it was.
Outcome ApplyRegfChanges(const std::filesystem::path& file, const std::vector<RegfChange>& changes);
// The same on the file `entry` names in its folder (as a machine's root gives it), named
// `shown` in messages; the temporary file and the backup are made in that folder.
Outcome ApplyRegfChanges(const FolderEntry& entry, std::string_view shown,
                         const std::vector<RegfChange>& changes);

// "<file>.tandrel.bak".
std::filesystem::path RegfBackupPath(const std::filesystem::path& file);

}  // namespace tandrel::platform
