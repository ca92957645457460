#include "actions/zip_extract.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <utility>
#include <vector>

#include "forms/dialogs.h"
#include "platform/codepage.h"
#include "platform/file_descriptor.h"
#include "platform/message_pump.h"
#include "platform/paths.h"

namespace tandrel {
namespace {

namespace fs = std::filesystem;

struct ReaderFree {
    void operator()(archive* reader) const { archive_read_free(reader); }
};
struct WriterFree {
    void operator()(archive* writer) const { archive_write_free(writer); }
};
struct EntryFree {
    void operator()(archive_entry* entry) const { archive_entry_free(entry); }
};
using ArchiveReader = std::unique_ptr<archive, ReaderFree>;
using DiskWriter = std::unique_ptr<archive, WriterFree>;
using Entry = std::unique_ptr<archive_entry, EntryFree>;

constexpr mode_t kFileMode = 0600;
constexpr mode_t kFolderMode = 0700;
constexpr std::size_t kReadBlock = 64 * 1024;

// The writer's own guards against names that leave the current directory; the names it gets
// are checked and resolved before (SplitEntryName, ResolveBelow), so these only back that up.
constexpr int kWriterOptions = ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                               ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                               ARCHIVE_EXTRACT_SECURE_NOABSOLUTEPATHS;

std::string ErrorText(int error, std::string_view description) {
    return std::to_string(error) + "-" + std::string(description);
}

std::string SystemText(int error) {
    return std::generic_category().message(error);
}

// What libarchive says of the last failure on `a`, in the system code page (it may quote a name).
std::string ArchiveText(archive* a) {
    const char* text = archive_error_string(a);
    if (text && *text) return platform::Utf8ToAnsi(text);
    const int error = archive_errno(a);
    return error > 0 ? SystemText(error) : "unknown error";
}

// The disk writer's failures come from the system; its own text adds only the name.
std::string WriterText(archive* writer) {
    const int error = archive_errno(writer);
    return error > 0 ? SystemText(error) : ArchiveText(writer);
}

// The thread's state while an extraction runs. libarchive's writer resolves the names it is
// given from the current directory (it has no folder of its own, and its link check refuses
// any link on the way, such as a drive's dosdevices link), so the target folder becomes the
// current directory. Entry names are converted through the thread's character set; with a
// UTF-8 one, names flagged as UTF-8 come through unchanged and other names as their bytes.
// Suspend() gives the thread back its own state while the user is asked for a password.
class ExtractionScope {
public:
    // `target` is the target folder's descriptor; the scope keeps its own copy of it.
    explicit ExtractionScope(int target) {
        previous_ = platform::FileDescriptor(::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!previous_.Valid()) {
            error_ = errno;
            return;
        }
        target_ = platform::FileDescriptor(::fcntl(target, F_DUPFD_CLOEXEC, 0));
        if (!target_.Valid()) {
            error_ = errno;
            return;
        }
        if (locale_t base = ::duplocale(::uselocale(nullptr))) {
            utf8_ = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", base);
            if (!utf8_) ::freelocale(base);
        }
        Resume();
        if (!entered_) error_ = errno;
    }
    ~ExtractionScope() {
        Suspend();
        if (utf8_) ::freelocale(utf8_);
    }
    ExtractionScope(const ExtractionScope&) = delete;
    ExtractionScope& operator=(const ExtractionScope&) = delete;

    // 0, or the error that kept the target folder from becoming the current directory.
    int Error() const { return error_; }
    // Whether names given to the writer count from the target folder right now.
    bool Entered() const { return entered_; }
    // The target folder as a path that names it through the descriptor held here, whatever
    // happens to the folder's own path meanwhile.
    fs::path Target() const { return "/proc/self/fd/" + std::to_string(target_.Get()); }

    void Suspend() {
        if (!entered_) return;
        if (ownLocale_) ::uselocale(ownLocale_);
        ownLocale_ = nullptr;
        // The folder we came from stays open, so going back fails only where nothing could.
        entered_ = ::fchdir(previous_.Get()) != 0;
    }
    void Resume() {
        if (entered_ || !target_.Valid()) return;
        if (::fchdir(target_.Get()) != 0) {
            error_ = errno;
            return;
        }
        if (utf8_) ownLocale_ = ::uselocale(utf8_);
        entered_ = true;
    }

private:
    platform::FileDescriptor previous_;
    platform::FileDescriptor target_;
    locale_t utf8_ = nullptr;
    locale_t ownLocale_ = nullptr;
    bool entered_ = false;
    int error_ = 0;
};

// Asks the user for a password whenever libarchive has no known one that opens an entry.
struct PasswordAsker {
    explicit PasswordAsker(Dialogs& dialogs) : dialogs(dialogs) {}

    Dialogs& dialogs;
    ExtractionScope* scope = nullptr;
    std::string answer;
    int wrongAnswers = 0;
    bool answeredThisEntry = false;
    bool refusedThisEntry = false;  // the last request for this entry got no password
    bool declined = false;
};

// libarchive asks again, for the same entry, as long as answers come and do not fit; so a
// second request within one entry tells that the last answer was wrong.
const char* AskPassword(archive*, void* data) {
    auto& asker = *static_cast<PasswordAsker*>(data);
    if (asker.answeredThisEntry) ++asker.wrongAnswers;
    if (asker.declined || asker.wrongAnswers >= kZipPasswordTries) {
        asker.refusedThisEntry = true;
        return nullptr;
    }
    asker.scope->Suspend();
    // The answer is the box's Windows-1252 text; its bytes are the password.
    asker.answer = asker.dialogs.InputBox(kZipPasswordPrompt, "", "");
    asker.scope->Resume();
    if (asker.answer.empty()) {
        asker.declined = true;
        asker.refusedThisEntry = true;
        return nullptr;
    }
    asker.answeredThisEntry = true;
    return asker.answer.c_str();
}

// The components of an entry name (Windows-1252; "/" and "\" both separate, "." and empty
// components dropped), or nullopt when the name would lead out of the target folder: absolute,
// with a drive, or with "..". A ".." that stays inside ("a/../b") is refused as well; archives
// made by ordinary tools never hold one.
std::optional<std::vector<std::string>> SplitEntryName(std::string_view name) {
    if (name.empty() || name[0] == '/' || name[0] == '\\') return std::nullopt;
    if (name.size() >= 2 && name[1] == ':') return std::nullopt;
    std::vector<std::string> components;
    std::size_t start = 0;
    while (start <= name.size()) {
        std::size_t end = name.find_first_of("/\\", start);
        if (end == std::string_view::npos) end = name.size();
        const std::string_view component = name.substr(start, end - start);
        if (component == "..") return std::nullopt;
        if (!component.empty() && component != ".") components.emplace_back(component);
        start = end + 1;
    }
    return components;
}

// What this extraction knows of the folders below the target folder: each one's names, read at
// its first lookup and from then on kept current with what the extraction itself creates and
// removes. A folder that receives thousands of entries is so read once, not once per entry
// (a lookup elsewhere reads a folder changed moments ago afresh).
class TargetFolders {
public:
    explicit TargetFolders(fs::path target) : target_(std::move(target)) {}

    const fs::path& Target() const { return target_; }

    // The host name of the Windows-1252 `name` in `folder` (below the target folder), matched
    // without regard to case.
    std::optional<std::string> Find(const fs::path& folder, std::string_view name) {
        auto known = folders_.find(folder.native());
        if (known == folders_.end()) {
            auto names = platform::FolderNames::Read(target_ / folder);
            // An unreadable folder may still let its entries be reached by their exact names.
            if (!names) return platform::FindEntryIgnoringCase(target_ / folder, name);
            known = folders_.emplace(folder.native(), std::move(*names)).first;
        }
        return known->second.Find(name);
    }

    // A folder this extraction has just made, so empty.
    void Created(const fs::path& folder) {
        folders_.insert_or_assign(folder.native(), platform::FolderNames());
        Added(folder);
    }

    // An entry this extraction has just written.
    void Added(const fs::path& entry) {
        const auto parent = folders_.find(entry.parent_path().native());
        // A folder not read yet is read as it is when needed.
        if (parent != folders_.end()) parent->second.Add(entry.filename().native());
    }

    // Takes in whether `entry` exists now, after an attempt to write it or its removal.
    void Recheck(const fs::path& entry) {
        const auto parent = folders_.find(entry.parent_path().native());
        if (parent == folders_.end()) return;
        struct stat st;
        if (::lstat((target_ / entry).c_str(), &st) == 0) {
            parent->second.Add(entry.filename().native());
        } else {
            parent->second.Remove(entry.filename().native());
        }
    }

private:
    fs::path target_;
    // By the folder's path below the target folder ("" for the target folder itself).
    std::unordered_map<std::string, platform::FolderNames> folders_;
};

struct ResolvedName {
    fs::path relative;         // below the target folder, as the host spells it
    std::size_t existing = 0;  // how many leading components exist already
    std::string refusal;       // why the entry cannot be written there; empty when it can
};

// The host path of an entry below the target folder: each component is the existing entry of
// that name without regard to case, else the name itself. Refused when an existing component is
// a link (it could lead anywhere) or not a folder where one is needed; only a file entry's own
// name may be a link, which the writer then replaces instead of following.
ResolvedName ResolveBelow(TargetFolders& folders, const std::vector<std::string>& components,
                          bool folderEntry) {
    ResolvedName resolved;
    bool missing = false;
    for (std::size_t i = 0; i < components.size(); ++i) {
        std::optional<std::string> found;
        if (!missing) found = folders.Find(resolved.relative, components[i]);
        if (found) {
            struct stat st;
            if (::lstat((folders.Target() / resolved.relative / *found).c_str(), &st) != 0) {
                resolved.refusal = kZipNotWritten + SystemText(errno);
                return resolved;
            }
            const bool last = i + 1 == components.size();
            if (S_ISLNK(st.st_mode) && (!last || folderEntry)) {
                resolved.refusal = kZipNameLeadsOut;
                return resolved;
            }
            if ((!last || folderEntry) && !S_ISDIR(st.st_mode)) {
                resolved.refusal = kZipFileInTheWay;
                return resolved;
            }
            ++resolved.existing;
        } else {
            missing = true;
            found = platform::AnsiToUtf8(components[i]);
        }
        resolved.relative /= *found;
    }
    return resolved;
}

// Creates the missing folders of the first `count` components of `name`; 0 or the error.
int MakeFolders(TargetFolders& folders, const ResolvedName& name, std::size_t count) {
    fs::path folder;
    std::size_t index = 0;
    for (const fs::path& component : name.relative) {
        if (index >= count) break;
        folder /= component;
        if (index++ < name.existing) continue;
        if (::mkdir((folders.Target() / folder).c_str(), kFolderMode) == 0) {
            folders.Created(folder);
        } else if (errno == EEXIST) {
            folders.Recheck(folder);
        } else {
            return errno;
        }
    }
    return 0;
}

struct EntryOutcome {
    enum Kind { kWritten, kLeftOut, kReadingEnded } kind;
    std::string reason;  // why it was not written
};

EntryOutcome Written() {
    return {EntryOutcome::kWritten, {}};
}
EntryOutcome LeftOut(std::string reason) {
    return {EntryOutcome::kLeftOut, std::move(reason)};
}

// The reason for a left-out entry whose type is not a file or folder.
const char* TypeRefusal(mode_t type) {
    switch (type) {
        case AE_IFLNK:
            return kZipLinkEntry;
        case AE_IFCHR:
        case AE_IFBLK:
            return kZipDeviceEntry;
        default:
            return kZipSpecialEntry;
    }
}

// Writes one entry whose header has just been read; `name` is its name in the system code page.
EntryOutcome ExtractEntry(archive* reader, archive_entry* entry, const std::string& name,
                          archive* writer, TargetFolders& folders, ExtractionScope& scope,
                          const PasswordAsker& asker) {
    const mode_t type = archive_entry_filetype(entry);
    const bool folderEntry = type == AE_IFDIR;
    if (archive_entry_hardlink(entry)) return LeftOut(kZipLinkEntry);
    if (!folderEntry && type != AE_IFREG) return LeftOut(TypeRefusal(type));
    const auto components = SplitEntryName(name);
    if (!components) return LeftOut(kZipNameLeadsOut);
    if (components->empty() && !folderEntry) return LeftOut(kZipNoName);
    const ResolvedName resolved = ResolveBelow(folders, *components, folderEntry);
    if (!resolved.refusal.empty()) return LeftOut(resolved.refusal);
    if (folderEntry) {
        const int error = MakeFolders(folders, resolved, components->size());
        return error == 0 ? Written() : LeftOut(kZipNotWritten + SystemText(error));
    }

    // The first block is read before anything is written: an entry whose password is missing
    // or wrong leaves the folder and an existing file of its name as they were.
    const void* block = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    int read = archive_read_data_block(reader, &block, &size, &offset);
    if (read == ARCHIVE_FATAL) {
        return {EntryOutcome::kReadingEnded, kZipReadingStopped + ArchiveText(reader)};
    }
    if (read != ARCHIVE_OK && read != ARCHIVE_EOF) {
        if (asker.refusedThisEntry) {
            return LeftOut(asker.declined ? kZipNoPassword : kZipWrongPassword);
        }
        return LeftOut(kZipDamagedData + ArchiveText(reader));
    }
    if (!scope.Entered()) return LeftOut(kZipNotWritten + SystemText(scope.Error()));
    if (const int error = MakeFolders(folders, resolved, components->size() - 1)) {
        return LeftOut(kZipNotWritten + SystemText(error));
    }

    Entry file(archive_entry_new());
    archive_entry_copy_pathname(file.get(), resolved.relative.c_str());
    archive_entry_set_filetype(file.get(), AE_IFREG);
    archive_entry_set_perm(file.get(), kFileMode);
    if (archive_entry_size_is_set(entry))
        archive_entry_set_size(file.get(), archive_entry_size(entry));
    if (archive_entry_mtime_is_set(entry)) {
        archive_entry_set_mtime(file.get(), archive_entry_mtime(entry),
                                archive_entry_mtime_nsec(entry));
    }
    if (archive_write_header(writer, file.get()) < ARCHIVE_WARN) {
        const std::string reason = kZipNotWritten + WriterText(writer);
        folders.Recheck(resolved.relative);
        return LeftOut(reason);
    }
    std::string failure;
    while (read == ARCHIVE_OK) {
        if (size > 0 && archive_write_data_block(writer, block, size, offset) != ARCHIVE_OK) {
            failure = kZipNotWritten + WriterText(writer);
            break;
        }
        read = archive_read_data_block(reader, &block, &size, &offset);
    }
    if (failure.empty() && read != ARCHIVE_EOF) {
        // Damaged data, or a CRC that does not match.
        failure = std::string(read == ARCHIVE_FATAL ? kZipReadingStopped : kZipDamagedData) +
                  ArchiveText(reader);
    }
    if (archive_write_finish_entry(writer) < ARCHIVE_WARN && failure.empty()) {
        failure = kZipNotWritten + WriterText(writer);
    }
    if (failure.empty()) {
        if (resolved.existing < components->size()) folders.Added(resolved.relative);
        return Written();
    }
    // A file cut short would pass for the real one; the one it replaced is gone either way.
    ::unlink((folders.Target() / resolved.relative).c_str());
    folders.Recheck(resolved.relative);
    if (read == ARCHIVE_FATAL) return {EntryOutcome::kReadingEnded, std::move(failure)};
    return LeftOut(std::move(failure));
}

// The entry's name as stored, in the system code page: valid UTF-8 is converted, other bytes
// are already Windows-1252. Empty when libarchive has none.
std::string EntryName(archive_entry* entry) {
    const char* name = entry ? archive_entry_pathname(entry) : nullptr;
    if (!name && entry) name = archive_entry_pathname_utf8(entry);
    return name ? platform::Utf8ToAnsi(name) : std::string();
}

// Unpacks the archive `reader` has opened (asking `asker` for passwords) into the folder of the
// descriptor `target`.
ZipExtraction UnpackOpened(archive* reader, PasswordAsker& asker, int target) {
    ZipExtraction out;
    auto failWith = [&out](int error) {
        out.error = error;
        out.text = ErrorText(error, SystemText(error));
        return std::move(out);
    };
    DiskWriter writer(archive_write_disk_new());
    if (!writer) return failWith(ENOMEM);
    archive_write_disk_set_options(writer.get(), kWriterOptions);
    ExtractionScope scope(target);
    if (scope.Error() != 0) return failWith(scope.Error());
    asker.scope = &scope;
    TargetFolders folders(scope.Target());

    for (;;) {
        archive_entry* entry = nullptr;
        const int header = archive_read_next_header(reader, &entry);
        if (header == ARCHIVE_EOF) break;
        if (header == ARCHIVE_FATAL) {
            out.result = ZipResult::kArchiveDamaged;
            out.leftOut.push_back({{}, kZipReadingStopped + ArchiveText(reader)});
            break;
        }
        if (header < ARCHIVE_WARN) {
            out.result = ZipResult::kEntriesLeftOut;
            out.leftOut.push_back({EntryName(entry), kZipDamagedEntry + ArchiveText(reader)});
            continue;
        }
        asker.answeredThisEntry = false;
        asker.refusedThisEntry = false;
        std::string name = EntryName(entry);
        EntryOutcome outcome =
            name.empty() ? LeftOut(kZipNoName)
                         : ExtractEntry(reader, entry, name, writer.get(), folders, scope, asker);
        if (outcome.kind == EntryOutcome::kWritten) continue;
        out.leftOut.push_back({std::move(name), std::move(outcome.reason)});
        if (outcome.kind == EntryOutcome::kReadingEnded) {
            out.result = ZipResult::kArchiveDamaged;
            break;
        }
        out.result = ZipResult::kEntriesLeftOut;
    }
    archive_write_close(writer.get());
    out.text = std::to_string(static_cast<int>(out.result));
    return out;
}

// A zip reader that asks `asker` for passwords, not yet opened.
ArchiveReader NewZipReader(PasswordAsker& asker) {
    ArchiveReader reader(archive_read_new());
    if (!reader) return reader;
    archive_read_support_format_zip(reader.get());
    archive_read_set_passphrase_callback(reader.get(), &asker, &AskPassword);
    return reader;
}

// What an archive that libarchive could not open as a zip archive gives.
ZipExtraction NotOpened(archive* reader) {
    ZipExtraction out;
    const int error = archive_errno(reader);
    const char* text = archive_error_string(reader);
    out.error = error > 0 ? error : EIO;
    out.text = ErrorText(out.error, text ? text : "Cannot read the archive");
    return out;
}

ZipExtraction SystemFailure(int error) {
    ZipExtraction out;
    out.error = error;
    out.text = ErrorText(error, SystemText(error));
    return out;
}

}  // namespace

ZipExtraction UnpackZip(const platform::Machine& machine, const std::string& archivePath,
                        const std::string& targetFolder, Dialogs& dialogs) {
    DoEvents();
    const auto archiveHost = platform::HostPath(machine, archivePath);
    const auto targetHost = platform::HostPath(machine, targetFolder);
    if (!archiveHost || !targetHost) return SystemFailure(ENOENT);

    platform::FileDescriptor file(::open(archiveHost->c_str(), O_RDONLY | O_CLOEXEC));
    if (!file.Valid()) return SystemFailure(errno);
    PasswordAsker asker(dialogs);
    ArchiveReader reader = NewZipReader(asker);
    if (!reader) return SystemFailure(ENOMEM);
    if (archive_read_open_fd(reader.get(), file.Get(), kReadBlock) != ARCHIVE_OK)
        return NotOpened(reader.get());

    std::error_code ec;
    fs::create_directories(*targetHost, ec);
    if (ec) return SystemFailure(ec.value());
    const platform::FileDescriptor target(
        ::open(targetHost->c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!target.Valid()) return SystemFailure(errno);
    return UnpackOpened(reader.get(), asker, target.Get());
}

ZipExtraction UnpackZipBytes(const ByteBuffer& archive, int targetFolder, Dialogs& dialogs) {
    DoEvents();
    PasswordAsker asker(dialogs);
    ArchiveReader reader = NewZipReader(asker);
    if (!reader) return SystemFailure(ENOMEM);
    if (archive_read_open_memory(reader.get(), archive.data(), archive.size()) != ARCHIVE_OK)
        return NotOpened(reader.get());
    return UnpackOpened(reader.get(), asker, targetFolder);
}

std::string ExtractZip(const platform::Machine& machine, const std::string& archivePath,
                       const std::string& targetFolder, Dialogs& dialogs) {
    return UnpackZip(machine, archivePath, targetFolder, dialogs).text;
}

}  // namespace tandrel
