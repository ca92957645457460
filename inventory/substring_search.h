#pragma once
// Substring tests that a loop would repeat over the same texts for every name looked for. Both
// classes give exactly what std::string::find over the texts gives; they only look in fewer
// places.
//
// The names looked for end in one of a few four-byte endings (file types such as ".sys").
// Wherever a text contains such a name, the text has that ending there, so only the places where
// an ending stands are indexed: for each of them, the last four to eight bytes up to its end. A
// name of up to seven bytes is then one lookup; a longer one is compared only where its last
// eight bytes stand before an ending. Other needles are searched plainly.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tandrel {

class EndingPlaces {
public:
    // Endings of other lengths than four bytes are ignored.
    explicit EndingPlaces(const std::vector<std::string>& endings);

    // True when `text` ends in one of the endings.
    bool EndsInEnding(std::string_view text) const;

    // Records the places of text number `number` where an ending ends after byte `from`. Texts
    // are added in ascending numbers; a text may be added again after it grew, from its old end.
    void Add(std::uint32_t number, std::string_view text, std::size_t from);

    // The lowest number of a recorded text that contains `needle`, which ends in an ending;
    // `textOf(number)` gives the text. -1 when none does.
    template <typename TextOf>
    int First(std::string_view needle, const TextOf& textOf) const;

private:
    static constexpr std::size_t kEnding = 4;
    static constexpr std::size_t kLongest = 8;

    struct Place {
        std::uint32_t number;
        std::uint32_t end;
    };

    std::vector<std::uint32_t> endings_;
    bool startsEnding_[256] = {};  // first bytes of the endings
    // By length - kEnding, for lengths below kLongest: the bytes up to an ending's end -> the
    // texts that hold them there, ascending.
    std::unordered_map<std::uint64_t, std::vector<std::uint32_t>> numbersOf_[kLongest - kEnding];
    // The last kLongest bytes up to an ending's end -> every place they stand, in text order.
    std::unordered_map<std::uint64_t, std::vector<Place>> placesOf_;

    static std::uint64_t Packed(std::string_view bytes);
    std::vector<std::uint32_t> const* NumbersOf(std::string_view needle) const;
    std::vector<Place> const* PlacesOf(std::string_view needle) const;
};

// A text that only grows at its end. A short one is searched plainly, which costs less than
// keeping its places; from kIndexFrom bytes on its places are kept.
class GrowingText {
public:
    explicit GrowingText(const std::vector<std::string>& endings) : places_(endings) {}

    const std::string& Text() const { return text_; }
    std::string TakeText() { return std::move(text_); }

    void Append(std::string_view piece);
    bool Contains(std::string_view needle) const;

private:
    static constexpr std::size_t kIndexFrom = 1024;

    std::string text_;
    bool indexed_ = false;
    EndingPlaces places_;
};

// Fixed texts numbered from 0.
class FirstContainingText {
public:
    FirstContainingText(std::vector<std::string> texts, const std::vector<std::string>& endings);

    // The lowest number whose text contains `needle`, as a loop from 0 finds it; -1 for none.
    int FirstContaining(std::string_view needle) const;

private:
    std::vector<std::string> texts_;
    EndingPlaces places_;
};

template <typename TextOf>
int EndingPlaces::First(std::string_view needle, const TextOf& textOf) const {
    if (needle.size() < kLongest) {
        const auto* numbers = NumbersOf(needle);
        return numbers ? static_cast<int>(numbers->front()) : -1;
    }
    const auto* places = PlacesOf(needle);
    if (!places) return -1;
    for (const Place& place : *places) {
        if (place.end < needle.size()) continue;
        const std::string_view text = textOf(place.number);
        if (text.substr(place.end - needle.size(), needle.size()) == needle) {
            return static_cast<int>(place.number);
        }
    }
    return -1;
}

}  // namespace tandrel
