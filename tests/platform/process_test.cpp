/*
 * Checks how StartProgram launches a file. An ELF file runs directly and a script runs through its
 * #! interpreter even without an exec bit. A file beginning MZ runs under a wine found on PATH,
 * and a missing Tandrel.EXE starts the tandrel beside it. Anything that cannot start gives pid 0.
 * A child program records its arguments into the file named by TANDREL_CHILD_RECORD, which the
 * fixture sets for every test, and can also exit with a chosen code, sleep, or record inherited
 * descriptors. Further tests cover WaitForProgram's exit codes, reaping of unwaited children,
 * OpenWithShell's report on its opener, and FindOnPath.
 */
#include "platform/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/child_program.h"
#include "tests/support/temp_dir.h"

namespace tandrel::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::ReadWholeFile;
using test::TempDir;
using test::WriteWholeFile;

using test::ScopedEnv;
using test::SplitRecord;

const fs::path& kChild = test::ChildProgram();

class ProcessTest : public ::testing::Test {
protected:
    // The child's arguments once it has ended.
    std::vector<std::string> Recorded(pid_t pid) {
        EXPECT_NE(pid, 0);
        if (pid == 0) return {};
        EXPECT_EQ(WaitForProgram(pid, 20s), 0);
        return SplitRecord(ReadWholeFile(record_));
    }

    fs::path Copy(const fs::path& from, const std::string& name, fs::perms perms) {
        const fs::path to = tmp_ / name;
        fs::copy_file(from, to);
        fs::permissions(to, perms);
        return to;
    }

    TempDir tmp_;
    fs::path record_ = tmp_ / "argv.rec";
    // Declared after record_, so it is built from a path that is already set.
    ScopedEnv recordEnv_{"TANDREL_CHILD_RECORD", record_.string()};
};

using Args = std::vector<std::string>;

TEST_F(ProcessTest, ElfGetsExactlyItsArguments) {
    // Empty strings, spaces and quotes arrive unchanged, so no shell splitting or quoting stands
    // between StartProgram and the child.
    const Args args{"/auto", "two words", "", "quote\"d"};
    EXPECT_EQ(Recorded(StartProgram(kChild, args)), args);
}

TEST_F(ProcessTest, MissingExeStartsNameWithoutExtension) {
    Copy(kChild, "tandrel", fs::perms::owner_all);
    EXPECT_EQ(Recorded(StartProgram(tmp_ / "Tandrel.EXE", {"/auto"})), Args{"/auto"});
}

TEST_F(ProcessTest, ScriptRunsThroughItsInterpreter) {
    const struct {
        const char* name;
        std::string header;
        Args expectedBeforeScript;
    } cases[] = {
        {"plain", "#!" + kChild.string() + "\n", {}},
        {"argument", "#! " + kChild.string() + "  -x  y \r\n", {"-x  y"}},
    };
    // Spaces after #! are skipped. The text after the interpreter path becomes one argument with
    // its inner spaces kept and its outer spaces and the \r\n trimmed: "  -x  y \r\n" gives "-x
    // y". The script path and then the given arguments follow.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path script = tmp_ / c.name;
        WriteWholeFile(script, c.header + "ignored body\n");
        fs::permissions(script, fs::perms::owner_read | fs::perms::owner_write);  // no exec bit
        Args expected = c.expectedBeforeScript;
        expected.push_back(script.string());
        expected.push_back("a b");
        EXPECT_EQ(Recorded(StartProgram(script, {"a b"})), expected);
        // Removed between cases, so the second case does not read the first's record.
        fs::remove(record_);
    }
}

TEST_F(ProcessTest, WindowsProgramRunsUnderWineFromPath) {
    const fs::path bin = tmp_ / "bin";
    fs::create_directory(bin);
    fs::copy_file(kChild, bin / "wine");
    const fs::path exe = tmp_ / "setup.exe";
    // Eight bytes beginning MZ are enough to make the file run as wine followed by the file path
    // and its arguments.
    WriteWholeFile(exe, std::string("MZ\x90\0\3\0\0\0", 8));
    ScopedEnv path("PATH", bin.string());
    EXPECT_EQ(Recorded(StartProgram(exe, {"/s"})), (Args{exe.string(), "/s"}));
}

// Each name must give pid 0. They are an MZ file with no wine on PATH, plain text, an empty file,
// a #! line with no interpreter, a file without an exec bit, a missing interpreter, missing names
// with and without .exe, and a folder. The absent record shows that no child ran.
TEST_F(ProcessTest, NotStarted) {
    const fs::path empty = tmp_ / "empty-bin";
    fs::create_directory(empty);
    WriteWholeFile(tmp_ / "setup.exe", "MZ rest");
    WriteWholeFile(tmp_ / "readme.txt", "just text");
    WriteWholeFile(tmp_ / "empty", "");
    WriteWholeFile(tmp_ / "blank.sh", "#!   \n");
    Copy(kChild, "no-exec-bit", fs::perms::owner_read);
    WriteWholeFile(tmp_ / "bad-interpreter", "#!" + (tmp_ / "missing").string() + "\n");
    ScopedEnv path("PATH", empty.string());  // no wine
    for (const char* name : {"setup.exe", "readme.txt", "empty", "blank.sh", "no-exec-bit",
                             "bad-interpreter", "missing", "missing.exe", "empty-bin"}) {
        EXPECT_EQ(StartProgram(tmp_ / name, {}), 0) << name;
    }
    EXPECT_FALSE(fs::exists(record_));
}

TEST_F(ProcessTest, ChildSeesNoInheritedDescriptors) {
    const int leaked = ::open(kChild.c_str(), O_RDONLY);  // deliberately without O_CLOEXEC
    ASSERT_GE(leaked, 0);
    const fs::path fds = tmp_ / "fds.rec";
    ScopedEnv env("TANDREL_CHILD_FD_RECORD", fds.string());
    // The descriptor stays open while the child starts; the child writes the descriptors it
    // inherited to fds.rec, which must stay empty.
    Recorded(StartProgram(kChild, {}));
    ::close(leaked);
    EXPECT_EQ(ReadWholeFile(fds), "");
}

TEST_F(ProcessTest, ExitCodeAndReaping) {
    ScopedEnv code("TANDREL_CHILD_EXIT", "7");
    const pid_t pid = StartProgram(kChild, {});
    ASSERT_NE(pid, 0);
    EXPECT_EQ(WaitForProgram(pid, 20s), 7);
    EXPECT_EQ(WaitForProgram(pid, 0ms), std::nullopt);  // already collected

    // An ended child that nobody waits for stays a zombie only until the next sweep.
    const pid_t other = StartProgram(kChild, {});
    ASSERT_NE(other, 0);
    // In /proc/<pid>/stat the state follows the parenthesised command name, so ") Z " marks a
    // zombie. The loop polls up to 2000 times 5 ms, ten seconds in all.
    const fs::path stat = "/proc/" + std::to_string(other) + "/stat";
    for (int i = 0; i < 2000 && ReadWholeFile(stat).find(") Z ") == std::string::npos; ++i) {
        std::this_thread::sleep_for(5ms);
    }
    ASSERT_NE(ReadWholeFile(stat).find(") Z "), std::string::npos);
    // The sweep collects at least that child, after which its /proc entry is gone.
    EXPECT_GE(ReapFinishedPrograms(), 1);
    EXPECT_FALSE(fs::exists(stat));
}

struct OpenCase {
    const char* name;
    std::optional<std::string> opener;  // TANDREL_OPEN_COMMAND; "child" for the child program
    const char* exitCode;
    bool expected;
    friend void PrintTo(const OpenCase& c, std::ostream* os) { *os << c.name; }
};

class OpenWithShellTest : public ProcessTest, public ::testing::WithParamInterface<OpenCase> {};

TEST_P(OpenWithShellTest, ReportsWhetherTheOpenerWorked) {
    const auto& c = GetParam();
    const fs::path empty = tmp_ / "empty-bin";
    fs::create_directory(empty);
    ScopedEnv path("PATH", empty.string());  // no xdg-open
    std::optional<std::string> command = c.opener;
    // "child" becomes the child program's path, and nullopt leaves the opener variable without a
    // value.
    if (command == "child") command = kChild.string();
    ScopedEnv opener("TANDREL_OPEN_COMMAND", command);
    ScopedEnv code("TANDREL_CHILD_EXIT", c.exitCode);
    // The ? and & check that the URL reaches the opener as a single argument, which the child
    // records alone.
    const std::string url = "http://example.test/page?a=1&b=2";
    EXPECT_EQ(OpenWithShell(url, 20s), c.expected);
    if (c.opener == "child") {
        EXPECT_EQ(SplitRecord(ReadWholeFile(record_)), Args{url});
    }
}

// An exit of 0 is success and a nonzero exit within the wait is failure. A command that does not
// exist fails, and so does having neither an opener command nor xdg-open on PATH.
INSTANTIATE_TEST_SUITE_P(Opener, OpenWithShellTest,
                         ::testing::Values(OpenCase{"Works", "child", "0", true},
                                           OpenCase{"FailsAtOnce", "child", "3", false},
                                           OpenCase{"MissingOpener", "/nonexistent/opener", "0",
                                                    false},
                                           OpenCase{"NoXdgOpen", std::nullopt, "0", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// The opener sleeps a second, longer than the 50 ms wait; still running when the wait ends counts
// as started.
TEST_F(ProcessTest, OpenerStillRunningCountsAsStarted) {
    ScopedEnv opener("TANDREL_OPEN_COMMAND", kChild.string());
    ScopedEnv sleep("TANDREL_CHILD_SLEEP_MS", "1000");
    EXPECT_TRUE(OpenWithShell("/tmp", 50ms));
}

// a/tool is not executable, so the search moves on to b/tool. The absolute path of the child comes
// back as given.
TEST(FindOnPath, SearchesPathFolders) {
    TempDir tmp;
    fs::create_directories(tmp / "a");
    fs::create_directories(tmp / "b");
    WriteWholeFile(tmp / "a/tool", "not executable");
    fs::copy_file(kChild, tmp / "b/tool");
    ScopedEnv path("PATH", (tmp / "a").string() + ":" + (tmp / "b").string());
    EXPECT_EQ(FindOnPath("tool"), tmp / "b/tool");
    EXPECT_EQ(FindOnPath("missing"), std::nullopt);
    EXPECT_EQ(FindOnPath(kChild.string()), kChild);
}

}  // namespace
}  // namespace tandrel::platform
