#include "forms/shared_state.h"

namespace tandrel {

std::array<bool, 3> RunFlags{};
int CurrentPage = 0;
std::string OsTag;
std::array<std::string, 3> OsKeywords;
std::array<std::string, 8> HardwareIdMarkers;
StringTable DeviceTable(kDeviceTableColumns);
StringTable DriverDatabase(kDriverDatabaseColumns);
StringTable IntegrityDatabase(kIntegrityDatabaseColumns);

}  // namespace tandrel
