/*
 * Implements MachineRegistry by mapping Win32-style root handles and numbered handles onto
 * in-memory hives, converting ANSI names and data to and from the hives' UTF-16. Each hive is
 * built on first use: for a Windows installation from its regf files (SYSTEM and SOFTWARE for the
 * machine, the chosen profile's hive for the user), otherwise from system.reg and user.reg. Every
 * call first resolves its handle through Resolve to a hive and key pair, then works on that key.
 * Failed writes pass through WriteFailed, which stores words for the status in lastWriteError_.
 */
#include "platform/registry.h"

#include <algorithm>
#include <utility>

#include "platform/codepage.h"
#include "platform/installation.h"

namespace tandrel::platform {
namespace {

// Windows limits key names to 255 characters and value names to 16383.
constexpr std::size_t kMaxKeyName = 255;
// Counted in UTF-16 units, since SetValue checks it after converting the ANSI name.
constexpr std::size_t kMaxValueName = 16383;

constexpr std::u16string_view kClassesPath = u"Software\\Classes";

// Checks each backslash-separated name on its own, because the run resets at every separator:
// "Software\\" followed by 256 letters reaches a run of 256 and fails, while many short names of
// any total length pass.
bool KeyNamesFit(std::u16string_view path) {
    std::size_t run = 0;
    for (char16_t c : path) {
        run = c == u'\\' ? 0 : run + 1;
        if (run > kMaxKeyName) return false;
    }
    return true;
}

// Copies `text` into the front of `buffer`, leaving the rest of it as it was.
void WriteInto(std::string& buffer, std::string_view text) {
    // The buffer must already be at least text.size() long; every caller trims the text to the
    // buffer size first.
    std::copy(text.begin(), text.end(), buffer.begin());
}

}  // namespace

std::string AnsiValueData(const RegistryValue& value) {
    if (value.type != kRegSz && value.type != kRegExpandSz && value.type != kRegMultiSz) {
        return value.data;
    }
    // Stored strings are UTF-16LE bytes. A NUL is added only when the converted text lacks one, so
    // text ending "ab\0" stays three bytes and "ab" becomes "ab\0".
    std::string text = Utf16ToAnsi(Utf16FromBytes(value.data));
    if (text.empty() || text.back() != '\0') text.push_back('\0');
    return text;
}

// ownRoot_ is declared before root_, so it is built first and root_ can point into it.
MachineRegistry::MachineRegistry(std::filesystem::path machineFolder, std::string user)
    : ownRoot_(std::make_unique<MachineRoot>(std::move(machineFolder))),
      root_(ownRoot_.get()),
      user_(std::move(user)) {}

// ownRoot_ stays empty here; the root is only borrowed.
MachineRegistry::MachineRegistry(const MachineRoot& root, std::string user)
    : root_(&root), user_(std::move(user)) {}

MachineRegistry::~MachineRegistry() = default;

RegistryHive& MachineRegistry::MachineHive() {
    if (machineHive_) return *machineHive_;
    if (root_->IsInstallation()) {
        std::vector<RegfMount> mounts;
        // A hive is mounted only when InstallationHivePlace finds its place, so a missing SOFTWARE
        // file leaves just SYSTEM.
        for (const auto& [key, name] :
             {std::pair{u"SYSTEM", "SYSTEM"}, {u"SOFTWARE", "SOFTWARE"}}) {
            if (auto place = InstallationHivePlace(*root_, name))
                mounts.push_back({key, root_->Folder() / *place, *place});
        }
        machineHive_ =
            std::make_unique<RegistryHive>(*root_, std::move(mounts), HiveRoot::LocalMachine);
    } else {
        machineHive_ = std::make_unique<RegistryHive>(*root_, "system.reg", HiveRoot::LocalMachine);
    }
    return *machineHive_;
}

RegistryHive& MachineRegistry::UserHive() {
    if (userHive_) return *userHive_;
    if (root_->IsInstallation()) {
        std::string why;
        const auto profile = ChooseInstallationProfile(*root_, user_, why);
        std::vector<RegfMount> mounts;
        // The profile hive is given an empty mount name, unlike the named SYSTEM and SOFTWARE
        // mounts.
        if (profile) mounts.push_back({u"", root_->Folder() / profile->place, profile->place});
        // With no profile the hive has no mounts and is given "<folder>: <why>" as its last
        // argument.
        userHive_ = std::make_unique<RegistryHive>(
            *root_, std::move(mounts), HiveRoot::CurrentUser,
            profile ? std::string() : root_->Folder().string() + ": " + why);
    } else {
        userHive_ = std::make_unique<RegistryHive>(*root_, "user.reg", HiveRoot::CurrentUser);
    }
    return *userHive_;
}

// Resets status to success, then maps the predefined roots straight to root keys.
// HKEY_CLASSES_ROOT is created under the machine hive only when `create` is set; any other handle
// must be in handles_, else kRegInvalidHandle.
std::optional<MachineRegistry::Opened> MachineRegistry::Resolve(RegKey key, bool create,
                                                                std::int32_t& status) {
    status = kRegSuccess;
    switch (key) {
        case kHkeyLocalMachine:
            return Opened{&MachineHive(), &MachineHive().RootKey()};
        case kHkeyCurrentUser:
            return Opened{&UserHive(), &UserHive().RootKey()};
        case kHkeyClassesRoot: {
            RegistryHive& hive = MachineHive();
            RegistryKey* classes = nullptr;
            status = create
                         ? hive.CreateKey(hive.RootKey(), kClassesPath, classes)
                         : (hive.Find(hive.RootKey(), kClassesPath) ? kRegSuccess : kRegNotFound);
            if (status != kRegSuccess) return std::nullopt;
            // Only the create branch fills `classes`; a plain lookup only checked for existence,
            // so the key is found again here.
            if (!classes) classes = hive.Find(hive.RootKey(), kClassesPath);
            return Opened{&hive, classes};
        }
        default:
            break;
    }
    const auto it = handles_.find(key);
    if (it == handles_.end()) {
        status = kRegInvalidHandle;
        return std::nullopt;
    }
    return it->second;
}

// Handles run 0x100, 0x104, 0x108 and so on, and a closed number is not handed out again.
RegKey MachineRegistry::NewHandle(Opened opened) {
    const RegKey handle = nextHandle_;
    nextHandle_ += 4;
    handles_.emplace(handle, opened);
    return handle;
}

std::int32_t MachineRegistry::OpenKey(RegKey parent, std::string_view path, RegKey& key) {
    // Cleared first so that every failure leaves the caller a 0 handle.
    key = 0;
    std::int32_t status = kRegSuccess;
    const auto from = Resolve(parent, false, status);
    if (!from) return status;
    RegistryKey* found = from->hive->Find(*from->key, AnsiToUtf16(path));
    if (!found) return kRegNotFound;
    key = NewHandle({from->hive, found});
    return kRegSuccess;
}

std::int32_t MachineRegistry::CreateKey(RegKey parent, std::string_view path, RegKey& key) {
    key = 0;
    const std::u16string wide = AnsiToUtf16(path);
    // Checked before the parent is resolved, so an overlong name is reported even under a bad
    // handle.
    if (!KeyNamesFit(wide)) return WriteFailed(nullptr, kRegInvalidParameter);
    std::int32_t status = kRegSuccess;
    const auto from = Resolve(parent, true, status);
    if (!from) return WriteFailed(nullptr, status);
    RegistryHive& hive = *from->hive;
    RegistryKey* found = nullptr;
    status = hive.CreateKey(*from->key, wide, found);
    if (status != kRegSuccess) return WriteFailed(&hive, status);
    key = NewHandle({&hive, found});
    return kRegSuccess;
}

std::int32_t MachineRegistry::CloseKey(RegKey key) {
    // The predefined roots are never in handles_, so closing one succeeds and changes nothing.
    if (key == kHkeyClassesRoot || key == kHkeyCurrentUser || key == kHkeyLocalMachine) {
        return kRegSuccess;
    }
    return handles_.erase(key) ? kRegSuccess : kRegInvalidHandle;
}

std::int32_t MachineRegistry::EnumValue(RegKey key, std::uint32_t index, std::string& nameBuffer,
                                        std::string& dataBuffer, std::uint32_t* type) {
    std::int32_t status = kRegSuccess;
    const auto opened = Resolve(key, false, status);
    if (!opened) return status;
    // Returns before any buffer is touched.
    if (index >= opened->key->ValueCount()) return kRegNoMoreItems;
    const RegistryValue value = opened->key->Value(index);
    std::string name = Utf16ToAnsi(value.name);
    const std::string data = AnsiValueData(value);
    if (type) *type = value.type;

    bool fits = true;
    // With name "Path" and a 3-byte buffer, 5 > 3, so the name is cut to "Pa" and written as
    // "Pa\0", giving kRegMoreData. An empty buffer gets nothing.
    if (name.size() + 1 > nameBuffer.size()) {
        fits = false;
        name.resize(nameBuffer.empty() ? 0 : nameBuffer.size() - 1);
    }
    if (!nameBuffer.empty()) {
        name.push_back('\0');
        WriteInto(nameBuffer, name);
    }
    // Data is cut to the buffer's size with no NUL added, and the call still writes that part.
    if (data.size() > dataBuffer.size()) fits = false;
    WriteInto(dataBuffer, std::string_view(data).substr(0, dataBuffer.size()));
    return fits ? kRegSuccess : kRegMoreData;
}

std::int32_t MachineRegistry::EnumKey(RegKey key, std::uint32_t index, std::string& nameBuffer) {
    std::int32_t status = kRegSuccess;
    const auto opened = Resolve(key, false, status);
    if (!opened) return status;
    if (index >= opened->key->SubkeyCount()) return kRegNoMoreItems;
    std::string name = Utf16ToAnsi(opened->key->Subkey(index).Name());
    // Unlike EnumValue, nothing is written when the name does not fit.
    if (name.size() + 1 > nameBuffer.size()) return kRegMoreData;
    name.push_back('\0');
    WriteInto(nameBuffer, name);
    return kRegSuccess;
}

std::int32_t MachineRegistry::QueryValue(RegKey key, std::string_view name, std::uint32_t& type,
                                         std::string& data) {
    std::int32_t status = kRegSuccess;
    const auto opened = Resolve(key, false, status);
    if (!opened) return status;
    const RegistryValue* value = opened->key->FindValue(AnsiToUtf16(name));
    if (!value) return kRegNotFound;
    type = value->type;
    data = AnsiValueData(*value);
    return kRegSuccess;
}

std::int32_t MachineRegistry::SetValue(RegKey key, std::string_view name, std::uint32_t type,
                                       std::string_view data) {
    std::int32_t status = kRegSuccess;
    // Passing false means a missing Software\Classes under HKEY_CLASSES_ROOT fails rather than
    // being created.
    const auto opened = Resolve(key, false, status);
    if (!opened) return WriteFailed(nullptr, status);
    // Refuses before any name conversion or length check when the hive cannot be written.
    if (!opened->hive->Writable()) return WriteFailed(opened->hive, kRegAccessDenied);
    std::u16string wide = AnsiToUtf16(name);
    if (wide.size() > kMaxValueName) return WriteFailed(nullptr, kRegInvalidParameter);
    // The bytes are stored as given, so string data must already be UTF-16LE.
    status = opened->hive->SetValue(*opened->key, {std::move(wide), type, std::string(data)});
    return status == kRegSuccess ? status : WriteFailed(opened->hive, status);
}

// Returns `status` unchanged so callers can return it directly. Four statuses get fixed words; any
// other prefers the hive's load problem, then its last save error, then the bare number.
std::int32_t MachineRegistry::WriteFailed(const RegistryHive* hive, std::int32_t status) {
    switch (status) {
        case kRegKeyDeleted:
            lastWriteError_ = "the key was deleted by another program";
            break;
        case kRegInvalidParameter:
            lastWriteError_ = "a name is too long or the keys nest too deep";
            break;
        case kRegNotFound:
            lastWriteError_ = "a key or link on the way leads nowhere";
            break;
        case kRegInvalidHandle:
            lastWriteError_ = "the key is not open";
            break;
        default:
            if (hive && !hive->Writable()) {
                // A hive that is not writable but has no load error reports its load warning
                // instead.
                lastWriteError_ = hive->LoadError().empty()
                                      ? hive->LoadWarning()
                                      : hive->LoadError() + "; the file is not written";
            } else if (hive && !hive->LastSaveError().empty()) {
                lastWriteError_ = hive->LastSaveError();
            } else {
                lastWriteError_ = "status " + std::to_string(status);
            }
    }
    return status;
}

// Only hives already created are reported, machine first, with one line for each load error and
// each warning.
std::vector<std::string> MachineRegistry::FileProblems() const {
    std::vector<std::string> problems;
    for (const auto* hive : {machineHive_.get(), userHive_.get()}) {
        if (!hive) continue;
        if (!hive->LoadError().empty())
            problems.push_back(hive->LoadError() +
                               "; what parsed is readable, the file will not be written");
        if (!hive->LoadWarning().empty()) problems.push_back(hive->LoadWarning());
    }
    return problems;
}

}  // namespace tandrel::platform
