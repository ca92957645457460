#pragma once
// Files the tool writes for servers and programs to read.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "engine/byte_buffer.h"
#include "engine/signature.h"
#include "engine/signed_comment.h"
#include "platform/outcome.h"

namespace tandrel::tool {

// Writes a temporary file beside `out` (its folders made as needed; its name is out's with .tmp
// and six characters) and renames it over `out`, so a reader never sees half a file and a
// failure leaves the previous one and says why. Success only when the written size is confirmed.
Outcome WriteFileAtomically(const std::filesystem::path& out, const ByteBuffer& bytes);

// Writes FILE.minisig beside `file`: its signature with `key`, under a trusted comment of the
// time stamp and `path`, the path of the address the file is published at (and, for a driver
// database, its release), as engine/signed_comment.h describes.
SignatureOutcome SignBeside(const SecretKey& key, const std::filesystem::path& file,
                            std::string_view path, const DatabaseRelease* release = nullptr);

// The path a file under `root` is published at: its place below `root`, with a leading "/";
// nullopt when it does not lie below `root`.
std::optional<std::string> PublishedPath(const std::filesystem::path& root,
                                         const std::filesystem::path& file);

}  // namespace tandrel::tool
