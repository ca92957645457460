#pragma once
// Progress values that a transfer or the backup publishes and the progress dialog reads on its
// timer, raising ProgressCancel from its Cancel button. The main program keeps one set in its
// run state and shares it between the window's transfer control and the dialog.

#include <cstdint>

namespace tandrel {

struct TransferProgress {
    std::int32_t ProgressTotal = 0;  // bytes expected; 0 when no transfer runs
    std::int32_t ProgressDone = 0;   // bytes received so far
    std::int32_t ProgressRate = 0;   // mean rate in bytes per second
    bool ProgressCancel = false;     // set by Cancel; cleared by the operation that honours it
};

}  // namespace tandrel
