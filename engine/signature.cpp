#include "engine/signature.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/file_descriptor.h"

namespace tandrel {
namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";
constexpr std::uint8_t kEd[2] = {'E', 'd'};
constexpr std::uint8_t kPrehashedEd[2] = {'E', 'D'};
constexpr std::uint8_t kNoKdf[2] = {0, 0};
constexpr std::uint8_t kBlake2[2] = {'B', '2'};

constexpr std::size_t kPublicKeyBytes = 2 + 8 + 32;
constexpr std::size_t kSignatureBytes = 2 + 8 + 64;
// Algorithm, KDF, checksum algorithm, salt, opslimit, memlimit, key id, key, checksum.
constexpr std::size_t kSecretKeyBytes = 2 + 2 + 2 + 32 + 8 + 8 + 8 + 64 + 32;
constexpr std::size_t kSecretKeyIdOffset = 2 + 2 + 2 + 32 + 8 + 8;
// Key and signature files are a few lines; anything much longer is not one of them.
constexpr std::size_t kMaxTextFile = 1 << 20;

static_assert(crypto_sign_PUBLICKEYBYTES == 32 && crypto_sign_SECRETKEYBYTES == 64 &&
              crypto_sign_BYTES == 64);

void InitSodium() {
    // sodium_init may be called again and from any thread; its result never changes.
    static const int ready = sodium_init();
    (void)ready;
}

SignatureOutcome Failure(SignatureError error, std::string message) {
    return {error, std::move(message)};
}

// The next line of `text` from `pos`, without its LF or the CRs before it (a comment ending in
// CR would be written back as a CR LF line end); false at the end.
bool NextLine(std::string_view text, std::size_t& pos, std::string_view& line) {
    if (pos >= text.size()) return false;
    const std::size_t end = std::min(text.find('\n', pos), text.size());
    line = text.substr(pos, end - pos);
    while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    pos = end + 1;
    return true;
}

bool IsBlank(std::string_view line) {
    return line.find_first_not_of(" \t") == std::string_view::npos;
}

bool OnlyBlankLinesFollow(std::string_view text, std::size_t pos) {
    std::string_view line;
    while (NextLine(text, pos, line)) {
        if (!IsBlank(line)) return false;
    }
    return true;
}

std::string Base64(const std::uint8_t* data, std::size_t size) {
    InitSodium();
    std::string out(sodium_base64_ENCODED_LEN(size, sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), data, size, sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);  // the encoder's NUL
    return out;
}

// Exactly `size` bytes in padded standard base64, nothing before or after but blanks at the end.
bool DecodeBase64(std::string_view line, std::uint8_t* out, std::size_t size) {
    InitSodium();
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
    std::size_t decoded = 0;
    const char* end = nullptr;
    return sodium_base642bin(out, size, line.data(), line.size(), nullptr, &decoded, &end,
                             sodium_base64_VARIANT_ORIGINAL) == 0 &&
           decoded == size && end == line.data() + line.size();
}

bool StartsWith(std::string_view line, std::string_view prefix) {
    return line.substr(0, prefix.size()) == prefix;
}

bool HoldsLineBreak(std::string_view text) {
    return text.find_first_of("\r\n") != std::string_view::npos;
}

SignatureOutcome ParsePublicKeyAt(std::string_view text, std::size_t& pos, PublicKey& key) {
    std::string_view comment, line;
    if (!NextLine(text, pos, comment) || !StartsWith(comment, kUntrustedPrefix))
        return Failure(SignatureError::kMalformedPublicKey,
                       "a public key starts with an \"untrusted comment:\" line");
    if (!NextLine(text, pos, line))
        return Failure(SignatureError::kMalformedPublicKey, "the public key line is missing");
    std::uint8_t bytes[kPublicKeyBytes];
    if (!DecodeBase64(line, bytes, sizeof bytes))
        return Failure(SignatureError::kMalformedPublicKey,
                       "the public key line is not base64 of 42 bytes");
    if (std::memcmp(bytes, kEd, 2) != 0)
        return Failure(SignatureError::kMalformedPublicKey, "the public key is not an Ed25519 key");
    std::memcpy(key.id.data(), bytes + 2, 8);
    std::memcpy(key.key.data(), bytes + 10, 32);
    key.comment = std::string(comment.substr(kUntrustedPrefix.size()));
    return {};
}

void Blake2b512(std::span<const std::uint8_t> data, std::uint8_t (&hash)[64]) {
    InitSodium();
    crypto_generichash(hash, sizeof hash, data.data(), data.size(), nullptr, 0);
}

void SecretKeyChecksum(const SecretKey& key, std::uint8_t (&sum)[32]) {
    crypto_generichash_state state;
    crypto_generichash_init(&state, nullptr, 0, sizeof sum);
    crypto_generichash_update(&state, kEd, 2);
    crypto_generichash_update(&state, key.id.data(), key.id.size());
    crypto_generichash_update(&state, key.key.data(), key.key.size());
    crypto_generichash_final(&state, sum, sizeof sum);
}

SignatureOutcome WriteText(const std::filesystem::path& file, std::string_view text, mode_t mode) {
    platform::FileDescriptor fd(
        ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
    // An existing file keeps its mode on open; a secret key must not stay readable by others.
    const bool written = fd.Valid() && ::fchmod(fd.Get(), mode) == 0 &&
                         fd.WriteAll(text.data(), text.size()) && fd.Close();
    if (!written) {
        return Failure(SignatureError::kCannotWrite,
                       "cannot write " + file.string() + ": " + std::strerror(errno));
    }
    return {};
}

platform::FileDescriptor OpenForReading(const std::filesystem::path& file,
                                        SignatureOutcome& outcome) {
    platform::FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat info {};
    if (fd.Valid() && ::fstat(fd.Get(), &info) == 0 && S_ISDIR(info.st_mode)) errno = EISDIR;
    if (!fd.Valid() || S_ISDIR(info.st_mode)) {
        outcome = Failure(SignatureError::kCannotRead,
                          "cannot read " + file.string() + ": " + std::strerror(errno));
        return {};
    }
    return fd;
}

// Calls `take` with each piece of the file; at most `limit` bytes are accepted.
template <typename Take>
SignatureOutcome ReadPieces(const std::filesystem::path& file, std::uint64_t limit, Take take) {
    SignatureOutcome outcome;
    const platform::FileDescriptor fd = OpenForReading(file, outcome);
    if (!fd.Valid()) return outcome;
    std::uint8_t piece[65536];
    std::uint64_t total = 0;
    for (;;) {
        const ssize_t n = ::read(fd.Get(), piece, sizeof piece);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            return Failure(SignatureError::kCannotRead,
                           "cannot read " + file.string() + ": " + std::strerror(errno));
        }
        if (n == 0) return {};
        total += static_cast<std::uint64_t>(n);
        if (total > limit) {
            return Failure(SignatureError::kCannotRead,
                           file.string() + " is larger than " + std::to_string(limit) + " bytes");
        }
        take(piece, static_cast<std::size_t>(n));
    }
}

SignatureOutcome ReadText(const std::filesystem::path& file, std::string& text) {
    text.clear();
    return ReadPieces(file, kMaxTextFile, [&](const std::uint8_t* data, std::size_t size) {
        text.append(reinterpret_cast<const char*>(data), size);
    });
}

}  // namespace

SecretKey::~SecretKey() {
    sodium_memzero(key.data(), key.size());
}

std::string KeyIdHex(const KeyId& id) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (auto byte = id.rbegin(); byte != id.rend(); ++byte) {
        out.push_back(kHex[*byte >> 4]);
        out.push_back(kHex[*byte & 0xF]);
    }
    return out;
}

SignatureOutcome ParsePublicKey(std::string_view text, PublicKey& key) {
    std::size_t pos = 0;
    SignatureOutcome outcome = ParsePublicKeyAt(text, pos, key);
    if (outcome.Ok() && !OnlyBlankLinesFollow(text, pos))
        return Failure(SignatureError::kMalformedPublicKey, "text follows the public key");
    return outcome;
}

SignatureOutcome ParseTrustedKeys(std::string_view text, std::vector<PublicKey>& keys) {
    keys.clear();
    std::size_t pos = 0;
    for (;;) {
        std::size_t next = pos;
        std::string_view line;
        while (NextLine(text, next, line) && IsBlank(line)) pos = next;
        if (pos >= text.size()) break;
        PublicKey key;
        SignatureOutcome outcome = ParsePublicKeyAt(text, pos, key);
        if (!outcome.Ok()) {
            outcome.message = "key " + std::to_string(keys.size() + 1) + ": " + outcome.message;
            return outcome;
        }
        keys.push_back(std::move(key));
    }
    if (keys.empty())
        return Failure(SignatureError::kMalformedPublicKey, "no public key in the trusted keys");
    return {};
}

SignatureOutcome ParseSecretKey(std::string_view text, SecretKey& key) {
    std::size_t pos = 0;
    std::string_view comment, line;
    if (!NextLine(text, pos, comment) || !StartsWith(comment, kUntrustedPrefix))
        return Failure(SignatureError::kMalformedSecretKey,
                       "a secret key starts with an \"untrusted comment:\" line");
    std::uint8_t bytes[kSecretKeyBytes];
    const bool decoded = NextLine(text, pos, line) && DecodeBase64(line, bytes, sizeof bytes);
    struct Wipe {
        std::uint8_t* bytes;
        ~Wipe() { sodium_memzero(bytes, kSecretKeyBytes); }
    } wipe{bytes};
    if (!decoded || !OnlyBlankLinesFollow(text, pos))
        return Failure(SignatureError::kMalformedSecretKey,
                       "the secret key line is not base64 of 158 bytes");
    if (std::memcmp(bytes, kEd, 2) != 0 || std::memcmp(bytes + 4, kBlake2, 2) != 0)
        return Failure(SignatureError::kMalformedSecretKey,
                       "not an Ed25519 secret key with a BLAKE2b checksum");
    if (std::memcmp(bytes + 2, kNoKdf, 2) != 0)
        return Failure(SignatureError::kEncryptedSecretKey,
                       "the secret key is protected by a password (make one with minisign -G -W)");
    std::memcpy(key.id.data(), bytes + kSecretKeyIdOffset, 8);
    std::memcpy(key.key.data(), bytes + kSecretKeyIdOffset + 8, 64);
    key.comment = std::string(comment.substr(kUntrustedPrefix.size()));

    // minisign leaves the checksum of an unencrypted key zero; one that is set must match.
    const std::uint8_t* stored = bytes + kSecretKeyIdOffset + 8 + 64;
    std::uint8_t sum[32];
    SecretKeyChecksum(key, sum);
    const bool unset = std::all_of(stored, stored + 32, [](std::uint8_t b) { return b == 0; });
    if (!unset && sodium_memcmp(stored, sum, 32) != 0)
        return Failure(SignatureError::kMalformedSecretKey, "the secret key's checksum is wrong");
    // The key's second half is its public key; both halves must come from the same seed.
    std::uint8_t publicKey[32], again[64];
    crypto_sign_seed_keypair(publicKey, again, key.key.data());
    const bool same = sodium_memcmp(again, key.key.data(), 64) == 0;
    sodium_memzero(again, sizeof again);
    if (!same)
        return Failure(SignatureError::kMalformedSecretKey,
                       "the secret key's halves do not belong together");
    return {};
}

SignatureOutcome ParseSignature(std::string_view text, Signature& signature) {
    std::size_t pos = 0;
    std::string_view untrusted, line, trusted, global;
    if (!NextLine(text, pos, untrusted) || !StartsWith(untrusted, kUntrustedPrefix))
        return Failure(SignatureError::kMalformedSignature,
                       "a signature starts with an \"untrusted comment:\" line");
    std::uint8_t bytes[kSignatureBytes];
    if (!NextLine(text, pos, line))
        return Failure(SignatureError::kMalformedSignature, "the signature line is missing");
    if (!DecodeBase64(line, bytes, sizeof bytes))
        return Failure(SignatureError::kMalformedSignature,
                       "the signature line is not base64 of 74 bytes");
    if (!NextLine(text, pos, trusted) || !StartsWith(trusted, kTrustedPrefix))
        return Failure(SignatureError::kMalformedSignature,
                       "the \"trusted comment:\" line is missing");
    if (!NextLine(text, pos, global))
        return Failure(SignatureError::kMalformedSignature, "the global signature line is missing");
    if (!DecodeBase64(global, signature.globalSignature.data(), 64))
        return Failure(SignatureError::kMalformedSignature,
                       "the global signature line is not base64 of 64 bytes");
    if (!OnlyBlankLinesFollow(text, pos))
        return Failure(SignatureError::kMalformedSignature, "text follows the signature");
    if (std::memcmp(bytes, kPrehashedEd, 2) == 0) {
        signature.algorithm = SignatureAlgorithm::kPrehashed;
    } else if (std::memcmp(bytes, kEd, 2) == 0) {
        signature.algorithm = SignatureAlgorithm::kLegacy;
    } else {
        return Failure(SignatureError::kUnsupportedAlgorithm,
                       "unknown signature algorithm (Ed or ED expected)");
    }
    std::memcpy(signature.keyId.data(), bytes + 2, 8);
    std::memcpy(signature.signature.data(), bytes + 10, 64);
    signature.untrustedComment = std::string(untrusted.substr(kUntrustedPrefix.size()));
    signature.trustedComment = std::string(trusted.substr(kTrustedPrefix.size()));
    return {};
}

std::string FormatPublicKey(const PublicKey& key) {
    std::uint8_t bytes[kPublicKeyBytes];
    std::memcpy(bytes, kEd, 2);
    std::memcpy(bytes + 2, key.id.data(), 8);
    std::memcpy(bytes + 10, key.key.data(), 32);
    return std::string(kUntrustedPrefix) + key.comment + "\n" + Base64(bytes, sizeof bytes) + "\n";
}

std::string FormatSecretKey(const SecretKey& key) {
    std::uint8_t bytes[kSecretKeyBytes] = {};
    std::memcpy(bytes, kEd, 2);
    std::memcpy(bytes + 2, kNoKdf, 2);
    std::memcpy(bytes + 4, kBlake2, 2);
    std::memcpy(bytes + kSecretKeyIdOffset, key.id.data(), 8);
    std::memcpy(bytes + kSecretKeyIdOffset + 8, key.key.data(), 64);
    std::uint8_t sum[32];
    SecretKeyChecksum(key, sum);
    std::memcpy(bytes + kSecretKeyIdOffset + 8 + 64, sum, 32);
    std::string text =
        std::string(kUntrustedPrefix) + key.comment + "\n" + Base64(bytes, sizeof bytes) + "\n";
    sodium_memzero(bytes, sizeof bytes);
    return text;
}

std::string FormatSignature(const Signature& signature) {
    std::uint8_t bytes[kSignatureBytes];
    std::memcpy(bytes, signature.algorithm == SignatureAlgorithm::kPrehashed ? kPrehashedEd : kEd,
                2);
    std::memcpy(bytes + 2, signature.keyId.data(), 8);
    std::memcpy(bytes + 10, signature.signature.data(), 64);
    return std::string(kUntrustedPrefix) + signature.untrustedComment + "\n" +
           Base64(bytes, sizeof bytes) + "\n" + std::string(kTrustedPrefix) +
           signature.trustedComment + "\n" + Base64(signature.globalSignature.data(), 64) + "\n";
}

KeyPair GenerateKeyPair() {
    InitSodium();
    KeyPair pair;
    randombytes_buf(pair.secretKey.id.data(), pair.secretKey.id.size());
    crypto_sign_keypair(pair.publicKey.key.data(), pair.secretKey.key.data());
    pair.publicKey.id = pair.secretKey.id;
    pair.publicKey.comment = "tndtool public key " + KeyIdHex(pair.publicKey.id);
    pair.secretKey.comment = "tndtool secret key " + KeyIdHex(pair.secretKey.id) + ", unencrypted";
    return pair;
}

PublicKey PublicKeyOf(const SecretKey& key) {
    PublicKey out;
    out.id = key.id;
    std::memcpy(out.key.data(), key.key.data() + 32, 32);
    out.comment = "tndtool public key " + KeyIdHex(key.id);
    return out;
}

namespace {

// Signs what the algorithm signs (the data or its hash) and the global signature.
SignatureOutcome SignMessage(const SecretKey& key, const std::uint8_t* message, std::size_t size,
                             std::string_view trustedComment, SignatureAlgorithm algorithm,
                             Signature& signature) {
    if (HoldsLineBreak(trustedComment))
        return Failure(SignatureError::kBadComment, "the trusted comment must be one line");
    InitSodium();
    signature.algorithm = algorithm;
    signature.keyId = key.id;
    signature.untrustedComment = "signature from tndtool secret key";
    signature.trustedComment = std::string(trustedComment);
    crypto_sign_detached(signature.signature.data(), nullptr, message, size, key.key.data());
    std::vector<std::uint8_t> global(signature.signature.begin(), signature.signature.end());
    global.insert(global.end(), trustedComment.begin(), trustedComment.end());
    crypto_sign_detached(signature.globalSignature.data(), nullptr, global.data(), global.size(),
                         key.key.data());
    return {};
}

bool VerifiesUnder(const PublicKey& key, const std::uint8_t* message, std::size_t size,
                   const std::uint8_t* detached) {
    return crypto_sign_verify_detached(detached, message, size, key.key.data()) == 0;
}

// The global signature over the signature and its trusted comment holds under `key`.
bool CommentHoldsUnder(const PublicKey& key, const Signature& signature) {
    std::vector<std::uint8_t> global(signature.signature.begin(), signature.signature.end());
    global.insert(global.end(), signature.trustedComment.begin(), signature.trustedComment.end());
    return VerifiesUnder(key, global.data(), global.size(), signature.globalSignature.data());
}

SignatureOutcome UntrustedKey(const Signature& signature) {
    return Failure(SignatureError::kUnknownKey,
                   "signed with key " + KeyIdHex(signature.keyId) + ", which is not trusted");
}

SignatureOutcome CommentNotSigned(const PublicKey& key) {
    return Failure(SignatureError::kBadTrustedComment,
                   "the trusted comment is not the one signed (key " + KeyIdHex(key.id) + ")");
}

SignatureOutcome VerifyMessage(const std::uint8_t* message, std::size_t size,
                               const Signature& signature, const std::vector<PublicKey>& trusted) {
    InitSodium();
    SignatureOutcome outcome = UntrustedKey(signature);
    // Key ids are random, so two trusted keys sharing one is unlikely but not excluded.
    for (const PublicKey& key : trusted) {
        if (key.id != signature.keyId) continue;
        if (!VerifiesUnder(key, message, size, signature.signature.data())) {
            if (outcome.error == SignatureError::kUnknownKey) {
                outcome =
                    Failure(SignatureError::kBadSignature,
                            "the signature does not match the data (key " + KeyIdHex(key.id) + ")");
            }
        } else if (!CommentHoldsUnder(key, signature)) {
            outcome = CommentNotSigned(key);
        } else {
            return {};
        }
    }
    return outcome;
}

}  // namespace

SignatureOutcome VerifyTrustedComment(const Signature& signature,
                                      const std::vector<PublicKey>& trusted) {
    InitSodium();
    SignatureOutcome outcome = UntrustedKey(signature);
    for (const PublicKey& key : trusted) {
        if (key.id != signature.keyId) continue;
        if (CommentHoldsUnder(key, signature)) return {};
        outcome = CommentNotSigned(key);
    }
    return outcome;
}

SignatureOutcome SignData(const SecretKey& key, std::span<const std::uint8_t> data,
                          std::string_view trustedComment, Signature& signature,
                          SignatureAlgorithm algorithm) {
    if (algorithm == SignatureAlgorithm::kLegacy)
        return SignMessage(key, data.data(), data.size(), trustedComment, algorithm, signature);
    std::uint8_t hash[64];
    Blake2b512(data, hash);
    return SignMessage(key, hash, sizeof hash, trustedComment, algorithm, signature);
}

namespace {

SignatureOutcome HashFile(const std::filesystem::path& file, std::uint8_t (&hash)[64]) {
    InitSodium();
    crypto_generichash_state state;
    crypto_generichash_init(&state, nullptr, 0, sizeof hash);
    SignatureOutcome outcome =
        ReadPieces(file, UINT64_MAX, [&](const std::uint8_t* data, std::size_t size) {
            crypto_generichash_update(&state, data, size);
        });
    crypto_generichash_final(&state, hash, sizeof hash);
    return outcome;
}

}  // namespace

SignatureOutcome SignFile(const SecretKey& key, const std::filesystem::path& file,
                          std::string_view trustedComment, Signature& signature) {
    std::uint8_t hash[64];
    SignatureOutcome outcome = HashFile(file, hash);
    if (!outcome.Ok()) return outcome;
    return SignMessage(key, hash, sizeof hash, trustedComment, SignatureAlgorithm::kPrehashed,
                       signature);
}

SignatureOutcome VerifyData(std::span<const std::uint8_t> data, const Signature& signature,
                            const std::vector<PublicKey>& trusted) {
    if (signature.algorithm == SignatureAlgorithm::kLegacy)
        return VerifyMessage(data.data(), data.size(), signature, trusted);
    std::uint8_t hash[64];
    Blake2b512(data, hash);
    return VerifyMessage(hash, sizeof hash, signature, trusted);
}

namespace {

SignatureOutcome ParseSignatureFile(std::span<const std::uint8_t> signatureFile,
                                    Signature& signature) {
    return ParseSignature(
        std::string_view(reinterpret_cast<const char*>(signatureFile.data()), signatureFile.size()),
        signature);
}

}  // namespace

SignatureOutcome VerifyData(std::span<const std::uint8_t> data,
                            std::span<const std::uint8_t> signatureFile,
                            const std::vector<PublicKey>& trusted) {
    Signature signature;
    if (SignatureOutcome parsed = ParseSignatureFile(signatureFile, signature); !parsed.Ok())
        return parsed;
    return VerifyData(data, signature, trusted);
}

static_assert(sizeof(crypto_generichash_state) <= 384 && alignof(crypto_generichash_state) <= 64,
              "DataHash holds libsodium's BLAKE2b state");

DataHash::DataHash() {
    Restart();
}

void DataHash::Restart() {
    InitSodium();
    crypto_generichash_init(reinterpret_cast<crypto_generichash_state*>(state_), nullptr, 0, 64);
}

void DataHash::Update(const std::uint8_t* data, std::size_t size) {
    crypto_generichash_update(reinterpret_cast<crypto_generichash_state*>(state_), data, size);
}

std::array<std::uint8_t, 64> DataHash::Value() const {
    // Finishing consumes the state, so a copy of it is finished.
    alignas(64) unsigned char copy[sizeof state_];
    std::memcpy(copy, state_, sizeof state_);
    std::array<std::uint8_t, 64> hash{};
    crypto_generichash_final(reinterpret_cast<crypto_generichash_state*>(copy), hash.data(),
                             hash.size());
    return hash;
}

SignatureOutcome VerifyData(std::span<const std::uint8_t> data, const DataHash& dataHash,
                            std::span<const std::uint8_t> signatureFile,
                            const std::vector<PublicKey>& trusted) {
    Signature signature;
    if (SignatureOutcome parsed = ParseSignatureFile(signatureFile, signature); !parsed.Ok())
        return parsed;
    if (signature.algorithm == SignatureAlgorithm::kLegacy)
        return VerifyData(data, signature, trusted);
    const std::array<std::uint8_t, 64> hash = dataHash.Value();
    return VerifyMessage(hash.data(), hash.size(), signature, trusted);
}

SignatureOutcome VerifyFile(const std::filesystem::path& file,
                            const std::filesystem::path& signatureFile,
                            const std::vector<PublicKey>& trusted) {
    Signature signature;
    SignatureOutcome outcome = LoadSignature(signatureFile, signature);
    if (!outcome.Ok()) return outcome;
    return VerifyFile(file, signature, trusted);
}

SignatureOutcome VerifyFile(const std::filesystem::path& file, const Signature& signature,
                            const std::vector<PublicKey>& trusted) {
    SignatureOutcome outcome;
    if (signature.algorithm == SignatureAlgorithm::kPrehashed) {
        std::uint8_t hash[64];
        outcome = HashFile(file, hash);
        if (!outcome.Ok()) return outcome;
        return VerifyMessage(hash, sizeof hash, signature, trusted);
    }
    ByteBuffer data;
    outcome = ReadPieces(file, UINT64_MAX, [&](const std::uint8_t* piece, std::size_t size) {
        data.insert(data.end(), piece, piece + size);
    });
    if (!outcome.Ok()) return outcome;
    return VerifyMessage(data.data(), data.size(), signature, trusted);
}

SignatureOutcome LoadTrustedKeys(const std::filesystem::path& file, std::vector<PublicKey>& keys) {
    std::string text;
    SignatureOutcome outcome = ReadText(file, text);
    if (outcome.Ok()) outcome = ParseTrustedKeys(text, keys);
    if (!outcome.Ok() && outcome.error != SignatureError::kCannotRead)
        outcome.message = file.string() + ": " + outcome.message;
    return outcome;
}

SignatureOutcome LoadSecretKey(const std::filesystem::path& file, SecretKey& key) {
    std::string text;
    SignatureOutcome outcome = ReadText(file, text);
    if (outcome.Ok()) outcome = ParseSecretKey(text, key);
    sodium_memzero(text.data(), text.size());
    if (!outcome.Ok() && outcome.error != SignatureError::kCannotRead)
        outcome.message = file.string() + ": " + outcome.message;
    return outcome;
}

SignatureOutcome LoadSignature(const std::filesystem::path& file, Signature& signature) {
    std::string text;
    SignatureOutcome outcome = ReadText(file, text);
    if (outcome.Ok()) outcome = ParseSignature(text, signature);
    if (!outcome.Ok() && outcome.error != SignatureError::kCannotRead)
        outcome.message = file.string() + ": " + outcome.message;
    return outcome;
}

SignatureOutcome WritePublicKeyFile(const std::filesystem::path& file, const PublicKey& key) {
    if (HoldsLineBreak(key.comment))
        return Failure(SignatureError::kBadComment, "the key's comment must be one line");
    return WriteText(file, FormatPublicKey(key), 0644);
}

SignatureOutcome WriteSecretKeyFile(const std::filesystem::path& file, const SecretKey& key) {
    if (HoldsLineBreak(key.comment))
        return Failure(SignatureError::kBadComment, "the key's comment must be one line");
    std::string text = FormatSecretKey(key);
    SignatureOutcome outcome = WriteText(file, text, 0600);
    sodium_memzero(text.data(), text.size());
    return outcome;
}

SignatureOutcome WriteSignatureFile(const std::filesystem::path& file, const Signature& signature) {
    if (HoldsLineBreak(signature.untrustedComment) || HoldsLineBreak(signature.trustedComment))
        return Failure(SignatureError::kBadComment, "a signature's comments must be one line");
    return WriteText(file, FormatSignature(signature), 0644);
}

namespace {

std::string HexOf(std::span<const unsigned char> bytes) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    for (const unsigned char byte : bytes) {
        hex += kHex[byte >> 4];
        hex += kHex[byte & 15];
    }
    return hex;
}

}  // namespace

std::string Sha256Hex(std::span<const std::uint8_t> data) {
    std::array<unsigned char, crypto_hash_sha256_BYTES> sum{};
    crypto_hash_sha256(sum.data(), data.data(), data.size());
    return HexOf(sum);
}

std::optional<std::string> Sha256HexOfFile(const std::filesystem::path& file) {
    platform::FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st {};
    if (!fd.Valid() || ::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0)
        return std::nullopt;
    crypto_hash_sha256_state state;
    crypto_hash_sha256_init(&state);
    std::array<unsigned char, 1 << 16> chunk{};
    for (;;) {
        const ssize_t n = ::read(fd.Get(), chunk.data(), chunk.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        crypto_hash_sha256_update(&state, chunk.data(), static_cast<unsigned long long>(n));
    }
    std::array<unsigned char, crypto_hash_sha256_BYTES> sum{};
    crypto_hash_sha256_final(&state, sum.data());
    return HexOf(sum);
}

}  // namespace tandrel
