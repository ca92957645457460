#pragma once
// Files the tool writes for servers and programs to read.

#include <filesystem>

#include "engine/byte_buffer.h"

namespace tandrel::tool {

// Writes a temporary file beside `out` (its folders made as needed; its name is out's with .tmp
// and six characters) and renames it over `out`, so a reader never sees half a file and a
// failure leaves the previous one. True only when the written size is confirmed.
bool WriteFileAtomically(const std::filesystem::path& out, const ByteBuffer& bytes);

}  // namespace tandrel::tool
