/*
 * Opens the files of a machine folder so that every place resolves inside it. MachineRoot holds an
 * O_PATH descriptor of the folder, opened lazily under a mutex, and on that first open Detect
 * decides whether the folder is a Windows installation or a Wine prefix and where C: lies. Open
 * resolves places either through openat2 with RESOLVE_IN_ROOT or, once the kernel answers ENOSYS,
 * through WalkOpen, one component at a time. Locate turns a Windows path into a place below the
 * root. OpenRegular, OpenParent and EntryOf open what a place names, and HostPathOf and RelativeOf
 * convert between places and host paths through /proc/self/fd.
 */
#include "platform/machine_root.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <deque>
#include <utility>
#include <vector>

#include "platform/codepage.h"
#include "platform/paths.h"

namespace tandrel::platform {
namespace {

namespace fs = std::filesystem;

// Process-wide choice between openat2 and the walk; Open switches it to kWalk after the first
// ENOSYS, and UseRootResolution sets it directly.
std::atomic<RootResolution> gResolution{RootResolution::kKernel};

constexpr int kMaxLinks = 40;

bool IsSeparator(char c) {
    return c == '\\' || c == '/';
}

bool IsDriveLetter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Splits on '/' only and drops empty parts, keeping "." and ".." for the caller: "a//b/" gives
// {"a", "b"}.
std::vector<std::string> SplitHost(std::string_view relative) {
    std::vector<std::string> parts;
    std::size_t at = 0;
    while (at <= relative.size()) {
        std::size_t end = relative.find('/', at);
        if (end == std::string_view::npos) end = relative.size();
        if (end > at) parts.emplace_back(relative.substr(at, end - at));
        at = end + 1;
    }
    return parts;
}

std::string Join(const std::string& relative, std::string_view name) {
    return relative.empty() ? std::string(name) : relative + "/" + std::string(name);
}

// The Windows components after the drive, "." and ".." taken lexically.
std::vector<std::string> WindowsComponents(std::string_view text) {
    std::vector<std::string> stack;
    std::size_t pos = 0;
    while (pos <= text.size()) {
        std::size_t end = pos;
        while (end < text.size() && !IsSeparator(text[end])) ++end;
        const std::string_view part = text.substr(pos, end - pos);
        // A ".." at the top is dropped rather than refused: "\a\..\..\b" gives {"b"}.
        if (part == "..") {
            if (!stack.empty()) stack.pop_back();
        } else if (!part.empty() && part != ".") {
            stack.emplace_back(part);
        }
        pos = end + 1;
    }
    return stack;
}

// RESOLVE_IN_ROOT makes ".." and absolute link targets resolve against root, and
// RESOLVE_NO_MAGICLINKS refuses /proc descriptor links. The mode is passed only with O_CREAT,
// since openat2 rejects one otherwise, and an empty place opens root itself. EINTR is retried
// without limit and EAGAIN up to eight more times; after that -1 comes back with errno set.
int KernelOpen(int root, const std::string& relative, int flags, mode_t mode) {
    struct open_how how {};
    how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
    how.mode = (flags & O_CREAT) ? mode : 0;
    how.resolve = RESOLVE_IN_ROOT | RESOLVE_NO_MAGICLINKS;
    const char* name = relative.empty() ? "." : relative.c_str();
    for (int attempt = 0;; ++attempt) {
        const long fd = ::syscall(SYS_openat2, root, name, &how, sizeof how);
        // EAGAIN: a rename raced the resolution; the kernel asks for another try.
        if (fd < 0 && (errno == EINTR || (errno == EAGAIN && attempt < 8))) continue;
        return static_cast<int>(fd);
    }
}

// The walk for kernels without openat2: one component at a time, none followed by the kernel.
// A link is read and its target walked in its place; one that climbs above the root, or is
// absolute (the host's root), is refused.
int WalkOpen(int root, const std::string& relative, int flags, mode_t mode) {
    // pending holds the components still to resolve and dirs the O_PATH descriptors of the folders
    // walked, root first, so ".." is a pop that never goes above root (EXDEV).
    std::deque<std::string> pending;
    for (std::string& part : SplitHost(relative)) pending.push_back(std::move(part));
    std::vector<FileDescriptor> dirs;
    dirs.emplace_back(::openat(root, ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!dirs.back().Valid()) return -1;
    int links = 0;
    while (!pending.empty()) {
        const std::string name = std::move(pending.front());
        pending.pop_front();
        if (name.empty() || name == ".") continue;
        if (name == "..") {
            if (dirs.size() == 1) {
                errno = EXDEV;
                return -1;
            }
            dirs.pop_back();
            continue;
        }
        const int dir = dirs.back().Get();
        const bool last = pending.empty();
        struct stat st {};
        // A link is followed unless it is the last component and the caller passed O_NOFOLLOW;
        // then the final openat reaches the link itself.
        if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode) &&
            !(last && (flags & O_NOFOLLOW))) {
            if (++links > kMaxLinks) {
                errno = ELOOP;
                return -1;
            }
            std::string target(PATH_MAX, '\0');
            const ssize_t n = ::readlinkat(dir, name.c_str(), target.data(), target.size());
            if (n < 0) return -1;
            target.resize(static_cast<std::size_t>(n));
            if (target.starts_with('/')) {
                errno = EXDEV;
                return -1;
            }
            const std::vector<std::string> parts = SplitHost(target);
            // The target's parts go before what remains, so they resolve from the link's folder:
            // pending {"a", "b"}, with "a" a link to "x/y", becomes {"x", "y", "b"}.
            pending.insert(pending.begin(), parts.begin(), parts.end());
            continue;
        }
        // O_NOFOLLOW makes a link that appeared since the fstatat fail here rather than be
        // followed by the kernel.
        if (last) return ::openat(dir, name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
        FileDescriptor next(
            ::openat(dir, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next.Valid()) return -1;
        dirs.push_back(std::move(next));
    }
    // Reached when the place is empty or ends in ".", ".." or a link whose target ends so; the
    // current folder is opened with flags.
    return ::openat(dirs.back().Get(), ".", flags | O_CLOEXEC, mode);
}

std::optional<std::string> LinkTarget(const std::string& link) {
    std::string target(PATH_MAX, '\0');
    const ssize_t n = ::readlink(link.c_str(), target.data(), target.size());
    if (n < 0) return std::nullopt;
    target.resize(static_cast<std::size_t>(n));
    return target;
}

std::optional<std::string> RealPathOf(int fd) {
    return LinkTarget("/proc/self/fd/" + std::to_string(fd));
}

}  // namespace

std::string DescriptorPath(int fd) {
    return "/proc/self/fd/" + std::to_string(fd);
}

// Follows links at the final component only, with a relative target counting from the link's
// parent, and returns that parent's descriptor and the final name. A missing entry ends the loop,
// so the name can still be made. Example: "/tmp/a" linking to "b" gives folder /tmp and name "b".
Outcome EntryOfHostPath(const fs::path& path, FolderEntry& entry) {
    fs::path target = path;
    for (int hops = 0;; ++hops) {
        std::error_code error;
        if (hops > kMaxLinks) return Outcome::FromErrno(ELOOP, path.string());
        if (!fs::is_symlink(fs::symlink_status(target, error))) break;
        const fs::path link = fs::read_symlink(target, error);
        if (error) break;
        target = link.is_absolute() ? link : target.parent_path() / link;
    }
    if (target.filename().empty()) return Outcome::Failure("no file name in " + path.string());
    const fs::path parent = target.has_parent_path() ? target.parent_path() : ".";
    FileDescriptor folder(::open(parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!folder.Valid()) return Outcome::FromErrno(errno, path.string());
    entry.folder = std::move(folder);
    entry.name = target.filename().string();
    return {};
}

namespace {

// The regular file that `look` reaches as an O_PATH descriptor, its type looked at before it is
// reopened with `flags`; with O_CREAT a missing one is made by `make`, exclusively, so that a new
// file is a regular one. `look` and `make` give a descriptor, or -1 with errno.
template <typename Look, typename Make>
Outcome OpenRegularThrough(const Look& look, const Make& make, int flags, FileDescriptor& fd,
                           std::string_view shown) {
    const std::string what(shown);
    // The loop repeats only when make meets EEXIST, something having appeared between look's
    // ENOENT and make; after four rounds it fails.
    for (int attempt = 0; attempt < 4; ++attempt) {
        FileDescriptor found(look());
        if (!found.Valid()) {
            if (errno != ENOENT || !(flags & O_CREAT)) return Outcome::FromErrno(errno, what);
            FileDescriptor made(make());
            if (made.Valid()) {
                fd = std::move(made);
                return {};
            }
            if (errno == EEXIST) continue;  // somebody put something there meanwhile
            return Outcome::FromErrno(errno, what);
        }
        struct stat st {};
        if (::fstat(found.Get(), &st) != 0) return Outcome::FromErrno(errno, what);
        // The type is checked on the O_PATH descriptor, so a FIFO or device is never opened; only
        // a regular file is reopened.
        if (!S_ISREG(st.st_mode))
            return Outcome::Failure(what + " is " + std::string(FileKind(st.st_mode)) +
                                    ", not a file");
        FileDescriptor opened(ReopenChecked(found.Get(), flags & ~O_EXCL));
        if (!opened.Valid()) return Outcome::FromErrno(errno, what);
        fd = std::move(opened);
        return {};
    }
    return Outcome::Failure(what + " keeps changing");
}

}  // namespace

// look opens with O_NOFOLLOW, so a link at name is seen as a link and refused; make adds O_EXCL,
// so creating never opens an existing entry.
Outcome OpenRegularAt(int folder, const std::string& name, int flags, FileDescriptor& fd,
                      std::string_view shown, mode_t mode) {
    return OpenRegularThrough(
        [&] { return ::openat(folder, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC); },
        [&] {
            return ::openat(folder, name.c_str(),
                            flags | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, mode);
        },
        flags, fd, shown);
}

void UseRootResolution(RootResolution resolution) {
    gResolution = resolution;
}

// Phrases for messages such as "x is a FIFO, not a file"; "a link" appears only for a descriptor
// of the link itself.
std::string_view FileKind(mode_t mode) {
    if (S_ISREG(mode)) return "a file";
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISLNK(mode)) return "a link";
    return "not a file";
}

// Turns an O_PATH descriptor of a regular file into one opened with flags by opening its
// /proc/self/fd link; anything that is not regular gets EINVAL. O_CREAT and O_EXCL mean nothing
// for an existing file, O_NOFOLLOW would refuse the /proc link itself and O_DIRECTORY cannot
// match, so all four are removed.
int ReopenChecked(int pathFd, int flags) {
    struct stat before {};
    if (::fstat(pathFd, &before) != 0) return -1;
    if (!S_ISREG(before.st_mode)) {
        errno = EINVAL;
        return -1;
    }
    const std::string proc = "/proc/self/fd/" + std::to_string(pathFd);
    FileDescriptor fd(
        ::open(proc.c_str(), (flags & ~(O_CREAT | O_EXCL | O_NOFOLLOW | O_DIRECTORY)) | O_CLOEXEC |
                                 O_NOCTTY | O_NONBLOCK));
    if (!fd.Valid()) return -1;
    struct stat after {};
    if (::fstat(fd.Get(), &after) != 0) return -1;
    // Device and inode must match before and after, so the reopened file is the one whose type was
    // checked; otherwise ESTALE.
    if (after.st_dev != before.st_dev || after.st_ino != before.st_ino) {
        errno = ESTALE;
        return -1;
    }
    // O_NONBLOCK, added only so the open cannot wait, is cleared so later reads and writes block
    // as usual.
    const int status = ::fcntl(fd.Get(), F_GETFL);
    if (status < 0 || ::fcntl(fd.Get(), F_SETFL, status & ~O_NONBLOCK) != 0) return -1;
    return fd.Release();
}

MachineRoot::MachineRoot(fs::path folder) : folder_(std::move(folder)) {}

// Opens the folder on first use under mutex_ and runs Detect once with the lock held. A failed
// open leaves root_ invalid, so -1 is returned and a later call tries again.
int MachineRoot::RootFd() const {
    const std::lock_guard<std::mutex> guard(mutex_);
    if (!root_.Valid()) {
        root_ = FileDescriptor(::open(folder_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (root_.Valid()) Detect();
    }
    return root_.Get();
}

MachineForm MachineRoot::Form() const {
    static_cast<void>(RootFd());
    const std::lock_guard<std::mutex> guard(mutex_);
    return form_;
}

std::string MachineRoot::DriveC() const {
    static_cast<void>(RootFd());
    const std::lock_guard<std::mutex> guard(mutex_);
    return driveC_;
}

// Once, when the root is first opened: a root that holds Windows/System32/config/SYSTEM (names
// without regard to case, a regular file inside the root) is an installation.
void MachineRoot::Detect() const {
    // Detect runs with mutex_ held, so it resolves through KernelOpen or WalkOpen directly; Open
    // would call RootFd and lock mutex_ a second time.
    const int root = root_.Get();
    const auto open = [root](const std::string& place, int flags) {
        return gResolution.load() == RootResolution::kKernel ? KernelOpen(root, place, flags, 0)
                                                             : WalkOpen(root, place, flags, 0);
    };
    std::string place;
    bool installation = true;
    for (const std::string_view part : {"Windows", "System32", "config", "SYSTEM"}) {
        // Each step opens the place found so far (empty is the root) and looks the next part up
        // without regard to case, so "windows/SYSTEM32/Config/system" is found too.
        const FileDescriptor folder(open(place, O_PATH | O_DIRECTORY));
        std::optional<std::string> found;
        if (folder.Valid()) found = FindEntryIgnoringCaseAt(folder.Get(), part);
        if (!found) {
            installation = false;
            break;
        }
        place = Join(place, *found);
    }
    // A folder named SYSTEM, or anything but a regular file, makes the machine a Wine prefix.
    if (installation) {
        const FileDescriptor hive(open(place, O_PATH));
        struct stat st {};
        installation = hive.Valid() && ::fstat(hive.Get(), &st) == 0 && S_ISREG(st.st_mode);
    }
    form_ = installation ? MachineForm::kInstallation : MachineForm::kWinePrefix;
    // An installation's C: is the root itself, so Locate starts from the empty place.
    if (installation) {
        driveC_.clear();
        return;
    }
    // Wine's C: is dosdevices/c: when that leads to a folder (inside the root, as every name
    // does here), else drive_c.
    const FileDescriptor linked(open("dosdevices/c:", O_PATH | O_DIRECTORY));
    driveC_ = linked.Valid() ? "dosdevices/c:" : "drive_c";
}

// Every place is opened below root; without a root it fails with ENOENT. On ENOSYS from openat2
// the resolution switches to the walk for this call and all later ones.
int MachineRoot::Open(const std::string& relative, int flags, mode_t mode) const {
    const int root = RootFd();
    if (root < 0) {
        errno = ENOENT;
        return -1;
    }
    if (gResolution.load() == RootResolution::kKernel) {
        const int fd = KernelOpen(root, relative, flags, mode);
        if (fd >= 0 || errno != ENOSYS) return fd;
        gResolution = RootResolution::kWalk;
    }
    return WalkOpen(root, relative, flags, mode);
}

// The exact name is tried first with AT_SYMLINK_NOFOLLOW, so a dangling link still matches. A name
// holding '/' skips this, since it would name a deeper place. Otherwise the answer of
// FindEntryIgnoringCaseAt is taken.
std::optional<std::string> MachineRoot::Match(const std::string& relative,
                                              std::string_view name) const {
    FileDescriptor folder(Open(relative, O_PATH | O_DIRECTORY));
    if (!folder.Valid()) return std::nullopt;
    const std::string exact = AnsiToUtf8(name);
    struct stat st {};
    if (exact.find('/') == std::string::npos &&
        ::fstatat(folder.Get(), exact.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
        return exact;
    return FindEntryIgnoringCaseAt(folder.Get(), name);
}

// Takes "C:\..." or "\...", the current drive being C:; network paths, other drives and relative
// paths fail, and "C:foo" counts as "C:\foo". Example in a Wine prefix:
// "C:\Windows\system32\new.dll", where drive_c/windows/system32 exists but new.dll does not, gives
// "drive_c/windows/system32/new.dll".
Outcome MachineRoot::Locate(std::string_view windowsPath, std::string& relative) const {
    const std::string shown(windowsPath);
    if (windowsPath.empty()) return Outcome::Failure("an empty path names no file");
    if (windowsPath.size() >= 2 && IsSeparator(windowsPath[0]) && IsSeparator(windowsPath[1]))
        return Outcome::Failure(shown + " is a network or device path, not one of this machine");
    std::string_view rest;
    if (windowsPath.size() >= 2 && IsDriveLetter(windowsPath[0]) && windowsPath[1] == ':') {
        // OR-ing 0x20 lower-cases an ASCII letter, so C: and c: both pass.
        if ((windowsPath[0] | 0x20) != 'c')
            return Outcome::Failure(shown + " is not on drive C: of the machine");
        rest = windowsPath.substr(2);
    } else if (IsSeparator(windowsPath[0])) {
        rest = windowsPath;  // the root of the current drive, which is C:
    } else {
        return Outcome::Failure(shown + " is not a full path");
    }
    if (!Valid())
        return Outcome::Failure("the machine folder " + folder_.string() + " cannot be opened");
    std::string place = DriveC();
    bool missing = false;
    for (const std::string& component : WindowsComponents(rest)) {
        if (!missing) {
            if (auto found = Match(place, component)) {
                place = Join(place, *found);
                continue;
            }
            missing = true;  // below a missing entry nothing exists: no more scans
        }
        place = Join(place, AnsiToUtf8(component));
    }
    relative = std::move(place);
    return {};
}

// Splits at the last '/' and opens the folder part inside the root (empty is the root). Empty, "."
// and ".." names are refused, so folder and name always denote an entry of that folder.
Outcome MachineRoot::OpenParent(const std::string& relative, FileDescriptor& parent,
                                std::string& name) const {
    const std::size_t slash = relative.rfind('/');
    name = slash == std::string::npos ? relative : relative.substr(slash + 1);
    if (name.empty() || name == "." || name == "..")
        return Outcome::Failure("no file name in " + relative);
    const std::string folder =
        slash == std::string::npos ? std::string() : relative.substr(0, slash);
    FileDescriptor opened(Open(folder, O_PATH | O_DIRECTORY));
    if (!opened.Valid()) return Outcome::FromErrno(errno);
    parent = std::move(opened);
    return {};
}

// look keeps the caller's O_NOFOLLOW, so a final link is refused as "a link" only when asked;
// otherwise links are followed within the root. make drops O_NOFOLLOW and uses O_EXCL, which fails
// on any existing entry, links included.
Outcome MachineRoot::OpenRegular(const std::string& relative, int flags, FileDescriptor& fd,
                                 std::string_view shown, mode_t mode) const {
    return OpenRegularThrough(
        [&] { return Open(relative, O_PATH | (flags & O_NOFOLLOW)); },
        [&] { return Open(relative, (flags | O_EXCL | O_NOCTTY) & ~O_NOFOLLOW, mode); }, flags, fd,
        shown);
}

// Follows links at the final component until it reaches an entry that is no link, or is missing,
// and gives its folder and name. Each hop reopens the parent through Open, so intermediate folders
// stay inside the root. Example: "drive_c/users/l" linking to "../x" gives place "drive_c/x", and
// a target "/etc/x" gives "etc/x".
Outcome MachineRoot::EntryOf(const std::string& relative, FolderEntry& entry) const {
    std::string place = relative;
    for (int hops = 0; hops <= kMaxLinks; ++hops) {
        FileDescriptor folder;
        std::string name;
        if (Outcome opened = OpenParent(place, folder, name); !opened) return opened;
        struct stat st {};
        std::string target(PATH_MAX, '\0');
        const ssize_t n =
            ::fstatat(folder.Get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                    S_ISLNK(st.st_mode)
                ? ::readlinkat(folder.Get(), name.c_str(), target.data(), target.size())
                : -1;
        // n is -1 both for an entry that is no link and for a missing one; either ends the walk.
        if (n < 0) {
            entry.folder = std::move(folder);
            entry.name = std::move(name);
            return {};
        }
        target.resize(static_cast<std::size_t>(n));
        // The link's folder as it really is below the root, then the target from there; ".."
        // stops at the root, and an absolute target counts from the root, as the kernel's
        // resolution in the root takes them.
        std::vector<std::string> parts;
        if (!target.starts_with('/')) {
            const std::optional<std::string> real = RealPathOf(folder.Get());
            const std::optional<std::string> rootReal = RealPathOf(RootFd());
            if (!real || !rootReal) return Outcome::FromErrno(errno);
            // The prefix ends in '/' (or is "/" for a root at the host root), so a sibling such as
            // /m2 does not pass for a folder of /m.
            if (*real != *rootReal) {
                const std::string prefix = *rootReal == "/" ? "/" : *rootReal + "/";
                if (!real->starts_with(prefix)) return Outcome::FromErrno(EXDEV);
                parts = SplitHost(real->substr(prefix.size()));
            }
        }
        for (std::string& part : SplitHost(target)) {
            if (part == "..") {
                if (!parts.empty()) parts.pop_back();
            } else if (part != ".") {
                parts.push_back(std::move(part));
            }
        }
        place.clear();
        for (const std::string& part : parts) place = Join(place, part);
    }
    return Outcome::FromErrno(ELOOP);
}

// Walks back from the whole place to the deepest place Open can reach, maps its real path below
// the root onto folder_, and appends the missing tail. Example: "drive_c/new/a.txt" with no
// drive_c/new gives tail {"a.txt", "new"} and folder_/drive_c/new/a.txt. Errors other than ENOENT
// and ENOTDIR give nullopt.
std::optional<fs::path> MachineRoot::HostPathOf(const std::string& relative) const {
    const int root = RootFd();
    if (root < 0) return std::nullopt;
    const std::optional<std::string> rootReal = RealPathOf(root);
    if (!rootReal) return std::nullopt;
    // The deepest existing place along it; what lies below it does not exist yet.
    std::vector<std::string> parts = SplitHost(relative);
    std::vector<std::string> tail;
    for (;;) {
        std::string place;
        for (const std::string& part : parts) place = Join(place, part);
        FileDescriptor fd(Open(place, O_PATH));
        if (fd.Valid()) {
            const std::optional<std::string> real = RealPathOf(fd.Get());
            if (!real) return std::nullopt;
            fs::path host = folder_;
            if (*real != *rootReal) {
                const std::string prefix = *rootReal == "/" ? "/" : *rootReal + "/";
                if (!real->starts_with(prefix)) return std::nullopt;
                host /= real->substr(prefix.size());
            }
            // tail holds the missing parts deepest first, hence the reverse order.
            for (auto it = tail.rbegin(); it != tail.rend(); ++it) host /= *it;
            return host;
        }
        if (errno != ENOENT && errno != ENOTDIR) return std::nullopt;
        if (parts.empty()) return std::nullopt;
        // A link that leads nowhere here: the kernel, given the host path, would follow it out.
        const FileDescriptor link(Open(place, O_PATH | O_NOFOLLOW));
        if (link.Valid()) return std::nullopt;
        tail.push_back(std::move(parts.back()));
        parts.pop_back();
    }
}

// First tries a lexical match under folder_ as given, which needs no file access. Then it matches
// the real path of host, with links resolved as far as the path exists, under the root's real
// path. The root itself gives the empty place, since lexically_relative yields "."; paths outside
// give nullopt.
std::optional<std::string> MachineRoot::RelativeOf(const fs::path& host) const {
    const auto under = [](const fs::path& path,
                          const fs::path& base) -> std::optional<std::string> {
        const fs::path rel = path.lexically_normal().lexically_relative(base.lexically_normal());
        if (rel.empty() || *rel.begin() == "..") return std::nullopt;
        std::string out;
        for (const auto& part : rel) {
            if (part.empty() || part == ".") continue;
            out = Join(out, part.string());
        }
        return out;
    };
    std::error_code error;
    const fs::path absolute = fs::absolute(host, error);
    if (error) return std::nullopt;
    if (auto found = under(absolute, fs::absolute(folder_, error))) return found;
    const int root = RootFd();
    if (root < 0) return std::nullopt;
    const std::optional<std::string> rootReal = RealPathOf(root);
    const fs::path real = fs::weakly_canonical(absolute, error);
    if (!rootReal || error) return std::nullopt;
    return under(real, *rootReal);
}

}  // namespace tandrel::platform
