// Any bytes given to the decompressor leave a buffer of the promised shape.

#include <cstdint>

#include "engine/compression.h"
#include "fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tandrel;
    ByteBuffer buffer(data, data + size);
    std::int32_t capacity = 1 << 20;
    const std::int32_t ok = DecompressBuffer(buffer, capacity);
    if (size < 2) {
        FUZZ_CHECK(ok == 0 && buffer.size() == size);
    } else if (ok == 1) {
        FUZZ_CHECK(static_cast<std::size_t>(capacity) == buffer.size() && capacity <= (1 << 20));
        ByteBuffer again = buffer;
        if (again.size() >= 2 && CompressBuffer(again) == 0) {
            std::int32_t c2 = 1 << 20;
            FUZZ_CHECK(DecompressBuffer(again, c2) == 1 && again == buffer);
        }
    } else {
        FUZZ_CHECK(capacity == (1 << 20) && buffer.size() == (1u << 20));
    }
    return 0;
}
