// What a registry file may hold before it is refused: how deep keys nest, how long key names
// are, how large the file is; and that whatever is accepted is saved and freed on a small stack.

#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "platform/registry_hive.h"
#include "tests/support/temp_dir.h"

namespace tandrel::platform {
namespace {

using test::ReadWholeFile;
using test::TempDir;
using test::WriteWholeFile;

// "[a\\a\\...]" with `depth` names, in Wine's format.
std::string WineKeyOfDepth(std::size_t depth, std::string_view name = "a") {
    // The opening bracket starts a key line in Wine's format; for depth 3 with the default name
    // the whole line is "[a\\a\\a] 0\n".
    std::string line = "[";
    for (std::size_t i = 0; i < depth; ++i) {
        // The separator is two backslash characters, because Wine's format escapes the backslash
        // in key names, and it goes only between names, so depth 1 gives "[a] 0".
        if (i > 0) line += "\\\\";
        line += name;
    }
    // A key line in Wine's format ends with a number after the bracket; zero is enough here
    // because only the path is under test.
    return line + "] 0\n";
}

struct LimitCase {
    const char* name;
    std::string text;
    int errorLine;  // 0 when the file is accepted
    // Substring expected in the parse error; an empty substring is found in any message, so for
    // accepted cases only errorLine really counts.
    const char* error;
};

// Lets gtest print a case by its name alone, so a failure does not dump a text of up to a million
// characters.
void PrintTo(const LimitCase& c, std::ostream* os) {
    *os << c.name;
}

class RegistryLimitTest : public ::testing::TestWithParam<LimitCase> {};

TEST_P(RegistryLimitTest, KeysBeyondWindowsLimitsAreRefused) {
    const LimitCase& c = GetParam();
    RegistryKey root(u"");
    const RegistryParseResult parsed = ParseRegistryText(c.text, HiveRoot::LocalMachine, root);
    EXPECT_EQ(parsed.errorLine, c.errorLine) << parsed.error;
    EXPECT_NE(parsed.error.find(c.error), std::string::npos) << parsed.error;
    if (c.errorLine != 0) {
        // Only for refused cases: the refused key must leave no partial chain of parents in the
        // tree.
        EXPECT_EQ(root.SubkeyCount(), 0u) << "nothing of the key is kept";
    }
}

const std::string kWine = "WINE REGISTRY Version 2\n";
const std::string kExport = "Windows Registry Editor Version 5.00\n\n";

// Builds "[root\k\k...]" with `depth` components after the root name, plus one value; for depth 2
// the line is "[HKEY_LOCAL_MACHINE\k\k]".
std::string ExportKeyOfDepth(std::string_view root, std::size_t depth) {
    std::string line = "[" + std::string(root);
    for (std::size_t i = 0; i < depth; ++i) line += "\\k";
    return line + "]\n\"v\"=dword:00000001\n";
}

// Cases sit on both sides of each limit: 512 levels pass and 513 fail, 255-character names pass
// and 256 fail. The 100000-level and million-character cases show the same message far past the
// limit. HKEY_CLASSES_ROOT fails already at 511 because its keys start two levels down.
INSTANTIATE_TEST_SUITE_P(
    Limits, RegistryLimitTest,
    ::testing::Values(
        LimitCase{"Depth512", kWine + WineKeyOfDepth(512), 0, ""},
        LimitCase{"Depth513", kWine + WineKeyOfDepth(513), 2, "deeper than 512"},
        LimitCase{"Depth100000", kWine + WineKeyOfDepth(100000), 2, "deeper than 512"},
        LimitCase{"ExportDepth513", kExport + ExportKeyOfDepth("HKEY_LOCAL_MACHINE", 513), 3,
                  "deeper than 512"},
        // Classes keys sit two levels down, under Software\Classes.
        LimitCase{"ClassesDepth511", kExport + ExportKeyOfDepth("HKEY_CLASSES_ROOT", 511), 3,
                  "deeper than 512"},
        LimitCase{"Name255", kWine + WineKeyOfDepth(2, std::string(255, 'n')), 0, ""},
        LimitCase{"Name256", kWine + WineKeyOfDepth(2, std::string(256, 'n')), 2,
                  "longer than 255"},
        LimitCase{"NameOfAMillion", kWine + WineKeyOfDepth(1, std::string(1000000, 'n')), 2,
                  "longer than 255"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RegistryLimitTest, TooDeepFileStaysReadOnlyAndNamesItsLine) {
    TempDir dir;
    const auto file = dir / "system.reg";
    const std::string original = kWine + "[Good] 0\n\"v\"=\"x\"\n" + WineKeyOfDepth(100000);
    WriteWholeFile(file, original);
    RegistryHive hive(file, HiveRoot::LocalMachine);
    EXPECT_EQ(hive.LoadError(), file.string() + ":4: key nested deeper than 512 levels");
    EXPECT_FALSE(hive.Writable());
    // What was read before the bad line stays visible, but Writable is false and Save is refused,
    // so the file on disk keeps its exact bytes.
    EXPECT_NE(hive.Find(hive.RootKey(), u"Good"), nullptr);
    EXPECT_EQ(hive.Save(), kRegAccessDenied);
    EXPECT_EQ(ReadWholeFile(file), original);
}

TEST(RegistryLimitTest, FileBeyondTheSizeLimitIsRefusedUnread) {
    TempDir dir;
    const auto file = dir / "system.reg";
    WriteWholeFile(file, kWine + "[Software] 0\n");
    // Sparse: the size is what counts, nothing needs to be written.
    ASSERT_EQ(::truncate(file.c_str(), static_cast<off_t>(kMaxHiveFileSize + 1)), 0);
    RegistryHive hive(file, HiveRoot::LocalMachine);
    // The message gives the file's own size in bytes, taken from the file rather than from what
    // was read.
    EXPECT_EQ(hive.LoadError(), file.string() + ": " + std::to_string(kMaxHiveFileSize + 1) +
                                    " bytes, more than the 256 MiB a registry file may have");
    EXPECT_FALSE(hive.Writable());
    // Not even the [Software] key at the start of the file is loaded, so the file is refused
    // before any parsing.
    EXPECT_EQ(hive.RootKey().SubkeyCount(), 0u);
}

TEST(RegistryLimitTest, KeysAreCreatedAtMost512Deep) {
    TempDir dir;
    RegistryHive hive(dir / "system.reg", HiveRoot::LocalMachine);
    std::u16string path = u"Top";
    // "Top" plus kMaxKeyDepth - 1 further "\k" components makes a path exactly kMaxKeyDepth levels
    // deep.
    for (std::size_t i = 1; i < kMaxKeyDepth; ++i) path += u"\\k";
    RegistryKey* key = nullptr;
    ASSERT_EQ(hive.CreateKey(hive.RootKey(), path, key), kRegSuccess);
    EXPECT_EQ(key->Depth(), kMaxKeyDepth);
    RegistryKey* deeper = nullptr;
    EXPECT_EQ(hive.CreateKey(*key, u"one\\more", deeper), kRegInvalidParameter);
    EXPECT_EQ(key->SubkeyCount(), 0u);
    // A second hive over the same file shows that the created path reached disk and reads back
    // without tripping the depth limit.
    RegistryHive reloaded(dir / "system.reg", HiveRoot::LocalMachine);
    EXPECT_EQ(reloaded.LoadError(), "");
    EXPECT_NE(reloaded.Find(reloaded.RootKey(), path), nullptr);
}

// Runs `work` on a thread whose stack is far smaller than a deep tree would need if any part
// of the work recursed once per level.
void OnSmallStack(const std::function<void()>& work) {
    pthread_attr_t attr;
    ASSERT_EQ(pthread_attr_init(&attr), 0);
    // 256 KiB of stack; one frame per level for 100000 levels would overflow it and crash the
    // test.
    ASSERT_EQ(pthread_attr_setstacksize(&attr, 256 * 1024), 0);
    pthread_t thread;
    // A lambda without captures converts to the plain function pointer that pthread_create takes;
    // it calls `work` through the void* argument.
    auto run = [](void* arg) -> void* {
        (*static_cast<const std::function<void()>*>(arg))();
        return nullptr;
    };
    // pthread_create takes a non-const void*; the thread only calls `work` through a const
    // pointer, so the const_cast changes nothing it reads or writes.
    ASSERT_EQ(pthread_create(&thread, &attr, run, const_cast<std::function<void()>*>(&work)), 0);
    // Joining before returning keeps `work` and everything it captures alive for the whole run of
    // the thread.
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
}

TEST(RegistryLimitTest, DeepTreesAreSavedAndFreedWithoutRecursion) {
    constexpr std::size_t kDepth = 100000;
    std::size_t lines = 0;
    std::size_t bytes = 0;
    OnSmallStack([&] {
        auto root = std::make_unique<RegistryKey>(u"");
        RegistryKey* key = root.get();
        // Builds the 100000-level chain with a loop, since each AddSubkey returns the new child,
        // so the test itself never recurses.
        for (std::size_t i = 0; i < kDepth; ++i) key = &key->AddSubkey(u"k");
        key->SetValue({u"v", kRegDword, std::string(4, '\1')});
        const std::string text = FormatWineRegistry(*root, HiveRoot::LocalMachine, "", "");
        bytes = text.size();
        for (char c : text) lines += c == '\n';
        // Frees the whole tree inside the small-stack thread, so destroying the chain is tested as
        // well as formatting it.
        root.reset();
    });
    // Header, relative-to line, blank line, the key, its time and its value.
    EXPECT_EQ(lines, 6u);
    // The key's path is written in full, at about three characters ("\\k") per level, so the text
    // must be longer than three bytes per level.
    EXPECT_GT(bytes, kDepth * 3);
}

}  // namespace
}  // namespace tandrel::platform
