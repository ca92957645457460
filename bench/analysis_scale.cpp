// The whole headless analysis at a real machine's scale, beside what a user would time it
// against. A generated Wine-style machine of 2,000 devices (a PCI or USB instance key and its
// driver key each) over a Windows folder of 100,000 files; a signed driver database of 300,000
// rows with package pins (about 225 bytes a row: 67.6 MB unpacked, 18 MB packed at bzip2 level 9)
// that has newer drivers for 200 of the devices, each at a package of its own on the same
// server, and older ones for 200 more; a small signed integrity database. They are served on
// loopback by the tests' HTTP server, and by that server answering every request 50 ms late.
//
// Each analysis runs as `tndtool analyse` runs it (the machine opened afresh, MainProgram with
// the headless dialogs and host) in a child process of its own, whose peak resident memory
// (VmHWM) is read at its end. Beside it, `curl -s -o /dev/null` of the database and
// `bzip2 -dc` of the database file, one after the other. Targets: the analysis no slower than
// that pair, its peak memory under 3 times the unpacked database.
//
//     bench_analysis_scale [RUNS]    timed runs per server (default 3), medians shown
//
// Everything is written once into a temporary folder, removed at exit. The first analysis
// fetches the integrity database and is not timed; the timed ones find it on disk with the
// server's size, as every later analysis of a machine does.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "app/analysis.h"
#include "app/headless.h"
#include "app/main_program.h"
#include "bench/generated_registry.h"
#include "bench/temp_folder.h"
#include "bench/windows_folder.h"
#include "engine/activity_log.h"
#include "engine/byte_buffer.h"
#include "engine/compression.h"
#include "engine/files.h"
#include "engine/string_table.h"
#include "engine/table_format.h"
#include "engine/transfer/http_transfer.h"
#include "engine/transfer/internet.h"
#include "forms/servers.h"
#include "inventory/device_table.h"
#include "platform/machine.h"
#include "platform/message_pump.h"
#include "platform/registry_hive.h"
#include "tests/app/signed_content.h"
#include "tests/app/static_http_server.h"
#include "tests/app/test_machine.h"

extern char** environ;

namespace {

using namespace tandrel;
using namespace tandrel::bench;
namespace fs = std::filesystem;

constexpr int kDevices = 2000;
constexpr int kClasses = 20;
constexpr int kDatabaseRows = 300'000;
constexpr int kIntegrityRows = 20'000;
constexpr int kLateMilliseconds = 50;
// Device n has a newer driver in the database when n % 10 is 0, an older one when it is 5.
constexpr int kNewerRemainder = 0;
constexpr int kOlderRemainder = 5;
// The installed drivers' dates; the newer entries are later, the older ones earlier.
constexpr const char* kNewerDate = "6-15-2008";
constexpr const char* kOlderDate = "3-1-2003";

double Seconds(std::chrono::steady_clock::duration duration) {
    return std::chrono::duration<double>(duration).count();
}

double Megabytes(double bytes) {
    return bytes / 1e6;
}

std::string Hex(std::uint64_t value, int digits) {
    char text[24];
    std::snprintf(text, sizeof text, "%0*llX", digits, static_cast<unsigned long long>(value));
    return text;
}

std::string Lower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

// Vendors 0x1000 to 0x13FF are the machine's; the database's other entries use none of them, so
// only the entries written for a device fit it.
int VendorOf(int n) {
    return 0x1000 + n % 0x400;
}

bool IsUsb(int n) {
    return n % 3 == 2;
}

// The identifier a database entry for device n carries: without the revision, and for PCI with
// the subsystem that matching cuts away.
std::string EntryId(int n) {
    if (IsUsb(n)) return "USB\\VID_" + Hex(VendorOf(n), 4) + "&PID_" + Hex(n, 4);
    return "PCI\\VEN_" + Hex(VendorOf(n), 4) + "&DEV_" + Hex(n, 4) + "&SUBSYS_" +
           Hex((n * 37) % 0x10000, 4) + "1028";
}

std::string DeviceHardwareId(int n) {
    return EntryId(n) + (IsUsb(n) ? "&REV_0100" : "&REV_01");
}

std::string ClassGuid(int c) {
    return Format("{4D36E9%02X-E325-11CE-BFC1-08002BE1%04X}", 0x60 + c, c);
}

// The installed driver's date: every device has one from 2005.
std::string InstalledDate(int n) {
    return Format("%d-%d-2005", 1 + n % 12, 1 + n % 28);
}

void AddDevices(platform::RegistryKey& controlSet, const std::vector<std::string>& infNames) {
    platform::RegistryKey& classTree = controlSet.AddSubkey(u"Control").AddSubkey(u"Class");
    platform::RegistryKey& enumTree = controlSet.AddSubkey(u"Enum");
    for (int c = 0; c < kClasses; ++c) {
        platform::RegistryKey& classKey = classTree.AddSubkey(Utf16(ClassGuid(c)));
        SetString(classKey, "", Format("Device class %d", c));
        SetString(classKey, "Class", Format("Class%d", c));
    }
    for (int n = 0; n < kDevices; ++n) {
        const int c = n % kClasses;
        const std::string driverIndex = Format("%04d", n / kClasses);
        const std::string id = DeviceHardwareId(n);
        const std::size_t instanceAt = id.find('\\');
        platform::RegistryKey& instance =
            enumTree.AddSubkey(Utf16(IsUsb(n) ? "USB" : "PCI"))
                .AddSubkey(Utf16(id.substr(instanceAt + 1)))
                .AddSubkey(Utf16(Format("3&2411E6FE&0&%02X", n % 256)));
        SetString(instance, "DeviceDesc", Format("@oem%d.inf,%%device%d.desc%%;Device", n % 90, n));
        SetMultiString(instance, "HardwareID", id, id.substr(0, id.rfind('&')));
        SetMultiString(instance, "CompatibleIDs", IsUsb(n) ? "USB\\Class_FF" : "PCI\\CC_0200",
                       IsUsb(n) ? "USB\\Class_FF&SubClass_00" : "PCI\\CC_02");
        SetString(instance, "ClassGUID", ClassGuid(c));
        SetString(instance, "Class", Format("Class%d", c));
        SetString(instance, "Driver", ClassGuid(c) + "\\" + driverIndex);
        SetString(instance, "Mfg", Format("@oem%d.inf,%%mfg%d%%;Maker", n % 90, n % 57));
        SetString(instance, "Service", Format("svc%d", n % 150));
        SetDword(instance, "ConfigFlags", 0);

        platform::RegistryKey& driver =
            classTree.AddSubkey(Utf16(ClassGuid(c))).AddSubkey(Utf16(driverIndex));
        SetString(driver, "DriverDesc", Format("Device %d of class %d", n, c));
        SetString(driver, "ProviderName", Format("Maker %d", n % 57));
        SetString(driver, "DriverDate", InstalledDate(n));
        SetString(driver, "DriverVersion", Format("5.1.%d.%d", 2600 + n % 100, n));
        SetString(driver, "InfPath", infNames[static_cast<std::size_t>(n)]);
        SetString(driver, "InfSection", "Driver.NT");
        SetString(driver, "MatchingDeviceId", Lower(id));
    }
}

// The Windows folder, the profile folders and user.reg of a fresh Windows XP SP2 prefix, and a
// system.reg with its version keys and the devices.
void WriteScaleMachine(const fs::path& folder) {
    WindowsFolderShape shape;
    shape.devices = kDevices;
    const GeneratedWindows windows = GenerateWindowsFolder(folder, shape);
    test::WriteMachine(folder, {});

    platform::RegistryKey root(u"");
    platform::RegistryKey& version = root.AddSubkey(u"Software")
                                         .AddSubkey(u"Microsoft")
                                         .AddSubkey(u"Windows NT")
                                         .AddSubkey(u"CurrentVersion");
    SetString(version, "CSDVersion", "Service Pack 2");
    SetString(version, "CurrentVersion", "5.1");
    SetString(version, "SystemRoot", "C:\\windows");
    platform::RegistryKey& profiles = version.AddSubkey(u"ProfileList");
    SetString(profiles, "AllUsersProfile", "All Users");
    SetString(profiles, "ProfilesDirectory", "%SystemDrive%\\Documents and Settings");
    AddDevices(root.AddSubkey(u"System").AddSubkey(u"CurrentControlSet"), windows.deviceInfs);
    test::WriteWholeFile(
        folder / "system.reg",
        platform::FormatWineRegistry(root, platform::HiveRoot::LocalMachine, "win32", ""));
}

// Rows of the maker's driver database: the package's name, its date, its version (a column the
// program does not read), where it is downloaded from, its SHA-256, the hardware identifier and
// the systems it is meant for. A few hundred vendors, a handful of them holding most entries.
class DatabaseRows {
public:
    DatabaseRows() {
        for (int v = 0; v < 600; ++v) vendors_.push_back(0x2000 + Pick(0xE000));
    }

    void Filler(StringTable& table, int row) {
        const std::uint64_t rank = Pick(600) * Pick(600) / 600;
        const std::string vendor = Hex(vendors_[rank], 4);
        const std::string product = Hex(Pick(rank < 20 ? 4096 : 1024), 4);
        const std::uint64_t kind = Pick(std::size(kKinds));
        std::string id;
        switch (Pick(10)) {
            case 0:
            case 1:
            case 2:
                id = "USB\\VID_" + vendor + "&PID_" + product;
                break;
            case 3:
                id = "HDAUDIO\\FUNC_01&VEN_" + vendor + "&DEV_" + product + "&SUBSYS_" +
                     Hex(Pick(1ull << 32), 8);
                break;
            default:
                id = "PCI\\VEN_" + vendor + "&DEV_" + product + "&SUBSYS_" +
                     Hex(Pick(1ull << 32), 8);
        }
        const std::string build = std::to_string(1000 + Pick(9000));
        table.SetCell(row, 0, "Vendor " + vendor + " " + kKinds[kind]);
        table.SetCell(row, 1, Date(2001, 10));
        table.SetCell(
            row, 2,
            "5." + std::to_string(Pick(20)) + "." + build + "." + std::to_string(Pick(10000)));
        table.SetCell(row, 3,
                      "http://vendor" + Lower(vendor) + ".example/drivers/" + kFolders[kind] + "/" +
                          Lower(product) + "_" + build + ".zip");
        table.SetCell(row, 4, Sha256());
        table.SetCell(row, 5, id);
        table.SetCell(row, 6, kTagLists[Pick(std::size(kTagLists))]);
    }

    // An entry for device n of the machine.
    void ForDevice(StringTable& table, int row, int n, const std::string& date,
                   const std::string& location, const std::string& hash) {
        table.SetCell(
            row, 0, "Maker " + std::to_string(n % 57) + " driver for device " + std::to_string(n));
        table.SetCell(row, 1, date);
        table.SetCell(row, 2, "5.1.2700." + std::to_string(n));
        table.SetCell(row, 3, location);
        table.SetCell(row, 4, hash);
        table.SetCell(row, 5, EntryId(n));
        table.SetCell(row, 6, "w2k,wxp,w2003,");
    }

    std::string Sha256() {
        return Lower(Hex(random_(), 16) + Hex(random_(), 16) + Hex(random_(), 16) +
                     Hex(random_(), 16));
    }

    std::uint64_t Pick(std::uint64_t n) { return random_() % n; }

private:
    std::string Date(int firstYear, int years) {
        return std::to_string(1 + Pick(12)) + "-" + std::to_string(1 + Pick(28)) + "-" +
               std::to_string(firstYear + Pick(years));
    }

    static constexpr const char* kKinds[] = {
        "PCI Fast Ethernet Adapter", "High Definition Audio Device", "USB 2.0 Enhanced Host",
        "Display Adapter",           "SATA AHCI Controller",         "Wireless LAN Card",
        "Memory Card Reader",        "56K Data Fax Modem",           "Bluetooth Radio",
        "USB Video Camera"};
    static constexpr const char* kFolders[] = {"network", "audio",  "usb",   "display", "storage",
                                               "wlan",    "reader", "modem", "bth",     "camera"};
    static constexpr const char* kTagLists[] = {"w2k,wxp,w2003,", "wxp,wxp64,w2003,",
                                                "vis32,vis64,",   "w98,wme,w2k,wxp,",
                                                "wxp64,vis64,",   "w2k,wxp,vis32,"};

    std::mt19937_64 random_{2006};
    std::vector<std::uint64_t> vendors_;
};

struct DatabaseSizes {
    std::size_t unpacked = 0;
    std::size_t packed = 0;
};

// The driver database for a server at `url` that serves `www`: its packages written there too,
// each of its own size and pinned by its SHA-256. Published with its signature.
DatabaseSizes WriteDriverDatabase(const test::Signer& signer, const fs::path& www,
                                  const std::string& url) {
    DatabaseRows rows;
    StringTable table(kDriverDatabaseColumns);
    // The machine's entries spread evenly through the filler.
    std::vector<int> devices;
    for (int n = 0; n < kDevices; ++n) {
        if (n % 10 == kNewerRemainder || n % 10 == kOlderRemainder) devices.push_back(n);
    }
    const int spacing = kDatabaseRows / static_cast<int>(devices.size() + 1);
    std::size_t next = 0;
    for (int row = 0; row < kDatabaseRows; ++row) {
        if (next < devices.size() && row == spacing * static_cast<int>(next + 1)) {
            const int n = devices[next++];
            const std::string package =
                "/packages/" + Lower(Hex(VendorOf(n), 4)) + "/driver" + std::to_string(n) + ".zip";
            std::string content(2048 + (n * 97) % 6000, '\0');
            for (std::size_t i = 0; i < content.size(); ++i)
                content[i] = static_cast<char>((i * 131 + n) % 251);
            fs::create_directories((www / package.substr(1)).parent_path());
            test::WriteWholeFile(www / package.substr(1), content);
            rows.ForDevice(table, row, n, n % 10 == kNewerRemainder ? kNewerDate : kOlderDate,
                           url + package, test::Sha256Of(content));
        } else {
            rows.Filler(table, row);
        }
        table.AppendEmptyRow();
    }
    // The closing row, which matching never examines, stays empty.
    ByteBuffer bytes;
    TableToBytes(table, bytes);
    table = StringTable(1);
    DatabaseSizes sizes;
    sizes.unpacked = bytes.size();
    if (CompressBuffer(bytes) != 0) throw std::runtime_error("the database did not compress");
    sizes.packed = bytes.size();
    test::Release release;
    release.unpacked = sizes.unpacked;
    signer.PublishDatabase(
        www, kDriverDatabasePrimaryPath,
        std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), release);
    return sizes;
}

void WriteIntegrityDatabase(const test::Signer& signer, const std::vector<fs::path>& wwws) {
    DatabaseRows rows;
    StringTable integrity(kIntegrityDatabaseColumns);
    for (int n = 0; n < kIntegrityRows; ++n) {
        const int row = integrity.RowCount() - 1;
        integrity.SetCell(row, 0, rows.Sha256().substr(0, 6));
        integrity.SetCell(row, 1, rows.Sha256().substr(0, 16));
        integrity.SetCell(row, 2, n % 5 == 2 ? "2" : "0");
        integrity.SetCell(row, 3, std::to_string(n));
        integrity.AppendEmptyRow();
    }
    const std::string packed = test::PackedTable(integrity);
    for (const fs::path& www : wwws) signer.Publish(www, kIntegrityDatabasePath, packed);
}

// Work done in a child process of its own: the memory it takes never counts in this process,
// whose pages every later child would otherwise carry. Its result comes back through a pipe.
class ChildWork {
public:
    explicit ChildWork(const std::function<std::string()>& work) {
        int pipe[2];
        if (::pipe(pipe) != 0) throw std::runtime_error("pipe");
        // What stdio holds would be written twice.
        std::fflush(nullptr);
        pid_ = ::fork();
        if (pid_ < 0) throw std::runtime_error("fork");
        if (pid_ == 0) {
            ::close(pipe[0]);
            std::string result;
            int status = 0;
            try {
                result = work();
            } catch (const std::exception& error) {
                result = std::string("failed: ") + error.what();
                status = 1;
            }
            for (std::size_t at = 0; at < result.size();) {
                const ssize_t written = ::write(pipe[1], result.data() + at, result.size() - at);
                if (written <= 0) break;
                at += static_cast<std::size_t>(written);
            }
            std::fflush(nullptr);
            // No exit handlers: the parent's temporary folder is the parent's to remove.
            ::_exit(status);
        }
        ::close(pipe[1]);
        fd_ = pipe[0];
    }
    // A child left unfinished (an earlier one failed) is waited for, its result dropped.
    ~ChildWork() {
        if (pid_ <= 0) return;
        ::close(fd_);
        ::waitpid(pid_, nullptr, 0);
    }
    ChildWork(const ChildWork&) = delete;
    ChildWork& operator=(const ChildWork&) = delete;

    // What the child returned; throws when it failed.
    std::string Finish() {
        std::string result;
        char buffer[4096];
        for (ssize_t n; (n = ::read(fd_, buffer, sizeof buffer)) > 0;) result.append(buffer, n);
        ::close(fd_);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
            throw std::runtime_error(result.empty() ? "a child process failed" : result);
        return result;
    }

private:
    pid_t pid_ = -1;
    int fd_ = -1;
};

// A number from the child's "name=value" lines; 0 when absent.
double Field(const std::string& lines, const std::string& name) {
    const std::string key = "\n" + name + "=";
    const std::size_t at = ("\n" + lines).find(key);
    return at == std::string::npos ? 0 : std::atof(lines.c_str() + at + key.size() - 1);
}

// A kB figure of /proc/self/status ("VmHWM", "VmRSS").
double StatusKilobytes(const std::string& name) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind(name + ":", 0) == 0) return std::atof(line.c_str() + name.size() + 1);
    }
    return 0;
}

std::string OneLine(std::string text) {
    std::replace(text.begin(), text.end(), '\n', ' ');
    std::replace(text.begin(), text.end(), '\r', ' ');
    return text;
}

// The part of the analysis a status text belongs to; the driver file scan shows its progress in
// the same label.
std::string StepOf(std::string_view status) {
    static constexpr std::pair<std::string_view, std::string_view> kSteps[] = {
        {"Detecting New", "devices detected"},
        {"Checking for Software", "self-update check (off)"},
        {"Logging into", "driver database fetched, checked, unpacked"},
        {"Initializing the online", "driver database taken and kept"},
        {"Determining", "updates matched, size queries started"},
        {"Checking for Updates for the VEXOR", "integrity database"},
        {"Initializing the VEXOR", "integrity database"},
        {"Searching your operating", "driver files scanned, packages sized"},
        {"Collected structural", "driver files scanned, packages sized"},
        {"Tandrel is scanning", "driver files scanned, packages sized"},
        {"Refreshing", "results list"},
    };
    for (const auto& [prefix, step] : kSteps) {
        if (status.starts_with(prefix)) return std::string(step);
    }
    return status.empty() ? "start-up" : std::string(status);
}

struct AnalysisRun {
    double seconds = 0;
    double peakKilobytes = 0;
    double startKilobytes = 0;
    int devices = 0;
    int sized = 0;     // distinct packages whose size the server reported
    int notSized = 0;  // distinct packages whose size query failed
    int offered = 0;   // rows with a newer driver
    int integrityRows = 0;
    // With the steps timed: the same size queries again, alone.
    double sizingSeconds = 0;
    // With the steps timed: each step's name, seconds and the process's peak at its end.
    struct Step {
        std::string name;
        double seconds = 0;
        double peakKilobytes = 0;
    };
    std::vector<Step> steps;
};

// One analysis as `tndtool analyse` runs it, against the servers at `url`, in a child process.
// `timeSteps` puts a message pump behind every yield that notes when the status text changes:
// a step is timed from the first yield after its status text, so what a step does before it
// first yields counts in the step before.
AnalysisRun Analyse(const fs::path& machineFolder, const fs::path& trustedKeys,
                    const std::string& url, bool timeSteps = false) {
    ChildWork child([&] {
        for (const char* variable :
             {"TANDREL_WEB_URL", "TANDREL_MIRROR_URL", "TANDREL_DOWNLOAD_URL"})
            ::setenv(variable, url.c_str(), 1);
        const double startKilobytes = StatusKilobytes("VmRSS");
        const auto start = std::chrono::steady_clock::now();
        platform::Machine machine(machineFolder);
        HeadlessDialogs dialogs;
        HeadlessHost host;
        MainProgram program(machine, dialogs, host);
        program.analysisPolicy.waitForDriverDatabase = false;
        program.analysisPolicy.checkSelfUpdate = false;
        program.analysisPolicy.refetchBrokenIntegrityDatabase = false;
        program.state.trustedKeysFile = trustedKeys;
        dialogs.installDialog = &program.formInstall;
        program.steps.restoreResultsState = [] { return false; };
        // Each step: its name, when it began and the peak memory when it began.
        struct Began {
            std::string name;
            double at;
            double peakKilobytes;
        };
        std::vector<Began> steps{{"start-up", 0.0, 0.0}};
        if (timeSteps) {
            platform::SetPumpInterval(0);
            platform::SetMessagePump([&] {
                std::string step = StepOf(program.manager.FormLabel[kAnalysingStatusLabel].caption);
                if (step != steps.back().name)
                    steps.push_back({std::move(step),
                                     Seconds(std::chrono::steady_clock::now() - start),
                                     StatusKilobytes("VmHWM")});
            });
        }
        program.Initialize();
        program.Load();
        const double seconds = Seconds(std::chrono::steady_clock::now() - start);
        platform::SetMessagePump({});

        const RunState& state = program.state;
        if (host.ended || state.CurrentPage != kResultsPage) {
            std::string why = program.analysis.DriverDatabaseProblem();
            if (why.empty() && !dialogs.messages.empty()) why = dialogs.messages.back().text;
            const std::string log = ReadTextFile(
                machine, state.KnownFolders[kDataFolder] + std::string(kActivityLogName));
            throw std::runtime_error("the analysis did not reach its results page: " +
                                     OneLine(why) + "\nactivity log:\n" + log);
        }
        std::set<std::string> sized;
        std::set<std::string> notSized;
        int offered = 0;
        const StringTable& devices = state.DeviceTable;
        for (int row = 0; row < devices.RowCount(); ++row) {
            const double days = LeadingNumber(devices.Cell(row, kDeviceComparisonColumn));
            const std::string location(devices.Cell(row, kDeviceDownloadColumn));
            // 2 is a missing date, which is never sized; 1 a newer driver whose size query failed.
            if (days == 1) notSized.insert(location);
            if (days > 2) sized.insert(location);
            if (days > 2 || days == 1) ++offered;
        }
        std::string out = "seconds=" + std::to_string(seconds) + "\n";
        out += "peak_kb=" + std::to_string(StatusKilobytes("VmHWM")) + "\n";
        out += "start_kb=" + std::to_string(startKilobytes) + "\n";
        out += "devices=" + std::to_string(devices.RowCount()) + "\n";
        out += "sized=" + std::to_string(sized.size()) + "\n";
        out += "not_sized=" + std::to_string(notSized.size()) + "\n";
        out += "offered=" + std::to_string(offered) + "\n";
        out += "integrity_rows=" + std::to_string(state.IntegrityDatabase.RowCount()) + "\n";
        // What tndtool analyse would fail for, although the results page was reached.
        for (const std::string* problem :
             {&state.dataFolderProblem, &state.resultsSaveProblem, &state.integrityCopyProblem,
              &state.driverDatabaseCopyProblem}) {
            if (!problem->empty()) out += "message=not kept: " + OneLine(*problem) + "\n";
        }
        if (timeSteps) {
            // The same size queries again, with nothing else around them.
            Internet control;
            const std::vector<std::string> locations(sized.begin(), sized.end());
            const auto asked = std::chrono::steady_clock::now();
            const std::vector<std::int32_t> sizes = QueryRemoteSizes(control, locations);
            out += "sizing=" + std::to_string(Seconds(std::chrono::steady_clock::now() - asked)) +
                   "\n";
            if (std::count(sizes.begin(), sizes.end(), 0) > 0)
                out += "message=a size query of the repeat failed\n";
            const double endKilobytes = StatusKilobytes("VmHWM");
            for (std::size_t n = 0; n < steps.size(); ++n) {
                const bool last = n + 1 == steps.size();
                const double end = last ? seconds : steps[n + 1].at;
                const double peak = last ? endKilobytes : steps[n + 1].peakKilobytes;
                out += "step=" + std::to_string(end - steps[n].at) + " " + std::to_string(peak) +
                       " " + steps[n].name + "\n";
            }
        }
        if (!dialogs.messages.empty())
            out += "message=" + OneLine(dialogs.messages.back().text) + "\n";
        return out;
    });
    const std::string result = child.Finish();
    for (std::size_t at = result.find("message="); at != std::string::npos;
         at = result.find("message=", at + 1))
        std::printf("  the analysis said: %s\n",
                    result.substr(at + 8, result.find('\n', at) - at - 8).c_str());
    AnalysisRun run;
    run.seconds = Field(result, "seconds");
    run.peakKilobytes = Field(result, "peak_kb");
    run.startKilobytes = Field(result, "start_kb");
    run.devices = static_cast<int>(Field(result, "devices"));
    run.sized = static_cast<int>(Field(result, "sized"));
    run.notSized = static_cast<int>(Field(result, "not_sized"));
    run.offered = static_cast<int>(Field(result, "offered"));
    run.integrityRows = static_cast<int>(Field(result, "integrity_rows"));
    run.sizingSeconds = Field(result, "sizing");
    for (std::size_t at = result.find("step="); at != std::string::npos;
         at = result.find("step=", at + 1)) {
        const std::size_t space = result.find(' ', result.find(' ', at) + 1);
        const std::size_t end = result.find('\n', at);
        char* peak = nullptr;
        const double seconds = std::strtod(result.c_str() + at + 5, &peak);
        run.steps.push_back(
            {result.substr(space + 1, end - space - 1), seconds, std::strtod(peak, nullptr)});
    }
    return run;
}

// Wall seconds of one run of the program, its standard output thrown away.
double TimeProgram(const std::vector<std::string>& arguments) {
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv;
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    const int spawned = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    ::posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    if (spawned != 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0)
        throw std::runtime_error(arguments.front() + " failed");
    return Seconds(std::chrono::steady_clock::now() - start);
}

struct PairRun {
    double curl = 0;
    double bzip2 = 0;
};

// What a user would time the analysis against: the database fetched, then unpacked.
PairRun FetchAndUnpack(const std::string& databaseUrl, const fs::path& databaseFile) {
    PairRun run;
    run.curl = TimeProgram({"curl", "-s", "-o", "/dev/null", databaseUrl});
    run.bzip2 = TimeProgram({"bzip2", "-dc", databaseFile.string()});
    return run;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// One server with its own folder, its own driver database (whose packages are on it) and what
// was measured against it.
struct Served {
    std::string name;
    fs::path www;
    std::unique_ptr<test::PythonServer> server;
    DatabaseSizes sizes;
    std::vector<AnalysisRun> analyses;
    std::vector<PairRun> pairs;

    const std::string& Url() const { return server->Url(); }
};

// Stops the servers in the reverse order of their start: each server's program holds the input
// pipes of those started before it, which see their end only once it has gone.
class StopInReverse {
public:
    explicit StopInReverse(std::vector<Served>& served) : served_(served) {}
    ~StopInReverse() {
        while (!served_.empty()) served_.pop_back();
    }
    StopInReverse(const StopInReverse&) = delete;
    StopInReverse& operator=(const StopInReverse&) = delete;

private:
    std::vector<Served>& served_;
};

int Run(int runs) {
    TempFolder temp;
    const fs::path machineFolder = temp.Path() / "machine";
    const fs::path trustedKeys = temp.Path() / "trusted.pub";
    const test::Signer signer;
    signer.WriteTrustedKeys(trustedKeys);

    std::vector<Served> served(2);
    const StopInReverse stop(served);
    served[0].name = "loopback";
    served[1].name = Format("%d ms late", kLateMilliseconds);
    for (std::size_t n = 0; n < served.size(); ++n) {
        served[n].www = temp.Path() / ("www" + std::to_string(n));
        fs::create_directories(served[n].www);
    }
    served[0].server = std::make_unique<test::StaticHttpServer>(served[0].www);
    served[1].server =
        std::make_unique<test::StaticHttpServer>(served[1].www, fs::path(), kLateMilliseconds);

    std::printf(
        "Writing the machine (%d devices, a Windows folder of %d files) and the "
        "databases (%d rows each) into %s ...\n",
        kDevices, WindowsFolderShape{}.files, kDatabaseRows, temp.Path().c_str());
    const auto setupStart = std::chrono::steady_clock::now();
    {
        std::vector<fs::path> wwws;
        for (const Served& each : served) wwws.push_back(each.www);
        ChildWork machine([&] {
            WriteScaleMachine(machineFolder);
            WriteIntegrityDatabase(signer, wwws);
            return std::string();
        });
        std::vector<std::unique_ptr<ChildWork>> databases;
        for (const Served& each : served) {
            databases.push_back(
                std::make_unique<ChildWork>([&signer, www = each.www, url = each.Url()] {
                    const DatabaseSizes sizes = WriteDriverDatabase(signer, www, url);
                    return "unpacked=" + std::to_string(sizes.unpacked) +
                           "\npacked=" + std::to_string(sizes.packed) + "\n";
                }));
        }
        machine.Finish();
        for (std::size_t n = 0; n < served.size(); ++n) {
            const std::string sizes = databases[n]->Finish();
            served[n].sizes.unpacked = static_cast<std::size_t>(Field(sizes, "unpacked"));
            served[n].sizes.packed = static_cast<std::size_t>(Field(sizes, "packed"));
        }
    }
    std::printf("Written in %.1f s.\n", Seconds(std::chrono::steady_clock::now() - setupStart));
    // Folders changed in the last seconds are read afresh on every case-blind lookup; an
    // installed system's folders are older than that.
    std::this_thread::sleep_for(std::chrono::seconds(3));

    const AnalysisRun first = Analyse(machineFolder, trustedKeys, served[1].Url());
    std::printf(
        "First analysis (fetches the integrity database): %.2f s, %d device rows, %d "
        "rows with a newer driver, %d packages sized, %d not, %d integrity rows\n",
        first.seconds, first.devices, first.offered, first.sized, first.notSized,
        first.integrityRows);

    for (Served& each : served) {
        const std::string databaseUrl = each.Url() + std::string(kDriverDatabasePrimaryPath);
        const fs::path databaseFile = each.www / std::string(kDriverDatabasePrimaryPath).substr(1);
        for (int n = 0; n < runs; ++n) {
            each.analyses.push_back(Analyse(machineFolder, trustedKeys, each.Url()));
            each.pairs.push_back(FetchAndUnpack(databaseUrl, databaseFile));
            const AnalysisRun& a = each.analyses.back();
            const PairRun& p = each.pairs.back();
            std::printf(
                "  %-10s run %d: analysis %.2f s (peak %.0f MB, %d packages sized, %d "
                "not) | curl %.2f s + bzip2 %.2f s\n",
                each.name.c_str(), n + 1, a.seconds, Megabytes(a.peakKilobytes * 1024), a.sized,
                a.notSized, p.curl, p.bzip2);
        }
        // Apart from the timed runs: the pump behind every yield costs a little.
        const AnalysisRun stepped = Analyse(machineFolder, trustedKeys, each.Url(), true);
        std::printf(
            "  %-10s steps of one more analysis (%.2f s; a step counts from its first "
            "yield; the process's peak when it ended):\n",
            each.name.c_str(), stepped.seconds);
        for (const AnalysisRun::Step& step : stepped.steps)
            std::printf("      %-44s %6.2f s %6.0f MB\n", step.name.c_str(), step.seconds,
                        Megabytes(step.peakKilobytes * 1024));
        std::printf("      (its %d size queries again, alone: %.2f s)\n", stepped.sized,
                    stepped.sizingSeconds);
    }

    std::printf("\n%-10s %8s %9s %11s %11s %13s %6s %8s %13s %9s\n", "server", "rows", "packed MB",
                "unpacked MB", "analysis s", "curl+bzip2 s", "ratio", "peak MB", "peak/unpacked",
                "packages");
    for (const Served& each : served) {
        std::vector<double> analysis;
        std::vector<double> pair;
        double peak = 0;
        int packages = 0;
        for (const AnalysisRun& run : each.analyses) {
            analysis.push_back(run.seconds);
            peak = std::max(peak, run.peakKilobytes * 1024);
            packages = std::max(packages, run.sized);
        }
        for (const PairRun& run : each.pairs) pair.push_back(run.curl + run.bzip2);
        const double analysisSeconds = Median(analysis);
        const double pairSeconds = Median(pair);
        std::printf("%-10s %8d %9.1f %11.1f %11.2f %13.2f %6.2f %8.0f %13.2f %9d\n",
                    each.name.c_str(), kDatabaseRows, Megabytes(each.sizes.packed),
                    Megabytes(each.sizes.unpacked), analysisSeconds, pairSeconds,
                    analysisSeconds / pairSeconds, Megabytes(peak),
                    peak / static_cast<double>(each.sizes.unpacked), packages);
    }
    std::printf(
        "\nMedians of %d runs; MB = 10^6 bytes. ratio = analysis / (curl + bzip2), target "
        "at most 1; peak = the analysis process's VmHWM (%.0f MB of it before the "
        "analysis began), target under 3 x unpacked.\n"
        "loopback = tests/app/static_http_server.h; %d ms late = that one answering every "
        "request %d ms late.\n",
        runs, Megabytes(first.startKilobytes * 1024), kLateMilliseconds, kLateMilliseconds);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::atoi(argv[1]) : 3;
    if (runs < 1 || argc > 2) {
        std::fprintf(stderr, "usage: %s [RUNS]\n", argv[0]);
        return 2;
    }
    // A server that goes away must not end this program through a write to its pipe.
    std::signal(SIGPIPE, SIG_IGN);
    // Progress shows as it comes, also through a pipe.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    try {
        return Run(runs);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bench_analysis_scale: %s\n", error.what());
        return 1;
    }
}
