/*
 * Connects the script list to the store and the code editor, and carries out the commands on
 * scripts. The store's editing script is the shared state: selecting a row sets it, and the
 * commands to duplicate, delete, compile, test or activate act on it. Edits are saved before
 * another script takes its place. The store is held weakly, so methods lock it anew and do nothing
 * when it is gone. scriptStateChanged tells listeners that the editing script, the active script
 * or the list may have changed.
 */
#include "Brindle/ScriptManager/ScriptListViewController.hpp"

#include "Brindle/ScriptManager/Script.hpp"
#include "Brindle/ScriptManager/ScriptListView.hpp"
#include "Brindle/ScriptManager/ScriptManager.hpp"
#include "Brindle/ScriptManager/ScriptViewController.hpp"
#include "Brindle/ScriptManager/TestRunViewController.hpp"
#include "Kx/UI/Alert.hpp"

#include <QVBoxLayout>

#include <algorithm>

namespace brindle {

ScriptListViewController::ScriptListViewController(std::shared_ptr<ScriptManager> store, Storyboard::Context context,
                                                   QWidget* parent)
    : QWidget(parent), store_(store), context_(std::move(context)), scriptListView_(new ScriptListView(this)) {
    // The store owns the window; the context must not own the store back.
    context_.scripts.reset();
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(scriptListView_);
    // Has to come before setItems, which builds the row views at once from the store the list has
    // by then. The store passed in must not be null, as it is read directly below.
    scriptListView_->setStore(store);
    scriptListView_->setItems(store->defaultScripts(), ScriptListLabel::defaultScripts);
    scriptListView_->setItems(store->userScripts(), ScriptListLabel::userScripts);
    scriptListView_->onSelectItemBlock = [this](const auto& script, ScriptListLabel) { onSelect(script); };
    scriptListView_->onDeselectItemBlock = [this](const auto& script, ScriptListLabel) { onDeselect(script); };
    scriptListView_->shoudEditItemBlock = [](const auto&, ScriptListLabel group) {
        return group == ScriptListLabel::userScripts;
    };
    scriptListView_->doubleClickedItemBlock = [this](const auto& script, ScriptListLabel) { onDoubleClick(script); };
    // The editor may be attached later or be absent, so it is tested at the time of the rename.
    scriptListView_->renamedItemBlock = [this](const auto& script) {
        if (scriptViewController_) {
            scriptViewController_->scriptRenamed(script);
        }
    };
}

void ScriptListViewController::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    viewWillAppear();
}

void ScriptListViewController::viewWillAppear() {
    auto store = this->store();
    if (!store) {
        return;
    }
    // The script being edited wins over the active one, so showing the window again returns to the
    // user's work. With neither, the selection is left alone.
    auto script = store->editingScript();
    if (!script) {
        script = store->activeScript();
    }
    if (script) {
        selectRow(script, true);
    }
}

void ScriptListViewController::onSelect(const std::shared_ptr<Script>& script) {
    auto store = this->store();
    if (!store) {
        return;
    }
    auto editing = store->editingScript();
    // When the script is already being edited, as after onDoubleClick has set it, nothing is saved
    // or set again. Otherwise the old script is saved before the store moves on to the new one.
    if (!editing || editing->name() != script->name()) {
        saveQuietly(editing);
        store->setEditingScript(script);
    }
    showScript(script);
    emit scriptStateChanged();
}

void ScriptListViewController::onDeselect(const std::shared_ptr<Script>& script) {
    // Saved while the script is still at hand; afterwards the store has no editing script and the
    // editor is given null.
    saveQuietly(script);
    if (auto store = this->store()) {
        store->setEditingScript(nullptr);
    }
    showScript(nullptr);
    emit scriptStateChanged();
}

void ScriptListViewController::onDoubleClick(const std::shared_ptr<Script>& script) {
    auto store = this->store();
    if (!store) {
        return;
    }
    auto editing = store->editingScript();
    if (!editing || editing->name() != script->name()) {
        saveQuietly(editing);
        // Set before selectRow, so that an onSelect which finds this script in place does not
        // repeat the switch.
        store->setEditingScript(script);
        if (editing) {
            reloadRow(editing);
        }
        selectRow(script, false);
    }
    // Shown before makeActive, so a compile error is reported on the script the editor has already
    // been given.
    showScript(script);
    makeActive(script);
    // Showing a script gives the editor the focus; after a double click the
    // user is still working the list, and keys typed into the code would
    // change the script that just became active.
    scriptListView_->setFocus(Qt::OtherFocusReason);
}

void ScriptListViewController::saveQuietly(const std::shared_ptr<Script>& script) const {
    auto store = this->store();
    if (!script || !store) {
        return;
    }
    const auto& held = store->userScripts();
    // Matched by object, not by name. Built-in scripts are not written, and neither is a deleted
    // one: once the store has dropped it, the onDeselect that follows its row's removal cannot
    // bring the file back.
    if (std::find(held.begin(), held.end(), script) == held.end()) {
        return;
    }
    try {
        script->save();
    } catch (const std::exception&) {
        // A script that cannot be written keeps its text in memory; the next
        // save tries again.
    }
}

void ScriptListViewController::reloadRow(const std::shared_ptr<Script>& script) {
    if (auto row = scriptListView_->row(*script)) {
        // Rebuilds the row's view, since a row decides on its check mark when it is constructed.
        scriptListView_->reloadRow(*row);
    }
}

void ScriptListViewController::selectRow(const std::shared_ptr<Script>& script, bool scroll) {
    if (auto row = scriptListView_->row(*script)) {
        if (scroll) {
            scriptListView_->scrollRowToVisible(*row);
        }
        scriptListView_->selectRow(*row);
    }
}

void ScriptListViewController::showScript(const std::shared_ptr<Script>& script) {
    if (scriptViewController_) {
        scriptViewController_->showScript(script);
    }
}

// Returns false once the error has been handed to the editor, so callers just stop and need no
// message of their own. Exceptions not derived from std::exception pass through.
bool ScriptListViewController::compile(const std::shared_ptr<Script>& script) {
    auto store = this->store();
    try {
        script->compile(store ? store->actions() : nullptr);
        return true;
    } catch (const std::exception& error) {
        if (scriptViewController_) {
            scriptViewController_->showError(script, error);
        }
        return false;
    }
}

void ScriptListViewController::makeActive(const std::shared_ptr<Script>& script) {
    auto store = this->store();
    if (!store) {
        return;
    }
    // Remembered before the switch, because its row has to lose the check mark. Compiling comes
    // before setActiveScript, so a script that fails to compile leaves the active one in place.
    auto previous = store->activeScript();
    if (!compile(script)) {
        return;
    }
    store->setActiveScript(script);
    if (previous) {
        reloadRow(previous);
    }
    reloadRow(script);
    emit scriptStateChanged();
}

void ScriptListViewController::refillUserScripts() {
    auto store = this->store();
    if (!store) {
        return;
    }
    scriptListView_->setItems(store->userScripts(), ScriptListLabel::userScripts);
    // The local pointer keeps the script even if moving the selection runs onDeselect, which
    // clears the store's editing script. The selection then lands on the script and scrolls it
    // into view.
    if (auto editing = store->editingScript()) {
        selectRow(editing, true);
    }
    emit scriptStateChanged();
}

void ScriptListViewController::showFailure(const std::exception& error) {
    kx::Alert(error.what(), "").set(kx::Alert::Style::critical).show(this);
}

void ScriptListViewController::newScript() {
    auto store = this->store();
    if (!store) {
        return;
    }
    // The current script is saved first, because the store's editing script is expected to be the
    // new one after newScript; the cursor position below is set on it.
    saveQuietly(store->editingScript());
    std::shared_ptr<Script> script;
    try {
        script = store->newScript(newScriptTemplate);
    } catch (const std::exception& error) {
        showFailure(error);
        return;
    }
    if (auto editing = store->editingScript()) {
        editing->setCursorPosition(newScriptCursorPosition);
        try {
            editing->saveAttributes();
        } catch (const std::exception&) {
            // Only the cursor position is lost; the script itself is written.
        }
    }
    refillUserScripts();
}

void ScriptListViewController::duplicateScript() {
    auto store = this->store();
    if (!store) {
        return;
    }
    auto editing = store->editingScript();
    saveQuietly(editing);
    if (!editing) {
        return;
    }
    try {
        // The copy is made from the code in memory, so it includes edits that saveQuietly failed
        // to write.
        store->newScript(editing->code());
    } catch (const std::exception& error) {
        showFailure(error);
        return;
    }
    refillUserScripts();
}

void ScriptListViewController::deleteScript() {
    auto store = this->store();
    auto script = store ? store->editingScript() : nullptr;
    if (!script) {
        return;
    }
    // The answer comes later, when this view may be gone, so the callback tests a QPointer. The
    // script is captured itself, so selecting another row meanwhile does not change which one is
    // deleted.
    QPointer<ScriptListViewController> self(this);
    kx::Alert("Are you sure to delete script \"" + script->name() + "\"", "")
        .destructiveButton("Delete",
                [self, script] {
                    if (!self) {
                        return;
                    }
                    auto store = self->store();
                    if (!store) {
                        return;
                    }
                    try {
                        // The store goes first: if it throws, the row stays and still matches a
                        // script that exists.
                        store->deleteScript(script);
                    } catch (const std::exception& error) {
                        self->showFailure(error);
                        return;
                    }
                    // The list picks the neighbouring row and reports the change, which moves the
                    // editing script and the editor along through the selection blocks.
                    self->scriptListView_->remove(*script);
                    emit self->scriptStateChanged();
                })
        .button("Cancel", [] {})
        .set(kx::Alert::Style::warning)
        .show(this);
}

void ScriptListViewController::compileScript() {
    auto store = this->store();
    auto script = store ? store->editingScript() : nullptr;
    // A failed compile has already been reported by compile, so only success needs an alert.
    if (!script || !compile(script)) {
        return;
    }
    kx::Alert("Script \"" + script->name() + "\"", "Compiled successfully")
        .set(kx::Alert::Style::informational)
        .show(this);
}

void ScriptListViewController::testRunScript() {
    auto store = this->store();
    auto script = store ? store->editingScript() : nullptr;
    if (!script || !compile(script)) {
        return;
    }
    auto sheet = Storyboard(Storyboard::scriptManager, context_).instantiateController<TestRunViewController>("TestRun");
    if (!sheet) {
        return;
    }
    // The sheet must not keep the store alive, so its callback locks the store on each run. It
    // does hold the script, so runs stay with the script compiled here even when another row is
    // selected.
    std::weak_ptr<ScriptManager> weakStore = store;
    QPointer<ScriptListViewController> self(this);
    sheet->run = [weakStore, self, script](const auto& scan, const auto& device) {
        auto store = weakStore.lock();
        if (!store) {
            return;
        }
        try {
            store->run(scan, device, script);
        } catch (const std::exception& error) {
            if (self && self->scriptViewController_) {
                self->scriptViewController_->showError(script, error);
            }
        }
    };
    auto* dialog = sheet.release();
    // The window flags are passed again because setParent without them would turn the dialog into
    // a plain child widget.
    dialog->setParent(window(), dialog->windowFlags() | Qt::Sheet);
    // After release nothing here owns the dialog, so it deletes itself on closing. open returns at
    // once, and the runs happen later through the callback.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    testRunSheet_ = dialog;
    dialog->open();
}

void ScriptListViewController::setActiveScript() {
    auto store = this->store();
    auto script = store ? store->editingScript() : nullptr;
    if (script) {
        makeActive(script);
    }
}

}  // namespace brindle
