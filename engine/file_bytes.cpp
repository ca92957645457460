#include "engine/file_bytes.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <ctime>
#include <string>

#include "platform/machine.h"
#include "platform/machine_root.h"

namespace tandrel {

using platform::FileDescriptor;

namespace {

// A descriptor's bytes into the buffer, as ReadFileBytes gives them.
Outcome ReadOpened(const FileDescriptor& fd, ByteBuffer& buffer, std::size_t maxBytes) {
    const auto fail = [&buffer](Outcome why) {
        MarkFailed(buffer);
        return why;
    };
    struct stat st {};
    if (::fstat(fd.Get(), &st) != 0) return fail(Outcome::FromErrno(errno));
    // A file of 0 bytes counts as missing.
    if (st.st_size == 0) return fail(Outcome::Failure(std::string(kEmptyFileCause)));
    // The bytes are read in place, to the end of the file whatever size was seen first, so a
    // file that grows or shrinks meanwhile is still read whole. The room for one more chunk
    // lets the read that finds the end go without moving what was read.
    constexpr std::size_t kChunk = 1 << 16;
    const std::size_t seen = std::min(static_cast<std::size_t>(st.st_size), maxBytes);
    ByteBuffer data;
    ReserveForFill(data, seen + std::min(kChunk, maxBytes - seen));
    data.resize(seen);
    std::size_t got = 0;
    while (got < maxBytes) {
        if (got == data.size()) data.resize(got + std::min(kChunk, maxBytes - got));
        const ssize_t n = ::read(fd.Get(), data.data() + got, data.size() - got);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(Outcome::FromErrno(errno));
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    if (got == 0) return fail(Outcome::Failure(std::string(kEmptyFileCause)));
    data.resize(got);
    buffer.swap(data);
    return {};
}

// Six characters for a temporary name nobody can guess ahead.
std::string RandomSuffix() {
    static constexpr char kLetters[] =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::uint64_t bits = 0;
    if (::getrandom(&bits, sizeof bits, 0) != static_cast<ssize_t>(sizeof bits))
        bits = static_cast<std::uint64_t>(::getpid()) * 2654435761u ^
               static_cast<std::uint64_t>(::time(nullptr));
    std::string out;
    for (int i = 0; i < 6; ++i) {
        out.push_back(kLetters[bits % (sizeof kLetters - 1)]);
        bits /= sizeof kLetters - 1;
    }
    return out;
}

// Replaces `name` in `folder` by the bytes, through a temporary file beside it that is renamed
// over it, so a failed write (a full disk, no rights) leaves the previous file as it was.
Outcome ReplaceInFolder(const FileDescriptor& folder, const std::string& name,
                        const ByteBuffer& buffer, std::string_view temporaryMark) {
    std::string temporary;
    FileDescriptor fd;
    for (int attempt = 0; attempt < 16 && !fd.Valid(); ++attempt) {
        temporary = name + std::string(temporaryMark) + RandomSuffix();
        fd = FileDescriptor(::openat(folder.Get(), temporary.c_str(),
                                     O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!fd.Valid() && errno != EEXIST) return Outcome::FromErrno(errno);
    }
    if (!fd.Valid()) return Outcome::FromErrno(EEXIST);
    Outcome written;
    const auto step = [&written](bool ok) {
        if (!ok && written) written = Outcome::FromErrno(errno);
    };
    step(fd.WriteAll(buffer.data(), buffer.size()));
    step(::fchmod(fd.Get(), 0644) == 0);
    step(::fsync(fd.Get()) == 0);
    step(fd.Close());
    // rename() replaces the old file whole, attributes included, as deleting it first would; a
    // link there is replaced, not followed.
    if (written) step(::renameat(folder.Get(), temporary.c_str(), folder.Get(), name.c_str()) == 0);
    if (!written) {
        ::unlinkat(folder.Get(), temporary.c_str(), 0);
        return written;
    }
    struct stat st {};
    if (::fstatat(folder.Get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return Outcome::FromErrno(errno);
    if (st.st_size != static_cast<off_t>(buffer.size()))
        return Outcome::Failure("the file holds " + std::to_string(st.st_size) + " bytes, not " +
                                std::to_string(buffer.size()));
    return {};
}

}  // namespace

Outcome OpenRegularFile(const std::filesystem::path& path, FileDescriptor& fd) {
    // Looked at before it is opened: a FIFO would wait for a writer, a device do who knows what.
    const FileDescriptor look(::open(path.c_str(), O_PATH | O_CLOEXEC));
    if (!look.Valid()) return Outcome::FromErrno(errno);
    struct stat st {};
    if (::fstat(look.Get(), &st) != 0) return Outcome::FromErrno(errno);
    if (!S_ISREG(st.st_mode))
        return Outcome::Failure("it is " + std::string(platform::FileKind(st.st_mode)) +
                                ", not a file");
    FileDescriptor opened(platform::ReopenChecked(look.Get(), O_RDONLY));
    if (!opened.Valid()) return Outcome::FromErrno(errno);
    fd = std::move(opened);
    return {};
}

Outcome LocateMachinePath(const platform::Machine& machine, const std::string& path,
                          std::string& relative) {
    return machine.Root().Locate(path, relative);
}

Outcome OpenMachineFile(const platform::Machine& machine, const std::string& path,
                        FileDescriptor& fd) {
    std::string relative;
    if (Outcome located = LocateMachinePath(machine, path, relative); !located) return located;
    return machine.Root().OpenRegular(relative, O_RDONLY, fd, path);
}

Outcome OpenMachineFolder(const platform::Machine& machine, const std::string& path, bool create,
                          FileDescriptor& folder) {
    std::string relative;
    if (Outcome located = LocateMachinePath(machine, path, relative); !located) return located;
    const platform::MachineRoot& root = machine.Root();
    if (create) {
        FileDescriptor parent;
        std::string name;
        if (Outcome opened = root.OpenParent(relative, parent, name); !opened)
            return opened.Prefix(path);
        if (::mkdirat(parent.Get(), name.c_str(), 0755) != 0 && errno != EEXIST)
            return Outcome::FromErrno(errno, path);
    }
    FileDescriptor opened(root.Open(relative, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK));
    if (!opened.Valid()) return Outcome::FromErrno(errno, path);
    folder = std::move(opened);
    return {};
}

Outcome ReadFileBytes(const platform::Machine& machine, const std::string& path, ByteBuffer& buffer,
                      std::size_t maxBytes) {
    FileDescriptor fd;
    if (Outcome opened = OpenMachineFile(machine, path, fd); !opened) {
        MarkFailed(buffer);
        return opened;
    }
    return ReadOpened(fd, buffer, maxBytes);
}

Outcome ReadHostFileBytes(const std::filesystem::path& path, ByteBuffer& buffer,
                          std::size_t maxBytes) {
    FileDescriptor fd;
    if (Outcome opened = OpenRegularFile(path, fd); !opened) {
        MarkFailed(buffer);
        return opened;
    }
    return ReadOpened(fd, buffer, maxBytes);
}

Outcome WriteFileBytes(const platform::Machine& machine, const std::string& path,
                       const ByteBuffer& buffer) {
    std::string relative;
    if (Outcome located = LocateMachinePath(machine, path, relative); !located) return located;
    FileDescriptor folder;
    std::string name;
    if (Outcome opened = machine.Root().OpenParent(relative, folder, name); !opened) return opened;
    return ReplaceInFolder(folder, name, buffer, ".tnd");
}

Outcome WriteHostFileBytes(const std::filesystem::path& path, const ByteBuffer& buffer,
                           std::string_view temporaryMark) {
    if (path.filename().empty()) return Outcome::Failure("no file name in " + path.string());
    const std::filesystem::path parent = path.has_parent_path() ? path.parent_path() : ".";
    const FileDescriptor folder(::open(parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!folder.Valid()) return Outcome::FromErrno(errno);
    return ReplaceInFolder(folder, path.filename().string(), buffer, temporaryMark);
}

}  // namespace tandrel
