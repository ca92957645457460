#include "inventory/device_table.h"

#include <utility>

namespace tandrel {

void WidenDeviceTable(StringTable& devices) {
    if (devices.ColumnCount() >= kDetectedDeviceColumns) return;
    StringTable wide(kDetectedDeviceColumns);
    for (int row = 0; row < devices.RowCount(); ++row) {
        if (row > 0) wide.AppendEmptyRow();
        for (int column = 0; column < devices.ColumnCount(); ++column)
            wide.SetCell(row, column, devices.Cell(row, column));
    }
    devices = std::move(wide);
}

}  // namespace tandrel
