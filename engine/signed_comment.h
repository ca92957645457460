#pragma once
// The fields of the maker's trusted comments, in minisign's style of "name:value" pairs joined by
// tabs. Every signature names the path of the address its file is published at:
//
//   timestamp:1765700000<TAB>path:/send/file/307353-1YG8/tandrel.db.bit
//
// and the driver database's adds its release (serial increasing per release, date, and its size
// packed and unpacked in bytes):
//
//   ...<TAB>serial:42<TAB>date:2026-12-01<TAB>packed:1843211<TAB>unpacked:9512034
//
// The global signature covers the comment, so once it holds the fields can be believed before a
// byte of the data is fetched.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/outcome.h"

namespace tandrel {

// The value of the first field called `name`; nullopt when the comment has none.
std::optional<std::string> CommentField(std::string_view comment, std::string_view name);

// What a driver database's signature says of its release.
struct DatabaseRelease {
    std::uint64_t serial = 0;
    std::string date;  // YYYY-MM-DD
    std::uint64_t packed = 0;
    std::uint64_t unpacked = 0;
};

// The release fields of a trusted comment; a failure names the first field missing or malformed
// ("the driver database's signature carries no serial").
Outcome ReadDatabaseRelease(std::string_view comment, DatabaseRelease& release);

// The comment the maker's tools write: the time stamp and the path, then the release when given.
std::string MakerComment(std::int64_t timestamp, std::string_view path,
                         const DatabaseRelease* release = nullptr);

// The day number (days since 1970-01-01) of a YYYY-MM-DD date that exists; nullopt otherwise.
std::optional<std::int64_t> DayNumber(std::string_view date);
// The YYYY-MM-DD text of a day number.
std::string DateText(std::int64_t dayNumber);
// Today's day number, in UTC.
std::int64_t TodayDayNumber();

// A decimal number of at most 19 digits, nothing else; nullopt otherwise.
std::optional<std::uint64_t> ParseDecimal(std::string_view text);

}  // namespace tandrel
