#pragma once
// Tables as TSV: one line per row, cells separated by TAB. Inside a cell a backslash is written
// `\\`, TAB `\t`, LF `\n`, CR `\r`, and every other byte below 0x20 or from 0x7F up as `\xHH`.

#include <cstddef>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

#include "engine/string_table.h"

namespace tandrel::tool {

std::string EscapeCell(std::string_view cell);
// nullopt on a malformed escape; `error` then says which.
std::optional<std::string> UnescapeCell(std::string_view text, std::string& error);

void WriteTsvTable(const StringTable& table, std::ostream& out);

// Reads TSV into a fresh table of `columns` columns; rows with fewer cells are padded with empty
// cells. False with a message naming the line on bad input, or once the table's text-table
// bytes would pass `maxBytes` (reading stops there).
bool ReadTsvTable(std::istream& in, int columns, std::size_t maxBytes, StringTable& table,
                  std::string& error);

}  // namespace tandrel::tool
