#include "app/analysis.h"

#include "actions/integrity_check.h"
#include "app/main_program.h"
#include "app/self_update.h"
#include "engine/activity_log.h"
#include "engine/bzip2_unpacker.h"
#include "engine/compression.h"
#include "engine/file_bytes.h"
#include "engine/files.h"
#include "engine/registry.h"
#include "engine/signed_comment.h"
#include "engine/table_format.h"
#include "engine/transfer/http_transfer.h"
#include "engine/transfer/signed_download.h"
#include "forms/action_lists.h"
#include "forms/saved_results.h"
#include "forms/servers.h"
#include "inventory/detect_devices.h"
#include "inventory/match_updates.h"
#include "inventory/results_list.h"
#include "inventory/scan_driver_files.h"
#include "platform/message_pump.h"

namespace tandrel {
namespace {

// How long the wait for the last package sizes sleeps between looks at the user's Cancel.
constexpr int kSizesWaitMilliseconds = 10;

// The table of an unpacked driver database, when it has the database's width.
Outcome DriverDatabaseTable(ByteBuffer&& unpacked, StringTable& table) {
    if (unpacked.size() < 2) return Outcome::Failure("it holds no table");
    if (unpacked[0] + 1 < kDriverDatabaseColumns || unpacked[0] + 1 > kMaxTableFileColumns)
        return Outcome::Failure("its table has " + std::to_string(unpacked[0] + 1) +
                                " columns, not " + std::to_string(kDriverDatabaseColumns));
    BytesToTable(std::move(unpacked), table);
    return {};
}

// A signed driver database as the analysis takes it: one bzip2 stream that unpacks to exactly
// the size its signature declares (within the capacity), into a table of the database's width.
// A failure says why.
Outcome UnpackDriverDatabase(const ByteBuffer& packed, std::size_t unpackedSize,
                             StringTable& table) {
    ByteBuffer unpacked;
    if (Outcome unpacking = UnpackBuffer(packed, unpackedSize, unpacked); !unpacking)
        return unpacking;
    if (unpacked.size() != unpackedSize)
        return Outcome::Failure("it unpacks to " + std::to_string(unpacked.size()) +
                                " bytes, not the " + std::to_string(unpackedSize) +
                                " its signature declares");
    return DriverDatabaseTable(std::move(unpacked), table);
}

// The driver database while it arrives: hashed for its signature and unpacked on the thread
// pool as its bytes come in, so that little is left to do when the last byte is there. The
// unpacking stops at the size the signature declares. What is unpacked becomes the table only
// once the signature has held.
class DatabaseReception : public BodySink {
public:
    explicit DatabaseReception(std::size_t unpackedSize)
        : unpackedSize_(unpackedSize), unpacker_(unpackedSize) {}

    void Restart(std::size_t announcedSize) override {
        hash_.Restart();
        // The announced length lets the output be reserved once near its final size.
        unpacker_ = Bzip2Unpacker(unpackedSize_, announcedSize);
        unpacking_ = true;
    }
    void Take(const std::uint8_t* data, std::size_t size) override {
        hash_.Update(data, size);
        // Past the declared size the unpacking has failed for good; Finish() says so.
        if (unpacking_) unpacking_ = unpacker_.Feed(data, size).Ok();
    }

    const DataHash& Hash() const { return hash_; }

    // The table of everything that came, when it unpacks to exactly the declared size.
    Outcome Table(StringTable& table) {
        if (Outcome unpacked = unpacker_.Finish(); !unpacked) return unpacked;
        if (unpacker_.Output().size() != unpackedSize_)
            return Outcome::Failure("it unpacks to " + std::to_string(unpacker_.Output().size()) +
                                    " bytes, not the " + std::to_string(unpackedSize_) +
                                    " its signature declares");
        return DriverDatabaseTable(unpacker_.TakeOutput(), table);
    }

private:
    std::size_t unpackedSize_;
    DataHash hash_;
    Bzip2Unpacker unpacker_;
    bool unpacking_ = true;
};

// The addresses a driver database is published at; a kept copy may come from either.
std::vector<std::string> DriverDatabasePaths() {
    return {std::string(kDriverDatabasePrimaryPath), std::string(kDriverDatabaseMirrorPath)};
}

// Why the release a driver database's signature declares may not be taken: fields missing, a
// size beyond the limits, or a serial below the highest taken on this machine. "" when fine.
std::string ReleaseProblem(const Signature& signature, std::uint64_t highestSerial,
                           DatabaseRelease& release) {
    if (const Outcome read = ReadDatabaseRelease(signature.trustedComment, release); !read)
        return read.Cause();
    if (release.serial < highestSerial)
        return "it is serial " + std::to_string(release.serial) + ", older than serial " +
               std::to_string(highestSerial) + " taken before";
    if (release.packed <= kDriverDatabaseMinBytes)
        return "it holds " + std::to_string(release.packed) + " bytes, not more than " +
               std::to_string(kDriverDatabaseMinBytes);
    if (release.packed > kDriverDatabaseMaxBytes)
        return "its signature declares " + std::to_string(release.packed) +
               " bytes packed, more than the limit of " + std::to_string(kDriverDatabaseMaxBytes);
    if (release.unpacked > static_cast<std::uint64_t>(kDriverDatabaseCapacity))
        return "its signature declares " + std::to_string(release.unpacked) +
               " bytes unpacked, more than the limit of " + std::to_string(kDriverDatabaseCapacity);
    return "";
}

// The highest driver database serial this machine took, kept beside the installation key where
// only an administrator writes; 0 when none is recorded.
std::uint64_t HighestDatabaseSerial(RunState& state) {
    StringTable table;
    if (!WalkRegistry(MachineOf(state), HKEY_LOCAL_MACHINE, kInstallationKey, table, false))
        return 0;
    for (int row = 0; row < table.RowCount(); ++row) {
        if (table.Cell(row, 1) != kDatabaseSerialValue) continue;
        if (const auto serial = ParseDecimal(table.Cell(row, 2))) return *serial;
    }
    return 0;
}

// The warning for a database whose signed date lies more than the allowed days before today.
std::string AgeWarning(const DatabaseRelease& release) {
    const std::optional<std::int64_t> day = DayNumber(release.date);
    if (!day) return "";
    const std::int64_t age = TodayDayNumber() - *day;
    if (age <= kDriverDatabaseMaxAgeDays) return "";
    return "The driver database is " + std::to_string(age) + " days old (dated " + release.date +
           "): newer drivers may be missing.";
}

constexpr const char* kTrustedKeysName = "trusted.pub";
constexpr const char* kRetryCaption = "Retry";
constexpr const char* kCancelCaption = "Cancel";
constexpr const char* kServerQuestion =
    "Could Not Connect to the VEXOR Server? Check your Internet Connection and Try Again?";
constexpr const char* kServerQuestionTitle = "VEXOR Technology";
constexpr const char* kIntegrityEngineStatus = "Initializing the VEXOR Integrity scanner engine...";

// The step ticks of the analysing page.
constexpr int kDetectedTick = 2;
constexpr int kMatchedTick = 7;
constexpr int kScannedTick = 8;
constexpr int kFirewallHintLabel = 12;

std::string DriverDatabaseUrl() {
    return ServerUrl(Server::Download, kDriverDatabasePrimaryPath);
}

}  // namespace

void LoadRunTrustedKeys(RunState& state) {
    const std::filesystem::path file = state.trustedKeysFile.empty()
                                           ? state.applicationHostFolder / kTrustedKeysName
                                           : state.trustedKeysFile;
    state.TrustedKeys.clear();
    state.trustedKeysProblem.clear();
    const SignatureOutcome loaded = LoadTrustedKeys(file, state.TrustedKeys);
    if (!loaded.Ok()) {
        state.TrustedKeys.clear();
        state.trustedKeysProblem = loaded.message;
    }
}

bool Analysis::Ended() const {
    return program_.Ended();
}

void Analysis::Status(std::string_view text) {
    program_.manager.FormLabel[kAnalysingStatusLabel].caption = std::string(text);
}

void Analysis::Run() {
    RunState& state = program_.state;
    Manager& manager = program_.manager;

    Status("Detecting New && Installed hardware on your computer...");
    DetectDevices(state);
    if (Ended()) return;
    manager.FormImage[kDetectedTick].visible = true;

    Status("Checking for Software updates for Tandrel...");
    if (program_.analysisPolicy.checkSelfUpdate && CheckSelfUpdate(state, manager.Internet)) {
        program_.EndProgram();
        return;
    }
    if (Ended()) return;

    MarkFailed(state.TransferBuffer);
    driverDatabaseProblem_.clear();
    driverDatabaseRefused_ = false;
    state.driverDatabaseAgeWarning.clear();
    manager.FormLabel[kDatabaseAgeLabel].visible = false;
    Status("Logging into " + std::string(kMakerSiteName) +
           " to assess driver updates for your computer...");
    ReceiveDriverDatabase(DriverDatabaseUrl(), true);
    if (Ended()) return;
    if (!DriverDatabaseReceived())
        ReceiveDriverDatabase(ServerUrl(Server::Mirror, kDriverDatabaseMirrorPath), true);
    if (Ended() || !WaitForDriverDatabase()) return;
    manager.FormLabel[kFirewallHintLabel].visible = false;

    Status("Initializing the online driver database...");
    DoEvents();
    if (Ended()) return;
    LoadDriverDatabase();

    Status("Determining suitable driver updates for your computer...");
    // The offered packages are sized while the integrity database is brought up to date and the
    // driver files are scanned: over a slow link the round trips of the size queries would
    // otherwise add up to seconds. The scan writes other cells of the device table than those
    // matching reads and writes, and no rows, so the rows are written as soon as the sizes are
    // in, between two driver files, or after the scan.
    const DriverUpdateMatch match(state);
    RemoteSizesInBackground sizing(manager.Internet, match.Locations());
    bool annotated = false;
    const auto finishMatching = [&] {
        annotated = true;
        // Ended meanwhile, the run leaves at once and the queries still running end with it.
        while (!sizing.Done()) {
            WaitForEvents(kSizesWaitMilliseconds);
            if (Ended()) return;
        }
        match.Annotate(state, sizing.Sizes());
        if (Ended()) return;
        state.devicesMatched = true;
        manager.FormImage[kMatchedTick].visible = true;
    };
    DoEvents();
    if (Ended()) return;

    Status("Checking for Updates for the VEXOR Integrity Scanner...");
    UpdateIntegrityDatabase();
    if (Ended()) return;

    Status("Searching your operating system && hard disks for Driver Files...");
    ScanDriverFilesForIntegrity([&] {
        if (!annotated && sizing.Done()) finishMatching();
    });
    if (Ended()) return;
    manager.FormImage[kScannedTick].visible = true;
    if (!annotated) finishMatching();
    if (Ended()) return;

    Status("Refreshing Displays... Almost Done");
    DoEvents();
    if (Ended()) return;
    BuildResultsList(state, manager.FormListView[0]);
    state.CurrentPage = kResultsPage;
    program_.ShowPage();
}

void Analysis::ScanDriverFilesForIntegrity(const std::function<void()>& betweenFiles) {
    RunState& state = program_.state;
    // One index of the integrity database serves the lookups of every driver file.
    const IntegrityIndex index(state.IntegrityDatabase);
    const IntegrityContext context{state,
                                   program_.manager.Internet,
                                   program_.formCopy,
                                   program_.UserDialogs(),
                                   [this](FormWindow& form) { program_.Host().ShowWindow(form); },
                                   &index};
    ScanDriverFiles(state, program_.manager.FormLabel[kAnalysingStatusLabel],
                    [&](const std::string& path, const std::string& name) {
                        betweenFiles();
                        DriverFileVerdict verdict;
                        verdict.deviation = CheckDriverFile(context, path, name, CheckMode::kScan,
                                                            "", &verdict.unreadable);
                        return verdict;
                    });
}

void Analysis::Resume() {
    RunState& state = program_.state;
    Manager& manager = program_.manager;
    for (int tick : {kDetectedTick, kMatchedTick, kScannedTick})
        manager.FormImage[tick].visible = true;
    Status(kIntegrityEngineStatus);
    DoEvents();
    if (Ended()) return;
    LoadKeptIntegrityDatabase();
    state.CurrentPage = kResultsPage;
    program_.ShowPage();
    DoEvents();
}

void Analysis::ShowResults() {
    RunState& state = program_.state;
    Manager& manager = program_.manager;
    KeepResultsState(state, manager.FormListView[0]);
    BuildActionLists(state, manager, kRebuildAll);
    program_.TellWhatWasNotKept();
}

void Analysis::RetryDriverDatabase() {
    driverDatabaseProblem_.clear();
    driverDatabaseRefused_ = false;
    ReceiveDriverDatabase(DriverDatabaseUrl(), false);
}

bool Analysis::DriverDatabaseReceived() const {
    return program_.state.TransferBuffer.size() > kDriverDatabaseMinBytes;
}

void Analysis::DriverDatabaseNotTaken(const std::string& reason, bool refused) {
    if (!driverDatabaseProblem_.empty()) driverDatabaseProblem_ += "; ";
    driverDatabaseProblem_ += reason;
    driverDatabaseRefused_ = driverDatabaseRefused_ || refused;
}

void Analysis::ReceiveDriverDatabase(const std::string& url, bool download) {
    RunState& state = program_.state;
    Internet& control = program_.manager.Internet;
    ByteBuffer& buffer = state.TransferBuffer;
    MarkFailed(buffer);
    const auto refuse = [&](const std::string& reason) {
        MarkFailed(buffer);
        DriverDatabaseNotTaken("the driver database at " + url + " " + reason, true);
    };
    // The signature first, checked on its own: a database it does not allow is never fetched,
    // and one it allows is fetched and unpacked only up to the sizes it declares.
    ByteBuffer signatureFile;
    if (const SignatureOutcome fetched = FetchSignatureFile(control, url, signatureFile);
        !fetched.Ok()) {
        // The fetch's own cause, after the address that the message here names itself.
        const std::string address = SignatureAddress(url);
        const std::size_t named = fetched.message.find(address + ": ");
        const std::string cause = named == std::string::npos
                                      ? fetched.message
                                      : fetched.message.substr(named + address.size() + 2);
        DriverDatabaseNotTaken(
            "the driver database's signature could not be fetched from " + address + ": " + cause,
            false);
        return;
    }
    Signature signature;
    if (const SignatureOutcome held =
            VerifySignatureFile(signatureFile, state.TrustedKeys, {UrlPath(url)}, signature);
        !held.Ok()) {
        refuse((held.error == SignatureError::kWrongPath ? "is not signed for its address: "
                                                         : "is not signed by a trusted key: ") +
               held.message);
        RejectSignature(url, held.message);
        return;
    }
    DatabaseRelease release;
    if (const std::string problem =
            ReleaseProblem(signature, HighestDatabaseSerial(state), release);
        !problem.empty()) {
        refuse("is refused: " + problem);
        AppendActivityLog(state, "Info-database: " + url + " refused: " + problem);
        return;
    }

    const auto packed = static_cast<std::size_t>(release.packed);
    DatabaseReception reception(static_cast<std::size_t>(release.unpacked));
    const std::string result =
        download ? DownloadToBuffer(control, url, buffer, packed, kStallSeconds, &reception)
                 : FetchUrl(control, url, buffer, packed, kStallSeconds, kFetchDeadlineSeconds,
                            &reception);
    const std::size_t size = buffer.size();
    if (size <= 2) {
        const std::string_view cause = ResultCause(result);
        DriverDatabaseNotTaken("the driver database could not be fetched from " + url +
                                   (cause.empty() ? "" : ": " + std::string(cause)),
                               false);
        MarkFailed(buffer);
        return;
    }
    if (size != packed) {
        refuse("holds " + std::to_string(size) + " bytes, not the " + std::to_string(packed) +
               " its signature declares");
        return;
    }
    if (const SignatureOutcome verified = VerifyBuffer(buffer, reception.Hash(), signatureFile,
                                                       state.TrustedKeys, {UrlPath(url)});
        !verified.Ok()) {
        refuse("is not signed by a trusted key: " + verified.message);
        RejectSignature(url, verified.message);
        return;
    }
    // A database that does not unpack into the table is no database: as an unsigned one, it
    // leads to the mirror and the Retry wait instead of a list without updates.
    StringTable received(kDriverDatabaseColumns);
    if (const Outcome usable = reception.Table(received); !usable) {
        refuse("(" + std::to_string(size) + " bytes, signed) cannot be used: " + usable.Cause());
        AppendActivityLog(state, "Info-database: " + url + " cannot be used: " + usable.Cause());
        return;
    }
    receivedDatabase_ = std::move(received);
    receivedPacked_ = buffer;
    receivedSignature_ = std::move(signatureFile);
    receivedRelease_ = release;
    driverDatabaseProblem_.clear();
    driverDatabaseRefused_ = false;
}

void Analysis::ShowRetryHint() {
    Label& hint = program_.manager.FormLabel[kFirewallHintLabel];
    hint.caption =
        driverDatabaseRefused_
            ? "Tandrel received the driver database but cannot use it: " + driverDatabaseProblem_ +
                  ". Press Retry to fetch it again."
            : std::string(kFirewallHintText);
    hint.visible = true;
}

bool Analysis::WaitForDriverDatabase() {
    RunState& state = program_.state;
    Manager& manager = program_.manager;
    CommandButton& button = manager.FormCommand[0];
    while (!DriverDatabaseReceived()) {
        if (!program_.analysisPolicy.waitForDriverDatabase) {
            program_.EndProgram();
            return false;
        }
        state.RunFlags[kWaitingForRetryFlag] = true;
        while (state.RunFlags[kWaitingForRetryFlag]) {
            if (button.caption != kRetryCaption) {
                button.caption = kRetryCaption;
                ShowRetryHint();
            }
            // Sleeps between looks: a machine left waiting overnight spends no CPU on it.
            WaitForEvents(kRetryWaitMilliseconds);
            if (Ended()) return false;
        }
        button.caption = kCancelCaption;
    }
    return true;
}

void Analysis::LoadDriverDatabase() {
    // Unpacked and checked when it was received.
    RunState& state = program_.state;
    state.DriverDatabase = std::move(receivedDatabase_);
    receivedDatabase_ = StringTable(kDriverDatabaseColumns);
    state.driverDatabaseVerified = true;
    state.verifiedOffersReady = false;
    state.driverDatabaseProblem.clear();
    RaiseDatabaseSerial();
    state.driverDatabaseAgeWarning = AgeWarning(receivedRelease_);
    if (!state.driverDatabaseAgeWarning.empty()) {
        AppendActivityLog(state, "Info-database: " + state.driverDatabaseAgeWarning);
        Label& label = program_.manager.FormLabel[kDatabaseAgeLabel];
        label.caption = state.driverDatabaseAgeWarning;
        label.visible = true;
    }
    KeepDriverDatabase();
}

void Analysis::RaiseDatabaseSerial() {
    RunState& state = program_.state;
    platform::Machine& machine = MachineOf(state);
    if (receivedRelease_.serial <= HighestDatabaseSerial(state)) return;
    // Without rights under the local-machine root this fails; the database is used all the same
    // and the log says why a lower serial would still be taken.
    if (CreateRegistryKey(machine, HKEY_LOCAL_MACHINE, kInstallationKey) != 0 ||
        WriteRegistryString(machine, HKEY_LOCAL_MACHINE, kInstallationKey, kDatabaseSerialValue,
                            std::to_string(receivedRelease_.serial)) != 0)
        AppendActivityLog(state, "Info-database: serial " +
                                     std::to_string(receivedRelease_.serial) +
                                     " could not be recorded: " + LastRegistryWriteError(machine));
}

void Analysis::KeepDriverDatabase() {
    RunState& state = program_.state;
    const std::string& data = state.KnownFolders[kDataFolder];
    // The signature first: a database without its own signature beside it is never loaded.
    Outcome kept = RemoveFileIfPresent(MachineOf(state), data + kDriverDatabaseSignatureFile);
    if (kept) {
        kept = WriteFileBytes(MachineOf(state), data + kDriverDatabaseFile, receivedPacked_);
        kept.Prefix(data + kDriverDatabaseFile + ": ");
    }
    if (kept) {
        kept = WriteFileBytes(MachineOf(state), data + kDriverDatabaseSignatureFile,
                              receivedSignature_);
        kept.Prefix(data + kDriverDatabaseSignatureFile + ": ");
    }
    receivedPacked_ = ByteBuffer();
    receivedSignature_ = ByteBuffer();
    if (kept) {
        state.driverDatabaseCopyProblem.clear();
        return;
    }
    // This run applies from the database in memory; a later start would have none to check.
    state.driverDatabaseCopyProblem = kept.Cause();
    AppendActivityLog(state,
                      "Info-database: the driver database could not be kept: " + kept.Cause());
    program_.TellWhatWasNotKept();
}

bool Analysis::LoadKeptDriverDatabase() {
    RunState& state = program_.state;
    const std::string& data = state.KnownFolders[kDataFolder];
    const auto refuse = [&](const std::string& why) {
        state.driverDatabaseVerified = false;
        state.driverDatabaseProblem = why;
        AppendActivityLog(state,
                          "Info-database: " + data + kDriverDatabaseFile + " is not used: " + why);
        return false;
    };
    ByteBuffer packed;
    if (const Outcome read = ReadFileBytes(MachineOf(state), data + kDriverDatabaseFile, packed);
        !read)
        return refuse("it cannot be read: " + read.Cause());
    ByteBuffer signature;
    if (const Outcome read =
            ReadFileBytes(MachineOf(state), data + kDriverDatabaseSignatureFile, signature);
        !read)
        return refuse("its signature cannot be read: " + read.Cause());
    if (const SignatureOutcome verified =
            VerifyBuffer(packed, signature, state.TrustedKeys, DriverDatabasePaths());
        !verified.Ok())
        return refuse("it is not signed by a trusted key: " + verified.message);
    Signature parsed;
    if (!ParseSignature(
             std::string_view(reinterpret_cast<const char*>(signature.data()), signature.size()),
             parsed)
             .Ok())
        return refuse("its signature cannot be read");
    DatabaseRelease release;
    if (const std::string problem = ReleaseProblem(parsed, HighestDatabaseSerial(state), release);
        !problem.empty())
        return refuse(problem);
    if (packed.size() != release.packed)
        return refuse("it holds " + std::to_string(packed.size()) + " bytes, not the " +
                      std::to_string(release.packed) + " its signature declares");
    StringTable database(kDriverDatabaseColumns);
    if (const Outcome usable =
            UnpackDriverDatabase(packed, static_cast<std::size_t>(release.unpacked), database);
        !usable)
        return refuse("it cannot be used: " + usable.Cause());
    state.DriverDatabase = std::move(database);
    state.driverDatabaseVerified = true;
    state.verifiedOffersReady = false;
    state.driverDatabaseProblem.clear();
    return true;
}

void Analysis::UpdateIntegrityDatabase() {
    RunState& state = program_.state;
    const std::string local = state.KnownFolders[kDataFolder] + kIntegrityDatabaseFile;
    const std::int32_t remoteSize = QueryRemoteSize(
        program_.manager.Internet, ServerUrl(Server::Download, kIntegrityDatabasePath));
    if (Ended()) return;
    bool loaded = remoteSize == FileSize(MachineOf(state), local) && LoadKeptIntegrityDatabase();
    ByteBuffer signature;
    // A download that does not unpack is fetched again at once; the progress dialog's Cancel
    // leads to the question, whose Cancel goes on without integrity data.
    while (!loaded) {
        if (!DownloadIntegrityDatabase(signature) || Ended()) return;
        loaded = LoadIntegrityDatabase(signature);
        // LoadIntegrityDatabase has logged why.
        if (!loaded && !program_.analysisPolicy.refetchBrokenIntegrityDatabase) return;
    }
}

bool Analysis::LoadKeptIntegrityDatabase() {
    RunState& state = program_.state;
    const std::string& data = state.KnownFolders[kDataFolder];
    // No kept copy is nothing to load; the full analysis then downloads one.
    if (!ReadFileBytes(MachineOf(state), data + kIntegrityDatabaseFile, state.TransferBuffer))
        return false;
    ByteBuffer signature;
    if (const Outcome read =
            ReadFileBytes(MachineOf(state), data + kIntegritySignatureFile, signature);
        !read) {
        RejectSignature(
            data + kIntegrityDatabaseFile,
            "its signature " + data + kIntegritySignatureFile + " cannot be read: " + read.Cause());
        MarkFailed(state.TransferBuffer);
        return false;
    }
    return LoadIntegrityDatabase(signature);
}

bool Analysis::LoadIntegrityDatabase(const ByteBuffer& signature) {
    RunState& state = program_.state;
    Status(kIntegrityEngineStatus);
    if (state.TransferBuffer.size() <= 1) return false;
    const SignatureOutcome verified = VerifyBuffer(
        state.TransferBuffer, signature, state.TrustedKeys, {std::string(kIntegrityDatabasePath)});
    if (!verified.Ok()) {
        RejectSignature(state.KnownFolders[kDataFolder] + kIntegrityDatabaseFile, verified.message);
        return false;
    }
    ByteBuffer unpacked;
    if (const Outcome outcome = UnpackBuffer(
            state.TransferBuffer, static_cast<std::size_t>(kIntegrityDatabaseCapacity), unpacked);
        !outcome) {
        AppendActivityLog(state,
                          "Info-integrity: the database does not unpack: " + outcome.Cause());
        MarkFailed(state.TransferBuffer);
        return false;
    }
    BytesToTable(std::move(unpacked), state.IntegrityDatabase);
    MarkFailed(state.TransferBuffer);
    return true;
}

bool Analysis::DownloadIntegrityDatabase(ByteBuffer& signature) {
    RunState& state = program_.state;
    FormCopy& dialog = program_.formCopy;
    const std::string url = ServerUrl(Server::Download, kIntegrityDatabasePath);
    for (;;) {
        dialog.Load();
        dialog.caption = "Please Wait...";
        dialog.FormLabel[1].caption = "Updating your VEXOR Integrity Scanner:";
        dialog.FormLabel[0].caption = "Latest scanner identification techniques";
        dialog.Show();
        program_.Host().ShowWindow(dialog);
        const std::string result = DownloadToBuffer(
            program_.manager.Internet, url, state.TransferBuffer, kIntegrityDatabaseMaxBytes);
        dialog.Unload();
        program_.Host().ShowWindow(dialog);
        if (Ended()) return false;
        std::string cause(ResultCause(result));
        bool received = state.TransferBuffer[0] != 0;
        if (received) {
            const SignatureOutcome verified = VerifyDownload(
                program_.manager.Internet, url, state.TransferBuffer, state.TrustedKeys, signature);
            if (!verified.Ok()) {
                RejectSignature(url, verified.message);
                cause = "the database was refused: " + verified.message;
                received = false;
            }
        } else if (state.TransferBuffer.size() == 1) {
            AppendActivityLog(state, "Info-integrity: " + url + " could not be fetched: " + cause);
        }
        if (received) {
            KeepIntegrityDatabase(state.TransferBuffer, signature);
            return true;
        }
        const MessageAnswer answer =
            ShowMessageBox(program_.UserDialogs(),
                           std::string(kServerQuestion) + (cause.empty() ? "" : "\r\n\r\n" + cause),
                           MessageButtons::RetryCancel, MessageIcon::None, kServerQuestionTitle);
        if (Ended() || answer != MessageAnswer::Retry) return false;
    }
}

void Analysis::KeepIntegrityDatabase(const ByteBuffer& database, const ByteBuffer& signature) {
    RunState& state = program_.state;
    const std::string& data = state.KnownFolders[kDataFolder];
    Outcome kept = WriteFileBytes(MachineOf(state), data + kIntegrityDatabaseFile, database);
    kept.Prefix(data + kIntegrityDatabaseFile + ": ");
    if (kept) {
        kept = WriteFileBytes(MachineOf(state), data + kIntegritySignatureFile, signature);
        kept.Prefix(data + kIntegritySignatureFile + ": ");
    }
    if (kept) {
        state.integrityCopyProblem.clear();
        return;
    }
    // The database downloaded is used all the same; only its copy for the next start is lost.
    state.integrityCopyProblem = kept.Cause();
    AppendActivityLog(state, "Info-integrity: the database could not be kept: " + kept.Cause());
    program_.TellWhatWasNotKept();
}

void Analysis::RejectSignature(const std::string& what, const std::string& message) {
    AppendActivityLog(program_.state, "Info-signature: " + what + " refused: " + message);
}

}  // namespace tandrel
