#pragma once
// Whole-file reading and writing of byte buffers. Paths are the program's Windows paths, or host
// paths for the Host functions.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "engine/byte_buffer.h"

namespace tandrel {

// The buffer becomes the whole file, or its first `maxBytes` bytes; false and one 0 byte when it
// is missing, empty or unreadable.
bool ReadFileBytes(const std::string& path, ByteBuffer& buffer,
                   std::size_t maxBytes = static_cast<std::size_t>(-1));
bool ReadHostFileBytes(const std::filesystem::path& path, ByteBuffer& buffer,
                       std::size_t maxBytes = static_cast<std::size_t>(-1));

// Replaces the file by the buffer's bytes; true only when the written size is confirmed. The
// bytes go first into a temporary file beside it, named after it with `temporaryMark` and six
// random characters.
bool WriteFileBytes(const std::string& path, const ByteBuffer& buffer);
bool WriteHostFileBytes(const std::filesystem::path& path, const ByteBuffer& buffer,
                        std::string_view temporaryMark = ".tnd");

}  // namespace tandrel
