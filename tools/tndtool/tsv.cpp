/*
 * Converts tables to and from tab-separated text with backslash escapes in each cell.
 * WriteTsvTable runs every cell through EscapeCell and joins them with TABs, one line per row.
 * ReadTsvTable does the reverse: it splits each line on TAB and decodes each piece with
 * UnescapeCell. It then rejects cells holding 0x01 and keeps a running byte count against
 * `maxBytes`. HexValue and TooLarge serve only these paths.
 */
#include "tools/tndtool/tsv.h"

#include <istream>
#include <ostream>

namespace tandrel::tool {
namespace {

// Returns the digit's value 0–15, or -1 for any non-hex character, which UnescapeCell treats as
// malformed.
int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Always returns false so callers can write `return TooLarge(...)` and fail in one step.
bool TooLarge(long lineNumber, std::size_t maxBytes, std::string& error) {
    error = "line " + std::to_string(lineNumber) + ": the table passes " +
            std::to_string(maxBytes) + " bytes, the most a table file holds unpacked";
    return false;
}

}  // namespace

std::string EscapeCell(std::string_view cell) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(cell.size());
    for (char c : cell) {
        // The cast makes bytes from 0x80 up compare as 128–255 rather than as negatives. For
        // example 0xE9 becomes `\xe9`, with lowercase digits taken from kHex.
        const auto u = static_cast<unsigned char>(c);
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                if (u < 0x20 || u >= 0x7F) {
                    out += "\\x";
                    out.push_back(kHex[u >> 4]);
                    out.push_back(kHex[u & 0xF]);
                } else {
                    out.push_back(c);
                }
        }
    }
    return out;
}

std::optional<std::string> UnescapeCell(std::string_view text, std::string& error) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            out.push_back(text[i]);
            continue;
        }
        // Steps past the backslash; a lone backslash as the last character has nothing to escape.
        if (++i >= text.size()) {
            error = "a backslash ends the cell";
            return std::nullopt;
        }
        switch (text[i]) {
            case '\\':
                out.push_back('\\');
                break;
            case 't':
                out.push_back('\t');
                break;
            case 'n':
                out.push_back('\n');
                break;
            case 'r':
                out.push_back('\r');
                break;
            case 'x': {
                // Each digit is bounds-checked before it is read, so `\x4` at the end fails
                // instead of reading past the cell. `\x4A` gives 4*16+10 = 74.
                const int hi = i + 1 < text.size() ? HexValue(text[i + 1]) : -1;
                const int lo = i + 2 < text.size() ? HexValue(text[i + 2]) : -1;
                if (hi < 0 || lo < 0) {
                    error = "\\x must be followed by two hex digits";
                    return std::nullopt;
                }
                out.push_back(static_cast<char>(hi * 16 + lo));
                // Skips the two digits; the loop's own ++i then moves past the last one.
                i += 2;
                break;
            }
            default:
                error = std::string("unknown escape \\") + text[i];
                return std::nullopt;
        }
    }
    return out;
}

// Every row gets exactly ColumnCount cells and a trailing newline, and a table with no rows writes
// nothing.
void WriteTsvTable(const StringTable& table, std::ostream& out) {
    std::string line;
    for (int r = 0; r < table.RowCount(); ++r) {
        line.clear();
        for (int c = 0; c < table.ColumnCount(); ++c) {
            if (c > 0) line.push_back('\t');
            line += EscapeCell(table.Cell(r, c));
        }
        line.push_back('\n');
        out.write(line.data(), static_cast<std::streamsize>(line.size()));
    }
}

bool ReadTsvTable(std::istream& in, int columns, std::size_t maxBytes, StringTable& table,
                  std::string& error) {
    // The first line fills the row that LastRow() reports after Reset; each later line appends a
    // row first.
    table.Reset(columns);
    std::string line;
    long lineNumber = 0;
    bool first = true;
    // Header, then a terminator per cell: what TableToBytes will make of the table.
    std::size_t bytes = 2;
    while (std::getline(in, line)) {
        ++lineNumber;
        // Every line costs the full `columns` terminators, however many cells it has. With 3
        // columns and maxBytes 10 the count goes 5, 8, then 11 on the third line, which fails even
        // with empty cells.
        bytes += static_cast<std::size_t>(columns);
        if (bytes > maxBytes) return TooLarge(lineNumber, maxBytes, error);
        if (!first) table.AppendEmptyRow();
        first = false;
        const int row = table.LastRow();
        std::size_t start = 0;
        // A line without TAB yields one cell, and an empty line yields one empty cell.
        for (int column = 0;; ++column) {
            const std::size_t tab = line.find('\t', start);
            const std::string_view raw = std::string_view(line).substr(
                start, tab == std::string::npos ? std::string::npos : tab - start);
            // Checked before decoding, so a surplus cell is reported even if its escapes are bad.
            if (column >= columns) {
                error = "line " + std::to_string(lineNumber) + ": more than " +
                        std::to_string(columns) + " cells";
                return false;
            }
            std::string why;
            auto cell = UnescapeCell(raw, why);
            if (!cell) {
                error = "line " + std::to_string(lineNumber) + ": " + why;
                return false;
            }
            // Checked after decoding, so an escaped `\x01` is rejected as well.
            if (cell->find('\x01') != std::string::npos) {
                error = "line " + std::to_string(lineNumber) +
                        ": a cell holds the byte 0x01, which ends cells in a table";
                return false;
            }
            bytes += cell->size();
            if (bytes > maxBytes) return TooLarge(lineNumber, maxBytes, error);
            table.SetCell(row, column, *cell);
            if (tab == std::string::npos) break;
            start = tab + 1;
        }
    }
    // Reaching end of input is success, and an empty stream leaves the table as Reset made it.
    return true;
}

}  // namespace tandrel::tool
