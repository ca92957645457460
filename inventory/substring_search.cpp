#include "inventory/substring_search.h"

#include <algorithm>
#include <utility>

namespace tandrel {
namespace {

constexpr std::size_t kGram = 4;

// Up to eight bytes as one number; the bytes of shorter texts keep their high bytes 0, so
// lengths are told apart by the caller.
std::uint64_t PackedGram(std::string_view text) {
    std::uint64_t gram = 0;
    for (std::size_t i = 0; i < text.size() && i < 8; ++i) {
        gram = gram << 8 | static_cast<unsigned char>(text[i]);
    }
    return gram;
}

std::uint32_t GramAt(std::string_view text, std::size_t at) {
    return static_cast<std::uint32_t>(PackedGram(text.substr(at, kGram)));
}

}  // namespace

void GrowingText::Append(std::string_view piece) {
    const std::size_t before = text_.size();
    text_.append(piece);
    if (indexed_) {
        // Grams that the piece completes begin up to three bytes before it.
        IndexFrom(before >= kGram - 1 ? before - (kGram - 1) : 0);
    } else if (text_.size() >= kIndexFrom) {
        indexed_ = true;
        IndexFrom(0);
    }
}

void GrowingText::IndexFrom(std::size_t from) {
    for (std::size_t at = from; at + kGram <= text_.size(); ++at) {
        positions_[GramAt(text_, at)].push_back(static_cast<std::uint32_t>(at));
    }
}

bool GrowingText::Contains(std::string_view needle) const {
    if (!indexed_ || needle.size() < kGram) return text_.find(needle) != std::string::npos;
    const std::vector<std::uint32_t>* rarest = nullptr;
    std::size_t rarestOffset = 0;
    for (std::size_t at = 0; at + kGram <= needle.size(); ++at) {
        const auto found = positions_.find(GramAt(needle, at));
        if (found == positions_.end()) return false;
        if (!rarest || found->second.size() < rarest->size()) {
            rarest = &found->second;
            rarestOffset = at;
        }
    }
    for (const std::uint32_t position : *rarest) {
        if (position < rarestOffset) continue;
        const std::size_t start = position - rarestOffset;
        if (start + needle.size() <= text_.size() &&
            std::string_view(text_).substr(start, needle.size()) == needle) {
            return true;
        }
    }
    return false;
}

FirstContainingText::FirstContainingText(std::vector<std::string> texts,
                                         std::vector<std::string> endings)
    : texts_(std::move(texts)) {
    for (const std::string& ending : endings) {
        if (ending.size() == kEnding) endings_.push_back(GramAt(ending, 0));
    }
    for (std::uint32_t t = 0; t < texts_.size(); ++t) {
        const std::string_view text = texts_[t];
        for (std::size_t end = kEnding; end <= text.size(); ++end) {
            if (!HasEnding(text, end)) continue;
            for (std::size_t length = kEnding; length < kLongest && length <= end; ++length) {
                const std::uint64_t key = PackedGram(text.substr(end - length, length));
                auto& holders = textsOf_[length - kEnding][key];
                if (holders.empty() || holders.back() != t) holders.push_back(t);
            }
            if (end >= kLongest) {
                const std::uint64_t key = PackedGram(text.substr(end - kLongest, kLongest));
                placesOf_[key].push_back({t, static_cast<std::uint32_t>(end)});
            }
        }
    }
}

bool FirstContainingText::HasEnding(std::string_view text, std::size_t end) const {
    const std::uint32_t last = GramAt(text, end - kEnding);
    return std::find(endings_.begin(), endings_.end(), last) != endings_.end();
}

int FirstContainingText::FirstContaining(std::string_view needle) const {
    if (needle.size() < kEnding || !HasEnding(needle, needle.size())) {
        for (std::size_t t = 0; t < texts_.size(); ++t) {
            if (texts_[t].find(needle) != std::string::npos) return static_cast<int>(t);
        }
        return -1;
    }
    if (needle.size() < kLongest) {
        const auto& index = textsOf_[needle.size() - kEnding];
        const auto found = index.find(PackedGram(needle));
        return found == index.end() ? -1 : static_cast<int>(found->second.front());
    }
    const auto found = placesOf_.find(PackedGram(needle.substr(needle.size() - kLongest)));
    if (found == placesOf_.end()) return -1;
    for (const Place& place : found->second) {
        if (place.end < needle.size()) continue;
        const std::string_view text = texts_[place.text];
        if (text.substr(place.end - needle.size(), needle.size()) == needle) {
            return static_cast<int>(place.text);
        }
    }
    return -1;
}

}  // namespace tandrel
