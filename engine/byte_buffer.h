#pragma once
// ByteBuffer: a byte array. One element means failure or empty (the file read and the downloads
// leave one 0 byte when they fail); two elements after a download mean the user cancelled.

#include <cstdint>
#include <string>
#include <vector>

namespace tandrel {

using ByteBuffer = std::vector<std::uint8_t>;

// The failure/empty marker: one 0 byte.
inline ByteBuffer FailedBuffer() {
    return ByteBuffer{0};
}
inline void MarkFailed(ByteBuffer& buffer) {
    buffer.assign(1, 0);
}
inline void MarkCancelled(ByteBuffer& buffer) {
    buffer.assign(2, 0);
}

// If byte 0 is 0, nothing; else one 0 byte is appended.
void GrowByteList(ByteBuffer& list);

// destination = destination followed by source; a destination with a single element is taken
// as empty and becomes a copy of the source; an empty source leaves the destination unchanged.
void AppendBytes(const ByteBuffer& source, ByteBuffer& destination);
void AppendBytes(const std::uint8_t* data, std::size_t size, ByteBuffer& destination);

// Reserves room for a buffer that is about to be filled front to back. Large reservations ask
// the kernel for huge pages, which spares it a page fault per 4 KiB of fresh memory.
void ReserveForFill(ByteBuffer& buffer, std::size_t size);

// Each byte, as the ANSI character of that code, is appended to the text.
void AppendBytesAsText(const ByteBuffer& buffer, std::string& text);

}  // namespace tandrel
