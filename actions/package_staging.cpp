#include "actions/package_staging.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>

#include "engine/file_bytes.h"
#include "engine/services.h"
#include "platform/codepage.h"
#include "platform/message_pump.h"

namespace tandrel {
namespace {

using platform::FileDescriptor;

constexpr int kNameLength = 8;
constexpr int kNameTries = 16;

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

FileDescriptor OpenSubfolder(int parent, const char* name) {
    return FileDescriptor(
        ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
}

// A folder's entries read through a descriptor of their own, so the caller's stays usable.
DirHandle ReadEntries(int folder) {
    const int copy = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (copy < 0) return nullptr;
    DirHandle dir(::fdopendir(copy));
    if (!dir) ::close(copy);
    return dir;
}

// Removes `name` in `parent` and, for a folder, all it holds; links are removed, never followed.
// 0, or the first error.
int RemoveTree(int parent, const char* name) {
    struct stat st;
    if (::fstatat(parent, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT ? 0 : errno;
    if (!S_ISDIR(st.st_mode)) return ::unlinkat(parent, name, 0) == 0 ? 0 : errno;
    int error = 0;
    const FileDescriptor folder = OpenSubfolder(parent, name);
    if (!folder.Valid()) return errno;
    if (DirHandle dir = ReadEntries(folder.Get())) {
        std::vector<std::string> names;
        while (const dirent* entry = ::readdir(dir.get())) {
            const std::string_view entryName = entry->d_name;
            if (entryName != "." && entryName != "..") names.emplace_back(entryName);
        }
        for (const std::string& entryName : names) {
            const int failed = RemoveTree(folder.Get(), entryName.c_str());
            if (error == 0) error = failed;
        }
    } else {
        error = errno;
    }
    if (::unlinkat(parent, name, AT_REMOVEDIR) != 0 && error == 0) error = errno;
    return error;
}

// Only the user (or root) may have put or be able to change what is below the parent.
Outcome CheckPrivate(int parent, const std::string& path) {
    struct stat st;
    if (::fstat(parent, &st) != 0) return Outcome::FromErrno(errno, path);
    if (st.st_uid != ::geteuid() && st.st_uid != 0)
        return Outcome::Failure(path + " belongs to another user (uid " +
                                std::to_string(st.st_uid) + ")");
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
        return Outcome::Failure(path + " may be written by other users (mode " + mode + ")");
    }
    return {};
}

struct ListedEntry {
    std::u16string key;  // the upper-cased name, ordered as NTFS orders names
    std::string host;
    std::string ansi;
    bool folder;
};

// The files and folders of one folder in the order the listing visits them; links and other
// special files are left out, and so are names no Windows path can name.
std::vector<ListedEntry> FolderEntries(int folder) {
    std::vector<ListedEntry> entries;
    DirHandle dir = ReadEntries(folder);
    if (!dir) return entries;
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == ".." || name.find('\\') != std::string_view::npos) continue;
        struct stat st;
        if (::fstatat(folder, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) continue;
        std::string ansi = platform::Utf8ToAnsi(name);
        std::u16string key = platform::AnsiToUtf16(platform::AnsiUpper(ansi));
        entries.push_back(
            {std::move(key), std::string(name), std::move(ansi), S_ISDIR(st.st_mode)});
    }
    std::sort(entries.begin(), entries.end(), [](const ListedEntry& a, const ListedEntry& b) {
        return a.key != b.key ? a.key < b.key : a.host < b.host;
    });
    return entries;
}

}  // namespace

PackageStaging::~PackageStaging() {
    if (!keep_) static_cast<void>(Remove());
}

PackageStaging::PackageStaging(PackageStaging&& other) noexcept
    : parent_(std::move(other.parent_)),
      folder_(std::move(other.folder_)),
      name_(std::move(other.name_)),
      windowsPath_(std::move(other.windowsPath_)),
      keep_(other.keep_) {}

PackageStaging& PackageStaging::operator=(PackageStaging&& other) noexcept {
    if (this != &other) {
        if (!keep_) static_cast<void>(Remove());
        parent_ = std::move(other.parent_);
        folder_ = std::move(other.folder_);
        name_ = std::move(other.name_);
        windowsPath_ = std::move(other.windowsPath_);
        keep_ = other.keep_;
    }
    return *this;
}

Outcome PackageStaging::Create(const SystemInfo& info, PackageStaging& staging) {
    const std::string& windows = info.KnownFolders[kWindowsFolder];
    if (windows.empty()) return Outcome::Failure("the machine has no Windows folder");
    const std::string parentPath = windows + kStagingParentName + "\\";
    FileDescriptor windowsFolder;
    if (Outcome opened = OpenMachineFolder(MachineOf(info), windows, false, windowsFolder); !opened)
        return opened;
    const bool made = ::mkdirat(windowsFolder.Get(), kStagingParentName, 0755) == 0;
    if (!made && errno != EEXIST) return Outcome::FromErrno(errno, parentPath);
    FileDescriptor parent = OpenSubfolder(windowsFolder.Get(), kStagingParentName);
    if (!parent.Valid()) return Outcome::FromErrno(errno, parentPath);
    // Made here, it gets exactly these rights, whatever the process's umask let through.
    if (made && ::fchmod(parent.Get(), 0755) != 0) return Outcome::FromErrno(errno, parentPath);
    // Programs start from here now only on a machine that is not a Windows installation seen
    // from outside; there the folder's rights are Windows' own and not what this host shows.
    if (!info.offlineInstallation) {
        if (Outcome owned = CheckPrivate(parent.Get(), parentPath); !owned) return owned;
    }
    for (int tries = 0; tries < kNameTries; ++tries) {
        std::string name = RandomText(kNameLength);
        if (::mkdirat(parent.Get(), name.c_str(), 0700) != 0) {
            if (errno == EEXIST) continue;
            return Outcome::FromErrno(errno, parentPath + name);
        }
        FileDescriptor folder = OpenSubfolder(parent.Get(), name.c_str());
        if (!folder.Valid()) return Outcome::FromErrno(errno, parentPath + name);
        staging = PackageStaging();
        staging.parent_ = std::move(parent);
        staging.folder_ = std::move(folder);
        staging.windowsPath_ = parentPath + name + "\\";
        staging.name_ = std::move(name);
        return {};
    }
    return Outcome::Failure("no new folder could be made in " + parentPath);
}

Outcome PackageStaging::WriteProgram(const std::string& name, const ByteBuffer& bytes) const {
    const std::string host = platform::AnsiToUtf8(name);
    FileDescriptor file(::openat(folder_.Get(), host.c_str(),
                                 O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700));
    if (!file.Valid()) return Outcome::FromErrno(errno, windowsPath_ + name);
    if (!file.WriteAll(bytes.data(), bytes.size()) || !file.Close())
        return Outcome::FromErrno(errno, windowsPath_ + name);
    return {};
}

Outcome PackageStaging::MakeFolder(const std::string& name, FileDescriptor& subfolder) const {
    const std::string host = platform::AnsiToUtf8(name);
    if (::mkdirat(folder_.Get(), host.c_str(), 0700) != 0)
        return Outcome::FromErrno(errno, windowsPath_ + name);
    subfolder = OpenSubfolder(folder_.Get(), host.c_str());
    if (!subfolder.Valid()) return Outcome::FromErrno(errno, windowsPath_ + name);
    return {};
}

std::vector<std::pair<std::string, std::string>> PackageStaging::ListPrograms(
    const std::string& name) const {
    std::vector<std::pair<std::string, std::string>> programs;
    struct Pending {
        std::string windows;
        FileDescriptor folder;
    };
    std::vector<Pending> queue;
    FileDescriptor top = OpenSubfolder(folder_.Get(), platform::AnsiToUtf8(name).c_str());
    if (!top.Valid()) return programs;
    queue.push_back({windowsPath_ + name + "\\", std::move(top)});
    for (std::size_t current = 0; current < queue.size(); ++current) {
        const std::string windows = queue[current].windows;
        const int folder = queue[current].folder.Get();
        for (const ListedEntry& entry : FolderEntries(folder)) {
            if (entry.folder) {
                FileDescriptor sub = OpenSubfolder(folder, entry.host.c_str());
                if (sub.Valid()) queue.push_back({windows + entry.ansi + "\\", std::move(sub)});
            } else if (platform::AnsiLower(entry.ansi).find(".exe") != std::string::npos) {
                programs.emplace_back(windows, entry.ansi);
            }
            DoEvents();
        }
        // The descriptor of a folder walked is not needed again.
        queue[current].folder = FileDescriptor();
    }
    return programs;
}

Outcome PackageStaging::Remove() {
    if (!parent_.Valid() || name_.empty()) return {};
    folder_ = FileDescriptor();
    const int error = RemoveTree(parent_.Get(), name_.c_str());
    const std::string path = windowsPath_;
    parent_ = FileDescriptor();
    name_.clear();
    if (error != 0) return Outcome::FromErrno(error, path);
    return {};
}

}  // namespace tandrel
