// Loading large registry files. Targets: a 50 MB system.reg of 300,000 keys listed in reverse
// order, and one holding a 10 MB value wrapped over lines, each load within 2x the time of the
// same size of keys listed in order; the peak memory of each load within 2x the file's size.
//
// The peak is measured in a fresh process per file (this program started again with
// --peak FILE), from VmHWM before and after the load; the counters give both, in MB.

#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench/temp_folder.h"
#include "platform/registry_hive.h"

namespace {

using namespace tandrel;

// One key as Wine writes a device key: a description, a driver reference and a DWORD.
std::string KeyText(int n) {
    char text[256];
    std::snprintf(text, sizeof text,
                  "\n[Software\\\\Bench\\\\Devices\\\\K%07d] 1700000000\n#time=1da1e3c5f2b6a00\n"
                  "\"DeviceDesc\"=\"Bench device %07d\"\n"
                  "\"Driver\"=\"{4d36e972-e325-11ce-bfc1-08002be10318}\\\\%04d\"\n"
                  "\"ConfigFlags\"=dword:00000000\n",
                  n, n, n % 10000);
    return text;
}

constexpr std::string_view kHeader =
    "WINE REGISTRY Version 2\n;; All keys relative to \\\\Machine\n";

void WriteKeys(const std::filesystem::path& file, int count, bool reverse) {
    std::ofstream out(file, std::ios::binary);
    out << kHeader;
    for (int i = 0; i < count; ++i) out << KeyText(reverse ? count - 1 - i : i);
}

// One value of `bytes` bytes in Wine's wrapped hex lines.
void WriteWrappedHex(const std::filesystem::path& file, std::size_t bytes) {
    platform::RegistryKey root(u"");
    std::string data(bytes, '\0');
    for (std::size_t i = 0; i < bytes; ++i) data[i] = static_cast<char>(i * 131 + 7);
    root.AddSubkey(u"Software")
        .AddSubkey(u"Blob")
        .SetValue({u"Data", platform::kRegBinary, std::move(data)});
    std::ofstream(file, std::ios::binary)
        << platform::FormatWineRegistry(root, platform::HiveRoot::LocalMachine, "", "");
}

// The files, written once for the whole program and removed at exit.
class Files {
public:
    Files() {
        WriteKeys(Path("keys-in-order.reg"), kKeys, false);
        WriteKeys(Path("keys-reversed.reg"), kKeys, true);
        WriteWrappedHex(Path("wrapped-hex.reg"), kHexBytes);
        // Keys in order, about as large as the hex file, for its comparison.
        WriteKeys(Path("keys-like-hex.reg"), kKeys * 10 / 53, false);
    }
    std::filesystem::path Path(const char* name) const { return folder_.Path() / name; }

    static constexpr int kKeys = 300000;
    // Wine writes a byte as "xx," with a wrapped line every 25 bytes: 10 MB of text.
    static constexpr std::size_t kHexBytes = 3200000;

private:
    bench::TempFolder folder_;
};

Files& TheFiles() {
    static Files files;
    return files;
}

double VmHwmMegabytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("VmHWM:")) return std::stod(line.substr(6)) / 1024.0;
    }
    return 0;
}

// In the child: loads the file once and prints "<peak before> <peak after>".
int PeakMain(const char* file) {
    const double before = VmHwmMegabytes();
    platform::RegistryHive hive(file, platform::HiveRoot::LocalMachine);
    if (!hive.LoadError().empty()) return 1;
    benchmark::DoNotOptimize(hive.RootKey().SubkeyCount());
    std::printf("%f %f\n", before, VmHwmMegabytes());
    return 0;
}

// Starts this program again to measure one load's peak memory.
bool MeasurePeak(const std::filesystem::path& file, double& before, double& after) {
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) return false;
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(pipeFds[1], 1);
        ::close(pipeFds[0]);
        ::execl("/proc/self/exe", "bench_registry_load", "--peak", file.c_str(), nullptr);
        ::_exit(127);
    }
    ::close(pipeFds[1]);
    char text[128] = {};
    const ssize_t n = ::read(pipeFds[0], text, sizeof text - 1);
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    return n > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0 &&
           std::sscanf(text, "%lf %lf", &before, &after) == 2;
}

void BM_Load(benchmark::State& state, const char* name) {
    const std::filesystem::path file = TheFiles().Path(name);
    std::size_t keys = 0;
    for (auto _ : state) {
        platform::RegistryHive hive(file, platform::HiveRoot::LocalMachine);
        if (!hive.LoadError().empty()) state.SkipWithError(hive.LoadError().c_str());
        // Asking for the first subkey in order sorts what came out of order.
        platform::RegistryKey* devices = hive.Find(hive.RootKey(), u"Software\\Bench\\Devices");
        keys = devices ? devices->SubkeyCount() : 0;
        if (devices && keys) benchmark::DoNotOptimize(devices->Subkey(0).Name());
    }
    const double size = static_cast<double>(std::filesystem::file_size(file)) / (1 << 20);
    double before = 0;
    double after = 0;
    if (!MeasurePeak(file, before, after)) state.SkipWithError("peak not measured");
    state.counters["file_MB"] = size;
    state.counters["keys"] = static_cast<double>(keys);
    state.counters["peak_MB"] = after;
    state.counters["load_MB"] = after - before;
    state.counters["load_per_file"] = (after - before) / size;
}
BENCHMARK_CAPTURE(BM_Load, keys_in_order, "keys-in-order.reg")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Load, keys_reversed, "keys-reversed.reg")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Load, keys_like_hex_in_order, "keys-like-hex.reg")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Load, wrapped_hex_10MB, "wrapped-hex.reg")->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--peak") == 0) return PeakMain(argv[2]);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
