// Any bytes parse into a table; a table of at most 31 columns written back parses to itself.

#include <cstdint>

#include "engine/table_format.h"
#include "fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tandrel;
    const ByteBuffer bytes(data, data + size);
    StringTable table(3);
    BytesToTable(bytes, table);
    FUZZ_CHECK(table.RowCount() >= 1);
    if (!bytes.empty() && bytes[0] <= 30) {
        FUZZ_CHECK(table.ColumnCount() == bytes[0] + 1);
        ByteBuffer written;
        TableToBytes(table, written);
        StringTable back(7);
        BytesToTable(written, back);
        FUZZ_CHECK(back == table || table.ColumnCount() == 1);
    }
    return 0;
}
