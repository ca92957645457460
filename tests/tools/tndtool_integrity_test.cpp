// tndtool fingerprint and integrity build, round trip: the database and signed repair files
// built from a reference, a deviating copy fingerprinted, found by the program's scan and
// repaired from the built files served by a loopback mirror.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "actions/integrity_check.h"
#include "engine/compression.h"
#include "engine/signature.h"
#include "engine/table_format.h"
#include "engine/transfer/internet.h"
#include "forms/form_copy.h"
#include "forms/run_state.h"
#include "platform/machine.h"
#include "tests/actions/fixture_bytes.h"
#include "tests/app/scripted_host.h"
#include "tests/app/static_http_server.h"
#include "tests/app/test_machine.h"
#include "tests/support/child_program.h"
#include "tests/support/machine_in_use.h"
#include "tests/support/run_command.h"
#include "tests/support/temp_dir.h"
#include "tests/tools/tool.h"

namespace tandrel {
namespace {

namespace fs = std::filesystem;

constexpr const char* kDatabasePath = "send/file/676968-6509/vexor.update.bit";
constexpr const char* kDriverPath = "C:\\windows\\system32\\drivers\\driver.sys";

using test::Tool;

std::string ReferenceImage() {
    test::FileImage image;
    image.Header().Repeat(40, 'x').WideBlockName().Repeat(120, 'B').Wide("VS_VERSION");
    return image.Repeat(30, '-').Text("resources").Bytes();
}

// The reference with 4 summed bytes one higher.
std::string DeviatingImage() {
    std::string bytes = ReferenceImage();
    bytes.replace(1030, 4, "yyyy");
    return bytes;
}

// key=value lines of one file's block.
std::map<std::string, std::string> Fields(const std::string& block) {
    std::map<std::string, std::string> fields;
    std::istringstream lines(block);
    for (std::string line; std::getline(lines, line);) {
        const auto equals = line.find('=');
        if (equals != std::string::npos) fields[line.substr(0, equals)] = line.substr(equals + 1);
    }
    return fields;
}

class TndtoolIntegrityTest : public testing::Test {
protected:
    void SetUp() override {
        test::WriteWholeFile(Reference("system32/drivers/driver.sys"), ReferenceImage());
        test::WriteWholeFile(Reference("system32/other.dll"),
                             std::string(1024, 'C') + std::string(100, 'x'));
        ASSERT_EQ(
            Tool({"keygen", "--public", Path("maker.pub"), "--secret", Path("maker.key")}).exitCode,
            0);
    }

    fs::path Reference(const std::string& relative) const { return temp / "refs" / relative; }
    std::string Path(const std::string& name) const { return (temp / name).string(); }

    test::CommandResult Build(const std::string& out, std::vector<std::string> extra = {}) {
        std::vector<std::string> args = {"integrity",  "build", "--references",
                                         Path("refs"), "--out", Path(out)};
        args.insert(args.end(), extra.begin(), extra.end());
        return Tool(args);
    }

    StringTable Database(const std::string& out) const {
        const std::string packed = test::ReadWholeFile(temp / out / kDatabasePath);
        ByteBuffer bytes(packed.begin(), packed.end());
        std::int32_t capacity = kIntegrityDatabaseCapacity;
        EXPECT_EQ(DecompressBuffer(bytes, capacity), 1);
        StringTable table;
        BytesToTable(bytes, table);
        return table;
    }

    test::TempDir temp;
};

TEST_F(TndtoolIntegrityTest, BuiltFilesFindAndRepairADeviatingCopy) {
    const auto built = Build("out", {"--secret", Path("maker.key"), "--first", "999"});
    ASSERT_EQ(built.exitCode, 0) << built.err;

    // Rows in the order of the reference paths, numbered from 999; repair file 999 lies in the
    // folder 1000, repair file 1000 in the folder 2000.
    const StringTable database = Database("out");
    ASSERT_EQ(database.RowCount(), 2);
    EXPECT_EQ(database.Cell(0, kStatusColumn), "2");
    EXPECT_EQ(database.Cell(0, kRepairFileColumn), "999");
    EXPECT_EQ(database.Cell(0, 4), "system32/drivers/driver.sys");
    EXPECT_EQ(database.Cell(1, kRepairFileColumn), "1000");
    EXPECT_EQ(database.Cell(1, 4), "system32/other.dll");
    for (const char* file : {kDatabasePath, "ovn_vexor/1000/999.bin", "ovn_vexor/2000/1000.bin"}) {
        // Each signed for the path the servers offer it at.
        const auto verified = Tool({"verify", "--public", Path("maker.pub"), "--at",
                                    std::string("/") + file, Path("out/") + file});
        EXPECT_EQ(verified.exitCode, 0) << file << verified.err;
    }

    test::WriteWholeFile(temp / "copy.sys", DeviatingImage());
    const auto printed =
        Tool({"fingerprint", Reference("system32/drivers/driver.sys").string(), Path("copy.sys")});
    ASSERT_EQ(printed.exitCode, 0) << printed.err;
    const auto blank = printed.out.find("\n\n");
    ASSERT_NE(blank, std::string::npos);
    auto reference = Fields(printed.out.substr(0, blank));
    auto copy = Fields(printed.out.substr(blank + 2));
    EXPECT_EQ(printed.out.rfind("file=", 0), 0u);
    EXPECT_EQ(reference["checkable"], "1");
    EXPECT_EQ(
        std::count(reference["class_counters"].begin(), reference["class_counters"].end(), ','),
        27);
    EXPECT_EQ(reference["block_count"], "121");
    EXPECT_EQ(copy["identity_key"], reference["identity_key"]);
    EXPECT_NE(copy["content_code"], reference["content_code"]);
    EXPECT_EQ(std::stoll(copy["search_sum"]) - std::stoll(reference["search_sum"]), 4);

    // The program with the built database, the copy in place of the driver file and the built
    // folder as its file mirror.
    const fs::path machine = test::WriteMachine(temp / "machine", {});
    test::UseMachine(machine);
    const fs::path driver = machine / "drive_c/windows/system32/drivers/driver.sys";
    fs::create_directories(driver.parent_path());
    test::WriteWholeFile(driver, DeviatingImage());
    RunState state;
    state.machine = &test::MachineInUse();
    state.IntegrityDatabase = database;
    ASSERT_TRUE(LoadTrustedKeys(temp / "maker.pub", state.TrustedKeys).Ok());
    Internet internet;
    internet.ShareProgress(state);
    FormCopy dialog{state, state};
    test::ScriptedDialogs dialogs;
    test::StaticHttpServer server(temp / "out");
    test::ScopedEnv mirror("TANDREL_MIRROR_URL", server.Url());
    const IntegrityContext context{state, internet, dialog, dialogs, [](FormWindow&) {}};

    EXPECT_EQ(CheckDriverFile(context, kDriverPath, "driver.sys", CheckMode::kScan, ""), 4);
    EXPECT_EQ(CheckDriverFile(context, kDriverPath, "driver.sys", CheckMode::kRepair, "Device"), 0);
    EXPECT_EQ(test::ReadWholeFile(driver), ReferenceImage());
    ASSERT_EQ(dialogs.messages.size(), 1u);
    EXPECT_EQ(dialogs.messages[0].text, "File Was Updated Successfully: DRIVER.SYS");
    EXPECT_EQ(CheckDriverFile(context, kDriverPath, "driver.sys", CheckMode::kScan, ""), 0);
}

TEST_F(TndtoolIntegrityTest, AnAcceptedVariantIsASoundRowOfItsReference) {
    test::WriteWholeFile(temp / "variants/system32/drivers/driver.sys/patched.sys",
                         DeviatingImage());
    const auto built = Build("out", {"--variants", Path("variants")});
    ASSERT_EQ(built.exitCode, 0) << built.err;
    const StringTable database = Database("out");
    ASSERT_EQ(database.RowCount(), 3);
    EXPECT_EQ(database.Cell(2, kStatusColumn), "0");
    EXPECT_EQ(database.Cell(2, kRepairFileColumn), database.Cell(0, kRepairFileColumn));
    EXPECT_EQ(database.Cell(2, kIdentityKeyColumn), database.Cell(0, kIdentityKeyColumn));
    EXPECT_FALSE(fs::exists(temp / "out" / (std::string(kDatabasePath) + ".minisig")));

    const std::string copy = DeviatingImage();
    const Fingerprint f = FingerprintBytes(ByteBuffer(copy.begin(), copy.end()));
    const IntegrityMatch match = FindIntegrityRow(database, f);
    EXPECT_TRUE(match.sound);
}

TEST_F(TndtoolIntegrityTest, RefusesWhatTheProgramCouldNotUse) {
    struct Case {
        const char* name;
        std::function<void()> prepare;
        std::vector<std::string> extra;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"unknown option", [] {}, {"--mirror", "x"}, "usage: tndtool integrity build"},
        {"bad first number", [] {}, {"--first", "-3"}, "--first takes"},
        {"a reference without a search region",
         [&] { test::WriteWholeFile(Reference("small.sys"), std::string(1024, 'A')); },
         {},
         "small.sys: not checkable: no bytes to sum after the first 1024"},
        {"two alike references",
         [&] { test::WriteWholeFile(Reference("small.sys"), ReferenceImage()); },
         {},
         "has the fingerprint of small.sys"},
        {"a variant of no reference",
         [&] {
             fs::remove(Reference("small.sys"));
             test::WriteWholeFile(temp / "variants/elsewhere.sys", DeviatingImage());
         },
         {"--variants", Path("variants")},
         "variant elsewhere.sys belongs to no reference file"},
    };
    for (const Case& c : cases) {
        c.prepare();
        const auto built = Build("bad", c.extra);
        EXPECT_EQ(built.exitCode, 2) << c.name;
        EXPECT_NE(built.err.find(c.message), std::string::npos) << c.name << ": " << built.err;
        EXPECT_FALSE(fs::exists(temp / "bad" / kDatabasePath)) << c.name;
    }
    const auto missing = Tool({"fingerprint", Path("missing.sys")});
    EXPECT_EQ(missing.exitCode, 2);
    EXPECT_NE(missing.out.find("checkable=0\n"), std::string::npos);
}

}  // namespace
}  // namespace tandrel
