#pragma once
// bzip2 buffer-to-buffer compression of table files, databases and repair files
// (one bzip2 stream, block size 9, no header of our own).

#include <cstdint>

#include "engine/byte_buffer.h"

namespace tandrel {

// Capacities callers pass to DecompressBuffer.
inline constexpr std::int32_t kDriverDatabaseCapacity = 10'485'760;     // also the saved results
inline constexpr std::int32_t kIntegrityDatabaseCapacity = 26'214'400;  // also repair files

// Replaces the buffer by its compression. Returns the library's status (0 = success), or 1 when
// the buffer holds fewer than two bytes and is left unchanged.
std::int32_t CompressBuffer(ByteBuffer& buffer);

// Replaces the buffer by its decompression into at most `capacity` bytes; `capacity` becomes
// the produced length. Returns 1 on success, 0 on failure (the buffer is then `capacity` bytes:
// whatever the library produced followed by zeros). A buffer of fewer than two bytes is left
// alone and gives 0.
std::int32_t DecompressBuffer(ByteBuffer& buffer, std::int32_t& capacity);

}  // namespace tandrel
