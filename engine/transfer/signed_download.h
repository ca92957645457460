#pragma once
// The check that every signed resource passes before the program uses it: its minisign
// signature is fetched from the resource's address + ".minisig" and verified against the
// maker's trusted keys, and its trusted comment must name the path of that address (see
// engine/signed_comment.h), so a file signed for one place is refused at another. A resource
// that fails the check counts as not received.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "engine/byte_buffer.h"
#include "engine/signature.h"
#include "engine/transfer/internet.h"

namespace tandrel {

// A minisign signature file is a few hundred bytes; anything longer is not one.
inline constexpr std::size_t kSignatureFileMaxBytes = 4096;

inline std::string SignatureAddress(const std::string& url) {
    return url + ".minisig";
}

// The path a signature names for an address: what follows scheme://host[:port] up to the first
// '?' or '#', exactly as written (no decoding, letter case kept); "/" when nothing follows the
// host. The query is not part of it: a signature holds for the path whatever query follows.
std::string UrlPath(std::string_view url);

// The signature's trusted comment names one of `paths` in its "path:" field; otherwise
// kWrongPath saying so ("signed for /x, not for /y").
SignatureOutcome CheckSignedPath(const Signature& signature, const std::vector<std::string>& paths);

// Fetches the signature file of `url`; kCannotRead with the address and the fetch's cause when
// none arrives ("no signature could be fetched from URL.minisig: HTTP 404 Not Found").
SignatureOutcome FetchSignatureFile(Internet& control, const std::string& url,
                                    ByteBuffer& signatureFile);

// A signature file on its own, before its data: it parses, its key is trusted, its trusted
// comment is the one signed and names one of `paths`. `signature` receives it for its fields.
SignatureOutcome VerifySignatureFile(const ByteBuffer& signatureFile,
                                     const std::vector<PublicKey>& trusted,
                                     const std::vector<std::string>& paths, Signature& signature);

// Fetches the signature of `url` into `signatureFile` and checks `data` against it, for the
// path of `url`.
SignatureOutcome VerifyDownload(Internet& control, const std::string& url, const ByteBuffer& data,
                                const std::vector<PublicKey>& trusted, ByteBuffer& signatureFile);
// The same for data hashed as it arrived (DataHash): a prehashed signature is checked against
// that hash without reading the data again.
SignatureOutcome VerifyDownload(Internet& control, const std::string& url, const ByteBuffer& data,
                                const DataHash& dataHash, const std::vector<PublicKey>& trusted,
                                ByteBuffer& signatureFile);

// The same check for data and a signature file already at hand (a file kept on disk, or one
// fetched first): valid for any of `paths`, the addresses such a file is published at.
SignatureOutcome VerifyBuffer(const ByteBuffer& data, const ByteBuffer& signatureFile,
                              const std::vector<PublicKey>& trusted,
                              const std::vector<std::string>& paths);
SignatureOutcome VerifyBuffer(const ByteBuffer& data, const DataHash& dataHash,
                              const ByteBuffer& signatureFile,
                              const std::vector<PublicKey>& trusted,
                              const std::vector<std::string>& paths);

}  // namespace tandrel
