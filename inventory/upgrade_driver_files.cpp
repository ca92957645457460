#include "inventory/upgrade_driver_files.h"

#include <string>

#include "actions/integrity_check.h"
#include "actions/row_runs.h"
#include "engine/path_text.h"
#include "forms/action_lists.h"
#include "forms/saved_results.h"

namespace tandrel {
namespace {

bool FilesContain(const ListItem& item, const std::string& text) {
    return item.SubItem(kResultsFilesColumn).text.find(text) != std::string::npos;
}

// The files of a row without the entry `path` + "|". Whole entries only: a longer path that
// ends in the same characters keeps its own entry.
std::string WithoutEntry(const std::string& files, const std::string& path) {
    std::string kept;
    std::size_t start = 0;
    for (std::size_t bar; (bar = files.find('|', start)) != std::string::npos; start = bar + 1) {
        const std::string_view entry(files.data() + start, bar - start);
        if (entry != path) kept.append(files, start, bar - start + 1);
    }
    kept.append(files, start);
    return kept;
}

}  // namespace

void UpgradeDriverFiles(ActionContext& context) {
    RunState& state = context.state;
    ListView& list = context.Results();
    const IntegrityIndex index(state.IntegrityDatabase);
    const IntegrityContext integrity{
        state,           context.manager.Internet, context.progressDialog,
        context.dialogs, context.showWindow,       &index};
    for (int files = 0; files < kMaxActionCycles; ++files) {
        if (state.RunFlags[kCancelRequestedFlag]) return;
        const std::string first(state.FileUpdateList.Cell(0, 0));
        if (first.empty()) return;

        std::string device;
        std::string path;
        MarkRowsWorking(
            list, [&](const ListItem& item) { return FilesContain(item, first); },
            [&](const ListItem& item) {
                device = item.text;
                const std::string& held = item.SubItem(kResultsFilesColumn).text;
                path = held.substr(0, held.find('|'));
                return "Upgrading File: " + FileNamePart(path);
            });

        const bool replaced =
            CheckDriverFile(integrity, path, FileNamePart(path), CheckMode::kRepair, device) != -1;
        if (!replaced) state.RunFlags[kCancelRequestedFlag] = true;

        ForEachRowOfFirstRun(
            list, [&](const ListItem& item) { return FilesContain(item, path); },
            [&](int row, ListItem& item) {
                ListSubItem& status = item.SubItem(kResultsStatusColumn);
                status.bold = false;
                status.text = replaced ? "Update Installed" : "Update Failed";
                status.foreColor = replaced ? kCompleteStatusColor : kUpdateFailedColor;
                list.EnsureVisible(row);
            });
        for (ListItem& item : list.items) {
            std::string& held = item.SubItem(kResultsFilesColumn).text;
            if (held.find(path) != std::string::npos) held = WithoutEntry(held, path);
        }
        BuildActionLists(state, context.manager, kRebuildFileUpdates);
        SaveResultsState(state, list);
        if (state.FileUpdateList.Cell(0, 0).empty()) return;
    }
}

}  // namespace tandrel
