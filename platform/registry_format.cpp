// The writer of Wine's registry format. Every hive is saved in it, whatever it was read from.

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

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
    constexpr char kDigits[] = "0123456789abcdef";
    std::size_t lineStart = out.rfind('\n') + 1;
    for (std::size_t i = 0; i < data.size(); ++i) {
        if (i > 0) {
            out.push_back(',');
            if (out.size() - lineStart >= kWrapColumn) {
                out += "\\\n  ";
                lineStart = out.size() - 2;
            }
        }
        const auto byte = static_cast<unsigned char>(data[i]);
        out.push_back(kDigits[byte >> 4]);
        out.push_back(kDigits[byte & 15]);
    }
}

// One key's lines: its name, time, options and values. Keys with neither values nor anything
// special are implied by their subkeys.
void AppendKey(std::string& out, const RegistryKey& key, std::u16string_view path, bool isRoot) {
    const bool write = key.ValueCount() > 0 || key.IsLink() || !key.ClassName().empty() ||
                       !key.OtherOptions().empty() || (!isRoot && key.SubkeyCount() == 0);
    if (!write) return;
    char buffer[48];
    const std::uint64_t time = key.WriteTime() ? key.WriteTime() : FileTimeNow();
    const std::uint64_t seconds =
        time > 116444736000000000ULL ? (time - 116444736000000000ULL) / 10000000ULL : 0;
    out += "\n[";
    AppendEscaped(out, path);
    std::snprintf(buffer, sizeof buffer, "] %llu\n#time=%llx\n",
                  static_cast<unsigned long long>(seconds), static_cast<unsigned long long>(time));
    out += buffer;
    if (!key.ClassName().empty()) {
        out += "#class=\"";
        AppendEscaped(out, key.ClassName());
        out += "\"\n";
    }
    if (key.IsLink()) out += "#link\n";
    for (const std::string& option : key.OtherOptions()) {
        out += option;
        out.push_back('\n');
    }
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

// The text goes to the sink whenever this much has gathered.
constexpr std::size_t kFlushSize = 1 << 20;

}  // namespace

bool WriteWineRegistry(const RegistryKey& root, HiveRoot hiveRoot, std::string_view arch,
                       std::string_view relativeTo,
                       const std::function<bool(std::string_view)>& sink) {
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
    // Depth first with a stack of its own: the depth of a tree is no limit here.
    struct Level {
        const RegistryKey* key;
        std::size_t next;        // the subkey to visit next
        std::size_t pathLength;  // the key's path is path[0, pathLength)
    };
    std::u16string path;
    std::vector<Level> levels{{&root, 0, 0}};
    AppendKey(out, root, path, true);
    while (!levels.empty()) {
        Level& level = levels.back();
        if (level.next == level.key->SubkeyCount()) {
            levels.pop_back();
            continue;
        }
        const RegistryKey& sub = level.key->Subkey(level.next++);
        path.resize(level.pathLength);
        if (level.key != &root) path += u'\\';
        path += sub.Name();
        AppendKey(out, sub, path, false);
        levels.push_back({&sub, 0, path.size()});
        if (out.size() >= kFlushSize) {
            if (!sink(out)) return false;
            out.clear();
        }
    }
    return out.empty() || sink(out);
}

std::string FormatWineRegistry(const RegistryKey& root, HiveRoot hiveRoot, std::string_view arch,
                               std::string_view relativeTo) {
    std::string text;
    WriteWineRegistry(root, hiveRoot, arch, relativeTo, [&](std::string_view bytes) {
        text += bytes;
        return true;
    });
    return text;
}

}  // namespace tandrel::platform
