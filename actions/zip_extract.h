#pragma once
// Unpacking of a downloaded zip package into a folder, with libarchive. The driver installation
// unpacks a ".zip" package into a folder beside it and looks for the installer among the files;
// it ignores the returned text and relies on the files alone.

#include <string>

namespace tandrel {

class Dialogs;

// The text of the input box that asks for the password of encrypted entries.
inline constexpr char kZipPasswordPrompt[] = "Please enter the Zip file password?";
// Wrong passwords taken for one archive; after that its encrypted entries are left out unasked.
inline constexpr int kZipPasswordTries = 3;

// The result codes of an extraction that could read the archive.
enum class ZipResult : int {
    kOk = 0,
    // Some entries were not written: a name leading out of the target folder or through a link,
    // a link or device entry, a password declined or wrong, an entry's data damaged, or a file
    // that could not be written. Every other entry was.
    kEntriesLeftOut = 1,
    // Reading stopped before the end of the archive (truncated or damaged beyond an entry);
    // the entries before the damage are written.
    kArchiveDamaged = 2,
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
// are links or devices are not made. Names that would lead out of the target folder (absolute,
// a drive, "..", through a link on disk) are not written at all: the archive comes from the
// network, and a file placed outside the package's folder could replace any file of the user.
//
// Returns the ZipResult in decimal, or, when the archive cannot be opened or read as a zip
// archive or the target folder cannot be used, the error number, "-" and its description
// ("2-No such file or directory"); nothing is written then.
std::string ExtractZip(const std::string& archivePath, const std::string& targetFolder,
                       Dialogs& dialogs);

}  // namespace tandrel
