#include "platform/paths.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/codepage.h"
#include "platform/machine.h"

namespace tandrel::platform {
namespace {

namespace fs = std::filesystem;

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

bool IsSeparator(char c) {
    return c == '\\' || c == '/';
}

bool IsDriveLetter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

char LowerLetter(char c) {
    return static_cast<char>(c | 0x20);
}

bool EntryExists(const fs::path& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

fs::path AbsoluteNormal(const fs::path& path) {
    std::error_code ec;
    fs::path abs = path.is_absolute() ? path : fs::absolute(path, ec);
    if (ec) abs = path;
    return abs.lexically_normal();
}

// The host folder of a drive letter, or nullopt when the machine has no such drive.
std::optional<fs::path> DriveRoot(const fs::path& machine, char letter) {
    const char lower = LowerLetter(letter);
    std::error_code ec;
    fs::path link = machine / "dosdevices" / std::string{lower, ':'};
    if (fs::exists(link, ec)) return link;
    if (lower == 'z') return fs::path("/");
    fs::path drive = machine / (std::string("drive_") + lower);
    if (fs::is_directory(drive, ec)) return drive;
    return std::nullopt;
}

struct DriveCandidate {
    char letter;
    fs::path root;  // absolute and lexically normal
};

// Every host folder that stands for a drive of the machine: the dosdevices links and their
// targets, and the drive_x folders of letters without a link. Z: without a link is the host
// root, the fallback of WindowsPathFromHost.
std::vector<DriveCandidate> DriveCandidates(const fs::path& machine) {
    std::vector<DriveCandidate> out;
    std::error_code ec;
    bool linked[26] = {};
    auto add = [&](char letter, const fs::path& root) {
        out.push_back({letter, AbsoluteNormal(root)});
        std::error_code cec;
        fs::path target = fs::canonical(root, cec);
        if (!cec && target != out.back().root) out.push_back({letter, target.lexically_normal()});
    };
    for (const auto& entry : fs::directory_iterator(machine / "dosdevices", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.size() != 2 || name[1] != ':' || name[0] < 'a' || name[0] > 'z') continue;
        std::error_code eec;
        if (!fs::exists(entry.path(), eec)) continue;
        linked[name[0] - 'a'] = true;
        add(name[0], entry.path());
    }
    for (const auto& entry : fs::directory_iterator(machine, ec)) {
        const std::string name = entry.path().filename().string();
        if (name.size() != 7 || name.compare(0, 6, "drive_") != 0) continue;
        const char letter = name[6];
        if (letter < 'a' || letter > 'y' || linked[letter - 'a']) continue;
        std::error_code eec;
        if (fs::is_directory(entry.path(), eec)) add(letter, entry.path());
    }
    return out;
}

// Number of components of `root` when it is a prefix of `path` (both normal), else -1.
int PrefixLength(const fs::path& root, const fs::path& path) {
    auto r = root.begin();
    auto p = path.begin();
    int count = 0;
    for (; r != root.end(); ++r, ++p, ++count) {
        if (r->empty() && std::next(r) == root.end()) break;  // trailing separator of the root
        if (p == path.end() || *r != *p) return -1;
    }
    return count;
}

struct DriveLocation {
    char letter;
    fs::path root;
    std::vector<std::string> components;  // host names below the root
    bool trailingSeparator;
};

std::optional<DriveLocation> LocateOnDrive(const std::vector<DriveCandidate>& drives,
                                           const fs::path& path) {
    const DriveCandidate* best = nullptr;
    int bestLength = -1;
    for (const auto& drive : drives) {
        const int length = PrefixLength(drive.root, path);
        if (length > bestLength) {
            best = &drive;
            bestLength = length;
        }
    }
    if (!best) return std::nullopt;
    DriveLocation location{best->letter, best->root, {}, false};
    auto it = path.begin();
    std::advance(it, bestLength);
    for (; it != path.end(); ++it) {
        if (it->empty()) {
            location.trailingSeparator = true;
            continue;
        }
        location.components.push_back(it->string());
    }
    return location;
}

// Where a host path lies: on one of the machine's drives, else on Z: (the host root).
DriveLocation LocateHostPath(const fs::path& machine, const fs::path& hostPath) {
    const fs::path path = AbsoluteNormal(hostPath);
    const auto drives = DriveCandidates(AbsoluteNormal(machine));
    if (auto found = LocateOnDrive(drives, path)) return *found;
    std::error_code ec;
    const fs::path real = fs::weakly_canonical(path, ec);
    if (!ec) {
        if (auto found = LocateOnDrive(drives, real.lexically_normal())) return *found;
    }
    const std::vector<DriveCandidate> hostRoot{{'z', fs::path("/")}};
    return *LocateOnDrive(hostRoot, path);
}

enum class AsciiMatch { kEqual, kDifferent, kNotAscii };

// The common case of the directory scan without conversions: an ASCII host name against the
// upper-cased Windows-1252 name looked for.
AsciiMatch AsciiEqualsUpper(std::string_view host, std::string_view upper) {
    const bool sameSize = host.size() == upper.size();
    bool equal = sameSize;
    for (std::size_t i = 0; i < host.size(); ++i) {
        const char c = host[i];
        if (static_cast<unsigned char>(c) >= 0x80) return AsciiMatch::kNotAscii;
        if (equal) equal = ((c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c) == upper[i];
    }
    return equal ? AsciiMatch::kEqual : AsciiMatch::kDifferent;
}

// One component on the way from the drive root: a Windows-1252 name still to be matched, or a
// host name already known to exist (from the current directory).
struct Component {
    std::string text;
    bool host;
};

void AppendWindowsComponents(std::string_view text, std::vector<Component>& stack) {
    std::size_t pos = 0;
    while (pos <= text.size()) {
        std::size_t end = pos;
        while (end < text.size() && !IsSeparator(text[end])) ++end;
        const std::string_view part = text.substr(pos, end - pos);
        if (part == "..") {
            if (!stack.empty()) stack.pop_back();
        } else if (!part.empty() && part != ".") {
            stack.push_back({std::string(part), false});
        }
        pos = end + 1;
    }
}

}  // namespace

std::optional<std::string> FindEntryIgnoringCase(const fs::path& folder, std::string_view name) {
    std::string exact = AnsiToUtf8(name);
    if (EntryExists(folder / exact)) return exact;
    DirHandle dir(::opendir(folder.c_str()));
    if (!dir) return std::nullopt;
    const std::string wanted = AnsiUpper(name);
    std::optional<std::string> best;
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string_view host = entry->d_name;
        // A Windows-1252 name is never longer than its UTF-8 form.
        if (host.size() < wanted.size() || host == "." || host == "..") continue;
        const auto ascii = AsciiEqualsUpper(host, wanted);
        if (ascii == AsciiMatch::kDifferent) continue;
        if (ascii == AsciiMatch::kNotAscii) {
            const std::string ansi = Utf8ToAnsi(host);
            if (ansi.size() != wanted.size() || AnsiUpper(ansi) != wanted) continue;
            // A name with characters outside Windows-1252 only looks equal through its '?'.
            if (AnsiToUtf8(ansi) != host && ansi.find('?') != std::string::npos) continue;
        }
        if (!best || host < *best) best = std::string(host);
    }
    return best;
}

std::optional<fs::path> MapWindowsPath(const fs::path& machineFolder,
                                       std::string_view windowsPath) {
    if (windowsPath.empty()) return std::nullopt;
    if (windowsPath.size() >= 2 && IsSeparator(windowsPath[0]) && IsSeparator(windowsPath[1])) {
        return std::nullopt;  // UNC and device paths
    }
    const fs::path machine = AbsoluteNormal(machineFolder);
    fs::path current;
    std::vector<Component> stack;
    if (windowsPath.size() >= 2 && IsDriveLetter(windowsPath[0]) && windowsPath[1] == ':') {
        auto root = DriveRoot(machine, windowsPath[0]);
        if (!root) return std::nullopt;
        current = *root;
        AppendWindowsComponents(windowsPath.substr(2), stack);
    } else {
        std::error_code ec;
        const fs::path cwd = fs::current_path(ec);
        if (ec) return std::nullopt;
        DriveLocation here = LocateHostPath(machine, cwd);
        current = here.root;
        if (!IsSeparator(windowsPath[0])) {
            for (auto& name : here.components) stack.push_back({std::move(name), true});
        } else if (here.letter == 'z') {
            // A leading "\" names the root of the current drive. Outside the machine that would
            // be the host's own root, so such paths (the profile folders of systems that have
            // none) stay on the machine's system drive instead.
            auto root = DriveRoot(machine, 'c');
            if (!root) return std::nullopt;
            current = *root;
        }
        AppendWindowsComponents(windowsPath, stack);
    }
    bool missing = false;
    for (const auto& component : stack) {
        if (component.host) {
            current /= component.text;
            continue;
        }
        if (!missing) {
            if (auto found = FindEntryIgnoringCase(current, component.text)) {
                current /= *found;
                continue;
            }
            missing = true;  // below a missing entry nothing exists: no more scans
        }
        current /= AnsiToUtf8(component.text);
    }
    return current;
}

std::optional<fs::path> HostPath(std::string_view windowsPath) {
    return MapWindowsPath(CurrentMachine().Folder(), windowsPath);
}

namespace {

std::string WindowsPathOf(const DriveLocation& location) {
    std::string out{static_cast<char>(location.letter - 'a' + 'A'), ':', '\\'};
    for (std::size_t i = 0; i < location.components.size(); ++i) {
        if (i > 0) out.push_back('\\');
        out += Utf8ToAnsi(location.components[i]);
    }
    if (location.trailingSeparator && !location.components.empty()) out.push_back('\\');
    return out;
}

}  // namespace

std::string WindowsPathFromHost(const fs::path& machineFolder, const fs::path& hostPath) {
    return WindowsPathOf(LocateHostPath(machineFolder, hostPath));
}

std::string WindowsPathFromHost(const fs::path& hostPath) {
    return WindowsPathFromHost(CurrentMachine().Folder(), hostPath);
}

std::optional<std::string> ExactWindowsPathFromHost(const fs::path& hostPath) {
    const DriveLocation location = LocateHostPath(CurrentMachine().Folder(), hostPath);
    for (const std::string& component : location.components)
        if (AnsiToUtf8(Utf8ToAnsi(component)) != component) return std::nullopt;
    return WindowsPathOf(location);
}

}  // namespace tandrel::platform
