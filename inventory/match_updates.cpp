#include "inventory/match_updates.h"

#include <chrono>
#include <unordered_map>
#include <utility>

#include "engine/path_text.h"
#include "engine/string_table.h"
#include "engine/transfer/http_transfer.h"
#include "inventory/device_table.h"
#include "inventory/driver_entry_index.h"
#include "platform/message_pump.h"

namespace tandrel {
namespace {

// Sizes of the locations queried in one call, so that no location is asked twice.
class SizeCache {
public:
    explicit SizeCache(const RemoteSizeQuery& remoteSize) : remoteSize_(remoteSize) {}

    std::int32_t SizeOf(const std::string& location) {
        // Nothing to ask a server about: it would fail, and a failed query counts as 0.
        if (location.empty()) return 0;
        const auto found = sizes_.find(location);
        if (found != sizes_.end()) return found->second;
        const std::int32_t size = remoteSize_(location);
        sizes_.emplace(location, size);
        return size;
    }

private:
    const RemoteSizeQuery& remoteSize_;
    std::unordered_map<std::string, std::int32_t> sizes_;
};

void Annotate(StringTable& devices, int row, const StringTable& database, int entry,
              SizeCache& sizes) {
    if (entry == kNoFittingEntry) {
        devices.SetCell(row, kDeviceComparisonColumn, kNoUpdateValue);
        devices.SetCell(row, kDeviceDownloadColumn, "");
        devices.SetCell(row, kDeviceDownloadHashColumn, "");
        return;
    }
    const std::string location(database.CellOrEmpty(entry, kDriverLocationColumn));
    const std::string_view entryDate = database.CellOrEmpty(entry, kDriverDateColumn);
    const std::int32_t days = DaysBetween(devices.Cell(row, kDeviceDateColumn), entryDate);
    const std::string shownDate = DayMonthYear(entryDate);
    if (!shownDate.empty()) devices.SetCell(row, kDeviceDateColumn, shownDate);

    std::string value = std::to_string(days);
    bool offered = true;
    if (days == kNoDate) {
        value = "2";
    } else if (days < 0) {
        value = kNoUpdateValue;
        offered = false;
    } else if (days > 0 && sizes.SizeOf(location) == 0) {
        value = "1";
    }
    devices.SetCell(row, kDeviceComparisonColumn, value);
    devices.SetCell(row, kDeviceDownloadColumn, offered ? std::string_view(location) : "");
    devices.SetCell(row, kDeviceDownloadHashColumn,
                    offered ? database.CellOrEmpty(entry, kDriverHashColumn) : "");
}

template <typename FindEntry>
void AnnotateDevices(RunState& state, const RemoteSizeQuery& remoteSize, FindEntry findEntry) {
    StringTable& devices = state.DeviceTable;
    WidenDeviceTable(devices);
    SizeCache sizes(remoteSize);
    for (int row = 0; row < devices.RowCount(); ++row) {
        const int entry = findEntry(devices.Cell(row, kDeviceIdColumn));
        Annotate(devices, row, state.DriverDatabase, entry, sizes);
        DoEvents();
    }
}

}  // namespace

void MatchDriverUpdates(RunState& state, const RemoteSizeQuery& remoteSize) {
    const FittingEntryIndex index(state.DriverDatabase, state.OsTag, state.HardwareIdMarkers);
    AnnotateDevices(state, remoteSize,
                    [&index](std::string_view deviceId) { return index.FirstFit(deviceId); });
}

void MatchDriverUpdates(RunState& state, Internet& control) {
    MatchDriverUpdates(state, [&control](const std::string& location) {
        return QueryRemoteSize(control, location);
    });
}

void MatchDriverUpdatesByScan(RunState& state, const RemoteSizeQuery& remoteSize) {
    AnnotateDevices(state, remoteSize, [&state](std::string_view deviceId) {
        return FirstFittingEntry(state.DriverDatabase, state.OsTag, state.HardwareIdMarkers,
                                 deviceId);
    });
}

std::string DayMonthYear(std::string_view date) {
    // Read through DaysBetween, so that what counts as a date here is exactly what the
    // comparison reads. It gives 0 for a text that is no date; no date is 0 days from two
    // different days.
    const std::int32_t sinceEpoch = DaysBetween("1-1-1970", date);
    if (sinceEpoch == kNoDate) return "";
    if (sinceEpoch == 0 && DaysBetween("1-2-1970", date) == 0) return "";
    const std::chrono::year_month_day day{std::chrono::sys_days{std::chrono::days{sinceEpoch}}};
    return std::to_string(static_cast<unsigned>(day.day())) + "-" +
           std::to_string(static_cast<unsigned>(day.month())) + "-" +
           std::to_string(static_cast<int>(day.year()));
}

}  // namespace tandrel
