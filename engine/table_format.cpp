#include "engine/table_format.h"

#include <algorithm>
#include <cstring>

namespace tandrel {

void TableToBytes(const StringTable& table, ByteBuffer& buffer) {
    const int columns = table.ColumnCount();
    const auto header = static_cast<std::uint8_t>(columns - 1);
    // A first byte of 0 stops all growth, so a one-column table is just its header.
    if (header == 0) {
        buffer.assign({0x00, kCellTerminator});
        return;
    }
    const int rows = table.RowCount();
    std::size_t size = 2;
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < columns; ++c) size += table.Cell(r, c).size() + 1;

    buffer.resize(size);
    std::uint8_t* out = buffer.data();
    *out++ = header;
    *out++ = kCellTerminator;
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < columns; ++c) {
            const std::string& cell = table.Cell(r, c);
            std::memcpy(out, cell.data(), cell.size());
            out += cell.size();
            *out++ = kCellTerminator;
        }
    }
}

void BytesToTable(const ByteBuffer& buffer, StringTable& table, bool append) {
    if (buffer.empty() || buffer[0] == 0) {
        if (!append) table.Reset(1);
        return;
    }
    if (!append && buffer[0] <= 30) table.Reset(buffer[0] + 1);

    const std::uint8_t* const begin = buffer.data();
    const std::uint8_t* const end = begin + buffer.size();
    const int columns = table.ColumnCount();
    if (buffer.size() > 2) {
        const auto cells = static_cast<std::size_t>(std::count(begin + 2, end, kCellTerminator));
        table.ReserveRows(static_cast<std::size_t>(table.RowCount()) + cells / columns + 1);
    }

    int column = 0;
    const std::uint8_t* pos = begin + std::min<std::size_t>(2, buffer.size());
    while (pos < end) {
        const auto* terminator =
            static_cast<const std::uint8_t*>(std::memchr(pos, kCellTerminator, end - pos));
        if (!terminator) break;  // bytes after the last terminator are dropped
        if (column == columns) {
            AddTableRow(table);
            column = 0;
        }
        table.Cell(table.LastRow(), column).assign(reinterpret_cast<const char*>(pos),
                                                   terminator - pos);
        ++column;
        pos = terminator + 1;
    }
}

}  // namespace tandrel
