#pragma once
// The step "2. Check Updates": for every device, the first entry of the driver database meant
// for the running system whose hardware identifier fits the device's, the installed driver's
// date compared with the entry's, and the outcome written into the device's row.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/transfer/internet.h"
#include "forms/run_state.h"
#include "inventory/driver_entry_index.h"

namespace tandrel {

// Column 9 when no entry fits or the fitting entry is older than the installed driver.
inline constexpr std::string_view kNoUpdateValue = "-2147483647";

// The size a download location reports, 0 when the request fails.
using RemoteSizeQuery = std::function<std::int32_t(const std::string& location)>;
// The sizes the download locations report, in their order, 0 for each whose request fails.
using RemoteSizesQuery =
    std::function<std::vector<std::int32_t>(const std::vector<std::string>& locations)>;

// Annotates state.DeviceTable from state.DriverDatabase, state.OsTag and
// state.HardwareIdMarkers. Every row gets column 9, the comparison value:
//   "-2147483647"  no entry fits, or the fitting entry is older (columns 10 and 11 empty);
//   "0"            the entry has the installed driver's date;
//   "2"            a date is missing, so the dates are not compared;
//   "1"            the entry is newer but its location reports a size of 0;
//   other > 0      the entry is newer by that many days.
// For every value but the first, column 10 is the entry's download location and column 11 its
// hash. When an entry fits, column 3 becomes the entry's date as day-month-year ("5-3-2006"),
// unless that is no date. Every row's entry is found first; then the distinct locations of
// newer entries are asked in one call (none without such a location), in the order of the first
// rows that offer them, and the rows are annotated. A device table narrower than the detected one
// is widened first. Yields after each device.
void MatchDriverUpdates(RunState& state, const RemoteSizesQuery& remoteSizes);

// The same, asking one location at a time.
void MatchDriverUpdates(RunState& state, const RemoteSizeQuery& remoteSize);

// The same, with the sizes asked over HTTP through the program's transfer control, several
// requests at once (QueryRemoteSizes).
void MatchDriverUpdates(RunState& state, Internet& control);

// MatchDriverUpdates in two halves, so that the sizes of the offered packages can be asked
// while other work goes on: the first finds every row's entry and the locations whose sizes
// decide, the second writes the outcome into the rows. Between the two, no other code may
// change the device table's rows or the driver database.
class DriverUpdateMatch {
public:
    // Every row's entry found (through the index of MatchDriverUpdates) and its date compared,
    // the device table widened first. The rows are not written yet.
    explicit DriverUpdateMatch(RunState& state);

    // The distinct locations of newer entries, in the order of the first rows that offer them.
    const std::vector<std::string>& Locations() const { return locations_; }
    // Writes every row's outcome with the sizes the locations reported, in their order (a
    // missing size counts as 0). Yields after each device.
    void Annotate(RunState& state, const std::vector<std::int32_t>& sizes) const;

private:
    // A row's fitting entry and how many days newer it is than the installed driver.
    struct RowMatch {
        int entry = kNoFittingEntry;
        std::int32_t days = 0;
    };
    template <typename FindEntry>
    DriverUpdateMatch(RunState& state, FindEntry findEntry);
    friend void MatchDriverUpdatesByScan(RunState& state, const RemoteSizeQuery& remoteSize);

    std::vector<RowMatch> matches_;
    std::vector<std::string> locations_;
};

// The same outcome through a scan of the database for every device, without an index.
void MatchDriverUpdatesByScan(RunState& state, const RemoteSizeQuery& remoteSize);

// A date as the driver database or the registry writes it, as day-month-year without leading
// zeros; "" when the text is no date.
std::string DayMonthYear(std::string_view date);

}  // namespace tandrel
