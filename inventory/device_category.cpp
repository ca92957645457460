#include "inventory/device_category.h"

#include <initializer_list>
#include <string>

#include "platform/codepage.h"

namespace tandrel {
namespace {

bool ContainsAny(const std::string& text, std::initializer_list<std::string_view> keywords) {
    for (std::string_view keyword : keywords) {
        if (text.find(keyword) != std::string::npos) return true;
    }
    return false;
}

}  // namespace

std::int16_t DeviceCategoryIcon(std::string_view classText, std::string_view identifier) {
    const std::string kind = platform::AnsiLower(classText);
    const std::string id = platform::AnsiLower(identifier);
    const bool pci = id.find("pci\\") != std::string::npos;
    const bool system = kind.find("system") != std::string::npos;

    // The order matters: the first test that holds decides.
    if (ContainsAny(kind, {"imag"})) return 22;
    if (ContainsAny(kind, {"palm", "handheld"})) return 21;
    if (ContainsAny(kind, {"print"})) return 20;
    if (ContainsAny(kind, {"display"})) return 2;
    if (pci && system) return 15;
    if (pci) return 8;
    if (ContainsAny(id, {"sw\\"})) return 17;
    if (system) {
        const bool rootOnly = ContainsAny(id, {"root"}) && !ContainsAny(id, {"pnp"});
        return rootOnly ? 14 : 1;
    }
    if (ContainsAny(kind, {"processor", "fpu"})) return 13;
    if (ContainsAny(kind, {"sound"})) return 12;
    if (ContainsAny(kind, {"ports", "usb", "universal", "human"})) return 11;
    if (ContainsAny(kind, {"network"})) return 10;
    if (ContainsAny(kind, {"screen", "monitor"})) return 9;
    if (ContainsAny(kind, {"modem", "adapter"})) return 8;
    if (ContainsAny(kind, {"mice", "mouse", "point"})) return 6;
    if (ContainsAny(kind, {"keyboard"})) return 7;
    if (ContainsAny(kind, {"atapi", "ata", "scsi", "volume", "storage"})) return 5;
    if (ContainsAny(kind, {"dvd", "cd-rom", "cdrom"})) return 4;
    if (ContainsAny(kind, {"disk", "floppy"})) return 3;
    if (ContainsAny(kind, {"computer"})) return 1;
    return 17;
}

}  // namespace tandrel
