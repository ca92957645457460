// What refusing an unsigned bzip2 bomb of about 2 MB costs when it is offered as the driver
// database at both addresses: the headless analysis of the Windows XP sample machine against a
// loopback server that serves the bomb without a signature, until the analysis gives up. The
// signature is fetched first, so the bomb is never asked for. For reference, the same bomb
// downloaded and unpacked as it arrives up to the database's capacity, which is what an
// unsigned database cost when it was unpacked before its signature was checked.
//
// Each run is a process of its own; peak_MB is its peak resident memory (ru_maxrss), added_MB
// that less what it held when it started (the benchmark's own pages it shares),
// database_requests how often the bomb itself was asked for.

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include "app/analysis.h"
#include "app/headless.h"
#include "app/main_program.h"
#include "engine/bzip2_unpacker.h"
#include "engine/compression.h"
#include "engine/transfer/http_transfer.h"
#include "forms/servers.h"
#include "tests/app/signed_content.h"
#include "tests/app/static_http_server.h"
#include "tests/support/machine_in_use.h"
#include "tests/support/run_command.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace tandrel;

// 2 MB of random bytes (so the stream is as long as the bomb) followed by 400 MiB of zeros in one
// bzip2 stream, compressed in pieces so that the zeros never sit in memory.
constexpr const char* kMakeBomb =
    "import bz2, os, sys\n"
    "packer = bz2.BZ2Compressor(9)\n"
    "with open(sys.argv[1], 'wb') as out:\n"
    "    out.write(packer.compress(os.urandom(2 << 20)))\n"
    "    zeros = bytes(1 << 20)\n"
    "    for _ in range(400):\n"
    "        out.write(packer.compress(zeros))\n"
    "    out.write(packer.flush())\n";

struct Setup {
    Setup() {
        machine = test::CopySampleMachine("xp-sp2-x86", temp / "machine");
        test::UseMachine(machine);
        signer.WriteTrustedKeys(temp / "trusted.pub");
        const std::filesystem::path primary =
            test::Signer::File(temp / "www", kDriverDatabasePrimaryPath);
        std::filesystem::create_directories(primary.parent_path());
        if (test::RunCommand({TANDREL_PYTHON, "-c", kMakeBomb, primary.string()}).exitCode != 0)
            std::abort();
        const std::filesystem::path mirror =
            test::Signer::File(temp / "www", kDriverDatabaseMirrorPath);
        std::filesystem::create_directories(mirror.parent_path());
        std::filesystem::copy_file(primary, mirror);
        bombBytes = std::filesystem::file_size(primary);
        server = std::make_unique<test::StaticHttpServer>(temp / "www", temp / "requests");
        for (const char* variable :
             {"TANDREL_WEB_URL", "TANDREL_MIRROR_URL", "TANDREL_DOWNLOAD_URL"})
            ::setenv(variable, server->Url().c_str(), 1);
    }

    long DatabaseRequests() const {
        std::ifstream log(temp / "requests");
        long count = 0;
        for (std::string line; std::getline(log, line);)
            if (line == "GET " + std::string(kDriverDatabasePrimaryPath) ||
                line == "GET " + std::string(kDriverDatabaseMirrorPath))
                ++count;
        return count;
    }

    test::TempDir temp;
    std::filesystem::path machine;
    test::Signer signer;
    std::unique_ptr<test::StaticHttpServer> server;
    std::uintmax_t bombBytes = 0;
};

Setup& Shared() {
    static Setup setup;
    return setup;
}

// Resident kilobytes of this process now (VmRSS).
long ResidentKilobytes() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    return 0;
}

struct ChildRun {
    long startKilobytes = 0;
    long peakKilobytes = 0;
    bool ok = false;
};

// `work` in a child process of its own, so that its peak memory is its alone.
ChildRun InChild(const std::function<bool()>& work) {
    int pipe[2];
    if (::pipe(pipe) != 0) return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(pipe[0]);
        const long start = ResidentKilobytes();
        if (::write(pipe[1], &start, sizeof start) != sizeof start) ::_exit(2);
        ::_exit(work() ? 0 : 1);
    }
    ::close(pipe[1]);
    ChildRun run;
    if (::read(pipe[0], &run.startKilobytes, sizeof run.startKilobytes) !=
        sizeof run.startKilobytes)
        run.startKilobytes = 0;
    ::close(pipe[0]);
    int status = 0;
    rusage usage{};
    if (pid < 0 || ::wait4(pid, &status, 0, &usage) != pid) return run;
    run.peakKilobytes = usage.ru_maxrss;
    run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (!run.ok) std::fprintf(stderr, "the run ended with status %d\n", status);
    return run;
}

void Report(benchmark::State& state, const ChildRun& run, Setup& setup, long requestsBefore) {
    state.counters["peak_MB"] = static_cast<double>(run.peakKilobytes) / 1024.0;
    state.counters["added_MB"] =
        static_cast<double>(run.peakKilobytes - run.startKilobytes) / 1024.0;
    state.counters["database_requests"] =
        static_cast<double>(setup.DatabaseRequests() - requestsBefore);
    state.counters["bomb_MB"] = static_cast<double>(setup.bombBytes) / (1 << 20);
}

// The analysis gives up without a usable driver database; it must not reach the results page.
bool RefusedByTheAnalysis() {
    HeadlessDialogs dialogs;
    HeadlessHost host;
    MainProgram program(test::MachineInUse(), dialogs, host);
    program.analysisPolicy.waitForDriverDatabase = false;
    program.analysisPolicy.checkSelfUpdate = false;
    program.state.trustedKeysFile = Shared().temp / "trusted.pub";
    program.steps.restoreResultsState = [] { return false; };
    program.Initialize();
    program.Load();
    return program.state.CurrentPage != kResultsPage &&
           !program.analysis.DriverDatabaseProblem().empty();
}

void BM_RefuseUnsignedBomb(benchmark::State& state) {
    Setup& setup = Shared();
    ChildRun last;
    const long before = setup.DatabaseRequests();
    for (auto _ : state) {
        last = InChild(RefusedByTheAnalysis);
        if (!last.ok) state.SkipWithError("the analysis took the bomb or did not run");
    }
    Report(state, last, setup, before);
    state.counters["database_requests"] /= static_cast<double>(state.iterations());
}
BENCHMARK(BM_RefuseUnsignedBomb)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The bomb unpacked while it arrives, up to the capacity, as an unsigned database once was.
bool UnpackedAsItArrives() {
    class Sink : public BodySink {
    public:
        void Restart(std::size_t announced) override {
            unpacker = Bzip2Unpacker(static_cast<std::size_t>(kDriverDatabaseCapacity), announced);
        }
        void Take(const std::uint8_t* data, std::size_t size) override {
            if (unpacking) unpacking = unpacker.Feed(data, size).Ok();
        }
        Bzip2Unpacker unpacker{static_cast<std::size_t>(kDriverDatabaseCapacity)};
        bool unpacking = true;
    } sink;
    Internet control;
    ByteBuffer buffer;
    const std::string result =
        DownloadToBuffer(control, ServerUrl(Server::Download, kDriverDatabasePrimaryPath), buffer,
                         kDriverDatabaseMaxBytes, kStallSeconds, &sink);
    // All of it arrived (the test server ignores ranges, which the result notes), and it is
    // refused for its size once unpacked: the capacity was reached.
    const Outcome unpacked = sink.unpacker.Finish();
    if (buffer.size() <= 2 || unpacked.Ok())
        std::fprintf(stderr, "download: '%s', unpacking: '%s'\n", result.c_str(),
                     unpacked.Cause().c_str());
    return buffer.size() > 2 && !unpacked.Ok();
}

void BM_BombUnpackedAsItArrives(benchmark::State& state) {
    Setup& setup = Shared();
    ChildRun last;
    const long before = setup.DatabaseRequests();
    for (auto _ : state) {
        last = InChild(UnpackedAsItArrives);
        if (!last.ok) state.SkipWithError("the bomb did not reach the capacity");
    }
    Report(state, last, setup, before);
    state.counters["database_requests"] /= static_cast<double>(state.iterations());
}
BENCHMARK(BM_BombUnpackedAsItArrives)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
