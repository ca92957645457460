#include "platform/regf_hive.h"

#include <fcntl.h>
#include <hivex.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "platform/codepage.h"
#include "platform/file_descriptor.h"
#include "platform/machine_root.h"

namespace tandrel::platform {
namespace {

// Where the fields sit in the base block.
constexpr std::size_t kSequence1At = 4;
constexpr std::size_t kSequence2At = 8;
constexpr std::size_t kHeaderTimeAt = 12;
constexpr std::size_t kBinsSizeAt = 40;
constexpr std::size_t kFileNameAt = 48;
constexpr std::size_t kChecksumAt = 508;

constexpr std::uint32_t kNoCell = 0xFFFFFFFF;

std::uint32_t Read32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
           std::uint32_t{p[3]} << 24;
}

void Put16(std::vector<std::uint8_t>& out, std::size_t at, std::uint16_t v) {
    out[at] = static_cast<std::uint8_t>(v);
    out[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

void Put32(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

void Put64(std::vector<std::uint8_t>& out, std::size_t at, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) out[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

void PutBytes(std::vector<std::uint8_t>& out, std::size_t at, std::string_view bytes) {
    std::memcpy(out.data() + at, bytes.data(), bytes.size());
}

std::uint32_t BaseBlockChecksum(const std::uint8_t* block) {
    std::uint32_t sum = 0;
    for (std::size_t at = 0; at < kChecksumAt; at += 4) sum ^= Read32(block + at);
    return sum;
}

// Windows stores 1 for a sum of 0 and ~1 for one of ~0.
std::uint32_t StoredChecksum(const std::uint8_t* block) {
    const std::uint32_t sum = BaseBlockChecksum(block);
    return sum == 0 ? 1 : sum == kNoCell ? kNoCell - 1 : sum;
}

// The base block of a file: 0 and its bytes, or the errno of the failure (EILSEQ when the file
// is shorter than a base block); the file's size too.
int ReadBaseBlock(const std::filesystem::path& file, std::vector<std::uint8_t>& block,
                  std::uint64_t& size) {
    // Looked at before it is opened: a FIFO or device is never read.
    const FileDescriptor look(::open(file.c_str(), O_PATH | O_CLOEXEC));
    if (!look.Valid()) return errno;
    struct stat st {};
    if (::fstat(look.Get(), &st) != 0) return errno;
    if (!S_ISREG(st.st_mode)) return EISDIR;
    FileDescriptor fd(ReopenChecked(look.Get(), O_RDONLY));
    if (!fd.Valid()) return errno;
    size = static_cast<std::uint64_t>(st.st_size);
    block.assign(kRegfBlockSize, 0);
    std::size_t got = 0;
    while (got < block.size()) {
        const ssize_t n = ::read(fd.Get(), block.data() + got, block.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        if (n == 0) return EILSEQ;
        got += static_cast<std::size_t>(n);
    }
    return 0;
}

RegfHeader HeaderOf(const std::vector<std::uint8_t>& block) {
    RegfHeader header;
    header.isRegf = std::memcmp(block.data(), "regf", 4) == 0;
    header.primarySequence = Read32(block.data() + kSequence1At);
    header.secondarySequence = Read32(block.data() + kSequence2At);
    return header;
}

struct HiveCloser {
    void operator()(hive_h* h) const { hivex_close(h); }
};
using Hive = std::unique_ptr<hive_h, HiveCloser>;

// What hivex hands out is malloc'ed.
struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
template <typename T>
using Malloced = std::unique_ptr<T, FreeDeleter>;

std::string Errno(int error) {
    return ErrnoText(error != 0 ? error : EIO);
}

static_assert(sizeof(hive_type) == sizeof(std::uint32_t));

// Any 32-bit type number into the library's enum field, which it only stores.
void SetType(hive_set_value& value, std::uint32_t type) {
    std::memcpy(&value.t, &type, sizeof type);
}

// ---- reading --------------------------------------------------------------------------------

Outcome ReadValues(hive_h* h, hive_node_h node, RegistryKey& key) {
    errno = 0;
    const Malloced<hive_value_h> values(hivex_node_values(h, node));
    if (!values) return Outcome::Failure("values unreadable: " + Errno(errno));
    for (const hive_value_h* v = values.get(); *v != 0; ++v) {
        errno = 0;
        const Malloced<char> name(hivex_value_key(h, *v));
        if (!name) return Outcome::Failure("value name unreadable: " + Errno(errno));
        // A stored type may be any 32-bit number, which the enum cannot hold: hivex writes it
        // into plain storage read back as a number.
        std::uint32_t type = 0;
        std::size_t length = 0;
        errno = 0;
        const Malloced<char> data(
            hivex_value_value(h, *v, reinterpret_cast<hive_type*>(&type), &length));
        if (!data && (length > 0 || errno != 0)) {
            return Outcome::Failure("value data unreadable: " + Errno(errno));
        }
        key.SetValue({Utf8ToUtf16(name.get()), type, std::string(data ? data.get() : "", length)});
    }
    key.Compact();
    return {};
}

struct PendingNode {
    hive_node_h node;
    RegistryKey* key;
    std::size_t depth;
};

Outcome ReadTree(hive_h* h, RegistryKey& root) {
    // Keys are walked on a list, not the stack; a key met twice is a loop in a broken or hostile
    // file, which would otherwise be walked without end.
    std::vector<PendingNode> pending{{hivex_root(h), &root, 0}};
    if (pending.front().node == 0) return Outcome::Failure("no root key: " + Errno(errno));
    std::unordered_set<hive_node_h> seen{pending.front().node};
    while (!pending.empty()) {
        const PendingNode at = pending.back();
        pending.pop_back();
        const std::int64_t time = hivex_node_timestamp(h, at.node);
        at.key->SetWriteTime(time > 0 ? static_cast<std::uint64_t>(time) : 0);
        if (Outcome read = ReadValues(h, at.node, *at.key); !read) return read;

        errno = 0;
        const Malloced<hive_node_h> children(hivex_node_children(h, at.node));
        if (!children) return Outcome::Failure("subkeys unreadable: " + Errno(errno));
        if (children.get()[0] != 0 && at.depth + 1 > kMaxKeyDepth) {
            return Outcome::Failure("keys nested deeper than " + std::to_string(kMaxKeyDepth) +
                                    " levels");
        }
        for (const hive_node_h* child = children.get(); *child != 0; ++child) {
            if (!seen.insert(*child).second)
                return Outcome::Failure("a key is listed twice or below itself");
            errno = 0;
            const Malloced<char> name(hivex_node_name(h, *child));
            if (!name) return Outcome::Failure("key name unreadable: " + Errno(errno));
            std::u16string name16 = Utf8ToUtf16(name.get());
            if (name16.size() > kMaxKeyNameLength) {
                return Outcome::Failure("key name longer than " +
                                        std::to_string(kMaxKeyNameLength) + " characters");
            }
            pending.push_back({*child, &at.key->AddSubkey(name16), at.depth + 1});
        }
    }
    return {};
}

// ---- writing --------------------------------------------------------------------------------

// Offsets of the cells in the one hive bin, relative to the bin's start like every cell offset.
constexpr std::size_t kBinAt = kRegfBlockSize;
constexpr std::uint32_t kRootCell = 0x20;
constexpr std::string_view kRootName = "ROOT";
constexpr std::uint32_t kRootCellSize = (4 + 76 + kRootName.size() + 7) / 8 * 8;
constexpr std::uint32_t kSecurityCell = kRootCell + kRootCellSize;

// A self-relative security descriptor: SYSTEM and Administrators may do all, everyone may read;
// subkeys inherit it. hivex copies the root's security cell to every key it adds.
std::string SecurityDescriptor() {
    auto le16 = [](std::uint16_t v) { return std::string{char(v & 0xFF), char(v >> 8)}; };
    auto le32 = [&](std::uint32_t v) { return le16(v & 0xFFFF) + le16(v >> 16); };
    auto sid = [&](std::uint8_t authority, std::initializer_list<std::uint32_t> subs) {
        std::string s{char(1), char(subs.size()), 0, 0, 0, 0, 0, char(authority)};
        for (std::uint32_t sub : subs) s += le32(sub);
        return s;
    };
    const std::string system = sid(5, {18});
    const std::string admins = sid(5, {32, 544});
    const std::string everyone = sid(1, {0});
    constexpr std::uint8_t kAllowed = 0, kContainerInherit = 0x02;
    auto ace = [&](std::uint32_t mask, const std::string& who) {
        return std::string{char(kAllowed), char(kContainerInherit)} +
               le16(static_cast<std::uint16_t>(8 + who.size())) + le32(mask) + who;
    };
    constexpr std::uint32_t kKeyAllAccess = 0xF003F, kKeyRead = 0x20019;
    const std::string aces =
        ace(kKeyAllAccess, system) + ace(kKeyAllAccess, admins) + ace(kKeyRead, everyone);
    const std::string acl = std::string{2, 0} + le16(static_cast<std::uint16_t>(8 + aces.size())) +
                            le16(3) + le16(0) + aces;
    constexpr std::uint16_t kSelfRelative = 0x8000, kDaclPresent = 0x0004;
    const std::uint32_t daclAt = 20;
    const std::uint32_t ownerAt = daclAt + static_cast<std::uint32_t>(acl.size());
    const std::uint32_t groupAt = ownerAt + static_cast<std::uint32_t>(admins.size());
    return std::string{1, 0} + le16(kSelfRelative | kDaclPresent) + le32(ownerAt) + le32(groupAt) +
           le32(0) + le32(daclAt) + acl + admins + system;
}

// A temporary file beside the one it replaces, made exclusively in that file's folder and
// removed on every way out unless it was renamed into place. libhivex writes it by its
// descriptor's path.
class TempFile {
public:
    ~TempFile() {
        if (!name_.empty()) ::unlinkat(folder_, name_.c_str(), 0);
    }
    std::string Path() const { return DescriptorPath(fd_.Get()); }
    const std::string& Name() const { return name_; }
    // 0 or the errno of the failure.
    int Create(const FolderEntry& beside) {
        folder_ = beside.folder.Get();
        for (int attempt = 0; attempt < 16; ++attempt) {
            std::uint32_t bits = 0;
            if (::getrandom(&bits, sizeof bits, 0) != static_cast<ssize_t>(sizeof bits))
                bits = static_cast<std::uint32_t>(::getpid()) + static_cast<std::uint32_t>(attempt);
            char suffix[16];
            std::snprintf(suffix, sizeof suffix, ".%08x", bits);
            std::string name = "." + beside.name + suffix;
            FileDescriptor fd(::openat(folder_, name.c_str(),
                                       O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
            if (fd.Valid()) {
                name_ = std::move(name);
                fd_ = std::move(fd);
                return 0;
            }
            if (errno != EEXIST) return errno;
        }
        return EEXIST;
    }
    FileDescriptor& Fd() { return fd_; }
    void Keep() { name_.clear(); }

private:
    int folder_ = -1;
    std::string name_;
    FileDescriptor fd_;
};

// Renames the written temporary file over the entry once its bytes are on disk (hivex does not
// flush; the rename must not reach the disk before them), with the owner and mode of `old` when
// given, and makes the rename itself durable.
Outcome ReplaceWith(TempFile& temp, const FolderEntry& file, std::string_view shown,
                    const struct stat* old) {
    const std::string what(shown);
    const FileDescriptor& fd = temp.Fd();
    if (old) {
        if ((old->st_uid != ::geteuid() || old->st_gid != ::getegid()) &&
            ::fchown(fd.Get(), old->st_uid, old->st_gid) != 0) {
            [[maybe_unused]] const int ignored =
                ::fchown(fd.Get(), static_cast<uid_t>(-1), old->st_gid);
        }
        if (::fchmod(fd.Get(), old->st_mode & 07777) != 0) return Outcome::FromErrno(errno, what);
    }
    if (::fsync(fd.Get()) != 0) return Outcome::FromErrno(errno, what);
    const int folder = file.folder.Get();
    if (::renameat(folder, temp.Name().c_str(), folder, file.name.c_str()) != 0)
        return Outcome::FromErrno(errno, what);
    temp.Keep();
    FileDescriptor dir(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.Valid()) ::fsync(dir.Get());
    return {};
}

// Copies the open file into a new file `name` of `folder`; 0 or the errno.
int CopyInto(int from, int folder, const std::string& name) {
    FileDescriptor out(
        ::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!out.Valid()) return errno;
    std::vector<char> buffer(1 << 16);
    off_t at = 0;
    for (;;) {
        const ssize_t n = ::pread(from, buffer.data(), buffer.size(), at);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        if (n == 0) break;
        if (!out.WriteAll(buffer.data(), static_cast<std::size_t>(n))) return errno;
        at += n;
    }
    if (::fsync(out.Get()) != 0) return errno;
    return out.Close() ? 0 : errno;
}

struct PendingWrite {
    const RegistryKey* key;
    hive_node_h node;
    std::size_t depth;
};

Outcome WriteValues(hive_h* h, hive_node_h node, const RegistryKey& key) {
    const std::vector<RegistryValue> values = key.Values();
    std::vector<std::string> names;
    names.reserve(values.size());
    std::vector<hive_set_value> set(values.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
        names.push_back(Utf16ToUtf8(values[i].name));
        set[i].key = names.back().data();
        SetType(set[i], values[i].type);
        set[i].len = values[i].data.size();
        set[i].value = const_cast<char*>(values[i].data.data());
    }
    if (hivex_node_set_values(h, node, set.size(), set.data(), 0) != 0) {
        return Outcome::Failure("values not written: " + Errno(errno));
    }
    return {};
}

Outcome WriteTree(hive_h* h, const RegistryKey& root) {
    std::vector<PendingWrite> pending{{&root, hivex_root(h), 0}};
    while (!pending.empty()) {
        const PendingWrite at = pending.back();
        pending.pop_back();
        if (Outcome written = WriteValues(h, at.node, *at.key); !written) {
            return written.Prefix(Utf16ToUtf8(at.key->Name()) + ": ");
        }
        if (at.key->SubkeyCount() > 0 && at.depth + 1 > kMaxKeyDepth) {
            return Outcome::Failure("keys nested deeper than " + std::to_string(kMaxKeyDepth) +
                                    " levels");
        }
        for (std::size_t i = 0; i < at.key->SubkeyCount(); ++i) {
            const RegistryKey& sub = at.key->Subkey(i);
            const hive_node_h child =
                hivex_node_add_child(h, at.node, Utf16ToUtf8(sub.Name()).c_str());
            if (child == 0) {
                return Outcome::Failure(Utf16ToUtf8(sub.Name()) +
                                        ": key not added: " + Errno(errno));
            }
            pending.push_back({&sub, child, at.depth + 1});
        }
    }
    return {};
}

}  // namespace

std::optional<RegfHeader> ReadRegfHeader(const std::filesystem::path& file) {
    std::vector<std::uint8_t> block;
    std::uint64_t size = 0;
    if (ReadBaseBlock(file, block, size) != 0) return std::nullopt;
    return HeaderOf(block);
}

Outcome LoadRegfHive(const std::filesystem::path& file, RegistryKey& root, std::string_view shown) {
    const std::string name = shown.empty() ? file.string() : std::string(shown);
    const std::string where = name + ": ";
    std::vector<std::uint8_t> block;
    std::uint64_t size = 0;
    if (const int error = ReadBaseBlock(file, block, size); error == EILSEQ) {
        return Outcome::Failure(where + "shorter than a registry hive's header");
    } else if (error != 0) {
        return Outcome::FromErrno(error, name);
    }
    if (!HeaderOf(block).isRegf) return Outcome::Failure(where + "not a registry hive");
    if (size > kMaxHiveFileSize) {
        return Outcome::Failure(where + "larger than " + std::to_string(kMaxHiveFileSize >> 20) +
                                " MiB");
    }
    // hivex reads a cut file up to its cut; the header tells how much there should be.
    const std::uint64_t bins = Read32(block.data() + kBinsSizeAt);
    if (size < kRegfBlockSize + bins) {
        return Outcome::Failure(where + "truncated (" + std::to_string(size) + " of " +
                                std::to_string(kRegfBlockSize + bins) + " bytes)");
    }
    // hivex checks the sum too, but says no more than EINVAL.
    if (Read32(block.data() + kChecksumAt) != StoredChecksum(block.data())) {
        return Outcome::Failure(where + "header checksum wrong");
    }
    errno = 0;
    const Hive h(hivex_open(file.c_str(), 0));
    if (!h) {
        // The file was readable a moment ago: what hivex refuses is its contents, whatever its
        // errno says ("No such file or directory" for a bin that is not one).
        const int error = errno != 0 ? errno : EIO;
        if (error == ENOMEM) return Outcome::FromErrno(error, name);
        return Outcome::Failure(where + "damaged registry hive (" + ErrnoText(error) + ")");
    }
    return ReadTree(h.get(), root).Prefix(where);
}

std::vector<std::uint8_t> EmptyRegfHive() {
    std::vector<std::uint8_t> hive(2 * kRegfBlockSize, 0);
    std::uint64_t now = FileTimeNow();

    // The base block.
    PutBytes(hive, 0, "regf");
    Put32(hive, kSequence1At, 1);
    Put32(hive, kSequence2At, 1);
    Put32(hive, 20, 1);  // format 1.5, as from Windows XP on
    Put32(hive, 24, 5);
    Put32(hive, 28, 0);  // a primary file, not a log
    Put32(hive, 32, 1);  // direct memory load
    Put32(hive, 36, kRootCell);
    Put32(hive, kBinsSizeAt, kRegfBlockSize);
    Put32(hive, 44, 1);  // clustering factor
    PutBytes(hive, kFileNameAt, Utf16Bytes(u"tandrel.hive", false));

    // The hive bin and its cells; a cell's size is negative while it is in use.
    PutBytes(hive, kBinAt, "hbin");
    Put32(hive, kBinAt + 4, 0);
    Put32(hive, kBinAt + 8, kRegfBlockSize);

    const std::size_t nk = kBinAt + kRootCell;
    Put32(hive, nk, static_cast<std::uint32_t>(-static_cast<std::int32_t>(kRootCellSize)));
    PutBytes(hive, nk + 4, "nk");
    constexpr std::uint16_t kHiveEntry = 0x04, kNoDelete = 0x08, kCompressedName = 0x20;
    Put16(hive, nk + 6, kHiveEntry | kNoDelete | kCompressedName);
    Put32(hive, nk + 32, kNoCell);  // subkey lists
    Put32(hive, nk + 36, kNoCell);
    Put32(hive, nk + 44, kNoCell);  // value list
    Put32(hive, nk + 48, kSecurityCell);
    Put32(hive, nk + 52, kNoCell);  // class name
    Put16(hive, nk + 76, static_cast<std::uint16_t>(kRootName.size()));
    PutBytes(hive, nk + 80, kRootName);

    const std::string descriptor = SecurityDescriptor();
    const std::uint32_t skSize =
        (4 + 20 + static_cast<std::uint32_t>(descriptor.size()) + 7) / 8 * 8;
    const std::size_t sk = kBinAt + kSecurityCell;
    Put32(hive, sk, static_cast<std::uint32_t>(-static_cast<std::int32_t>(skSize)));
    PutBytes(hive, sk + 4, "sk");
    Put32(hive, sk + 8, kSecurityCell);  // the list of security cells is this one alone
    Put32(hive, sk + 12, kSecurityCell);
    Put32(hive, sk + 16, 1);  // used by the root
    Put32(hive, sk + 20, static_cast<std::uint32_t>(descriptor.size()));
    PutBytes(hive, sk + 24, descriptor);

    const std::uint32_t freeAt = kSecurityCell + skSize;
    Put32(hive, kBinAt + freeAt, kRegfBlockSize - freeAt);

    // Windows stores other sums for 0 and ~0, which readers that compare the plain XOR would
    // then refuse: a time a tick later avoids both.
    for (;; ++now) {
        Put64(hive, kHeaderTimeAt, now);
        Put64(hive, nk + 8, now);
        Put64(hive, kBinAt + 20, now);
        const std::uint32_t sum = BaseBlockChecksum(hive.data());
        if (sum != 0 && sum != kNoCell) {
            Put32(hive, kChecksumAt, sum);
            break;
        }
    }
    return hive;
}

Outcome WriteRegfHive(const std::filesystem::path& file, const RegistryKey& root) {
    const std::string where = file.string() + ": ";
    FolderEntry entry;
    if (Outcome found = EntryOfHostPath(file, entry); !found) return found;
    TempFile temp;
    if (const int error = temp.Create(entry); error != 0) {
        return Outcome::FromErrno(error, file.string());
    }
    const std::vector<std::uint8_t> empty = EmptyRegfHive();
    if (::fchmod(temp.Fd().Get(), 0644) != 0 || !temp.Fd().WriteAll(empty.data(), empty.size())) {
        return Outcome::FromErrno(errno, file.string());
    }
    {
        errno = 0;
        const Hive h(hivex_open(temp.Path().c_str(), HIVEX_OPEN_WRITE));
        if (!h) return Outcome::FromErrno(errno != 0 ? errno : EIO, file.string());
        if (Outcome written = WriteTree(h.get(), root); !written) return written.Prefix(where);
        if (hivex_commit(h.get(), nullptr, 0) != 0) {
            return Outcome::FromErrno(errno, file.string());
        }
    }
    return ReplaceWith(temp, entry, file.string(), nullptr);
}

std::filesystem::path RegfBackupPath(const std::filesystem::path& file) {
    return file.string() + ".tandrel.bak";
}

Outcome ApplyRegfChanges(const std::filesystem::path& file,
                         const std::vector<RegfChange>& changes) {
    FolderEntry entry;
    if (Outcome found = EntryOfHostPath(file, entry); !found) return found;
    return ApplyRegfChanges(entry, file.string(), changes);
}

Outcome ApplyRegfChanges(const FolderEntry& file, std::string_view shown,
                         const std::vector<RegfChange>& changes) {
    const std::string what(shown);
    const std::string where = what + ": ";
    FileDescriptor source;
    if (Outcome opened = OpenRegularAt(file.folder.Get(), file.name, O_RDONLY, source, what);
        !opened)
        return opened;
    const std::string sourcePath = DescriptorPath(source.Get());
    const std::optional<RegfHeader> header = ReadRegfHeader(sourcePath);
    if (!header || !header->isRegf) return Outcome::Failure(where + "not a registry hive");
    if (!header->Clean()) {
        return Outcome::Failure(where +
                                "not shut down cleanly (its logs hold newer data); not written");
    }
    struct stat old {};
    if (::fstat(source.Get(), &old) != 0) return Outcome::FromErrno(errno, what);

    // The original, once, beside it in the same folder: whatever goes wrong later, what Windows
    // wrote is kept.
    const std::string backup = file.name + ".tandrel.bak";
    struct stat kept {};
    if (::fstatat(file.folder.Get(), backup.c_str(), &kept, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT) return Outcome::FromErrno(errno, what + ".tandrel.bak");
        if (const int error = CopyInto(source.Get(), file.folder.Get(), backup); error != 0)
            return Outcome::FromErrno(error, what + ".tandrel.bak");
    }

    TempFile temp;
    if (const int made = temp.Create(file); made != 0) {
        return Outcome::FromErrno(made, what);
    }
    {
        errno = 0;
        const Hive h(hivex_open(sourcePath.c_str(), HIVEX_OPEN_WRITE));
        if (!h) return Outcome::FromErrno(errno != 0 ? errno : EIO, what);
        for (const RegfChange& change : changes) {
            hive_node_h node = hivex_root(h.get());
            for (const std::u16string& name : change.path) {
                const std::string utf8 = Utf16ToUtf8(name);
                errno = 0;
                hive_node_h child = hivex_node_get_child(h.get(), node, utf8.c_str());
                if (child == 0 && errno != 0) {
                    return Outcome::Failure(where + "key " + utf8 + " unreadable: " + Errno(errno));
                }
                if (child == 0) child = hivex_node_add_child(h.get(), node, utf8.c_str());
                if (child == 0) {
                    return Outcome::Failure(where + "key " + utf8 +
                                            " cannot be added: " + Errno(errno));
                }
                node = child;
            }
            if (!change.value) continue;
            std::string name = Utf16ToUtf8(change.value->name);
            hive_set_value value{};
            value.key = name.data();
            SetType(value, change.value->type);
            value.len = change.value->data.size();
            value.value = const_cast<char*>(change.value->data.data());
            if (hivex_node_set_value(h.get(), node, &value, 0) != 0) {
                return Outcome::Failure(where + "value " + name +
                                        " cannot be set: " + Errno(errno));
            }
        }
        if (hivex_commit(h.get(), temp.Path().c_str(), 0) != 0) {
            return Outcome::FromErrno(errno, what);
        }
    }
    // Only a hive that opens again replaces the file.
    {
        errno = 0;
        const Hive check(hivex_open(temp.Path().c_str(), 0));
        if (!check) {
            return Outcome::Failure(where + "the written hive does not open again (" +
                                    Errno(errno) + "); the file is left as it was");
        }
    }
    return ReplaceWith(temp, file, what, &old);
}

}  // namespace tandrel::platform
