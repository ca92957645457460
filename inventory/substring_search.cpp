#include "inventory/substring_search.h"

#include <algorithm>

namespace tandrel {

EndingPlaces::EndingPlaces(const std::vector<std::string>& endings) {
    for (const std::string& ending : endings) {
        if (ending.size() != kEnding) continue;
        endings_.push_back(static_cast<std::uint32_t>(Packed(ending)));
        startsEnding_[static_cast<unsigned char>(ending[0])] = true;
    }
}

// Up to eight bytes as one number; shorter texts leave the high bytes 0, so each length has
// its own table.
std::uint64_t EndingPlaces::Packed(std::string_view bytes) {
    std::uint64_t packed = 0;
    for (std::size_t i = 0; i < bytes.size() && i < kLongest; ++i) {
        packed = packed << 8 | static_cast<unsigned char>(bytes[i]);
    }
    return packed;
}

bool EndingPlaces::EndsInEnding(std::string_view text) const {
    if (text.size() < kEnding) return false;
    const auto last = static_cast<std::uint32_t>(Packed(text.substr(text.size() - kEnding)));
    return std::find(endings_.begin(), endings_.end(), last) != endings_.end();
}

void EndingPlaces::Add(std::uint32_t number, std::string_view text, std::size_t from) {
    for (std::size_t end = std::max(from + 1, kEnding); end <= text.size(); ++end) {
        if (!startsEnding_[static_cast<unsigned char>(text[end - kEnding])] ||
            !EndsInEnding(text.substr(0, end))) {
            continue;
        }
        for (std::size_t length = kEnding; length < kLongest && length <= end; ++length) {
            auto& numbers = numbersOf_[length - kEnding][Packed(text.substr(end - length, length))];
            if (numbers.empty() || numbers.back() != number) numbers.push_back(number);
        }
        if (end >= kLongest) {
            placesOf_[Packed(text.substr(end - kLongest, kLongest))].push_back(
                {number, static_cast<std::uint32_t>(end)});
        }
    }
}

std::vector<std::uint32_t> const* EndingPlaces::NumbersOf(std::string_view needle) const {
    const auto& table = numbersOf_[needle.size() - kEnding];
    const auto found = table.find(Packed(needle));
    return found == table.end() ? nullptr : &found->second;
}

std::vector<EndingPlaces::Place> const* EndingPlaces::PlacesOf(std::string_view needle) const {
    const auto found = placesOf_.find(Packed(needle.substr(needle.size() - kLongest)));
    return found == placesOf_.end() ? nullptr : &found->second;
}

void GrowingText::Append(std::string_view piece) {
    const std::size_t before = text_.size();
    text_.append(piece);
    if (indexed_) {
        // An ending that ends in the piece may begin before it.
        places_.Add(0, text_, before);
    } else if (text_.size() >= kIndexFrom) {
        indexed_ = true;
        places_.Add(0, text_, 0);
    }
}

bool GrowingText::Contains(std::string_view needle) const {
    if (!indexed_ || !places_.EndsInEnding(needle)) {
        return text_.find(needle) != std::string::npos;
    }
    return places_.First(needle, [this](std::uint32_t) { return std::string_view(text_); }) == 0;
}

FirstContainingText::FirstContainingText(std::vector<std::string> texts,
                                         const std::vector<std::string>& endings)
    : texts_(std::move(texts)), places_(endings) {
    for (std::uint32_t t = 0; t < texts_.size(); ++t) places_.Add(t, texts_[t], 0);
}

int FirstContainingText::FirstContaining(std::string_view needle) const {
    if (!places_.EndsInEnding(needle)) {
        for (std::size_t t = 0; t < texts_.size(); ++t) {
            if (texts_[t].find(needle) != std::string::npos) return static_cast<int>(t);
        }
        return -1;
    }
    return places_.First(needle, [this](std::uint32_t t) { return std::string_view(texts_[t]); });
}

}  // namespace tandrel
