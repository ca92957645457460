#include "inventory/device_category.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace tandrel {
namespace {

struct CategoryCase {
    const char* name;
    std::string classText;
    std::string identifier;
    int icon;
};

void PrintTo(const CategoryCase& c, std::ostream* os) {
    *os << c.name;
}

class DeviceCategoryIconTest : public ::testing::TestWithParam<CategoryCase> {};

TEST_P(DeviceCategoryIconTest, FirstKeywordTestThatHoldsDecides) {
    const CategoryCase& c = GetParam();
    EXPECT_EQ(DeviceCategoryIcon(c.classText, c.identifier), c.icon);
}

constexpr const char* kPci = "pci\\ven_10ec&dev_8139";
constexpr const char* kUsb = "usb\\vid_046d&pid_c00e";

INSTANTIATE_TEST_SUITE_P(
    Rules, DeviceCategoryIconTest,
    ::testing::Values(
        CategoryCase{"ImagingWhateverTheIdentifier", "Imaging devices", kPci, 22},
        CategoryCase{"ImagingBeforePrinter", "Image printers", kUsb, 22},
        CategoryCase{"Handheld", "Windows CE handheld", kUsb, 21},
        CategoryCase{"PalmBeforeUsb", "Palm USB cradle", kUsb, 21},
        CategoryCase{"Printer", "Printers", "lptenum\\x", 20},
        CategoryCase{"DisplayAdapterWithPci", "Display adapters", kPci, 2},
        CategoryCase{"SystemWithPci", "System devices", kPci, 15},
        CategoryCase{"SystemWithRoot", "System devices", "root\\legacy_beep", 14},
        CategoryCase{"SystemWithRootAndPnp", "System devices", "root\\*pnp0c01", 1},
        CategoryCase{"SystemOtherwise", "System devices", "hid\\vid_1", 1},
        CategoryCase{"SystemWithSoftwareIdentifier", "System devices", "sw\\{b7eafdc0}", 17},
        CategoryCase{"EmptyClassWithPci", "", kPci, 8},
        CategoryCase{"EmptyClassOtherwise", "", kUsb, 17},
        CategoryCase{"SoundWithPci", "Sound, video and game controllers", kPci, 8},
        CategoryCase{"Sound", "Sound, video and game controllers", kUsb, 12},
        CategoryCase{"UsbWithPci", "Universal Serial Bus controllers", kPci, 8},
        CategoryCase{"Usb", "USB", "root\\usb", 11},
        CategoryCase{"Ports", "Ports (COM & LPT)", "isapnp\\pnp0501", 11},
        CategoryCase{"HumanInterface", "Human Interface Devices", kUsb, 11},
        CategoryCase{"UsbInIdentifierOnlyDoesNotCount", "Gadgets", kUsb, 17},
        CategoryCase{"Processor", "Processors", "x", 13}, CategoryCase{"Fpu", "FPU", "x", 13},
        CategoryCase{"NetworkAdapterWithPci", "Network adapters", kPci, 8},
        CategoryCase{"NetworkAdapter", "Network adapters", "root\\ms_ptiminiport", 10},
        CategoryCase{"Monitor", "Monitors", "monitor\\default_monitor", 9},
        CategoryCase{"Screen", "Screen savers", "x", 9},
        CategoryCase{"Modem", "Modems", "mdmgen", 8},
        CategoryCase{"Adapter", "PCMCIA adapters", "pcmcia\\x", 8},
        CategoryCase{"Mice", "Mice and other pointing devices", "*pnp0f13", 6},
        CategoryCase{"Mouse", "Mouse", "x", 6},
        CategoryCase{"Keyboard", "Keyboards", "*pnp0303", 7},
        CategoryCase{"Atapi", "IDE ATA/ATAPI controllers", "x", 5},
        CategoryCase{"AtaInsideData", "Data loggers", "x", 5},
        CategoryCase{"Scsi", "SCSI and RAID controllers", "x", 5},
        CategoryCase{"Volume", "Storage volumes", "storage\\volume", 5},
        CategoryCase{"BareCdromClassName", "CDROM", "ide\\cdrom", 4},
        CategoryCase{"DvdDrive", "DVD/CD-ROM drives", "ide\\x", 4},
        CategoryCase{"DiskDrive", "Disk drives", "ide\\x", 3},
        CategoryCase{"Floppy", "Floppy controllers", "x", 3},
        CategoryCase{"Computer", "Computer", "root\\acpi_hal", 1},
        CategoryCase{"BareClassNameWithoutKeyword", "Battery", "x", 17},
        CategoryCase{"BareClassNameWithoutKeywordWithPci", "Battery", kPci, 8},
        CategoryCase{"UpperCaseIdentifier", "Sound", "PCI\\VEN_8086", 8}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tandrel
