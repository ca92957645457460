#pragma once
// Ed25519 signatures in minisign's file formats, made and checked with libsodium.
//
// Public key:  "untrusted comment: ..." line, then base64 of "Ed" + key id (8) + key (32).
// trusted.pub: one or more public keys, one after the other.
// Signature:   "untrusted comment: ..." line, base64 of algorithm + key id (8) + signature (64),
//              "trusted comment: ..." line, base64 of the global signature (64) over
//              signature + trusted comment. Algorithm "ED" signs the BLAKE2b-512 hash of the
//              data (what minisign makes by default), "Ed" the data itself.
// Secret key:  minisign's secret key file left unencrypted (as `minisign -G -W` writes it):
//              base64 of "Ed" + KDF "\0\0" + "B2" + salt (32) + opslimit (8) + memlimit (8) +
//              key id (8) + libsodium secret key (64) + BLAKE2b-256 checksum (32). minisign
//              leaves the checksum of such a key zero and never reads it; it is written here and
//              checked when set. An encrypted minisign key is refused.
//
// Every operation that can fail returns a SignatureOutcome naming what failed and why.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/byte_buffer.h"

namespace tandrel {

using KeyId = std::array<std::uint8_t, 8>;

struct PublicKey {
    KeyId id{};
    std::array<std::uint8_t, 32> key{};
    std::string comment;  // the untrusted comment, without "untrusted comment: "
};

// Wiped when destroyed.
struct SecretKey {
    KeyId id{};
    std::array<std::uint8_t, 64> key{};  // libsodium's form: seed, then the public key
    std::string comment;

    SecretKey() = default;
    SecretKey(const SecretKey&) = default;
    SecretKey& operator=(const SecretKey&) = default;
    ~SecretKey();
};

struct KeyPair {
    PublicKey publicKey;
    SecretKey secretKey;
};

enum class SignatureAlgorithm {
    kPrehashed,  // "ED": signs the BLAKE2b-512 hash of the data
    kLegacy,     // "Ed": signs the data
};

struct Signature {
    SignatureAlgorithm algorithm = SignatureAlgorithm::kPrehashed;
    KeyId keyId{};
    std::array<std::uint8_t, 64> signature{};
    std::string untrustedComment;  // without "untrusted comment: "
    std::string trustedComment;    // without "trusted comment: "
    std::array<std::uint8_t, 64> globalSignature{};
};

enum class SignatureError {
    kNone,
    kCannotRead,            // a key, signature or signed file could not be read
    kCannotWrite,           // a key or signature file could not be written
    kMalformedPublicKey,    // not a minisign public key (or trusted.pub holds none)
    kMalformedSecretKey,    // not an unencrypted minisign secret key, or its checks fail
    kEncryptedSecretKey,    // a minisign secret key protected by a password
    kMalformedSignature,    // not a minisign signature file (cut short, bad base64, ...)
    kUnsupportedAlgorithm,  // a signature algorithm other than "Ed" and "ED"
    kUnknownKey,            // no trusted key has the signature's key id
    kBadSignature,          // the data is not what was signed
    kBadTrustedComment,     // the trusted comment is not what was signed
    kBadComment,            // a comment to be written holds a line break
    kWrongPath,             // the trusted comment names no path, or not the address's
    kIncompleteComment,     // the trusted comment lacks a field its resource needs
};

struct [[nodiscard]] SignatureOutcome {
    SignatureError error = SignatureError::kNone;
    std::string message;  // one line, empty on success

    bool Ok() const { return error == SignatureError::kNone; }
};

// The key id as minisign shows it: the little-endian 64-bit number in 16 upper-case hex digits.
std::string KeyIdHex(const KeyId& id);

SignatureOutcome ParsePublicKey(std::string_view text, PublicKey& key);
// One or more public keys, each a comment line and a key line; blank lines between are skipped.
SignatureOutcome ParseTrustedKeys(std::string_view text, std::vector<PublicKey>& keys);
SignatureOutcome ParseSecretKey(std::string_view text, SecretKey& key);
SignatureOutcome ParseSignature(std::string_view text, Signature& signature);

// Each is the whole file text, lines ended by LF.
std::string FormatPublicKey(const PublicKey& key);
std::string FormatSecretKey(const SecretKey& key);
std::string FormatSignature(const Signature& signature);

// A fresh key pair with a random key id; the comments name the key id as minisign does.
KeyPair GenerateKeyPair();
PublicKey PublicKeyOf(const SecretKey& key);

// Signs the data; the trusted comment must be one line.
SignatureOutcome SignData(const SecretKey& key, std::span<const std::uint8_t> data,
                          std::string_view trustedComment, Signature& signature,
                          SignatureAlgorithm algorithm = SignatureAlgorithm::kPrehashed);
// Signs a file (prehashed, read in pieces).
SignatureOutcome SignFile(const SecretKey& key, const std::filesystem::path& file,
                          std::string_view trustedComment, Signature& signature);

// Valid when the key id is that of a trusted key, the signature matches the data under that
// key and the global signature matches the signature and its trusted comment.
SignatureOutcome VerifyData(std::span<const std::uint8_t> data, const Signature& signature,
                            const std::vector<PublicKey>& trusted);
// Only the global signature: the key is trusted and the trusted comment is the one signed with
// the signature, so the comment's fields can be believed before the data is at hand.
SignatureOutcome VerifyTrustedComment(const Signature& signature,
                                      const std::vector<PublicKey>& trusted);
// A downloaded resource with its downloaded signature file.
SignatureOutcome VerifyData(std::span<const std::uint8_t> data,
                            std::span<const std::uint8_t> signatureFile,
                            const std::vector<PublicKey>& trusted);

// The BLAKE2b-512 hash of data taken in pieces as they arrive, which is what a prehashed ("ED")
// signature signs: a download is hashed while it comes in instead of once it is all there.
class DataHash {
public:
    DataHash();
    // Starts over, for data that starts again.
    void Restart();
    void Update(const std::uint8_t* data, std::size_t size);
    // The hash of everything given since the start; more may follow.
    std::array<std::uint8_t, 64> Value() const;

private:
    // libsodium's BLAKE2b state, kept opaque here.
    alignas(64) unsigned char state_[384];
};

// VerifyData for data whose hash was taken as it arrived: a prehashed signature is checked
// against `dataHash`, a legacy one against the data itself.
SignatureOutcome VerifyData(std::span<const std::uint8_t> data, const DataHash& dataHash,
                            std::span<const std::uint8_t> signatureFile,
                            const std::vector<PublicKey>& trusted);
// A file with its signature, or with its signature file (usually the file's name + ".minisig").
SignatureOutcome VerifyFile(const std::filesystem::path& file, const Signature& signature,
                            const std::vector<PublicKey>& trusted);
SignatureOutcome VerifyFile(const std::filesystem::path& file,
                            const std::filesystem::path& signatureFile,
                            const std::vector<PublicKey>& trusted);

// SHA-256 of the data in lower-case hex, as the driver database pins packages.
std::string Sha256Hex(std::span<const std::uint8_t> data);
// The same of a regular, non-empty file, read in pieces; nullopt when it cannot be read.
std::optional<std::string> Sha256HexOfFile(const std::filesystem::path& file);

SignatureOutcome LoadTrustedKeys(const std::filesystem::path& file, std::vector<PublicKey>& keys);
SignatureOutcome LoadSecretKey(const std::filesystem::path& file, SecretKey& key);
SignatureOutcome LoadSignature(const std::filesystem::path& file, Signature& signature);

// Replace the file. The secret key file is readable by its owner only.
SignatureOutcome WritePublicKeyFile(const std::filesystem::path& file, const PublicKey& key);
SignatureOutcome WriteSecretKeyFile(const std::filesystem::path& file, const SecretKey& key);
SignatureOutcome WriteSignatureFile(const std::filesystem::path& file, const Signature& signature);

}  // namespace tandrel
