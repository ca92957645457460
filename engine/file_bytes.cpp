#include "engine/file_bytes.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>

#include "engine/files.h"
#include "platform/paths.h"

namespace tandrel {
namespace {

// Closes a descriptor on every path out.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() { Close(); }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int Get() const { return fd_; }
    bool Valid() const { return fd_ >= 0; }
    bool Close() {
        if (fd_ < 0) return true;
        const bool ok = ::close(fd_) == 0;
        fd_ = -1;
        return ok;
    }

private:
    int fd_;
};

bool WriteAll(int fd, const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

bool ReadFileBytes(const std::string& path, ByteBuffer& buffer) {
    const auto host = platform::HostPath(path);
    if (FileSize(path) == 0 || !host) {
        MarkFailed(buffer);
        return false;
    }
    FileDescriptor fd(::open(host->c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.Valid()) {
        MarkFailed(buffer);
        return false;
    }
    // The file is read to its end whatever size was seen first, so a file that grows or shrinks
    // meanwhile is still read whole.
    ByteBuffer data;
    const off_t length = ::lseek(fd.Get(), 0, SEEK_END);
    ::lseek(fd.Get(), 0, SEEK_SET);
    if (length > 0) data.reserve(static_cast<std::size_t>(length));
    // A large file is read into fresh memory front to back: huge pages spare a fault per 4 KiB.
    if (constexpr std::uintptr_t kHugePage = 2u << 20; data.capacity() >= 2 * kHugePage) {
        const auto begin = reinterpret_cast<std::uintptr_t>(data.data());
        const std::uintptr_t first = (begin + kHugePage - 1) & ~(kHugePage - 1);
        const std::uintptr_t last = (begin + data.capacity()) & ~(kHugePage - 1);
        ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
    }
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
    bool ok = WriteAll(fd.Get(), buffer.data(), buffer.size());
    ok = ::fchmod(fd.Get(), 0644) == 0 && ok;
    ok = ::fsync(fd.Get()) == 0 && ok;
    ok = fd.Close() && ok;
    // rename() replaces the old file whole, attributes included, as deleting it first would.
    if (ok) ok = ::rename(temporary.c_str(), host->c_str()) == 0;
    if (!ok) {
        ::unlink(temporary.c_str());
        return false;
    }
    return FileSize(path) == static_cast<std::int64_t>(buffer.size());
}

}  // namespace tandrel
