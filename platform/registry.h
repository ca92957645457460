#pragma once
// The machine's registry as the Win32 registry calls see it: predefined root handles, opened
// key handles, enumeration by index and the ANSI view of names and data. HKEY_LOCAL_MACHINE is
// the machine's system.reg, HKEY_CURRENT_USER its user.reg and HKEY_CLASSES_ROOT the key
// Software\Classes of HKEY_LOCAL_MACHINE. Each hive is loaded on first use and saved after
// every change.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/machine_root.h"
#include "platform/registry_hive.h"

namespace tandrel::platform {

using RegKey = std::uint32_t;
inline constexpr RegKey kHkeyClassesRoot = 0x80000000;
inline constexpr RegKey kHkeyCurrentUser = 0x80000001;
inline constexpr RegKey kHkeyLocalMachine = 0x80000002;

// The ANSI view of a value's data: string types (REG_SZ, REG_EXPAND_SZ, REG_MULTI_SZ) in
// Windows-1252 and ending in a NUL (one is added when the stored string has none); every other
// type its raw bytes.
std::string AnsiValueData(const RegistryValue& value);

class MachineRegistry {
public:
    // `user` names the profile of a Windows installation (see Machine::ChooseUser).
    explicit MachineRegistry(std::filesystem::path machineFolder, std::string user = {});
    // The registry of the machine whose root is `root` (which outlives it).
    explicit MachineRegistry(const MachineRoot& root, std::string user = {});
    MachineRegistry(const MachineRegistry&) = delete;
    MachineRegistry& operator=(const MachineRegistry&) = delete;
    ~MachineRegistry();

    // The hives, loaded on first use. What is wrong with a file that did not load is its
    // hive's LoadError() ("<file>:<line>: <what>"), for the user to see.
    RegistryHive& MachineHive();
    RegistryHive& UserHive();

    // Opens `path` under `parent` (a root or an open handle); links are followed. 0 or
    // kRegNotFound / kRegInvalidHandle.
    std::int32_t OpenKey(RegKey parent, std::string_view path, RegKey& key);
    // Opens the key, creating what is missing and saving the hive. kRegAccessDenied when the
    // hive's file did not load completely and something would have to be created;
    // kRegInvalidParameter beyond 512 levels; kRegKeyDeleted under a key another process
    // deleted.
    [[nodiscard]] std::int32_t CreateKey(RegKey parent, std::string_view path, RegKey& key);
    std::int32_t CloseKey(RegKey key);

    // Value `index` as RegEnumValueA gives it into caller buffers: nameBuffer.size() and
    // dataBuffer.size() are the buffer sizes. The name is written with its NUL, the data in the
    // ANSI view; the rest of each buffer is left as it was. When the name (with its NUL) or the
    // data does not fit, as much as fits is written (the name still NUL-terminated) and the
    // result is kRegMoreData. kRegNoMoreItems past the last value, buffers untouched.
    std::int32_t EnumValue(RegKey key, std::uint32_t index, std::string& nameBuffer,
                           std::string& dataBuffer, std::uint32_t* type = nullptr);
    // Subkey `index` in enumeration order, its name and NUL written into nameBuffer.
    // kRegMoreData (nothing written) when it does not fit; kRegNoMoreItems past the last.
    std::int32_t EnumKey(RegKey key, std::uint32_t index, std::string& nameBuffer);

    // The whole value in the ANSI view.
    std::int32_t QueryValue(RegKey key, std::string_view name, std::uint32_t& type,
                            std::string& data);
    // Sets a value from raw bytes (strings as UTF-16LE) and saves the hive. On a failed save the
    // change is undone and the save's status returned; kRegKeyDeleted when another process
    // deleted the key since it was opened.
    [[nodiscard]] std::int32_t SetValue(RegKey key, std::string_view name, std::uint32_t type,
                                        std::string_view data);

    // Why the last CreateKey or SetValue that failed did so, in words ("<file>: No space left on
    // device"); kept until the next failure.
    const std::string& LastWriteError() const { return lastWriteError_; }
    // What is wrong with the registry files loaded so far, one line each, for the caller to
    // report: files that did not load completely and are not written, and their warnings.
    std::vector<std::string> FileProblems() const;

private:
    struct Opened {
        RegistryHive* hive;
        RegistryKey* key;
    };
    std::optional<Opened> Resolve(RegKey key, bool create, std::int32_t& status);
    // Keeps the words for a failed write's status.
    std::int32_t WriteFailed(const RegistryHive* hive, std::int32_t status);
    RegKey NewHandle(Opened opened);

    std::unique_ptr<MachineRoot> ownRoot_;
    const MachineRoot* root_;
    std::string user_;
    std::unique_ptr<RegistryHive> machineHive_;
    std::unique_ptr<RegistryHive> userHive_;
    std::unordered_map<RegKey, Opened> handles_;
    RegKey nextHandle_ = 0x100;
    std::string lastWriteError_;
};

// Closes the key when it goes out of scope.
class ScopedRegKey {
public:
    explicit ScopedRegKey(MachineRegistry& registry) : registry_(registry) {}
    ScopedRegKey(const ScopedRegKey&) = delete;
    ScopedRegKey& operator=(const ScopedRegKey&) = delete;
    ~ScopedRegKey() {
        if (key_) registry_.CloseKey(key_);
    }
    RegKey& Handle() { return key_; }
    RegKey Get() const { return key_; }

private:
    MachineRegistry& registry_;
    RegKey key_ = 0;
};

}  // namespace tandrel::platform
