#pragma once
// Server content for the analysis tests: a key pair of the maker's, files published with their
// minisign signatures, and compressed tables as the servers offer them.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/byte_buffer.h"
#include "engine/compression.h"
#include "engine/signature.h"
#include "engine/signed_comment.h"
#include "engine/string_table.h"
#include "engine/table_format.h"
#include "tests/support/temp_dir.h"

namespace tandrel::test {

// A driver database's release as its signature declares it. Unset sizes are the bytes' own.
struct Release {
    std::uint64_t serial = 1;
    std::string date;  // "" for today
    std::optional<std::uint64_t> packed;
    std::optional<std::uint64_t> unpacked;
};

class Signer {
public:
    Signer() : keys_(GenerateKeyPair()) {}

    // trusted.pub with this signer's public key.
    void WriteTrustedKeys(const std::filesystem::path& file) const {
        WriteWholeFile(file, FormatPublicKey(keys_.publicKey));
    }

    // The signature of data published at the address path `path`, under any trusted comment.
    std::string SignatureWithComment(std::string_view data, std::string_view comment) const {
        Signature signature;
        const auto bytes =
            std::span(reinterpret_cast<const std::uint8_t*>(data.data()), data.size());
        if (!SignData(keys_.secretKey, bytes, comment, signature).Ok()) return {};
        return FormatSignature(signature);
    }
    std::string SignatureOf(std::string_view data, std::string_view path) const {
        return SignatureWithComment(data, MakerComment(0, path));
    }
    // A driver database's signature: the path and the release.
    std::string DatabaseSignatureOf(std::string_view data, std::string_view path,
                                    const Release& release = {}) const {
        const DatabaseRelease declared = ReleaseOf(data, release);
        return SignatureWithComment(data, MakerComment(0, path, &declared));
    }

    // The file at `path` below the served folder `root`, and its signature beside it, as the
    // servers keep them.
    void Publish(const std::filesystem::path& root, std::string_view path,
                 std::string_view data) const {
        WriteWholeFile(File(root, path), data);
        WriteWholeFile(File(root, path).string() + ".minisig", SignatureOf(data, path));
    }
    void PublishDatabase(const std::filesystem::path& root, std::string_view path,
                         std::string_view data, const Release& release = {}) const {
        WriteWholeFile(File(root, path), data);
        WriteWholeFile(File(root, path).string() + ".minisig",
                       DatabaseSignatureOf(data, path, release));
    }

    static std::filesystem::path File(const std::filesystem::path& root, std::string_view path) {
        return root / std::string(path.substr(1));
    }

    // The release with its sizes filled in from the bytes; bytes that do not unpack declare
    // ten times their size.
    static DatabaseRelease ReleaseOf(std::string_view data, const Release& release) {
        DatabaseRelease declared;
        declared.serial = release.serial;
        declared.date = release.date.empty() ? DateText(TodayDayNumber()) : release.date;
        declared.packed = release.packed.value_or(data.size());
        if (release.unpacked) {
            declared.unpacked = *release.unpacked;
        } else {
            ByteBuffer unpacked;
            declared.unpacked =
                UnpackBuffer(ByteBuffer(data.begin(), data.end()),
                             static_cast<std::size_t>(kDriverDatabaseCapacity), unpacked)
                    ? unpacked.size()
                    : data.size() * 10;
        }
        return declared;
    }

private:
    KeyPair keys_;
};

// The SHA-256 of the bytes, in lower-case hex, as the rows pin packages.
inline std::string Sha256Of(std::string_view data) {
    return Sha256Hex(std::span(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()));
}

// The table as a compressed table file.
inline std::string PackedTable(const StringTable& table) {
    ByteBuffer bytes;
    TableToBytes(table, bytes);
    EXPECT_EQ(CompressBuffer(bytes), 0);
    return std::string(bytes.begin(), bytes.end());
}

// One entry of a driver database: a driver for `id` at `location`, for Windows 2000 and XP.
struct DriverOffer {
    std::string id;
    std::string location;
    std::string date = "1-1-2030";
    std::string hash = std::string(64, 'a');
};

// A packed driver database: the offers first, then `fillerRows` entries for other hardware
// with random identifiers, locations and hashes, so that it stays above the size limit packed,
// then the closing row that matching never examines.
inline std::string PackedDriverDatabase(const std::vector<DriverOffer>& offers,
                                        int fillerRows = 3000) {
    StringTable table(7);
    const auto add = [&](const DriverOffer& offer) {
        const int row = table.RowCount() - 1;
        table.SetCell(row, 0, "driver for " + offer.id);
        table.SetCell(row, 1, offer.date);
        table.SetCell(row, 3, offer.location);
        table.SetCell(row, 4, offer.hash);
        table.SetCell(row, 5, offer.id);
        table.SetCell(row, 6, "w2k,wxp,");
        table.AppendEmptyRow();
    };
    for (const DriverOffer& offer : offers) add(offer);
    std::mt19937 random(7);
    const auto hex = [&](int digits) {
        std::string text;
        for (int i = 0; i < digits; ++i) text += "0123456789abcdef"[random() % 16];
        return text;
    };
    for (int n = 0; n < fillerRows; ++n)
        add({"filler\\dev_" + hex(8), "http://127.0.0.1:9/" + hex(12) + ".zip", "2-3-2009",
             hex(64)});
    return PackedTable(table);
}

}  // namespace tandrel::test
