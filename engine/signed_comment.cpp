#include "engine/signed_comment.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace tandrel {

std::optional<std::string> CommentField(std::string_view comment, std::string_view name) {
    std::size_t pos = 0;
    while (pos <= comment.size()) {
        const std::size_t end = std::min(comment.find('\t', pos), comment.size());
        const std::string_view field = comment.substr(pos, end - pos);
        if (field.size() > name.size() && field.substr(0, name.size()) == name &&
            field[name.size()] == ':')
            return std::string(field.substr(name.size() + 1));
        pos = end + 1;
    }
    return std::nullopt;
}

std::optional<std::uint64_t> ParseDecimal(std::string_view text) {
    if (text.empty() || text.size() > 19) return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return value;
}

std::optional<std::int64_t> DayNumber(std::string_view date) {
    if (date.size() != 10 || date[4] != '-' || date[7] != '-') return std::nullopt;
    const auto year = ParseDecimal(date.substr(0, 4));
    const auto month = ParseDecimal(date.substr(5, 2));
    const auto day = ParseDecimal(date.substr(8, 2));
    if (!year || !month || !day) return std::nullopt;
    const std::chrono::year_month_day ymd{std::chrono::year(static_cast<int>(*year)),
                                          std::chrono::month(static_cast<unsigned>(*month)),
                                          std::chrono::day(static_cast<unsigned>(*day))};
    if (!ymd.ok()) return std::nullopt;
    return std::chrono::sys_days(ymd).time_since_epoch().count();
}

std::string DateText(std::int64_t dayNumber) {
    const std::chrono::year_month_day ymd{std::chrono::sys_days(std::chrono::days(dayNumber))};
    char text[16];
    std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
    return text;
}

std::int64_t TodayDayNumber() {
    return std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now())
        .time_since_epoch()
        .count();
}

Outcome ReadDatabaseRelease(std::string_view comment, DatabaseRelease& release) {
    const auto number = [&](std::string_view name, std::uint64_t& value) {
        const std::optional<std::string> text = CommentField(comment, name);
        if (!text)
            return Outcome::Failure("the driver database's signature carries no " +
                                    std::string(name) + ": sign it with tndtool sign --database");
        const std::optional<std::uint64_t> parsed = ParseDecimal(*text);
        if (!parsed)
            return Outcome::Failure("the driver database's signature gives " + std::string(name) +
                                    " as '" + *text + "', not a decimal number");
        value = *parsed;
        return Outcome();
    };
    if (Outcome read = number("serial", release.serial); !read) return read;
    const std::optional<std::string> date = CommentField(comment, "date");
    if (!date)
        return Outcome::Failure(
            "the driver database's signature carries no date: sign it with tndtool sign "
            "--database");
    if (!DayNumber(*date))
        return Outcome::Failure("the driver database's signature gives the date '" + *date +
                                "', not a date as YYYY-MM-DD");
    release.date = *date;
    if (Outcome read = number("packed", release.packed); !read) return read;
    return number("unpacked", release.unpacked);
}

std::string MakerComment(std::int64_t timestamp, std::string_view path,
                         const DatabaseRelease* release) {
    std::string comment = "timestamp:" + std::to_string(timestamp) + "\tpath:" + std::string(path);
    if (release)
        comment += "\tserial:" + std::to_string(release->serial) + "\tdate:" + release->date +
                   "\tpacked:" + std::to_string(release->packed) +
                   "\tunpacked:" + std::to_string(release->unpacked);
    return comment;
}

}  // namespace tandrel
