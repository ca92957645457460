// Numbers read the same whatever locale the user runs under: Qt sets the C library's locale
// from the environment when the application starts, so a comma-decimal locale must change no
// number the program reads.

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string>

#include "engine/path_text.h"
#include "engine/string_table.h"
#include "engine/system_info.h"
#include "launcher/launcher.h"
#include "tests/gui/gui_fixture.h"
#include "tests/support/child_program.h"
#include "tests/support/run_command.h"

namespace tandrel {
namespace {

constexpr const char* kCommaLocale = "de_DE.UTF-8";

// A folder holding the compiled comma-decimal locale, for LOCPATH; nullopt when this system
// has no locale sources to compile it from.
std::optional<std::string> CompileCommaLocale(const std::filesystem::path& folder) {
    const test::CommandResult made = test::RunCommand(
        {"localedef", "-i", "de_DE", "-f", "UTF-8", (folder / kCommaLocale).string()});
    if (made.exitCode != 0) return std::nullopt;
    return folder.string();
}

TEST(NumbersUnderACommaDecimalLocale, ReadAsTheyAreWritten) {
    test::TempDir temp;
    const std::optional<std::string> locales = CompileCommaLocale(temp.Path());
    if (!locales) GTEST_SKIP() << "localedef could not compile de_DE (no locale sources)";
    test::ScopedEnv path("LOCPATH", *locales);
    test::ScopedEnv all("LC_ALL", kCommaLocale);
    test::Application();
    // What QCoreApplication does when it starts; repeated in case it started in an earlier test.
    ASSERT_NE(std::setlocale(LC_ALL, ""), nullptr);
    ASSERT_STREQ(std::localeconv()->decimal_point, ",");

    EXPECT_EQ(LeadingNumber("3.25"), 3.25);
    EXPECT_EQ(LeadingNumber(" -0.5e1x"), -5.0);
    EXPECT_EQ(LeadingNumber("3,25"), 3.0);
    EXPECT_EQ(LeadingNumber("1e999"), HUGE_VAL);

    StringTable table(1);
    for (const char* value : {"3.25", "3.5", "3.125"}) {
        AddTableRow(table);
        table.SetCell(table.RowCount() - 1, 0, value);
    }
    SortTableRows(table, 0);
    EXPECT_EQ(table.Cell(0, 0), "3.5");
    EXPECT_EQ(table.Cell(1, 0), "3.25");
    EXPECT_EQ(table.Cell(2, 0), "3.125");

    SystemInfo info;
    info.OsInfo[kOsCode] = "51.5";
    EXPECT_EQ(OsCode(info), 51);
    EXPECT_EQ(DecideLaunch("2.5"), LaunchAction::None);
    EXPECT_EQ(DecideLaunch("2.0"), LaunchAction::StartAuto);

    std::setlocale(LC_ALL, "C");
}

}  // namespace
}  // namespace tandrel
