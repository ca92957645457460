#pragma once
// The four action lists and the summary of the results page. The lists are derived from the
// hidden sub-items of the results list alone, so every action changes the rows first and then
// rebuilds the lists it worked off; the counts, the headline and the options follow.

#include <cstdint>
#include <string>

#include "forms/manager.h"
#include "forms/run_state.h"

namespace tandrel {

// Which lists BuildActionLists rebuilds.
enum ActionListsMode : std::int16_t {
    kRebuildAll = 0,
    kRebuildDriverUpdates = 1,  // DownloadList and InstallList
    kRebuildFileUpdates = 2,
    kRebuildBackups = 3,
};

inline constexpr const char* kUpToDateHeadline =
    "Tandrel has determined that your drivers are up-to-date && functioning correctly...";

// Rebuilds the lists of `mode` from manager.FormListView[0] and resets their counts; a slot of
// a list that is not rebuilt keeps its count. Any mode then writes the total, the headline, the
// count labels and the options: an option whose count is 0 becomes unavailable for the rest
// of the run. A mode outside 0..3 rebuilds nothing.
void BuildActionLists(RunState& state, Manager& manager, std::int16_t mode);

// "Tandrel found N items that require your Attention..." or the up-to-date text for 0.
std::string ActionHeadline(std::int32_t total);

}  // namespace tandrel
