#include "engine/file_bytes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>

#include "platform/file_descriptor.h"
#include "platform/paths.h"

namespace tandrel {

using platform::FileDescriptor;

bool ReadFileBytes(const std::string& path, ByteBuffer& buffer) {
    const auto host = platform::HostPath(path);
    FileDescriptor fd(host ? ::open(host->c_str(), O_RDONLY | O_CLOEXEC) : -1);
    struct stat st {};
    // A file of 0 bytes counts as missing, as does anything that is not a file.
    if (!fd.Valid() || ::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0) {
        MarkFailed(buffer);
        return false;
    }
    // The file is read to its end whatever size was seen first, so a file that grows or shrinks
    // meanwhile is still read whole.
    ByteBuffer data;
    ReserveForFill(data, static_cast<std::size_t>(st.st_size));
    std::uint8_t chunk[1 << 16];
    for (;;) {
        const ssize_t n = ::read(fd.Get(), chunk, sizeof chunk);
        if (n < 0) {
            if (errno == EINTR) continue;
            MarkFailed(buffer);
            return false;
        }
        if (n == 0) break;
        data.insert(data.end(), chunk, chunk + n);
    }
    if (data.empty()) {
        MarkFailed(buffer);
        return false;
    }
    buffer.swap(data);
    return true;
}

// The new content goes into a temporary file beside the target and replaces it by rename, so a
// failed write (a full disk, no rights) leaves the previous file as it was instead of deleting it.
bool WriteFileBytes(const std::string& path, const ByteBuffer& buffer) {
    const auto host = platform::HostPath(path);
    if (!host || host->filename().empty()) return false;
    std::string temporary = host->string() + ".tndXXXXXX";
    FileDescriptor fd(::mkstemp(temporary.data()));
    if (!fd.Valid()) return false;
    bool ok = fd.WriteAll(buffer.data(), buffer.size());
    ok = ::fchmod(fd.Get(), 0644) == 0 && ok;
    ok = ::fsync(fd.Get()) == 0 && ok;
    ok = fd.Close() && ok;
    // rename() replaces the old file whole, attributes included, as deleting it first would.
    if (ok) ok = ::rename(temporary.c_str(), host->c_str()) == 0;
    if (!ok) {
        ::unlink(temporary.c_str());
        return false;
    }
    struct stat st {};
    return ::stat(host->c_str(), &st) == 0 && st.st_size == static_cast<off_t>(buffer.size());
}

}  // namespace tandrel
