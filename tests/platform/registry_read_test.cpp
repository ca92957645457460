// Reading registry text as it comes from a file: in blocks that cut lines, UTF-16 units and
// wrapped hex values anywhere; keys in any order.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/registry_hive.h"
#include "tests/support/temp_dir.h"

namespace tandrel::platform {
namespace {

using test::ReadWholeFile;
using test::TestDataDir;
using namespace std::string_literals;

// The tree as saved; exports give no write times, so all are set alike first.
std::string Saved(RegistryKey& root, const RegistryParseResult& parsed) {
    // An explicit stack instead of recursion; the order of visits does not matter because every
    // key gets the same time.
    std::vector<RegistryKey*> keys{&root};
    while (!keys.empty()) {
        RegistryKey* key = keys.back();
        keys.pop_back();
        // Exports carry no write times while Wine files do, so both trees get time 1 before they
        // are compared as text.
        key->SetWriteTime(1);
        for (std::size_t i = 0; i < key->SubkeyCount(); ++i) keys.push_back(&key->Subkey(i));
    }
    // Architecture and relative-to path come from the parse result, so the header of the formatted
    // text matches the input.
    return FormatWineRegistry(root, HiveRoot::LocalMachine, parsed.arch, parsed.relativeTo);
}

struct PieceCase {
    const char* name;
    std::string text;
};

void PrintTo(const PieceCase& c, std::ostream* os) {
    *os << c.name;
}

class RegistryPieceTest : public ::testing::TestWithParam<PieceCase> {};

TEST_P(RegistryPieceTest, AnyCutOfTheBytesReadsTheSame) {
    const std::string& text = GetParam().text;
    RegistryKey whole(u"");
    // The whole text, parsed at once, is the reference that every chunked read must match.
    const RegistryParseResult expected = ParseRegistryText(text, HiveRoot::LocalMachine, whole);
    // Guards against test data that parses to nothing, where two empty trees would compare equal
    // trivially.
    ASSERT_GT(whole.SubkeyCount(), 0u);
    // Sizes 1 and 3 cut UTF-16 units and surrogate pairs at every byte offset. Size 7 falls at
    // varying places across line ends and wrapped hex. Size 64 spans several lines per piece.
    for (std::size_t piece : {1, 2, 3, 7, 64}) {
        RegistryKey root(u"");
        RegistryTextReader reader(HiveRoot::LocalMachine, root);
        // The last piece may be shorter; substr clamps the length at the end of the text.
        for (std::size_t at = 0; at < text.size(); at += piece) {
            reader.Feed(std::string_view(text).substr(at, piece));
        }
        const RegistryParseResult parsed = reader.Finish();
        // Error line and foreign key count are compared too, so a file that stops part-way must
        // stop at the same line for every cut.
        EXPECT_EQ(parsed.errorLine, expected.errorLine) << piece;
        EXPECT_EQ(parsed.foreignKeyCount, expected.foreignKeyCount) << piece;
        EXPECT_EQ(Saved(root, parsed), Saved(whole, expected)) << piece;
    }
}

std::string Utf16File(std::u16string_view text) {
    return Utf16Bytes(text, false);
}

INSTANTIATE_TEST_SUITE_P(
    Pieces, RegistryPieceTest,
    ::testing::Values(
        PieceCase{"Wine", ReadWholeFile(TestDataDir() / "registry" / "wine_system.reg")},
        PieceCase{"Regedit4", ReadWholeFile(TestDataDir() / "registry" / "regedit4.reg")},
        PieceCase{"Regedit5", ReadWholeFile(TestDataDir() / "registry" / "regedit5.reg")},
        // A pair and a lone surrogate of UTF-16, cut between their bytes and units.
        PieceCase{
            "Surrogates",
            Utf16File(u"\uFEFFWindows Registry Editor Version 5.00\r\n"
                      u"[HKEY_LOCAL_MACHINE\\S\U0001F600]\r\n\"\xD83D\"=\"\U0001F600\xDC00\"\r\n")},
        PieceCase{"Truncated", ReadWholeFile(TestDataDir() / "registry" / "truncated.reg")}),
    [](const auto& info) { return std::string(info.param.name); });

struct HexCase {
    const char* name;
    std::string lines;  // the value line and what continues it
    std::string data;   // the bytes read, when it parses
    int errorLine;
};

void PrintTo(const HexCase& c, std::ostream* os) {
    *os << c.name;
}

class RegistryWrappedHexTest : public ::testing::TestWithParam<HexCase> {};

TEST_P(RegistryWrappedHexTest, ReadsWrappedValuesAsOneLine) {
    const HexCase& c = GetParam();
    RegistryKey root(u"");
    const RegistryParseResult parsed = ParseRegistryText(
        "WINE REGISTRY Version 2\n[K] 0\n" + c.lines + "\"after\"=dword:00000001\n",
        HiveRoot::LocalMachine, root);
    EXPECT_EQ(parsed.errorLine, c.errorLine) << parsed.error;
    // Key K exists whether or not its value parsed, since the key line comes before the value.
    RegistryKey* key = root.FindSubkey(u"K");
    ASSERT_NE(key, nullptr);
    const RegistryValue* value = key->FindValue(u"v");
    if (c.errorLine == 0) {
        ASSERT_NE(value, nullptr);
        EXPECT_EQ(value->data, c.data);
    } else {
        // A value that fails anywhere in its wrapped lines is not kept in part.
        EXPECT_EQ(value, nullptr);
    }
    // The line after the value is read as a line of its own.
    EXPECT_NE(key->FindValue(u"after"), nullptr);
}

// In these literals "\\\n" is a backslash before a line end, which continues the value.
// ByteCutInTwo joins "0", "1,2" and "3" into "01,23", the bytes 0x01 and 0x23. TypeCutInTwo joins
// the type across lines the same way. A comma may end one line or start the next, but a trailing
// comma before the final line end is refused.
INSTANTIATE_TEST_SUITE_P(
    Hex, RegistryWrappedHexTest,
    ::testing::Values(HexCase{"CommaAtLineEnd", "\"v\"=hex:01,02,\\\n  03,04\n", "\x01\x02\x03\x04",
                              0},
                      HexCase{"CommaAtLineStart", "\"v\"=hex:01 \\\n ,02\n", "\x01\x02", 0},
                      HexCase{"ByteCutInTwo", "\"v\"=hex:0\\\n1,2\\\n3\n", "\x01\x23", 0},
                      HexCase{"TypeCutInTwo", "\"v\"=hex(\\\n7):41,\\\n00\n", "A\0"s, 0},
                      HexCase{"ManyLines", "\"v\"=hex:01,\\\n02,\\\n03,\\\n04,\\\n05\n",
                              "\x01\x02\x03\x04\x05", 0},
                      HexCase{"BadByteOnALaterLine", "\"v\"=hex:01,\\\n0g\n", "", 3},
                      HexCase{"TrailingComma", "\"v\"=hex:01,\\\n02,\n", "", 3},
                      HexCase{"BadType", "\"v\"=hex(zz\\\n):01\n", "", 3}),
    [](const auto& info) { return std::string(info.param.name); });

class RegistryKeyOrderTest : public ::testing::TestWithParam<const char*> {};

TEST_P(RegistryKeyOrderTest, SubkeysEnumerateInOrderWhateverTheFileOrder) {
    constexpr int kKeys = 200;
    std::vector<int> order(kKeys);
    for (int i = 0; i < kKeys; ++i) order[i] = i;
    const std::string how = GetParam();
    if (how == "reversed") std::reverse(order.begin(), order.end());
    // Puts the odd numbers first, in order, then the even ones: 1, 3, ..., 199, 0, 2, ..., 198.
    if (how == "interleaved") {
        std::stable_partition(order.begin(), order.end(), [](int i) { return i % 2 == 1; });
    }
    std::string text = "WINE REGISTRY Version 2\n";
    for (int i : order) {
        char line[64];
        // Names alternate case by i % 3: 0 gives "K000", 1 gives "k001", 2 gives "k002", 3 gives
        // "K003". The dword holds i itself.
        std::snprintf(line, sizeof line, "[P\\\\%s%03d] 0\n\"n\"=dword:%08x\n", i % 3 ? "k" : "K",
                      i, i);
        text += line;
    }
    RegistryKey root(u"");
    ASSERT_EQ(ParseRegistryText(text, HiveRoot::LocalMachine, root).errorLine, 0);
    // The file says "P"; finding it as "p" shows that lookup ignores case.
    RegistryKey& parent = *root.FindSubkey(u"p");
    ASSERT_EQ(parent.SubkeyCount(), static_cast<std::size_t>(kKeys));
    for (int i = 0; i < kKeys; ++i) {
        // Subkeys come out sorted by number whatever order the file gave, with case ignored in the
        // sort. Stored names keep mixed case, so both sides are upper-cased before comparing.
        EXPECT_EQ(RegistryUpper(parent.Subkey(i).Name()),
                  RegistryUpper(u"K") + std::u16string(1, u'0' + i / 100) +
                      std::u16string(1, u'0' + i / 10 % 10) + std::u16string(1, u'0' + i % 10));
    }
    // Removing every other key and adding one back keeps lookups and order right.
    for (int i = 0; i < kKeys; i += 2) {
        char name[8];
        std::snprintf(name, sizeof name, "k%03d", i);
        // Widens the four ASCII characters one by one into the UTF-16 name.
        ASSERT_TRUE(parent.RemoveSubkey(std::u16string(name, name + 4)));
    }
    // Adding K000 back gives 100 odd keys plus one, and it sorts first again.
    parent.AddSubkey(u"K000");
    ASSERT_EQ(parent.SubkeyCount(), static_cast<std::size_t>(kKeys / 2 + 1));
    EXPECT_EQ(parent.Subkey(0).Name(), u"K000");
    EXPECT_EQ(parent.Subkey(1).Name(), u"k001");
    // The last odd key, stored as "k199", is found as "K199" at index 100: K000 is at 0 and the
    // 100 odd keys fill indices 1 to 100.
    EXPECT_EQ(parent.FindSubkey(u"K199"), &parent.Subkey(kKeys / 2));
    EXPECT_EQ(parent.FindSubkey(u"k002"), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Orders, RegistryKeyOrderTest,
                         ::testing::Values("in_order", "reversed", "interleaved"));

TEST(RegistryReadTest, OptionsThisProgramDoesNotUseSurviveASave) {
    // "#dyn" and "#flags=3" are options of Wine's format that must be written back as read.
    const std::string text =
        "WINE REGISTRY Version 2\n[K] 0\n#time=1d0\n#dyn\n#flags=3\n\"v\"=\"x\"\n";
    RegistryKey root(u"");
    const RegistryParseResult parsed = ParseRegistryText(text, HiveRoot::LocalMachine, root);
    ASSERT_EQ(parsed.errorLine, 0);
    const std::string saved = Saved(root, parsed);
    // The expected text starts after the time line, because Saved resets every write time to 1.
    EXPECT_NE(saved.find("\n#dyn\n#flags=3\n\"v\"=\"x\"\n"), std::string::npos) << saved;
}

}  // namespace
}  // namespace tandrel::platform
