/*
 * Reads a whole input into a caller's buffer: a named file opened read-only, or standard input for
 * "-". It stops as soon as more than `limit` bytes have arrived, so an endless pipe or device
 * cannot exhaust memory. Each failure is reported as a status together with a message that names
 * the input.
 */
#include "tools/tndtool/input.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/file_descriptor.h"

namespace tandrel::tool {

InputStatus ReadBoundedInput(const std::string& file, std::size_t limit, ByteBuffer& bytes,
                             std::string& error) {
    const bool standardInput = file == "-";
    const std::string name = standardInput ? "standard input" : "'" + file + "'";
    platform::FileDescriptor owned;
    int fd = STDIN_FILENO;
    if (!standardInput) {
        owned = platform::FileDescriptor(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
        if (!owned.Valid()) {
            error = "cannot read " + name + ": " + std::strerror(errno);
            return InputStatus::kUnreadable;
        }
        fd = owned.Get();
    }
    struct stat info {};
    // If fstat fails, `info` stays zeroed. Its mode is then neither a folder nor a regular file,
    // so reading goes ahead with no reserve.
    if (::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
        error = name + " is a folder";
        return InputStatus::kUnreadable;
    }
    // A regular file says its size; a pipe grows the buffer as it arrives.
    bytes.clear();
    if (S_ISREG(info.st_mode) && info.st_size > 0)
        bytes.reserve(std::min<std::size_t>(static_cast<std::size_t>(info.st_size), limit) + 1);
    std::uint8_t chunk[65536];
    while (bytes.size() <= limit) {
        // At most limit + 1 bytes are ever requested in total. With limit 100, a 100-byte file
        // ends on a read of 0 and returns kRead. A 101st byte ends the loop and returns kTooLarge.
        const std::size_t want = std::min(sizeof chunk, limit + 1 - bytes.size());
        const ssize_t n = ::read(fd, chunk, want);
        if (n < 0) {
            // A read cut short by a signal is retried rather than reported.
            if (errno == EINTR) continue;
            error = "cannot read " + name + ": " + std::strerror(errno);
            return InputStatus::kUnreadable;
        }
        if (n == 0) return InputStatus::kRead;
        bytes.insert(bytes.end(), chunk, chunk + n);
    }
    error = name + " is larger than " + std::to_string(limit) + " bytes";
    return InputStatus::kTooLarge;
}

}  // namespace tandrel::tool
