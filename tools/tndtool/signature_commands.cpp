// tndtool keygen / sign / verify: the maker's keys and minisign signatures.

#include <filesystem>
#include <iostream>

#include "engine/signature.h"
#include "tools/tndtool/commands.h"
#include "tools/tndtool/output.h"
#include "tools/tndtool/tsv.h"

namespace tandrel::tool {
namespace {

namespace fs = std::filesystem;

bool Exists(const fs::path& file) {
    std::error_code ec;
    return fs::symlink_status(file, ec).type() != fs::file_type::not_found;
}

// trusted.pub beside the program, as the application keeps it beside itself.
fs::path DefaultTrustedKeys() {
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    return (ec ? fs::path() : self.parent_path()) / "trusted.pub";
}

}  // namespace

int RunKeygen(const Arguments& args) {
    std::string publicFile, secretFile;
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string* value = args[i] == "--public"   ? &publicFile
                             : args[i] == "--secret" ? &secretFile
                                                     : nullptr;
        if (!value || !TakeValue(args, i, *value)) return FailUsage(RunKeygen);
    }
    if (publicFile.empty() || secretFile.empty() || publicFile == secretFile)
        return FailUsage(RunKeygen);
    for (const auto& file : {publicFile, secretFile}) {
        if (Exists(file)) return Fail("'" + file + "' exists; a key is never written over");
    }
    const KeyPair pair = GenerateKeyPair();
    SignatureOutcome outcome = WriteSecretKeyFile(secretFile, pair.secretKey);
    if (!outcome.Ok()) return Fail(outcome.message);
    outcome = WritePublicKeyFile(publicFile, pair.publicKey);
    if (!outcome.Ok()) {
        // A secret key without its public key signs what nobody can check.
        std::error_code ec;
        fs::remove(secretFile, ec);
        return Fail(outcome.message);
    }
    std::cout << "key " << KeyIdHex(pair.publicKey.id) << ": public " << publicFile << ", secret "
              << secretFile << '\n';
    return kExitOk;
}

int RunSign(const Arguments& args) {
    if (args.size() < 3 || args[0] != "--secret") return FailUsage(RunSign);
    SecretKey key;
    const SignatureOutcome loaded = LoadSecretKey(args[1], key);
    if (!loaded.Ok()) return Fail(loaded.message);
    for (std::size_t i = 2; i < args.size(); ++i) {
        const SignatureOutcome outcome = SignBeside(key, args[i]);
        if (!outcome.Ok()) return Fail(args[i] + ": " + outcome.message);
    }
    return kExitOk;
}

int RunVerify(const Arguments& args) {
    std::string publicFile, trustedFile, file;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--public" || args[i] == "--trusted") {
            if (!TakeValue(args, i, args[i] == "--public" ? publicFile : trustedFile))
                return FailUsage(RunVerify);
        } else if (file.empty() && !args[i].empty() && args[i].rfind("--", 0) != 0) {
            file = args[i];
        } else {
            return FailUsage(RunVerify);
        }
    }
    if (file.empty() || (!publicFile.empty() && !trustedFile.empty())) return FailUsage(RunVerify);

    std::vector<PublicKey> trusted;
    const fs::path keys = !publicFile.empty()    ? fs::path(publicFile)
                          : !trustedFile.empty() ? fs::path(trustedFile)
                                                 : DefaultTrustedKeys();
    const SignatureOutcome loaded = LoadTrustedKeys(keys, trusted);
    if (!loaded.Ok()) return Fail(loaded.message);
    if (!publicFile.empty() && trusted.size() != 1)
        return Fail("'" + publicFile + "' holds " + std::to_string(trusted.size()) +
                    " keys; use --trusted for a list");

    Signature signature;
    SignatureOutcome outcome = LoadSignature(file + ".minisig", signature);
    if (outcome.Ok()) outcome = VerifyFile(file, signature, trusted);
    if (!outcome.Ok()) {
        std::cerr << "tndtool: " << file << ": " << outcome.message << '\n';
        return kExitCheckFailed;
    }
    std::cout << file << ": valid, key " << KeyIdHex(signature.keyId)
              << ", trusted comment: " << EscapeCell(signature.trustedComment) << '\n';
    return kExitOk;
}

}  // namespace tandrel::tool
