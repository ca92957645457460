#include "platform/registry_hive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <iostream>
#include <utility>

namespace tandrel::platform {
namespace {

// Keys with this many values get a name index.
constexpr std::size_t kIndexedValueCount = 32;
// Link chains longer than this are taken as loops.
constexpr int kMaxLinkDepth = 16;

class UniqueFd {
public:
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() {
        if (fd_ >= 0) ::close(fd_);
    }
    int Get() const { return fd_; }
    // Closes now and reports whether the close succeeded (it can report a failed write).
    bool Close() {
        const int fd = std::exchange(fd_, -1);
        return fd < 0 || ::close(fd) == 0;
    }

private:
    int fd_;
};

std::int32_t StatusFromErrno(int error) {
    return (error == EACCES || error == EPERM || error == EROFS) ? kRegAccessDenied : kRegIoFailed;
}

bool WriteAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// 0 or the errno of the failure.
int ReadWholeFile(const std::filesystem::path& path, std::string& bytes) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.Get() < 0) return errno;
    struct stat info {};
    if (::fstat(fd.Get(), &info) != 0) return errno;
    if (!S_ISREG(info.st_mode)) return EISDIR;
    char buffer[1 << 16];
    for (;;) {
        const ssize_t n = ::read(fd.Get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (n == 0) return 0;
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
}

// Splits a "\"-separated path into its non-empty names.
std::vector<std::u16string_view> SplitPath(std::u16string_view path) {
    std::vector<std::u16string_view> parts;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find(u'\\', start);
        if (end == std::u16string_view::npos) end = path.size();
        if (end > start) parts.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

bool StartsWithIgnoringCase(std::u16string_view text, std::u16string_view prefix) {
    return text.size() >= prefix.size() &&
           RegistryNamesEqual(text.substr(0, prefix.size()), prefix);
}

}  // namespace

char16_t RegistryUpper(char16_t c) {
    if (c < 0x80) return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c;
    if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return static_cast<char16_t>(c - 32);
    if (c == 0xFF) return 0x178;
    if (c >= 0x100 && c <= 0x17F) {
        // Latin Extended-A pairs capital/small; which of the two is odd changes twice.
        const bool smallIsOdd = (c <= 0x137) || (c >= 0x14A && c <= 0x177);
        if (c == 0x130 || c == 0x131 || c == 0x138 || c == 0x149 || c == 0x17F) return c;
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

std::u16string RegistryUpper(std::u16string_view text) {
    std::u16string out(text);
    for (char16_t& c : out) c = RegistryUpper(c);
    return out;
}

bool RegistryNamesEqual(std::u16string_view a, std::u16string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i] != b[i] && RegistryUpper(a[i]) != RegistryUpper(b[i])) return false;
    }
    return true;
}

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

std::u16string Utf16FromBytes(std::string_view bytes) {
    std::u16string out;
    out.reserve(bytes.size() / 2);
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        out.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                            (static_cast<unsigned char>(bytes[i + 1]) << 8)));
    }
    return out;
}

std::uint64_t FileTimeNow() {
    using namespace std::chrono;
    const auto ticks =
        duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count() / 100;
    return static_cast<std::uint64_t>(ticks) + 116444736000000000ULL;
}

// ---- RegistryKey ----------------------------------------------------------------------------

RegistryKey::RegistryKey(std::u16string name, RegistryKey* parent)
    : name_(std::move(name)), upper_(RegistryUpper(name_)), parent_(parent) {}

std::size_t RegistryKey::LowerBound(std::u16string_view upper) const {
    const auto it = std::lower_bound(subkeys_.begin(), subkeys_.end(), upper,
                                     [](const std::unique_ptr<RegistryKey>& key,
                                        std::u16string_view u) { return key->upper_ < u; });
    return static_cast<std::size_t>(it - subkeys_.begin());
}

RegistryKey* RegistryKey::FindSubkey(std::u16string_view name) const {
    const std::u16string upper = RegistryUpper(name);
    const std::size_t i = LowerBound(upper);
    return (i < subkeys_.size() && subkeys_[i]->upper_ == upper) ? subkeys_[i].get() : nullptr;
}

RegistryKey& RegistryKey::AddSubkey(std::u16string_view name, bool* created) {
    const std::u16string upper = RegistryUpper(name);
    // Files list keys in order, so the common case appends.
    std::size_t i = subkeys_.size();
    if (!subkeys_.empty() && !(subkeys_.back()->upper_ < upper)) i = LowerBound(upper);
    if (i < subkeys_.size() && subkeys_[i]->upper_ == upper) {
        if (created) *created = false;
        return *subkeys_[i];
    }
    auto key = std::make_unique<RegistryKey>(std::u16string(name), this);
    RegistryKey& added = *key;
    subkeys_.insert(subkeys_.begin() + static_cast<std::ptrdiff_t>(i), std::move(key));
    if (created) *created = true;
    return added;
}

bool RegistryKey::RemoveSubkey(std::u16string_view name) {
    const std::u16string upper = RegistryUpper(name);
    const std::size_t i = LowerBound(upper);
    if (i >= subkeys_.size() || subkeys_[i]->upper_ != upper) return false;
    subkeys_.erase(subkeys_.begin() + static_cast<std::ptrdiff_t>(i));
    return true;
}

std::ptrdiff_t RegistryKey::ValueIndex(std::u16string_view name) const {
    if (values_.size() >= kIndexedValueCount) {
        if (!valueIndex_) {
            valueIndex_ = std::make_unique<std::unordered_map<std::u16string, std::size_t>>();
            for (std::size_t i = 0; i < values_.size(); ++i) {
                valueIndex_->emplace(RegistryUpper(values_[i].name), i);
            }
        }
        const auto it = valueIndex_->find(RegistryUpper(name));
        return it == valueIndex_->end() ? -1 : static_cast<std::ptrdiff_t>(it->second);
    }
    for (std::size_t i = 0; i < values_.size(); ++i) {
        if (RegistryNamesEqual(values_[i].name, name)) return static_cast<std::ptrdiff_t>(i);
    }
    return -1;
}

const RegistryValue* RegistryKey::FindValue(std::u16string_view name) const {
    const std::ptrdiff_t i = ValueIndex(name);
    return i < 0 ? nullptr : &values_[static_cast<std::size_t>(i)];
}

void RegistryKey::SetValue(RegistryValue value) {
    const std::ptrdiff_t i = ValueIndex(value.name);
    if (i >= 0) {
        // The stored name keeps its spelling, as Windows does.
        auto& existing = values_[static_cast<std::size_t>(i)];
        existing.type = value.type;
        existing.data = std::move(value.data);
        return;
    }
    if (valueIndex_) valueIndex_->emplace(RegistryUpper(value.name), values_.size());
    values_.push_back(std::move(value));
}

bool RegistryKey::RemoveValue(std::u16string_view name) {
    const std::ptrdiff_t i = ValueIndex(name);
    if (i < 0) return false;
    values_.erase(values_.begin() + i);
    valueIndex_.reset();
    return true;
}

// ---- RegistryHive ---------------------------------------------------------------------------

RegistryHive::RegistryHive(std::filesystem::path file, HiveRoot root)
    : file_(std::move(file)), hiveRoot_(root), root_(std::make_unique<RegistryKey>(u"")) {
    Load();
}

void RegistryHive::Load() {
    std::string bytes;
    const int error = ReadWholeFile(file_, bytes);
    if (error == ENOENT) return;  // an empty hive, created on the first write
    if (error != 0) loadError_ = file_.string() + ": cannot be read: " + std::strerror(error);
    if (loadError_.empty()) parse_ = ParseRegistryText(bytes, hiveRoot_, *root_);
    if (parse_.errorLine > 0) {
        loadError_ = file_.string() + ":" + std::to_string(parse_.errorLine) + ": " + parse_.error;
        if (parse_.errorCount > 1) {
            loadError_ += " (and " + std::to_string(parse_.errorCount - 1) + " more lines)";
        }
    }
    if (!loadError_.empty()) {
        std::cerr << "tandrel: registry file " << loadError_
                  << "; what parsed is readable, the file will not be written\n";
    }
    if (parse_.foreignKeyCount > 0) {
        loadWarning_ = file_.string() + ":" + std::to_string(parse_.foreignKeyLine) + ": " +
                       std::to_string(parse_.foreignKeyCount) + " key(s) of another root ignored";
        std::cerr << "tandrel: registry file " << loadWarning_ << "\n";
    }
}

RegistryKey* RegistryHive::FollowLink(RegistryKey& link, int depth) {
    if (depth > kMaxLinkDepth) return nullptr;
    const RegistryValue* target = link.FindValue(u"SymbolicLinkValue");
    if (!target) return nullptr;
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
    return Walk(*root_, path, false, nullptr, depth);
}

RegistryKey* RegistryHive::Walk(RegistryKey& from, std::u16string_view path, bool create,
                                RegistryKey** firstCreated, int depth) {
    RegistryKey* current = &from;
    for (std::u16string_view name : SplitPath(path)) {
        RegistryKey* next = current->FindSubkey(name);
        if (!next) {
            if (!create) return nullptr;
            next = &current->AddSubkey(name);
            next->SetWriteTime(FileTimeNow());
            current->SetWriteTime(next->WriteTime());
            if (firstCreated && !*firstCreated) *firstCreated = next;
        } else if (next->IsLink()) {
            next = FollowLink(*next, depth + 1);
            if (!next) return nullptr;
        }
        current = next;
    }
    return current;
}

RegistryKey* RegistryHive::Find(RegistryKey& from, std::u16string_view path) {
    return Walk(from, path, false, nullptr, 0);
}

RegistryKey* RegistryHive::Create(RegistryKey& from, std::u16string_view path,
                                  RegistryKey** firstCreated) {
    if (firstCreated) *firstCreated = nullptr;
    return Walk(from, path, true, firstCreated, 0);
}

std::int32_t RegistryHive::Save() {
    if (!loadError_.empty()) return kRegAccessDenied;
    const std::string text = FormatWineRegistry(*root_, hiveRoot_, parse_.arch, parse_.relativeTo);

    const std::filesystem::path folder = file_.has_parent_path() ? file_.parent_path() : ".";
    std::string temp = (folder / (file_.filename().string() + ".XXXXXX")).string();
    UniqueFd fd(::mkstemp(temp.data()));
    if (fd.Get() < 0) return StatusFromErrno(errno);
    // The new file gets the old one's permissions (a new hive the usual 0644).
    struct stat old {};
    const mode_t mode = ::stat(file_.c_str(), &old) == 0 ? (old.st_mode & 07777) : 0644;
    int error = 0;
    if (::fchmod(fd.Get(), mode) != 0 || !WriteAll(fd.Get(), text) || ::fsync(fd.Get()) != 0) {
        error = errno;
    }
    if (!fd.Close() && error == 0) error = errno;
    if (error == 0 && ::rename(temp.c_str(), file_.c_str()) != 0) error = errno;
    if (error != 0) {
        ::unlink(temp.c_str());
        return StatusFromErrno(error);
    }
    // The rename itself must reach the disk too.
    UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY));
    if (dir.Get() >= 0) ::fsync(dir.Get());
    parse_.format = RegistryFileFormat::Wine;
    return kRegSuccess;
}

}  // namespace tandrel::platform
