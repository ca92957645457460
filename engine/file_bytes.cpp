#include "engine/file_bytes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <string>

#include "platform/file_descriptor.h"
#include "platform/paths.h"

namespace tandrel {

using platform::FileDescriptor;

bool ReadFileBytes(const std::string& path, ByteBuffer& buffer, std::size_t maxBytes) {
    const auto host = platform::HostPath(path);
    if (!host) {
        MarkFailed(buffer);
        return false;
    }
    return ReadHostFileBytes(*host, buffer, maxBytes);
}

bool ReadHostFileBytes(const std::filesystem::path& path, ByteBuffer& buffer,
                       std::size_t maxBytes) {
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st {};
    // A file of 0 bytes counts as missing, as does anything that is not a file.
    if (!fd.Valid() || ::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0) {
        MarkFailed(buffer);
        return false;
    }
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
            MarkFailed(buffer);
            return false;
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    if (got == 0) {
        MarkFailed(buffer);
        return false;
    }
    data.resize(got);
    buffer.swap(data);
    return true;
}

bool WriteFileBytes(const std::string& path, const ByteBuffer& buffer) {
    const auto host = platform::HostPath(path);
    return host && WriteHostFileBytes(*host, buffer);
}

// The new content goes into a temporary file beside the target and replaces it by rename, so a
// failed write (a full disk, no rights) leaves the previous file as it was instead of deleting it.
bool WriteHostFileBytes(const std::filesystem::path& path, const ByteBuffer& buffer,
                        std::string_view temporaryMark) {
    if (path.filename().empty()) return false;
    std::string temporary = path.string();
    temporary.append(temporaryMark).append("XXXXXX");
    FileDescriptor fd(::mkstemp(temporary.data()));
    if (!fd.Valid()) return false;
    bool ok = fd.WriteAll(buffer.data(), buffer.size());
    ok = ::fchmod(fd.Get(), 0644) == 0 && ok;
    ok = ::fsync(fd.Get()) == 0 && ok;
    ok = fd.Close() && ok;
    // rename() replaces the old file whole, attributes included, as deleting it first would.
    if (ok) ok = ::rename(temporary.c_str(), path.c_str()) == 0;
    if (!ok) {
        ::unlink(temporary.c_str());
        return false;
    }
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && st.st_size == static_cast<off_t>(buffer.size());
}

}  // namespace tandrel
