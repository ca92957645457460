#include "engine/services.h"

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>
#include <vector>

#include "tests/support/scoped_message_pump.h"

namespace tandrel {
namespace {

std::string Chars(std::initializer_list<int> codes) {
    std::string s;
    for (int c : codes) s.push_back(static_cast<char>(c));
    return s;
}

WholeNumber Power222(int n) {
    WholeNumber p = 1;
    for (int i = 0; i < n; ++i) p *= 222;
    return p;
}

TEST(Base222Test, EncodesAndDecodes) {
    struct Case {
        WholeNumber value;
        std::string text;
    };
    const Case cases[] = {
        {0, "!"},
        {5, Chars({38})},
        {221, Chars({254})},
        {222, Chars({255})},  // a power of 222 takes the digit 222, not the carry
        {223, Chars({34, 34})},
        {300, Chars({34, 111})},
        {222 * 222, Chars({255, 33})},
        {222 * 222 + 1, Chars({34, 33, 34})},
        {Power222(12), Chars({255, 33, 33, 33, 33, 33, 33, 33, 33, 33, 33, 33})},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(EncodeBase222(c.value), c.text) << WholeNumberToDecimal(c.value);
        EXPECT_EQ(DecodeBase222(c.text), c.value) << WholeNumberToDecimal(c.value);
    }
}

TEST(Base222Test, CarryFormAndDigit222FormReadTheSame) {
    EXPECT_EQ(DecodeBase222(Chars({34, 33})), 222);
    EXPECT_EQ(DecodeBase222(Chars({255})), 222);
    EXPECT_EQ(DecodeBase222(""), 0);
}

TEST(Base222Test, RoundTripsAcrossTheRange) {
    WholeNumber v = 1;
    for (int i = 0; i < 90; ++i) {
        v = v * 3 + i;
        if (v > Power222(12)) break;
        EXPECT_EQ(DecodeBase222(EncodeBase222(v)), v) << WholeNumberToDecimal(v);
    }
}

TEST(Base222Test, ValuesAbove222ToThe12thGiveAnEmptyText) {
    EXPECT_EQ(EncodeBase222(Power222(12) + 1), "");
    EXPECT_EQ(EncodeBase222(kWholeNumberMax), "");
    EXPECT_EQ(EncodeBase222(-1), "");
}

TEST(Base222Test, LongTextsStopWhereTheArithmeticOverflows) {
    // Thirteen characters: the 13th from the end needs 222^12 * 222, beyond the decimal range.
    const std::string twelve(12, static_cast<char>(254));
    const std::string thirteen = std::string(1, static_cast<char>(254)) + twelve;
    EXPECT_EQ(DecodeBase222(thirteen), DecodeBase222(twelve));
    // A small leading digit at position 12 still fits.
    const std::string fits = std::string(1, static_cast<char>(34)) + std::string(12, '!');
    EXPECT_EQ(DecodeBase222(fits), Power222(12));
}

TEST(WholeNumberTest, DecimalTextsRoundTrip) {
    const char* texts[] = {"0", "1", "-5", "79228162514264337593543950335"};
    for (const char* t : texts) {
        WholeNumber v = 0;
        ASSERT_TRUE(ParseWholeNumber(t, v)) << t;
        EXPECT_EQ(WholeNumberToDecimal(v), t);
    }
    const char* bad[] = {"", "-", "12a", "79228162514264337593543950336", " 1", "1.5"};
    for (const char* t : bad) {
        WholeNumber v = 0;
        EXPECT_FALSE(ParseWholeNumber(t, v)) << t;
    }
}

TEST(NextMultipleAboveTest, SmallestMultipleStrictlyAbove) {
    struct Case {
        std::int32_t value, step, result;
    };
    const Case cases[] = {{0, 1000, 1000}, {999, 1000, 1000}, {1000, 1000, 2000},
                          {-5, 1000, 0},   {1, 1, 2},         {7, 3, 9},
                          {5, 0, 0},       {5, -3, 0},        {2147483000, 1000, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(NextMultipleAbove(c.value, c.step), c.result) << c.value << " " << c.step;
}

TEST(RandomTextTest, DigitsOneToNineAndCapitalsAToY) {
    SeedRandomFromClock();
    EXPECT_EQ(RandomText(0), "");
    EXPECT_EQ(RandomText(-3), "");
    std::set<char> seen;
    for (int i = 0; i < 500; ++i) {
        const std::string text = RandomText(8);
        ASSERT_EQ(text.size(), 8u);
        for (char c : text) {
            EXPECT_TRUE((c >= '1' && c <= '9') || (c >= 'A' && c <= 'Y')) << text;
            seen.insert(c);
        }
    }
    // 4000 draws reach every one of the 34 characters.
    EXPECT_EQ(seen.size(), 34u);
}

TEST(PauseTest, WaitsForTwoChangesOfTheRoundedSecondAndKeepsPumping) {
    int pumps = 0;
    const test::ScopedMessagePump pump([&] { ++pumps; });
    // A clock that moves 0.25 s a reading, from 100.2 (rounded 100): the first wait ends at
    // 100.7 (101), the second starts at 100.95 and ends at 101.7 (102).
    double now = 100.2;
    std::vector<double> readings;
    Pause([&] {
        readings.push_back(now);
        now += 0.25;
        return readings.back();
    });
    ASSERT_FALSE(readings.empty());
    EXPECT_DOUBLE_EQ(readings.back(), 101.7);
    // One yield for every reading that found the second unchanged.
    EXPECT_EQ(readings.size(), 7u);
    EXPECT_EQ(pumps, 3);
}

}  // namespace
}  // namespace tandrel
