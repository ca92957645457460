#include "inventory/upgrade_driver_files.h"

#include <string>

#include "actions/integrity_check.h"
#include "actions/row_runs.h"
#include "engine/activity_log.h"
#include "engine/contained_path.h"
#include "engine/path_text.h"
#include "forms/action_lists.h"
#include "forms/saved_results.h"

namespace tandrel {
namespace {

// Empty when `path` may be rewritten, else why not. The path comes from the saved list, which
// is no signed data: only a file under the machine's Windows folder that the signed integrity
// database flags is rewritten. A file it finds sound passes too: the repair then rewrites
// nothing and says so.
std::string RepairRefusal(const IntegrityContext& integrity, const std::string& path) {
    const RunState& state = integrity.state;
    if (const Outcome inside =
            CheckInsideFolder(MachineOf(state), path, state.KnownFolders[kWindowsFolder]);
        !inside)
        return inside.Cause();
    const StringTable& database = state.IntegrityDatabase;
    const Fingerprint fingerprint = FingerprintFile(MachineOf(state), path);
    if (!fingerprint.checkable) return "it cannot be fingerprinted";
    const IntegrityMatch match = FindIntegrityMatch(integrity, fingerprint);
    if (!match.sound && ScanDeviation(database, match) == 0)
        return "the signed integrity database does not flag it";
    return {};
}

}  // namespace

void UpgradeDriverFiles(ActionContext& context) {
    RunState& state = context.state;
    ListView& list = context.Results();
    const IntegrityIndex index(state.IntegrityDatabase);
    std::string failure;
    const IntegrityContext integrity{
        state,           context.manager.Internet, context.progressDialog,
        context.dialogs, context.showWindow,       &index,
        &failure};
    for (int files = 0; files < kMaxActionCycles; ++files) {
        if (state.RunFlags[kCancelRequestedFlag]) return;
        const std::string first(state.FileUpdateList.Cell(0, 0));
        if (first.empty()) return;

        std::string device;
        std::string path;
        MarkRowsWorking(list, SubItemContains(kResultsFilesColumn, first),
                        [&](const ListItem& item) {
                            device = item.text;
                            const std::string& held = item.SubItem(kResultsFilesColumn).text;
                            path = held.substr(0, held.find('|'));
                            return std::string(kUpgradingFilePrefix) + FileNamePart(path);
                        });

        bool replaced = false;
        failure.clear();
        if (const std::string refused = RepairRefusal(integrity, path); !refused.empty()) {
            // Nothing was tried, so the rest of the run goes on.
            failure = path + " is not rewritten: " + refused;
            AppendActivityLog(state, "Info-repair: " + failure);
        } else {
            replaced = CheckDriverFile(integrity, path, FileNamePart(path), CheckMode::kRepair,
                                       device) != -1;
            if (!replaced) state.RunFlags[kCancelRequestedFlag] = true;
        }

        ForEachRowOfFirstRun(
            list, SubItemContains(kResultsFilesColumn, path), [&](int row, ListItem& item) {
                ListSubItem& status = item.SubItem(kResultsStatusColumn);
                status.bold = false;
                status.text = replaced ? kUpdateInstalledStatus : kUpdateFailedStatus;
                status.foreColor = replaced ? kCompleteStatusColor : kUpdateFailedColor;
                item.cause = replaced ? std::string() : failure;
                list.EnsureVisible(row);
            });
        for (ListItem& item : list.items) {
            std::string& held = item.SubItem(kResultsFilesColumn).text;
            if (held.find(path) != std::string::npos) held = WithoutListEntry(held, path);
        }
        BuildActionLists(state, context.manager, kRebuildFileUpdates);
        KeepResultsState(state, list);
        if (state.FileUpdateList.Cell(0, 0).empty()) return;
    }
}

}  // namespace tandrel
