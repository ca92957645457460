// The writer of Wine's registry format. Every hive is saved in it, whatever it was read from.

#include <cstdio>
#include <string>
#include <string_view>

#include "platform/registry_hive.h"

namespace tandrel::platform {
namespace {

// Hex data lines are wrapped before this column, with a backslash continuation.
constexpr std::size_t kWrapColumn = 76;

bool IsHexUnit(char16_t c) {
    return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

// Non-ASCII and control characters are escaped, so the file itself is plain ASCII.
void AppendEscaped(std::string& out, std::u16string_view text) {
    char buffer[16];
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        const char16_t next = i + 1 < text.size() ? text[i + 1] : 0;
        switch (c) {
            case u'\\':
                out += "\\\\";
                continue;
            case u'"':
                out += "\\\"";
                continue;
            case u'\n':
                out += "\\n";
                continue;
            case u'\r':
                out += "\\r";
                continue;
            case u'\t':
                out += "\\t";
                continue;
            default:
                break;
        }
        if (c == 0 && !(next >= u'0' && next <= u'7')) {
            out += "\\0";
        } else if (c < 0x20 || c >= 0x7F) {
            // A following hex digit would be read as part of a short escape.
            std::snprintf(buffer, sizeof buffer, IsHexUnit(next) ? "\\x%04x" : "\\x%x",
                          static_cast<unsigned>(c));
            out += buffer;
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
}

bool IsStringType(std::uint32_t type) {
    return type == kRegSz || type == kRegExpandSz || type == kRegMultiSz;
}

void AppendData(std::string& out, const RegistryValue& value) {
    char buffer[32];
    const std::string& data = value.data;
    // Strings that end in their NUL are written as text; anything else keeps its exact bytes.
    if (IsStringType(value.type) && data.size() >= 2 && data.size() % 2 == 0 &&
        data[data.size() - 1] == 0 && data[data.size() - 2] == 0) {
        if (value.type == kRegExpandSz) out += "str(2):";
        if (value.type == kRegMultiSz) out += "str(7):";
        std::u16string text = Utf16FromBytes(data);
        text.pop_back();
        out.push_back('"');
        AppendEscaped(out, text);
        out.push_back('"');
        return;
    }
    if (value.type == kRegDword && data.size() == 4) {
        std::uint32_t dword = 0;
        for (int i = 3; i >= 0; --i) dword = (dword << 8) | static_cast<unsigned char>(data[i]);
        std::snprintf(buffer, sizeof buffer, "dword:%08x", static_cast<unsigned>(dword));
        out += buffer;
        return;
    }
    if (value.type == kRegBinary) {
        out += "hex:";
    } else {
        std::snprintf(buffer, sizeof buffer, "hex(%x):", static_cast<unsigned>(value.type));
        out += buffer;
    }
    std::size_t lineStart = out.rfind('\n') + 1;
    for (std::size_t i = 0; i < data.size(); ++i) {
        if (i > 0) {
            out.push_back(',');
            if (out.size() - lineStart >= kWrapColumn) {
                out += "\\\n  ";
                lineStart = out.size() - 2;
            }
        }
        std::snprintf(buffer, sizeof buffer, "%02x", static_cast<unsigned char>(data[i]));
        out += buffer;
    }
}

void AppendKey(std::string& out, const RegistryKey& key, std::u16string& path, bool isRoot) {
    // Keys with neither values nor anything special are implied by their subkeys.
    const bool write = !key.Values().empty() || key.IsLink() || !key.ClassName().empty() ||
                       (!isRoot && key.SubkeyCount() == 0);
    if (write) {
        char buffer[48];
        const std::uint64_t time = key.WriteTime() ? key.WriteTime() : FileTimeNow();
        const std::uint64_t seconds =
            time > 116444736000000000ULL ? (time - 116444736000000000ULL) / 10000000ULL : 0;
        out += "\n[";
        AppendEscaped(out, path);
        std::snprintf(buffer, sizeof buffer, "] %llu\n#time=%llx\n",
                      static_cast<unsigned long long>(seconds),
                      static_cast<unsigned long long>(time));
        out += buffer;
        if (!key.ClassName().empty()) {
            out += "#class=\"";
            AppendEscaped(out, key.ClassName());
            out += "\"\n";
        }
        if (key.IsLink()) out += "#link\n";
        for (const RegistryValue& value : key.Values()) {
            if (value.name.empty()) {
                out.push_back('@');
            } else {
                out.push_back('"');
                AppendEscaped(out, value.name);
                out.push_back('"');
            }
            out.push_back('=');
            AppendData(out, value);
            out.push_back('\n');
        }
    }
    const std::size_t length = path.size();
    for (std::size_t i = 0; i < key.SubkeyCount(); ++i) {
        const RegistryKey& sub = key.Subkey(i);
        if (!isRoot) path += u'\\';
        path += sub.Name();
        AppendKey(out, sub, path, false);
        path.resize(length);
    }
}

}  // namespace

std::string FormatWineRegistry(const RegistryKey& root, HiveRoot hiveRoot, std::string_view arch,
                               std::string_view relativeTo) {
    std::string out = "WINE REGISTRY Version 2\n";
    if (!relativeTo.empty()) {
        out += relativeTo;
    } else {
        out += hiveRoot == HiveRoot::LocalMachine
                   ? ";; All keys relative to \\\\Machine"
                   : ";; All keys relative to \\\\User\\\\S-1-5-21-0-0-0-1000";
    }
    out += "\n";
    if (!arch.empty()) {
        out += "\n#arch=";
        out += arch;
        out += "\n";
    }
    std::u16string path;
    AppendKey(out, root, path, true);
    return out;
}

}  // namespace tandrel::platform
