#pragma once

#include "Brindle/ScriptManager/ScriptListLabel.hpp"
#include "Tovo/UI/DeviceListRows.hpp"

#include <memory>
#include <optional>
#include <vector>

namespace brindle {

class Script;

// The script list's rows: a header row per group, then the group's scripts.
// Scripts are matched by name, never by object.
class ScriptListRows {
public:
    struct Row {
        ScriptListLabel group;
        // None for the group's header row.
        std::shared_ptr<Script> script;
        bool isHeader() const { return script == nullptr; }
    };

    ScriptListRows();

    const std::vector<ScriptListLabel>& groups() const { return rows_.groups(); }
    const std::vector<std::shared_ptr<Script>>& items(ScriptListLabel group) const { return rows_.itemsOf(group); }
    void setItems(std::vector<std::shared_ptr<Script>> scripts, ScriptListLabel group);
    // Drops every script of the group that has the script's name.
    void remove(const Script& script, ScriptListLabel group);

    long count() const { return rows_.rowCount(); }
    // Nothing for a negative row or one past the last.
    std::optional<Row> item(long row) const;
    std::optional<long> row(const Script& script) const;
    // The script of that name in the list, wherever it is.
    std::optional<Row> find(const std::string& name) const;

private:
    tovo::GroupedRows<std::shared_ptr<Script>, ScriptListLabel> rows_;
};

}  // namespace brindle
