#include "inventory/driver_entry_index.h"

#include <algorithm>
#include <limits>

#include "platform/codepage.h"

namespace tandrel {
namespace {

// Rows 0 to the last but one: the last row is never examined.
int ExaminedRows(const StringTable& database) {
    return database.RowCount() - 1;
}

template <std::size_t N>
std::uint64_t PackGram(std::string_view text, std::size_t at) {
    static_assert(N <= sizeof(std::uint64_t));
    std::uint64_t key = 0;
    for (std::size_t i = 0; i < N; ++i) {
        key = (key << 8) | static_cast<unsigned char>(text[at + i]);
    }
    return key;
}

}  // namespace

std::string CutHardwareId(std::string_view entryId, const HardwareIdMarkerList& markers) {
    std::string cut = platform::AnsiLower(entryId);
    for (const std::string& marker : markers) {
        // An empty marker would be found at the start and cut every entry to nothing, so that
        // each entry fitted every device; it stands for no marker at all.
        if (marker.empty()) continue;
        const std::size_t at = cut.find(marker);
        if (at != std::string::npos) cut.resize(at);
    }
    return cut;
}

bool MeantForSystem(std::string_view tagList, std::string_view osTag) {
    return !osTag.empty() && tagList.find(osTag) != std::string_view::npos;
}

int FirstFittingEntry(const StringTable& database, std::string_view osTag,
                      const HardwareIdMarkerList& markers, std::string_view deviceId) {
    const std::string device = platform::AnsiLower(deviceId);
    for (int row = 0; row < ExaminedRows(database); ++row) {
        if (!MeantForSystem(database.CellOrEmpty(row, kDriverOsTagsColumn), osTag)) continue;
        const std::string entry =
            platform::AnsiLower(database.CellOrEmpty(row, kDriverHardwareIdColumn));
        if (device.empty() || entry.empty()) continue;
        if (entry == device) return row;
        const std::string cut = CutHardwareId(entry, markers);
        if (device.find(cut) != std::string::npos || cut.find(device) != std::string::npos) {
            return row;
        }
    }
    return kNoFittingEntry;
}

FittingEntryIndex::FittingEntryIndex(const StringTable& database, std::string_view osTag,
                                     const HardwareIdMarkerList& markers) {
    for (int row = 0; row < ExaminedRows(database); ++row) {
        if (!MeantForSystem(database.CellOrEmpty(row, kDriverOsTagsColumn), osTag)) continue;
        const std::string_view entry = database.CellOrEmpty(row, kDriverHardwareIdColumn);
        if (entry.empty()) continue;
        std::string cut = CutHardwareId(entry, markers);
        if (byText_.contains(cut)) continue;
        byText_.emplace(cut, static_cast<int>(texts_.size()));
        lengths_.push_back(cut.size());
        texts_.push_back(std::move(cut));
        firstRow_.push_back(row);
    }
    std::sort(lengths_.begin(), lengths_.end());
    lengths_.erase(std::unique(lengths_.begin(), lengths_.end()), lengths_.end());
    BuildGrams(shortGrams_);
    BuildGrams(longGrams_);
}

template <std::size_t N>
void FittingEntryIndex::BuildGrams(GramIndex<N>& grams) const {
    // First pass: the slot of every distinct gram of each text; second: postings laid out flat.
    std::vector<std::uint32_t> slots;
    std::vector<std::uint32_t> counts;
    std::vector<std::uint32_t> lastText;
    std::vector<std::uint32_t> textEnds;
    for (std::uint32_t t = 0; t < texts_.size(); ++t) {
        const std::string& text = texts_[t];
        for (std::size_t at = 0; at + N <= text.size(); ++at) {
            const auto [found, added] = grams.slot.try_emplace(
                PackGram<N>(text, at), static_cast<std::uint32_t>(counts.size()));
            const std::uint32_t slot = found->second;
            if (added) {
                counts.push_back(0);
                lastText.push_back(std::numeric_limits<std::uint32_t>::max());
            }
            if (lastText[slot] == t) continue;
            lastText[slot] = t;
            ++counts[slot];
            slots.push_back(slot);
        }
        textEnds.push_back(static_cast<std::uint32_t>(slots.size()));
    }
    grams.begin.assign(counts.size() + 1, 0);
    for (std::size_t s = 0; s < counts.size(); ++s) grams.begin[s + 1] = grams.begin[s] + counts[s];
    grams.texts.resize(slots.size());
    std::vector<std::uint32_t> filled(grams.begin.begin(), grams.begin.end() - 1);
    std::size_t k = 0;
    for (std::uint32_t t = 0; t < texts_.size(); ++t) {
        for (; k < textEnds[t]; ++k) grams.texts[filled[slots[k]]++] = t;
    }
}

int FittingEntryIndex::FirstFit(std::string_view deviceId) const {
    if (deviceId.empty()) return kNoFittingEntry;
    const std::string device = platform::AnsiLower(deviceId);
    int best = static_cast<int>(texts_.size());
    best = FirstContainedIn(device, best);
    best = FirstContaining(device, best);
    return best < static_cast<int>(texts_.size()) ? firstRow_[best] : kNoFittingEntry;
}

// The lowest text below `below` that the device contains, or `below`: every substring of the
// device of a length some text has is looked up.
int FittingEntryIndex::FirstContainedIn(std::string_view device, int below) const {
    for (const std::size_t length : lengths_) {
        if (length > device.size()) break;
        for (std::size_t at = 0; at + length <= device.size() && below > 0; ++at) {
            const auto found = byText_.find(device.substr(at, length));
            if (found != byText_.end() && found->second < below) below = found->second;
        }
    }
    return below;
}

// The lowest text below `below` that contains the device, or `below`.
int FittingEntryIndex::FirstContaining(std::string_view device, int below) const {
    if (device.size() >= 8) return FirstContainingByGrams(longGrams_, device, below);
    if (device.size() >= 4) return FirstContainingByGrams(shortGrams_, device, below);
    for (int t = 0; t < below; ++t) {
        if (texts_[t].find(device) != std::string::npos) return t;
    }
    return below;
}

template <std::size_t N>
int FittingEntryIndex::FirstContainingByGrams(const GramIndex<N>& grams, std::string_view device,
                                              int below) const {
    const std::uint32_t* first = nullptr;
    const std::uint32_t* last = nullptr;
    for (std::size_t at = 0; at + N <= device.size(); ++at) {
        const auto found = grams.slot.find(PackGram<N>(device, at));
        if (found == grams.slot.end()) return below;
        const std::uint32_t* from = grams.texts.data() + grams.begin[found->second];
        const std::uint32_t* to = grams.texts.data() + grams.begin[found->second + 1];
        if (!first || to - from < last - first) {
            first = from;
            last = to;
        }
    }
    for (const std::uint32_t* t = first; t != last && static_cast<int>(*t) < below; ++t) {
        if (texts_[*t].find(device) != std::string::npos) return static_cast<int>(*t);
    }
    return below;
}

}  // namespace tandrel
