#include "engine/compression.h"

#include <bzlib.h>

#include <algorithm>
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
    // The output grows with what the stream really holds: zeroing a whole capacity of 25 MB up
    // front costs more than unpacking a database of a few MB.
    const auto limit = static_cast<std::size_t>(capacity);
    ByteBuffer output;
    output.resize(std::min(limit, std::max<std::size_t>(buffer.size() * 8, 1u << 16)));
    bz_stream stream{};
    bool unpacked = BZ2_bzDecompressInit(&stream, /*verbosity=*/0, /*small=*/0) == BZ_OK;
    if (unpacked) {
        stream.next_in = reinterpret_cast<char*>(buffer.data());
        stream.avail_in = static_cast<unsigned int>(buffer.size());
        std::size_t produced = 0;
        for (;;) {
            stream.next_out = reinterpret_cast<char*>(output.data() + produced);
            stream.avail_out = static_cast<unsigned int>(output.size() - produced);
            const int status = BZ2_bzDecompress(&stream);
            produced = output.size() - stream.avail_out;
            if (status == BZ_STREAM_END) break;
            // As in one call with the whole capacity: a stream that needs more room than the
            // capacity, ends early or is damaged fails.
            if (status != BZ_OK || (stream.avail_in == 0 && stream.avail_out != 0) ||
                (stream.avail_out == 0 && output.size() == limit)) {
                unpacked = false;
                break;
            }
            if (stream.avail_out == 0) output.resize(std::min(limit, output.size() * 2));
        }
        BZ2_bzDecompressEnd(&stream);
        if (unpacked) {
            capacity = static_cast<std::int32_t>(produced);
            output.resize(produced);
        }
    }
    // On failure the buffer is the whole output area: what the library wrote, then zeros.
    if (!unpacked) output.resize(limit);
    buffer.swap(output);
    return unpacked ? 1 : 0;
}

}  // namespace tandrel
