#include "forms/list_view.h"

#include <algorithm>
#include <utility>

#include "platform/codepage.h"

namespace tandrel {
namespace {

const std::string& ColumnText(const ListItem& item, int column) {
    return column == 0 ? item.text : item.SubItem(column).text;
}

}  // namespace

void ListView::Clear() {
    items.clear();
    selectedIndex = -1;
    scrollTarget_ = -1;
}

ListItem& ListView::Add(std::string text, int smallIcon) {
    ListItem& item = items.emplace_back();
    item.text = std::move(text);
    item.smallIcon = smallIcon;
    return item;
}

void ListView::SortByColumn(int column) {
    if (column < 0 || column > kListSubItems) return;
    std::vector<std::pair<std::string, std::size_t>> keys;
    keys.reserve(items.size());
    for (std::size_t i = 0; i < items.size(); ++i)
        keys.emplace_back(platform::AnsiLower(ColumnText(items[i], column)), i);
    std::stable_sort(keys.begin(), keys.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<ListItem> sorted;
    sorted.reserve(items.size());
    int selected = -1;
    for (const auto& key : keys) {
        if (static_cast<int>(key.second) == selectedIndex)
            selected = static_cast<int>(sorted.size());
        sorted.push_back(std::move(items[key.second]));
    }
    items = std::move(sorted);
    selectedIndex = selected;
}

void ListView::EnsureVisible(int index) {
    if (index < 0 || index >= Count()) return;
    scrollTarget_ = index;
    ++scrollRequests_;
}

}  // namespace tandrel
