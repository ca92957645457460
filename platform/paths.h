#pragma once
// Windows paths and host paths. The program builds Windows paths ("C:\WINDOWS\inf\oem3.inf") in
// Windows-1252; the machine's files are on its drive C:, reached through its root
// (platform/machine_root.h). Names are matched without regard to letter case.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tandrel::platform {

class Machine;

// The host path of a Windows path of `machine`, for what can only take a path (starting a
// program, a library that opens files itself): a place on drive C: resolved through the
// machine's root (MachineRoot::Locate, its links followed inside the root), or a file of the
// application folder by its Z: path. Nothing else: other drives, Z: beyond the application
// folder, relative, UNC and device paths give nullopt. The machine's own files are opened
// through its root, never through this path.
std::optional<std::filesystem::path> HostPath(const Machine& machine, std::string_view windowsPath);

// The Windows path of a host path: inside the machine's drive C: "C:\...", else "Z:" and the
// absolute path with "\" separators; a trailing separator is kept. The text is Windows-1252
// (characters without a Windows-1252 form become '?').
std::string WindowsPathFromHost(const Machine& machine, const std::filesystem::path& hostPath);

// WindowsPathFromHost when every character has a Windows-1252 form, so that the path leads
// back to the same host path, and the place is not Z: of an installation; nullopt otherwise.
std::optional<std::string> ExactWindowsPathFromHost(const Machine& machine,
                                                    const std::filesystem::path& hostPath);

// The host name (UTF-8) of the entry of `folder` whose name equals the Windows-1252 `name`
// without regard to case: the exact spelling when it exists (no directory scan then), else the
// first such name in byte order; nullopt when there is none or the folder cannot be read.
// A folder is read once for as long as it stays unchanged (paths.cpp says how that is known),
// so looking up many names of one folder costs one reading of it.
std::optional<std::string> FindEntryIgnoringCase(const std::filesystem::path& folder,
                                                 std::string_view name);
// The same in the folder a descriptor (O_PATH is enough) holds open.
std::optional<std::string> FindEntryIgnoringCaseAt(int folder, std::string_view name);

// The names of one folder as FindEntryIgnoringCase matches them, from one reading of it. For
// code that itself fills a folder while looking names up in it (an unpacking writes thousands
// of files into one): FindEntryIgnoringCase reads a folder that changed moments ago afresh for
// each name, while this copy is kept current through Add and Remove by the one who changes the
// folder. Changes made by others are not seen.
class FolderNames {
public:
    // An empty folder, as one just created.
    FolderNames() = default;
    // nullopt when the folder cannot be read.
    static std::optional<FolderNames> Read(const std::filesystem::path& folder);
    static std::optional<FolderNames> ReadAt(int folder);

    // The host name (UTF-8) for the Windows-1252 `name`, as FindEntryIgnoringCase gives it:
    // the exact spelling when present, else the first equal name in byte order.
    std::optional<std::string> Find(std::string_view name) const;
    // A host name that now exists, or no longer does.
    void Add(std::string_view host);
    void Remove(std::string_view host);

private:
    // Upper-cased Windows-1252 name -> the host names that have it, in byte order.
    std::unordered_map<std::string, std::vector<std::string>> byKey_;
};

}  // namespace tandrel::platform
