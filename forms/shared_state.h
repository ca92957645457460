#pragma once
// State shared by the main program's steps for the whole run: the run flags, the page shown,
// the operating-system tags chosen at start-up and the shared tables of one analysis.

#include <array>
#include <string>

#include "engine/string_table.h"

namespace tandrel {

// [0] busy, [1] waiting for Retry, [2] cancel requested.
inline constexpr int kBusyFlag = 0;
inline constexpr int kWaitingForRetryFlag = 1;
inline constexpr int kCancelRequestedFlag = 2;
extern std::array<bool, 3> RunFlags;

// 0 analysing page, 1 results page.
extern int CurrentPage;

// The operating-system tag with its trailing comma ("wxp,"), three keywords for driver
// packages, and the eight hardware-identifier markers.
extern std::string OsTag;
extern std::array<std::string, 3> OsKeywords;
extern std::array<std::string, 8> HardwareIdMarkers;

inline constexpr int kDeviceTableColumns = 7;
inline constexpr int kDriverDatabaseColumns = 7;
inline constexpr int kIntegrityDatabaseColumns = 5;
extern StringTable DeviceTable;
extern StringTable DriverDatabase;
extern StringTable IntegrityDatabase;

}  // namespace tandrel
