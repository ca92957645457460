// Saving a hive that other processes write too, and that lives in the user's own files: a
// symlink, another owner, an export with other roots, saves killed half-way.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>

#include "platform/registry.h"
#include "tests/support/temp_dir.h"

namespace tandrel::platform {
namespace {

using test::ReadWholeFile;
using test::TempDir;
using test::TestDataDir;
using test::WriteWholeFile;
using namespace std::string_literals;

std::string Sz(std::u16string_view text) {
    // Expected data for string values, encoded through Utf16Bytes with its second argument true.
    return Utf16Bytes(text, true);
}

// Creates or opens the key, then writes a binary value. It returns the first status that is not
// success, so a refused save reaches the caller as that status.
std::int32_t Set(MachineRegistry& registry, RegKey root, const std::string& path,
                 const std::string& name, const std::string& data) {
    ScopedRegKey key(registry);
    const std::int32_t status = registry.CreateKey(root, path, key.Handle());
    if (status != kRegSuccess) return status;
    return registry.SetValue(key.Get(), name, kRegBinary, data);
}

// The value's data, or "<missing>".
std::string Get(MachineRegistry& registry, RegKey root, const std::string& path,
                const std::string& name) {
    // Prints "<missing>" both when the key will not open and when the value is absent; the value's
    // type is read but ignored.
    ScopedRegKey key(registry);
    if (registry.OpenKey(root, path, key.Handle()) != kRegSuccess) return "<missing>";
    std::uint32_t type = 0;
    std::string data;
    if (registry.QueryValue(key.Get(), name, type, data) != kRegSuccess) return "<missing>";
    return data;
}

// Lists one folder's entries, without recursing, so a test can check that a save left no extra
// files beside the hive.
std::set<std::string> Entries(const std::filesystem::path& folder) {
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder)) {
        names.insert(e.path().filename().string());
    }
    return names;
}

TEST(RegistrySaveTest, TwoWritersKeepEachOthersValues) {
    TempDir dir;
    WriteWholeFile(dir / "user.reg",
                   "WINE REGISTRY Version 2\n\n[Software\\\\Old] 0\n\"o\"=\"1\"\n");
    MachineRegistry first(dir.Path());
    MachineRegistry second(dir.Path());
    // Both have read the file before either writes.
    ASSERT_EQ(Get(first, kHkeyCurrentUser, "Software\\Old", "o"), "1\0"s);
    ASSERT_EQ(Get(second, kHkeyCurrentUser, "Software\\Old", "o"), "1\0"s);

    // The writes alternate between the two registries, and each one had read the file only before
    // any of them. Every value must still survive, so a save must merge with what is on disk
    // rather than overwrite it.
    ASSERT_EQ(Set(first, kHkeyCurrentUser, "Software\\A", "a", "first"), kRegSuccess);
    ASSERT_EQ(Set(second, kHkeyCurrentUser, "Software\\B", "b", "second"), kRegSuccess);
    ASSERT_EQ(Set(second, kHkeyCurrentUser, "Software\\A", "shared", "from second"), kRegSuccess);
    // The first registry writes "shared" last, so its value is the one a fresh reader sees.
    ASSERT_EQ(Set(first, kHkeyCurrentUser, "Software\\A", "shared", "from first"), kRegSuccess);

    // A third registry created after all saves sees only what reached the file.
    MachineRegistry reader(dir.Path());
    EXPECT_EQ(Get(reader, kHkeyCurrentUser, "Software\\Old", "o"), "1\0"s);
    EXPECT_EQ(Get(reader, kHkeyCurrentUser, "Software\\A", "a"), "first");
    EXPECT_EQ(Get(reader, kHkeyCurrentUser, "Software\\B", "b"), "second");
    EXPECT_EQ(Get(reader, kHkeyCurrentUser, "Software\\A", "shared"), "from first");
    // A writer sees what the other saved once it has saved itself.
    EXPECT_EQ(Get(first, kHkeyCurrentUser, "Software\\B", "b"), "second");
}

TEST(RegistrySaveTest, KeyDeletedByAnotherProcessRefusesWritesThroughOpenHandles) {
    TempDir dir;
    const auto file = dir / "system.reg";
    WriteWholeFile(file, "WINE REGISTRY Version 2\n\n[Gone] 0\n\"v\"=\"1\"\n[Kept] 0\n");
    MachineRegistry registry(dir.Path());
    ScopedRegKey gone(registry);
    ASSERT_EQ(registry.OpenKey(kHkeyLocalMachine, "Gone", gone.Handle()), kRegSuccess);
    // Another program writes the file without the key.
    WriteWholeFile(file, "WINE REGISTRY Version 2\n\n[Kept] 0\n\"k\"=\"2\"\n");

    // Writing to another key makes the registry save, and the save takes in the other program's
    // file without [Gone].
    ASSERT_EQ(Set(registry, kHkeyLocalMachine, "Kept", "mine", "x"), kRegSuccess);
    // The old handle to the vanished key refuses writes with kRegKeyDeleted.
    EXPECT_EQ(registry.SetValue(gone.Get(), "w", kRegBinary, "y"), kRegKeyDeleted);
    std::uint32_t type = 0;
    std::string data;
    // Reading through the same handle still succeeds.
    EXPECT_EQ(registry.QueryValue(gone.Get(), "v", type, data), kRegSuccess);
    ScopedRegKey reopened(registry);
    // The key is gone for new opens.
    EXPECT_EQ(registry.OpenKey(kHkeyLocalMachine, "Gone", reopened.Handle()), kRegNotFound);
    EXPECT_EQ(Get(registry, kHkeyLocalMachine, "Kept", "k"), "2\0"s);
    // The save did not bring the deleted key back.
    EXPECT_EQ(ReadWholeFile(file).find("[Gone]"), std::string::npos);
}

TEST(RegistrySaveTest, FileBrokenByAnotherProgramIsLeftAsItIs) {
    TempDir dir;
    const auto file = dir / "user.reg";
    MachineRegistry registry(dir.Path());
    // The first Set creates user.reg, so the hive is loaded before the file is broken.
    ASSERT_EQ(Set(registry, kHkeyCurrentUser, "Software\\T", "a", "1"), kRegSuccess);
    const std::string broken = "WINE REGISTRY Version 2\n[Software\\\\T] 0\n\"a\"=\"cut";
    WriteWholeFile(file, broken);
    // The next write is refused rather than saved over the broken file, which keeps its exact
    // bytes; LoadError names the file, the line and the cause.
    EXPECT_EQ(Set(registry, kHkeyCurrentUser, "Software\\T", "b", "2"), kRegAccessDenied);
    EXPECT_EQ(ReadWholeFile(file), broken);
    EXPECT_EQ(registry.UserHive().LoadError(),
              file.string() + ":3: unterminated string (written by another program)");
}

TEST(RegistrySaveTest, ConcurrentProcessesLoseNoValue) {
    TempDir dir;
    constexpr int kWriters = 3;
    constexpr int kValuesEach = 25;
    pid_t children[kWriters];
    // Three forked writers save to the same key at once, 25 distinct values each.
    for (int w = 0; w < kWriters; ++w) {
        children[w] = ::fork();
        ASSERT_GE(children[w], 0);
        if (children[w] == 0) {
            MachineRegistry registry(dir.Path());
            int failures = 0;
            for (int v = 0; v < kValuesEach; ++v) {
                const std::string name = "w" + std::to_string(w) + "v" + std::to_string(v);
                failures += Set(registry, kHkeyLocalMachine, "Software\\T", name, name) != 0;
            }
            ::_exit(failures);
        }
    }
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    // A fresh registry must find all 75 values, so no concurrent save dropped another's value.
    MachineRegistry registry(dir.Path());
    for (int w = 0; w < kWriters; ++w) {
        for (int v = 0; v < kValuesEach; ++v) {
            const std::string name = "w" + std::to_string(w) + "v" + std::to_string(v);
            EXPECT_EQ(Get(registry, kHkeyLocalMachine, "Software\\T", name), name);
        }
    }
}

TEST(RegistrySaveTest, SymlinkedHiveIsWrittenThroughToItsTarget) {
    TempDir dir;
    const auto machine = dir / "machine";
    const auto target = machine / "elsewhere" / "user.reg";
    WriteWholeFile(target, "WINE REGISTRY Version 2\n\n[Software\\\\Old] 0\n\"o\"=\"1\"\n");
    // A relative link that stays inside the machine folder.
    std::filesystem::create_symlink("elsewhere/user.reg", machine / "user.reg");

    MachineRegistry registry(machine);
    ASSERT_EQ(Set(registry, kHkeyCurrentUser, "Software\\New", "n", "x"), kRegSuccess);
    // The save wrote through the link instead of replacing it with a regular file.
    EXPECT_TRUE(std::filesystem::is_symlink(machine / "user.reg"));
    EXPECT_NE(ReadWholeFile(target).find("[Software\\\\New]"), std::string::npos);
    EXPECT_NE(ReadWholeFile(target).find("[Software\\\\Old]"), std::string::npos);
    // Neither folder gains a leftover file from the save.
    EXPECT_EQ(Entries(machine), (std::set<std::string>{"elsewhere", "user.reg"}));
    EXPECT_EQ(Entries(machine / "elsewhere"), std::set<std::string>{"user.reg"});
}

// A registry file that is a link out of the machine is not the machine's: it is neither read nor
// written, whichever way the link leads out.
TEST(RegistrySaveTest, AHiveLinkedOutOfTheMachineIsNeverWritten) {
    TempDir dir;
    const auto machine = dir / "machine";
    const auto target = dir / "elsewhere" / "user.reg";
    const std::string text = "WINE REGISTRY Version 2\n\n[Software\\\\Old] 0\n\"o\"=\"1\"\n";
    WriteWholeFile(target, text);
    std::filesystem::create_directories(machine);
    // Two links that both lead out of the machine folder: one relative through "..", one absolute.
    for (const std::filesystem::path& link :
         {std::filesystem::path("../elsewhere/user.reg"), std::filesystem::path(target)}) {
        // Drops the previous round's link; on the first round there is none and remove simply
        // returns false.
        std::filesystem::remove(machine / "user.reg");
        std::filesystem::create_symlink(link, machine / "user.reg");
        MachineRegistry registry(machine);
        // The file behind the link is not read, so its value is missing.
        EXPECT_EQ(Get(registry, kHkeyCurrentUser, "Software\\Old", "o"), "<missing>") << link;
        // Whether this write succeeds is not checked; only its effect on the file outside matters.
        static_cast<void>(Set(registry, kHkeyCurrentUser, "Software\\New", "n", "x"));
        EXPECT_EQ(ReadWholeFile(target), text) << link;
        EXPECT_EQ(Entries(dir / "elsewhere"), std::set<std::string>{"user.reg"}) << link;
    }
}

TEST(RegistrySaveTest, OwnerGroupAndModeAreKept) {
    // Changing a file's owner needs root, so the test skips otherwise.
    if (::geteuid() != 0) GTEST_SKIP() << "giving a file to another owner needs root";
    TempDir dir;
    const auto file = dir / "system.reg";
    WriteWholeFile(file, "WINE REGISTRY Version 2\n");
    // Owner and group ids other than root's, so keeping them cannot happen by chance.
    ASSERT_EQ(::chown(file.c_str(), 4321, 8765), 0);
    ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
    MachineRegistry registry(dir.Path());
    ASSERT_EQ(Set(registry, kHkeyLocalMachine, "Software\\T", "v", "x"), kRegSuccess);
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, 4321u);
    EXPECT_EQ(info.st_gid, 8765u);
    // The 07777 mask keeps the permission, setuid, setgid and sticky bits and drops the file type
    // bits.
    EXPECT_EQ(info.st_mode & 07777, 0640u);
}

TEST(RegistrySaveTest, ExportHoldingOtherRootsIsNeverRewritten) {
    TempDir dir;
    const std::string original = ReadWholeFile(TestDataDir() / "registry" / "regedit5.reg");
    WriteWholeFile(dir / "system.reg", original);
    MachineRegistry registry(dir.Path());
    // The export is readable as the machine hive.
    EXPECT_EQ(Get(registry, kHkeyLocalMachine, "Software\\Tandrel Test", "Plain"),
              "C:\\Path\\file.txt\0"s);
    // The write is refused, and the file keeps its exact bytes.
    EXPECT_EQ(Set(registry, kHkeyLocalMachine, "Software\\Tandrel Test", "v", "x"),
              kRegAccessDenied);
    EXPECT_EQ(ReadWholeFile(dir / "system.reg"), original);
}

TEST(RegistrySaveTest, LoneSurrogatesKeepTheirBytes) {
    TempDir dir;
    // A version 5 export: UTF-16LE with a lone high and a lone low surrogate in a string.
    const std::u16string text =
        u"\uFEFFWindows Registry Editor Version 5.00\r\n\r\n"
        u"[HKEY_LOCAL_MACHINE\\Software\\S]\r\n\"v\"=\"a\xD800z\xDC01\"\r\n";
    WriteWholeFile(dir / "system.reg", Utf16Bytes(text, false));
    // The value's data must hold both lone surrogates unchanged, before and after a save.
    const std::string want = Sz(u"a\xD800z\xDC01");
    {
        MachineRegistry registry(dir.Path());
        RegistryKey* key =
            registry.MachineHive().Find(registry.MachineHive().RootKey(), u"Software\\S");
        ASSERT_NE(key, nullptr);
        ASSERT_NE(key->FindValue(u"v"), nullptr);
        EXPECT_EQ(key->FindValue(u"v")->data, want);
        // Writing another value forces a save of the key, and v's bytes must come through that
        // save.
        ASSERT_EQ(Set(registry, kHkeyLocalMachine, "Software\\S", "w", "x"), kRegSuccess);
    }
    // A new registry rereads the file that the save wrote.
    MachineRegistry again(dir.Path());
    RegistryKey* key = again.MachineHive().Find(again.MachineHive().RootKey(), u"Software\\S");
    ASSERT_NE(key, nullptr);
    ASSERT_NE(key->FindValue(u"v"), nullptr);
    EXPECT_EQ(key->FindValue(u"v")->data, want);
}

TEST(RegistrySaveTest, KilledSavesLeaveNoFilesBehind) {
    TempDir dir;
    {
        // Large enough that a save cannot finish under the child's file size limit.
        MachineRegistry registry(dir.Path());
        // A 20000-byte value makes every later save of this hive larger than the children's
        // 4096-byte file size limit.
        ASSERT_EQ(Set(registry, kHkeyLocalMachine, "Software\\Big", "v", std::string(20000, 'b')),
                  kRegSuccess);
    }
    for (int kill = 0; kill < 3; ++kill) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // No core dump is written when the child is killed.
            const rlimit noCore{0, 0};
            ::setrlimit(RLIMIT_CORE, &noCore);
            // Writing past 4096 bytes raises SIGXFSZ, which kills the process by default, part-way
            // through its save.
            const rlimit small{4096, 4096};
            ::setrlimit(RLIMIT_FSIZE, &small);
            MachineRegistry registry(dir.Path());
            // This Set saves and is killed; _exit is reached only if the save stayed under the
            // limit.
            Set(registry, kHkeyLocalMachine, "Software\\Big", "k" + std::to_string(kill), "x");
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        // Each child must die of SIGXFSZ, which proves its save was cut off mid-write.
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << status;
    }
    MachineRegistry registry(dir.Path());
    // A later save in the parent still succeeds after three interrupted ones.
    ASSERT_EQ(Set(registry, kHkeyLocalMachine, "Software\\Big", "done", "x"), kRegSuccess);
    // Only the hive itself remains in the folder, with nothing left from the killed saves.
    EXPECT_EQ(Entries(dir.Path()), std::set<std::string>{"system.reg"});
    // No killed save reached the hive: k0 is not there.
    EXPECT_EQ(Get(registry, kHkeyLocalMachine, "Software\\Big", "k0"), "<missing>");
}

}  // namespace
}  // namespace tandrel::platform
