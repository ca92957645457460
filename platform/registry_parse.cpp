// Readers for Wine's registry files and regedit exports. All three formats are turned into
// UTF-8 text first (exports in UTF-16LE are decoded, REGEDIT4 is Windows-1252), then read line
// by line; strings become UTF-16 at the end.

#include <cctype>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/codepage.h"
#include "platform/registry_hive.h"

namespace tandrel::platform {
namespace {

constexpr std::string_view kWineHeader = "WINE REGISTRY Version 2";
constexpr std::string_view kRegedit4Header = "REGEDIT4";
constexpr std::string_view kRegedit5Header = "Windows Registry Editor Version 5.00";

enum class Dialect { Wine, Regedit4, Regedit5 };

// Wine's one-letter escapes and the characters they stand for.
constexpr std::string_view kEscapeLetters = "nrtabvfe";
constexpr char16_t kEscapeUnits[] = {u'\n', u'\r', u'\t', 7, 8, 11, 12, 27};

bool IsHex(char c) {
    return std::isxdigit(static_cast<unsigned char>(c)) != 0;
}
bool IsOctal(char c) {
    return c >= '0' && c <= '7';
}
bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r';
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return c - 'A' + 10;
}

std::string_view TrimBlanks(std::string_view text) {
    while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
    return text;
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(text[i])) !=
            std::tolower(static_cast<unsigned char>(prefix[i]))) {
            return false;
        }
    }
    return true;
}

// Reads escaped text from text[pos] up to `terminator` (or the end when it is 0). Wine knows
// C-like escapes; regedit only \\ and \", every other backslash stands for itself. Sets pos
// behind the terminator; false when the terminator never comes.
bool ReadEscaped(std::string_view text, std::size_t& pos, char terminator, Dialect dialect,
                 std::u16string& out) {
    std::string literal;  // UTF-8 bytes waiting to be converted
    auto flush = [&] {
        out += Utf8ToUtf16(literal);
        literal.clear();
    };
    while (pos < text.size()) {
        const char c = text[pos];
        if (terminator != 0 && c == terminator) {
            ++pos;
            flush();
            return true;
        }
        if (c != '\\' || pos + 1 >= text.size()) {
            literal.push_back(c);
            ++pos;
            continue;
        }
        const char e = text[pos + 1];
        if (e == '\\' || e == '"') {
            literal.push_back(e);
            pos += 2;
            continue;
        }
        if (dialect != Dialect::Wine) {
            literal.push_back(c);
            ++pos;
            continue;
        }
        pos += 2;
        char16_t unit = 0;
        if (const std::size_t letter = kEscapeLetters.find(e); letter != std::string_view::npos) {
            unit = kEscapeUnits[letter];
        } else if (e == 'x') {
            int digits = 0;
            while (digits < 4 && pos < text.size() && IsHex(text[pos])) {
                unit = static_cast<char16_t>(unit * 16 + HexDigit(text[pos]));
                ++pos;
                ++digits;
            }
            if (digits == 0) unit = u'x';
        } else if (IsOctal(e)) {
            unit = static_cast<char16_t>(e - '0');
            for (int digits = 1; digits < 3 && pos < text.size() && IsOctal(text[pos]); ++digits) {
                unit = static_cast<char16_t>(unit * 8 + (text[pos] - '0'));
                ++pos;
            }
        } else {
            // An unknown escape keeps its character.
            literal.push_back(e);
            continue;
        }
        flush();
        out.push_back(unit);
    }
    flush();
    return terminator == 0;
}

std::vector<std::u16string> SplitKeyPath(std::u16string_view path) {
    std::vector<std::u16string> parts;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find(u'\\', start);
        if (end == std::u16string_view::npos) end = path.size();
        if (end > start) parts.emplace_back(path.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

std::uint64_t FileTimeFromUnix(std::uint64_t seconds) {
    return seconds * 10000000ULL + 116444736000000000ULL;
}

class Parser {
public:
    Parser(HiveRoot hiveRoot, RegistryKey& root, RegistryParseResult& result)
        : hiveRoot_(hiveRoot), root_(root), result_(result) {}

    void Run(std::string_view text, Dialect dialect) {
        dialect_ = dialect;
        std::size_t pos = 0;
        int number = 0;
        bool header = true;
        while (pos < text.size()) {
            const int first = number + 1;
            std::string line = NextLine(text, pos, number);
            if (header) {
                header = false;  // already checked by the caller
                continue;
            }
            std::string_view trimmed = TrimBlanks(line);
            // Hex data goes on over lines that end in a backslash.
            if (!trimmed.empty() && (trimmed.front() == '"' || trimmed.front() == '@')) {
                while (!trimmed.empty() && trimmed.back() == '\\' && IsContinued(trimmed)) {
                    if (pos >= text.size()) {
                        Error(first, "the file ends inside a value continued over lines");
                        return;
                    }
                    std::string joined(trimmed.substr(0, trimmed.size() - 1));
                    joined += TrimBlanks(NextLine(text, pos, number));
                    line = std::move(joined);
                    trimmed = TrimBlanks(line);
                }
            }
            ParseLine(trimmed, first);
        }
    }

private:
    static std::string NextLine(std::string_view text, std::size_t& pos, int& number) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        std::string line(text.substr(pos, end - pos));
        pos = end + 1;
        ++number;
        return line;
    }

    // A value line continues when its data is a hex list (strings never span lines).
    static bool IsContinued(std::string_view line) {
        const std::size_t equals = line.rfind('=');
        if (equals == std::string_view::npos) return false;
        const std::string_view data = TrimBlanks(line.substr(equals + 1));
        return StartsWithNoCase(data, "hex");
    }

    void Error(int line, std::string what) {
        if (result_.errorCount++ == 0) {
            result_.errorLine = line;
            result_.error = std::move(what);
        }
    }

    void ParseLine(std::string_view line, int number) {
        if (line.empty()) return;
        switch (line.front()) {
            case ';':
                if (dialect_ == Dialect::Wine && !seenKey_ && result_.relativeTo.empty() &&
                    line.starts_with(";; All keys relative to")) {
                    result_.relativeTo = std::string(line);
                }
                return;
            case '#':
                if (dialect_ == Dialect::Wine) return ParseOption(line, number);
                return Error(number, "unrecognised line");
            case '[':
                return dialect_ == Dialect::Wine ? ParseWineKey(line, number)
                                                 : ParseExportKey(line, number);
            case '"':
            case '@':
                return ParseValue(line, number);
            default:
                return Error(number, "unrecognised line");
        }
    }

    void ParseOption(std::string_view line, int number) {
        if (line.starts_with("#arch=")) {
            result_.arch = std::string(TrimBlanks(line.substr(6)));
            return;
        }
        if (!current_) return;  // options of a key that was not read
        if (line.starts_with("#time=")) {
            std::uint64_t time = 0;
            for (char c : TrimBlanks(line.substr(6))) {
                if (!IsHex(c)) return Error(number, "bad #time value");
                time = time * 16 + static_cast<std::uint64_t>(HexDigit(c));
            }
            current_->SetWriteTime(time);
        } else if (line.starts_with("#class=\"")) {
            std::size_t pos = 8;
            std::u16string name;
            if (!ReadEscaped(line, pos, '"', dialect_, name)) {
                return Error(number, "unterminated class name");
            }
            current_->SetClassName(std::move(name));
        } else if (TrimBlanks(line) == "#link") {
            current_->SetLink(true);
        }
        // Other options of Wine's format carry nothing we keep.
    }

    void ParseWineKey(std::string_view line, int number) {
        seenKey_ = true;
        current_ = nullptr;
        // The name may hold "]" itself; what follows the last one is the modification time.
        const std::size_t close = line.rfind(']');
        if (close == std::string_view::npos) return Error(number, "key line without \"]\"");
        std::u16string path;
        std::size_t pos = 0;
        ReadEscaped(line.substr(1, close - 1), pos, 0, dialect_, path);
        RegistryKey* key = &root_;
        for (const auto& name : SplitKeyPath(path)) key = &key->AddSubkey(name);
        const std::string_view tail = TrimBlanks(line.substr(close + 1));
        std::uint64_t seconds = 0;
        bool digits = !tail.empty();
        for (char c : tail) {
            if (c < '0' || c > '9') {
                digits = false;
                break;
            }
            seconds = seconds * 10 + static_cast<std::uint64_t>(c - '0');
        }
        if (digits) key->SetWriteTime(FileTimeFromUnix(seconds));
        current_ = key;
    }

    void ParseExportKey(std::string_view line, int number) {
        seenKey_ = true;
        current_ = nullptr;
        const std::size_t close = line.rfind(']');
        if (close == std::string_view::npos) return Error(number, "key line without \"]\"");
        std::string_view body = line.substr(1, close - 1);
        const bool remove = !body.empty() && body.front() == '-';
        if (remove) body.remove_prefix(1);
        if (!TrimBlanks(line.substr(close + 1)).empty()) {
            return Error(number, "text after the key name");
        }
        const std::u16string full = Utf8ToUtf16(body);
        std::vector<std::u16string> parts = SplitKeyPath(full);
        if (parts.empty()) return Error(number, "empty key name");

        // Exports name the root in every key; only the one of this hive is read.
        const std::u16string rootName = RegistryUpper(parts.front());
        std::vector<std::u16string> path;
        HiveRoot root;
        if (rootName == u"HKEY_LOCAL_MACHINE" || rootName == u"HKLM") {
            root = HiveRoot::LocalMachine;
        } else if (rootName == u"HKEY_CURRENT_USER" || rootName == u"HKCU") {
            root = HiveRoot::CurrentUser;
        } else if (rootName == u"HKEY_CLASSES_ROOT" || rootName == u"HKCR") {
            root = HiveRoot::LocalMachine;
            path = {u"Software", u"Classes"};
        } else {
            return Foreign(number);
        }
        if (root != hiveRoot_) return Foreign(number);
        path.insert(path.end(), parts.begin() + 1, parts.end());

        if (remove) {
            if (path.empty()) return;  // a root is never deleted
            RegistryKey* parent = &root_;
            for (std::size_t i = 0; parent && i + 1 < path.size(); ++i) {
                parent = parent->FindSubkey(path[i]);
            }
            if (parent) parent->RemoveSubkey(path.back());
            return;
        }
        RegistryKey* key = &root_;
        for (const auto& name : path) key = &key->AddSubkey(name);
        current_ = key;
    }

    void Foreign(int number) {
        if (result_.foreignKeyCount++ == 0) result_.foreignKeyLine = number;
    }

    void ParseValue(std::string_view line, int number) {
        std::size_t pos = 0;
        std::u16string name;
        if (line.front() == '@') {
            pos = 1;
        } else {
            pos = 1;
            if (!ReadEscaped(line, pos, '"', dialect_, name)) {
                return Error(number, "unterminated value name");
            }
        }
        while (pos < line.size() && IsBlank(line[pos])) ++pos;
        if (pos >= line.size() || line[pos] != '=') return Error(number, "\"=\" missing");
        ++pos;
        while (pos < line.size() && IsBlank(line[pos])) ++pos;
        const std::string_view data = line.substr(pos);

        if (!current_) {
            // Values of a deleted key or of another root go with it; values before any key
            // mean the file is not what it says.
            if (!seenKey_) Error(number, "value outside a key");
            return;
        }
        if (dialect_ != Dialect::Wine && TrimBlanks(data) == "-") {
            current_->RemoveValue(name);
            return;
        }
        std::optional<RegistryValue> value = ParseData(data, number);
        if (!value) return;
        value->name = std::move(name);
        current_->SetValue(std::move(*value));
    }

    std::optional<RegistryValue> ParseData(std::string_view data, int number) {
        RegistryValue value;
        std::size_t pos = 0;
        if (!data.empty() && data.front() == '"') {
            value.type = kRegSz;
            return ParseString(data, 0, value, number);
        }
        if (dialect_ == Dialect::Wine && data.starts_with("str(")) {
            pos = 4;
            std::uint32_t type = 0;
            if (!ReadHexNumber(data, pos, type) || !data.substr(pos).starts_with("):\"")) {
                Error(number, "bad str() value");
                return std::nullopt;
            }
            value.type = type;
            return ParseString(data, pos + 2, value, number);
        }
        if (StartsWithNoCase(data, "dword:")) {
            pos = 6;
            std::uint32_t dword = 0;
            const std::size_t start = pos;
            if (!ReadHexNumber(data, pos, dword) || pos - start > 8 ||
                !TrimBlanks(data.substr(pos)).empty()) {
                Error(number, "bad dword value");
                return std::nullopt;
            }
            value.type = kRegDword;
            for (int i = 0; i < 4; ++i) value.data.push_back(static_cast<char>(dword >> (8 * i)));
            return value;
        }
        if (StartsWithNoCase(data, "hex")) {
            pos = 3;
            value.type = kRegBinary;
            if (pos < data.size() && data[pos] == '(') {
                ++pos;
                if (!ReadHexNumber(data, pos, value.type) || pos >= data.size() ||
                    data[pos] != ')') {
                    Error(number, "bad hex() type");
                    return std::nullopt;
                }
                ++pos;
            }
            if (pos >= data.size() || data[pos] != ':') {
                Error(number, "\":\" missing after hex");
                return std::nullopt;
            }
            if (!ParseHexBytes(data.substr(pos + 1), value.data)) {
                Error(number, "bad hex bytes");
                return std::nullopt;
            }
            // REGEDIT4 gives string types as Windows-1252 bytes; the registry keeps UTF-16.
            if (dialect_ == Dialect::Regedit4 &&
                (value.type == kRegSz || value.type == kRegExpandSz || value.type == kRegMultiSz)) {
                value.data = Utf16Bytes(AnsiToUtf16(value.data), false);
            }
            return value;
        }
        Error(number, "unrecognised value data");
        return std::nullopt;
    }

    std::optional<RegistryValue> ParseString(std::string_view data, std::size_t quote,
                                             RegistryValue& value, int number) {
        std::size_t pos = quote + 1;
        std::u16string text;
        if (!ReadEscaped(data, pos, '"', dialect_, text)) {
            Error(number, "unterminated string");
            return std::nullopt;
        }
        if (!TrimBlanks(data.substr(pos)).empty()) {
            Error(number, "text after the string");
            return std::nullopt;
        }
        value.data = Utf16Bytes(text, true);
        return std::move(value);
    }

    static bool ReadHexNumber(std::string_view text, std::size_t& pos, std::uint32_t& number) {
        const std::size_t start = pos;
        std::uint64_t n = 0;
        while (pos < text.size() && IsHex(text[pos])) {
            n = n * 16 + static_cast<std::uint64_t>(HexDigit(text[pos]));
            if (n > 0xFFFFFFFFULL) return false;
            ++pos;
        }
        number = static_cast<std::uint32_t>(n);
        return pos > start;
    }

    // "01,ff, 3c": one or two hex digits per byte, commas between, blanks allowed.
    static bool ParseHexBytes(std::string_view list, std::string& out) {
        list = TrimBlanks(list);
        if (list.empty()) return true;
        std::size_t pos = 0;
        for (;;) {
            while (pos < list.size() && IsBlank(list[pos])) ++pos;
            int digits = 0;
            int byte = 0;
            while (pos < list.size() && IsHex(list[pos]) && digits < 2) {
                byte = byte * 16 + HexDigit(list[pos]);
                ++pos;
                ++digits;
            }
            if (digits == 0) return false;
            out.push_back(static_cast<char>(byte));
            while (pos < list.size() && IsBlank(list[pos])) ++pos;
            if (pos == list.size()) return true;
            if (list[pos] != ',') return false;
            ++pos;
        }
    }

    HiveRoot hiveRoot_;
    RegistryKey& root_;
    RegistryParseResult& result_;
    Dialect dialect_ = Dialect::Wine;
    RegistryKey* current_ = nullptr;
    bool seenKey_ = false;
};

std::string_view FirstLine(std::string_view text) {
    return TrimBlanks(text.substr(0, text.find('\n')));
}

}  // namespace

RegistryParseResult ParseRegistryText(std::string_view bytes, HiveRoot hiveRoot,
                                      RegistryKey& root) {
    RegistryParseResult result;
    if (bytes.empty()) {
        result.format = RegistryFileFormat::Empty;
        return result;
    }
    std::string text;
    if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
        static_cast<unsigned char>(bytes[1]) == 0xFE) {
        text = Utf16ToUtf8(Utf16FromBytes(bytes.substr(2)));
    } else if (bytes.starts_with("\xEF\xBB\xBF")) {
        text = bytes.substr(3);
    } else {
        text = bytes;
    }
    const std::string_view first = FirstLine(text);
    Dialect dialect;
    if (first == kWineHeader) {
        dialect = Dialect::Wine;
        result.format = RegistryFileFormat::Wine;
    } else if (first == kRegedit5Header) {
        dialect = Dialect::Regedit5;
        result.format = RegistryFileFormat::Regedit5;
    } else if (first == kRegedit4Header) {
        dialect = Dialect::Regedit4;
        result.format = RegistryFileFormat::Regedit4;
        text = AnsiToUtf8(text);
    } else {
        result.errorLine = 1;
        result.errorCount = 1;
        result.error = "not a registry file (the first line names no known format)";
        return result;
    }
    Parser(hiveRoot, root, result).Run(text, dialect);
    return result;
}

}  // namespace tandrel::platform
