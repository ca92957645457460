#include "engine/contained_path.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <optional>
#include <vector>

#include "platform/codepage.h"
#include "platform/file_descriptor.h"
#include "platform/machine.h"
#include "platform/paths.h"

namespace tandrel {
namespace {

namespace fs = std::filesystem;

bool HasDriveRoot(std::string_view path) {
    return path.size() >= 3 && std::isalpha(static_cast<unsigned char>(path[0])) &&
           path[1] == ':' && (path[2] == '\\' || path[2] == '/');
}

// The components after the drive, upper-cased; empty components (doubled separators) dropped.
std::vector<std::string> UpperComponents(std::string_view path) {
    std::vector<std::string> components;
    std::size_t begin = 3;
    while (begin <= path.size()) {
        std::size_t end = path.find_first_of("\\/", begin);
        if (end == std::string_view::npos) end = path.size();
        if (end > begin) components.push_back(platform::AnsiUpper(path.substr(begin, end - begin)));
        begin = end + 1;
    }
    return components;
}

bool SameDrive(std::string_view a, std::string_view b) {
    return HasDriveRoot(a) && HasDriveRoot(b) &&
           std::toupper(static_cast<unsigned char>(a[0])) ==
               std::toupper(static_cast<unsigned char>(b[0]));
}

// True when the components of `outer` begin those of `inner` (letter case ignored); with
// `strictly`, `inner` has more.
bool StartsWith(const std::vector<std::string>& inner, const std::vector<std::string>& outer,
                bool strictly) {
    return inner.size() >= outer.size() + (strictly ? 1 : 0) &&
           std::equal(outer.begin(), outer.end(), inner.begin());
}

bool IsDotComponent(const std::string& component) {
    return component == "." || component == "..";
}

// Where a path leads on the host, every link followed inside the machine; nullopt when it names
// no place of the machine (or a link there leads nowhere).
std::optional<fs::path> ResolvedHostPath(const platform::Machine& machine,
                                         std::string_view windowsPath) {
    return platform::HostPath(machine, windowsPath);
}

// True when the place is a link itself.
bool IsLink(const platform::Machine& machine, const std::string& windowsPath) {
    std::string place;
    if (!machine.Root().Locate(windowsPath, place)) return false;
    const platform::FileDescriptor fd(machine.Root().Open(place, O_PATH | O_NOFOLLOW));
    struct stat st {};
    return fd.Valid() && ::fstat(fd.Get(), &st) == 0 && S_ISLNK(st.st_mode);
}

bool HostPathInside(const fs::path& path, const fs::path& folder) {
    auto inner = path.begin();
    for (auto outer = folder.begin(); outer != folder.end(); ++outer, ++inner) {
        // A trailing separator leaves an empty last element.
        if (outer->empty() && std::next(outer) == folder.end()) break;
        if (inner == path.end() || *inner != *outer) return false;
    }
    for (; inner != path.end(); ++inner) {
        if (!inner->empty()) return true;
    }
    return false;
}

}  // namespace

Outcome CheckInsideFolder(const platform::Machine& machine, std::string_view path,
                          std::string_view folder) {
    const std::string where = " " + std::string(folder);
    if (!HasDriveRoot(path)) return Outcome::Failure("it is not a full path inside" + where);
    if (!SameDrive(path, folder)) return Outcome::Failure("it is not on the drive of" + where);
    const std::vector<std::string> inner = UpperComponents(path);
    if (std::any_of(inner.begin(), inner.end(), IsDotComponent))
        return Outcome::Failure("it climbs through a \".\" or \"..\" component");
    const std::vector<std::string> outer = UpperComponents(folder);
    if (!StartsWith(inner, outer, true)) return Outcome::Failure("it is not inside" + where);

    const std::optional<fs::path> hostFolder = ResolvedHostPath(machine, folder);
    const std::optional<fs::path> hostPath = ResolvedHostPath(machine, path);
    if (!hostFolder || !hostPath)
        return Outcome::Failure("it names no place on this machine inside" + where);
    if (!HostPathInside(*hostPath, *hostFolder))
        return Outcome::Failure("a link along it leads outside" + where);
    return {};
}

Outcome CheckNoLinkBelow(const platform::Machine& machine, std::string_view folder,
                         std::string_view base) {
    const std::vector<std::string> outer = UpperComponents(base);
    const std::vector<std::string> inner = UpperComponents(folder);
    if (!SameDrive(folder, base) || !StartsWith(inner, outer, false))
        return Outcome::Failure(std::string(folder) + " is not inside " + std::string(base));
    std::string path(base);
    if (!path.ends_with('\\') && !path.ends_with('/')) path += '\\';
    // The folder's own spelling of each component below the base.
    std::size_t component = 0;
    for (std::size_t at = 3; at < folder.size();) {
        std::size_t end = folder.find_first_of("\\/", at);
        if (end == std::string_view::npos) end = folder.size();
        if (end > at && component++ >= outer.size()) {
            path.append(folder.substr(at, end - at));
            if (IsLink(machine, path)) return Outcome::Failure(path + " is a link");
            path += '\\';
        }
        at = end + 1;
    }
    return {};
}

}  // namespace tandrel
