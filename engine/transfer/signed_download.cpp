#include "engine/transfer/signed_download.h"

#include "engine/signed_comment.h"
#include "engine/transfer/http_transfer.h"

namespace tandrel {

namespace {

std::string PathList(const std::vector<std::string>& paths) {
    std::string list;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        if (i > 0) list += i + 1 == paths.size() ? " or " : ", ";
        list += paths[i];
    }
    return list;
}

SignatureOutcome ParsedSignature(const ByteBuffer& signatureFile, Signature& signature) {
    return ParseSignature(
        std::string_view(reinterpret_cast<const char*>(signatureFile.data()), signatureFile.size()),
        signature);
}

}  // namespace

std::string UrlPath(std::string_view url) {
    std::size_t start = 0;
    if (const std::size_t scheme = url.find("://"); scheme != std::string_view::npos) {
        start = url.find_first_of("/?#", scheme + 3);
        if (start == std::string_view::npos) return "/";
    }
    const std::size_t end = std::min(url.find_first_of("?#", start), url.size());
    if (end == start) return "/";
    return std::string(url.substr(start, end - start));
}

SignatureOutcome CheckSignedPath(const Signature& signature,
                                 const std::vector<std::string>& paths) {
    const std::optional<std::string> path = CommentField(signature.trustedComment, "path");
    if (!path)
        return {SignatureError::kWrongPath,
                "its trusted comment names no path, so it is not signed for " + PathList(paths)};
    for (const std::string& accepted : paths)
        if (*path == accepted) return {};
    return {SignatureError::kWrongPath, "signed for " + *path + ", not for " + PathList(paths)};
}

SignatureOutcome FetchSignatureFile(Internet& control, const std::string& url,
                                    ByteBuffer& signatureFile) {
    const std::string address = SignatureAddress(url);
    const std::string fetched = FetchUrl(control, address, signatureFile, kSignatureFileMaxBytes);
    if (signatureFile.size() <= 2) {
        // One or two bytes that did arrive read as the failure markers; no signature is so short.
        const std::string cause =
            fetched.rfind("Err:", 0) == 0 ? fetched.substr(4) : "too short for a signature";
        return {SignatureError::kCannotRead,
                "no signature could be fetched from " + address + ": " + cause};
    }
    return {};
}

SignatureOutcome VerifySignatureFile(const ByteBuffer& signatureFile,
                                     const std::vector<PublicKey>& trusted,
                                     const std::vector<std::string>& paths, Signature& signature) {
    if (trusted.empty()) return {SignatureError::kUnknownKey, "no trusted key is known"};
    if (SignatureOutcome parsed = ParsedSignature(signatureFile, signature); !parsed.Ok())
        return parsed;
    if (SignatureOutcome held = VerifyTrustedComment(signature, trusted); !held.Ok()) return held;
    return CheckSignedPath(signature, paths);
}

SignatureOutcome VerifyDownload(Internet& control, const std::string& url, const ByteBuffer& data,
                                const std::vector<PublicKey>& trusted, ByteBuffer& signatureFile) {
    if (SignatureOutcome fetched = FetchSignatureFile(control, url, signatureFile); !fetched.Ok())
        return fetched;
    return VerifyBuffer(data, signatureFile, trusted, {UrlPath(url)});
}

SignatureOutcome VerifyDownload(Internet& control, const std::string& url, const ByteBuffer& data,
                                const DataHash& dataHash, const std::vector<PublicKey>& trusted,
                                ByteBuffer& signatureFile) {
    if (SignatureOutcome fetched = FetchSignatureFile(control, url, signatureFile); !fetched.Ok())
        return fetched;
    return VerifyBuffer(data, dataHash, signatureFile, trusted, {UrlPath(url)});
}

SignatureOutcome VerifyBuffer(const ByteBuffer& data, const ByteBuffer& signatureFile,
                              const std::vector<PublicKey>& trusted,
                              const std::vector<std::string>& paths) {
    if (trusted.empty()) return {SignatureError::kUnknownKey, "no trusted key is known"};
    Signature signature;
    if (SignatureOutcome parsed = ParsedSignature(signatureFile, signature); !parsed.Ok())
        return parsed;
    if (SignatureOutcome verified = VerifyData(data, signature, trusted); !verified.Ok())
        return verified;
    return CheckSignedPath(signature, paths);
}

SignatureOutcome VerifyBuffer(const ByteBuffer& data, const DataHash& dataHash,
                              const ByteBuffer& signatureFile,
                              const std::vector<PublicKey>& trusted,
                              const std::vector<std::string>& paths) {
    if (trusted.empty()) return {SignatureError::kUnknownKey, "no trusted key is known"};
    if (SignatureOutcome verified = VerifyData(data, dataHash, signatureFile, trusted);
        !verified.Ok())
        return verified;
    Signature signature;
    if (SignatureOutcome parsed = ParsedSignature(signatureFile, signature); !parsed.Ok())
        return parsed;
    return CheckSignedPath(signature, paths);
}

}  // namespace tandrel
