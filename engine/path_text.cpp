#include "engine/path_text.h"

#include <array>
#include <cctype>
#include <optional>

#include "engine/string_table.h"

namespace tandrel {

std::string AddTrailingBackslash(std::string& path) {
    if (path.empty() || path.back() != '\\') path.push_back('\\');
    return path;
}

std::string StripNuls(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text)
        if (c != '\0') out.push_back(c);
    return out;
}

std::string TextBeforeNul(std::string_view text) {
    const auto nul = text.find('\0');
    if (nul == std::string_view::npos) return {};
    return std::string(text.substr(0, nul));
}

std::string FileNamePart(std::string_view path) {
    const auto sep = path.find_last_of("\\/");
    if (sep == std::string_view::npos) return std::string(path);
    return std::string(path.substr(sep + 1));
}

std::string FolderPart(std::string_view path) {
    const auto sep = path.find_last_of("\\/");
    if (sep == std::string_view::npos) return std::string(path);
    return std::string(path.substr(0, sep + 1));
}

std::string Trim(std::string_view text) {
    const auto first = text.find_first_not_of(' ');
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(' ');
    return std::string(text.substr(first, last - first + 1));
}

std::string WithoutListEntry(std::string_view list, std::string_view path) {
    std::string kept;
    kept.reserve(list.size());
    std::size_t start = 0;
    for (std::size_t bar; (bar = list.find('|', start)) != std::string_view::npos;
         start = bar + 1) {
        if (list.substr(start, bar - start) != path)
            kept.append(list.substr(start, bar - start + 1));
    }
    kept.append(list.substr(start));
    return kept;
}

std::string SafeFileName(std::string_view text) {
    std::string kept;
    kept.reserve(text.size());
    for (char c : text) {
        const auto u = static_cast<unsigned char>(c);
        const bool allowed = (u >= '0' && u <= '9') || (u >= 'A' && u <= 'Z') ||
                             (u >= 'a' && u <= 'z') || c == ' ' || c == '(' || c == ')' ||
                             c == ',' || c == '-' || c == '.';
        if (allowed) kept.push_back(c);
    }
    if (kept.size() > 128) kept.resize(128);
    return Trim(kept);
}

namespace {

struct CivilDate {
    int year, month, day;
};

// Days since 1970-01-01 in the proleptic Gregorian calendar.
long long DayNumber(const CivilDate& d) {
    const int y = d.year - (d.month <= 2 ? 1 : 0);
    const int era = (y >= 0 ? y : y - 399) / 400;
    const int yoe = y - era * 400;
    const int mp = (d.month + 9) % 12;
    const int doy = (153 * mp + 2) / 5 + d.day - 1;
    const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return static_cast<long long>(era) * 146097 + doe - 719468;
}

bool IsLeap(int y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

bool Valid(const CivilDate& d) {
    static constexpr std::array<int, 12> kDays = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (d.year < 100 || d.year > 9999 || d.month < 1 || d.month > 12 || d.day < 1) return false;
    const int days = kDays[d.month - 1] + (d.month == 2 && IsLeap(d.year) ? 1 : 0);
    return d.day <= days;
}

// Reads a run of digits; returns the number and how many digits it had.
std::optional<std::pair<int, int>> ReadNumber(std::string_view text, std::size_t& i) {
    int value = 0, digits = 0;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) {
        if (digits < 9) value = value * 10 + (text[i] - '0');
        ++digits;
        ++i;
    }
    if (digits == 0) return std::nullopt;
    return std::make_pair(value, digits);
}

// A time of day after the date ("14:05", "2:05:07 PM") is allowed and ignored.
bool IsTimeTail(std::string_view tail) {
    const std::string t = Trim(tail);
    if (t.empty()) return true;
    std::size_t i = 0;
    for (int part = 0; part < 3; ++part) {
        if (!ReadNumber(t, i)) return false;
        if (i < t.size() && t[i] == ':' && part < 2) {
            ++i;
            continue;
        }
        break;
    }
    const std::string rest = Trim(t.substr(i));
    return rest.empty() || rest == "AM" || rest == "PM" || rest == "am" || rest == "pm";
}

// Month-first dates as the registry and the driver database write them: m/d/yyyy or m-d-yyyy
// (two-digit years 00-29 are 2000-2029, 30-99 are 1930-1999), and year-first yyyy-mm-dd.
std::optional<CivilDate> ParseDate(std::string_view text) {
    const std::string t = Trim(text);
    std::size_t i = 0;
    std::array<std::pair<int, int>, 3> parts{};
    char separator = 0;
    for (int k = 0; k < 3; ++k) {
        auto number = ReadNumber(t, i);
        if (!number) return std::nullopt;
        parts[k] = *number;
        if (k < 2) {
            if (i >= t.size() || (t[i] != '/' && t[i] != '-')) return std::nullopt;
            if (separator == 0) separator = t[i];
            if (t[i] != separator) return std::nullopt;
            ++i;
        }
    }
    if (i < t.size() && t[i] != ' ') return std::nullopt;
    if (!IsTimeTail(std::string_view(t).substr(i))) return std::nullopt;

    CivilDate date{};
    if (parts[0].second >= 3) {
        date = {parts[0].first, parts[1].first, parts[2].first};
    } else {
        int year = parts[2].first;
        if (parts[2].second <= 2) year += year < 30 ? 2000 : 1900;
        date = {year, parts[0].first, parts[1].first};
    }
    if (!Valid(date)) return std::nullopt;
    return date;
}

}  // namespace

std::int32_t DaysBetween(std::string_view first, std::string_view second) {
    if (first.empty() || second.empty() || LeadingNumber(first) == 0 || LeadingNumber(second) == 0)
        return kNoDate;
    const auto a = ParseDate(first);
    const auto b = ParseDate(second);
    if (!a || !b) return 0;
    return static_cast<std::int32_t>(DayNumber(*b) - DayNumber(*a));
}

std::optional<std::chrono::year_month_day> DayOf(std::string_view date) {
    // DaysBetween gives 0 for a text that is no date; no date is 0 days from two different days.
    const std::int32_t sinceEpoch = DaysBetween("1-1-1970", date);
    if (sinceEpoch == kNoDate) return std::nullopt;
    if (sinceEpoch == 0 && DaysBetween("1-2-1970", date) == 0) return std::nullopt;
    return std::chrono::year_month_day{std::chrono::sys_days{std::chrono::days{sinceEpoch}}};
}

}  // namespace tandrel
