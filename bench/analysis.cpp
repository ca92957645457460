// The whole analysis of the Windows XP sample machine without a window, as `tndtool analyse`
// runs it, against a loopback HTTP server offering a signed driver database of 9,000 entries
// and a signed integrity database; and the transfers of that analysis alone, so that the share
// of the analysis spent outside them can be read off (1 - transfers / whole).
//
// The steady state is measured: after the first run the integrity database is on disk with the
// server's length, so each run queries its size and reads it from disk, as a real second
// analysis does.

#include "app/analysis.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <set>
#include <string>

#include "app/headless.h"
#include "app/main_program.h"
#include "engine/string_table.h"
#include "engine/transfer/http_transfer.h"
#include "engine/transfer/signed_download.h"
#include "forms/servers.h"
#include "inventory/detect_devices.h"
#include "inventory/device_table.h"
#include "platform/machine.h"
#include "tests/app/signed_content.h"
#include "tests/app/static_http_server.h"
#include "tests/support/machine_in_use.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace tandrel;

// The machine, the server and its content, made once for the whole program.
struct Setup {
    Setup() {
        machine = test::CopySampleMachine("xp-sp2-x86", temp / "machine");
        test::UseMachine(machine);
        signer.WriteTrustedKeys(temp / "trusted.pub");
        server = std::make_unique<test::StaticHttpServer>(temp / "www");
        for (const char* variable :
             {"TANDREL_WEB_URL", "TANDREL_MIRROR_URL", "TANDREL_DOWNLOAD_URL"})
            ::setenv(variable, server->Url().c_str(), 1);

        // Every detected device gets a newer driver on the server, then filler rows.
        RunState probe;
        probe.machine = &test::MachineInUse();
        DetectDevices(probe);
        StringTable database(kDriverDatabaseColumns);
        const auto add = [&](const std::string& id, const std::string& where,
                             const std::string& hash) {
            const int row = database.RowCount() - 1;
            database.SetCell(row, 0, "driver for " + id);
            database.SetCell(row, 1, "1-1-2030");
            database.SetCell(row, 3, where);
            database.SetCell(row, 4, hash);
            database.SetCell(row, 5, id);
            database.SetCell(row, 6, "w2k,wxp,");
            database.AppendEmptyRow();
        };
        std::mt19937 random(3);
        const auto hex = [&](int digits) {
            std::string text;
            for (int i = 0; i < digits; ++i) text += "0123456789abcdef"[random() % 16];
            return text;
        };
        for (int row = 0; row < probe.DeviceTable.RowCount(); ++row) {
            const std::string id(probe.DeviceTable.Cell(row, kDeviceIdColumn));
            if (id.empty()) continue;
            const std::string package = "/pkg/" + hex(8) + ".zip";
            test::WriteWholeFile(temp / "www" / package.substr(1), "package");
            add(id, server->Url() + package, hex(64));
        }
        for (int n = 0; n < 9000; ++n)
            add("pci\\ven_" + hex(4) + "&dev_" + hex(4) + "&subsys_" + hex(8),
                "http://127.0.0.1:9/" + hex(12) + ".zip", hex(64));
        signer.PublishDatabase(temp / "www", kDriverDatabasePrimaryPath,
                               test::PackedTable(database));
        StringTable integrity(kIntegrityDatabaseColumns);
        for (int n = 0; n < 20000; ++n) {
            integrity.SetCell(integrity.RowCount() - 1, 0, hex(6));
            integrity.SetCell(integrity.RowCount() - 1, 1, hex(16));
            integrity.SetCell(integrity.RowCount() - 1, 2, "2");
            integrity.SetCell(integrity.RowCount() - 1, 3, std::to_string(n));
            integrity.AppendEmptyRow();
        }
        signer.Publish(temp / "www", kIntegrityDatabasePath, test::PackedTable(integrity));
    }

    // One headless analysis; the locations whose size it asked for are kept.
    bool Analyse() {
        HeadlessDialogs dialogs;
        HeadlessHost host;
        MainProgram program(test::MachineInUse(), dialogs, host);
        program.analysisPolicy.waitForDriverDatabase = false;
        program.analysisPolicy.checkSelfUpdate = false;
        program.analysisPolicy.refetchBrokenIntegrityDatabase = false;
        program.state.trustedKeysFile = temp / "trusted.pub";
        program.steps.restoreResultsState = [] { return false; };
        program.Initialize();
        program.Load();
        queried.clear();
        const StringTable& devices = program.state.DeviceTable;
        for (int row = 0; row < devices.RowCount(); ++row) {
            if (LeadingNumber(devices.Cell(row, kDeviceComparisonColumn)) > 0)
                queried.insert(std::string(devices.Cell(row, kDeviceDownloadColumn)));
        }
        return !host.ended && program.state.CurrentPage == kResultsPage;
    }

    test::TempDir temp;
    std::filesystem::path machine;
    test::Signer signer;
    std::unique_ptr<test::StaticHttpServer> server;
    std::set<std::string> queried;
};

Setup& Shared() {
    static Setup setup;
    return setup;
}

void BM_HeadlessAnalysis(benchmark::State& state) {
    Setup& setup = Shared();
    if (!setup.Analyse()) state.SkipWithError("the analysis did not reach the results page");
    for (auto _ : state) benchmark::DoNotOptimize(setup.Analyse());
    state.counters["size_queries"] = static_cast<double>(setup.queried.size());
}
BENCHMARK(BM_HeadlessAnalysis)->Unit(benchmark::kMillisecond)->UseRealTime();

// The requests of one steady-state analysis, one after another, as the analysis makes them.
void BM_TransfersOfTheAnalysis(benchmark::State& state) {
    Setup& setup = Shared();
    if (setup.queried.empty()) setup.Analyse();
    Internet control;
    ByteBuffer buffer;
    ByteBuffer signature;
    const std::string database = ServerUrl(Server::Download, kDriverDatabasePrimaryPath);
    for (auto _ : state) {
        benchmark::DoNotOptimize(DownloadToBuffer(control, database, buffer, 16u << 20));
        benchmark::DoNotOptimize(
            FetchUrl(control, SignatureAddress(database), signature, kSignatureFileMaxBytes));
        for (const std::string& location : setup.queried)
            benchmark::DoNotOptimize(QueryRemoteSize(control, location));
        benchmark::DoNotOptimize(
            QueryRemoteSize(control, ServerUrl(Server::Download, kIntegrityDatabasePath)));
    }
}
BENCHMARK(BM_TransfersOfTheAnalysis)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
