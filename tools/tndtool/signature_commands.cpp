// tndtool keygen / sign / verify: the maker's keys and minisign signatures.

#include <filesystem>
#include <iostream>
#include <optional>
#include <string_view>
#include <vector>

#include "engine/compression.h"
#include "engine/file_bytes.h"
#include "engine/signature.h"
#include "engine/signed_comment.h"
#include "engine/transfer/signed_download.h"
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
    std::string secret, at, root, serial, date;
    bool database = false;
    std::vector<std::string> files;
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string* value = args[i] == "--secret"   ? &secret
                             : args[i] == "--at"     ? &at
                             : args[i] == "--root"   ? &root
                             : args[i] == "--serial" ? &serial
                             : args[i] == "--date"   ? &date
                                                     : nullptr;
        if (value) {
            if (!TakeValue(args, i, *value)) return FailUsage(RunSign);
        } else if (args[i] == "--database" && !database) {
            database = true;
        } else if (!args[i].empty() && args[i].rfind("--", 0) != 0) {
            files.push_back(args[i]);
        } else {
            return FailUsage(RunSign);
        }
    }
    if (secret.empty() || files.empty()) return FailUsage(RunSign);
    // A signature holds only for the address whose path it names, so every file needs one.
    if (at.empty() == root.empty())
        return Fail(
            "name the path each file is published at: --at URLPATH (one file) or --root "
            "DIR (each file's place below DIR)");
    if (!at.empty() && files.size() != 1) return Fail("--at names the path of one file only");
    if (!at.empty() && (at[0] != '/' || at.find_first_of("?#\t\r\n") != std::string::npos))
        return Fail("--at takes the path of an address: '/' first, no query, no tab");
    if (database != !serial.empty() || (!database && !date.empty()))
        return Fail("--database takes --serial N and maybe --date YYYY-MM-DD; neither goes alone");

    DatabaseRelease release;
    if (database) {
        const auto number = ParseDecimal(serial);
        if (!number) return Fail("--serial takes a decimal number");
        release.serial = *number;
        if (date.empty()) date = DateText(TodayDayNumber());
        if (!DayNumber(date)) return Fail("--date takes a date as YYYY-MM-DD");
        release.date = date;
    }

    SecretKey key;
    const SignatureOutcome loaded = LoadSecretKey(secret, key);
    if (!loaded.Ok()) return Fail(loaded.message);
    for (const std::string& file : files) {
        std::string path = at;
        if (path.empty()) {
            const std::optional<std::string> below = PublishedPath(root, file);
            if (!below) return Fail(file + ": not below --root " + root);
            path = *below;
        }
        if (database) {
            // The sizes the program holds the download and its unpacking to.
            ByteBuffer packed;
            if (const Outcome read = ReadHostFileBytes(file, packed); !read)
                return Fail(file + ": " + read.Cause());
            ByteBuffer unpacked;
            if (const Outcome unpacking = UnpackBuffer(
                    packed, static_cast<std::size_t>(kDriverDatabaseCapacity), unpacked);
                !unpacking)
                return Fail(file + ": not a driver database: " + unpacking.Cause());
            release.packed = packed.size();
            release.unpacked = unpacked.size();
        }
        const SignatureOutcome outcome = SignBeside(key, file, path, database ? &release : nullptr);
        if (!outcome.Ok()) return Fail(file + ": " + outcome.message);
    }
    return kExitOk;
}

int RunVerify(const Arguments& args) {
    std::string publicFile, trustedFile, at, file;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--public" || args[i] == "--trusted" || args[i] == "--at") {
            if (!TakeValue(args, i,
                           args[i] == "--public"    ? publicFile
                           : args[i] == "--trusted" ? trustedFile
                                                    : at))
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
    if (outcome.Ok() && !at.empty()) outcome = CheckSignedPath(signature, {at});
    if (!outcome.Ok()) {
        std::cerr << "tndtool: " << file << ": " << outcome.message << '\n';
        return kExitCheckFailed;
    }
    std::cout << file << ": valid, key " << KeyIdHex(signature.keyId)
              << ", trusted comment: " << EscapeCell(signature.trustedComment) << '\n';
    // Each field of the comment on a line of its own, as the program reads them.
    std::string_view comment = signature.trustedComment;
    while (!comment.empty()) {
        const std::size_t end = std::min(comment.find('\t'), comment.size());
        const std::string_view field = comment.substr(0, end);
        const std::size_t colon = field.find(':');
        if (colon != std::string_view::npos)
            std::cout << "  " << EscapeCell(field.substr(0, colon)) << ": "
                      << EscapeCell(field.substr(colon + 1)) << '\n';
        comment.remove_prefix(std::min(end + 1, comment.size()));
    }
    return kExitOk;
}

}  // namespace tandrel::tool
