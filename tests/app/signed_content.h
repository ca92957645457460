#pragma once
// Server content for the analysis tests: a key pair of the maker's, files published with their
// minisign signatures, and compressed tables as the servers offer them.

#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "engine/byte_buffer.h"
#include "engine/compression.h"
#include "engine/signature.h"
#include "engine/string_table.h"
#include "engine/table_format.h"
#include "tests/support/temp_dir.h"

namespace tandrel::test {

class Signer {
public:
    Signer() : keys_(GenerateKeyPair()) {}

    // trusted.pub with this signer's public key.
    void WriteTrustedKeys(const std::filesystem::path& file) const {
        WriteWholeFile(file, FormatPublicKey(keys_.publicKey));
    }

    std::string SignatureOf(std::string_view data) const {
        Signature signature;
        const auto bytes =
            std::span(reinterpret_cast<const std::uint8_t*>(data.data()), data.size());
        if (!SignData(keys_.secretKey, bytes, "timestamp:0\tfile:test", signature).Ok()) return {};
        return FormatSignature(signature);
    }

    // The file and its signature beside it, as the servers keep them.
    void Publish(const std::filesystem::path& file, std::string_view data) const {
        WriteWholeFile(file, data);
        WriteWholeFile(file.string() + ".minisig", SignatureOf(data));
    }

private:
    KeyPair keys_;
};

// The table as a compressed table file.
inline std::string PackedTable(const StringTable& table) {
    ByteBuffer bytes;
    TableToBytes(table, bytes);
    CompressBuffer(bytes);
    return std::string(bytes.begin(), bytes.end());
}

}  // namespace tandrel::test
