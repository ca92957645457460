/*
 * Holds one registry hive in memory as a tree of RegistryKey objects and keeps it in step with its
 * file or files on disk. A text hive is read block by block, then rewritten whole on every save:
 * under a lock file, to a temporary file that is renamed over it. A regf hive is built from one or
 * more mounted files and changed only through per-file change lists. Each key packs its values
 * into one byte string, and indexes values and subkeys by upper-cased name once it holds many.
 * Each create or set is recorded in changes_, saved at once and undone in memory if saving fails,
 * so the changes can be replayed on a file another process wrote meanwhile.
 */
#include "platform/registry_hive.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <utility>

#include "platform/file_descriptor.h"
#include "platform/machine_root.h"
#include "platform/outcome.h"
#include "platform/regf_hive.h"

namespace tandrel::platform {
namespace {

// Keys with this many values get a name index.
constexpr std::size_t kIndexedValueCount = 32;
// Link chains longer than this are taken as loops.
constexpr int kMaxLinkDepth = 16;

// Access-type errors (no permission, a read-only file system) become kRegAccessDenied; every other
// errno, 0 included, becomes kRegIoFailed.
std::int32_t StatusFromErrno(int error) {
    return (error == EACCES || error == EPERM || error == EROFS) ? kRegAccessDenied : kRegIoFailed;
}

// An exclusive flock on a lock file that is removed when released. Whoever gets the lock checks
// that the file is still the one at the path: one removed meanwhile locks nothing any more.
class HiveLock {
public:
    HiveLock() = default;
    HiveLock(const HiveLock&) = delete;
    HiveLock& operator=(const HiveLock&) = delete;
    // Removes the lock file while the flock is still held (fd_ is closed only after this body), so
    // a process blocked on the old file wakes to find that the path no longer names it, and
    // retries in Acquire.
    ~HiveLock() {
        if (fd_.Valid()) ::unlinkat(folder_, name_.c_str(), 0);
    }

    // 0 or the errno of the failure; a lock file that is no regular file (a FIFO, a device, a
    // link) is never opened, and counts as EINVAL.
    int Acquire(int folder, std::string name) {
        // folder_ and name_ are kept for the destructor's unlink; HiveLock never closes folder_.
        folder_ = folder;
        name_ = std::move(name);
        for (;;) {
            // Read-only is enough for flock, and lets users who only share the folder lock too.
            FileDescriptor fd;
            // O_CREAT lets the first locker create the file. A failure whose cause names something
            // that is not a file, or that left errno at 0, is reported as EINVAL rather than as a
            // leftover errno.
            if (const Outcome opened = OpenRegularAt(folder_, name_, O_RDONLY | O_CREAT, fd, name_);
                !opened)
                return errno != 0 && opened.Cause().find(" not a file") == std::string::npos
                           ? errno
                           : EINVAL;
            // Blocks until the lock is free, and waits again when a signal interrupts the wait.
            while (::flock(fd.Get(), LOCK_EX) != 0) {
                if (errno != EINTR) return errno;
            }
            struct stat held {};
            struct stat named {};
            if (::fstat(fd.Get(), &held) != 0) return errno;
            // Compares the device and inode of the locked descriptor with what the path names now,
            // without following a link. If the previous holder removed the file while this process
            // waited, they differ or the path is gone: fd closes at the end of the iteration, and
            // the loop opens the new file.
            if (::fstatat(folder_, name_.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
                named.st_dev == held.st_dev && named.st_ino == held.st_ino) {
                fd_ = std::move(fd);
                return 0;
            }
        }
    }

private:
    // Descriptor of the folder that holds the lock file, or -1 before Acquire.
    int folder_ = -1;
    std::string name_;
    // Valid only after Acquire returned 0, and only then does the destructor unlink.
    FileDescriptor fd_;
};

// Bytes asked for per read call: 1 MiB.
constexpr std::size_t kReadBlock = 1 << 20;

// A null stat gives the default stamp, which is how a missing file is recorded. Save compares
// stamps to tell whether the file changed since it was last read or written.
RegistryFileStamp StampOf(const struct stat* info) {
    RegistryFileStamp stamp;
    if (!info) return stamp;
    stamp.exists = true;
    stamp.device = info->st_dev;
    stamp.inode = info->st_ino;
    stamp.size = static_cast<std::uint64_t>(info->st_size);
    stamp.modifiedSeconds = info->st_mtim.tv_sec;
    stamp.modifiedNanoseconds = info->st_mtim.tv_nsec;
    return stamp;
}

// Reads a registry file into `root` block by block; a missing file is an empty hive. "" or what
// is wrong, for the user.
std::string ReadHiveFile(const FolderEntry& entry, const std::filesystem::path& file,
                         HiveRoot hiveRoot, RegistryKey& root, RegistryParseResult& parse,
                         RegistryFileStamp& stamp) {
    // Both outputs are reset first, so every early return leaves an empty parse result and the
    // stamp of a missing file.
    parse = {};
    stamp = {};
    FileDescriptor fd;
    // Cleared so that a failure which sets no errno is not read as an ENOENT left over from an
    // earlier call.
    errno = 0;
    // A FIFO or device in place of the file is never opened: it would hold the run for ever.
    if (const Outcome opened =
            OpenRegularAt(entry.folder.Get(), entry.name, O_RDONLY, fd, file.string());
        !opened) {
        if (errno == ENOENT) return "";  // an empty hive, created on the first write
        // OpenRegularAt's own message is passed on when it refused something that is not a regular
        // file.
        if (opened.Cause().ends_with(", not a file")) return opened.Cause();
        return file.string() + ": cannot be read: " + std::strerror(errno);
    }
    struct stat info {};
    if (::fstat(fd.Get(), &info) != 0) {
        return file.string() + ": cannot be read: " + std::strerror(errno);
    }
    // Checked on the opened descriptor as well, since its type is what is read.
    if (!S_ISREG(info.st_mode)) return file.string() + ": cannot be read: not a regular file";
    // kMaxHiveFileSize >> 20 gives the limit in whole MiB for the message; the same text serves
    // both size checks.
    const std::string tooLarge = " bytes, more than the " + std::to_string(kMaxHiveFileSize >> 20) +
                                 " MiB a registry file may have";
    if (static_cast<std::uint64_t>(info.st_size) > kMaxHiveFileSize) {
        return file.string() + ": " + std::to_string(info.st_size) + tooLarge;
    }
    // The stamp is taken before reading, from the same descriptor, so Save later notices any
    // change made after this point.
    stamp = StampOf(&info);
    RegistryTextReader reader(hiveRoot, root);
    // On the heap, since a 1 MiB array would be large for the stack.
    const auto buffer = std::make_unique<char[]>(kReadBlock);
    std::uint64_t total = 0;
    for (;;) {
        const ssize_t n = ::read(fd.Get(), buffer.get(), kReadBlock);
        if (n < 0) {
            if (errno == EINTR) continue;
            return file.string() + ": cannot be read: " + std::strerror(errno);
        }
        // 0 is the end of the file.
        if (n == 0) break;
        total += static_cast<std::uint64_t>(n);
        // It grew while being read.
        if (total > kMaxHiveFileSize)
            return file.string() + ": " + std::to_string(total) + tooLarge;
        // A false return from Feed stops reading; Finish still closes off what was fed so far.
        if (!reader.Feed(std::string_view(buffer.get(), static_cast<std::size_t>(n)))) break;
    }
    parse = reader.Finish();
    // errorLine 0 means the file parsed without error.
    if (parse.errorLine == 0) return "";
    std::string error = file.string() + ":" + std::to_string(parse.errorLine) + ": " + parse.error;
    if (parse.errorCount > 1) {
        error += " (and " + std::to_string(parse.errorCount - 1) + " more lines)";
    }
    return error;
}

// Splits a "\"-separated path into its non-empty names.
std::vector<std::u16string_view> SplitPath(std::u16string_view path) {
    std::vector<std::u16string_view> parts;
    std::size_t start = 0;
    // The <= lets the last name be taken when no separator follows it. Empty names from leading,
    // trailing or doubled separators are dropped: "\a\\b\" gives "a" and "b", and "" gives
    // nothing.
    while (start <= path.size()) {
        std::size_t end = path.find(u'\\', start);
        if (end == std::u16string_view::npos) end = path.size();
        if (end > start) parts.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

// A text shorter than the prefix never matches; otherwise its first prefix.size() units are
// compared case-insensitively.
bool StartsWithIgnoringCase(std::u16string_view text, std::u16string_view prefix) {
    return text.size() >= prefix.size() &&
           RegistryNamesEqual(text.substr(0, prefix.size()), prefix);
}

}  // namespace

// Upper-cases one UTF-16 unit by fixed ranges and offsets rather than by a locale, so name
// comparisons give the same answer everywhere; units outside the listed ranges come back
// unchanged.
char16_t RegistryUpper(char16_t c) {
    // ASCII: only a to z change, by 32.
    if (c < 0x80) return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c;
    if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return static_cast<char16_t>(c - 32);
    if (c == 0xFF) return 0x178;
    if (c >= 0x100 && c <= 0x17F) {
        // Latin Extended-A pairs capital/small; which of the two is odd changes twice.
        const bool smallIsOdd = (c <= 0x137) || (c >= 0x14A && c <= 0x177);
        // These units have no partner in the pairing and are left as they are.
        if (c == 0x130 || c == 0x131 || c == 0x138 || c == 0x149 || c == 0x17F) return c;
        // Example: 0x101 is odd in a small-is-odd stretch and becomes 0x100, while 0x100 stays. In
        // the stretch from 0x139 to 0x148 the small one is even, so 0x13A becomes 0x139.
        if (smallIsOdd ? (c & 1) : !(c & 1)) return static_cast<char16_t>(c - 1);
        return c;
    }
    if (c >= 0x3B1 && c <= 0x3CB && c != 0x3C2) return static_cast<char16_t>(c - 32);
    if (c == 0x3C2) return 0x3A3;
    if (c == 0x3AC) return 0x386;
    if (c >= 0x3AD && c <= 0x3AF) return static_cast<char16_t>(c - 37);
    if (c == 0x3CC) return 0x38C;
    if (c == 0x3CD || c == 0x3CE) return static_cast<char16_t>(c - 63);
    if (c >= 0x430 && c <= 0x44F) return static_cast<char16_t>(c - 32);
    if (c >= 0x450 && c <= 0x45F) return static_cast<char16_t>(c - 80);
    if (c >= 0xFF41 && c <= 0xFF5A) return static_cast<char16_t>(c - 32);
    return c;
}

// Upper-cases unit by unit, so the length is kept; the value index uses these strings as its keys.
std::u16string RegistryUpper(std::u16string_view text) {
    std::u16string out(text);
    for (char16_t& c : out) c = RegistryUpper(c);
    return out;
}

// Units that are already equal skip the upper-casing.
bool RegistryNamesEqual(std::u16string_view a, std::u16string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i] != b[i] && RegistryUpper(a[i]) != RegistryUpper(b[i])) return false;
    }
    return true;
}

// Little-endian, low byte first; withNul appends a two-byte terminator. Example: u"A" gives "A\0",
// or "A\0\0\0" with withNul.
std::string Utf16Bytes(std::u16string_view text, bool withNul) {
    std::string out;
    out.reserve(text.size() * 2 + 2);
    for (char16_t c : text) {
        out.push_back(static_cast<char>(c & 0xFF));
        out.push_back(static_cast<char>(c >> 8));
    }
    if (withNul) out.append(2, '\0');
    return out;
}

// Reads little-endian pairs; an odd last byte is dropped, so "A\0B" gives u"A".
std::u16string Utf16FromBytes(std::string_view bytes) {
    std::u16string out;
    out.reserve(bytes.size() / 2);
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        out.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                            (static_cast<unsigned char>(bytes[i + 1]) << 8)));
    }
    return out;
}

// Counts 100-nanosecond ticks since the system clock's epoch and adds a fixed offset of ticks;
// keys take the result as their write time.
std::uint64_t FileTimeNow() {
    using namespace std::chrono;
    const auto ticks =
        duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count() / 100;
    return static_cast<std::uint64_t>(ticks) + 116444736000000000ULL;
}

// ---- RegistryKey ----------------------------------------------------------------------------

namespace {

// Keys with this many subkeys get a name index once they are added out of order.
constexpr std::size_t kIndexedSubkeyCount = 32;

// Handles the ASCII case inline, since it is the common one, before falling back to the full
// table.
inline char16_t UpperUnit(char16_t c) {
    if (c < 0x80) return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c;
    return RegistryUpper(c);
}

// Ordinal comparison of the upper-cased names: negative, 0 or positive.
int CompareNames(std::u16string_view a, std::u16string_view b) {
    // Example: "abc" and "ABD" first differ at 'C' < 'D', which gives -1; "ab" is a prefix of
    // "abc", so the shorter sorts first and also gives -1.
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        const char16_t x = UpperUnit(a[i]);
        const char16_t y = UpperUnit(b[i]);
        if (x != y) return x < y ? -1 : 1;
    }
    return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

// An xor-then-multiply hash over the upper-cased units, so names that differ only in case land in
// the same home slot, matching the RegistryNamesEqual test in the probe loop.
std::size_t NameHash(std::u16string_view name) {
    std::size_t hash = 14695981039346656037ULL;
    for (char16_t c : name) hash = (hash ^ UpperUnit(c)) * 1099511628211ULL;
    return hash;
}

}  // namespace

// Members only some keys need. They are allocated on first use, so most keys carry only a null
// pointer.
struct RegistryKey::Extra {
    std::u16string className;
    // Lines added by AddOtherOption, kept in the order they came.
    std::vector<std::string> otherOptions;
    // Built once a key holds many values, so loading and setting stay linear: the upper-cased
    // names to their index, and where each packed value starts.
    std::unique_ptr<std::unordered_map<std::u16string, std::size_t>> valueIndex;
    std::vector<std::size_t> valueOffsets;
    // What FindValue last handed out.
    std::unique_ptr<RegistryValue> found;
    // While the subkeys are out of order: an open-addressing table of their places (place + 1,
    // 0 for a free slot), at most half full.
    std::vector<std::uint32_t> subkeySlots;
};

// The root is made without a parent; Depth, Attached and PathOf all stop at the first key that has
// none.
RegistryKey::RegistryKey(std::u16string name, RegistryKey* parent)
    : name_(std::move(name)), parent_(parent) {}

RegistryKey::~RegistryKey() {
    // Each key is emptied before it is freed, so no destructor goes deeper than one level.
    std::vector<std::unique_ptr<RegistryKey>> pending = std::move(subkeys_);
    while (!pending.empty()) {
        std::unique_ptr<RegistryKey> key = std::move(pending.back());
        pending.pop_back();
        if (!key) continue;
        for (auto& sub : key->subkeys_) pending.push_back(std::move(sub));
        key->subkeys_.clear();
    }
}

RegistryKey::Extra& RegistryKey::MakeExtra() {
    if (!extra_) extra_ = std::make_unique<Extra>();
    return *extra_;
}

// Counts ancestors: the root is at depth 0 and its subkeys at 1.
std::size_t RegistryKey::Depth() const {
    std::size_t depth = 0;
    for (const RegistryKey* key = parent_; key; key = key->parent_) ++depth;
    return depth;
}

// Keys without Extra share one static empty name.
const std::u16string& RegistryKey::ClassName() const {
    static const std::u16string kNone;
    return extra_ ? extra_->className : kNone;
}

// Clearing the name of a key that has no Extra allocates nothing.
void RegistryKey::SetClassName(std::u16string name) {
    if (name.empty() && !extra_) return;
    MakeExtra().className = std::move(name);
}

const std::vector<std::string>& RegistryKey::OtherOptions() const {
    static const std::vector<std::string> kNone;
    return extra_ ? extra_->otherOptions : kNone;
}

void RegistryKey::AddOtherOption(std::string line) {
    MakeExtra().otherOptions.push_back(std::move(line));
}

// Sorts case-insensitively by CompareNames. It is const because order is not part of a key's
// content, so the members it changes must be mutable. Sorting moves the keys the slot table points
// at, so the table is dropped.
void RegistryKey::SortSubkeys() const {
    if (subkeysSorted_) return;
    std::sort(subkeys_.begin(), subkeys_.end(),
              [](const std::unique_ptr<RegistryKey>& a, const std::unique_ptr<RegistryKey>& b) {
                  return CompareNames(a->name_, b->name_) < 0;
              });
    subkeysSorted_ = true;
    // Sorted keys are found by binary search; the index would only cost memory.
    if (extra_) std::vector<std::uint32_t>().swap(extra_->subkeySlots);
}

// Rebuilds the table from scratch. Its size is a power of two, at least 64 and at least 2n + 2, so
// it stays under half full and every probe reaches a free slot. Example: 40 subkeys need 82 slots,
// so 64 doubles to 128.
void RegistryKey::IndexSubkeys() const {
    if (!extra_) extra_ = std::make_unique<Extra>();
    std::size_t size = 64;
    while (size < subkeys_.size() * 2 + 2) size *= 2;
    std::vector<std::uint32_t>& slots = extra_->subkeySlots;
    slots.assign(size, 0);
    for (std::size_t i = 0; i < subkeys_.size(); ++i) {
        // Linear probing from the home slot; each slot holds place + 1, so that 0 can mean free.
        std::size_t at = NameHash(subkeys_[i]->name_) & (size - 1);
        while (slots[at] != 0) at = (at + 1) & (size - 1);
        slots[at] = static_cast<std::uint32_t>(i + 1);
    }
}

bool RegistryKey::Indexed() const {
    return extra_ && !extra_->subkeySlots.empty();
}

// Returns the slot that holds a subkey of that name, or the free slot that ends its probe run;
// callers tell the two apart by whether the slot holds 0. Valid only while Indexed().
std::size_t RegistryKey::IndexSlot(std::u16string_view name) const {
    const std::vector<std::uint32_t>& slots = extra_->subkeySlots;
    const std::size_t mask = slots.size() - 1;
    std::size_t at = NameHash(name) & mask;
    while (slots[at] != 0 && !RegistryNamesEqual(subkeys_[slots[at] - 1]->name_, name)) {
        at = (at + 1) & mask;
    }
    return at;
}

// Positions follow the sorted order, so an unsorted list is sorted first, which also drops the
// index.
RegistryKey& RegistryKey::Subkey(std::size_t index) const {
    SortSubkeys();
    return *subkeys_[index];
}

// Binary search by CompareNames; subkeys_ must be sorted.
std::size_t RegistryKey::LowerBound(std::u16string_view name) const {
    const auto it =
        std::lower_bound(subkeys_.begin(), subkeys_.end(), name,
                         [](const std::unique_ptr<RegistryKey>& key, std::u16string_view n) {
                             return CompareNames(key->name_, n) < 0;
                         });
    return static_cast<std::size_t>(it - subkeys_.begin());
}

// An indexed key answers from the table without sorting, so a load that adds keys out of order
// stays linear; otherwise the list is sorted if needed and searched.
RegistryKey* RegistryKey::FindSubkey(std::u16string_view name) const {
    if (Indexed()) {
        const std::uint32_t place = extra_->subkeySlots[IndexSlot(name)];
        return place == 0 ? nullptr : subkeys_[place - 1].get();
    }
    SortSubkeys();
    const std::size_t i = LowerBound(name);
    return (i < subkeys_.size() && CompareNames(subkeys_[i]->name_, name) == 0) ? subkeys_[i].get()
                                                                                : nullptr;
}

// An existing key with the same name in any case is returned unchanged; created, when given, tells
// whether a new key was made.
RegistryKey& RegistryKey::AddSubkey(std::u16string_view name, bool* created) {
    if (RegistryKey* existing = FindSubkey(name)) {
        if (created) *created = false;
        return *existing;
    }
    if (created) *created = true;
    auto key = std::make_unique<RegistryKey>(std::u16string(name), this);
    RegistryKey& added = *key;
    // Appending keeps the order only when the new name sorts after the current last one.
    const bool inOrder = subkeys_.empty() || CompareNames(subkeys_.back()->name_, name) < 0;
    if (!Indexed() && inOrder) {
        // Files list keys in order, so the common case appends.
        subkeys_.push_back(std::move(key));
        return added;
    }
    // With few keys, inserting in place keeps the list sorted and needs no index. Example: adding
    // "B" to "A" and "C" inserts it at position 1.
    if (!Indexed() && subkeys_.size() < kIndexedSubkeyCount) {
        subkeys_.insert(subkeys_.begin() + static_cast<std::ptrdiff_t>(LowerBound(name)),
                        std::move(key));
        return added;
    }
    // Inserting into the middle of many keys would make loading quadratic: append, find by the
    // index, and sort once when the order is wanted.
    if (!inOrder) subkeysSorted_ = false;
    subkeys_.push_back(std::move(key));
    // The table is rebuilt once adding would pass half full. Otherwise the new key takes the free
    // slot that its probe ends at, holding subkeys_.size(), which is its place plus one.
    if (!Indexed() || extra_->subkeySlots.size() < subkeys_.size() * 2 + 2) {
        IndexSubkeys();
    } else {
        extra_->subkeySlots[IndexSlot(added.name_)] = static_cast<std::uint32_t>(subkeys_.size());
    }
    return added;
}

// A large key gets an index first, so removal can swap with the last key instead of shifting every
// later one.
bool RegistryKey::RemoveSubkey(std::u16string_view name) {
    if (!Indexed() && subkeys_.size() >= kIndexedSubkeyCount) IndexSubkeys();
    if (Indexed()) {
        std::vector<std::uint32_t>& slots = extra_->subkeySlots;
        const std::size_t mask = slots.size() - 1;
        std::size_t hole = IndexSlot(name);
        if (slots[hole] == 0) return false;
        const std::size_t place = slots[hole] - 1;
        // Linear probing: later entries of the same run move back into the hole.
        for (std::size_t at = (hole + 1) & mask; slots[at] != 0; at = (at + 1) & mask) {
            const std::size_t home = NameHash(subkeys_[slots[at] - 1]->name_) & mask;
            // An entry stays where it is when its home lies cyclically in (hole, at], since it can
            // still be reached from there; otherwise it moves into the hole, and its old slot
            // becomes the new hole.
            const bool between =
                hole <= at ? (hole < home && home <= at) : (hole < home || home <= at);
            if (!between) {
                slots[hole] = slots[at];
                hole = at;
            }
        }
        slots[hole] = 0;
        // The last key takes the removed one's place; the order is restored when next wanted.
        if (place + 1 != subkeys_.size()) {
            // The last key's slot is pointed at its new place before the swap, while its name
            // still sits at the back.
            slots[IndexSlot(subkeys_.back()->name_)] = static_cast<std::uint32_t>(place + 1);
            std::swap(subkeys_[place], subkeys_.back());
            subkeysSorted_ = false;
        }
        subkeys_.pop_back();
        return true;
    }
    // Without an index, binary search finds the key, and erasing it keeps the order.
    const std::size_t i = LowerBound(name);
    if (i >= subkeys_.size() || CompareNames(subkeys_[i]->name_, name) != 0) return false;
    subkeys_.erase(subkeys_.begin() + static_cast<std::ptrdiff_t>(i));
    return true;
}

namespace {

// A packed value: its type, the name's length in units and the data's in bytes (each shifted
// left by one, the low bit set when stored narrow), then the name and the data. Narrow: UTF-16
// whose high bytes are all zero, stored as its low bytes; data of even length counts too.
void PutNumber(std::string& out, std::uint64_t n) {
    // Seven bits per byte, low bits first, with the high bit set on every byte but the last.
    // Example: 300 is written as 0xAC 0x02.
    while (n >= 0x80) {
        out.push_back(static_cast<char>(n | 0x80));
        n >>= 7;
    }
    out.push_back(static_cast<char>(n));
}

// Reads back what PutNumber wrote and advances at past it; at must point at such a number inside
// values_.
std::uint64_t GetNumber(std::string_view in, std::size_t& at) {
    std::uint64_t n = 0;
    for (int shift = 0;; shift += 7) {
        const auto b = static_cast<unsigned char>(in[at++]);
        n |= static_cast<std::uint64_t>(b & 0x7F) << shift;
        if (!(b & 0x80)) return n;
    }
}

// Where the parts of one packed record lie in values_, as offsets, with their lengths before
// widening.
struct Packed {
    std::uint32_t type = 0;
    std::size_t nameUnits = 0;
    bool nameNarrow = false;
    std::size_t nameAt = 0;
    std::size_t dataBytes = 0;
    bool dataNarrow = false;
    std::size_t dataAt = 0;
    // Offset of the next record; walking from end to end visits the values in the order they were
    // added.
    std::size_t end = 0;
};

// Decodes the three numbers and derives the offsets: a narrow name takes one byte per unit and a
// wide one two; narrow data takes half its byte count.
Packed Unpack(std::string_view in, std::size_t at) {
    Packed p;
    p.type = static_cast<std::uint32_t>(GetNumber(in, at));
    const std::uint64_t name = GetNumber(in, at);
    const std::uint64_t data = GetNumber(in, at);
    p.nameUnits = static_cast<std::size_t>(name >> 1);
    p.nameNarrow = name & 1;
    p.dataBytes = static_cast<std::size_t>(data >> 1);
    p.dataNarrow = data & 1;
    p.nameAt = at;
    p.dataAt = p.nameAt + (p.nameNarrow ? p.nameUnits : 2 * p.nameUnits);
    p.end = p.dataAt + (p.dataNarrow ? p.dataBytes / 2 : p.dataBytes);
    return p;
}

// Unit i of the name: a narrow byte widened, or a little-endian pair joined.
char16_t NameUnit(std::string_view in, const Packed& p, std::size_t i) {
    if (p.nameNarrow) return static_cast<unsigned char>(in[p.nameAt + i]);
    return static_cast<char16_t>(static_cast<unsigned char>(in[p.nameAt + 2 * i]) |
                                 (static_cast<unsigned char>(in[p.nameAt + 2 * i + 1]) << 8));
}

// Compares without building the name, case-insensitively as RegistryNamesEqual does.
bool NameIs(std::string_view in, const Packed& p, std::u16string_view name) {
    if (p.nameUnits != name.size()) return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const char16_t c = NameUnit(in, p, i);
        if (c != name[i] && UpperUnit(c) != UpperUnit(name[i])) return false;
    }
    return true;
}

std::u16string NameOf(std::string_view in, const Packed& p) {
    std::u16string name(p.nameUnits, u'\0');
    for (std::size_t i = 0; i < p.nameUnits; ++i) name[i] = NameUnit(in, p, i);
    return name;
}

// Narrow data is widened again: each stored byte goes to an even position, and the odd ones stay
// zero. Example: stored "xy" with dataBytes 4 gives "x\0y\0".
std::string DataOf(std::string_view in, const Packed& p) {
    if (!p.dataNarrow) return std::string(in.substr(p.dataAt, p.dataBytes));
    std::string data(p.dataBytes, '\0');
    for (std::size_t i = 0; i < p.dataBytes / 2; ++i) data[2 * i] = in[p.dataAt + i];
    return data;
}

// Example: name u"Ab" of type 1 with data "x\0y\0" is narrow in both parts. It is written as the
// numbers 1, 5 ((2 << 1) | 1) and 9 ((4 << 1) | 1), then the bytes 'A', 'b', 'x', 'y'.
void Pack(std::string& out, std::u16string_view name, std::uint32_t type, std::string_view data) {
    const bool nameNarrow =
        std::all_of(name.begin(), name.end(), [](char16_t c) { return c < 0x100; });
    // Data is narrow only at an even length with every odd-position byte zero; empty data counts
    // as narrow.
    bool dataNarrow = data.size() % 2 == 0;
    for (std::size_t i = 1; dataNarrow && i < data.size(); i += 2) dataNarrow = data[i] == 0;
    PutNumber(out, type);
    PutNumber(out, (static_cast<std::uint64_t>(name.size()) << 1) | nameNarrow);
    PutNumber(out, (static_cast<std::uint64_t>(data.size()) << 1) | dataNarrow);
    for (char16_t c : name) {
        out.push_back(static_cast<char>(c & 0xFF));
        if (!nameNarrow) out.push_back(static_cast<char>(c >> 8));
    }
    if (!dataNarrow) {
        out.append(data);
        return;
    }
    const std::size_t at = out.size();
    out.resize(at + data.size() / 2);
    for (std::size_t i = 0; i < data.size() / 2; ++i) out[at + i] = data[2 * i];
}

// Copies the name and data out, so the result does not point into values_.
RegistryValue Unpacked(std::string_view in, const Packed& p) {
    return {NameOf(in, p), p.type, DataOf(in, p)};
}

}  // namespace

// Offsets shift when a record changes size or is removed, so the index and the offsets are
// dropped, to be rebuilt on the next lookup; the last FindValue result goes too.
void RegistryKey::DropValueIndex() const {
    if (!extra_) return;
    extra_->valueIndex.reset();
    std::vector<std::size_t>().swap(extra_->valueOffsets);
    extra_->found.reset();
}

// From 32 values up, the offset comes from the index; below that the records are walked from the
// start. index must be below the value count.
std::size_t RegistryKey::OffsetOfIndex(std::size_t index) const {
    if (valueCount_ >= kIndexedValueCount) {
        ValueOffset(u"");  // builds the index
        return extra_->valueOffsets[index];
    }
    std::size_t at = 0;
    for (std::size_t i = 0; i < index; ++i) at = Unpack(values_, at).end;
    return at;
}

// Returns the byte offset in values_ of the value with that name, or npos, and its position in
// *index when asked. A large key builds a map from upper-cased name to position once and then
// looks names up in it; a small key scans its records.
std::size_t RegistryKey::ValueOffset(std::u16string_view name, std::size_t* index) const {
    if (valueCount_ >= kIndexedValueCount) {
        if (!extra_) extra_ = std::make_unique<Extra>();
        auto& valueIndex = extra_->valueIndex;
        if (!valueIndex) {
            valueIndex = std::make_unique<std::unordered_map<std::u16string, std::size_t>>();
            extra_->valueOffsets.clear();
            extra_->valueOffsets.reserve(valueCount_);
            std::size_t at = 0;
            for (std::size_t i = 0; i < valueCount_; ++i) {
                const Packed p = Unpack(values_, at);
                extra_->valueOffsets.push_back(at);
                // emplace keeps the first of two names that upper-case alike, which is the one the
                // linear scan would find.
                valueIndex->emplace(RegistryUpper(NameOf(values_, p)), i);
                at = p.end;
            }
        }
        const auto it = valueIndex->find(RegistryUpper(name));
        if (it == valueIndex->end()) return std::string::npos;
        if (index) *index = it->second;
        return extra_->valueOffsets[it->second];
    }
    std::size_t at = 0;
    for (std::size_t i = 0; i < valueCount_; ++i) {
        const Packed p = Unpack(values_, at);
        if (NameIs(values_, p, name)) {
            if (index) *index = i;
            return at;
        }
        at = p.end;
    }
    return std::string::npos;
}

RegistryValue RegistryKey::Value(std::size_t index) const {
    return Unpacked(values_, Unpack(values_, OffsetOfIndex(index)));
}

// Walks the records once, where calling Value for each index would rescan a small key every time.
std::vector<RegistryValue> RegistryKey::Values() const {
    std::vector<RegistryValue> values;
    values.reserve(valueCount_);
    std::size_t at = 0;
    for (std::size_t i = 0; i < valueCount_; ++i) {
        const Packed p = Unpack(values_, at);
        values.push_back(Unpacked(values_, p));
        at = p.end;
    }
    return values;
}

// The pointer refers to extra_->found and stays valid only until the next FindValue, SetValue or
// RemoveValue on this key.
const RegistryValue* RegistryKey::FindValue(std::u16string_view name) const {
    const std::size_t at = ValueOffset(name);
    if (at == std::string::npos) return nullptr;
    if (!extra_) extra_ = std::make_unique<Extra>();
    extra_->found = std::make_unique<RegistryValue>(Unpacked(values_, Unpack(values_, at)));
    return extra_->found.get();
}

// The last FindValue result is dropped first, since the stored bytes are about to change.
void RegistryKey::SetValue(RegistryValue value) {
    if (extra_) extra_->found.reset();
    const std::size_t at = ValueOffset(value.name);
    if (at != std::string::npos) {
        // The stored name keeps its spelling, as Windows does.
        const Packed old = Unpack(values_, at);
        std::string record;
        Pack(record, NameOf(values_, old), value.type, value.data);
        // At the same size, later records keep their offsets and the index stays valid.
        if (record.size() == old.end - at) {
            values_.replace(at, record.size(), record);
        } else {
            values_.replace(at, old.end - at, record);
            DropValueIndex();
        }
        return;
    }
    // A new name is appended at the end, and an existing index is extended in place with it at
    // position valueCount_.
    const std::size_t end = values_.size();
    Pack(values_, value.name, value.type, value.data);
    if (extra_ && extra_->valueIndex) {
        extra_->valueOffsets.push_back(end);
        extra_->valueIndex->emplace(RegistryUpper(value.name), valueCount_);
    }
    ++valueCount_;
}

// Removing a record shifts every later one, so the index is dropped.
bool RegistryKey::RemoveValue(std::u16string_view name) {
    const std::size_t at = ValueOffset(name);
    if (at == std::string::npos) return false;
    values_.erase(at, Unpack(values_, at).end - at);
    --valueCount_;
    DropValueIndex();
    return true;
}

// Makes this tree hold other's content while keeping the RegistryKey objects of names found in
// both, so pointers to them stay valid. Keys only this tree had are detached (parent null) and
// moved into removed; keys only other had are moved in. Pairs are taken from an explicit stack
// rather than by recursion.
void RegistryKey::TakeContentOf(RegistryKey& other,
                                std::vector<std::unique_ptr<RegistryKey>>& removed) {
    std::vector<std::pair<RegistryKey*, RegistryKey*>> pending{{this, &other}};
    while (!pending.empty()) {
        auto [mine, theirs] = pending.back();
        pending.pop_back();
        // The index would point into bytes that are about to be replaced.
        mine->DropValueIndex();
        mine->values_ = std::move(theirs->values_);
        mine->valueCount_ = std::exchange(theirs->valueCount_, 0);
        theirs->values_.clear();
        mine->writeTime_ = theirs->writeTime_;
        mine->isLink_ = theirs->isLink_;
        // The subkey list is rebuilt below in sorted order, so any slot table would hold stale
        // places.
        if (mine->extra_) {
            mine->extra_->valueIndex.reset();
            std::vector<std::uint32_t>().swap(mine->extra_->subkeySlots);
        }
        mine->SetClassName(theirs->ClassName());
        if (mine->extra_ || theirs->extra_) {
            mine->MakeExtra().otherOptions = theirs->extra_
                                                 ? std::move(theirs->extra_->otherOptions)
                                                 : std::vector<std::string>{};
        }
        // Both lists must be sorted by CompareNames for the side-by-side walk.
        mine->SortSubkeys();
        theirs->SortSubkeys();
        if (theirs->extra_) std::vector<std::uint32_t>().swap(theirs->extra_->subkeySlots);

        // Both lists are in order: walk them side by side.
        std::vector<std::unique_ptr<RegistryKey>> merged;
        merged.reserve(theirs->subkeys_.size());
        std::size_t m = 0;
        for (auto& sub : theirs->subkeys_) {
            while (m < mine->subkeys_.size() &&
                   CompareNames(mine->subkeys_[m]->name_, sub->name_) < 0) {
                // A name only this tree had: it is detached but kept alive in removed, so Attached
                // tells its holders that it is gone.
                mine->subkeys_[m]->parent_ = nullptr;
                removed.push_back(std::move(mine->subkeys_[m++]));
            }
            if (m < mine->subkeys_.size() &&
                CompareNames(mine->subkeys_[m]->name_, sub->name_) == 0) {
                merged.push_back(std::move(mine->subkeys_[m++]));
                // Same name: this tree's object is kept, and its content is merged with theirs on
                // a later turn.
                pending.emplace_back(merged.back().get(), sub.get());
            } else {
                // Only in other: the object itself moves over and is given its new parent.
                sub->parent_ = mine;
                merged.push_back(std::move(sub));
            }
        }
        for (; m < mine->subkeys_.size(); ++m) {
            mine->subkeys_[m]->parent_ = nullptr;
            removed.push_back(std::move(mine->subkeys_[m]));
        }
        mine->subkeys_ = std::move(merged);
        mine->subkeysSorted_ = true;
    }
    // The matched subkeys of `other` are empty now; freeing them is cheap.
    other.subkeys_.clear();
}

// ---- RegistryHive ---------------------------------------------------------------------------

struct RegistryHive::Change {
    std::vector<std::u16string> path;    // names from the hive's root
    std::optional<RegistryValue> value;  // none: the key was created
    // The write time the change gave its key, used again when the change is replayed.
    std::uint64_t time = 0;
};

// Text hive at a host path, read at construction; a missing file gives an empty hive.
RegistryHive::RegistryHive(std::filesystem::path file, HiveRoot root)
    : file_(std::move(file)), hiveRoot_(root), root_(std::make_unique<RegistryKey>(u"")) {
    Load();
}

// Text hive found through the machine's root folder at place; file_ is kept for messages.
RegistryHive::RegistryHive(const MachineRoot& machine, std::string place, HiveRoot root)
    : file_(machine.Folder() / place),
      machineRoot_(&machine),
      place_(std::move(place)),
      hiveRoot_(root),
      root_(std::make_unique<RegistryKey>(u"")) {
    Load();
}

// regf hive from one or more files; problem starts the load error, and LoadRegf adds to it.
RegistryHive::RegistryHive(std::vector<RegfMount> mounts, HiveRoot root, std::string problem)
    : file_(mounts.empty() ? std::filesystem::path() : mounts.front().file),
      hiveRoot_(root),
      root_(std::make_unique<RegistryKey>(u"")),
      loadError_(std::move(problem)),
      mounts_(std::move(mounts)) {
    LoadRegf();
}

RegistryHive::RegistryHive(const MachineRoot& machine, std::vector<RegfMount> mounts, HiveRoot root,
                           std::string problem)
    : file_(mounts.empty() ? std::filesystem::path() : mounts.front().file),
      machineRoot_(&machine),
      hiveRoot_(root),
      root_(std::make_unique<RegistryKey>(u"")),
      loadError_(std::move(problem)),
      mounts_(std::move(mounts)) {
    LoadRegf();
}

RegistryHive::~RegistryHive() = default;

namespace {

// Joins messages with "; ".
void AddProblem(std::string& problems, const std::string& problem) {
    if (!problems.empty()) problems += "; ";
    problems += problem;
}

// The link a running system has and an offline SYSTEM hive lacks: CurrentControlSet to the
// control set that Select\Current names (1 when it names none).
void AddCurrentControlSet(RegistryKey& system) {
    // An existing CurrentControlSet is left alone.
    if (system.FindSubkey(u"CurrentControlSet")) return;
    std::uint32_t current = 1;
    if (const RegistryKey* select = system.FindSubkey(u"Select")) {
        const RegistryValue* value = select->FindValue(u"Current");
        // Only a four-byte DWORD is read, copied in host byte order; anything else keeps the
        // default of 1.
        if (value && value->type == kRegDword && value->data.size() == 4) {
            std::memcpy(&current, value->data.data(), 4);
        }
    }
    // Numbers outside 1 to 999 do not fit three digits, and no link is made.
    if (current == 0 || current > 999) return;
    std::string digits = std::to_string(current);
    // Padded to three digits: 1 gives "ControlSet001" and 12 gives "ControlSet012".
    digits.insert(0, 3 - digits.size(), '0');
    const std::u16string name = u"ControlSet" + std::u16string(digits.begin(), digits.end());
    // The link is made only when its target exists.
    if (!system.FindSubkey(name)) return;
    RegistryKey& link = system.AddSubkey(u"CurrentControlSet");
    // The target is stored as UTF-16 without a terminator, for example
    // "\Registry\Machine\SYSTEM\ControlSet001" under a key named SYSTEM; FollowLink reads it back.
    link.SetLink(true);
    link.SetValue({u"SymbolicLinkValue", kRegLink,
                   Utf16Bytes(u"\\Registry\\Machine\\" + system.Name() + u"\\" + name, false)});
}

}  // namespace

// Mounts each regf file under the root, or under a subkey named by the mount's key. Problems are
// collected instead of stopping, so one bad file leaves the others readable.
void RegistryHive::LoadRegf() {
    parse_.format = RegistryFileFormat::Missing;
    for (const RegfMount& mount : mounts_) {
        // AddSubkey reuses an existing key of that name, so two mounts with the same key share it.
        RegistryKey& at = mount.key.empty() ? *root_ : root_->AddSubkey(mount.key);
        // libhivex opens what it is given by path: it is given the file this process opened
        // through the machine's root, never a path the machine's folders could lead elsewhere.
        FolderEntry entry;
        FileDescriptor fd;
        Outcome opened = MountEntry(mount, entry);
        if (opened)
            opened =
                OpenRegularAt(entry.folder.Get(), entry.name, O_RDONLY, fd, mount.file.string());
        if (!opened) {
            AddProblem(loadError_, opened.Cause());
            continue;
        }
        const std::filesystem::path file = DescriptorPath(fd.Get());
        const std::optional<RegfHeader> header = ReadRegfHeader(file);
        // regfUnclean_ records an unclean header for the life of the hive; the file is still
        // loaded as it is.
        if (header && header->isRegf && !header->Clean()) {
            regfUnclean_ = true;
            AddProblem(loadWarning_,
                       mount.file.string() +
                           ": not shut down cleanly (newer data may wait in its .LOG1 and .LOG2 "
                           "files); it is read as it is and never written");
        }
        if (const Outcome loaded = LoadRegfHive(file, at, mount.file.string()); !loaded) {
            AddProblem(loadError_, loaded.Cause());
        }
    }
    // Only a machine hive gets the CurrentControlSet link, and only under its SYSTEM key.
    if (hiveRoot_ == HiveRoot::LocalMachine) {
        if (RegistryKey* system = root_->FindSubkey(u"SYSTEM")) AddCurrentControlSet(*system);
    }
}

// Sorts changes_ into one list per mount file. The first mount in order that either has no key or
// has the change's first name takes the change: whole in the first case, with its first name cut
// off in the second. Example: with mounts SYSTEM and SOFTWARE, the path SOFTWARE\A\B goes to the
// second as A\B.
std::int32_t RegistryHive::SaveRegf() {
    std::vector<std::vector<RegfChange>> perFile(mounts_.size());
    for (const Change& change : changes_) {
        bool placed = false;
        for (std::size_t i = 0; i < mounts_.size() && !placed; ++i) {
            const RegfMount& mount = mounts_[i];
            if (mount.key.empty()) {
                perFile[i].push_back({change.path, change.value});
                placed = true;
            } else if (!change.path.empty() && RegistryNamesEqual(change.path[0], mount.key)) {
                perFile[i].push_back(
                    {std::vector<std::u16string>(change.path.begin() + 1, change.path.end()),
                     change.value});
                placed = true;
            }
        }
        // A change that no file can hold fails the whole save before any file is touched.
        if (!placed) {
            saveError_ = "no hive file of the installation holds that key";
            return kRegAccessDenied;
        }
    }
    // Only files with changes are opened; changes_ is cleared only after every one of them was
    // written.
    for (std::size_t i = 0; i < mounts_.size(); ++i) {
        if (perFile[i].empty()) continue;
        FolderEntry entry;
        Outcome written = MountEntry(mounts_[i], entry);
        if (written) written = ApplyRegfChanges(entry, mounts_[i].file.string(), perFile[i]);
        if (!written) {
            saveError_ = written.Cause();
            return kRegIoFailed;
        }
    }
    changes_.clear();
    return kRegSuccess;
}

// Found through the machine's root when there is one, else as a host path.
Outcome RegistryHive::MountEntry(const RegfMount& mount, FolderEntry& entry) const {
    if (machineRoot_) return machineRoot_->EntryOf(mount.place, entry);
    return EntryOfHostPath(mount.file, entry);
}

Outcome RegistryHive::Entry(FolderEntry& entry) const {
    if (machineRoot_) return machineRoot_->EntryOf(place_, entry);
    return EntryOfHostPath(file_, entry);
}

// Reads the text hive once; a read error is kept in loadError_, and the tree holds whatever was
// parsed.
void RegistryHive::Load() {
    FolderEntry entry;
    if (const Outcome found = Entry(entry); !found) {
        // No folder to hold it: an empty hive, as for a missing file.
        if (errno != ENOENT) loadError_ = file_.string() + ": cannot be read: " + found.Cause();
        return;
    }
    loadError_ = ReadHiveFile(entry, file_, hiveRoot_, *root_, parse_, stamp_);
    // Keys under another root become a warning that names the first such line and the count.
    if (parse_.foreignKeyCount > 0) {
        loadWarning_ = file_.string() + ":" + std::to_string(parse_.foreignKeyLine) + ": " +
                       std::to_string(parse_.foreignKeyCount) +
                       " key(s) of another root; the file will not be written";
    }
}

// Builds saveError_ from the file name, what, and the error's text, and turns the errno into a
// status.
std::int32_t RegistryHive::Failed(int error, std::string_view what) {
    saveError_ = file_.string() + ": " + std::string(what) + ErrnoText(error);
    return StatusFromErrno(error);
}

// A key detached by TakeContentOf no longer reaches root_, and callers report it as deleted.
bool RegistryHive::Attached(const RegistryKey& key) const {
    const RegistryKey* top = &key;
    while (top->Parent()) top = top->Parent();
    return top == root_.get();
}

// Resolves a link key through its SymbolicLinkValue, a UTF-16 registry path. Returns null past
// kMaxLinkDepth, when the value is missing, or when the path lies outside this hive's root.
RegistryKey* RegistryHive::FollowLink(RegistryKey& link, int depth) {
    if (depth > kMaxLinkDepth) return nullptr;
    const RegistryValue* target = link.FindValue(u"SymbolicLinkValue");
    if (!target) return nullptr;
    // Trailing NUL units are trimmed, whether or not the writer stored one.
    std::u16string path = Utf16FromBytes(target->data);
    while (!path.empty() && path.back() == 0) path.pop_back();
    // Wine links name their target from the root of the whole registry.
    if (hiveRoot_ == HiveRoot::LocalMachine) {
        constexpr std::u16string_view kPrefix = u"\\Registry\\Machine";
        if (!StartsWithIgnoringCase(path, kPrefix)) return nullptr;
        path.erase(0, kPrefix.size());
    } else {
        constexpr std::u16string_view kPrefix = u"\\Registry\\User\\";
        if (!StartsWithIgnoringCase(path, kPrefix)) return nullptr;
        const std::size_t sidEnd = path.find(u'\\', kPrefix.size());
        path.erase(0, sidEnd == std::u16string::npos ? path.size() : sidEnd);
    }
    // depth is passed on, so links that lead to links count toward one limit.
    return Walk(*root_, path, false, nullptr, depth, nullptr);
}

// Follows path from from one name at a time, following links on the way. With create, missing
// names are added and stamped with the current time along with their parent, and the first one
// added is reported in *firstCreated. level tracks absolute depth, so no created key goes deeper
// than kMaxKeyDepth.
RegistryKey* RegistryHive::Walk(RegistryKey& from, std::u16string_view path, bool create,
                                RegistryKey** firstCreated, int depth, bool* tooDeep) {
    RegistryKey* current = &from;
    // Without create the depth is never checked, so it is not computed.
    std::size_t level = create ? from.Depth() : 0;
    for (std::u16string_view name : SplitPath(path)) {
        RegistryKey* next = current->FindSubkey(name);
        if (!next) {
            if (!create) return nullptr;
            if (level + 1 > kMaxKeyDepth) {
                if (tooDeep) *tooDeep = true;
                return nullptr;
            }
            next = &current->AddSubkey(name);
            next->SetWriteTime(FileTimeNow());
            current->SetWriteTime(next->WriteTime());
            if (firstCreated && !*firstCreated) *firstCreated = next;
        } else if (next->IsLink()) {
            next = FollowLink(*next, depth + 1);
            if (!next) return nullptr;
            // A link can lead anywhere in the hive, so the depth starts again from the target's
            // own depth; the increment below restores it.
            if (create) level = next->Depth() - 1;
        }
        current = next;
        ++level;
    }
    return current;
}

RegistryKey* RegistryHive::Find(RegistryKey& from, std::u16string_view path) {
    return Walk(from, path, false, nullptr, 0, nullptr);
}

namespace {

// Names from the root down, without the root's own, so the root gives an empty path.
std::vector<std::u16string> PathOf(const RegistryKey& key) {
    std::vector<std::u16string> path;
    for (const RegistryKey* k = &key; k->Parent(); k = k->Parent()) path.push_back(k->Name());
    std::reverse(path.begin(), path.end());
    return path;
}

}  // namespace

// A path that already exists in full is returned without a save.
std::int32_t RegistryHive::CreateKey(RegistryKey& from, std::u16string_view path,
                                     RegistryKey*& key) {
    key = nullptr;
    if (!Attached(from)) return kRegKeyDeleted;
    if (RegistryKey* found = Find(from, path)) {
        key = found;
        return kRegSuccess;
    }
    // Nothing is created in a hive that must not be written.
    if (!Writable()) return kRegAccessDenied;
    RegistryKey* first = nullptr;
    bool tooDeep = false;
    RegistryKey* created = Walk(from, path, true, &first, 0, &tooDeep);
    if (!created) {
        // Keys made before the failure are removed again by removing the first one, which holds
        // the rest.
        if (first) first->Parent()->RemoveSubkey(first->Name());
        return tooDeep ? kRegInvalidParameter : kRegNotFound;
    }
    if (first) {
        // One change records the deepest key; ApplyChanges creates every missing name along its
        // path when it replays it.
        changes_.push_back({PathOf(*created), std::nullopt, created->WriteTime()});
        // Saved at once; on failure the change and the new keys are undone, leaving memory as it
        // was.
        const std::int32_t status = Save();
        if (status != kRegSuccess) {
            changes_.pop_back();
            first->Parent()->RemoveSubkey(first->Name());
            return status;
        }
    }
    key = created;
    return kRegSuccess;
}

// Sets the value in memory, records the change and saves; on failure the old value, or its
// absence, and the old write time are put back.
std::int32_t RegistryHive::SetValue(RegistryKey& key, RegistryValue value) {
    if (!Attached(key)) return kRegKeyDeleted;
    if (!Writable()) return kRegAccessDenied;
    std::optional<RegistryValue> before;
    // Copied, since the pointer from FindValue dies at the next SetValue.
    if (const RegistryValue* old = key.FindValue(value.name)) before = *old;
    const std::uint64_t timeBefore = key.WriteTime();
    // Kept because value is moved into the key below.
    const std::u16string name = value.name;
    const std::uint64_t now = FileTimeNow();
    changes_.push_back({PathOf(key), value, now});
    key.SetValue(std::move(value));
    key.SetWriteTime(now);
    const std::int32_t status = Save();
    if (status != kRegSuccess) {
        changes_.pop_back();
        if (before) {
            key.SetValue(std::move(*before));
        } else {
            key.RemoveValue(name);
        }
        key.SetWriteTime(timeBefore);
    }
    return status;
}

// Replays changes_ in order onto root, a tree just read from the file: missing keys are created
// with the change's time, and values are set.
void RegistryHive::ApplyChanges(RegistryKey& root) const {
    for (const Change& change : changes_) {
        RegistryKey* key = &root;
        for (const std::u16string& name : change.path) {
            bool created = false;
            RegistryKey* next = &key->AddSubkey(name, &created);
            if (created) {
                next->SetWriteTime(change.time);
                key->SetWriteTime(change.time);
            }
            key = next;
        }
        if (change.value) {
            key->SetValue(*change.value);
            key->SetWriteTime(change.time);
        }
    }
}

// Writes the hive. Under a lock file it rereads the file if its stamp changed and replays changes_
// onto it, then writes a temporary file, syncs it and renames it over the hive.
std::int32_t RegistryHive::Save() {
    saveError_.clear();
    if (!Writable()) {
        // The message gives the reason: the load error, or failing that the load warning.
        saveError_ = (loadError_.empty() ? loadWarning_ : loadError_) +
                     (loadError_.empty() ? "" : "; the file will not be written");
        return kRegAccessDenied;
    }
    if (!mounts_.empty()) return SaveRegf();
    // The file's folder, the link in its place followed to the file it names (the link stays).
    FolderEntry entry;
    if (const Outcome found = Entry(entry); !found) return Failed(errno != 0 ? errno : EIO, "");
    const int folder = entry.folder.Get();
    const std::string& name = entry.name;
    const std::filesystem::path target = file_;

    HiveLock lock;
    // The lock file lies beside the hive with a leading dot, and is held until this function
    // returns.
    if (const int error = lock.Acquire(folder, "." + name + ".lock"); error != 0) {
        return Failed(error, "its lock file cannot be taken: ");
    }
    struct stat old {};
    // A missing file is fine; anything but a regular file at that name refuses the save.
    const bool exists = ::fstatat(folder, name.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0;
    if (exists && !S_ISREG(old.st_mode)) {
        saveError_ = file_.string() + " is " + std::string(FileKind(old.st_mode)) +
                     ", not a file; it is not written";
        return kRegAccessDenied;
    }
    const RegistryKey* text = root_.get();
    std::unique_ptr<RegistryKey> fresh;
    RegistryParseResult freshParse;
    RegistryFileStamp freshStamp;
    if (StampOf(exists ? &old : nullptr) != stamp_) {
        // Another process saved since: its file plus this process's changes is what to write.
        fresh = std::make_unique<RegistryKey>(u"");
        std::string error = ReadHiveFile(entry, target, hiveRoot_, *fresh, freshParse, freshStamp);
        // A file that now holds keys of another root would lose them if it were rewritten from
        // this tree.
        if (error.empty() && freshParse.foreignKeyCount > 0) {
            error = target.string() + ":" + std::to_string(freshParse.foreignKeyLine) +
                    ": keys of another root";
        }
        if (!error.empty()) {
            loadError_ = error + " (written by another program)";
            saveError_ = loadError_ + "; the file will not be written";
            return kRegAccessDenied;
        }
        ApplyChanges(*fresh);
        text = fresh.get();
    }
    // arch and relativeTo come from whichever parse describes the file being replaced.
    const RegistryParseResult& header = fresh ? freshParse : parse_;

    // One temporary name under the lock: a save that was killed leaves at most this file,
    // and the next save replaces it.
    const std::string temp = "." + name + ".saving";
    ::unlinkat(folder, temp.c_str(), 0);
    FileDescriptor fd(
        ::openat(folder, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd.Valid()) return Failed(errno, "");
    int error = 0;
    if (exists) {
        // Keep the owner (a save run as root must not take the user's file), else the group.
        if ((old.st_uid != ::geteuid() || old.st_gid != ::getegid()) &&
            ::fchown(fd.Get(), old.st_uid, old.st_gid) != 0) {
            // When the full chown fails, only the group is set; that result is not checked.
            [[maybe_unused]] const int ignored =
                ::fchown(fd.Get(), static_cast<uid_t>(-1), old.st_gid);
        }
    }
    // The old permission bits, including setuid, setgid and sticky, or else 0644; fchmod after
    // creation keeps the umask from narrowing them.
    const mode_t mode = exists ? (old.st_mode & 07777) : 0644;
    if (::fchmod(fd.Get(), mode) != 0) error = errno;
    // Each chunk goes through WriteAll; when the writer returns false, errno is taken as the
    // reason.
    if (error == 0 && !WriteWineRegistry(*text, hiveRoot_, header.arch, header.relativeTo,
                                         [&](std::string_view bytes) {
                                             return fd.WriteAll(bytes.data(), bytes.size());
                                         })) {
        error = errno;
    }
    // The data reaches the disk before the rename makes it the hive, so a crash leaves either the
    // old file or the new one whole.
    if (error == 0 && ::fsync(fd.Get()) != 0) error = errno;
    if (!fd.Close() && error == 0) error = errno;
    if (error == 0 && ::renameat(folder, temp.c_str(), folder, name.c_str()) != 0) error = errno;
    // Any failure removes the temporary file and leaves the hive file as it was.
    if (error != 0) {
        ::unlinkat(folder, temp.c_str(), 0);
        return Failed(error, "");
    }
    // The rename itself must reach the disk too.
    FileDescriptor dir(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.Valid()) ::fsync(dir.Get());

    struct stat written {};
    // The stamp of what was just written, so this process's next save does not mistake its own
    // file for another writer's.
    stamp_ = StampOf(::fstatat(folder, name.c_str(), &written, AT_SYMLINK_NOFOLLOW) == 0 ? &written
                                                                                         : nullptr);
    if (fresh) {
        // The tree takes the reread content while keeping the key objects that callers hold; keys
        // the other writer removed are detached into removed_.
        root_->TakeContentOf(*fresh, removed_);
        parse_.arch = freshParse.arch;
        parse_.relativeTo = freshParse.relativeTo;
    }
    parse_.format = RegistryFileFormat::Wine;
    changes_.clear();
    return kRegSuccess;
}

}  // namespace tandrel::platform
