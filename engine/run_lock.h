#pragma once
// One run per machine: the window and tndtool's analyse and apply each hold an exclusive lock on
// a file in the machine's data folder for as long as they run, so that two of them never fetch
// the same packages or start the same installers twice. The lock is the kernel's (flock): it
// goes with the process, however the process ends.

#include <string>

#include "platform/file_descriptor.h"
#include "platform/outcome.h"

namespace tandrel {

namespace platform {
class Machine;
}

// The lock file, in the data folder's "Tandrel\".
inline constexpr const char* kRunLockName = "tandrel.lock";

class RunLock {
public:
    enum class State {
        kNotTaken,       // not tried yet, or let go
        kHeld,           // this run holds it
        kHeldElsewhere,  // another process (or another lock in this one) holds it
        kRefused,        // it cannot be taken: no file can be had there (a link, a folder, a
                         // FIFO, a folder that cannot be written), so no run may go on
    };

    // Takes the lock on `path` (a Windows path), creating the file when missing, without
    // waiting; a lock this object holds already is kept. A failure says why: another run holds
    // it, or the file cannot be had (then the state is kRefused).
    Outcome Take(const platform::Machine& machine, const std::string& path);
    // Lets another run have the machine.
    void Release();
    State Current() const { return state_; }

private:
    platform::FileDescriptor fd_;
    State state_ = State::kNotTaken;
};

}  // namespace tandrel
