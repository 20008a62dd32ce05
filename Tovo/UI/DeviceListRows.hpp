#pragma once

#include "Tovo/Sources/DeviceIdentifier.hpp"
#include "Tovo/UI/DeviceListLabel.hpp"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tovo {

// The rows of a grouped list: for each group one group row, then one row
// per item of the group. Pure bookkeeping, shared by every grouped list.
template <class Item, class Group>
class GroupedRows {
public:
    struct Row {
        Group group;
        // None for the group's own row.
        std::optional<Item> item;
        bool isGroupRow() const { return !item.has_value(); }
    };

    explicit GroupedRows(std::vector<Group> groups) : groups_(std::move(groups)) {
        for (const auto& group : groups_) {
            items_[group];
        }
    }

    const std::vector<Group>& groups() const { return groups_; }
    const std::map<Group, std::vector<Item>>& items() const { return items_; }
    // Nothing happens for a group the rows were not made with.
    void setItems(std::vector<Item> items, Group group) {
        if (auto it = items_.find(group); it != items_.end()) {
            it->second = std::move(items);
        }
    }
    // False when the group is unknown.
    bool append(Item item, Group group) {
        auto it = items_.find(group);
        if (it == items_.end()) {
            return false;
        }
        it->second.push_back(std::move(item));
        return true;
    }
    // Removes the first occurrence of the item from the group.
    bool remove(const Item& item, Group group) {
        auto it = items_.find(group);
        if (it == items_.end()) {
            return false;
        }
        auto& list = it->second;
        for (auto found = list.begin(); found != list.end(); ++found) {
            if (*found == item) {
                list.erase(found);
                return true;
            }
        }
        return false;
    }
    const std::vector<Item>& itemsOf(Group group) const {
        static const std::vector<Item> none;
        auto it = items_.find(group);
        return it == items_.end() ? none : it->second;
    }

    long rowCount() const {
        long count = 0;
        for (const auto& group : groups_) {
            count += 1 + static_cast<long>(itemsOf(group).size());
        }
        return count;
    }

    std::optional<Row> resolve(long row) const {
        if (row < 0) {
            return std::nullopt;
        }
        for (const auto& group : groups_) {
            if (row == 0) {
                return Row{group, std::nullopt};
            }
            row -= 1;
            const auto& list = itemsOf(group);
            if (row < static_cast<long>(list.size())) {
                return Row{group, list[static_cast<size_t>(row)]};
            }
            row -= static_cast<long>(list.size());
        }
        return std::nullopt;
    }

    // The row of the item's first occurrence.
    std::optional<long> row(const Item& item) const {
        long row = 0;
        for (const auto& group : groups_) {
            row += 1;
            for (const auto& candidate : itemsOf(group)) {
                if (candidate == item) {
                    return row;
                }
                ++row;
            }
        }
        return std::nullopt;
    }

private:
    std::vector<Group> groups_;
    std::map<Group, std::vector<Item>> items_;
};

// The device list's rows: identifiers in the connected and found groups.
class DeviceListRows : public GroupedRows<DeviceIdentifier, DeviceListLabel> {
public:
    DeviceListRows() : GroupedRows({DeviceListLabel::connectedDevices, DeviceListLabel::foundDevices}) {}

    // "[Connected: [...], Found: [...]]", for the log.
    std::string description() const;
};

}  // namespace tovo
