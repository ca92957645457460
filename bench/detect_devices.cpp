// The device inventory over a large machine: 50,001 keys in the driver class tree and the device
// enumeration tree, shaped like a well-used machine's. Target: one DetectDevices under 0.5 s.

#include "inventory/detect_devices.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "bench/temp_folder.h"
#include "engine/registry.h"
#include "forms/run_state.h"
#include "platform/machine.h"
#include "platform/registry.h"
#include "platform/registry_hive.h"

namespace {

using namespace tandrel;

constexpr int kClasses = 40;
constexpr int kDriversPerClass = 300;  // 12,040 keys in the class tree
constexpr int kDevices = 18976;        // a device key and one instance key each
constexpr const char* kBuses[] = {"PCI", "USB", "ACPI", "HID", "ROOT", "IDE", "STORAGE"};

std::u16string Utf16(std::string_view text) {
    return std::u16string(text.begin(), text.end());
}

void SetString(platform::RegistryKey& key, std::string_view name, std::string_view text) {
    key.SetValue({Utf16(name), platform::kRegSz, platform::Utf16Bytes(Utf16(text), true)});
}

void SetMultiString(platform::RegistryKey& key, std::string_view name, std::string_view first,
                    std::string_view second) {
    std::u16string strings = Utf16(first);
    strings += u'\0';
    strings += Utf16(second);
    strings += u'\0';
    key.SetValue({Utf16(name), platform::kRegMultiSz, platform::Utf16Bytes(strings, true)});
}

void SetDword(platform::RegistryKey& key, std::string_view name, std::uint32_t number) {
    std::string bytes(4, '\0');
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char>(number >> (8 * i));
    key.SetValue({Utf16(name), platform::kRegDword, bytes});
}

std::string Format(const char* pattern, int a, int b = 0) {
    char text[160];
    std::snprintf(text, sizeof text, pattern, a, b);
    return text;
}

// The identifier of device `n`; drivers and devices share them, and every fourth driver repeats
// its neighbour's identifier and date, so duplicates are found on the way.
std::string HardwareId(int n) {
    return Format("PCI\\VEN_%04X&DEV_%04X&SUBSYS_00000000", 0x1000 + n % 4000, n);
}

void AddClassTree(platform::RegistryKey& system) {
    platform::RegistryKey& classes =
        system.AddSubkey(u"CurrentControlSet").AddSubkey(u"Control").AddSubkey(u"Class");
    for (int c = 0; c < kClasses; ++c) {
        const std::string guid = Format("{4D36E9%02X-E325-11CE-BFC1-08002BE1%04X}", c, c);
        platform::RegistryKey& classKey = classes.AddSubkey(Utf16(guid));
        SetString(classKey, "", Format("Class caption %d", c));
        SetString(classKey, "Class", Format("Class%d", c));
        SetString(classKey, "Icon", "-5");
        for (int d = 0; d < kDriversPerClass; ++d) {
            const int n = c * kDriversPerClass + d;
            const int same = d % 4 == 3 ? n - 1 : n;
            platform::RegistryKey& driver = classKey.AddSubkey(Utf16(Format("%04d", d)));
            SetString(driver, "InfPath", Format("oem%d.inf", n % 90));
            SetString(driver, "InfSection", "Driver.NT");
            SetString(driver, "ProviderName", Format("Maker %d", n % 57));
            SetString(driver, "DriverDateData", "");
            SetString(driver, "DriverDate", Format("%d-%d-2005", 1 + same % 12, 1 + same % 28));
            SetString(driver, "DriverVersion", Format("5.%d.0.%d", n % 10, n));
            SetString(driver, "MatchingDeviceId", HardwareId(same));
            SetString(driver, "DriverDesc", Format("Driver %d of class %d", d, c));
        }
    }
}

void AddEnumTree(platform::RegistryKey& system) {
    platform::RegistryKey& enumKey = system.AddSubkey(u"CurrentControlSet").AddSubkey(u"Enum");
    for (int n = 0; n < kDevices; ++n) {
        platform::RegistryKey& bus = enumKey.AddSubkey(Utf16(kBuses[n % 7]));
        platform::RegistryKey& device =
            bus.AddSubkey(Utf16(Format("VEN_%04X&DEV_%04X", 0x1000 + n % 4000, n)));
        platform::RegistryKey& instance =
            device.AddSubkey(Utf16(Format("3&61AAA01&0&%02X", n % 256)));
        SetString(instance, "DeviceDesc", Format("@oem%d.inf,%%device%d.desc%%;Device", n % 90, n));
        SetString(instance, "Capabilities", "");
        SetMultiString(instance, "HardwareID", HardwareId(n), "PCI\\VEN_1000");
        SetMultiString(instance, "CompatibleIDs", "PCI\\CC_0200", "PCI\\CC_02");
        SetString(instance, "ClassGUID", "{4D36E972-E325-11CE-BFC1-08002BE10318}");
        SetDword(instance, "ConfigFlags", 0);
        SetString(instance, "Class", Format("Class%d", n % kClasses));
        SetString(instance, "Driver",
                  Format("{4D36E9%02X-E325-11CE-BFC1-08002BE1}\\%04d", n % kClasses,
                         n % kDriversPerClass));
        SetString(instance, "Mfg", Format("@oem%d.inf,%%mfg%d%%;Maker", n % 90, n % 57));
    }
}

// One large machine for the whole program, removed at exit.
class LargeMachine {
public:
    LargeMachine() {
        platform::RegistryKey root(u"");
        platform::RegistryKey& system = root.AddSubkey(u"System");
        AddClassTree(system);
        AddEnumTree(system);
        std::ofstream(Folder() / "system.reg", std::ios::binary)
            << platform::FormatWineRegistry(root, platform::HiveRoot::LocalMachine, "win32", "");
    }
    const std::filesystem::path& Folder() const { return folder_.Path(); }

private:
    bench::TempFolder folder_;
};

LargeMachine& Machine() {
    static LargeMachine machine;
    return machine;
}

void BM_DetectDevices(benchmark::State& state) {
    platform::UseMachine(Machine().Folder());
    platform::CurrentMachine().Registry().MachineHive();  // loaded before timing
    RunState run;
    for (auto _ : state) {
        DetectDevices(run);
        benchmark::DoNotOptimize(run.DeviceTable);
    }
    // Every instance row, and three drivers of every four.
    const int expected = kDevices + kClasses * kDriversPerClass * 3 / 4;
    if (run.DeviceTable.RowCount() != expected) {
        state.SkipWithError("DetectDevices did not give the expected rows");
    }
    state.counters["rows"] = run.DeviceTable.RowCount();
}
BENCHMARK(BM_DetectDevices)->Unit(benchmark::kMillisecond);

// The registry walk of the same five trees alone, for what the row assembly adds to it.
void BM_WalkDeviceTrees(benchmark::State& state) {
    platform::UseMachine(Machine().Folder());
    platform::CurrentMachine().Registry().MachineHive();
    StringTable values(3);
    for (auto _ : state) {
        bool append = false;
        for (const char* tree :
             {"SYSTEM\\CurrentControlSet\\Control\\Class",
              "SYSTEM\\CurrentControlSet\\Services\\Class", "SYSTEM\\CurrentControlSet\\Enum",
              "SYSTEM\\CurrentControlSet\\Control\\Enum", "Enum"}) {
            WalkRegistry(HKEY_LOCAL_MACHINE, tree, values, append);
            append = true;
        }
        benchmark::DoNotOptimize(values);
    }
    state.counters["values"] = values.RowCount();
}
BENCHMARK(BM_WalkDeviceTrees)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
