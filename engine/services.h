#pragma once
// Small computations other parts build names and keys from, and the responsive pause.

#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <string_view>

namespace tandrel {

// The generator seeded from the clock by InitEnvironment.
std::mt19937& RandomGenerator();
void SeedRandomFromClock();

// n characters, each with even chance a digit 1-9 or a capital A-Y; "" for n <= 0.
std::string RandomText(int length);

// The smallest multiple of step strictly greater than value (0 for a negative value).
// step must be greater than 0; 0 is returned otherwise or when the result leaves 32 bits.
std::int32_t NextMultipleAbove(std::int32_t value, std::int32_t step);

// Seconds since local midnight, with fractions.
double SecondsSinceMidnight();

// Waits for two changes of the clock's whole second (the clock's reading rounded), yielding to
// the message loop meanwhile.
void Pause(const std::function<double()>& clock = SecondsSinceMidnight);

// A whole number of up to 28 decimal digits (the range of the system's decimal arithmetic).
// Signed: a character below code 33 is a negative digit when a text is read.
using WholeNumber = __int128;
// 2^96 - 1: beyond it the decimal arithmetic overflows.
inline constexpr WholeNumber kWholeNumberMax = (static_cast<WholeNumber>(1) << 96) - 1;

// Base-222: digit values 0..221 as character codes 33..254, most significant first; a value
// equal to a power of 222 takes the digit 222 (code 255) instead of the carry. "" above 222^12
// and for negative values.
std::string EncodeBase222(WholeNumber value);
// Sum of (code - 33) * 222^i from the last character; stops where the arithmetic overflows.
WholeNumber DecodeBase222(std::string_view text);

std::string WholeNumberToDecimal(WholeNumber value);
// An optional "-" and digits; false on anything else or a magnitude beyond kWholeNumberMax.
bool ParseWholeNumber(std::string_view text, WholeNumber& value);

}  // namespace tandrel
