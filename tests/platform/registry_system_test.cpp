#include "platform/registry_system.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace tandrel::platform {
namespace {

struct VersionCase {
    const char* name;
    VersionValues values;
    std::uint32_t major;
    std::uint32_t minor;
    bool nt;
    std::string servicePack;
    std::optional<bool> wow64OnA64BitMachine;
};

void PrintTo(const VersionCase& c, std::ostream* os) {
    *os << c.name;
}

class VersionRuleTest : public ::testing::TestWithParam<VersionCase> {};

TEST_P(VersionRuleTest, RecordAndWow64Query) {
    const VersionCase& c = GetParam();
    const OsVersionRecord record = VersionFromValues(c.values);
    EXPECT_EQ(record.major, c.major);
    EXPECT_EQ(record.minor, c.minor);
    EXPECT_EQ(record.nt, c.nt);
    EXPECT_EQ(record.servicePack, c.servicePack);
    EXPECT_EQ(Wow64Answer(record, true), c.wow64OnA64BitMachine);
}

INSTANTIATE_TEST_SUITE_P(
    Values, VersionRuleTest,
    ::testing::Values(
        VersionCase{"NumbersWinOverText", {10, 0, "6.3", "", "", ""}, 10, 0, true, "", true},
        VersionCase{"OneNumberIsNotEnough",
                    {10, std::nullopt, "6.1", "Service Pack 1", "", ""},
                    6,
                    1,
                    true,
                    "Service Pack 1",
                    true},
        VersionCase{"Xp",
                    {std::nullopt, std::nullopt, "5.1", "Service Pack 3", "4.0.0", ""},
                    5,
                    1,
                    true,
                    "Service Pack 3",
                    true},
        VersionCase{"TwoThousandHasNoWow64Query",
                    {std::nullopt, std::nullopt, "5.0", "", "", ""},
                    5,
                    0,
                    true,
                    "",
                    std::nullopt},
        VersionCase{"Me",
                    {std::nullopt, std::nullopt, "", "", "4.90.3000", ""},
                    4,
                    90,
                    false,
                    "",
                    std::nullopt},
        VersionCase{"NinetyEightSecondEdition",
                    {std::nullopt, std::nullopt, "x", "", "4.10.2222", " A "},
                    4,
                    10,
                    false,
                    " A ",
                    std::nullopt},
        VersionCase{"Nothing", {}, 0, 0, true, "", std::nullopt},
        VersionCase{"LongServicePackIsCut",
                    {std::nullopt, std::nullopt, "5.2", std::string(200, 's'), "", ""},
                    5,
                    2,
                    true,
                    std::string(127, 's'),
                    true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FolderRuleTest, ExpandsSystemVariablesInAnyCase) {
    EXPECT_EQ(ExpandSystemVariables("%systemdrive%\\x;%SYSTEMROOT%\\y;%Other%", "E:\\WinNT\\"),
              "E:\\x;E:\\WinNT\\y;%Other%");
    EXPECT_EQ(ExpandSystemVariables("%SystemDrive%\\x", "WINDOWS"), "C:\\x");
}

}  // namespace
}  // namespace tandrel::platform
