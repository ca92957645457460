#include "forms/action_lists.h"

#include <string>
#include <string_view>
#include <unordered_set>

#include "engine/string_table.h"
#include "forms/list_view.h"
#include "forms/pictures.h"
#include "forms/saved_results.h"

namespace tandrel {
namespace {

constexpr char kBar = '|';
constexpr int kUnavailableImage = 13;

// A fresh list that takes each text once, in the order offered; the set keeps a long results
// list from making the fill quadratic.
class DistinctList {
public:
    explicit DistinctList(StringTable& table) : table_(table) { table_.Reset(1); }

    // False when the text is already listed.
    bool Add(std::string_view text) {
        if (!seen_.emplace(text).second) return false;
        AddTableRow(table_);
        table_.SetCell(table_.LastRow(), 0, text);
        return true;
    }

private:
    StringTable& table_;
    std::unordered_set<std::string> seen_;
};

// Adds the non-empty texts of one sub-item; returns how many were new.
std::int32_t FillFromColumn(StringTable& table, const ListView& list, int column) {
    DistinctList distinct(table);
    std::int32_t added = 0;
    for (const ListItem& item : list.items) {
        const std::string& text = item.SubItem(column).text;
        if (!text.empty() && distinct.Add(text)) ++added;
    }
    return added;
}

// Each file in the files sub-item is its full path with the bar that ends it. Entries are whole
// paths: a path that ends in another one ("ba.sys|" after "a.sys|") is a file of its own, and a
// file already listed for another row does not hide the files after it. A bar without a path
// names no file, and text after the last bar is not a finished entry.
std::int32_t FillFileUpdates(StringTable& table, const ListView& list) {
    DistinctList distinct(table);
    std::int32_t added = 0;
    for (const ListItem& item : list.items) {
        const std::string_view files = item.SubItem(kResultsFilesColumn).text;
        std::size_t start = 0;
        for (std::size_t bar = files.find(kBar); bar != std::string_view::npos;
             start = bar + 1, bar = files.find(kBar, start)) {
            if (bar == start) continue;
            if (distinct.Add(files.substr(start, bar + 1 - start))) ++added;
        }
    }
    return added;
}

void ShowCount(Manager& manager, int option, std::int32_t count) {
    Label& label = manager.FormLabel[18 + option];
    if (count != 0) {
        label.caption = "(" + std::to_string(count) + ")";
        return;
    }
    label.caption.clear();
    // Nothing re-enables an option: once its work is done it stays unavailable.
    Image& check = manager.FormImageCheck[option];
    check.enabled = false;
    check.picture = pictures::MainImage(kUnavailableImage);
    check.tag = "0";
}

}  // namespace

std::string ActionHeadline(std::int32_t total) {
    if (total == 0) return kUpToDateHeadline;
    return "Tandrel found " + std::to_string(total) + " items that require your Attention...";
}

void BuildActionLists(RunState& state, Manager& manager, std::int16_t mode) {
    const ListView& list = manager.FormListView[0];
    auto& counts = state.ActionCounts;
    if (mode == kRebuildAll || mode == kRebuildDriverUpdates) {
        // One update counts once: its download empties the location and fills the package.
        counts[kDriverUpdateCount] =
            FillFromColumn(state.DownloadList, list, kResultsDownloadColumn);
        counts[kDriverUpdateCount] +=
            FillFromColumn(state.InstallList, list, kResultsPackageColumn);
    }
    if (mode == kRebuildAll || mode == kRebuildFileUpdates) {
        counts[kFileUpdateCount] = FillFileUpdates(state.FileUpdateList, list);
    }
    if (mode == kRebuildAll || mode == kRebuildBackups) {
        counts[kBackupCount] = FillFromColumn(state.BackupList, list, kResultsInfColumn);
    }
    counts[kTotalCount] =
        counts[kDriverUpdateCount] + counts[kFileUpdateCount] + counts[kBackupCount];

    manager.SetHeadline(ActionHeadline(counts[kTotalCount]));
    // Enabling it again is the option clicks' and the apply run's business, not the summary's.
    if (counts[kTotalCount] == 0) manager.FormCommand[1].enabled = false;

    ShowCount(manager, 0, counts[kDriverUpdateCount]);
    ShowCount(manager, 1, counts[kFileUpdateCount]);
    ShowCount(manager, 2, counts[kBackupCount]);
}

}  // namespace tandrel
