#pragma once
// The small picture of a results-list row: which kind of device a DeviceTable row is.

#include <cstdint>
#include <string_view>

namespace tandrel {

// Number of the picture (1 to 22) for a device's class text and identifier, from a fixed
// sequence of keyword tests; 17 when no test holds.
std::int16_t DeviceCategoryIcon(std::string_view classText, std::string_view identifier);

}  // namespace tandrel
