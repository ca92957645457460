#pragma once
// Unpacking of a downloaded zip package into a folder, with libarchive. The driver installation
// unpacks a ".zip" package into a folder beside it and looks for the installer among the files;
// UnpackZip also tells which entries were left out and why.

#include <string>
#include <vector>

#include "engine/byte_buffer.h"

namespace tandrel {

class Dialogs;
namespace platform {
class Machine;
}

// The text of the input box that asks for the password of encrypted entries.
inline constexpr char kZipPasswordPrompt[] = "Please enter the Zip file password?";
// Wrong passwords taken for one archive; after that its encrypted entries are left out unasked.
inline constexpr int kZipPasswordTries = 3;

// The result codes of an extraction that could read the archive.
enum class ZipResult : int {
    kOk = 0,
    // Some entries were not written: a name leading out of the target folder or through a link,
    // a link, device or other special entry, a password declined or wrong, an entry's data
    // damaged, or a file that could not be written. Every other entry was.
    kEntriesLeftOut = 1,
    // Reading stopped before the end of the archive (truncated or damaged beyond an entry);
    // the entries before the damage are written.
    kArchiveDamaged = 2,
};

// Why an entry was left out (ZipLeftOut::reason). The texts ending in ": " are followed by the
// cause as libarchive or the system words it.
inline constexpr char kZipNoPassword[] = "encrypted, no password given";
inline constexpr char kZipWrongPassword[] = "wrong password";
inline constexpr char kZipNameLeadsOut[] = "name leads outside the folder";
inline constexpr char kZipNoName[] = "no name";  // empty, or "." for a file
inline constexpr char kZipFileInTheWay[] = "a file stands where the name needs a folder";
inline constexpr char kZipLinkEntry[] = "link entry";
inline constexpr char kZipDeviceEntry[] = "device entry";
inline constexpr char kZipSpecialEntry[] = "special file entry";  // a pipe, a socket
inline constexpr char kZipDamagedEntry[] = "damaged entry: ";     // its header
inline constexpr char kZipDamagedData[] = "damaged data: ";
inline constexpr char kZipNotWritten[] = "could not be written: ";
// Reading ended here; nothing after it was read.
inline constexpr char kZipReadingStopped[] = "archive damaged, reading stopped: ";

// An entry that was not written.
struct ZipLeftOut {
    // The entry's name as stored, in the system code page as other names (UTF-8 names converted);
    // empty for the place where reading stopped between entries.
    std::string name;
    std::string reason;  // one of the kZip texts above
};

// What an extraction did.
struct ZipExtraction {
    // 0, or the error number when the archive could not be opened or read as a zip archive or
    // the target folder could not be used; nothing was written then.
    int error = 0;
    ZipResult result = ZipResult::kOk;  // when `error` is 0
    std::string text;                   // ExtractZip's text
    // Every entry not written, in the archive's order; with kArchiveDamaged the last one says
    // where and why reading stopped.
    std::vector<ZipLeftOut> leftOut;

    // Every entry of the archive was written.
    bool Complete() const { return error == 0 && result == ZipResult::kOk; }
};

// Unpacks every entry of the zip archive `archivePath` into `targetFolder`, both Windows paths
// of the machine; the target folder is created when missing. Entries land with their stored
// folders below the target folder (created as needed, owner-only); each component of an entry
// name is matched without regard to case against what exists, so "Setup.EXE" replaces an
// existing "setup.exe" and "WINXP/" goes into an existing "WinXP". Existing files are replaced
// without a question, and nothing is shown except the password prompt: an encrypted entry that
// no known password opens asks `dialogs` with kZipPasswordPrompt under the application's title;
// an empty answer declines it and every later one of this archive.
//
// Files are written with owner read and write only, whatever the archive stores; entries that
// are links, devices or other special files (pipes, sockets) are not made. Names that would lead
// out of the target folder (absolute, a drive, "..", through a link on disk) are not written at
// all: the archive comes from the network, and a file placed outside the package's folder could
// replace any file of the user.
//
// The text is the ZipResult in decimal, or, when the archive cannot be opened or read as a zip
// archive or the target folder cannot be used, the error number, "-" and its description
// ("2-No such file or directory"); nothing is written then.
[[nodiscard]] ZipExtraction UnpackZip(const platform::Machine& machine,
                                      const std::string& archivePath,
                                      const std::string& targetFolder, Dialogs& dialogs);

// UnpackZip of an archive already in memory (the bytes that were checked) into the folder of the
// descriptor `targetFolder`, which exists: what is unpacked is exactly what was checked, and no
// path of the target folder is looked up again.
[[nodiscard]] ZipExtraction UnpackZipBytes(const ByteBuffer& archive, int targetFolder,
                                           Dialogs& dialogs);

// UnpackZip's text alone.
[[nodiscard]] std::string ExtractZip(const platform::Machine& machine,
                                     const std::string& archivePath,
                                     const std::string& targetFolder, Dialogs& dialogs);

}  // namespace tandrel
