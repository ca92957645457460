#include "engine/byte_buffer.h"

#include <sys/mman.h>

#include <cstdint>

namespace tandrel {

void GrowByteList(ByteBuffer& list) {
    if (list.empty()) {
        list.push_back(0);
        return;
    }
    if (list.front() == 0) return;
    list.push_back(0);
}

void AppendBytes(const std::uint8_t* data, std::size_t size, ByteBuffer& destination) {
    if (size == 0) return;
    if (destination.size() == 1) {
        destination.assign(data, data + size);
        return;
    }
    destination.insert(destination.end(), data, data + size);
}

void AppendBytes(const ByteBuffer& source, ByteBuffer& destination) {
    if (&source == &destination) {
        const ByteBuffer copy = source;
        AppendBytes(copy.data(), copy.size(), destination);
        return;
    }
    AppendBytes(source.data(), source.size(), destination);
}

void ReserveForFill(ByteBuffer& buffer, std::size_t size) {
    buffer.reserve(size);
    constexpr std::uintptr_t kHugePage = 2u << 20;
    if (buffer.capacity() < 2 * kHugePage) return;
    const auto begin = reinterpret_cast<std::uintptr_t>(buffer.data());
    const std::uintptr_t first = (begin + kHugePage - 1) & ~(kHugePage - 1);
    const std::uintptr_t last = (begin + buffer.capacity()) & ~(kHugePage - 1);
    if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

void AppendBytesAsText(const ByteBuffer& buffer, std::string& text) {
    text.append(reinterpret_cast<const char*>(buffer.data()), buffer.size());
}

}  // namespace tandrel
