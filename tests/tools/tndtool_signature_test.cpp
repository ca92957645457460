// tndtool keygen / sign / verify, and the minisign tool on the same files both ways.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/run_command.h"
#include "tests/support/temp_dir.h"
#include "tests/tools/tool.h"

namespace tandrel {
namespace {

using test::CommandResult;
using test::RunCommand;
using test::Tool;

// minisign is installed with the project's packages; a missing one fails here, not silently.
CommandResult Minisign(std::vector<std::string> args) {
    // Puts the program name first, so callers pass only minisign's own arguments.
    args.insert(args.begin(), "minisign");
    CommandResult r = RunCommand(args);
    // An exit code of -1 is taken to mean minisign never started; EXPECT rather than ASSERT still
    // returns the result, so the caller's own checks report too.
    EXPECT_NE(r.exitCode, -1) << "minisign did not run (scripts/install-deps installs it)";
    return r;
}

// Each test starts in a fresh temporary folder holding one data file, a key pair written by
// tndtool (our.*) and one written by minisign (their.*), so every test can sign with one tool and
// verify with the other.
class TndtoolSignatureTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The content is arbitrary; its last byte matters only in VerifyExitsWithWhatItFound,
        // where changed.cab differs from it in that byte alone.
        test::WriteWholeFile(dir_ / "db.cab", "driver database\x01");
        const auto made =
            Tool({"keygen", "--public", Path("our.pub"), "--secret", Path("our.key")});
        ASSERT_EQ(made.exitCode, 0) << made.err;
        const auto theirs =
            Minisign({"-G", "-W", "-p", Path("their.pub"), "-s", Path("their.key")});
        ASSERT_EQ(theirs.exitCode, 0) << theirs.err;
    }

    std::string Path(const char* name) const { return (dir_ / name).string(); }

    test::TempDir dir_;
};

TEST_F(TndtoolSignatureTest, MinisignVerifiesWhatWeSign) {
    const auto signed_ =
        Tool({"sign", "--secret", Path("our.key"), "--at", "/d/db.cab", Path("db.cab")});
    ASSERT_EQ(signed_.exitCode, 0) << signed_.err;
    const auto checked = Minisign({"-V", "-p", Path("our.pub"), "-m", Path("db.cab")});
    EXPECT_EQ(checked.exitCode, 0) << checked.out << checked.err;
    // minisign prints the trusted comment, so the recorded path must show up in it as a tab-led
    // path: line.
    EXPECT_NE(checked.out.find("\tpath:/d/db.cab\n"), std::string::npos) << checked.out;
    // Prehashed, as minisign signs by default: its -H refuses anything else.
    EXPECT_EQ(Minisign({"-V", "-H", "-p", Path("our.pub"), "-m", Path("db.cab")}).exitCode, 0);
    // Our secret key file is one minisign signs with.
    const auto theirSign =
        Minisign({"-S", "-s", Path("our.key"), "-x", Path("m.minisig"), "-m", Path("db.cab")});
    // -x sends minisign's signature to m.minisig, leaving tndtool's db.cab.minisig in place; the
    // next line checks that separate file.
    ASSERT_EQ(theirSign.exitCode, 0) << theirSign.err;
    EXPECT_EQ(Minisign({"-V", "-p", Path("our.pub"), "-x", Path("m.minisig"), "-m", Path("db.cab")})
                  .exitCode,
              0);
}

TEST_F(TndtoolSignatureTest, WeVerifyWhatMinisignSigns) {
    // Both of minisign's signature formats, the default prehashed one and the legacy one chosen by
    // -l; each pass overwrites db.cab.minisig.
    for (const bool legacy : {false, true}) {
        std::vector<std::string> sign = {"-S", "-s", Path("their.key"), "-m", Path("db.cab")};
        if (legacy) sign.push_back("-l");
        const auto signed_ = Minisign(sign);
        ASSERT_EQ(signed_.exitCode, 0) << signed_.err;
        // No --at is given, so only key and signature are checked, and the output must still show
        // minisign's trusted comment with its timestamp.
        const auto checked = Tool({"verify", "--public", Path("their.pub"), Path("db.cab")});
        EXPECT_EQ(checked.exitCode, 0) << (legacy ? "legacy: " : "") << checked.err;
        EXPECT_NE(checked.out.find("trusted comment: timestamp:"), std::string::npos)
            << checked.out;
    }
    // minisign's secret key signs through tndtool too.
    ASSERT_EQ(Tool({"sign", "--secret", Path("their.key"), "--root", dir_.Path().string(),
                    Path("db.cab")})
                  .exitCode,
              0);
    // With --root instead of --at, the published path comes from the file's place under the root,
    // as the last test shows with /send/db.bit.
    EXPECT_EQ(Minisign({"-V", "-p", Path("their.pub"), "-m", Path("db.cab")}).exitCode, 0);
}

// Exit codes split three ways: 0 when the signature holds, 1 when it is checked and fails, 2 when
// arguments, keys or files stop the check from running.
TEST_F(TndtoolSignatureTest, VerifyExitsWithWhatItFound) {
    ASSERT_EQ(
        Tool({"sign", "--secret", Path("our.key"), "--at", "/db.cab", Path("db.cab")}).exitCode, 0);
    // A trusted list holds several public keys one after another; passed as a single --public key
    // it is refused with 2.
    test::WriteWholeFile(dir_ / "trusted.pub", test::ReadWholeFile(dir_ / "their.pub") + "\n" +
                                                   test::ReadWholeFile(dir_ / "our.pub"));
    // Differs from db.cab only in its last byte but carries db.cab's signature, so verification
    // must fail with 1.
    test::WriteWholeFile(dir_ / "changed.cab", "driver database\x02");
    test::WriteWholeFile(dir_ / "changed.cab.minisig",
                         test::ReadWholeFile(dir_ / "db.cab.minisig"));
    test::WriteWholeFile(dir_ / "cut.cab", "driver database\x01");
    const std::string signature = test::ReadWholeFile(dir_ / "db.cab.minisig");
    // Same content as db.cab with the first half of its signature, which counts as a failed check
    // (1), not an unreadable input (2).
    test::WriteWholeFile(dir_ / "cut.cab.minisig", signature.substr(0, signature.size() / 2));

    struct Case {
        const char* name;
        std::vector<std::string> args;
        int exitCode;
    };
    // "no signature" verifies our.pub, which has no .minisig beside it; "sign as a database what
    // does not unpack" hands over the plain, uncompressed db.cab.
    const Case cases[] = {
        {"own key", {"verify", "--public", Path("our.pub"), Path("db.cab")}, 0},
        {"trusted list", {"verify", "--trusted", Path("trusted.pub"), Path("db.cab")}, 0},
        {"not a trusted key", {"verify", "--public", Path("their.pub"), Path("db.cab")}, 1},
        {"changed file", {"verify", "--trusted", Path("trusted.pub"), Path("changed.cab")}, 1},
        {"cut signature", {"verify", "--trusted", Path("trusted.pub"), Path("cut.cab")}, 1},
        {"no signature", {"verify", "--trusted", Path("trusted.pub"), Path("our.pub")}, 1},
        {"list as one key", {"verify", "--public", Path("trusted.pub"), Path("db.cab")}, 2},
        {"no trusted keys", {"verify", "--trusted", Path("missing.pub"), Path("db.cab")}, 2},
        {"no trusted.pub beside the tool", {"verify", Path("db.cab")}, 2},
        {"both key options",
         {"verify", "--public", Path("our.pub"), "--trusted", Path("trusted.pub"), Path("db.cab")},
         2},
        {"no file", {"verify", "--public", Path("our.pub")}, 2},
        {"its path", {"verify", "--public", Path("our.pub"), "--at", "/db.cab", Path("db.cab")}, 0},
        {"another path",
         {"verify", "--public", Path("our.pub"), "--at", "/x/db.cab", Path("db.cab")},
         1},
        {"sign without key", {"sign", "--at", "/db.cab", Path("db.cab")}, 2},
        {"sign without a path", {"sign", "--secret", Path("our.key"), Path("db.cab")}, 2},
        {"sign two files at one path",
         {"sign", "--secret", Path("our.key"), "--at", "/db.cab", Path("db.cab"), Path("our.pub")},
         2},
        {"sign outside the root",
         {"sign", "--secret", Path("our.key"), "--root", Path("none"), Path("db.cab")},
         2},
        {"sign a database without a serial",
         {"sign", "--secret", Path("our.key"), "--database", "--at", "/db.cab", Path("db.cab")},
         2},
        {"sign as a database what does not unpack",
         {"sign", "--secret", Path("our.key"), "--database", "--serial", "1", "--at", "/db.cab",
          Path("db.cab")},
         2},
        {"sign a missing file",
         {"sign", "--secret", Path("our.key"), "--at", "/missing", Path("missing")},
         2},
        {"sign with a public key",
         {"sign", "--secret", Path("our.pub"), "--at", "/db.cab", Path("db.cab")},
         2},
        {"keygen over a key",
         {"keygen", "--public", Path("x.pub"), "--secret", Path("our.key")},
         2},
        {"keygen half", {"keygen", "--public", Path("x.pub")}, 2},
        {"keygen into a missing folder",
         {"keygen", "--public", Path("none/x.pub"), "--secret", Path("x.key")},
         2},
    };
    for (const auto& c : cases) {
        const auto r = Tool(c.args);
        EXPECT_EQ(r.exitCode, c.exitCode) << c.name << ": " << r.err;
        if (c.exitCode != 0) {
            // rfind with position 0 matches only at the start, so stderr must begin with the
            // tndtool: prefix.
            EXPECT_EQ(r.err.rfind("tndtool: ", 0), 0u) << c.name << ": " << r.err;
            // The first newline must be the last character, so the error is exactly one line.
            EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << c.name << ": " << r.err;
        }
    }
    // Failed keygen runs must write neither file: over an existing our.key the free x.pub is not
    // created either, and the missing folder case leaves no x.key.
    EXPECT_FALSE(std::filesystem::exists(dir_ / "x.pub"));
    EXPECT_FALSE(std::filesystem::exists(dir_ / "x.key"));
}

// The signature names where the file is published, and for a driver database its release with
// the sizes read from the file; verify shows each field.
TEST_F(TndtoolSignatureTest, SignNamesThePathAndTheDatabaseRelease) {
    // Two thousand repeating rows make a file worth compressing; its size is what verify must
    // report as unpacked.
    std::string table = "\x07";
    for (int n = 0; n < 2000; ++n) table += "row " + std::to_string(n) + "\t\t\t\t\t\t\n";
    test::WriteWholeFile(dir_ / "table", table);
    // Python's bz2 module compresses the table, giving --database a file that unpacks.
    ASSERT_EQ(RunCommand({TANDREL_PYTHON, "-c",
                          "import bz2, sys\n"
                          "open(sys.argv[2], 'wb').write(bz2.compress(open(sys.argv[1], "
                          "'rb').read()))\n",
                          Path("table"), Path("table.bz2")})
                  .exitCode,
              0);
    test::WriteWholeFile(dir_ / "www" / "send" / "db.bit", test::ReadWholeFile(dir_ / "table.bz2"));
    // With --root www, the file www/send/db.bit gets the published path /send/db.bit, which verify
    // then checks through --at.
    const auto signed_ =
        Tool({"sign", "--secret", Path("our.key"), "--root", Path("www"), "--database", "--serial",
              "12", "--date", "2026-02-03", Path("www/send/db.bit")});
    ASSERT_EQ(signed_.exitCode, 0) << signed_.err;

    const auto shown = Tool(
        {"verify", "--public", Path("our.pub"), "--at", "/send/db.bit", Path("www/send/db.bit")});
    ASSERT_EQ(shown.exitCode, 0) << shown.err;
    // The packed size is the signed file's byte count, since db.bit is a copy of table.bz2.
    const std::string packed = std::to_string(test::ReadWholeFile(dir_ / "table.bz2").size());
    for (const std::string& line :
         {std::string("  path: /send/db.bit\n"), std::string("  serial: 12\n"),
          std::string("  date: 2026-02-03\n"), "  packed: " + packed + "\n",
          "  unpacked: " + std::to_string(table.size()) + "\n"})
        EXPECT_NE(shown.out.find(line), std::string::npos) << line << shown.out;
}

}  // namespace
}  // namespace tandrel
