#pragma once
// The machine's root folder, held as one descriptor. Every file of the machine that a run opens,
// creates, lists, renames or removes is reached through it: a name is resolved below the root
// by the kernel (openat2 with RESOLVE_IN_ROOT), so no link, wherever it stands and wherever it
// points, leads out of the machine. Whoever can write the machine's shared folders chooses its
// links; the root decides where they end.
//
// A Windows path is resolved once into the host names below the root ("drive_c/windows/inf");
// only drive C: holds machine files, each component matched without regard to letter case.

#include <sys/types.h>

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/file_descriptor.h"
#include "platform/outcome.h"

namespace tandrel::platform {

// A file named by the folder that holds it (an O_PATH descriptor) and its name there: what is
// replaced through a temporary file and renameat, never through a path the kernel resolves
// again.
struct FolderEntry {
    FileDescriptor folder;
    std::string name;
};

// The entry of a host path, its last component's links followed as the host follows them (for
// the program's own files and tests, not the machine's).
Outcome EntryOfHostPath(const std::filesystem::path& path, FolderEntry& entry);

// A regular file of `folder` opened with `flags`, its type looked at first (O_PATH, not
// following a link): anything else fails as "<shown> is a FIFO, not a file"; with O_CREAT a
// missing one is made exclusively. A failure with the errno says so after "<shown>: ".
Outcome OpenRegularAt(int folder, const std::string& name, int flags, FileDescriptor& fd,
                      std::string_view shown, mode_t mode = 0644);

// "/proc/self/fd/N": for a library that only takes a path (libhivex), the file a descriptor
// holds, not whatever the machine's folders lead to.
std::string DescriptorPath(int fd);

enum class MachineForm {
    kWinePrefix,    // system.reg, user.reg, drive_c/
    kInstallation,  // the root of a Windows installation: Windows/System32/config/SYSTEM
};

// How names below the root are resolved: the kernel's openat2, or (where the kernel has none)
// a walk of O_NOFOLLOW components that refuses any link leading above the root.
enum class RootResolution { kKernel, kWalk };

// Chooses the resolution for every root from now on; the walk is chosen by itself on a kernel
// without openat2. For tests of the walk.
void UseRootResolution(RootResolution resolution);

class MachineRoot {
public:
    explicit MachineRoot(std::filesystem::path folder);

    const std::filesystem::path& Folder() const { return folder_; }
    MachineForm Form() const;
    bool IsInstallation() const { return Form() == MachineForm::kInstallation; }
    // False while the machine folder cannot be opened; every operation then fails with why.
    bool Valid() const { return RootFd() >= 0; }

    // The place below the root of a Windows path of drive C: ("C:\x", "C:x", "\x"): host names
    // joined by '/', "" for the root itself. "." and ".." are taken lexically and never climb
    // above the drive; a component is the existing entry equal without regard to case (the
    // exact spelling first), else its own spelling. Other drives (Z:, the host root, among
    // them), relative, UNC and device paths are refused with the cause.
    Outcome Locate(std::string_view windowsPath, std::string& relative) const;

    // The entry of folder `relative` named `name` without regard to case, as Locate matches it.
    std::optional<std::string> Match(const std::string& relative, std::string_view name) const;

    // open() of a place below the root; the descriptor, or -1 with errno. Never leaves the root.
    int Open(const std::string& relative, int flags, mode_t mode = 0) const;

    // The folder that holds `relative`'s last component (opened O_PATH), and that component.
    Outcome OpenParent(const std::string& relative, FileDescriptor& parent,
                       std::string& name) const;

    // A regular file below the root, its type looked at before it is opened: a FIFO, device,
    // socket or folder is never opened for reading or writing and fails as "<shown> is a FIFO,
    // not a file". With O_CREAT in `flags`, a missing file is created (exclusively) first.
    Outcome OpenRegular(const std::string& relative, int flags, FileDescriptor& fd,
                        std::string_view shown, mode_t mode = 0644) const;

    // The entry of a place below the root; a link in its last component is followed (inside the
    // root) to the entry it names, so that a replace writes the link's target and keeps the link.
    Outcome EntryOf(const std::string& relative, FolderEntry& entry) const;

    // The host path of a place below the root, links resolved (inside the root), for what can
    // only take a path; nullopt when it is not inside.
    std::optional<std::filesystem::path> HostPathOf(const std::string& relative) const;

    // The relative place of a host path that lies inside the root (as given or with its links
    // resolved); nullopt otherwise.
    std::optional<std::string> RelativeOf(const std::filesystem::path& host) const;

    // The place of drive C: below the root.
    std::string DriveC() const;

private:
    // The root's descriptor, opened (and the form detected) on first use, since a machine may be
    // chosen before its folder is filled; -1 while the folder cannot be opened.
    int RootFd() const;
    void Detect() const;

    std::filesystem::path folder_;
    mutable std::mutex mutex_;
    mutable FileDescriptor root_;
    mutable MachineForm form_ = MachineForm::kWinePrefix;
    mutable std::string driveC_;
};

// "a FIFO", "a folder", "a character device", ... for a stat mode.
std::string_view FileKind(mode_t mode);

// Reopens an O_PATH descriptor of a regular file for reading or writing through /proc/self/fd,
// so that what was looked at is what is opened. -1 with errno.
int ReopenChecked(int pathFd, int flags);

}  // namespace tandrel::platform
