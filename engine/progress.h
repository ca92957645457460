#pragma once
// Progress values shared by the transfers, the backup and the progress dialog, which reads them
// on its timer and raises ProgressCancel from its Cancel button.

#include <cstdint>

namespace tandrel {

extern std::int32_t ProgressTotal;  // bytes expected; 0 when no transfer runs
extern std::int32_t ProgressDone;   // bytes received so far
extern std::int32_t ProgressRate;   // mean rate in bytes per second
extern bool ProgressCancel;         // set by Cancel; cleared by the operation that honours it

}  // namespace tandrel
