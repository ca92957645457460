#include "tools/tndtool/output.h"

#include "engine/file_bytes.h"

namespace tandrel::tool {

namespace fs = std::filesystem;

bool WriteFileAtomically(const fs::path& out, const ByteBuffer& bytes) {
    std::error_code ec;
    fs::create_directories(out.parent_path(), ec);
    return WriteHostFileBytes(out, bytes, ".tmp");
}

}  // namespace tandrel::tool
