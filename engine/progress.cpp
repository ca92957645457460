#include "engine/progress.h"

namespace tandrel {

std::int32_t ProgressTotal = 0;
std::int32_t ProgressDone = 0;
std::int32_t ProgressRate = 0;
bool ProgressCancel = false;

}  // namespace tandrel
