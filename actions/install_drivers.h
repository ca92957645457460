#pragma once
// The installation of downloaded driver packages, one cycle per entry of InstallList: an ".exe"
// package is started, a ".zip" package unpacked and its most likely installer started, a zip
// without a program saved where the user says for a manual installation. The Schedule setting
// says "2" while the user waits in the installation dialog for the installer. Each package is
// read once; the checked bytes are started or unpacked in a staging folder of its own
// (PackageStaging), never the file at the package's path again.
//
// A package is started only while the signed driver database offers it to the row's device
// (state.verifiedOffers): the offer's pinned SHA-256 or, for an offer without a pin, the maker's
// signature served for the offer's location must hold; otherwise, and when nothing could be
// started, the rows say the installation failed.
//
// With state.installerWaitSeconds set (no window), no dialog is shown: each started installer
// is waited for, and its exit code decides: 0 "Installation Completed", 3010 or 1641 "Restart PC
// To Take Effect", anything else, or no end in time, "Installation Failed". Each row's cause
// says why one did not end well.

#include <array>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "actions/action_context.h"

namespace tandrel {

inline constexpr std::string_view kInstallingStatus = "Installing Driver...";
inline constexpr std::string_view kInstallationFailedStatus = "Installation Failed";
inline constexpr std::string_view kManualInstallationStatus = "Manual Installation Required";

// The installer among the programs a zip package holds (folder with trailing backslash, file
// name, both as listed): the six passes, most specific first; -1 for an empty list.
int ChooseInstaller(const std::vector<std::pair<std::string, std::string>>& programs,
                    const std::array<std::string, 3>& osKeywords);

void InstallDownloadedDrivers(ActionContext& context);

}  // namespace tandrel
