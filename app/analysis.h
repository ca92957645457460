#pragma once
// The analysing page's work: the whole analysis of the computer as one fixed sequence of steps,
// the resumed start from a saved results list, the results page's save and summary, and the
// fetch behind the page's Retry button. Every database it takes from the servers must carry
// the maker's signature.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "engine/byte_buffer.h"
#include "engine/signed_comment.h"
#include "engine/string_table.h"
#include "forms/run_state.h"

namespace tandrel {

class MainProgram;

inline constexpr std::string_view kDriverDatabaseMirrorPath = "/database/tandrel.db.bit";
inline constexpr std::string_view kIntegrityDatabasePath =
    "/send/file/676968-6509/vexor.update.bit";
inline constexpr const char* kIntegrityDatabaseFile = "orvanedb.cfg";
// The integrity database's signature, kept beside it and checked on every load.
inline constexpr const char* kIntegritySignatureFile = "orvanedb.cfg.minisig";
// The signed driver database the analysis took, kept with its signature for a later apply,
// which takes download addresses and package hashes from it after checking the signature again.
inline constexpr const char* kDriverDatabaseFile = "orvanedrv.cfg";
inline constexpr const char* kDriverDatabaseSignatureFile = "orvanedrv.cfg.minisig";
// A driver database counts as received only above this size (and with a valid signature).
inline constexpr std::size_t kDriverDatabaseMinBytes = 102'400;
// The most either database may take packed (a maker's driver database with package pins packs
// to about 62 bytes a row); their unpacked limits are kDriverDatabaseCapacity and
// kIntegrityDatabaseCapacity. Both leave room for well over 1,000,000 rows.
inline constexpr std::size_t kDriverDatabaseMaxBytes = 96u << 20;     // 100,663,296 bytes
inline constexpr std::size_t kIntegrityDatabaseMaxBytes = 64u << 20;  // 67,108,864 bytes
// A driver database whose signed date lies more days than this before today is used with a
// warning (the window, the activity log, tndtool analyse's exit code).
inline constexpr std::int64_t kDriverDatabaseMaxAgeDays = 30;
// The highest driver database serial taken on the machine, a decimal REG_SZ beside the
// installation key in HKEY_LOCAL_MACHINE: a database signed with a lower serial is refused.
inline constexpr const char* kDatabaseSerialValue = "DriverDatabaseSerial";
// The longest the Retry wait sleeps between two looks at its flag; a click wakes it at once.
inline constexpr int kRetryWaitMilliseconds = 1000;

// How a run without a user differs from the window's.
struct AnalysisPolicy {
    // False: with no usable driver database the run ends the program (the problem is kept)
    // instead of waiting for Retry.
    bool waitForDriverDatabase = true;
    // False: no program update is looked for, so none is ever started.
    bool checkSelfUpdate = true;
    // False: an integrity database that arrives signed but does not unpack is not fetched again
    // (only the progress dialog's Cancel leaves that loop, and without a user nobody presses
    // it); the run goes on without integrity data, as after Cancel.
    bool refetchBrokenIntegrityDatabase = true;
};

class Analysis {
public:
    explicit Analysis(MainProgram& program) : program_(program) {}

    // The full analysis; it ends by showing the results page, or earlier when the program ends.
    void Run();
    // The start with a saved results list: no request to any server, the local integrity
    // database loaded when its signature holds, then the results page. The kept driver
    // database waits until an apply needs it.
    void Resume();
    // The driver database kept in the data folder into DriverDatabase, when its signature holds
    // and it unpacks into its table; otherwise state.driverDatabaseProblem says why.
    bool LoadKeptDriverDatabase();
    // The results page's work: the list saved and the summary built.
    void ShowResults();
    // The Retry button: the primary driver database fetched once more, without the mirror.
    void RetryDriverDatabase();

    // Why the driver database fetches of the last attempt (primary and mirror, or one Retry)
    // were not taken, one reason per address; empty once one was.
    const std::string& DriverDatabaseProblem() const { return driverDatabaseProblem_; }
    // True when the last attempt brought a database that was refused (too small, not signed by a
    // trusted key, not unpacking into the database's table) rather than none at all.
    bool DriverDatabaseRefused() const { return driverDatabaseRefused_; }

private:
    bool Ended() const;
    void Status(std::string_view text);
    bool DriverDatabaseReceived() const;
    // Downloads (or, for Retry, fetches) a driver database address into TransferBuffer and
    // keeps it only when it is large enough, its signature holds and it unpacks into the
    // database's table (kept in receivedDatabase_); otherwise TransferBuffer is one 0 byte and
    // the problem says why.
    void ReceiveDriverDatabase(const std::string& url, bool download);
    // Writes the taken driver database and its signature into the data folder for a later apply;
    // a failure is kept in driverDatabaseCopyProblem and told.
    void KeepDriverDatabase();
    // Adds one address's reason to the problem; `refused` when the database arrived.
    void DriverDatabaseNotTaken(const std::string& reason, bool refused);
    // The Retry wait's hint: the firewall hint when nothing arrived, else why it was refused.
    void ShowRetryHint();
    // The wait of the analysing page until a driver database arrived; false when the program
    // ended meanwhile.
    bool WaitForDriverDatabase();
    void LoadDriverDatabase();
    // Records the taken database's serial as the machine's highest, when it is higher.
    void RaiseDatabaseSerial();
    void UpdateIntegrityDatabase();
    // TransferBuffer as the integrity database, when `signature` holds for it and it unpacks.
    bool LoadIntegrityDatabase(const ByteBuffer& signature);
    // The same for the copy kept in the data folder with its signature.
    bool LoadKeptIntegrityDatabase();
    // Downloads the integrity database with the progress dialog until one arrives with a valid
    // signature (written to the data folder with its signature) or the user gives up.
    bool DownloadIntegrityDatabase(ByteBuffer& signature);
    // Writes a downloaded integrity database and its signature into the data folder; a failure
    // is kept in integrityCopyProblem and told.
    void KeepIntegrityDatabase(const ByteBuffer& database, const ByteBuffer& signature);
    // The driver files the detected drivers' INF files name, checked against the integrity
    // database; flagged files go into the device table. `betweenFiles` runs before each file.
    void ScanDriverFilesForIntegrity(const std::function<void()>& betweenFiles);
    void RejectSignature(const std::string& what, const std::string& message);

    MainProgram& program_;
    std::string driverDatabaseProblem_;
    bool driverDatabaseRefused_ = false;
    // The driver database of the last download that was taken, unpacked, and as it arrived
    // with its signature.
    StringTable receivedDatabase_{kDriverDatabaseColumns};
    ByteBuffer receivedPacked_;
    ByteBuffer receivedSignature_;
    DatabaseRelease receivedRelease_;
};

// Loads state.TrustedKeys from state.trustedKeysFile, or from "trusted.pub" in the application
// folder when that is empty; a failure leaves no key and says why in trustedKeysProblem.
void LoadRunTrustedKeys(RunState& state);

}  // namespace tandrel
