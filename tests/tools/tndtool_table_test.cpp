/*
 * Runs tndtool as a separate process to check its table and b222 commands. table make reads
 * tab-separated rows with backslash escapes and writes the engine's table bytes, compressed unless
 * --raw is given, to a file or to stdout for "-"; table cat turns such bytes back into escaped
 * rows. The tests check round trips, that the engine's DecompressBuffer reads what make writes,
 * padding of short rows, and that bad input gives exit code 2, no stdout and one stderr line.
 */
#include <gtest/gtest.h>

#include <string>

#include "engine/compression.h"
#include "engine/services.h"
#include "engine/table_format.h"
#include "tests/support/temp_dir.h"
#include "tests/tools/tool.h"

namespace tandrel {
namespace {

using test::Tool;

TEST(TndtoolTableTest, MakeThenCatGivesTheInputBack) {
    // Cells use the escapes \\, \t, \r, \n and \xNN, and the last row ends in an empty cell; cat
    // must print all of it back spelled the same way.
    const std::string valid =
        "PCI\\\\VEN_10DE&DEV_0110\tnv4_disp.inf\t7-1-2004\n"
        "tab\\there\tcr\\rlf\\nend\t\\x02\n"
        "caf\\xe9\t\\x7f\\x1f\t\n";
    test::TempDir dir;
    for (const bool raw : {false, true}) {
        const std::string file = (dir / (raw ? "t.raw" : "t.bz2")).string();
        std::vector<std::string> make = {"table", "make", "--columns", "3", file};
        // --raw goes right after the subcommand name, in the same place for make and cat.
        if (raw) make.insert(make.begin() + 2, "--raw");
        const auto made = Tool(make, valid);
        ASSERT_EQ(made.exitCode, 0) << made.err;
        std::vector<std::string> cat = {"table", "cat", file};
        if (raw) cat.insert(cat.begin() + 2, "--raw");
        const auto listed = Tool(cat);
        ASSERT_EQ(listed.exitCode, 0) << listed.err;
        EXPECT_EQ(listed.out, valid) << (raw ? "raw" : "compressed");
    }
}

TEST(TndtoolTableTest, WritesWhatTheEngineReads) {
    test::TempDir dir;
    // "-" sends the compressed table to stdout; the second row has one of its two cells.
    const auto made = Tool({"table", "make", "--columns", "2", "-"}, "a\tb\nc\n");
    ASSERT_EQ(made.exitCode, 0) << made.err;
    ByteBuffer bytes(made.out.begin(), made.out.end());
    std::int32_t capacity = kDriverDatabaseCapacity;
    // A return of 1 is taken as success, after which bytes holds the unpacked table.
    ASSERT_EQ(DecompressBuffer(bytes, capacity), 1);
    // The leading 0x01 goes with two columns (three give 0x02 in ShortRowsArePadded), each cell
    // ends in 0x01, and the short row gets an empty second cell.
    EXPECT_EQ(bytes, (ByteBuffer{0x01, 0x01, 'a', 0x01, 'b', 0x01, 'c', 0x01, 0x01}));
}

TEST(TndtoolTableTest, CatShowsExactlyWhatTheParserGives) {
    struct Case {
        const char* name;
        ByteBuffer bytes;
        std::string tsv;
    };
    // Expected text is what the engine's parser yields rather than a byte-by-byte reading, so rows
    // the parser overwrites do not appear.
    const Case cases[] = {
        {"fresh table", {0x02, 0x01, 0x01, 0x01, 0x01}, "\t\t\n"},
        {"empty-key row overwritten",
         {0x01, 0x01, 'a', 0x01, 'b', 0x01, 0x01, 'c', 0x01, 'e', 0x01, 'f', 0x01},
         "a\tb\ne\tf\n"},
        {"one column", {0x00, 0x01}, "\n"},
        {"escapes", {0x01, 0x01, '\\', 0x01, 0x80, '\t', 0x01}, "\\\\\t\\x80\\t\n"},
    };
    test::TempDir dir;
    for (const auto& c : cases) {
        test::WriteWholeFile(dir / "in.raw", std::string(c.bytes.begin(), c.bytes.end()));
        const auto listed = Tool({"table", "cat", "--raw", (dir / "in.raw").string()});
        EXPECT_EQ(listed.exitCode, 0) << c.name << listed.err;
        EXPECT_EQ(listed.out, c.tsv) << c.name;
        // Reading from stdin through "-" must give the same text as reading the file.
        const auto fromStdin =
            Tool({"table", "cat", "--raw", "-"}, std::string(c.bytes.begin(), c.bytes.end()));
        EXPECT_EQ(fromStdin.out, c.tsv) << c.name;
    }
}

TEST(TndtoolTableTest, ShortRowsArePadded) {
    const auto made = Tool({"table", "make", "--raw", "--columns", "3", "-"}, "a\nb\tc\n");
    ASSERT_EQ(made.exitCode, 0) << made.err;
    // The literal is split so no \x01 runs into a following a, b or c, which C++ would read as
    // further hex digits; the length 11 counts every byte.
    EXPECT_EQ(made.out, std::string("\x02\x01"
                                    "a\x01\x01\x01"
                                    "b\x01"
                                    "c\x01\x01",
                                    11));
}

TEST(TndtoolTableTest, BadInputGivesOneLineAndExitTwo) {
    test::TempDir dir;
    test::WriteWholeFile(dir / "junk.bz2", "not bzip2");
    const std::string out = (dir / "o").string();
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string input;
    };
    // A cell cannot hold \x01, which ends cells in the stored form; \x escapes need two hex
    // digits; b222 accepts only non-negative decimals up to its limit.
    const Case cases[] = {
        {"missing file", {"table", "cat", (dir / "missing").string()}, ""},
        {"not compressed", {"table", "cat", (dir / "junk.bz2").string()}, ""},
        {"bad escape", {"table", "make", "--columns", "2", out}, "a\\q\tb\n"},
        {"short hex escape", {"table", "make", "--columns", "2", out}, "a\\x4\n"},
        {"too many cells", {"table", "make", "--columns", "2", out}, "a\tb\tc\n"},
        {"terminator byte", {"table", "make", "--columns", "2", out}, "a\\x01\n"},
        {"bad column count", {"table", "make", "--columns", "x", out}, ""},
        {"no columns", {"table", "make", out}, ""},
        {"unknown command", {"table", "list"}, ""},
        {"bad number", {"b222", "encode", "12a"}, ""},
        {"negative number", {"b222", "encode", "-1"}, ""},
        {"too large", {"b222", "encode", "79228162514264337593543950335"}, ""},
        {"bad text", {"b222", "decode", "\\z"}, ""},
    };
    for (const auto& c : cases) {
        const auto r = Tool(c.args, c.input);
        EXPECT_EQ(r.exitCode, 2) << c.name;
        EXPECT_EQ(r.out, "") << c.name;
        ASSERT_FALSE(r.err.empty()) << c.name;
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << c.name << ": " << r.err;
    }
}

TEST(TndtoolB222Test, EncodeAndDecodeRoundTrip) {
    struct Case {
        const char* decimal;
        const char* text;
    };
    // 222 still encodes to one character and 223 already to two; the last case has no expected
    // text and is only round-tripped.
    const Case cases[] = {{"0", "!"},       {"5", "&"},
                          {"222", "\\xff"}, {"223", "\"\""},
                          {"300", "\"o"},   {"14329653645048357641297596416", nullptr}};
    for (const auto& c : cases) {
        const auto encoded = Tool({"b222", "encode", c.decimal});
        ASSERT_EQ(encoded.exitCode, 0) << encoded.err;
        if (c.text) {
            EXPECT_EQ(encoded.out, std::string(c.text) + "\n");
        }
        // Drops the trailing newline so decode gets just the text.
        std::string text = encoded.out.substr(0, encoded.out.size() - 1);
        const auto decoded = Tool({"b222", "decode", text});
        ASSERT_EQ(decoded.exitCode, 0) << decoded.err;
        EXPECT_EQ(decoded.out, std::string(c.decimal) + "\n");
    }
}

}  // namespace
}  // namespace tandrel
