#include "engine/compression.h"

#include <bzlib.h>

#include <cmath>

namespace tandrel {

std::int32_t CompressBuffer(ByteBuffer& buffer) {
    if (buffer.size() < 2) return 1;
    const double n = static_cast<double>(buffer.size());
    auto capacity = static_cast<unsigned int>(std::llround(n + n / 100.0 + 600.0));
    ByteBuffer output(capacity, 0);
    unsigned int produced = capacity;
    const int status = BZ2_bzBuffToBuffCompress(
        reinterpret_cast<char*>(output.data()), &produced, reinterpret_cast<char*>(buffer.data()),
        static_cast<unsigned int>(buffer.size()), /*blockSize100k=*/9, /*verbosity=*/0,
        /*workFactor=*/0);
    // A failed compression leaves the produced length at the capacity: the whole output area.
    if (status != BZ_OK) produced = capacity;
    output.resize(produced);
    buffer.swap(output);
    return status;
}

std::int32_t DecompressBuffer(ByteBuffer& buffer, std::int32_t& capacity) {
    if (buffer.size() < 2) return 0;
    if (capacity <= 0) {
        MarkFailed(buffer);
        return 0;
    }
    ByteBuffer output(static_cast<std::size_t>(capacity), 0);
    unsigned int produced = static_cast<unsigned int>(capacity);
    const int status = BZ2_bzBuffToBuffDecompress(
        reinterpret_cast<char*>(output.data()), &produced, reinterpret_cast<char*>(buffer.data()),
        static_cast<unsigned int>(buffer.size()), /*small=*/0, /*verbosity=*/0);
    if (status == BZ_OK) {
        capacity = static_cast<std::int32_t>(produced);
        output.resize(produced);
    }
    // On failure the buffer is the whole output area: what the library wrote, then zeros.
    buffer.swap(output);
    return status == BZ_OK ? 1 : 0;
}

}  // namespace tandrel
