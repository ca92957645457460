#pragma once
// Texts inside the program are single-byte Windows-1252 ("ANSI"); host file names and the
// registry's own strings are Unicode. These conversions are the only crossing points.

#include <string>
#include <string_view>

namespace tandrel::platform {

// Windows-1252 to UTF-8. The five undefined code points (0x81, 0x8D, 0x8F, 0x90, 0x9D) map to
// the C1 control characters of the same value, as Windows does.
std::string AnsiToUtf8(std::string_view ansi);

// Appends the UTF-8 form of a code point.
void AppendUtf8(std::string& out, char32_t cp);

// UTF-8 to Windows-1252; characters without a Windows-1252 form become '?'. Invalid UTF-8 bytes
// are taken as Windows-1252 bytes, so a name that was never UTF-8 survives a round trip.
std::string Utf8ToAnsi(std::string_view utf8);

std::u16string AnsiToUtf16(std::string_view ansi);
std::string Utf16ToAnsi(std::u16string_view text);

std::u16string Utf8ToUtf16(std::string_view utf8);
// Utf8ToUtf16 appended to `out`. With `keepSurrogates` the three-byte form of a surrogate gives
// that surrogate, so a lone one that a file wrote that way keeps its unit.
void AppendUtf8AsUtf16(std::u16string& out, std::string_view utf8, bool keepSurrogates = false);
std::string Utf16ToUtf8(std::u16string_view text);

// Windows' case folding for registry keys and file names, as far as Windows-1252 reaches.
char AnsiToUpper(char c);
std::string AnsiUpper(std::string_view text);
std::string AnsiLower(std::string_view text);

}  // namespace tandrel::platform
