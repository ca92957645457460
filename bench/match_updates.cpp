// Update matching over a large run: 2,000 devices against a 70,000-row driver database whose
// identifiers share vendor and device parts as PCI, USB and HD audio ones do. Target: one
// MatchDriverUpdates (index built included) under 1 s. The plain scan runs over a slice of the
// devices for comparison; it grows with devices x rows.

#include "inventory/match_updates.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "forms/run_state.h"
#include "inventory/device_table.h"
#include "inventory/driver_entry_index.h"

namespace {

using namespace tandrel;

constexpr int kDevices = 2000;
constexpr int kDatabaseRows = 70000;
constexpr int kScannedDevices = 100;

const HardwareIdMarkerList kMarkers = {"&mi_",     "&cc_",    "&prot_",  "&rev_",
                                       "&subsys_", "&store_", "&print_", "&col"};
const char* const kTagLists[] = {"w2k,wxp,w2003,",   "wxp,wxp64,w2003,", "vis32,vis64,",
                                 "w98,wme,w2k,wxp,", "wxp64,vis64,",     "w2k,wxp,vis32,"};

std::string Hex(unsigned value, int digits) {
    char text[16];
    std::snprintf(text, sizeof text, "%0*x", digits, value);
    return text;
}

// The database writes some identifiers in capitals.
std::string Upper(std::string text) {
    for (char& c : text) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return text;
}

// A catalogue of products: a few hundred vendors with many products each, a handful of large
// vendors holding most of them, as a real identifier list has it.
class Products {
public:
    explicit Products(unsigned seed) : random_(seed) {
        for (int v = 0; v < 600; ++v) vendors_.push_back(static_cast<unsigned>(Pick(0x10000)));
    }

    std::string Base() {
        const int rank = static_cast<int>(Pick(600) * Pick(600) / 600);  // skewed to low ranks
        const std::string vendor = Hex(vendors_[rank], 4);
        const std::string product = Hex(static_cast<unsigned>(Pick(rank < 20 ? 4096 : 64)), 4);
        switch (Pick(10)) {
            case 0:
            case 1:
            case 2:
                return "usb\\vid_" + vendor + "&pid_" + product;
            case 3:
                return "hdaudio\\func_01&ven_" + vendor + "&dev_" + product;
            default:
                return "pci\\ven_" + vendor + "&dev_" + product;
        }
    }

    std::string Subsystem() { return "&subsys_" + Hex(static_cast<unsigned>(Pick(1u << 31)), 8); }
    std::string Revision() { return "&rev_" + Hex(static_cast<unsigned>(Pick(16)), 2); }

    std::string Date() {
        return std::to_string(1 + Pick(12)) + "-" + std::to_string(1 + Pick(28)) + "-" +
               std::to_string(2001 + Pick(7));
    }

    std::uint64_t Pick(std::uint64_t n) {
        return std::uniform_int_distribution<std::uint64_t>(0, n - 1)(random_);
    }

private:
    std::mt19937_64 random_;
    std::vector<unsigned> vendors_;
};

struct Run {
    StringTable devices{kDetectedDeviceColumns};
    StringTable database{kDriverDatabaseColumns};
};

const Run& LargeRun() {
    static const Run run = [] {
        Run r;
        Products products(2006);
        r.database.ReserveRows(kDatabaseRows + 1);
        for (int row = 0; row < kDatabaseRows; ++row) {
            if (row > 0) r.database.AppendEmptyRow();
            std::string id = products.Base();
            if (products.Pick(3) == 0) id += products.Subsystem();
            if (products.Pick(4) == 0) id += products.Revision();
            r.database.SetCell(row, 0, "Driver package " + std::to_string(row));
            r.database.SetCell(row, kDriverDateColumn, products.Date());
            r.database.SetCell(
                row, kDriverLocationColumn,
                "http://download.example/drivers/" + std::to_string(products.Pick(20000)) + ".zip");
            r.database.SetCell(row, kDriverHashColumn,
                               Hex(static_cast<unsigned>(row), 8) + std::string(56, 'a'));
            r.database.SetCell(row, kDriverHardwareIdColumn, products.Pick(2) ? id : Upper(id));
            r.database.SetCell(row, kDriverOsTagsColumn, kTagLists[products.Pick(6)]);
        }
        r.database.AppendEmptyRow();
        r.devices.ReserveRows(kDevices);
        for (int row = 0; row < kDevices; ++row) {
            if (row > 0) r.devices.AppendEmptyRow();
            r.devices.SetCell(row, kDeviceNameColumn, "Device " + std::to_string(row));
            r.devices.SetCell(row, kDeviceDateColumn,
                              products.Pick(5) == 0 ? "Unknown" : products.Date());
            r.devices.SetCell(row, kDeviceIdColumn,
                              products.Base() + products.Subsystem() + products.Revision());
        }
        return r;
    }();
    return run;
}

RunState StateFor(int devices) {
    RunState state;
    state.OsTag = "wxp,";
    state.HardwareIdMarkers = kMarkers;
    state.DriverDatabase = LargeRun().database;
    state.DeviceTable.Reset(kDetectedDeviceColumns);
    for (int row = 0; row < devices; ++row) {
        if (row > 0) state.DeviceTable.AppendEmptyRow();
        for (int column = 0; column < kDetectedDeviceColumns; ++column) {
            state.DeviceTable.SetCell(row, column, LargeRun().devices.Cell(row, column));
        }
    }
    return state;
}

std::int32_t ReportedSize(const std::string& location) {
    return location.back() == '7' ? 0 : static_cast<std::int32_t>(location.size() * 1000);
}

int CountOffered(const StringTable& devices) {
    int offered = 0;
    for (int row = 0; row < devices.RowCount(); ++row) {
        if (!devices.Cell(row, kDeviceDownloadColumn).empty()) ++offered;
    }
    return offered;
}

void BM_MatchDriverUpdates(benchmark::State& bench) {
    const RunState fresh = StateFor(kDevices);
    int offered = 0;
    for (auto _ : bench) {
        bench.PauseTiming();
        RunState state = fresh;
        bench.ResumeTiming();
        MatchDriverUpdates(state, ReportedSize);
        offered = CountOffered(state.DeviceTable);
    }
    bench.counters["devices"] = kDevices;
    bench.counters["rows"] = kDatabaseRows;
    bench.counters["offered"] = offered;
}
BENCHMARK(BM_MatchDriverUpdates)->Unit(benchmark::kMillisecond);

void BM_MatchDriverUpdatesByScan(benchmark::State& bench) {
    const RunState fresh = StateFor(kScannedDevices);
    for (auto _ : bench) {
        bench.PauseTiming();
        RunState state = fresh;
        bench.ResumeTiming();
        MatchDriverUpdatesByScan(state, ReportedSize);
        benchmark::DoNotOptimize(state.DeviceTable.Cell(0, kDeviceComparisonColumn));
    }
    bench.counters["devices"] = kScannedDevices;
    bench.counters["rows"] = kDatabaseRows;
}
BENCHMARK(BM_MatchDriverUpdatesByScan)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
