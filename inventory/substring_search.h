#pragma once
// Substring tests that a loop would repeat over the same texts for every name looked for. Both
// give exactly what std::string::find over the texts gives; they only look in fewer places.
//
// Each keeps, for every four-byte gram of its texts, where the gram occurs. A text contains a
// needle only where it contains each of the needle's grams, so the places of the needle's rarest
// gram are the only ones worth comparing. Needles shorter than a gram are searched plainly.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tandrel {

// A text that only grows at its end. Up to a few kilobytes it is searched plainly; once longer it
// keeps the positions of its grams.
class GrowingText {
public:
    const std::string& Text() const { return text_; }
    std::string TakeText() { return std::move(text_); }

    void Append(std::string_view piece);
    bool Contains(std::string_view needle) const;

private:
    static constexpr std::size_t kIndexFrom = 4096;

    void IndexFrom(std::size_t from);

    std::string text_;
    bool indexed_ = false;
    std::unordered_map<std::uint32_t, std::vector<std::uint32_t>> positions_;
};

// Fixed texts numbered from 0, searched for needles that end in one of a few four-byte endings
// (file types such as ".sys"). Wherever a text contains such a needle, the text has that ending
// there, so only the places where an ending stands are indexed: for each of them, the last four
// to eight bytes up to it. A needle of up to seven bytes is then one lookup; a longer one is
// compared where its last eight bytes stand before an ending.
class FirstContainingText {
public:
    FirstContainingText(std::vector<std::string> texts, std::vector<std::string> endings);

    // The lowest number whose text contains `needle`, as a loop from 0 finds it; -1 for none.
    // A needle without one of the endings is searched plainly.
    int FirstContaining(std::string_view needle) const;

private:
    static constexpr std::size_t kEnding = 4;
    static constexpr std::size_t kLongest = 8;

    bool HasEnding(std::string_view text, std::size_t end) const;

    std::vector<std::string> texts_;
    std::vector<std::uint32_t> endings_;
    // By length - kEnding, for lengths below kLongest: the bytes before an ending's end -> the
    // texts that hold them there, ascending.
    std::unordered_map<std::uint64_t, std::vector<std::uint32_t>> textsOf_[kLongest - kEnding];
    // The last kLongest bytes up to an ending's end -> every place they stand, in text order,
    // where a longer needle is compared.
    struct Place {
        std::uint32_t text;
        std::uint32_t end;
    };
    std::unordered_map<std::uint64_t, std::vector<Place>> placesOf_;
};

}  // namespace tandrel
