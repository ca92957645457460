#include "engine/run_lock.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <string>

#include "engine/file_bytes.h"
#include "platform/machine.h"
#include "platform/machine_root.h"

namespace tandrel {

Outcome RunLock::Take(const platform::Machine& machine, const std::string& path) {
    if (state_ == State::kHeld) return {};
    std::string relative;
    state_ = State::kRefused;
    if (Outcome located = LocateMachinePath(machine, path, relative); !located)
        return Outcome::Failure("the lock " + path + " cannot be taken: " + located.Cause());
    // Only a regular file of the machine's own is a lock: a link (wherever it leads), a
    // folder or a FIFO there is refused, so that nobody turns the one-run rule off by planting
    // one. Read-only is enough for flock, and lets users who only share the folder take it too.
    platform::FileDescriptor fd;
    if (Outcome opened =
            machine.Root().OpenRegular(relative, O_RDONLY | O_CREAT | O_NOFOLLOW, fd, path);
        !opened) {
        return Outcome::Failure("the lock cannot be taken: " + opened.Cause());
    }
    while (::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        if (errno == EWOULDBLOCK) {
            state_ = State::kHeldElsewhere;
            return Outcome::Failure("another run holds " + path);
        }
        return Outcome::FromErrno(errno, "the lock cannot be taken: " + path);
    }
    fd_ = std::move(fd);
    state_ = State::kHeld;
    return {};
}

void RunLock::Release() {
    // Closing the descriptor drops the lock.
    static_cast<void>(fd_.Close());
    state_ = State::kNotTaken;
}

}  // namespace tandrel
