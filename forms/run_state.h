#pragma once
// The run's shared data: what the start-up learns of the machine, the flags and page of the
// window, the operating-system tags, the tables of one analysis and the action lists. The main
// program owns one and passes it by reference to every step that reads or fills it.

#include <array>
#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/byte_buffer.h"
#include "engine/progress.h"
#include "engine/signature.h"
#include "engine/string_table.h"
#include "engine/system_info.h"

namespace tandrel {

// Entries of RunFlags.
enum RunFlag : std::size_t {
    kBusyFlag = 0,
    kWaitingForRetryFlag,
    kCancelRequestedFlag,
    kRunFlagCount,
};

// Values of CurrentPage.
inline constexpr int kAnalysingPage = 0;
inline constexpr int kResultsPage = 1;

inline constexpr int kDeviceTableColumns = 7;
inline constexpr int kDriverDatabaseColumns = 7;
inline constexpr int kIntegrityDatabaseColumns = 5;

// Entries of ActionCounts.
enum ActionCount : std::size_t {
    kTotalCount = 0,
    kDriverUpdateCount,
    kFileUpdateCount,
    kBackupCount,
    kActionCountEntries,
};

// The known folders, OS record and other start-up values come with SystemInfo; the progress
// values that the window's transfers publish for the progress dialog with TransferProgress.
// An update the verified driver database offers: its package's pinned SHA-256 ("" when none is
// pinned, and the maker's signature must hold) and the names of the devices it is offered for.
struct VerifiedOffer {
    std::string hash;
    std::set<std::string> devices;
};

// How far the integrity scan of the driver files is: the file being checked (counted from 1) of
// the files it checks; both 0 while no scan checks files.
struct ScanProgress {
    std::int32_t checked = 0;
    std::int32_t total = 0;
};

struct RunState : SystemInfo, TransferProgress {
    std::array<bool, kRunFlagCount> RunFlags{};
    int CurrentPage = kAnalysingPage;

    // The operating-system tag with its trailing comma ("wxp,"), three keywords for driver
    // packages, and the eight hardware-identifier markers.
    std::string OsTag;
    std::array<std::string, 3> OsKeywords;
    std::array<std::string, 8> HardwareIdMarkers;

    StringTable DeviceTable{kDeviceTableColumns};
    StringTable DriverDatabase{kDriverDatabaseColumns};
    StringTable IntegrityDatabase{kIntegrityDatabaseColumns};
    // The last database download or file read.
    ByteBuffer TransferBuffer = ByteBuffer(1, 0);

    // The maker's public keys that every signed download is checked against: "trusted.pub" in
    // the application folder, or the file trustedKeysFile names. With none loaded every check
    // fails, and trustedKeysProblem says why.
    std::filesystem::path trustedKeysFile;
    std::vector<PublicKey> TrustedKeys;
    std::string trustedKeysProblem;

    // One-column lists of what an apply run has left to do, and their counts.
    StringTable DownloadList{1};
    StringTable InstallList{1};
    StringTable FileUpdateList{1};
    StringTable BackupList{1};
    std::array<std::int32_t, kActionCountEntries> ActionCounts{};

    // Why the last save of the results list did not reach the disk, and why the integrity
    // database's local copy was not kept; empty while they were. The window tells the user, and
    // tndtool ends with a failure.
    std::string resultsSaveProblem;
    std::string integrityCopyProblem;
    // Why the data folder (or its "Tandrel\" and "Tandrel\Data\") could not be made.
    std::string dataFolderProblem;
    // Why the signed driver database's copy for a later apply was not kept.
    std::string driverDatabaseCopyProblem;

    // True once DriverDatabase holds a database whose signature held when it was downloaded or
    // read back from the data folder; driverDatabaseProblem says why not.
    bool driverDatabaseVerified = false;
    std::string driverDatabaseProblem;
    // Why the driver database the analysis took is old (its signed date more than
    // kDriverDatabaseMaxAgeDays before today); empty when it is recent. It is used all the same.
    std::string driverDatabaseAgeWarning;
    // The updates the verified driver database offers this computer, as the analysis chooses
    // them for its devices, by download location. Apply downloads and installs only what these
    // back, for the devices they are offered to; empty until worked out.
    std::unordered_map<std::string, VerifiedOffer> verifiedOffers;
    bool verifiedOffersReady = false;
    // True when an apply left updates alone because no verified driver database was at hand.
    bool updatesNotChecked = false;
    // True once DeviceTable holds this run's detection, matched against DriverDatabase.
    bool devicesMatched = false;
    // "path: cause" of each INF or driver file the scan could not read.
    std::vector<std::string> unreadableFiles;
    // Published by the scan for a progress display, as the transfers publish theirs.
    ScanProgress driverFileScan;
    // Without a window nobody says when an installer is done: when not 0, the installation
    // waits up to this many seconds for each installer it starts, and its exit code decides the
    // rows' status, instead of the wait dialog.
    int installerWaitSeconds = 0;
};

}  // namespace tandrel
