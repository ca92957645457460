#include "engine/path_text.h"

#include <gtest/gtest.h>

#include <string>

namespace tandrel {
namespace {

using namespace std::string_literals;

TEST(PathTextTest, AddTrailingBackslashChangesTheCallersText) {
    struct Case {
        std::string in, out;
    };
    const Case cases[] = {
        {"C:\\WINDOWS", "C:\\WINDOWS\\"}, {"C:\\", "C:\\"}, {"", "\\"}, {"a/", "a/\\"}};
    for (const auto& c : cases) {
        std::string path = c.in;
        EXPECT_EQ(AddTrailingBackslash(path), c.out);
        EXPECT_EQ(path, c.out);
    }
}

TEST(PathTextTest, NulHelpers) {
    EXPECT_EQ(TextBeforeNul("abc"), "");
    EXPECT_EQ(TextBeforeNul("ab\0cd"s), "ab");
    EXPECT_EQ(TextBeforeNul("\0"s), "");
    EXPECT_EQ(StripNuls("a\0b\0\0c"s), "abc");
}

TEST(PathTextTest, PathParts) {
    struct Case {
        const char* path;
        const char* file;
        const char* folder;
    };
    const Case cases[] = {
        {"a/b/c.bin", "c.bin", "a/b/"},
        {"C:\\WINDOWS\\inf\\oem3.inf", "oem3.inf", "C:\\WINDOWS\\inf\\"},
        {"c.bin", "c.bin", "c.bin"},
        {"C:\\WINDOWS\\", "", "C:\\WINDOWS\\"},
        {"ftp://host/pub/drv/pkg.zip", "pkg.zip", "ftp://host/pub/drv/"},
        {"a\\b/c", "c", "a\\b/"},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FileNamePart(c.path), c.file) << c.path;
        EXPECT_EQ(FolderPart(c.path), c.folder) << c.path;
    }
}

TEST(PathTextTest, SafeFileName) {
    EXPECT_EQ(SafeFileName("Audio_Device [USB] #2"), "AudioDevice USB 2");
    EXPECT_EQ(SafeFileName("  NVIDIA GeForce (R) 6800, v1.0-beta.  "),
              "NVIDIA GeForce (R) 6800, v1.0-beta.");
    EXPECT_EQ(SafeFileName("caf\xE9 {x}|~"), "caf x");
    EXPECT_EQ(SafeFileName(std::string(200, 'a')), std::string(128, 'a'));
    // Cut first, then trimmed: blanks at the cut are removed too.
    EXPECT_EQ(SafeFileName(std::string(127, 'a') + "  b"), std::string(127, 'a'));
    EXPECT_EQ(SafeFileName("___"), "");
}

TEST(PathTextTest, DaysBetween) {
    struct Case {
        const char* first;
        const char* second;
        std::int32_t days;
    };
    const Case cases[] = {
        {"1/1/2006", "1/11/2006", 10},
        {"1/11/2006", "1/1/2006", -10},
        {"7-1-2004", "7-1-2005", 365},
        {"2-28-2004", "3-1-2004", 2},  // leap year
        {"12/31/1999", "1/1/2000", 1},
        {"1/1/99", "1/1/2000", 365},  // two-digit years below 30 are 20xx, others 19xx
        {"1/1/29", "1/1/2029", 0},
        {"2006-01-01", "1/11/2006", 10},  // year-first ISO dates
        {"1/1/2006 10:30:00 PM", "1/2/2006", 1},
        {" 1/1/2006 ", "1/2/2006", 1},
        {"", "1/1/2006", kNoDate},
        {"1/1/2006", "", kNoDate},
        {"0-0-0", "1/1/2006", kNoDate},
        {"abc", "1/1/2006", kNoDate},  // no number at the start counts as 0
        {"13/1/2006", "1/1/2006", 0},  // no such month
        {"2/30/2006", "1/1/2006", 0},
        {"1/1/2006", "1.1.2006", 0},
        {"1/1-2006", "1/1/2006", 0},
        {"5", "1/1/2006", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DaysBetween(c.first, c.second), c.days) << c.first << " .. " << c.second;
}

TEST(PathTextTest, TrimRemovesBlanksOnly) {
    EXPECT_EQ(Trim("  a b  "), "a b");
    EXPECT_EQ(Trim("\ta\t"), "\ta\t");
    EXPECT_EQ(Trim("   "), "");
}

}  // namespace
}  // namespace tandrel
