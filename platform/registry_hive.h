#pragma once
// A registry hive in memory: keys with case-preserving names found without regard to case,
// values with their type and raw bytes (strings as UTF-16LE with their NUL, as Windows keeps
// them). Subkeys are kept sorted in Windows' enumeration order, so lookups are binary searches
// and enumeration by index costs nothing; keys that arrive out of order are hashed until the
// order is next wanted, then sorted once.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/machine_root.h"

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

// Windows nests keys at most this deep below a hive's root, and names a key in at most this many
// characters; files that go beyond are refused. Saving, freeing and walking a tree recurse on
// none of its levels all the same.
inline constexpr std::size_t kMaxKeyDepth = 512;
inline constexpr std::size_t kMaxKeyNameLength = 255;

class RegistryKey {
public:
    explicit RegistryKey(std::u16string name, RegistryKey* parent = nullptr);
    // Frees the whole tree below without recursion.
    ~RegistryKey();
    RegistryKey(const RegistryKey&) = delete;
    RegistryKey& operator=(const RegistryKey&) = delete;

    const std::u16string& Name() const { return name_; }
    RegistryKey* Parent() const { return parent_; }
    // Levels below the root of its tree (the root is 0).
    std::size_t Depth() const;

    // Subkeys in enumeration order: ordinal order of the upper-cased names. A key that gets
    // subkeys out of order sorts them once, when they are next asked for in order.
    std::size_t SubkeyCount() const { return subkeys_.size(); }
    RegistryKey& Subkey(std::size_t index) const;
    RegistryKey* FindSubkey(std::u16string_view name) const;
    // The subkey of that name, created when missing; `created` tells which.
    RegistryKey& AddSubkey(std::u16string_view name, bool* created = nullptr);
    bool RemoveSubkey(std::u16string_view name);

    // Values in the order they were read or added. They are kept packed (names and data whose
    // UTF-16 high bytes are all zero take one byte a unit), so a value is handed out as a copy.
    std::size_t ValueCount() const { return valueCount_; }
    RegistryValue Value(std::size_t index) const;
    std::vector<RegistryValue> Values() const;
    // The value of that name; the copy it points to stays valid until the key's values change
    // or FindValue is called on the key again.
    const RegistryValue* FindValue(std::u16string_view name) const;
    // Replaces the value of that name in place, or appends it.
    void SetValue(RegistryValue value);
    bool RemoveValue(std::u16string_view name);
    // Gives back the spare room of the packed values; readers call it when a key is complete.
    void Compact() { values_.shrink_to_fit(); }

    // A Wine link key: opening it opens the key named by its "SymbolicLinkValue".
    bool IsLink() const { return isLink_; }
    void SetLink(bool link) { isLink_ = link; }
    // Last write time as a Windows FILETIME (100 ns since 1601); 0 when unknown.
    std::uint64_t WriteTime() const { return writeTime_; }
    void SetWriteTime(std::uint64_t time) { writeTime_ = time; }
    const std::u16string& ClassName() const;
    void SetClassName(std::u16string name);
    // Option lines of Wine's format that carry nothing this program uses ("#dyn", ...), kept
    // so that a save writes them back.
    const std::vector<std::string>& OtherOptions() const;
    void AddOtherOption(std::string line);

    // Makes this key's values, attributes and subkeys those of `other`, keeping the objects of
    // the subkeys both have (open handles stay valid); `other` is left empty. Subkeys that only
    // this key had are moved into `removed`, detached (no parent).
    void TakeContentOf(RegistryKey& other, std::vector<std::unique_ptr<RegistryKey>>& removed);

private:
    struct Extra;
    Extra& MakeExtra();
    void SortSubkeys() const;
    void IndexSubkeys() const;
    bool Indexed() const;
    // The index's slot of that name, or the free slot where it would go.
    std::size_t IndexSlot(std::u16string_view name) const;
    std::size_t LowerBound(std::u16string_view name) const;
    // Where the packed value of that name starts, or npos.
    std::size_t ValueOffset(std::u16string_view name, std::size_t* index = nullptr) const;
    std::size_t OffsetOfIndex(std::size_t index) const;
    void DropValueIndex() const;

    std::u16string name_;
    RegistryKey* parent_;
    // Sorted unless `subkeysSorted_` is false; then a name index finds them.
    mutable std::vector<std::unique_ptr<RegistryKey>> subkeys_;
    std::string values_;  // packed, one after the other
    // Rarely needed parts, allocated on first use: the class name, other options, name indexes.
    mutable std::unique_ptr<Extra> extra_;
    std::uint64_t writeTime_ = 0;
    std::uint32_t valueCount_ = 0;
    bool isLink_ = false;
    mutable bool subkeysSorted_ = true;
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
// `root`. Lines that do not parse are skipped and counted; the rest is kept. Keys nested deeper
// than kMaxKeyDepth or named longer than kMaxKeyNameLength do not parse.
RegistryParseResult ParseRegistryText(std::string_view bytes, HiveRoot hiveRoot, RegistryKey& root);

// The same, for bytes that come in pieces (a file read block by block): memory stays near what
// the keys and values take, whatever the length of a line or of a value wrapped over lines.
class RegistryTextReader {
public:
    RegistryTextReader(HiveRoot hiveRoot, RegistryKey& root);
    ~RegistryTextReader();
    RegistryTextReader(const RegistryTextReader&) = delete;
    RegistryTextReader& operator=(const RegistryTextReader&) = delete;

    // The next bytes; false once the rest need not be read (the first line names no format).
    bool Feed(std::string_view bytes);
    // The end of the text.
    RegistryParseResult Finish();

private:
    class Impl;
    std::unique_ptr<Impl> impl_;
};

// The hive in Wine's text format.
std::string FormatWineRegistry(const RegistryKey& root, HiveRoot hiveRoot, std::string_view arch,
                               std::string_view relativeTo);
// The same text handed to `sink` in pieces of about a megabyte; false as soon as the sink
// returns false.
bool WriteWineRegistry(const RegistryKey& root, HiveRoot hiveRoot, std::string_view arch,
                       std::string_view relativeTo,
                       const std::function<bool(std::string_view)>& sink);

// Registry files larger than this are not read (Wine's own hives stay far below it; what is
// read takes about as much memory as the file).
inline constexpr std::uint64_t kMaxHiveFileSize = 256ull << 20;

// Win32 status of a write to a key that another process deleted (ERROR_KEY_DELETED).
inline constexpr std::int32_t kRegKeyDeleted = 1018;

// Which file a path held when it was read or written: a save compares it with the file there now.
struct RegistryFileStamp {
    bool exists = false;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t size = 0;
    std::int64_t modifiedSeconds = 0;
    std::int64_t modifiedNanoseconds = 0;
    bool operator==(const RegistryFileStamp&) const = default;
};

// One registry file: loaded from disk once, saved back after every change. A file that did not
// parse completely (or an export that also holds keys of other roots) stays readable but is
// never written: changes are refused with access denied.
//
// Other processes may save the same file. Each save holds an advisory lock (flock on a lock file
// beside the file, removed again afterwards); when the file changed since this process last read
// or wrote it, the current file is read again under the lock, the changes this process made
// since (keys created, values set) are applied on top of it, and that is written, so neither
// side's values are lost; the hive in memory then shows the merged state. Programs that do not
// take the lock (Wine's own server) can still overwrite a save.
// A binary hive file (a Windows installation's) mounted at a key of a hive's root; an empty key
// mounts it at the root itself.
struct RegfMount {
    std::u16string key;
    std::filesystem::path file;  // as the user sees it; a host path when `place` is empty
    std::string place = {};      // below the machine's root, for a hive of a machine
};

class RegistryHive {
public:
    RegistryHive(std::filesystem::path file, HiveRoot root);
    // The registry file at `place` below the machine's root (which outlives the hive): read,
    // locked and replaced through the root, so no link leads it out of the machine.
    RegistryHive(const MachineRoot& machine, std::string place, HiveRoot root);
    // A hive read from binary hive files, each at its key. An offline SYSTEM hive has no
    // CurrentControlSet: the link to the control set its Select\Current names is made in memory.
    // Changes go back into the file of the key they fall under, through hivex; a file that was
    // not shut down cleanly is read with a warning and makes the hive not writable.
    // `problem`, when given, says why a hive has no file to come from (no profile chosen).
    RegistryHive(std::vector<RegfMount> mounts, HiveRoot root, std::string problem = {});
    RegistryHive(const MachineRoot& machine, std::vector<RegfMount> mounts, HiveRoot root,
                 std::string problem = {});
    RegistryHive(const RegistryHive&) = delete;
    RegistryHive& operator=(const RegistryHive&) = delete;
    ~RegistryHive();

    const std::filesystem::path& File() const { return file_; }
    HiveRoot Root() const { return hiveRoot_; }
    RegistryKey& RootKey() { return *root_; }
    const RegistryParseResult& ParseResult() const { return parse_; }
    // "" when the file was read completely (or is missing); else what is wrong with it, for the
    // user: "<file>:<line>: <what>" for text that does not parse, "<file>: <what>" for a file
    // that cannot be read or is too large. A save that finds the file broken by another program
    // sets it too.
    const std::string& LoadError() const { return loadError_; }
    const std::string& LoadWarning() const { return loadWarning_; }
    // Why the last Save() did not write the file ("<file>: No space left on device", or why the
    // file is not written at all); "" after one that did.
    const std::string& LastSaveError() const { return saveError_; }
    bool Writable() const {
        return loadError_.empty() && parse_.foreignKeyCount == 0 && !regfUnclean_;
    }
    // "win64" when the file says so (a 64-bit machine), "win32", or "".
    const std::string& Arch() const { return parse_.arch; }

    // The key at a path of names relative to `from` ("\" separated, empty parts skipped),
    // following link keys; nullptr when a part is missing.
    RegistryKey* Find(RegistryKey& from, std::u16string_view path);

    // Opens the key at `path` below `from` (links followed), creating what is missing and saving
    // when something was created. 0; kRegNotFound through a link whose target is missing;
    // kRegInvalidParameter beyond kMaxKeyDepth; kRegAccessDenied when the hive is not writable;
    // kRegKeyDeleted when `from` was deleted by another process; or the save's status (then
    // nothing was created).
    [[nodiscard]] std::int32_t CreateKey(RegistryKey& from, std::u16string_view path,
                                         RegistryKey*& key);
    // Sets the value (and the key's write time) and saves; on a failed save the change is undone
    // and the save's status returned. kRegAccessDenied / kRegKeyDeleted as CreateKey.
    [[nodiscard]] std::int32_t SetValue(RegistryKey& key, RegistryValue value);

    // Writes the hive in Wine's format under the lock, merged with the file's changes as above:
    // a temporary file in the file's folder (one name, reused), flushed to disk and renamed over
    // the file. A symlinked file is written through to its target; the owner, group and
    // permissions of the file are kept. 0, or kRegAccessDenied / kRegIoFailed.
    [[nodiscard]] std::int32_t Save();

private:
    struct Change;
    void Load();
    void LoadRegf();
    std::int32_t SaveRegf();
    // Keeps why the save failed; the status for the errno value.
    std::int32_t Failed(int error, std::string_view what);
    bool Attached(const RegistryKey& key) const;
    void ApplyChanges(RegistryKey& root) const;
    RegistryKey* FollowLink(RegistryKey& link, int depth);
    RegistryKey* Walk(RegistryKey& from, std::u16string_view path, bool create,
                      RegistryKey** firstCreated, int depth, bool* tooDeep);

    // The file's folder and name, through the machine's root when there is one.
    Outcome Entry(FolderEntry& entry) const;
    Outcome MountEntry(const RegfMount& mount, FolderEntry& entry) const;

    std::filesystem::path file_;
    const MachineRoot* machineRoot_ = nullptr;
    std::string place_;
    HiveRoot hiveRoot_;
    std::unique_ptr<RegistryKey> root_;
    RegistryParseResult parse_;
    std::string loadError_;
    std::string loadWarning_;
    std::string saveError_;
    // What the file was when this process last read or wrote it.
    RegistryFileStamp stamp_;
    // This process's changes since then, applied again when another process saved meanwhile.
    std::vector<Change> changes_;
    // Keys another process deleted, kept alive for the handles that still point at them.
    std::vector<std::unique_ptr<RegistryKey>> removed_;
    // The binary hive files the keys came from; empty for a text file.
    std::vector<RegfMount> mounts_;
    bool regfUnclean_ = false;
};

}  // namespace tandrel::platform
