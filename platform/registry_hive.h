#pragma once
// A registry hive in memory: keys with case-preserving names found without regard to case,
// values with their type and raw bytes (strings as UTF-16LE with their NUL, as Windows keeps
// them). Subkeys are kept sorted in Windows' enumeration order, so lookups are binary searches
// and enumeration by index costs nothing.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tandrel::platform {

inline constexpr std::uint32_t kRegNone = 0;
inline constexpr std::uint32_t kRegSz = 1;
inline constexpr std::uint32_t kRegExpandSz = 2;
inline constexpr std::uint32_t kRegBinary = 3;
inline constexpr std::uint32_t kRegDword = 4;
inline constexpr std::uint32_t kRegLink = 6;
inline constexpr std::uint32_t kRegMultiSz = 7;

// Win32 status codes the registry reports.
inline constexpr std::int32_t kRegSuccess = 0;
inline constexpr std::int32_t kRegNotFound = 2;
inline constexpr std::int32_t kRegAccessDenied = 5;
inline constexpr std::int32_t kRegInvalidHandle = 6;
inline constexpr std::int32_t kRegInvalidParameter = 87;
inline constexpr std::int32_t kRegMoreData = 234;
inline constexpr std::int32_t kRegNoMoreItems = 259;
inline constexpr std::int32_t kRegIoFailed = 1016;

// Windows' upper-casing of one UTF-16 unit, as far as registry names need it (Latin, Greek,
// Cyrillic); key order and name lookups are ordinal comparisons of the upper-cased names.
char16_t RegistryUpper(char16_t c);
std::u16string RegistryUpper(std::u16string_view text);
bool RegistryNamesEqual(std::u16string_view a, std::u16string_view b);

// Raw value bytes of a string: UTF-16LE, with a terminating NUL when `withNul`.
std::string Utf16Bytes(std::u16string_view text, bool withNul);
// The UTF-16 units of raw value bytes (an odd last byte is dropped).
std::u16string Utf16FromBytes(std::string_view bytes);

struct RegistryValue {
    std::u16string name;  // empty for the default value
    std::uint32_t type = kRegNone;
    std::string data;  // raw bytes
};

class RegistryKey {
public:
    explicit RegistryKey(std::u16string name, RegistryKey* parent = nullptr);
    RegistryKey(const RegistryKey&) = delete;
    RegistryKey& operator=(const RegistryKey&) = delete;

    const std::u16string& Name() const { return name_; }
    RegistryKey* Parent() const { return parent_; }

    // Subkeys in enumeration order: ordinal order of the upper-cased names.
    std::size_t SubkeyCount() const { return subkeys_.size(); }
    RegistryKey& Subkey(std::size_t index) const { return *subkeys_[index]; }
    RegistryKey* FindSubkey(std::u16string_view name) const;
    // The subkey of that name, created when missing; `created` tells which.
    RegistryKey& AddSubkey(std::u16string_view name, bool* created = nullptr);
    bool RemoveSubkey(std::u16string_view name);

    // Values in the order they were read or added.
    const std::vector<RegistryValue>& Values() const { return values_; }
    const RegistryValue* FindValue(std::u16string_view name) const;
    // Replaces the value of that name in place, or appends it.
    void SetValue(RegistryValue value);
    bool RemoveValue(std::u16string_view name);

    // A Wine link key: opening it opens the key named by its "SymbolicLinkValue".
    bool IsLink() const { return isLink_; }
    void SetLink(bool link) { isLink_ = link; }
    // Last write time as a Windows FILETIME (100 ns since 1601); 0 when unknown.
    std::uint64_t WriteTime() const { return writeTime_; }
    void SetWriteTime(std::uint64_t time) { writeTime_ = time; }
    const std::u16string& ClassName() const { return className_; }
    void SetClassName(std::u16string name) { className_ = std::move(name); }

private:
    std::size_t LowerBound(std::u16string_view upper) const;
    std::ptrdiff_t ValueIndex(std::u16string_view name) const;

    std::u16string name_;
    std::u16string upper_;
    RegistryKey* parent_;
    std::vector<std::unique_ptr<RegistryKey>> subkeys_;
    std::vector<RegistryValue> values_;
    // Built once a key holds many values, so loading and setting stay linear.
    mutable std::unique_ptr<std::unordered_map<std::u16string, std::size_t>> valueIndex_;
    std::u16string className_;
    std::uint64_t writeTime_ = 0;
    bool isLink_ = false;
};

// The FILETIME of now.
std::uint64_t FileTimeNow();

enum class HiveRoot { LocalMachine, CurrentUser };
enum class RegistryFileFormat { Missing, Empty, Wine, Regedit4, Regedit5 };

// What reading a registry file gives besides its keys.
struct RegistryParseResult {
    RegistryFileFormat format = RegistryFileFormat::Missing;
    std::string arch;        // "win32", "win64" or "" (Wine's #arch line)
    std::string relativeTo;  // Wine's ";; All keys relative to" line, as it stands
    int errorLine = 0;       // first line that did not parse; 0 when all did
    std::string error;       // what was wrong with it
    int errorCount = 0;
    int foreignKeyLine = 0;  // first key of another root in an export; 0 when none
    int foreignKeyCount = 0;
};

// Reads registry text of any of the three formats (told apart by the start of the bytes) into
// `root`. Lines that do not parse are skipped and counted; the rest is kept.
RegistryParseResult ParseRegistryText(std::string_view bytes, HiveRoot hiveRoot, RegistryKey& root);

// The hive in Wine's text format.
std::string FormatWineRegistry(const RegistryKey& root, HiveRoot hiveRoot, std::string_view arch,
                               std::string_view relativeTo);

// One registry file: loaded from disk once, saved back after every change. A file that did not
// parse completely stays readable but is never written: Save() refuses with access denied.
class RegistryHive {
public:
    RegistryHive(std::filesystem::path file, HiveRoot root);
    RegistryHive(const RegistryHive&) = delete;
    RegistryHive& operator=(const RegistryHive&) = delete;

    const std::filesystem::path& File() const { return file_; }
    HiveRoot Root() const { return hiveRoot_; }
    RegistryKey& RootKey() { return *root_; }
    const RegistryParseResult& ParseResult() const { return parse_; }
    // "" when the file was read completely (or is missing); else "<file>:<line>: <what>".
    const std::string& LoadError() const { return loadError_; }
    const std::string& LoadWarning() const { return loadWarning_; }
    bool Writable() const { return loadError_.empty(); }
    // "win64" when the file says so (a 64-bit machine), "win32", or "".
    const std::string& Arch() const { return parse_.arch; }

    // The key at a path of names relative to `from` ("\" separated, empty parts skipped),
    // following link keys; nullptr when a part is missing.
    RegistryKey* Find(RegistryKey& from, std::u16string_view path);
    // As Find, creating missing keys; `firstCreated` gets the topmost new key (or nullptr).
    RegistryKey* Create(RegistryKey& from, std::u16string_view path,
                        RegistryKey** firstCreated = nullptr);

    // Writes the hive in Wine's format: a temporary file in the same folder, flushed to disk and
    // renamed over the file. 0, or kRegAccessDenied / kRegIoFailed.
    std::int32_t Save();

private:
    void Load();
    RegistryKey* FollowLink(RegistryKey& link, int depth);
    RegistryKey* Walk(RegistryKey& from, std::u16string_view path, bool create,
                      RegistryKey** firstCreated, int depth);

    std::filesystem::path file_;
    HiveRoot hiveRoot_;
    std::unique_ptr<RegistryKey> root_;
    RegistryParseResult parse_;
    std::string loadError_;
    std::string loadWarning_;
};

}  // namespace tandrel::platform
