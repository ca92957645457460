#include "engine/file_bytes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <string>

#include "platform/machine.h"
#include "platform/paths.h"

namespace tandrel {

using platform::FileDescriptor;

namespace {

Outcome Unmapped(const std::string& path) {
    return Outcome::Failure("no file of this machine is named " + path);
}

}  // namespace

Outcome OpenRegularFile(const std::filesystem::path& path, FileDescriptor& fd) {
    // O_NONBLOCK: opening a FIFO for reading would wait for a writer, for ever if none comes.
    FileDescriptor opened(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!opened.Valid()) return Outcome::FromErrno(errno);
    struct stat st {};
    if (::fstat(opened.Get(), &st) != 0) return Outcome::FromErrno(errno);
    if (S_ISDIR(st.st_mode)) return Outcome::Failure("it is a folder, not a file");
    if (!S_ISREG(st.st_mode)) return Outcome::Failure("it is not a regular file");
    const int flags = ::fcntl(opened.Get(), F_GETFL);
    if (flags < 0 || ::fcntl(opened.Get(), F_SETFL, flags & ~O_NONBLOCK) != 0)
        return Outcome::FromErrno(errno);
    fd = std::move(opened);
    return {};
}

Outcome OpenMachineFile(const platform::Machine& machine, const std::string& path,
                        FileDescriptor& fd) {
    const auto host = platform::HostPath(machine, path);
    if (!host) return Unmapped(path);
    return OpenRegularFile(*host, fd);
}

Outcome OpenMachineFolder(const platform::Machine& machine, const std::string& path, bool create,
                          FileDescriptor& folder) {
    const auto host = platform::HostPath(machine, path);
    if (!host) return Outcome::Failure("no folder of this machine is named " + path);
    if (create && ::mkdir(host->c_str(), 0755) != 0 && errno != EEXIST)
        return Outcome::FromErrno(errno, path);
    FileDescriptor opened(
        ::open(host->c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (!opened.Valid()) return Outcome::FromErrno(errno, path);
    folder = std::move(opened);
    return {};
}

Outcome ReadFileBytes(const platform::Machine& machine, const std::string& path, ByteBuffer& buffer,
                      std::size_t maxBytes) {
    const auto host = platform::HostPath(machine, path);
    if (!host) {
        MarkFailed(buffer);
        return Unmapped(path);
    }
    return ReadHostFileBytes(*host, buffer, maxBytes);
}

Outcome ReadHostFileBytes(const std::filesystem::path& path, ByteBuffer& buffer,
                          std::size_t maxBytes) {
    const auto fail = [&buffer](Outcome why) {
        MarkFailed(buffer);
        return why;
    };
    FileDescriptor fd;
    if (Outcome opened = OpenRegularFile(path, fd); !opened) return fail(std::move(opened));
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

Outcome WriteFileBytes(const platform::Machine& machine, const std::string& path,
                       const ByteBuffer& buffer) {
    const auto host = platform::HostPath(machine, path);
    if (!host) return Unmapped(path);
    return WriteHostFileBytes(*host, buffer);
}

// The new content goes into a temporary file beside the target and replaces it by rename, so a
// failed write (a full disk, no rights) leaves the previous file as it was instead of deleting it.
Outcome WriteHostFileBytes(const std::filesystem::path& path, const ByteBuffer& buffer,
                           std::string_view temporaryMark) {
    if (path.filename().empty()) return Outcome::Failure("no file name in " + path.string());
    std::string temporary = path.string();
    temporary.append(temporaryMark).append("XXXXXX");
    FileDescriptor fd(::mkstemp(temporary.data()));
    if (!fd.Valid()) return Outcome::FromErrno(errno);
    Outcome written;
    const auto step = [&written](bool ok) {
        if (!ok && written) written = Outcome::FromErrno(errno);
    };
    step(fd.WriteAll(buffer.data(), buffer.size()));
    step(::fchmod(fd.Get(), 0644) == 0);
    step(::fsync(fd.Get()) == 0);
    step(fd.Close());
    // rename() replaces the old file whole, attributes included, as deleting it first would.
    if (written) step(::rename(temporary.c_str(), path.c_str()) == 0);
    if (!written) {
        ::unlink(temporary.c_str());
        return written;
    }
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return Outcome::FromErrno(errno);
    if (st.st_size != static_cast<off_t>(buffer.size()))
        return Outcome::Failure("the file holds " + std::to_string(st.st_size) + " bytes, not " +
                                std::to_string(buffer.size()));
    return {};
}

}  // namespace tandrel
