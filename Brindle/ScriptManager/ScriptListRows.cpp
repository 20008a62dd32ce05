/*
 * Translates between flat row numbers and scripts within their groups. A header takes a row of its
 * own: two default scripts and one user script give header 0, scripts 1 and 2, header 3 and script
 * 4. Lookups walk the groups in display order and return the first match.
 */
#include "Brindle/ScriptManager/ScriptListRows.hpp"

#include "Brindle/ScriptManager/Script.hpp"

#include <algorithm>

namespace brindle {

ScriptListRows::ScriptListRows() : rows_({ScriptListLabel::defaultScripts, ScriptListLabel::userScripts}) {}

void ScriptListRows::setItems(std::vector<std::shared_ptr<Script>> scripts, ScriptListLabel group) {
    rows_.setItems(std::move(scripts), group);
}

void ScriptListRows::remove(const Script& script, ScriptListLabel group) {
    // A copy, so the stored list still owns its scripts while script, which may be one of them, is
    // compared.
    auto list = rows_.itemsOf(group);
    std::erase_if(list, [&](const auto& each) { return each && *each == script; });
    rows_.setItems(std::move(list), group);
}

std::optional<ScriptListRows::Row> ScriptListRows::item(long row) const {
    auto resolved = rows_.resolve(row);
    if (!resolved) {
        return std::nullopt;
    }
    return Row{resolved->group, resolved->item.value_or(nullptr)};
}

std::optional<long> ScriptListRows::row(const Script& script) const {
    long at = 0;
    for (auto group : groups()) {
        // Steps over the header, which is there even when the group is empty.
        ++at;
        for (const auto& each : items(group)) {
            if (each && *each == script) {
                return at;
            }
            ++at;
        }
    }
    return std::nullopt;
}

std::optional<ScriptListRows::Row> ScriptListRows::find(const std::string& name) const {
    for (auto group : groups()) {
        for (const auto& each : items(group)) {
            if (each && each->name() == name) {
                return Row{group, each};
            }
        }
    }
    return std::nullopt;
}

}  // namespace brindle
