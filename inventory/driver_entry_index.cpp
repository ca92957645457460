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
    // At most one text a row: a table at least twice that long stays short of its last slot.
    std::size_t size = 16;
    while (size < 2 * static_cast<std::size_t>(std::max(ExaminedRows(database), 0))) size *= 2;
    slots_.assign(size, 0);
    for (int row = 0; row < ExaminedRows(database); ++row) {
        if (!MeantForSystem(database.CellOrEmpty(row, kDriverOsTagsColumn), osTag)) continue;
        const std::string_view entry = database.CellOrEmpty(row, kDriverHardwareIdColumn);
        if (entry.empty()) continue;
        const std::string cut = CutHardwareId(entry, markers);
        const std::size_t at = SlotOf(cut);
        if (slots_[at] != 0) continue;
        chars_ += cut;
        starts_.push_back(static_cast<std::uint32_t>(chars_.size()));
        firstRow_.push_back(row);
        slots_[at] = TextCount();
        lengths_.push_back(cut.size());
    }
    std::sort(lengths_.begin(), lengths_.end());
    lengths_.erase(std::unique(lengths_.begin(), lengths_.end()), lengths_.end());
    BuildGrams(longGrams_);
}

std::size_t FittingEntryIndex::SlotOf(std::string_view text) const {
    std::size_t at = std::hash<std::string_view>{}(text) & (slots_.size() - 1);
    while (slots_[at] != 0 && Text(slots_[at] - 1) != text) at = (at + 1) & (slots_.size() - 1);
    return at;
}

int FittingEntryIndex::Find(std::string_view text) const {
    const std::uint32_t slot = slots_[SlotOf(text)];
    return slot != 0 ? static_cast<int>(slot - 1) : -1;
}

template <std::size_t N>
void FittingEntryIndex::BuildGrams(GramIndex<N>& grams) const {
    // Two passes over the texts, so that nothing as long as the postings is held besides them:
    // the first counts the texts of each gram, the second lays the postings out flat. A gram
    // twice in one text is posted once.
    std::vector<std::uint32_t> counts;
    std::vector<std::uint32_t> lastText;
    const auto eachGram = [this](auto&& visit) {
        for (std::uint32_t t = 0; t < TextCount(); ++t) {
            const std::string_view text = Text(t);
            for (std::size_t at = 0; at + N <= text.size(); ++at) visit(t, PackGram<N>(text, at));
        }
    };
    eachGram([&](std::uint32_t t, std::uint64_t gram) {
        const auto [found, added] =
            grams.slot.try_emplace(gram, static_cast<std::uint32_t>(counts.size()));
        if (added) {
            counts.push_back(0);
            lastText.push_back(std::numeric_limits<std::uint32_t>::max());
        }
        if (lastText[found->second] == t) return;
        lastText[found->second] = t;
        ++counts[found->second];
    });
    grams.begin.assign(counts.size() + 1, 0);
    for (std::size_t s = 0; s < counts.size(); ++s) grams.begin[s + 1] = grams.begin[s] + counts[s];
    grams.texts.resize(grams.begin.back());
    std::vector<std::uint32_t>& filled = counts;
    std::copy(grams.begin.begin(), grams.begin.end() - 1, filled.begin());
    std::fill(lastText.begin(), lastText.end(), std::numeric_limits<std::uint32_t>::max());
    eachGram([&](std::uint32_t t, std::uint64_t gram) {
        const std::uint32_t slot = grams.slot.find(gram)->second;
        if (lastText[slot] == t) return;
        lastText[slot] = t;
        grams.texts[filled[slot]++] = t;
    });
}

int FittingEntryIndex::FirstFit(std::string_view deviceId) const {
    if (deviceId.empty()) return kNoFittingEntry;
    const std::string device = platform::AnsiLower(deviceId);
    int best = static_cast<int>(TextCount());
    best = FirstContainedIn(device, best);
    best = FirstContaining(device, best);
    return best < static_cast<int>(TextCount()) ? firstRow_[best] : kNoFittingEntry;
}

// The lowest text below `below` that the device contains, or `below`: every substring of the
// device of a length some text has is looked up.
int FittingEntryIndex::FirstContainedIn(std::string_view device, int below) const {
    for (const std::size_t length : lengths_) {
        if (length > device.size()) break;
        for (std::size_t at = 0; at + length <= device.size() && below > 0; ++at) {
            const int found = Find(device.substr(at, length));
            if (found >= 0 && found < below) below = found;
        }
    }
    return below;
}

// The lowest text below `below` that contains the device, or `below`.
int FittingEntryIndex::FirstContaining(std::string_view device, int below) const {
    if (device.size() >= 8) return FirstContainingByGrams(longGrams_, device, below);
    if (device.size() >= 4) {
        if (!shortGrams_) BuildGrams(shortGrams_.emplace());
        return FirstContainingByGrams(*shortGrams_, device, below);
    }
    for (int t = 0; t < below; ++t) {
        if (Text(static_cast<std::uint32_t>(t)).find(device) != std::string_view::npos) return t;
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
        if (Text(*t).find(device) != std::string_view::npos) return static_cast<int>(*t);
    }
    return below;
}

}  // namespace tandrel
