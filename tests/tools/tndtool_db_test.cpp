// tndtool db build: the driver database the program downloads, from a manifest and packages.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/byte_buffer.h"
#include "engine/compression.h"
#include "engine/table_format.h"
#include "tests/support/run_command.h"
#include "tests/support/temp_dir.h"
#include "tests/tools/tool.h"

namespace tandrel {
namespace {

// SHA-256 of "abc" (FIPS 180-2, appendix B.1).
constexpr const char* kAbcSha256 =
    "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

using test::Tool;

class TndtoolDbTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(dir_ / "packages" / "video");
        test::WriteWholeFile(dir_ / "packages" / "video" / "nv.zip", "abc");
    }

    test::CommandResult Build(const std::string& manifest) {
        test::WriteWholeFile(dir_ / "manifest.tsv", manifest);
        return Tool({"db", "build", "--manifest", (dir_ / "manifest.tsv").string(), "--packages",
                     (dir_ / "packages").string(), "--out", Out()});
    }
    std::string Out() const { return (dir_ / "tandrel.db.bit").string(); }

    test::TempDir dir_;
};

TEST_F(TndtoolDbTest, ManifestBecomesTheDatabaseWithHashesAndAClosingRow) {
    const auto built = Build(
        "GeForce 6200\t3/15/2006\t\thttp://dl/nv.zip\tvideo/nv.zip\tPCI\\\\VEN_10DE&DEV_0221\t"
        "wxp,w2k,\n"
        "Maker page\t\t\thttp://web/d.htm\t\tUSB\\\\VID_0B05&PID_1706\tvis32,vis64,\n");
    ASSERT_EQ(built.exitCode, 0) << built.err;
    EXPECT_EQ(built.out, "");

    const std::string packed = test::ReadWholeFile(Out());
    ByteBuffer bytes(packed.begin(), packed.end());
    std::int32_t capacity = kDriverDatabaseCapacity;
    ASSERT_EQ(DecompressBuffer(bytes, capacity), 1);
    StringTable table;
    BytesToTable(bytes, table);

    const std::vector<std::vector<std::string>> expected = {
        {"GeForce 6200", "3/15/2006", "", "http://dl/nv.zip", kAbcSha256, "PCI\\VEN_10DE&DEV_0221",
         "wxp,w2k,"},
        {"Maker page", "", "", "http://web/d.htm", "", "USB\\VID_0B05&PID_1706", "vis32,vis64,"},
        {"", "", "", "", "", "", ""},
    };
    ASSERT_EQ(table.ColumnCount(), 7);
    ASSERT_EQ(table.RowCount(), static_cast<int>(expected.size()));
    for (int r = 0; r < table.RowCount(); ++r) {
        for (int c = 0; c < 7; ++c)
            EXPECT_EQ(table.Cell(r, c), expected[r][c]) << "row " << r << " column " << c;
    }
    for (const auto& entry : std::filesystem::directory_iterator(dir_.Path()))
        EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos);
}

TEST_F(TndtoolDbTest, BadManifestsNameTheLineAndWriteNothing) {
    struct Case {
        const char* name;
        std::string manifest;
        std::string message;
    };
    const std::string good = "A\t1/2/2005\t\thttp://x/a.zip\tvideo/nv.zip\tpci\\\\ven_1\tw98,\n";
    const Case cases[] = {
        {"missing package",
         good + "B\t1/2/2005\t\thttp://x/b.zip\tvideo/gone.zip\tpci\\\\ven_2\tw98,\n",
         "line 2: package file"},
        {"package outside the folder",
         good + "B\t1/2/2005\t\thttp://x/b.zip\t/etc/passwd\tpci\\\\ven_2\tw98,\n", "line 2"},
        {"eighth cell", good + good + "C\t\t\t\t\tpci\\\\ven_3\tw98,\textra\n", "line 3"},
        {"bad escape", "A\t\t\t\t\tpci\\q\tw98,\n", "line 1"},
        {"empty description", good + "\t\t\t\t\tpci\\\\ven_2\tw98,\n", "line 2"},
        {"tags without comma", good + "B\t\t\t\t\tpci\\\\ven_2\tw98\n", "line 2"},
        {"no identifier", "B\t\t\t\t\t\tw98,\n", "line 1"},
        {"empty manifest", "", "no entries"},
    };
    for (const auto& c : cases) {
        const auto r = Build(c.manifest);
        EXPECT_EQ(r.exitCode, 2) << c.name;
        EXPECT_EQ(r.err.rfind("tndtool: ", 0), 0u) << c.name << ": " << r.err;
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << c.name << ": " << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.name << ": " << r.err;
        EXPECT_FALSE(std::filesystem::exists(Out())) << c.name;
    }
    const auto noOut = Tool({"db", "build", "--manifest", "m", "--packages", "p"});
    EXPECT_EQ(noOut.exitCode, 2);
}

}  // namespace
}  // namespace tandrel
