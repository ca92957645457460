#include "engine/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <memory>
#include <system_error>
#include <utility>
#include <vector>

#include "engine/file_bytes.h"
#include "engine/path_text.h"
#include "platform/codepage.h"
#include "platform/file_attributes.h"
#include "platform/file_descriptor.h"
#include "platform/machine.h"
#include "platform/machine_root.h"
#include "platform/message_pump.h"

namespace tandrel {
namespace {

using platform::FileDescriptor;

constexpr std::size_t kCopyChunk = 1 << 20;

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

bool CopyContent(int from, const FileDescriptor& to) {
    std::vector<char> buffer(kCopyChunk);
    for (;;) {
        const ssize_t n = ::read(from, buffer.data(), buffer.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) return true;
        if (!to.WriteAll(buffer.data(), static_cast<std::size_t>(n))) return false;
    }
}

// Removes a temporary file on every way out unless it was handed over.
class TemporaryFile {
public:
    TemporaryFile(int folder, std::string name) : folder_(folder), name_(std::move(name)) {}
    ~TemporaryFile() {
        if (!name_.empty()) ::unlinkat(folder_, name_.c_str(), 0);
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    const std::string& Name() const { return name_; }
    void Release() { name_.clear(); }

private:
    int folder_;
    std::string name_;
};

struct ListedEntry {
    std::u16string key;  // the upper-cased name, ordered as NTFS orders names
    std::string host;    // the name on the host (UTF-8)
    std::string ansi;    // the name as the program sees it
    bool folder;
};

std::string Below(const std::string& relative, const std::string& name) {
    return relative.empty() ? name : relative + "/" + name;
}

// The entries of one folder, in the order the walk visits them. Symbolic links to folders are
// not followed: they can lead in circles. Names with a backslash are left out.
std::vector<ListedEntry> ReadFolder(const platform::MachineRoot& root,
                                    const std::string& relative) {
    std::vector<ListedEntry> entries;
    const int fd = root.Open(relative, O_RDONLY | O_DIRECTORY | O_NONBLOCK);
    if (fd < 0) return entries;
    DirHandle dir(::fdopendir(fd));
    if (!dir) {
        ::close(fd);
        return entries;
    }
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        // No Windows path can name it: joined behind a backslash it would name another place.
        if (name.find('\\') != std::string_view::npos) continue;
        bool isFolder = entry->d_type == DT_DIR;
        bool known = entry->d_type == DT_DIR || entry->d_type == DT_REG;
        if (!known) {
            struct stat st;
            if (::fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
            if (S_ISLNK(st.st_mode)) {
                // Where it leads, inside the machine.
                const FileDescriptor target(root.Open(Below(relative, entry->d_name), O_PATH));
                if (!target.Valid() || ::fstat(target.Get(), &st) != 0 || S_ISDIR(st.st_mode))
                    continue;
            }
            isFolder = S_ISDIR(st.st_mode);
        }
        std::string ansi = platform::Utf8ToAnsi(name);
        std::u16string key = platform::AnsiToUtf16(platform::AnsiUpper(ansi));
        entries.push_back({std::move(key), std::string(name), std::move(ansi), isFolder});
    }
    std::sort(entries.begin(), entries.end(), [](const ListedEntry& a, const ListedEntry& b) {
        return a.key != b.key ? a.key < b.key : a.host < b.host;
    });
    return entries;
}

// The folder that holds a Windows path's last component, and its name.
Outcome OpenHolder(const platform::Machine& machine, const std::string& path,
                   FileDescriptor& folder, std::string& name) {
    std::string relative;
    if (Outcome located = LocateMachinePath(machine, path, relative); !located) return located;
    return machine.Root().OpenParent(relative, folder, name);
}

// What a place leads to inside the machine: its stat, false when nothing is there.
bool StatInside(const platform::Machine& machine, const std::string& relative, struct stat& st,
                int flags = 0) {
    const FileDescriptor fd(machine.Root().Open(relative, O_PATH | flags));
    return fd.Valid() && ::fstat(fd.Get(), &st) == 0;
}

// Removes what stands at `name` in `folder`, a folder with its content, without following links.
int RemoveTree(int folder, const char* name) {
    struct stat st;
    if (::fstatat(folder, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT ? 0 : errno;
    if (!S_ISDIR(st.st_mode)) return ::unlinkat(folder, name, 0) == 0 ? 0 : errno;
    const int fd = ::openat(folder, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return errno;
    DirHandle dir(::fdopendir(fd));
    if (!dir) {
        ::close(fd);
        return errno;
    }
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string_view entryName = entry->d_name;
        if (entryName != "." && entryName != "..") names.emplace_back(entryName);
    }
    for (const std::string& entry : names) {
        if (const int error = RemoveTree(fd, entry.c_str()); error != 0) return error;
    }
    return ::unlinkat(folder, name, AT_REMOVEDIR) == 0 ? 0 : errno;
}

Outcome Unmapped(const std::string& what, const std::string& path) {
    return Outcome::Failure("no " + what + " of this machine is named " + path);
}

}  // namespace

bool CreateFolder(const platform::Machine& machine, const std::string& path) {
    FileDescriptor folder;
    std::string name;
    return OpenHolder(machine, path, folder, name).Ok() &&
           ::mkdirat(folder.Get(), name.c_str(), 0777) == 0;
}

Outcome EnsureFolder(const platform::Machine& machine, const std::string& path) {
    std::string relative;
    if (!LocateMachinePath(machine, path, relative)) return Unmapped("folder", path);
    FileDescriptor folder;
    std::string name;
    if (Outcome opened = machine.Root().OpenParent(relative, folder, name); !opened)
        return Outcome::Failure(path + ": " + opened.Cause());
    if (::mkdirat(folder.Get(), name.c_str(), 0777) == 0) return {};
    const int error = errno;
    struct stat st;
    if (error == EEXIST && StatInside(machine, relative, st)) {
        if (S_ISDIR(st.st_mode)) return {};
        return Outcome::Failure(path + " is " + std::string(platform::FileKind(st.st_mode)) +
                                ", not a folder");
    }
    return Outcome::FromErrno(error, path);
}

Outcome MakeEmptyFolder(const platform::Machine& machine, const std::string& path) {
    FileDescriptor folder;
    std::string name;
    if (!OpenHolder(machine, path, folder, name)) return Unmapped("folder", path);
    // A link there is taken away, not followed.
    if (const int error = RemoveTree(folder.Get(), name.c_str()); error != 0)
        return Outcome::FromErrno(error, path);
    if (::mkdirat(folder.Get(), name.c_str(), 0700) != 0) return Outcome::FromErrno(errno, path);
    return {};
}

bool SetFileAttrs(const platform::Machine& machine, const std::string& path,
                  std::int32_t attributes) {
    std::string relative;
    if (!LocateMachinePath(machine, path, relative)) return false;
    const FileDescriptor look(machine.Root().Open(relative, O_PATH));
    if (!look.Valid()) return false;
    const FileDescriptor fd(platform::OpenForAttributes(look.Get()));
    return fd.Valid() &&
           platform::WriteFileAttributesAt(fd.Get(), static_cast<std::uint32_t>(attributes));
}

// As the system's copy: the target gets the source's content, mode, attributes and write time,
// and a read-only target is refused. The copy is written beside the target and renamed over it,
// so a failed copy never leaves a cut-off target.
Outcome CopyOneFile(const platform::Machine& machine, const std::string& source,
                    const std::string& target) {
    FileDescriptor in;
    if (Outcome opened = OpenMachineFile(machine, source, in); !opened) return opened;
    std::string to;
    if (!LocateMachinePath(machine, target, to)) return Unmapped("file", target);
    FileDescriptor folder;
    std::string name;
    if (Outcome opened = machine.Root().OpenParent(to, folder, name); !opened) return opened;
    struct stat st;
    if (::fstat(in.Get(), &st) != 0) return Outcome::FromErrno(errno);
    struct stat existing;
    if (StatInside(machine, to, existing)) {
        if (!S_ISREG(existing.st_mode))
            return Outcome::Failure("the target is there and is not a regular file");
        if (existing.st_dev == st.st_dev && existing.st_ino == st.st_ino)
            return Outcome::Failure("the target is the source itself");
        FileDescriptor old;
        if (!machine.Root().OpenRegular(to, O_RDONLY, old, target))
            return Outcome::Failure("the target's attributes cannot be read");
        const auto attributes = platform::ReadFileAttributesAt(old.Get());
        if (!attributes) return Outcome::Failure("the target's attributes cannot be read");
        if (*attributes & platform::kFileReadOnly)
            return Outcome::Failure("the target is read-only");
    }

    FileDescriptor out;
    std::string temporaryName;
    for (int attempt = 0; attempt < 16 && !out.Valid(); ++attempt) {
        temporaryName = ".tandrel-copy-" + std::to_string(::getpid()) + "-" +
                        std::to_string(static_cast<unsigned>(std::rand()));
        out = FileDescriptor(::openat(folder.Get(), temporaryName.c_str(),
                                      O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!out.Valid() && errno != EEXIST) return Outcome::FromErrno(errno);
    }
    if (!out.Valid()) return Outcome::FromErrno(EEXIST);
    TemporaryFile temporary(folder.Get(), temporaryName);
    if (!CopyContent(in.Get(), out)) return Outcome::FromErrno(errno);
    if (::fchmod(out.Get(), st.st_mode & 07777) != 0) return Outcome::FromErrno(errno);
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    ::futimens(out.Get(), times);
    const auto attributes = platform::ReadFileAttributesAt(in.Get());
    if (attributes && !platform::WriteFileAttributesAt(out.Get(), *attributes))
        return Outcome::Failure("the attributes cannot be kept on the copy");
    if (!out.Close()) return Outcome::FromErrno(errno);
    if (::renameat(folder.Get(), temporary.Name().c_str(), folder.Get(), name.c_str()) != 0)
        return Outcome::FromErrno(errno);
    temporary.Release();
    return {};
}

// Files beyond 2 GiB report 2147483647: they exist, and the 32-bit result cannot hold more.
std::int32_t FileSize(const platform::Machine& machine, const std::string& path) {
    std::string relative;
    if (!LocateMachinePath(machine, path, relative)) return 0;
    struct stat st;
    if (!StatInside(machine, relative, st) || !S_ISREG(st.st_mode)) return 0;
    constexpr auto kMax = std::numeric_limits<std::int32_t>::max();
    return st.st_size > kMax ? kMax : static_cast<std::int32_t>(st.st_size);
}

namespace {

// Clears a regular file's attributes so that it can go, as the system's delete does.
void ClearAttributes(const platform::Machine& machine, const std::string& relative) {
    const FileDescriptor look(machine.Root().Open(relative, O_PATH | O_NOFOLLOW));
    struct stat st;
    if (!look.Valid() || ::fstat(look.Get(), &st) != 0 || !S_ISREG(st.st_mode)) return;
    const FileDescriptor fd(platform::OpenForAttributes(look.Get()));
    if (fd.Valid()) platform::WriteFileAttributesAt(fd.Get(), 0);
}

}  // namespace

bool RemoveFile(const platform::Machine& machine, const std::string& path) {
    std::string relative;
    if (!LocateMachinePath(machine, path, relative)) return false;
    FileDescriptor folder;
    std::string name;
    if (!machine.Root().OpenParent(relative, folder, name)) return false;
    struct stat st;
    if (::fstatat(folder.Get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || S_ISDIR(st.st_mode))
        return false;
    // A link's attributes would be its target's.
    if (S_ISREG(st.st_mode)) ClearAttributes(machine, relative);
    if (::unlinkat(folder.Get(), name.c_str(), 0) != 0) ::unlinkat(folder.Get(), name.c_str(), 0);
    return ::fstatat(folder.Get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0;
}

Outcome RemoveFileIfPresent(const platform::Machine& machine, const std::string& path) {
    std::string relative;
    if (!LocateMachinePath(machine, path, relative)) return Unmapped("file", path);
    FileDescriptor folder;
    std::string name;
    if (Outcome opened = machine.Root().OpenParent(relative, folder, name); !opened) {
        // No folder to hold it: nothing there either.
        return errno == ENOENT || errno == ENOTDIR ? Outcome() : opened;
    }
    struct stat st;
    if (::fstatat(folder.Get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) return {};
        return Outcome::FromErrno(errno);
    }
    if (S_ISDIR(st.st_mode)) return Outcome::Failure("it is a folder");
    if (S_ISREG(st.st_mode)) ClearAttributes(machine, relative);
    if (::unlinkat(folder.Get(), name.c_str(), 0) != 0 && errno != ENOENT)
        return Outcome::FromErrno(errno);
    return {};
}

std::string ReadTextFile(const platform::Machine& machine, const std::string& path) {
    FileDescriptor fd;
    if (!OpenMachineFile(machine, path, fd)) return {};
    struct stat st;
    if (::fstat(fd.Get(), &st) != 0 || st.st_size == 0 ||
        st.st_size >= std::numeric_limits<std::int32_t>::max())
        return {};
    std::string text;
    text.resize(static_cast<std::size_t>(st.st_size));
    std::size_t got = 0;
    for (;;) {
        if (got == text.size()) text.resize(text.size() * 2);  // grew since it was measured
        const ssize_t n = ::read(fd.Get(), text.data() + got, text.size() - got);
        if (n < 0) {
            if (errno == EINTR) continue;
            return {};
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    text.resize(got);
    return text;
}

bool ListFiles(const platform::Machine& machine, std::string& folder, const std::string& filter,
               StringTable& table, bool append, bool quiet) {
    if (!append || table.ColumnCount() < 2) table.Reset(3);
    AddTrailingBackslash(folder);
    const std::string lowerFilter = platform::AnsiLower(filter);

    struct Pending {
        std::string windows;
        std::string relative;  // below the machine's root
    };
    std::vector<Pending> queue;
    if (std::string relative; LocateMachinePath(machine, folder, relative))
        queue.push_back({folder, std::move(relative)});

    bool listed = false;
    for (std::size_t current = 0; current < queue.size(); ++current) {
        std::string windows = std::move(queue[current].windows);
        const std::string relative = std::move(queue[current].relative);
        AddTrailingBackslash(windows);
        for (auto& entry : ReadFolder(machine.Root(), relative)) {
            if (entry.folder) {
                queue.push_back({windows + entry.ansi, Below(relative, entry.host)});
            } else if (lowerFilter.empty() ||
                       platform::AnsiLower(entry.ansi).find(lowerFilter) != std::string::npos) {
                AddTableRow(table);
                const int row = table.LastRow();
                table.SetCell(row, 0, windows);
                table.SetCell(row, 1, entry.ansi);
                if (table.ColumnCount() > 2) table.SetCell(row, 2, {});
                listed = true;
            }
            if (!quiet) DoEvents();
        }
    }
    return listed;
}

}  // namespace tandrel
