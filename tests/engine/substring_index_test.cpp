// The substring index answers exactly as a search of the text would, for every substring and
// for needles that are not in the text.

#include "engine/substring_index.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace tandrel {
namespace {

TEST(SubstringIndex, AnswersAsTheTextsOwnSearch) {
    std::mt19937 random(5);
    for (const int alphabet : {2, 4, 26, 256}) {
        std::string text(3000, '\0');
        for (char& c : text) c = static_cast<char>('a' + random() % alphabet);
        const SubstringIndex index(text);
        for (int n = 0; n < 3000; ++n) {
            std::string needle;
            if (n % 2 == 0) {
                const std::size_t at = random() % text.size();
                needle = text.substr(at, 1 + random() % 12);
            } else {
                needle.resize(1 + random() % 8);
                for (char& c : needle) c = static_cast<char>('a' + random() % alphabet);
            }
            ASSERT_EQ(index.Contains(needle), text.find(needle) != std::string::npos)
                << alphabet << " '" << needle << "'";
        }
        EXPECT_TRUE(index.Contains(""));
        EXPECT_TRUE(index.Contains(text));
        EXPECT_FALSE(index.Contains(text + "a"));
    }
    EXPECT_FALSE(SubstringIndex("").Contains("a"));
    // Any byte is a letter of the text, NUL included.
    const SubstringIndex withNul(std::string_view("ab\0cd", 5));
    EXPECT_TRUE(withNul.Contains(std::string_view("b\0c", 3)));
    EXPECT_FALSE(withNul.Contains(std::string_view("b\0d", 3)));
}

}  // namespace
}  // namespace tandrel
