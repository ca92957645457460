#pragma once
// The download of driver updates: one cycle per entry of DownloadList (or one for a given
// location), each fetching one package over HTTP or FTP with the progress dialog, reporting on
// the rows that carry the location and handing the stored package on to InstallList.
//
// Only what the signed driver database offers the row's device is fetched (state.verifiedOffers,
// worked out by the apply run): a row whose location it does not offer is not downloaded. A
// package is kept only when it is what that database pinned: its SHA-256 is the offer's hash,
// or, for an offer without a hash, the maker's signature served beside it holds. Any
// other package is refused: the user is told why, and the next entries are fetched; a retry of
// the same bytes could not help. A failed transfer names its cause in its question.

#include <string>

#include "actions/action_context.h"
#include "forms/controls.h"
#include "platform/outcome.h"

namespace tandrel {

inline constexpr Color kDownloadFailedColor = Rgb(255, 0, 0);
inline constexpr std::string_view kDownloadingStatus = "Downloading Update...";
inline constexpr std::string_view kWaitingForInstallationStatus = "Waiting For Installation...";
inline constexpr std::string_view kDownloadCancelledStatus = "Driver Update Cancelled";
inline constexpr std::string_view kDownloadFailedStatus = "Download Failed: Try Again Later";
// A package whose bytes are not what the signed driver database pinned.
inline constexpr std::string_view kRefusedStatus = "Download Refused";
// A row whose download location the signed driver database does not offer this computer.
inline constexpr std::string_view kNotOfferedStatus = "Update Not Verified";
// A driver package may be large; a larger answer is not one.
inline constexpr std::size_t kPackageMaxBytes = 512u << 20;

// "<data folder>Tandrel\Data\" + eight random characters + the location's last four characters,
// of which only letters, digits and dots are kept.
std::string PackagePath(const SystemInfo& info, const std::string& location);

// The folder the packages are kept in: "<data folder>Tandrel\Data\".
std::string PackageFolder(const SystemInfo& info);
// Success when `path` is a package as PackagePath names them, directly in PackageFolder and
// still there once links are followed; a failure says why.
Outcome CheckPackagePath(const SystemInfo& info, const std::string& path);

void DownloadDriverUpdates(ActionContext& context, const std::string& location);

}  // namespace tandrel
