#pragma once
// Whole inputs of the tool, read with a bound: a pipe or a device can be endless.

#include <cstddef>
#include <string>

#include "engine/byte_buffer.h"

namespace tandrel::tool {

enum class InputStatus { kRead, kUnreadable, kTooLarge };

// The whole of `file`, or of standard input for "-". Unreadable (a folder too) or too large
// (more than `limit` bytes; nothing past limit + 1 bytes is read) come with a message naming
// the input.
InputStatus ReadBoundedInput(const std::string& file, std::size_t limit, ByteBuffer& bytes,
                             std::string& error);

}  // namespace tandrel::tool
