#pragma once
// The first step of an analysis: the devices and installed drivers of the machine, read from
// the driver class trees and the device enumeration trees of HKEY_LOCAL_MACHINE.

#include "forms/run_state.h"

namespace tandrel {

// Rebuilds state.DeviceTable (kDetectedDeviceColumns wide) from the registry of the machine in
// use: one row per key that carries a usable name and identifier, nothing filtered by device
// presence or driver state. Yields to the message loop after each key walked and each row
// added. Reports nothing; keys that cannot be read contribute nothing.
void DetectDevices(RunState& state);

}  // namespace tandrel
