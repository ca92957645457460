#pragma once
// A folder of the installation's own for one verified package. The bytes that were checked are
// written there, a zip is unpacked there, and its installer is chosen and started there, so
// nothing put at the package's path in the shared data folder after the check can take its
// place: the data folder is written by every user, this folder by nobody else.
//
// The folders lie in "<Windows folder>Tandrel\", which on a machine whose programs start here
// must be a folder of the user's (or root's) that no other user may write; each is created fresh
// with owner-only rights and removed when its installation is over. On a Windows installation
// seen from outside nothing starts now: the folder stays for RunOnce to start its installer at
// the next Windows start, and Windows lets no standard user write below its own folder.

#include <string>
#include <utility>
#include <vector>

#include "engine/byte_buffer.h"
#include "engine/system_info.h"
#include "platform/file_descriptor.h"
#include "platform/outcome.h"

namespace tandrel {

// The folder of the staging folders, below the Windows folder.
inline constexpr const char* kStagingParentName = "Tandrel";

class PackageStaging {
public:
    PackageStaging() = default;
    // Removes the folder and all it holds, unless kept.
    ~PackageStaging();
    PackageStaging(PackageStaging&& other) noexcept;
    PackageStaging& operator=(PackageStaging&& other) noexcept;
    PackageStaging(const PackageStaging&) = delete;
    PackageStaging& operator=(const PackageStaging&) = delete;

    // A new empty folder below "<Windows folder>Tandrel\" of `info`'s machine; a failure says
    // why (no Windows folder, a link or a file in the way, a folder others may write).
    [[nodiscard]] static Outcome Create(const SystemInfo& info, PackageStaging& staging);

    bool Made() const { return folder_.Valid(); }
    // Its Windows path, ending in "\".
    const std::string& Folder() const { return windowsPath_; }

    // A new file `name` in the folder holding `bytes`, executable by the owner only.
    [[nodiscard]] Outcome WriteProgram(const std::string& name, const ByteBuffer& bytes) const;
    // A new empty subfolder `name`, opened.
    [[nodiscard]] Outcome MakeFolder(const std::string& name,
                                     platform::FileDescriptor& subfolder) const;
    // The files below subfolder `name` whose names hold ".exe" in any case, breadth first as
    // ListFiles walks (a folder's files in name order before its subfolders): their folders
    // (Windows paths ending in "\") and names. Links are not followed.
    std::vector<std::pair<std::string, std::string>> ListPrograms(const std::string& name) const;

    // Leaves the folder where it is when this object goes.
    void Keep() { keep_ = true; }
    // Removes it now; a failure says what stayed.
    [[nodiscard]] Outcome Remove();

private:
    platform::FileDescriptor parent_;  // "<Windows folder>Tandrel\"
    platform::FileDescriptor folder_;
    std::string name_;
    std::string windowsPath_;
    bool keep_ = false;
};

}  // namespace tandrel
