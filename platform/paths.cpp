#include "platform/paths.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <system_error>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/codepage.h"
#include "platform/file_descriptor.h"
#include "platform/machine.h"
#include "platform/machine_root.h"

namespace tandrel::platform {
namespace {

namespace fs = std::filesystem;

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

bool IsSeparator(char c) {
    return c == '\\' || c == '/';
}

// The components of a Windows path after its drive, upper-cased; "." and ".." left as they are.
std::vector<std::string> UpperComponents(std::string_view text) {
    std::vector<std::string> parts;
    std::size_t pos = 0;
    while (pos <= text.size()) {
        std::size_t end = pos;
        while (end < text.size() && !IsSeparator(text[end])) ++end;
        if (end > pos) parts.push_back(AnsiUpper(text.substr(pos, end - pos)));
        pos = end + 1;
    }
    return parts;
}

// The name under which a host entry answers a case-blind lookup: its Windows-1252 form in upper
// case, as the upper-cased name looked for would read; nullopt for a name that can never match.
std::optional<std::string> LookupKey(std::string_view host) {
    bool ascii = true;
    for (const char c : host) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            ascii = false;
            break;
        }
    }
    if (ascii) {
        std::string key(host);
        for (char& c : key) {
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
        }
        return key;
    }
    const std::string ansi = Utf8ToAnsi(host);
    // A name with characters outside Windows-1252 only looks equal through its '?'.
    if (AnsiToUtf8(ansi) != host && ansi.find('?') != std::string::npos) return std::nullopt;
    return AnsiUpper(ansi);
}

bool SameTime(const struct timespec& a, const struct timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// The case-blind listings of the folders looked into, so that the many names of one folder
// (system32 holds thousands) are matched against one reading of it instead of a scan each.
//
// A listing holds as long as the folder's identity and its modification and change times are
// those seen just before it was read: creating, deleting or renaming an entry, by this program
// or any other, gives the folder new times. A change in the same clock tick as the reading would
// leave the times as they were, so a listing is kept only when the folder's last change lies
// more than kSettled before the reading began; a folder changed more recently is read afresh
// on every lookup, exactly as without the cache. File system time stamps are at most that
// coarse (FAT's two seconds being the coarsest), so a later change always shows in the times.
class FolderListings {
public:
    static FolderListings& Instance() {
        static FolderListings listings;
        return listings;
    }

    // `folder` is a descriptor of the folder (O_PATH is enough): a listing belongs to the folder
    // itself, whatever path led to it.
    std::optional<std::string> Find(int folder, std::string_view name) {
        struct stat st;
        if (::fstat(folder, &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
        const Key key{st.st_dev, st.st_ino};
        std::lock_guard lock(mutex_);
        auto found = listings_.find(key);
        if (found != listings_.end() && Unchanged(found->second, st)) {
            return found->second.names.Find(name);
        }
        if (found != listings_.end()) listings_.erase(found);

        struct timespec began;
        ::clock_gettime(CLOCK_REALTIME, &began);
        if (::fstat(folder, &st) != 0) return std::nullopt;
        Listing listing;
        if (!Read(folder, st, listing)) return std::nullopt;
        std::optional<std::string> result = listing.names.Find(name);
        if (Settled(st, began)) {
            if (listings_.size() >= kMaxFolders) listings_.clear();
            listings_.emplace(key, std::move(listing));
        }
        return result;
    }

private:
    static constexpr std::size_t kMaxFolders = 4096;
    static constexpr time_t kSettled = 2;  // seconds

    struct Listing {
        dev_t device = 0;
        ino_t inode = 0;
        struct timespec modified {};
        struct timespec changed {};
        FolderNames names;
    };

    static bool Unchanged(const Listing& listing, const struct stat& st) {
        return listing.device == st.st_dev && listing.inode == st.st_ino &&
               SameTime(listing.modified, st.st_mtim) && SameTime(listing.changed, st.st_ctim);
    }

    static bool Settled(const struct stat& st, const struct timespec& began) {
        const time_t last = std::max(st.st_mtim.tv_sec, st.st_ctim.tv_sec);
        return last + kSettled < began.tv_sec;
    }

    static bool Read(int folder, const struct stat& st, Listing& listing) {
        auto names = FolderNames::ReadAt(folder);
        if (!names) return false;
        listing.device = st.st_dev;
        listing.inode = st.st_ino;
        listing.modified = st.st_mtim;
        listing.changed = st.st_ctim;
        listing.names = std::move(*names);
        return true;
    }

    struct Key {
        dev_t device;
        ino_t inode;
        bool operator==(const Key&) const = default;
    };
    struct KeyHash {
        std::size_t operator()(const Key& key) const {
            return std::hash<std::uint64_t>()(static_cast<std::uint64_t>(key.inode) * 31 +
                                              static_cast<std::uint64_t>(key.device));
        }
    };

    std::mutex mutex_;
    std::unordered_map<Key, Listing, KeyHash> listings_;
};

}  // namespace

std::optional<FolderNames> FolderNames::Read(const fs::path& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    const FileDescriptor owned(fd);
    return ReadAt(fd);
}

std::optional<FolderNames> FolderNames::ReadAt(int folder) {
    // A descriptor of its own to read from: readdir moves it, and an O_PATH one cannot be read.
    const int fd = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    DirHandle dir(::fdopendir(fd));
    if (!dir) {
        ::close(fd);
        return std::nullopt;
    }
    FolderNames names;
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string_view host = entry->d_name;
        if (host != "." && host != "..") names.Add(host);
    }
    return names;
}

std::optional<std::string> FolderNames::Find(std::string_view name) const {
    const auto found = byKey_.find(AnsiUpper(name));
    if (found == byKey_.end()) return std::nullopt;
    const std::vector<std::string>& hosts = found->second;
    if (hosts.size() > 1) {
        const std::string exact = AnsiToUtf8(name);
        if (std::binary_search(hosts.begin(), hosts.end(), exact)) return exact;
    }
    return hosts.front();
}

void FolderNames::Add(std::string_view host) {
    auto key = LookupKey(host);
    if (!key) return;
    std::vector<std::string>& hosts = byKey_[std::move(*key)];
    const auto at = std::lower_bound(hosts.begin(), hosts.end(), host);
    if (at == hosts.end() || *at != host) hosts.emplace(at, host);
}

void FolderNames::Remove(std::string_view host) {
    const auto key = LookupKey(host);
    if (!key) return;
    const auto found = byKey_.find(*key);
    if (found == byKey_.end()) return;
    std::vector<std::string>& hosts = found->second;
    const auto at = std::lower_bound(hosts.begin(), hosts.end(), host);
    if (at != hosts.end() && *at == host) hosts.erase(at);
    if (hosts.empty()) byKey_.erase(found);
}

std::optional<std::string> FindEntryIgnoringCaseAt(int folder, std::string_view name) {
    const std::string exact = AnsiToUtf8(name);
    struct stat st;
    if (exact.find('/') == std::string::npos &&
        ::fstatat(folder, exact.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
        return exact;
    return FolderListings::Instance().Find(folder, name);
}

std::optional<std::string> FindEntryIgnoringCase(const fs::path& folder, std::string_view name) {
    const FileDescriptor fd(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!fd.Valid()) return std::nullopt;
    return FindEntryIgnoringCaseAt(fd.Get(), name);
}

namespace {

// The application folder's own files by their Z: path: the components after the folder's own,
// matched without regard to case below it. Nothing else on Z: has a host path.
std::optional<fs::path> ApplicationHostPath(const Machine& machine, std::string_view windowsPath) {
    const fs::path& folder = machine.ApplicationFolder();
    if (folder.empty() || windowsPath.size() < 2 || (windowsPath[0] | 0x20) != 'z' ||
        windowsPath[1] != ':')
        return std::nullopt;
    const std::optional<std::string> own = ExactWindowsPathFromHost(machine, folder);
    if (!own) return std::nullopt;
    const std::vector<std::string> base = UpperComponents(std::string_view(*own).substr(2));
    const std::vector<std::string> path = UpperComponents(windowsPath.substr(2));
    if (path.size() < base.size() || !std::equal(base.begin(), base.end(), path.begin()))
        return std::nullopt;
    fs::path host = folder;
    const std::string_view rest = windowsPath.substr(2);
    std::size_t index = 0;
    std::size_t pos = 0;
    bool missing = false;
    while (pos <= rest.size()) {
        std::size_t end = pos;
        while (end < rest.size() && !IsSeparator(rest[end])) ++end;
        const std::string_view part = rest.substr(pos, end - pos);
        pos = end + 1;
        if (part.empty()) continue;
        if (index++ < base.size()) continue;
        if (part == "." || part == "..") return std::nullopt;
        const auto found = missing ? std::nullopt : FindEntryIgnoringCase(host, part);
        if (!found) missing = true;
        host /= found ? *found : AnsiToUtf8(part);
    }
    return host;
}

}  // namespace

std::optional<fs::path> HostPath(const Machine& machine, std::string_view windowsPath) {
    if (auto own = ApplicationHostPath(machine, windowsPath)) return own;
    std::string relative;
    if (!machine.Root().Locate(windowsPath, relative)) return std::nullopt;
    return machine.Root().HostPathOf(relative);
}

namespace {

// The Windows path of a host path: "C:\\..." inside drive C:, else "Z:" and the absolute path.
std::string WindowsPathOf(const Machine& machine, const fs::path& hostPath, bool& exact) {
    exact = true;
    std::vector<std::string> components;
    std::string out;
    const MachineRoot& root = machine.Root();
    const std::optional<std::string> relative = root.RelativeOf(hostPath);
    const std::string& drive = root.DriveC();
    if (relative && (drive.empty() || *relative == drive || relative->starts_with(drive + "/"))) {
        out = "C:\\";
        const std::string below = drive.empty() ? *relative : relative->substr(drive.size());
        std::size_t at = 0;
        while (at <= below.size()) {
            std::size_t end = below.find('/', at);
            if (end == std::string::npos) end = below.size();
            if (end > at) components.push_back(below.substr(at, end - at));
            at = end + 1;
        }
    } else {
        out = "Z:\\";
        std::error_code error;
        const fs::path absolute = fs::absolute(hostPath, error).lexically_normal();
        for (const auto& part : absolute.relative_path())
            if (!part.empty()) components.push_back(part.string());
    }
    for (std::size_t i = 0; i < components.size(); ++i) {
        if (i > 0) out.push_back('\\');
        if (AnsiToUtf8(Utf8ToAnsi(components[i])) != components[i]) exact = false;
        out += Utf8ToAnsi(components[i]);
    }
    const std::string text = hostPath.string();
    if (!components.empty() && !text.empty() && text.back() == '/') out.push_back('\\');
    return out;
}

}  // namespace

std::string WindowsPathFromHost(const Machine& machine, const fs::path& hostPath) {
    bool exact = true;
    return WindowsPathOf(machine, hostPath, exact);
}

std::optional<std::string> ExactWindowsPathFromHost(const Machine& machine,
                                                    const fs::path& hostPath) {
    bool exact = true;
    std::string path = WindowsPathOf(machine, hostPath, exact);
    // An installation has no Z:: no letter reaches the host's own files there.
    if (!exact || (path.starts_with("Z:") && machine.Root().IsInstallation())) return std::nullopt;
    return path;
}

}  // namespace tandrel::platform
