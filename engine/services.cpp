#include "engine/services.h"

#include <sys/time.h>

#include <chrono>
#include <cmath>
#include <ctime>
#include <thread>

#include "platform/message_pump.h"

namespace tandrel {

std::mt19937& RandomGenerator() {
    static std::mt19937 generator{5489u};
    return generator;
}

void SeedRandomFromClock() {
    const auto now = std::chrono::high_resolution_clock::now().time_since_epoch().count();
    std::seed_seq seed{static_cast<std::uint32_t>(now), static_cast<std::uint32_t>(now >> 32)};
    RandomGenerator().seed(seed);
}

std::string RandomText(int length) {
    std::string text;
    if (length <= 0) return text;
    text.reserve(static_cast<std::size_t>(length));
    auto& generator = RandomGenerator();
    std::bernoulli_distribution digitOrLetter(0.5);
    std::uniform_int_distribution<int> digit('1', '9');
    std::uniform_int_distribution<int> letter('A', 'Y');
    for (int i = 0; i < length; ++i)
        text.push_back(
            static_cast<char>(digitOrLetter(generator) ? digit(generator) : letter(generator)));
    return text;
}

std::int32_t NextMultipleAbove(std::int32_t value, std::int32_t step) {
    if (step <= 0) return 0;
    if (value < 0) return 0;
    const std::int64_t next = (static_cast<std::int64_t>(value) / step + 1) * step;
    if (next > INT32_MAX) return 0;
    return static_cast<std::int32_t>(next);
}

double SecondsSinceMidnight() {
    timeval now{};
    ::gettimeofday(&now, nullptr);
    std::tm local{};
    const std::time_t seconds = now.tv_sec;
    ::localtime_r(&seconds, &local);
    return local.tm_hour * 3600.0 + local.tm_min * 60.0 + local.tm_sec + now.tv_usec / 1e6;
}

void Pause(const std::function<double()>& clock) {
    for (int i = 0; i < 2; ++i) {
        const long start = std::lround(clock());
        while (std::lround(clock()) == start) {
            DoEvents();
            // The pump may return at once; a short sleep keeps the wait from spinning a core.
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
}

namespace {

constexpr WholeNumber kBase = 222;

bool Overflows(WholeNumber v) {
    return v > kWholeNumberMax || v < -kWholeNumberMax;
}

}  // namespace

std::string EncodeBase222(WholeNumber value) {
    if (value < 0 || value > kWholeNumberMax) return {};
    WholeNumber p = kBase;
    int k = 0;
    while (value > p) {
        ++k;
        p *= kBase;
        // Past 222^12 the power leaves the decimal range: the arithmetic fails.
        if (Overflows(p)) return {};
    }
    std::string text;
    text.reserve(static_cast<std::size_t>(k) + 1);
    for (int i = 0; i <= k; ++i) {
        p /= kBase;
        const WholeNumber digit = value / p;
        text.push_back(static_cast<char>(33 + static_cast<int>(digit)));
        value -= p * digit;
    }
    return text;
}

WholeNumber DecodeBase222(std::string_view text) {
    WholeNumber sum = 0;
    WholeNumber power = 1;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (i > 0) {
            power *= kBase;
            if (Overflows(power)) break;
        }
        const int digit = static_cast<unsigned char>(text[text.size() - 1 - i]) - 33;
        const WholeNumber term = power * digit;
        if (Overflows(term) || Overflows(sum + term)) break;
        sum += term;
    }
    return sum;
}

std::string WholeNumberToDecimal(WholeNumber value) {
    if (value == 0) return "0";
    const bool negative = value < 0;
    unsigned __int128 magnitude =
        negative ? static_cast<unsigned __int128>(-value) : static_cast<unsigned __int128>(value);
    std::string digits;
    while (magnitude > 0) {
        digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(magnitude % 10)));
        magnitude /= 10;
    }
    if (negative) digits.insert(digits.begin(), '-');
    return digits;
}

bool ParseWholeNumber(std::string_view text, WholeNumber& value) {
    bool negative = false;
    if (!text.empty() && text.front() == '-') {
        negative = true;
        text.remove_prefix(1);
    }
    if (text.empty()) return false;
    WholeNumber v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
        if (v > kWholeNumberMax) return false;
    }
    value = negative ? -v : v;
    return true;
}

}  // namespace tandrel
