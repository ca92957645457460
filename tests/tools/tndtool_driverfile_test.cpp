// tndtool driverfile make: the same arguments give the same PE file, which the integrity check
// can fingerprint; another seed is a deviating copy of the same identity, another version another
// identity.

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"
#include "tests/tools/tool.h"

namespace tandrel {
namespace {

using test::Tool;

std::map<std::string, std::string> Fingerprint(const std::string& file) {
    const auto printed = Tool({"fingerprint", file});
    EXPECT_EQ(printed.exitCode, 0) << printed.err;
    std::map<std::string, std::string> fields;
    std::istringstream lines(printed.out);
    for (std::string line; std::getline(lines, line);) {
        const auto equals = line.find('=');
        if (equals != std::string::npos) fields[line.substr(0, equals)] = line.substr(equals + 1);
    }
    return fields;
}

std::uint32_t Read32(const std::string& bytes, std::size_t at) {
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

std::string Wide(const std::string& text) {
    std::string out;
    for (char c : text) out += std::string{c, '\0'};
    return out;
}

class TndtoolDriverFileTest : public testing::Test {
protected:
    std::string Make(const std::string& file, std::vector<std::string> extra) {
        std::vector<std::string> args = {"driverfile", "make",    "--out",     Path(file),
                                         "--name",     "snd.sys", "--company", "Sonaris"};
        args.insert(args.end(), extra.begin(), extra.end());
        const auto made = Tool(args);
        EXPECT_EQ(made.exitCode, 0) << made.err;
        return Path(file);
    }
    std::string Path(const std::string& name) const { return (temp / name).string(); }

    test::TempDir temp;
};

TEST_F(TndtoolDriverFileTest, TheSameArgumentsGiveTheSameCheckableFile) {
    const std::vector<std::string> args = {"--version", "5.12.1.3022", "--seed", "7"};
    const std::string first = test::ReadWholeFile(Make("a.sys", args));
    EXPECT_EQ(test::ReadWholeFile(Make("b.sys", args)), first);

    ASSERT_EQ(first.size(), 16384u);
    EXPECT_EQ(first.substr(0, 2), "MZ");
    EXPECT_EQ(first.substr(Read32(first, 0x3C), 4), std::string("PE\0\0", 4));
    // Each string's value follows its key, its terminator and the padding to 32 bits.
    for (const auto& [key, value] :
         std::map<std::string, std::string>{{"FileVersion", "5.12.1.3022"},
                                            {"OriginalFilename", "snd.sys"},
                                            {"CompanyName", "Sonaris"}}) {
        const std::size_t at = first.find(Wide(key) + std::string(2, '\0'));
        ASSERT_NE(at, std::string::npos) << key;
        const std::size_t valueAt = first.find(Wide(value) + std::string(2, '\0'), at);
        ASSERT_NE(valueAt, std::string::npos) << key;
        EXPECT_LE(valueAt - at - 2 * key.size(), 4u) << key;
    }

    auto f = Fingerprint(Path("a.sys"));
    EXPECT_EQ(f["checkable"], "1");
    EXPECT_GE(std::stoll(f["block_count"]), 100);
    EXPECT_LT(std::stoll(f["end_position"]), static_cast<long long>(first.size()));
}

TEST_F(TndtoolDriverFileTest, AnotherSeedDeviatesFromTheSameIdentity) {
    auto reference = Fingerprint(Make("ref.sys", {"--version", "2.4.1.0", "--seed", "1"}));
    auto copy = Fingerprint(Make("copy.sys", {"--version", "2.4.1.0", "--seed", "2"}));
    EXPECT_EQ(copy["identity_key"], reference["identity_key"]);
    EXPECT_NE(copy["content_code"], reference["content_code"]);

    // The version strings are counted bytes: another version is another file to the database.
    auto older = Fingerprint(Make("older.sys", {"--version", "2.3.9.0", "--seed", "1"}));
    EXPECT_NE(older["content_code"], reference["content_code"]);
    EXPECT_NE(older["identity_key"], reference["identity_key"]);
}

TEST_F(TndtoolDriverFileTest, RefusesBadArguments) {
    for (const std::vector<std::string>& extra : {std::vector<std::string>{"--version", "1.2.3"},
                                                  {"--version", "1.2.3.65536"},
                                                  {"--version", "1.2.3.4", "--size", "100"},
                                                  {"--version", "1.2.3.4", "--seed", "-1"},
                                                  {"--version", "1.2.3.4", "--colour", "red"}}) {
        std::vector<std::string> args = {"driverfile",  "make",   "--out",
                                         Path("x.sys"), "--name", "x.sys"};
        args.insert(args.end(), extra.begin(), extra.end());
        const auto refused = Tool(args);
        EXPECT_EQ(refused.exitCode, 2) << extra[1];
        EXPECT_FALSE(refused.err.empty());
    }
}

}  // namespace
}  // namespace tandrel
