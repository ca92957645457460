#include "inventory/match_updates.h"

#include <algorithm>
#include <chrono>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "engine/path_text.h"
#include "engine/string_table.h"
#include "engine/transfer/http_transfer.h"
#include "inventory/device_table.h"
#include "inventory/driver_entry_index.h"
#include "platform/message_pump.h"

namespace tandrel {
namespace {

// Only an entry newer by a known number of days is offered for the size its location reports.
bool DependsOnSize(int entry, std::int32_t days) {
    return entry != kNoFittingEntry && days != kNoDate && days > 0;
}

using SizeMap = std::unordered_map<std::string, std::int32_t>;

// Writes a row's outcome for its fitting entry (or none) that is `days` newer.
void AnnotateRow(StringTable& devices, int row, const StringTable& database, int entry,
                 std::int32_t days, const SizeMap& sizes) {
    if (entry == kNoFittingEntry) {
        devices.SetCell(row, kDeviceComparisonColumn, kNoUpdateValue);
        devices.SetCell(row, kDeviceDownloadColumn, "");
        devices.SetCell(row, kDeviceDownloadHashColumn, "");
        return;
    }
    const std::string location(database.CellOrEmpty(entry, kDriverLocationColumn));
    const std::string shownDate = DayMonthYear(database.CellOrEmpty(entry, kDriverDateColumn));
    if (!shownDate.empty()) devices.SetCell(row, kDeviceDateColumn, shownDate);

    std::string value = std::to_string(days);
    bool offered = true;
    if (days == kNoDate) {
        value = "2";
    } else if (days < 0) {
        value = kNoUpdateValue;
        offered = false;
    } else if (DependsOnSize(entry, days)) {
        // An empty location was never asked: a request for it would fail.
        const auto size = sizes.find(location);
        if (size == sizes.end() || size->second == 0) value = "1";
    }
    devices.SetCell(row, kDeviceComparisonColumn, value);
    devices.SetCell(row, kDeviceDownloadColumn, offered ? std::string_view(location) : "");
    devices.SetCell(row, kDeviceDownloadHashColumn,
                    offered ? database.CellOrEmpty(entry, kDriverHashColumn) : "");
}

// Asks each location in turn.
RemoteSizesQuery OneByOne(const RemoteSizeQuery& remoteSize) {
    return [&remoteSize](const std::vector<std::string>& locations) {
        std::vector<std::int32_t> sizes;
        sizes.reserve(locations.size());
        for (const std::string& location : locations) sizes.push_back(remoteSize(location));
        return sizes;
    };
}

}  // namespace

template <typename FindEntry>
DriverUpdateMatch::DriverUpdateMatch(RunState& state, FindEntry findEntry) {
    StringTable& devices = state.DeviceTable;
    const StringTable& database = state.DriverDatabase;
    WidenDeviceTable(devices);
    // The comparison reads only the row's own installed date, which no other row changes, so
    // every row can be matched before the sizes are asked all at once.
    matches_.resize(static_cast<std::size_t>(devices.RowCount()));
    std::unordered_set<std::string> asked;
    for (int row = 0; row < devices.RowCount(); ++row) {
        RowMatch& match = matches_[static_cast<std::size_t>(row)];
        match.entry = findEntry(devices.Cell(row, kDeviceIdColumn));
        if (match.entry == kNoFittingEntry) continue;
        match.days = DaysBetween(devices.Cell(row, kDeviceDateColumn),
                                 database.CellOrEmpty(match.entry, kDriverDateColumn));
        std::string location(database.CellOrEmpty(match.entry, kDriverLocationColumn));
        if (DependsOnSize(match.entry, match.days) && !location.empty() &&
            asked.insert(location).second)
            locations_.push_back(std::move(location));
    }
}

DriverUpdateMatch::DriverUpdateMatch(RunState& state)
    : DriverUpdateMatch(
          state,
          [index = FittingEntryIndex(state.DriverDatabase, state.OsTag, state.HardwareIdMarkers)](
              std::string_view deviceId) { return index.FirstFit(deviceId); }) {}

void DriverUpdateMatch::Annotate(RunState& state, const std::vector<std::int32_t>& sizes) const {
    SizeMap sizeOf;
    for (std::size_t n = 0; n < locations_.size(); ++n)
        sizeOf.emplace(locations_[n], n < sizes.size() ? sizes[n] : 0);
    StringTable& devices = state.DeviceTable;
    // The rows are those matched; a table that has gained rows meanwhile keeps them as they are.
    const int rows = std::min(devices.RowCount(), static_cast<int>(matches_.size()));
    for (int row = 0; row < rows; ++row) {
        const RowMatch& match = matches_[static_cast<std::size_t>(row)];
        AnnotateRow(devices, row, state.DriverDatabase, match.entry, match.days, sizeOf);
        DoEvents();
    }
}

void MatchDriverUpdates(RunState& state, const RemoteSizesQuery& remoteSizes) {
    const DriverUpdateMatch match(state);
    match.Annotate(state, match.Locations().empty() ? std::vector<std::int32_t>()
                                                    : remoteSizes(match.Locations()));
}

void MatchDriverUpdates(RunState& state, const RemoteSizeQuery& remoteSize) {
    MatchDriverUpdates(state, OneByOne(remoteSize));
}

void MatchDriverUpdates(RunState& state, Internet& control) {
    MatchDriverUpdates(state, [&control](const std::vector<std::string>& locations) {
        return QueryRemoteSizes(control, locations);
    });
}

void MatchDriverUpdatesByScan(RunState& state, const RemoteSizeQuery& remoteSize) {
    const DriverUpdateMatch match(state, [&state](std::string_view deviceId) {
        return FirstFittingEntry(state.DriverDatabase, state.OsTag, state.HardwareIdMarkers,
                                 deviceId);
    });
    match.Annotate(state, OneByOne(remoteSize)(match.Locations()));
}

std::string DayMonthYear(std::string_view date) {
    const std::optional<std::chrono::year_month_day> day = DayOf(date);
    if (!day) return "";
    return std::to_string(static_cast<unsigned>(day->day())) + "-" +
           std::to_string(static_cast<unsigned>(day->month())) + "-" +
           std::to_string(static_cast<int>(day->year()));
}

}  // namespace tandrel
