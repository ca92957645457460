#pragma once
// Text helpers for paths, names and dates. Texts are single-byte ANSI.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tandrel {

// Appends "\" when the last character is not "\" (an empty text becomes "\"); returns the result.
std::string AddTrailingBackslash(std::string& path);
std::string StripNuls(std::string_view text);
// The characters before the first NUL; "" when the text holds no NUL at all.
std::string TextBeforeNul(std::string_view text);
// The part after the last "\" or "/"; the whole text when it holds neither.
std::string FileNamePart(std::string_view path);
// The part up to and including the last "\" or "/"; the whole text when it holds neither.
std::string FolderPart(std::string_view path);
// Keeps space ( ) , - . digits and ASCII letters, cuts to 128 characters, trims blanks.
std::string SafeFileName(std::string_view text);

inline constexpr std::int32_t kNoDate = 2147483647;
// Whole days from the first date to the second (month-first, "/" or "-"); kNoDate when either
// text is empty or its leading number is 0; 0 when a text is no valid date.
std::int32_t DaysBetween(std::string_view first, std::string_view second);
// The day a date text names, read through DaysBetween so that what counts as a date is what the
// comparison reads; nullopt when the text is no date.
std::optional<std::chrono::year_month_day> DayOf(std::string_view date);

// Blanks (spaces) trimmed at both ends.
std::string Trim(std::string_view text);

// A list of paths each ended by "|" (the flagged files of a device or a results row) without the
// entries that are exactly `path`: a longer path ending in the same characters keeps its entry,
// and text after the last bar stays.
std::string WithoutListEntry(std::string_view list, std::string_view path);

}  // namespace tandrel
