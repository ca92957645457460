#include "platform/registry_hive.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace tandrel::platform {
namespace {

using test::ReadWholeFile;
using test::TempDir;
using test::TestDataDir;
using test::WriteWholeFile;

std::string Bytes(std::u16string_view text, bool withNul = true) {
    return Utf16Bytes(text, withNul);
}

std::string Dword(std::uint32_t v) {
    return std::string{static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                       static_cast<char>(v >> 24)};
}

std::string Blob() {
    std::string blob;
    for (int i = 1; i <= 20; ++i) blob.push_back(static_cast<char>(i));
    return blob;
}

// What every sample file holds under Software\Tandrel Test, whatever its format.
const std::vector<RegistryValue>& CoreValues() {
    static const std::vector<RegistryValue> values = {
        {u"", kRegSz, Bytes(u"default text")},
        {u"Plain", kRegSz, Bytes(u"C:\\Path\\file.txt")},
        {u"Count", kRegDword, Dword(42)},
        {u"Blob", kRegBinary, Blob()},
        {u"Expand", kRegExpandSz, Bytes(u"%SystemRoot%\\inf")},
        {u"Multi", kRegMultiSz, Bytes(std::u16string(u"first\0second\0", 13))},
        {u"Name", kRegSz, Bytes(u"Caf\u00e9 \u2122")},
    };
    return values;
}

void ExpectCore(RegistryHive& hive) {
    RegistryKey* key = hive.Find(hive.RootKey(), u"software\\TANDREL TEST");
    ASSERT_NE(key, nullptr);
    const std::vector<RegistryValue> values = key->Values();
    ASSERT_EQ(values.size(), CoreValues().size());
    for (std::size_t i = 0; i < CoreValues().size(); ++i) {
        const RegistryValue& want = CoreValues()[i];
        const RegistryValue& got = values[i];
        EXPECT_EQ(got.name, want.name) << "value " << i;
        EXPECT_EQ(got.type, want.type) << "value " << i;
        EXPECT_EQ(got.data, want.data) << "value " << i;
    }
    ASSERT_EQ(key->SubkeyCount(), 1u);
    EXPECT_EQ(key->Subkey(0).Name(), u"Sub");
}

struct FormatCase {
    const char* file;
    RegistryFileFormat format;
    bool otherRoots;  // holds keys of other roots, so it is never rewritten
};

void PrintTo(const FormatCase& c, std::ostream* os) {
    *os << c.file;
}

class RegistryFormatTest : public ::testing::TestWithParam<FormatCase> {};

TEST_P(RegistryFormatTest, ReadsTheSampleAndSavesItBackInWineFormat) {
    TempDir dir;
    const auto file = dir / "system.reg";
    const std::string original = ReadWholeFile(TestDataDir() / "registry" / GetParam().file);
    WriteWholeFile(file, original);
    {
        RegistryHive hive(file, HiveRoot::LocalMachine);
        EXPECT_EQ(hive.LoadError(), "");
        EXPECT_EQ(hive.ParseResult().format, GetParam().format);
        ExpectCore(hive);
        if (GetParam().otherRoots) {
            EXPECT_EQ(hive.Save(), kRegAccessDenied);
            EXPECT_EQ(ReadWholeFile(file), original);
            return;
        }
        ASSERT_EQ(hive.Save(), kRegSuccess);
    }
    EXPECT_TRUE(ReadWholeFile(file).starts_with("WINE REGISTRY Version 2\n"));
    RegistryHive reloaded(file, HiveRoot::LocalMachine);
    EXPECT_EQ(reloaded.LoadError(), "");
    EXPECT_EQ(reloaded.ParseResult().format, RegistryFileFormat::Wine);
    ExpectCore(reloaded);
    // No temporary file is left beside the hive.
    int entries = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.Path()))
        ++entries;
    EXPECT_EQ(entries, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Formats, RegistryFormatTest,
    ::testing::Values(FormatCase{"wine_system.reg", RegistryFileFormat::Wine, false},
                      FormatCase{"regedit4.reg", RegistryFileFormat::Regedit4, true},
                      FormatCase{"regedit5.reg", RegistryFileFormat::Regedit5, true}),
    [](const auto& info) {
        std::string name = info.param.file;
        return name.substr(0, name.find('.'));
    });

TEST(RegistryHiveTest, ExportsKeepOnlyTheirOwnRootAndApplyDeletions) {
    TempDir dir;
    const auto file = dir / "system.reg";
    WriteWholeFile(file, ReadWholeFile(TestDataDir() / "registry" / "regedit5.reg"));
    RegistryHive hive(file, HiveRoot::LocalMachine);
    EXPECT_EQ(hive.ParseResult().foreignKeyCount, 1);
    EXPECT_NE(hive.LoadWarning().find("system.reg:"), std::string::npos);
    EXPECT_EQ(hive.Find(hive.RootKey(), u"Software\\Tandrel Test\\Gone"), nullptr);
    // HKEY_CLASSES_ROOT keys live under Software\Classes of the machine.
    RegistryKey* tnd = hive.Find(hive.RootKey(), u"Software\\Classes\\.tnd");
    ASSERT_NE(tnd, nullptr);
    ASSERT_EQ(tnd->Values().size(), 1u);
    EXPECT_EQ(tnd->Values()[0].data, Bytes(u"TandrelFile"));

    // The same export read as the user's hive keeps only HKEY_CURRENT_USER keys (none here).
    RegistryHive user(file, HiveRoot::CurrentUser);
    EXPECT_EQ(user.RootKey().SubkeyCount(), 0u);
    EXPECT_EQ(user.ParseResult().foreignKeyCount, 7);
}

struct EscapeCase {
    const char* name;
    std::string wine;  // the text between the quotes in a Wine file
    std::u16string text;
};

void PrintTo(const EscapeCase& c, std::ostream* os) {
    *os << c.name;
}

class RegistryEscapeTest : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(RegistryEscapeTest, ReadsWineEscapesAndWritesThemBack) {
    const std::string file = "WINE REGISTRY Version 2\n[K] 0\n\"v\"=\"" + GetParam().wine + "\"\n";
    RegistryKey root(u"");
    const RegistryParseResult parsed = ParseRegistryText(file, HiveRoot::LocalMachine, root);
    ASSERT_EQ(parsed.errorLine, 0) << parsed.error;
    const RegistryValue* value = root.Subkey(0).FindValue(u"v");
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(value->data, Bytes(GetParam().text));

    // Written and read again, the string is the same.
    RegistryKey again(u"");
    const std::string written = FormatWineRegistry(root, HiveRoot::LocalMachine, "", "");
    ASSERT_EQ(ParseRegistryText(written, HiveRoot::LocalMachine, again).errorLine, 0) << written;
    EXPECT_EQ(again.Subkey(0).FindValue(u"v")->data, Bytes(GetParam().text)) << written;
}

INSTANTIATE_TEST_SUITE_P(Escapes, RegistryEscapeTest,
                         ::testing::Values(EscapeCase{"BackslashAndQuote", R"(a\\b\"c)",
                                                      u"a\\b\"c"},
                                           EscapeCase{"Controls", R"(\n\r\t)", u"\n\r\t"},
                                           EscapeCase{"NulThenDigit", R"(x\0y\x00001)",
                                                      std::u16string(u"x\0y\0"
                                                                     u"1",
                                                                     5)},
                                           EscapeCase{"Octal", R"(\101\60)", u"A0"},
                                           EscapeCase{"HexShortAndLong", R"(\xe9!\x2122\x00e9a)",
                                                      u"\u00e9!\u2122\u00e9a"},
                                           EscapeCase{"Utf8Literal", "caf\xC3\xA9", u"caf\u00e9"}),
                         [](const auto& info) { return std::string(info.param.name); });

struct BrokenCase {
    const char* name;
    std::string text;
    int line;
};

void PrintTo(const BrokenCase& c, std::ostream* os) {
    *os << c.name;
}

class RegistryBrokenTest : public ::testing::TestWithParam<BrokenCase> {};

TEST_P(RegistryBrokenTest, NamesTheFirstBadLine) {
    RegistryKey root(u"");
    const RegistryParseResult parsed =
        ParseRegistryText(GetParam().text, HiveRoot::LocalMachine, root);
    EXPECT_EQ(parsed.errorLine, GetParam().line) << parsed.error;
    EXPECT_FALSE(parsed.error.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Broken, RegistryBrokenTest,
    ::testing::Values(
        BrokenCase{"UnknownFormat", "REGEDIT5\n[HKEY_LOCAL_MACHINE\\A]\n", 1},
        BrokenCase{"UnterminatedString", "WINE REGISTRY Version 2\n[A] 0\n\"v\"=\"abc\n", 3},
        BrokenCase{"KeyWithoutBracket", "WINE REGISTRY Version 2\n\n[A\\\\B 0\n", 3},
        BrokenCase{"BadDword", "REGEDIT4\n[HKEY_LOCAL_MACHINE\\A]\n\"v\"=dword:12x\n", 3},
        BrokenCase{"BadHexByte", "REGEDIT4\n[HKEY_LOCAL_MACHINE\\A]\n\"v\"=hex:01,zz\n", 3},
        BrokenCase{"ContinuationAtEnd", "WINE REGISTRY Version 2\n[A] 0\n\"v\"=hex:01,\\\n", 3},
        BrokenCase{"ValueBeforeAnyKey", "WINE REGISTRY Version 2\n\"v\"=\"x\"\n", 2},
        BrokenCase{"StrayText", "WINE REGISTRY Version 2\n[A] 0\nnonsense\n", 3}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RegistryHiveTest, BrokenFileStaysReadableAndIsNeverWritten) {
    TempDir dir;
    const auto file = dir / "system.reg";
    const std::string original = ReadWholeFile(TestDataDir() / "registry" / "truncated.reg");
    WriteWholeFile(file, original);
    RegistryHive hive(file, HiveRoot::LocalMachine);
    EXPECT_EQ(hive.LoadError(), file.string() + ":9: unterminated string");
    EXPECT_FALSE(hive.Writable());
    RegistryKey* key = hive.Find(hive.RootKey(), u"Software\\Tandrel Test");
    ASSERT_NE(key, nullptr);
    EXPECT_NE(key->FindValue(u"Kept"), nullptr);

    EXPECT_EQ(hive.SetValue(*key, {u"New", kRegSz, Bytes(u"x")}), kRegAccessDenied);
    EXPECT_EQ(key->FindValue(u"New"), nullptr);
    EXPECT_EQ(hive.Save(), kRegAccessDenied);
    EXPECT_EQ(ReadWholeFile(file), original);
}

TEST(RegistryHiveTest, SubkeysEnumerateByUpperCasedNameValuesInFileOrder) {
    const std::string file =
        "WINE REGISTRY Version 2\n"
        "[K\\\\zeta] 0\n[K\\\\Beta] 0\n[K\\\\_under] 0\n[K\\\\alpha] 0\n[K\\\\\\xe9t\\xe9] 0\n"
        "[K\\\\BETA\\\\x] 0\n"
        "[K] 0\n\"z\"=\"1\"\n\"a\"=\"2\"\n\"m\"=\"3\"\n";
    RegistryKey root(u"");
    ASSERT_EQ(ParseRegistryText(file, HiveRoot::LocalMachine, root).errorLine, 0);
    RegistryKey& k = *root.FindSubkey(u"k");
    std::vector<std::u16string> names;
    for (std::size_t i = 0; i < k.SubkeyCount(); ++i) names.push_back(k.Subkey(i).Name());
    // "_" (0x5F) sorts after the capitals; "É" (0xC9) after everything ASCII.
    EXPECT_EQ(names, (std::vector<std::u16string>{u"alpha", u"Beta", u"zeta", u"_under",
                                                  u"\u00e9t\u00e9"}));
    EXPECT_EQ(k.FindSubkey(u"\u00c9T\u00c9"), &k.Subkey(4));

    k.SetValue({u"B", kRegSz, Bytes(u"new")});
    k.SetValue({u"A", kRegSz, Bytes(u"changed")});
    std::vector<std::u16string> values;
    for (const auto& v : k.Values()) values.push_back(v.name);
    EXPECT_EQ(values, (std::vector<std::u16string>{u"z", u"a", u"m", u"B"}));
    EXPECT_EQ(k.FindValue(u"a")->data, Bytes(u"changed"));
}

TEST(RegistryHiveTest, LinkKeysAreFollowed) {
    TempDir dir;
    const auto file = dir / "system.reg";
    std::string target;
    for (char c : std::string("\\Registry\\Machine\\System\\ControlSet001")) {
        char hex[8];
        std::snprintf(hex, sizeof hex, "%s%02x,00", target.empty() ? "" : ",", c);
        target += hex;
    }
    WriteWholeFile(file,
                   "WINE REGISTRY Version 2\n"
                   "[System\\\\ControlSet001\\\\Services\\\\tnd] 0\n\"Start\"=dword:00000003\n"
                   "[System\\\\CurrentControlSet] 0\n#link\n\"SymbolicLinkValue\"=hex(6):" +
                       target + "\n");
    RegistryHive hive(file, HiveRoot::LocalMachine);
    ASSERT_EQ(hive.LoadError(), "");
    RegistryKey* service = hive.Find(hive.RootKey(), u"System\\CurrentControlSet\\Services\\tnd");
    ASSERT_NE(service, nullptr);
    EXPECT_EQ(service, hive.Find(hive.RootKey(), u"System\\ControlSet001\\Services\\tnd"));

    // Created through the link, saved, and the link survives the save.
    RegistryKey* created = nullptr;
    ASSERT_EQ(hive.CreateKey(hive.RootKey(), u"System\\CurrentControlSet\\Services\\new", created),
              kRegSuccess);
    RegistryHive reloaded(file, HiveRoot::LocalMachine);
    EXPECT_NE(reloaded.Find(reloaded.RootKey(), u"System\\ControlSet001\\Services\\new"), nullptr);
    EXPECT_TRUE(
        reloaded.Find(reloaded.RootKey(), u"System")->FindSubkey(u"CurrentControlSet")->IsLink());
}

}  // namespace
}  // namespace tandrel::platform
