#include "tools/tndtool/output.h"

#include <chrono>
#include <string>

#include "engine/file_bytes.h"

namespace tandrel::tool {

namespace fs = std::filesystem;

Outcome WriteFileAtomically(const fs::path& out, const ByteBuffer& bytes) {
    std::error_code ec;
    fs::create_directories(out.parent_path(), ec);
    return WriteHostFileBytes(out, bytes, ".tmp");
}

SignatureOutcome SignBeside(const SecretKey& key, const fs::path& file, std::string_view path,
                            const DatabaseRelease* release) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
        std::chrono::system_clock::now().time_since_epoch());
    const std::string comment = MakerComment(seconds.count(), path, release);
    Signature signature;
    SignatureOutcome outcome = SignFile(key, file, comment, signature);
    if (outcome.Ok()) outcome = WriteSignatureFile(file.string() + ".minisig", signature);
    return outcome;
}

}  // namespace tandrel::tool

namespace tandrel::tool {

std::optional<std::string> PublishedPath(const fs::path& root, const fs::path& file) {
    std::error_code ec;
    const fs::path base = fs::weakly_canonical(root, ec);
    if (ec) return std::nullopt;
    const fs::path full = fs::weakly_canonical(file, ec);
    if (ec) return std::nullopt;
    const fs::path relative = full.lexically_relative(base);
    if (relative.empty() || relative.is_absolute() || *relative.begin() == ".." || relative == ".")
        return std::nullopt;
    return "/" + relative.generic_string();
}

}  // namespace tandrel::tool
