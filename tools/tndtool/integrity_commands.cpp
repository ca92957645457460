// tndtool fingerprint / integrity build: driver file fingerprints as the program computes them,
// and the integrity database with its repair files from reference driver files.
//
// integrity build writes, under --out, what the servers offer:
//   <download host path of the integrity database>   the database, a compressed table file
//   ovn_vexor/<folder>/<number>.bin                    the repair files, each a reference file
//                                                      packed with bzip2, at the mirror's path
// Each reference gets a row of status 2 (the deviations of a file are told against it) and the
// next repair file number; each accepted variant of a reference a row of status 0 with the
// reference's number, so a file exactly like it counts as sound.

#include <filesystem>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "actions/integrity_check.h"
#include "app/analysis.h"
#include "engine/compression.h"
#include "engine/file_bytes.h"
#include "engine/signature.h"
#include "engine/table_format.h"
#include "forms/run_state.h"
#include "tools/tndtool/commands.h"
#include "tools/tndtool/output.h"
#include "tools/tndtool/tsv.h"

namespace tandrel::tool {
namespace {

namespace fs = std::filesystem;

constexpr int kVariantStatus = 0;  // a sound file
constexpr int kRelativePathColumn = 4;

void PrintFingerprint(const std::string& file, const Fingerprint& f) {
    std::cout << "file=" << file << '\n' << "checkable=" << (f.checkable ? 1 : 0) << '\n';
    std::cout << "class_counters=";
    for (int c = 0; c < kByteClassCount; ++c) std::cout << (c ? "," : "") << f.classCounters[c];
    std::cout << '\n'
              << "class_sum=" << f.classSum << '\n'
              << "search_sum=" << f.searchSum << '\n'
              << "block_count=" << f.blockCount << '\n'
              << "end_position=" << f.endPosition << '\n'
              << "class_digits=" << WholeNumberToDecimal(f.classDigits) << '\n'
              << "identity_key=" << EscapeCell(f.identityKey) << '\n'
              << "content_code=" << EscapeCell(f.contentCode) << '\n';
}

std::string NotCheckableReason(const Fingerprint& f) {
    if (f.searchSum == 0) return "no bytes to sum after the first 1024";
    if (f.classDigits == 0) return "every class counter ends in the digit 0";
    return "a version block reaches past the end of the file";
}

// The regular files under a folder by their relative paths, in byte order of those paths.
bool ListFolder(const fs::path& folder, std::map<std::string, fs::path>& files,
                std::string& error) {
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) {
        error = "'" + folder.string() + "' is not a folder";
        return false;
    }
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->is_regular_file(ec))
            files.emplace(fs::relative(it->path(), folder, ec).generic_string(), it->path());
    }
    if (ec) {
        error = "cannot list '" + folder.string() + "': " + ec.message();
        return false;
    }
    return true;
}

struct Version {
    std::string relative;  // under --references or --variants
    Fingerprint fingerprint;
    ByteBuffer bytes;
    std::int32_t repairNumber = 0;
};

// A version's fingerprint; "" or why the program could never check the file.
std::string Fingerprinted(const fs::path& file, Version& version) {
    if (const Outcome read = ReadHostFileBytes(file, version.bytes,
                                               static_cast<std::size_t>(kDriverFileReadLimit) + 1);
        !read)
        return "not read: " + read.Cause();
    if (version.bytes.size() > static_cast<std::size_t>(kDriverFileReadLimit))
        return "larger than the program unpacks a repair file (" +
               std::to_string(kDriverFileReadLimit) + " bytes)";
    version.fingerprint = FingerprintBytes(version.bytes);
    if (!version.fingerprint.checkable)
        return "not checkable: " + NotCheckableReason(version.fingerprint);
    return "";
}

// Packs and writes one file under --out (`root`), signed when a key is given for the path the
// servers offer it at: its place below `root`.
std::string Publish(const fs::path& root, const fs::path& out, ByteBuffer bytes,
                    const SecretKey* key) {
    if (CompressBuffer(bytes) != 0) return "compression failed for '" + out.string() + "'";
    if (const Outcome written = WriteFileAtomically(out, bytes); !written)
        return "cannot write '" + out.string() + "': " + written.Cause();
    if (!key) return "";
    const std::optional<std::string> path = PublishedPath(root, out);
    if (!path) return "'" + out.string() + "' lies outside '" + root.string() + "'";
    const SignatureOutcome outcome = SignBeside(*key, out, *path);
    return outcome.Ok() ? "" : out.string() + ": " + outcome.message;
}

// The mirror's path of a repair file, as the program builds its address.
fs::path RepairFilePath(const fs::path& out, std::int32_t number) {
    return out / "ovn_vexor" / std::to_string(NextMultipleAbove(number, 1000)) /
           (std::to_string(number) + ".bin");
}

void AddRow(StringTable& table, const Version& version, int status) {
    AddTableRow(table);
    const int row = table.LastRow();
    table.SetCell(row, kContentCodeColumn, version.fingerprint.contentCode);
    table.SetCell(row, kIdentityKeyColumn, version.fingerprint.identityKey);
    table.SetCell(row, kStatusColumn, std::to_string(status));
    table.SetCell(row, kRepairFileColumn, std::to_string(version.repairNumber));
    table.SetCell(row, kRelativePathColumn, version.relative);
}

}  // namespace

int RunFingerprint(const Arguments& args) {
    if (args.empty()) return FailUsage(RunFingerprint);
    int status = kExitOk;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (i > 0) std::cout << '\n';
        ByteBuffer bytes;
        Fingerprint fingerprint;
        if (const Outcome read =
                ReadHostFileBytes(args[i], bytes, static_cast<std::size_t>(kDriverFileReadLimit));
            read) {
            fingerprint = FingerprintBytes(bytes);
        } else {
            std::cerr << "tndtool: " << args[i] << ": " << read.Cause() << '\n';
            status = kExitBadInput;
        }
        PrintFingerprint(args[i], fingerprint);
    }
    return status;
}

int RunIntegrityBuild(const Arguments& args) {
    std::string references, out, variants, secret, first;
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string* value = args[i] == "--references" ? &references
                             : args[i] == "--out"      ? &out
                             : args[i] == "--variants" ? &variants
                             : args[i] == "--secret"   ? &secret
                             : args[i] == "--first"    ? &first
                                                       : nullptr;
        if (!value || !TakeValue(args, i, *value)) return FailUsage(RunIntegrityBuild);
    }
    if (references.empty() || out.empty()) return FailUsage(RunIntegrityBuild);
    WholeNumber firstNumber = 1;
    if (!first.empty() &&
        (!ParseWholeNumber(first, firstNumber) || firstNumber < 0 || firstNumber > 2'000'000'000))
        return Fail("--first takes a repair file number from 0 to 2000000000");

    SecretKey key;
    if (!secret.empty()) {
        const SignatureOutcome loaded = LoadSecretKey(secret, key);
        if (!loaded.Ok()) return Fail(loaded.message);
    }

    std::string error;
    std::map<std::string, fs::path> referenceFiles;
    if (!ListFolder(references, referenceFiles, error)) return Fail(error);
    if (referenceFiles.empty()) return Fail("no reference files under '" + references + "'");
    if (firstNumber + static_cast<WholeNumber>(referenceFiles.size()) >
        static_cast<WholeNumber>(2'000'000'000))
        return Fail("too many reference files for the repair file numbers from --first");

    std::vector<Version> referenceVersions;
    std::map<std::string, std::size_t> referenceOf;
    for (const auto& [relative, file] : referenceFiles) {
        Version version;
        version.relative = relative;
        if (const std::string why = Fingerprinted(file, version); !why.empty())
            return Fail(relative + ": " + why);
        version.repairNumber =
            static_cast<std::int32_t>(firstNumber + static_cast<WholeNumber>(referenceOf.size()));
        for (const Version& earlier : referenceVersions) {
            if (earlier.fingerprint.identityKey == version.fingerprint.identityKey &&
                earlier.fingerprint.contentCode == version.fingerprint.contentCode)
                return Fail(relative + " has the fingerprint of " + earlier.relative +
                            "; the program could never tell them apart");
        }
        referenceOf.emplace(relative, referenceVersions.size());
        referenceVersions.push_back(std::move(version));
    }

    // A variant is DIR/<reference path> itself, or a file in the folder DIR/<reference path>/.
    std::vector<Version> variantVersions;
    if (!variants.empty()) {
        std::map<std::string, fs::path> variantFiles;
        if (!ListFolder(variants, variantFiles, error)) return Fail(error);
        for (const auto& [relative, file] : variantFiles) {
            auto found = referenceOf.find(relative);
            if (found == referenceOf.end())
                found = referenceOf.find(fs::path(relative).parent_path().generic_string());
            if (found == referenceOf.end())
                return Fail("variant " + relative + " belongs to no reference file");
            Version version;
            version.relative = relative;
            if (const std::string why = Fingerprinted(file, version); !why.empty())
                return Fail("variant " + relative + ": " + why);
            version.repairNumber = referenceVersions[found->second].repairNumber;
            version.bytes = {};
            variantVersions.push_back(std::move(version));
        }
    }

    StringTable table(kIntegrityDatabaseColumns);
    for (const Version& version : referenceVersions) AddRow(table, version, kReferenceStatus);
    for (const Version& version : variantVersions) AddRow(table, version, kVariantStatus);
    ByteBuffer database;
    TableToBytes(table, database);
    if (database.size() > static_cast<std::size_t>(kIntegrityDatabaseCapacity))
        return Fail("the database is " + std::to_string(database.size()) +
                    " bytes unpacked, more than the program unpacks (" +
                    std::to_string(kIntegrityDatabaseCapacity) + ")");

    const SecretKey* signer = secret.empty() ? nullptr : &key;
    for (Version& version : referenceVersions) {
        error = Publish(out, RepairFilePath(out, version.repairNumber), std::move(version.bytes),
                        signer);
        if (!error.empty()) return Fail(error);
    }
    // The database last: a server never offers rows whose repair files are missing.
    error = Publish(out, fs::path(out) / std::string(kIntegrityDatabasePath).substr(1),
                    std::move(database), signer);
    if (!error.empty()) return Fail(error);
    return kExitOk;
}

}  // namespace tandrel::tool
