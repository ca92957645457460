// The analysis run end to end on a copy of a sample machine against a real HTTP server on
// loopback: the normal run to the results page, the resumed start, the Retry wait, driver
// databases that may not be taken, the integrity database's update rules and the self-update.

#include "app/analysis.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "app/main_program.h"
#include "app/self_update.h"
#include "engine/compression.h"
#include "engine/registry.h"
#include "engine/system_info.h"
#include "engine/table_format.h"
#include "engine/transfer/http_transfer.h"
#include "engine/transfer/internet.h"
#include "forms/action_lists.h"
#include "forms/saved_results.h"
#include "inventory/detect_devices.h"
#include "inventory/device_table.h"
#include "inventory/driver_entry_index.h"
#include "inventory/match_updates.h"
#include "inventory/results_list.h"
#include "platform/machine.h"
#include "platform/message_pump.h"
#include "platform/paths.h"
#include "tests/app/scripted_host.h"
#include "tests/app/signed_content.h"
#include "tests/app/static_http_server.h"
#include "tests/app/test_machine.h"
#include "tests/support/child_program.h"
#include "tests/support/machine_in_use.h"
#include "tests/support/scoped_message_pump.h"

namespace tandrel {
namespace {

namespace fs = std::filesystem;

// The primary address of the driver database. Its signature is fetched at the same path plus
// ".minisig", and Publish signs this path together with the fixture's release.
constexpr const char* kPrimaryPath = "/send/file/307353-1YG8/tandrel.db.bit";
// The mirror address. It is asked for only when the primary was not taken, so a normal run
// requests nothing here.
constexpr const char* kMirrorPath = "/database/tandrel.db.bit";
// The integrity database's address. A download from here is kept in the data folder as
// orvanedb.cfg, with its signature beside it as orvanedb.cfg.minisig.
constexpr const char* kIntegrityPath = "/send/file/676968-6509/vexor.update.bit";
// The hash every offer in the packed driver database carries; the results list shows it unchanged
// in its hash column.
constexpr const char* kPackageHash =
    "2c26b46b68ffc68ff99b453c1d30413413422d706483bfa0f98a5e886266e7ae";

// The first device of the machine that has an identifier and an installed date.
struct Device {
    // Compared with a results list item's text by UpdateRow to find this device's row.
    std::string name;
    // The identifier the driver database's offers are keyed on, so an offer for it matches this
    // device.
    std::string id;
};

// Detects the devices on a fresh RunState bound to the machine in use and scans the rows in order.
// It returns the first row with an identifier and a date that is neither empty nor "Unknown", so
// an offer's date has an installed date to be compared with. When no row qualifies it returns an
// empty Device, which SetUp refuses.
Device FirstDatedDevice() {
    RunState probe;
    probe.machine = &test::MachineInUse();
    DetectDevices(probe);
    for (int row = 0; row < probe.DeviceTable.RowCount(); ++row) {
        const auto date = probe.DeviceTable.Cell(row, kDeviceDateColumn);
        const auto id = probe.DeviceTable.Cell(row, kDeviceIdColumn);
        if (!id.empty() && !date.empty() && date != "Unknown")
            return {std::string(probe.DeviceTable.Cell(row, kDeviceNameColumn)), std::string(id)};
    }
    return {};
}

// Fills row 0 with "integrity 0", "integrity 1" and so on, then closes the row with AddTableRow.
// The same function builds both the table that is packed and served and the table the loaded
// integrity database is compared with, so the two always agree.
StringTable IntegrityTable() {
    StringTable table(kIntegrityDatabaseColumns);
    for (int column = 0; column < kIntegrityDatabaseColumns; ++column)
        table.SetCell(0, column, "integrity " + std::to_string(column));
    AddTableRow(table);
    return table;
}

class AnalysisTest : public testing::Test {
protected:
    // The order matters. The sample is copied before FirstDatedDevice reads the machine. The
    // trusted keys are written before the program is pointed at them. The server exists before any
    // URL is taken from it.
    void SetUp() override {
        test::CopySampleMachine("xp-sp2-x86", machine);
        device = FirstDatedDevice();
        // Every case offers an update for this device, so a sample without a dated device cannot
        // run any of them.
        ASSERT_FALSE(device.id.empty());
        signer.WriteTrustedKeys(temp / "trusted.pub");
        program.state.trustedKeysFile = temp / "trusted.pub";
        // Serves files from temp/www and appends each request line to temp/requests, which
        // Requests reads back.
        server.emplace(temp / "www", temp / "requests");
        location = server->Url() + "/pkg/driver.zip";
        test::WriteWholeFile(temp / "www" / "pkg" / "driver.zip", "package");
        // One offer, for the found device: the package on the loopback server, dated 1-1-2030,
        // with kPackageHash.
        driverDatabase =
            test::PackedDriverDatabase({{device.id, location, "1-1-2030", kPackageHash}});
        integrity = test::PackedTable(IntegrityTable());
        // Kept in an optional so it is built only after the server exists and its Url() is known.
        urls.emplace(server->Url());
        // Counts each showing of the program's progress form (formCopy); hidings and other forms
        // are ignored. IntegrityDatabaseTest replaces this handler with one that can also cancel.
        host.onShow = [this](FormWindow& form) {
            if (&form == &program.formCopy && form.visible) ++integrityDialogs;
        };
        // Every idle wait adds one to waits before onWait runs, so onWait sees a count that
        // includes the current wait; the first wait sees 1. The hook it replaces is kept for
        // TearDown.
        previousIdleWait = platform::SetIdleWait([this](int) {
            ++waits;
            if (onWait) onWait();
        });
    }
    // Puts back the earlier hook so the lambda capturing this cannot run after the fixture is
    // gone.
    void TearDown() override { platform::SetIdleWait(previousIdleWait); }

    // Everything a normal analysis finds on the servers.
    void PublishAll() {
        // The driver database goes to the primary address only, and the version file holds 207,
        // which UpdateIsDue compares against later. A normal run therefore has no mirror request
        // and no self-update.
        Publish(kPrimaryPath, driverDatabase);
        Publish(kIntegrityPath, integrity);
        test::WriteWholeFile(Www("/ovn0000.ini"), "207");
    }
    // The driver database's addresses get its release in their signatures.
    void Publish(const std::string& path, std::string_view data) {
        // The two driver database addresses are signed with release, which carries a serial, a
        // date and sizes. Changing release before publishing changes what the program reads from
        // the signature; every other path gets a plain signature.
        if (path == kPrimaryPath || path == kMirrorPath)
            signer.PublishDatabase(temp / "www", path, data, release);
        else
            signer.Publish(temp / "www", path, data);
    }
    // Drops the leading slash before joining. An absolute right-hand side would replace temp/www
    // under std::filesystem's operator/. For example, "/ovn0000.ini" maps to temp/www/ovn0000.ini.
    fs::path Www(const std::string& path) const { return temp / "www" / path.substr(1); }

    // Every request line the server logged so far, in the order received.
    std::vector<std::string> Requests() const { return test::RequestLines(temp / "requests"); }
    // Counts whole-line matches only. "GET /x" does not match "GET /x.minisig" or a request that
    // carries a query string.
    long RequestCount(const std::string& line) const {
        const auto lines = Requests();
        return std::count(lines.begin(), lines.end(), line);
    }

    // Dereferences the host path at once, so the data folder in KnownFolders must already be set
    // by Initialize or InitEnvironment before this is called.
    fs::path DataFile(const std::string& name) {
        return *platform::HostPath(test::MachineInUse(),
                                   program.state.KnownFolders[kDataFolder] + name);
    }

    // Returns the first row of list view 0 whose text is the device's name and whose second column
    // reads the update-available status. It returns nullptr when the device has no offered update.
    const ListItem* UpdateRow() const {
        for (const ListItem& item : program.manager.FormListView[0].items)
            if (item.text == device.name && item.SubItem(1).text == kUpdateAvailableStatus)
                return &item;
        return nullptr;
    }

    // Load returns only once the run has reached the results page or ended the program, so the
    // cases inspect state directly after Start.
    void Start() {
        program.Initialize();
        program.Load();
    }

    test::TempDir temp;
    // The copied sample machine. UseMachine opens it when program is constructed, and it is filled
    // later in SetUp.
    fs::path machine = temp / "machine";
    Device device;
    test::Signer signer;
    // Its serial, date and sizes go into the driver database signatures Publish makes. Cases set
    // fields before publishing.
    test::Release release;
    // Optional so it is built in SetUp after temp exists; the URL-dependent members follow it.
    std::optional<test::StaticHttpServer> server;
    std::string location;
    std::string driverDatabase;
    std::string integrity;
    std::optional<test::ScopedServerUrls> urls;
    // Answers message boxes from its answers list in order and records each request in messages.
    test::ScriptedDialogs dialogs;
    test::RecordingHost host;
    // Opened before the sample is copied in: the machine reads its files when first asked.
    MainProgram program{test::UseMachine(machine), dialogs, host};
    // Showings of the progress dialog while visible, as counted by host.onShow.
    int integrityDialogs = 0;
    // Idle waits so far. A wait happens only while the run waits for Retry.
    int waits = 0;
    // Run on each wait after waits is raised; empty by default.
    std::function<void()> onWait;
    platform::IdleWait previousIdleWait;
};

TEST_F(AnalysisTest, ANormalRunEndsOnTheSavedResultsPageWithTheUpdateFound) {
    // Publishes the database, the integrity table and the version file before starting.
    PublishAll();
    // A packed database not above this minimum is refused, so the sample database must be larger
    // for the run to take it.
    ASSERT_GT(driverDatabase.size(), kDriverDatabaseMinBytes);
    Start();

    const RunState& state = program.state;
    const Manager& manager = program.manager;
    // Zero ends: the run finished and the program was not closed.
    EXPECT_EQ(host.ends, 0);
    EXPECT_EQ(state.CurrentPage, kResultsPage);
    EXPECT_FALSE(state.RunFlags[kBusyFlag]);
    // The images at indices 2, 7 and 8 are all shown at the end of a complete run; the message
    // names which index failed.
    for (int tick : {2, 7, 8}) EXPECT_TRUE(manager.FormImage[tick].visible) << tick;
    EXPECT_TRUE(manager.FormFrame[kResultsFrame].visible);
    EXPECT_FALSE(manager.FormFrame[kAnalysingFrame].visible);
    // The last step's caption stays after the run; the Cancel caption of button 0 stays too.
    EXPECT_EQ(manager.FormLabel[11].caption, "Refreshing Displays... Almost Done");
    EXPECT_EQ(manager.FormCommand[0].caption, "Cancel");
    // No wait and no message: nothing failed that would need Retry or a question.
    EXPECT_EQ(waits, 0);
    EXPECT_TRUE(dialogs.messages.empty());

    const ListItem* update = UpdateRow();
    ASSERT_NE(update, nullptr) << device.name;
    EXPECT_EQ(update->SubItem(kResultsDownloadColumn).text, location);
    EXPECT_EQ(update->SubItem(kResultsHashColumn).text, kPackageHash);
    EXPECT_GE(state.ActionCounts[kDriverUpdateCount], 1);
    // The headline is derived from the total action count, and label 1 repeats it.
    EXPECT_EQ(manager.FormLabel[0].caption, ActionHeadline(state.ActionCounts[kTotalCount]));
    EXPECT_EQ(manager.FormLabel[1].caption, manager.FormLabel[0].caption);
    // Signed today: no warning of its age.
    EXPECT_FALSE(manager.FormLabel[kDatabaseAgeLabel].visible);
    EXPECT_TRUE(state.driverDatabaseAgeWarning.empty());
    // The saved results file exists on the machine once the results page is reached; the resumed
    // start reads it.
    EXPECT_TRUE(fs::exists(*platform::HostPath(test::MachineInUse(), SavedResultsPath(state))));

    // The integrity database was fetched with the progress dialog, kept with its signature
    // and loaded.
    EXPECT_EQ(integrityDialogs, 1);
    // Shown once for the integrity download and hidden again afterwards.
    EXPECT_FALSE(program.formCopy.visible);
    EXPECT_EQ(state.IntegrityDatabase, IntegrityTable());
    // The kept copy is the served bytes unchanged, and its signature is the server's .minisig byte
    // for byte.
    EXPECT_EQ(test::ReadWholeFile(DataFile("orvanedb.cfg")), integrity);
    EXPECT_EQ(test::ReadWholeFile(DataFile("orvanedb.cfg.minisig")),
              test::ReadWholeFile(Www(kIntegrityPath).string() + ".minisig"));

    // The version file, the database and its signature are each asked for exactly once. The mirror
    // is never asked.
    EXPECT_EQ(RequestCount("GET /ovn0000.ini"), 1);
    EXPECT_EQ(RequestCount(std::string("GET ") + kPrimaryPath), 1);
    EXPECT_EQ(RequestCount(std::string("GET ") + kPrimaryPath + ".minisig"), 1);
    EXPECT_EQ(RequestCount(std::string("GET ") + kMirrorPath), 0);
}

// A database of several bzip2 blocks is hashed and unpacked while it arrives; the table is the
// one its bytes unpack to in one piece.
TEST_F(AnalysisTest, ADatabaseOfSeveralBlocksIsTheTableItsBytesUnpackTo) {
    // The second argument makes the database large enough to span several bzip2 blocks.
    driverDatabase =
        test::PackedDriverDatabase({{device.id, location, "1-1-2030", kPackageHash}}, 12000);
    PublishAll();
    Start();
    ASSERT_EQ(program.state.CurrentPage, kResultsPage);

    // Unpacks the served bytes again separately, in one piece, to get the table the streamed
    // unpacking must match.
    const ByteBuffer packed(driverDatabase.begin(), driverDatabase.end());
    ByteBuffer unpacked;
    ASSERT_TRUE(
        UnpackBufferSerially(packed.data(), packed.size(), kDriverDatabaseCapacity, unpacked));
    // More than 1,800,000 unpacked bytes cannot fit in two 900,000-byte blocks, so the stream
    // holds at least three.
    ASSERT_GT(unpacked.size(), 2u * 900'000u);  // three blocks at level 9
    StringTable expected(kDriverDatabaseColumns);
    // Parsed with the driver database's column count, as the program parses it.
    BytesToTable(unpacked, expected);
    EXPECT_EQ(program.state.DriverDatabase, expected);
    EXPECT_NE(UpdateRow(), nullptr);
}

TEST_F(AnalysisTest, ASavedListResumesWithoutAnyRequestAndChecksTheLocalIntegritySignature) {
    PublishAll();
    Start();
    ASSERT_NE(UpdateRow(), nullptr);
    // A copy of the analysed list, made before the first program ends, to compare with the
    // restored one.
    const std::vector<ListItem> analysed = program.manager.FormListView[0].items;
    // The request count after the first run; the later starts must not raise it.
    const std::size_t requests = Requests().size();
    // The window is closed, and the program started again.
    program.EndProgram();

    test::ScriptedDialogs againDialogs;
    test::RecordingHost againHost;
    // A second program on the same machine folder. It sees what the first one wrote: the saved
    // results, the kept databases and the registry.
    MainProgram again{test::UseMachine(machine), againDialogs, againHost};
    // Each MainProgram needs the trusted keys file set again, since it reads its own.
    again.state.trustedKeysFile = temp / "trusted.pub";
    again.Initialize();
    again.Load();
    // No request at all: not the version file, not the database and not the integrity database.
    EXPECT_EQ(Requests().size(), requests);
    EXPECT_EQ(again.state.CurrentPage, kResultsPage);
    EXPECT_EQ(again.manager.FormListView[0].items, analysed);
    for (int tick : {2, 7, 8}) EXPECT_TRUE(again.manager.FormImage[tick].visible) << tick;
    EXPECT_EQ(again.state.IntegrityDatabase, IntegrityTable());
    EXPECT_TRUE(againDialogs.messages.empty());

    // A local integrity database that no longer matches its signature is not loaded.
    std::string changed = integrity;
    // Flips the lowest bit of the last byte. The length stays the same but the bytes no longer
    // match the kept signature.
    changed.back() ^= 1;
    test::WriteWholeFile(DataFile("orvanedb.cfg"), changed);
    again.EndProgram();
    test::ScriptedDialogs thirdDialogs;
    test::RecordingHost thirdHost;
    MainProgram third{test::UseMachine(machine), thirdDialogs, thirdHost};
    third.state.trustedKeysFile = temp / "trusted.pub";
    third.Initialize();
    third.Load();
    EXPECT_EQ(third.state.CurrentPage, kResultsPage);
    // One row is what an integrity database that was not loaded holds, as in the
    // IntegrityDatabaseTest cases.
    EXPECT_EQ(third.state.IntegrityDatabase.RowCount(), 1);
    // Still no request: the refused local copy is not fetched again on a resumed start.
    EXPECT_EQ(Requests().size(), requests);
}

TEST_F(AnalysisTest, RetryWaitsWhileTheServersAreDownAndGoesOnOnceTheyAreUp) {
    // The integrity database and the version file are served, but no driver database yet.
    Publish(kIntegrityPath, integrity);
    test::WriteWholeFile(Www("/ovn0000.ini"), "207");
    test::RefusedPort down;
    // Both database addresses point at a port that refuses connections, so the first attempt and
    // the mirror fail without reaching the server's log.
    test::ScopedEnv downloadDown("TANDREL_DOWNLOAD_URL", down.Url());
    test::ScopedEnv mirrorDown("TANDREL_MIRROR_URL", down.Url());
    // Emplaced later, inside onWait. Being declared after the down overrides, they are destroyed
    // first.
    std::optional<test::ScopedEnv> downloadUp;
    std::optional<test::ScopedEnv> mirrorUp;
    Manager& manager = program.manager;
    // On each wait, the window must show Retry, the hint label and the waiting flag.
    onWait = [&] {
        EXPECT_EQ(manager.FormCommand[0].caption, "Retry");
        EXPECT_TRUE(manager.FormLabel[12].visible);
        EXPECT_TRUE(program.state.RunFlags[kWaitingForRetryFlag]);
        // On the second wait the addresses point back at the server and the databases appear, so
        // the second Retry succeeds.
        if (waits == 2) {
            // The servers are back: the next Retry brings the database.
            downloadUp.emplace("TANDREL_DOWNLOAD_URL", server->Url());
            mirrorUp.emplace("TANDREL_MIRROR_URL", server->Url());
            Publish(kPrimaryPath, driverDatabase);
            Publish(kMirrorPath, driverDatabase);
        }
        // Clicks Retry on waits 1 and 2. Wait 1's Retry finds the servers still down, which is
        // what brings wait 2.
        if (waits <= 2) program.CommandClick(0);
    };
    Start();

    // The first Retry found the servers still down and the wait went on.
    EXPECT_EQ(waits, 2);
    EXPECT_EQ(host.ends, 0);
    EXPECT_EQ(program.state.CurrentPage, kResultsPage);
    EXPECT_EQ(manager.FormCommand[0].caption, "Cancel");
    // Once the wait ends, button 0 is back to an enabled Cancel and the hint is hidden.
    EXPECT_TRUE(manager.FormCommand[0].enabled);
    EXPECT_FALSE(manager.FormLabel[12].visible);
    EXPECT_NE(UpdateRow(), nullptr);
    // Retry fetches the primary address only; the mirror was tried once, before the wait.
    EXPECT_EQ(RequestCount(std::string("GET ") + kPrimaryPath), 1);
    EXPECT_EQ(RequestCount(std::string("GET ") + kMirrorPath), 0);
}

// The firewall hint is for a database that did not arrive; one that arrived and was refused is
// named with its reason instead.
TEST_F(AnalysisTest, TheRetryWaitSaysWhyADatabaseThatArrivedWasRefused) {
    Publish(kIntegrityPath, integrity);
    // A signer whose key is not in trusted.pub.
    test::Signer stranger;
    // The primary serves a database that arrives but is signed by the stranger; the mirror is
    // refused.
    stranger.PublishDatabase(temp / "www", kPrimaryPath, driverDatabase);
    test::RefusedPort down;
    test::ScopedEnv mirrorDown("TANDREL_MIRROR_URL", down.Url());
    std::vector<std::string> hints;
    onWait = [&] {
        // Records the hint shown on each wait.
        hints.push_back(program.manager.FormLabel[12].caption);
        // On the first wait the primary's files are removed, so the Retry finds nothing at all
        // there.
        if (hints.size() == 1) {
            // The primary address answers nothing at all now.
            std::filesystem::remove(Www(kPrimaryPath));
            std::filesystem::remove(Www(kPrimaryPath).string() + ".minisig");
            program.CommandClick(0);
        } else {
            // The second wait ends the program, so there are exactly two hints.
            program.QueryUnload(CloseReason::TaskManager);
        }
    };
    Start();

    ASSERT_EQ(hints.size(), 2u);
    // The first hint starts with the refusal, names the primary's untrusted key and names the
    // mirror's refused connection.
    EXPECT_EQ(hints[0].rfind("Tandrel received the driver database but cannot use it: ", 0), 0u)
        << hints[0];
    EXPECT_NE(hints[0].find("is not signed by a trusted key"), std::string::npos) << hints[0];
    EXPECT_NE(hints[0].find("connection refused"), std::string::npos) << hints[0];
    // The second attempt received nothing, so the plain firewall hint is shown.
    EXPECT_EQ(hints[1], kFirewallHintText);
}

TEST_F(AnalysisTest, CancelDuringTheWaitEndsTheProgram) {
    // Nothing is published, so the run waits at once, and the first wait closes the program.
    onWait = [&] { program.QueryUnload(CloseReason::TaskManager); };
    Start();
    EXPECT_EQ(waits, 1);
    EXPECT_EQ(host.ends, 1);
    // The run never left the analysing page.
    EXPECT_EQ(program.state.CurrentPage, kAnalysingPage);
}

// The button reads "Cancel" during every step: a click ends the program there.
TEST_F(AnalysisTest, CancelDuringAStepEndsTheProgramThere) {
    PublishAll();
    // Runs while the program pumps messages. It presses Cancel once the caption starts with
    // "Logging into"; checking host.ends keeps it from pressing again after the end.
    const test::ScopedMessagePump pump([this] {
        if (host.ends == 0 && program.manager.FormLabel[11].caption.starts_with("Logging into"))
            program.CommandClick(0);
    });
    Start();

    EXPECT_EQ(host.ends, 1);
    EXPECT_TRUE(dialogs.messages.empty());
    EXPECT_EQ(program.state.CurrentPage, kAnalysingPage);
    // Image 7 is not shown, the integrity database was never requested and no results file was
    // saved: the run stopped at that step.
    EXPECT_FALSE(program.manager.FormImage[7].visible);
    EXPECT_EQ(RequestCount(std::string("GET ") + kIntegrityPath), 0);
    EXPECT_FALSE(
        fs::exists(*platform::HostPath(test::MachineInUse(), SavedResultsPath(program.state))));
}

// The matched cells of every device row, in no particular order: the results list sorts the rows.
std::multiset<std::vector<std::string>> MatchedRows(const StringTable& devices) {
    // A multiset keeps duplicate rows, so two devices with equal cells still count twice.
    std::multiset<std::vector<std::string>> rows;
    for (int row = 0; row < devices.RowCount(); ++row) {
        std::vector<std::string> cells;
        for (int column :
             {kDeviceNameColumn, kDeviceIdColumn, kDeviceDateColumn, kDeviceComparisonColumn,
              kDeviceDownloadColumn, kDeviceDownloadHashColumn})
            cells.emplace_back(devices.Cell(row, column));
        rows.insert(std::move(cells));
    }
    return rows;
}

TEST_F(AnalysisTest, OffersAreSizedOnceEachAndMatchAsWhenAskedOneByOne) {
    // A port that refuses connections, for the third kind of answer.
    test::RefusedPort refused;
    // Five locations cycled over the offers: the package, a missing file, a refused port, a folder
    // path the redirect comes from, and the package again. That makes four distinct locations.
    const std::vector<std::string> kinds = {location, server->Url() + "/pkg/missing.zip",
                                            refused.Url() + "/pkg/driver.zip",
                                            server->Url() + "/pkg", location};
    RunState probe;
    probe.machine = &test::MachineInUse();
    DetectDevices(probe);
    std::vector<test::DriverOffer> offers;
    std::set<std::string> offered;
    // Gives one offer to each device with an identifier, in table order. For example, offers 0 to
    // 4 take the five kinds in turn, and offer 5 becomes the package plus "?old", dated 1990.
    for (int row = 0; row < probe.DeviceTable.RowCount(); ++row) {
        const std::string id(probe.DeviceTable.Cell(row, kDeviceIdColumn));
        if (id.empty()) continue;
        const std::size_t n = offers.size();
        // Every sixth offer is older than any installed driver: its size is never asked.
        offers.push_back({id, kinds[n % kinds.size()] + (n % 6 == 5 ? "?old" : ""),
                          n % 6 == 5 ? "1-1-1990" : "1-1-2030", kPackageHash});
        // Every location offered, including the "?old" ones, so the trace can check none of those
        // were asked.
        offered.insert(offers.back().location);
    }
    driverDatabase = test::PackedDriverDatabase(offers);
    PublishAll();
    std::vector<std::string> asked;
    // Records only offered locations, leaving out the database, signature, integrity and version
    // fetches the program also makes.
    program.manager.Internet.SetTrace([&](std::string_view url, std::string_view) {
        if (offered.contains(std::string(url))) asked.emplace_back(url);
    });
    Start();
    ASSERT_EQ(program.state.CurrentPage, kResultsPage);

    // A second run state given the program's own database, OS tag and markers, so matching sees
    // the same inputs.
    RunState oneByOne;
    oneByOne.machine = &test::MachineInUse();
    DetectDevices(oneByOne);
    oneByOne.DriverDatabase = program.state.DriverDatabase;
    oneByOne.OsTag = program.state.OsTag;
    oneByOne.HardwareIdMarkers = program.state.HardwareIdMarkers;
    // A fresh Internet whose trace records every size query made during one-by-one matching.
    Internet control;
    std::vector<std::string> askedOneByOne;
    control.SetTrace(
        [&](std::string_view url, std::string_view) { askedOneByOne.emplace_back(url); });
    // Sizes each offer through QueryRemoteSize, one location at a time.
    MatchDriverUpdates(oneByOne, [&control](const std::string& location) {
        return QueryRemoteSize(control, location);
    });
    EXPECT_EQ(MatchedRows(program.state.DeviceTable), MatchedRows(oneByOne.DeviceTable));
    // Both ways ask the same locations in the same order.
    EXPECT_EQ(asked, askedOneByOne);
    // Each kind of answer was asked for: a size, a missing file, a refused connection and a
    // redirect.
    EXPECT_EQ(std::set<std::string>(asked.begin(), asked.end()),
              std::set<std::string>(kinds.begin(), kinds.end()));
    // Four distinct locations, each asked once although several devices share them. The "?old"
    // offers are never asked.
    EXPECT_EQ(asked.size(), 4u);
    // Sizing writes nothing into the activity log, whatever the answers: it holds the header.
    const std::string log = test::ActivityLog(program.state);
    // The log holds only its header, which is three lines.
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 3) << log;
}

// Ended while the offers are sized, the run stops at once: the size queries still running end,
// and nothing after matching is asked.
TEST_F(AnalysisTest, EndedWhileOffersAreSizedStopsAtOnce) {
    PublishAll();
    // Presses Cancel once the sizing step's caption, which starts with "Determining", appears.
    const test::ScopedMessagePump pump([this] {
        if (host.ends == 0 && program.manager.FormLabel[11].caption.starts_with("Determining"))
            program.CommandClick(0);
    });
    Start();

    EXPECT_EQ(host.ends, 1);
    // Matching did not finish, and nothing after it ran.
    EXPECT_FALSE(program.state.devicesMatched);
    EXPECT_FALSE(program.manager.FormImage[7].visible);
    // At most one request for the package reached the server before the size queries ended.
    EXPECT_LE(RequestCount("GET /pkg/driver.zip"), 1);
    EXPECT_EQ(RequestCount(std::string("GET ") + kIntegrityPath), 0);
}

enum class Offer {
    // Nothing is written at the address.
    kNone,
    // The fixture's database, signed by the trusted signer with release.
    kSigned,
    // The database without a .minisig file.
    kUnsigned,
    // Signed by a fresh Signer whose key is not trusted.
    kOtherKey,
    // kDriverDatabaseMinBytes 'x' bytes, signed. The expected problem shows this is 102400 bytes.
    kAtTheLimit,
    kAboveTheLimit,  // signed, one byte above the limit, but no bzip2 stream
    kFewColumns,     // signed and packed, but a table of three columns
};

struct DatabaseCase {
    // Also the generated case name.
    const char* name;
    Offer primary;
    Offer mirror;
    const char* problem;  // nullptr: received
    // Whether the device's update row appears when the run reaches the results page.
    bool updateFound;
};

class DriverDatabaseTest : public AnalysisTest, public testing::WithParamInterface<DatabaseCase> {
protected:
    void Serve(const char* path, Offer offer) {
        // The other offers start from the fixture's packed database.
        std::string data = driverDatabase;
        if (offer == Offer::kAtTheLimit || offer == Offer::kAboveTheLimit)
            data = std::string(kDriverDatabaseMinBytes + (offer == Offer::kAboveTheLimit), 'x');
        // 20000 rows of two concatenated random numbers make a packed table big enough that its
        // column count, not its size, is what refuses it. The fixed seed 3 gives the same bytes
        // each run.
        if (offer == Offer::kFewColumns) {
            StringTable narrow(3);
            std::mt19937 random(3);
            for (int row = 0; row < 20000; ++row) {
                narrow.SetCell(narrow.LastRow(), 0,
                               std::to_string(random()) + std::to_string(random()));
                narrow.AppendEmptyRow();
            }
            data = test::PackedTable(narrow);
        }
        // kNone writes nothing and kUnsigned writes the file alone. kOtherKey signs without
        // release and with an untrusted key. Everything else goes through Publish, so it is signed
        // with release.
        switch (offer) {
            case Offer::kNone:
                return;
            case Offer::kUnsigned:
                test::WriteWholeFile(Www(path), data);
                return;
            case Offer::kOtherKey:
                test::Signer().PublishDatabase(temp / "www", path, data);
                return;
            default:
                Publish(path, data);
        }
    }
};

// Without a user to press Retry, a run that finds no usable driver database ends and says why.
TEST_P(DriverDatabaseTest, IsTakenOnlyAboveTheLimitWithAValidSignature) {
    const DatabaseCase& c = GetParam();
    Serve(kPrimaryPath, c.primary);
    Serve(kMirrorPath, c.mirror);
    Publish(kIntegrityPath, integrity);
    test::WriteWholeFile(Www("/ovn0000.ini"), "207");
    // No Retry wait: a run without a usable database ends at once instead.
    program.analysisPolicy.waitForDriverDatabase = false;
    Start();

    EXPECT_EQ(waits, 0);
    // Only a signed, valid primary is taken.
    const bool primaryTaken = c.primary == Offer::kSigned;
    // The mirror is tried, by its signature first, only when the primary was not taken.
    EXPECT_EQ(RequestCount(std::string("GET ") + kMirrorPath + ".minisig"), primaryTaken ? 0 : 1);
    if (c.problem) {
        // A refused database ends the program on the analysing page, and DriverDatabaseProblem
        // holds the expected reason.
        EXPECT_EQ(host.ends, 1);
        EXPECT_EQ(program.state.CurrentPage, kAnalysingPage);
        EXPECT_NE(program.analysis.DriverDatabaseProblem().find(c.problem), std::string::npos)
            << program.analysis.DriverDatabaseProblem();
        return;
    }
    EXPECT_EQ(host.ends, 0);
    EXPECT_EQ(program.state.CurrentPage, kResultsPage);
    EXPECT_EQ(UpdateRow() != nullptr, c.updateFound);
}

// The at-the-limit case shows that exactly 102400 bytes is refused: a database is taken only above
// the limit.
INSTANTIATE_TEST_SUITE_P(
    Offers, DriverDatabaseTest,
    testing::Values(
        DatabaseCase{"Primary", Offer::kSigned, Offer::kNone, nullptr, true},
        DatabaseCase{"MirrorAfterAMissingPrimary", Offer::kNone, Offer::kSigned, nullptr, true},
        DatabaseCase{"MirrorAfterAnUnsignedPrimary", Offer::kUnsigned, Offer::kSigned, nullptr,
                     true},
        // A signed database that cannot be used is no database, as an unsigned one.
        DatabaseCase{"OneByteAboveTheLimitButCorrupt", Offer::kAboveTheLimit, Offer::kNone,
                     "(102401 bytes, signed) cannot be used: the data is damaged", false},
        DatabaseCase{"MirrorAfterACorruptPrimary", Offer::kAboveTheLimit, Offer::kSigned, nullptr,
                     true},
        DatabaseCase{"TooFewColumns", Offer::kFewColumns, Offer::kNone,
                     "cannot be used: its table has 3 columns, not 7", false},
        DatabaseCase{"Missing", Offer::kNone, Offer::kNone, "could not be fetched", false},
        DatabaseCase{"ExactlyTheLimit", Offer::kAtTheLimit, Offer::kAtTheLimit,
                     "holds 102400 bytes", false},
        DatabaseCase{"Unsigned", Offer::kUnsigned, Offer::kUnsigned,
                     "signature could not be fetched from", false},
        DatabaseCase{"SignedByAnUnknownKey", Offer::kOtherKey, Offer::kOtherKey,
                     "not signed by a trusted key", false}),
    [](const testing::TestParamInfo<DatabaseCase>& info) { return info.param.name; });

// The highest driver database serial the machine took, as the analysis keeps it.
std::string StoredSerial() {
    // Walks the installation key into a table where column 1 is the value name and column 2 its
    // data.
    StringTable table;
    WalkRegistry(test::MachineInUse(), HKEY_LOCAL_MACHINE, kInstallationKey, table, false);
    for (int row = 0; row < table.RowCount(); ++row)
        if (table.Cell(row, 1) == kDatabaseSerialValue) return std::string(table.Cell(row, 2));
    // An empty string when no serial was ever stored.
    return "";
}

// Creates the key first so the write has somewhere to go. A failed ASSERT returns only from this
// helper.
void StoreSerial(const std::string& serial) {
    ASSERT_EQ(CreateRegistryKey(test::MachineInUse(), HKEY_LOCAL_MACHINE, kInstallationKey), 0);
    ASSERT_EQ(WriteRegistryString(test::MachineInUse(), HKEY_LOCAL_MACHINE, kInstallationKey,
                                  kDatabaseSerialValue, serial),
              0);
}

// What the primary's signature is made as, with the unsigned database under it.
enum class Signed {
    kWithoutPath,     // the comment of a signature made before paths were named
    kForTheMirror,    // the mirror's signature served at the primary address
    kWithoutRelease,  // a path, but no serial, date or sizes
    kLowerSerial,     // serial 4 where 5 was taken before
    kUnpacksLarger,   // declared unpacked at half its real size
};

struct SignedCase {
    const char* name;
    Signed signedAs;
    // Text expected within DriverDatabaseProblem.
    const char* problem;
    bool bodyFetched;  // the database itself was asked for, not only its signature
};

class DatabaseSignatureTest : public AnalysisTest,
                              public testing::WithParamInterface<SignedCase> {};

// The signature is fetched first and decides alone whether the database is fetched at all, and
// how far it is unpacked.
TEST_P(DatabaseSignatureTest, IsRefusedForWhatItsSignatureSays) {
    const SignedCase& c = GetParam();
    // The database itself is written unsigned; only the .minisig differs between cases.
    const fs::path file = Www(kPrimaryPath);
    test::WriteWholeFile(file, driverDatabase);
    const std::string signature = file.string() + ".minisig";
    switch (c.signedAs) {
        case Signed::kWithoutPath:
            test::WriteWholeFile(
                signature, signer.SignatureWithComment(driverDatabase, "timestamp:0\tfile:test"));
            break;
        case Signed::kForTheMirror:
            test::WriteWholeFile(signature,
                                 signer.DatabaseSignatureOf(driverDatabase, kMirrorPath));
            break;
        case Signed::kWithoutRelease:
            // Names the primary path but carries no release.
            test::WriteWholeFile(signature, signer.SignatureOf(driverDatabase, kPrimaryPath));
            break;
        case Signed::kLowerSerial:
            // Serial 5 is taken before the run, so serial 4 is older.
            StoreSerial("5");
            release.serial = 4;
            test::WriteWholeFile(signature,
                                 signer.DatabaseSignatureOf(driverDatabase, kPrimaryPath, release));
            break;
        case Signed::kUnpacksLarger: {
            const ByteBuffer packed(driverDatabase.begin(), driverDatabase.end());
            ByteBuffer unpacked;
            ASSERT_TRUE(UnpackBuffer(packed, kDriverDatabaseCapacity, unpacked));
            // Declares half the real unpacked size, so unpacking runs past what the signature
            // allows.
            release.unpacked = unpacked.size() / 2;
            test::WriteWholeFile(signature,
                                 signer.DatabaseSignatureOf(driverDatabase, kPrimaryPath, release));
            break;
        }
    }
    Publish(kIntegrityPath, integrity);
    test::WriteWholeFile(Www("/ovn0000.ini"), "207");
    // No Retry wait, so the refusal ends the run.
    program.analysisPolicy.waitForDriverDatabase = false;
    Start();

    EXPECT_EQ(host.ends, 1);
    EXPECT_EQ(program.state.CurrentPage, kAnalysingPage);
    EXPECT_NE(program.analysis.DriverDatabaseProblem().find(c.problem), std::string::npos)
        << program.analysis.DriverDatabaseProblem();
    // The signature is fetched once in every case, and only the case whose signature passes
    // fetches the body.
    EXPECT_EQ(RequestCount(std::string("GET ") + kPrimaryPath + ".minisig"), 1);
    EXPECT_EQ(RequestCount(std::string("GET ") + kPrimaryPath), c.bodyFetched ? 1 : 0);
    // Nothing refused is stored, and a lower serial leaves the earlier 5 in place.
    EXPECT_EQ(StoredSerial(), c.signedAs == Signed::kLowerSerial ? "5" : "");
}

INSTANTIATE_TEST_SUITE_P(
    Signatures, DatabaseSignatureTest,
    testing::Values(SignedCase{"WithoutAPath", Signed::kWithoutPath,
                               "its trusted comment names no path, so it is not signed for "
                               "/send/file/307353-1YG8/tandrel.db.bit",
                               false},
                    SignedCase{"ForTheMirrorsAddress", Signed::kForTheMirror,
                               "signed for /database/tandrel.db.bit, not for "
                               "/send/file/307353-1YG8/tandrel.db.bit",
                               false},
                    SignedCase{
                        "WithoutItsRelease", Signed::kWithoutRelease,
                        "the driver database's signature carries no serial: sign it with tndtool "
                        "sign --database",
                        false},
                    SignedCase{"OfALowerSerialThanTakenBefore", Signed::kLowerSerial,
                               "it is serial 4, older than serial 5 taken before", false},
                    SignedCase{"UnpackingBeyondItsDeclaredSize", Signed::kUnpacksLarger,
                               "cannot be used: it unpacks to more than the limit of ", true}),
    [](const testing::TestParamInfo<SignedCase>& info) { return info.param.name; });

// The serial of a database taken is kept as the machine's highest; a kept copy of a lower serial
// is refused at its next load.
TEST_F(AnalysisTest, TheTakenSerialIsKeptAndAKeptCopyBelowItIsRefused) {
    // Serial 7 is carried in the published database's signature.
    release.serial = 7;
    PublishAll();
    Start();
    ASSERT_EQ(program.state.CurrentPage, kResultsPage);
    EXPECT_EQ(StoredSerial(), "7");
    // The kept copy loads while the stored serial equals its own.
    EXPECT_TRUE(program.analysis.LoadKeptDriverDatabase());

    // Raising the stored serial to 8 makes the kept copy of serial 7 the older one.
    StoreSerial("8");
    EXPECT_FALSE(program.analysis.LoadKeptDriverDatabase());
    EXPECT_NE(program.state.driverDatabaseProblem.find("it is serial 7, older than serial 8"),
              std::string::npos)
        << program.state.driverDatabaseProblem;
}

// A database signed more than 30 days ago is used, and the window and the log say how old it is.
TEST_F(AnalysisTest, AnOldDatabaseIsUsedWithAWarning) {
    // Far more than 30 days before any run.
    release.date = "2000-01-01";
    PublishAll();
    Start();
    ASSERT_EQ(program.state.CurrentPage, kResultsPage);
    EXPECT_NE(UpdateRow(), nullptr);
    const Label& warning = program.manager.FormLabel[kDatabaseAgeLabel];
    const std::string said = "days old (dated 2000-01-01): newer drivers may be missing.";
    EXPECT_TRUE(warning.visible);
    EXPECT_NE(warning.caption.find(said), std::string::npos) << warning.caption;
    EXPECT_NE(program.state.driverDatabaseAgeWarning.find(said), std::string::npos);
    // The headline is the one the counts give, the warning beside it.
    EXPECT_EQ(program.manager.FormLabel[0].caption,
              ActionHeadline(program.state.ActionCounts[kTotalCount]));
    EXPECT_NE(test::ActivityLog(program.state).find("Info-database: The driver database is "),
              std::string::npos);
}

// kSame is the served bytes with a valid signature. kSameLengthCorrupt is as long but all 'B',
// with a signature over those bytes. kWithoutSignature has no .minisig.
enum class Local { kNone, kSame, kSameLengthCorrupt, kWithoutSignature };
// kSignedButBroken is a trusted signature over bytes that are not a packed table.
enum class Served { kSigned, kNone, kUnsigned, kSignedButBroken };

struct IntegrityCase {
    const char* name;
    Local local;
    Served served;
    // Given to the scripted dialogs in order, one per question.
    std::vector<MessageAnswer> answers;
    int dialogs;    // showings of the progress dialog
    int questions;  // Retry/Cancel questions
    // Whether the run ends with the served table loaded and kept.
    bool loaded;
    // True turns off refetching a broken download.
    bool headless = false;
    int cancelAtDialog = 0;  // the showing of the progress dialog whose Cancel is pressed
};

class IntegrityDatabaseTest : public AnalysisTest,
                              public testing::WithParamInterface<IntegrityCase> {};

TEST_P(IntegrityDatabaseTest, IsReadFromDiskWhenItsSizeMatchesAndDownloadedOtherwise) {
    const IntegrityCase& c = GetParam();
    Publish(kPrimaryPath, driverDatabase);
    test::WriteWholeFile(Www("/ovn0000.ini"), "207");
    if (c.served == Served::kSigned) Publish(kIntegrityPath, integrity);
    if (c.served == Served::kUnsigned) test::WriteWholeFile(Www(kIntegrityPath), integrity);
    if (c.served == Served::kSignedButBroken) Publish(kIntegrityPath, "not a packed table");
    // Headless runs fetch a broken download only once.
    program.analysisPolicy.refetchBrokenIntegrityDatabase = !c.headless;
    // Counts showings of the progress dialog. On the cancelAtDialog-th showing it sets the cancel
    // flag. The default 0 never matches, since the count starts at 1.
    host.onShow = [this, &c](FormWindow& form) {
        if (&form != &program.formCopy || !form.visible) return;
        if (++integrityDialogs == c.cancelAtDialog) program.state.ProgressCancel = true;
    };
    // The data folder exists once the program has started on the machine.
    InitEnvironment(program.state);
    if (c.local != Local::kNone) {
        std::string local = integrity;
        // Same length as the served copy, but not a packed table.
        if (c.local == Local::kSameLengthCorrupt) std::fill(local.begin(), local.end(), 'B');
        test::WriteWholeFile(DataFile("orvanedb.cfg"), local);
        // Signs the local bytes, so even the corrupt copy carries a signature that matches it.
        if (c.local != Local::kWithoutSignature)
            test::WriteWholeFile(DataFile("orvanedb.cfg.minisig"),
                                 signer.SignatureOf(local, kIntegrityPath));
    }
    dialogs.answers = c.answers;
    Start();

    // Whatever happens to the integrity database, the run still reaches the results page.
    EXPECT_EQ(host.ends, 0);
    EXPECT_EQ(program.state.CurrentPage, kResultsPage);
    EXPECT_EQ(integrityDialogs, c.dialogs);
    // One question per failed download the user is asked about.
    ASSERT_EQ(static_cast<int>(dialogs.messages.size()), c.questions);
    for (const MessageRequest& question : dialogs.messages) {
        // The question, then why the download did not arrive.
        const std::string asked =
            "Could Not Connect to the VEXOR Server? Check your Internet Connection and Try "
            "Again?\r\n\r\n";
        EXPECT_EQ(question.text.rfind(asked, 0), 0u) << question.text;
        EXPECT_GT(question.text.size(), asked.size()) << question.text;
        EXPECT_EQ(question.title, "VEXOR Technology");
        EXPECT_EQ(question.buttons, MessageButtons::RetryCancel);
        EXPECT_EQ(question.icon, MessageIcon::None);
    }
    // Loaded means the table matches and the kept file holds the served bytes.
    if (c.loaded) {
        EXPECT_EQ(program.state.IntegrityDatabase, IntegrityTable());
        EXPECT_EQ(test::ReadWholeFile(DataFile("orvanedb.cfg")), integrity);
    } else {
        EXPECT_EQ(program.state.IntegrityDatabase.RowCount(), 1);
        // A broken download is kept as it came, as the program keeps every download.
        EXPECT_EQ(fs::exists(DataFile("orvanedb.cfg")), c.served == Served::kSignedButBroken);
    }
}

// In the broken case, fetch 1 is broken and fetched again, as is fetch 2. Fetch 3's dialog is
// cancelled, so the one question is answered Cancel: three dialogs and one question.
INSTANTIATE_TEST_SUITE_P(
    Cases, IntegrityDatabaseTest,
    testing::Values(
        IntegrityCase{"LocalCopyOfTheSameSize", Local::kSame, Served::kSigned, {}, 0, 0, true},
        IntegrityCase{"NoLocalCopy", Local::kNone, Served::kSigned, {}, 1, 0, true},
        IntegrityCase{"CorruptLocalCopyOfTheSameSize",
                      Local::kSameLengthCorrupt,
                      Served::kSigned,
                      {},
                      1,
                      0,
                      true},
        IntegrityCase{"LocalCopyWithoutItsSignature",
                      Local::kWithoutSignature,
                      Served::kSigned,
                      {},
                      1,
                      0,
                      true},
        IntegrityCase{"ServerDownThenCancel",
                      Local::kNone,
                      Served::kNone,
                      {MessageAnswer::Cancel},
                      1,
                      1,
                      false},
        IntegrityCase{"ServerDownRetryThenCancel",
                      Local::kNone,
                      Served::kNone,
                      {MessageAnswer::Retry, MessageAnswer::Cancel},
                      2,
                      2,
                      false},
        IntegrityCase{"UnsignedDownloadIsAFailedDownload",
                      Local::kNone,
                      Served::kUnsigned,
                      {MessageAnswer::Cancel},
                      1,
                      1,
                      false},
        // Fetched again at once until the progress dialog's Cancel brings the question.
        IntegrityCase{"BrokenDownloadUntilTheDialogIsCancelled",
                      Local::kNone,
                      Served::kSignedButBroken,
                      {MessageAnswer::Cancel},
                      3,
                      1,
                      false,
                      false,
                      3},
        // Without a user nobody could press that Cancel: one fetch, then on without it.
        IntegrityCase{"BrokenDownloadWithoutAUser",
                      Local::kNone,
                      Served::kSignedButBroken,
                      {},
                      1,
                      0,
                      false,
                      true}),
    [](const testing::TestParamInfo<IntegrityCase>& info) { return info.param.name; });

TEST_F(AnalysisTest, ANewerVersionStartsTheVerifiedUpdaterAndEndsTheProgram) {
    PublishAll();
    // 208 is newer than the 207 the program compares against.
    test::WriteWholeFile(Www("/ovn0000.ini"), "208");
    const fs::path started = temp / "updater-started";
    // A signed shell script that writes its arguments to the started file.
    Publish("/download/autoupdate/tndrl208.exe",
            "#!/bin/sh\necho \"$@\" > '" + started.string() + "'\n");
    // The updater goes into the program folder, here the test program's; it is removed below.
    Start();
    EXPECT_EQ(host.ends, 1);
    // The update is checked before the driver database, so the database is never requested.
    EXPECT_EQ(RequestCount(std::string("GET ") + kPrimaryPath), 0);
    const fs::path updater = program.state.applicationHostFolder / "update.exe";
    EXPECT_TRUE(fs::exists(updater));
    // The updater ran with the single argument /auto.
    EXPECT_EQ(test::AwaitFile(started).value_or(""), "/auto\n");
    // Removed because it was written into the test program's own folder.
    fs::remove(updater);
}

struct UpdateCase {
    const char* name;
    const char* versionFile;  // nullptr: none on the server
    // Whether updaters are served, and whether they are signed.
    enum { kNoUpdater, kSignedUpdater, kUnsignedUpdater } updater;
    // Whether CheckSelfUpdate starts the updater and writes update.exe.
    bool started;
};

class SelfUpdateTest : public AnalysisTest, public testing::WithParamInterface<UpdateCase> {};

TEST_P(SelfUpdateTest, StartsOnlyAVerifiedUpdaterOfANewerThreeDigitVersion) {
    const UpdateCase& c = GetParam();
    if (c.versionFile) test::WriteWholeFile(Www("/ovn0000.ini"), c.versionFile);
    const std::string script = "#!/bin/sh\necho \"$@\" > '" + (temp / "started").string() + "'\n";
    // An updater at each version's own name, so any version file has one to find.
    for (const char* version : {"208", "1000", "206"}) {
        const std::string path = "/download/autoupdate/tndrl" + std::string(version) + ".exe";
        if (c.updater == UpdateCase::kSignedUpdater) Publish(path, script);
        if (c.updater == UpdateCase::kUnsignedUpdater) test::WriteWholeFile(Www(path), script);
    }
    // Calls the update check directly on a run state, without a MainProgram.
    RunState state;
    state.machine = &test::MachineInUse();
    InitEnvironment(state);
    // The data folder must exist for the update check to run.
    fs::create_directories(
        *platform::HostPath(test::MachineInUse(), state.KnownFolders[kDataFolder]));
    // The program's own folder is temp/app, as InitEnvironment would find it beside the program.
    fs::create_directories(temp / "app");
    // The host folder and the machine's application folder both point at temp/app, where
    // update.exe is written.
    state.applicationHostFolder = temp / "app";
    test::MachineInUse().SetApplicationFolder(temp / "app");
    state.KnownFolders[kApplicationFolder] =
        platform::WindowsPathFromHost(test::MachineInUse(), temp / "app") + "\\";
    LoadRunTrustedKeys(state);
    ASSERT_EQ(state.TrustedKeys.size(), 0u);  // the test binary's folder has no trusted.pub
    state.trustedKeysFile = temp / "trusted.pub";
    // Loaded a second time, now from the trusted keys file the signer wrote.
    LoadRunTrustedKeys(state);
    ASSERT_EQ(state.TrustedKeys.size(), 1u);
    // A fresh Internet with no trace.
    Internet control;

    // The return value and the updater file agree with the case.
    EXPECT_EQ(CheckSelfUpdate(state, control), c.started);
    EXPECT_EQ(fs::exists(temp / "app" / "update.exe"), c.started);
    if (c.started) {
        EXPECT_EQ(test::AwaitFile(temp / "started").value_or(""), "/auto\n");
    }
    // A due update that was not started says why in the activity log, and so does a version
    // file that could not be had.
    const bool due = c.versionFile && UpdateIsDue("207", c.versionFile);
    const std::string text = test::ActivityLog(state);
    // A log line is expected exactly when an update was due but not started, or when no version
    // file was found.
    EXPECT_EQ(text.find("Info-update: ") != std::string::npos,
              (due && !c.started) || !c.versionFile)
        << text;
}

// In NewerWithALineBreak and FourDigits, updaters are served, but no updater is started.
INSTANTIATE_TEST_SUITE_P(
    Versions, SelfUpdateTest,
    testing::Values(UpdateCase{"NoVersionFile", nullptr, UpdateCase::kSignedUpdater, false},
                    UpdateCase{"SameVersion", "207", UpdateCase::kSignedUpdater, false},
                    UpdateCase{"OlderVersion", "206", UpdateCase::kSignedUpdater, false},
                    UpdateCase{"NewerWithALineBreak", "208\n", UpdateCase::kSignedUpdater, false},
                    UpdateCase{"FourDigits", "1000", UpdateCase::kSignedUpdater, false},
                    UpdateCase{"Newer", "208", UpdateCase::kSignedUpdater, true},
                    UpdateCase{"NewerUnsigned", "208", UpdateCase::kUnsignedUpdater, false},
                    UpdateCase{"NewerWithoutUpdater", "208", UpdateCase::kNoUpdater, false}),
    [](const testing::TestParamInfo<UpdateCase>& info) { return info.param.name; });

}  // namespace
}  // namespace tandrel
