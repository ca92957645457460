#include "engine/os_tags.h"

#include <gtest/gtest.h>

namespace tandrel {
namespace {

struct TagCase {
    const char* code;
    bool wow64;
    const char* tag;  // nullptr: unsupported
    std::array<const char*, 3> keywords;
};

class ChooseOsTagsTest : public testing::TestWithParam<TagCase> {};

TEST_P(ChooseOsTagsTest, TagAndKeywordsByCodeAndWow64) {
    const TagCase& c = GetParam();
    const auto tags = ChooseOsTags(c.code, c.wow64);
    if (!c.tag) {
        EXPECT_FALSE(tags.has_value());
        return;
    }
    ASSERT_TRUE(tags.has_value());
    EXPECT_EQ(tags->tag, c.tag);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(tags->keywords[i], c.keywords[i]) << "keyword " << i;
}

std::string CaseName(const testing::TestParamInfo<TagCase>& info) {
    return std::string("Code") + (*info.param.code ? info.param.code : "Empty") +
           (info.param.wow64 ? "Wow64" : "");
}

INSTANTIATE_TEST_SUITE_P(
    Systems, ChooseOsTagsTest,
    testing::Values(TagCase{"41", false, "w98,", {"win98", "win9x", "98"}},
                    TagCase{"41", true, "w98,", {"win98", "win9x", "98"}},
                    TagCase{"49", false, "wme,", {"winme", "me", "win9x"}},
                    TagCase{"50", true, "w2k,", {"win2000", "2000", "2k"}},
                    TagCase{"51", false, "wxp,", {"winxp", "windowsxp", "xp"}},
                    TagCase{"51", true, "wxp64,", {"winxp64", "xp64", "64"}},
                    TagCase{"52", false, "w2003,", {"win2003", "srv2003", "2003"}},
                    TagCase{"52", true, "wxp64,", {"winxp64", "xp64", "64"}},
                    TagCase{"60", false, "vis32,", {"v32", "vista32", "vista"}},
                    TagCase{"60", true, "vis64,", {"v64", "vista64", "vista"}},
                    // Text comparison with "60": 61 and 62 are Vista, 10 and 40 are not.
                    TagCase{"61", false, "vis32,", {"v32", "vista32", "vista"}},
                    TagCase{"62", true, "vis64,", {"v64", "vista64", "vista"}},
                    TagCase{"40", false, nullptr, {}}, TagCase{"10", true, nullptr, {}},
                    TagCase{"", false, nullptr, {}}),
    CaseName);

}  // namespace
}  // namespace tandrel
