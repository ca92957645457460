#pragma once
// Which entry of the driver database a device takes: the first row, in database order, that is
// meant for the running system and whose hardware identifier fits the device's identifier.
//
// An entry fits a device when both identifiers (lower-cased) are non-empty and they are equal,
// or when the entry's identifier, cut before the first occurrence of each hardware-identifier
// marker in turn, is contained in the device's identifier or contains it. The last row of the
// database is never examined.
//
// FirstFittingEntry is the plain scan of the database for one device; FittingEntryIndex gives
// exactly the same row from an index built once over the database, for many devices.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/string_table.h"

namespace tandrel {

// Columns of DriverDatabase; 0 and 2 are not used. A narrower table reads as empty cells there.
enum DriverDatabaseColumn : int {
    kDriverDateColumn = 1,
    kDriverLocationColumn = 3,    // where the package is downloaded from
    kDriverHashColumn = 4,        // the package's SHA-256, lower-case hex
    kDriverHardwareIdColumn = 5,  // the identifier the entry is meant for
    kDriverOsTagsColumn = 6,      // the tag of every system it is meant for, each followed by ","
};

using HardwareIdMarkerList = std::array<std::string, 8>;

inline constexpr int kNoFittingEntry = -1;

// The entry's identifier in lower case, cut before each marker it contains, in marker order.
// Empty markers cut nothing.
std::string CutHardwareId(std::string_view entryId, const HardwareIdMarkerList& markers);

// True when the tag list names the running system (substring test; the comma ends each tag).
// No entry is meant for a system without a tag.
bool MeantForSystem(std::string_view tagList, std::string_view osTag);

// The row of the first entry that fits `deviceId` (as DeviceTable holds it), or kNoFittingEntry.
// Scans the database from row 0.
int FirstFittingEntry(const StringTable& database, std::string_view osTag,
                      const HardwareIdMarkerList& markers, std::string_view deviceId);

class FittingEntryIndex {
public:
    // Reads the database once; it is not referenced afterwards.
    FittingEntryIndex(const StringTable& database, std::string_view osTag,
                      const HardwareIdMarkerList& markers);

    // The same row FirstFittingEntry gives for this database, tag and markers.
    int FirstFit(std::string_view deviceId) const;

private:
    // Every fit is decided by the cut identifier alone, and the cut identifier is a prefix of the
    // full one (so an equal pair fits through containment too). Entries are therefore kept as
    // their distinct cut identifiers, numbered in the order of the first row that has each:
    // the lowest number that fits gives the first fitting row.
    int FirstContainedIn(std::string_view device, int below) const;
    int FirstContaining(std::string_view device, int below) const;

    // Postings of every gram of length N: for each gram, the texts that contain it, ascending.
    // A text contains the device only if it contains each of the device's grams, so the rarest
    // gram's postings are the only candidates.
    template <std::size_t N>
    struct GramIndex {
        std::unordered_map<std::uint64_t, std::uint32_t> slot;  // gram -> its postings
        std::vector<std::uint32_t> begin;                       // postings of slot s: [s, s+1)
        std::vector<std::uint32_t> texts;
    };
    template <std::size_t N>
    void BuildGrams(GramIndex<N>& grams) const;
    template <std::size_t N>
    int FirstContainingByGrams(const GramIndex<N>& grams, std::string_view device, int below) const;

    std::uint32_t TextCount() const { return static_cast<std::uint32_t>(firstRow_.size()); }
    std::string_view Text(std::uint32_t t) const {
        return std::string_view(chars_).substr(starts_[t], starts_[t + 1] - starts_[t]);
    }
    // The slot that holds the text, or the free one where it would go.
    std::size_t SlotOf(std::string_view text) const;
    // The number of the text, or -1.
    int Find(std::string_view text) const;

    // A database of a million rows has hundreds of thousands of distinct identifiers: they are
    // kept one after another in one string, and found through an open-addressing table of their
    // numbers, instead of as a string each and again as a map's keys.
    std::string chars_;
    std::vector<std::uint32_t> starts_{0};  // text t is chars_[starts_[t], starts_[t + 1])
    std::vector<int> firstRow_;
    std::vector<std::uint32_t> slots_;  // text number + 1, 0 when free; a power of two long
    std::vector<std::size_t> lengths_;  // distinct text lengths, ascending
    // Only devices of 4 to 7 characters need the short grams, and few identifiers are that short:
    // built on the first such lookup, as their postings take as much memory as the long ones.
    mutable std::optional<GramIndex<4>> shortGrams_;
    GramIndex<8> longGrams_;
};

}  // namespace tandrel
