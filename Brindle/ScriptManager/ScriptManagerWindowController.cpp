/*
 * Builds the script manager window, with the script list beside the code editor and one action per
 * command, and enables those actions only when they apply. commandItems ties the parts together:
 * the constructor makes an action from each entry, and validateActions walks the same entries. A
 * triggered action calls the list pane, which does the work; the pane's scriptStateChanged and the
 * activeScriptChanged notification both lead back to validateActions. The script state is read
 * from the store each time, not copied here.
 */
#include "Brindle/ScriptManager/ScriptManagerWindowController.hpp"

#include "Brindle/ScriptManager/Script.hpp"
#include "Brindle/ScriptManager/ScriptListView.hpp"
#include "Brindle/ScriptManager/ScriptListViewController.hpp"
#include "Brindle/ScriptManager/ScriptManager.hpp"
#include "Brindle/ScriptManager/ScriptViewController.hpp"
#include "Platform/Dispatch/DispatchQueue.hpp"

#include <QAction>
#include <QEvent>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QSplitter>
#include <QToolBar>

namespace brindle {

namespace script_manager_window_controller_detail {
namespace {

// Each command is a plain function of the list pane, not a pointer to its
// member function: GCC 12's vptr check of a call through a member-function
// pointer whose object is read from a member of `this` loads `this` only on
// the virtual-function path and then dereferences it on both, so every
// button of the sanitizer build read a stale stack slot as the window
// controller.
struct CommandItem {
    ScriptManagerWindowController::Command command;
    const char* title;
    void (*operation)(ScriptListViewController& pane);
};

// The order here is the order of the toolbar and the menu. A command needs an entry to get an
// action at all, and its value must be a valid index into actions_. The lambdas capture nothing,
// so they convert to plain function pointers.
const CommandItem commandItems[] = {
    {ScriptManagerWindowController::Command::newScript, "New",
     [](ScriptListViewController& pane) { pane.newScript(); }},
    {ScriptManagerWindowController::Command::duplicateScript, "Duplicate",
     [](ScriptListViewController& pane) { pane.duplicateScript(); }},
    {ScriptManagerWindowController::Command::deleteScript, "Delete",
     [](ScriptListViewController& pane) { pane.deleteScript(); }},
    {ScriptManagerWindowController::Command::compileScript, "Compile",
     [](ScriptListViewController& pane) { pane.compileScript(); }},
    {ScriptManagerWindowController::Command::testRunScript, "Test Run",
     [](ScriptListViewController& pane) { pane.testRunScript(); }},
    {ScriptManagerWindowController::Command::setActiveScript, "Set Active",
     [](ScriptListViewController& pane) { pane.setActiveScript(); }},
};

}  // namespace
}  // namespace script_manager_window_controller_detail

ScriptManagerWindowController::ScriptManagerWindowController(std::shared_ptr<ScriptManager> store,
                                                             Storyboard::Context context, QObject* parent)
    : kx::RestorableWindowController(windowAutosaveName, nullptr, parent), store_(store) {
    auto* window = new QMainWindow;
    window->setWindowTitle("Script Manager");
    window->resize(820, 520);
    splitView_ = new QSplitter(Qt::Horizontal, window);
    splitView_->setChildrenCollapsible(false);
    scriptListViewController_ = new ScriptListViewController(store, std::move(context), splitView_);
    scriptViewController_ = new ScriptViewController(splitView_);
    // Until this call the list pane's pointer to the editor pane is null.
    scriptListViewController_->setScriptViewController(scriptViewController_);
    splitView_->addWidget(scriptListViewController_);
    splitView_->addWidget(scriptViewController_);
    // Stretch 0 and 1 give extra width to the editor: widening the window from 820 to 1000 leaves
    // the list at about 220.
    splitView_->setStretchFactor(0, 0);
    splitView_->setStretchFactor(1, 1);
    splitView_->setSizes({220, 600});
    window->setCentralWidget(splitView_);

    scriptToolbar_ = new QToolBar("Script", window);
    scriptToolbar_->setMovable(false);
    scriptToolbar_->setFloatable(false);
    scriptToolbar_->setToolButtonStyle(Qt::ToolButtonTextOnly);
    window->addToolBar(Qt::TopToolBarArea, scriptToolbar_);
    scriptMenu_ = new QMenu("Script", window);
    for (const auto& item : script_manager_window_controller_detail::commandItems) {
        auto* action = new QAction(item.title, window);
        const auto operation = item.operation;
        connect(action, &QAction::triggered, this, [this, operation] { operation(*scriptListViewController_); });
        actions_[static_cast<int>(item.command)] = action;
        // The same action sits in both places, so one setEnabled call updates the button and the
        // menu item.
        scriptToolbar_->addAction(action);
        scriptMenu_->addAction(action);
    }
    connect(scriptListViewController_, &ScriptListViewController::scriptStateChanged, this,
            &ScriptManagerWindowController::validateActions);
    // The active script also changes outside the window (start-up, deletion).
    activeScriptToken_ = platform::NotificationCenter::defaultCenter().addObserver(
        ScriptManager::activeScriptChanged, nullptr, nullptr, [self = QPointer(this)](const platform::Notification&) {
            // The QPointer turns null with the controller, so a late delivery does nothing.
            if (self) {
                self->validateActions();
            }
        });
    setWindow(window);
    // Sets the first states; it needs the actions_ filled by the loop above.
    validateActions();
}

// Without the removal the notification center would keep the observer block after the controller
// is gone.
ScriptManagerWindowController::~ScriptManagerWindowController() {
    platform::NotificationCenter::defaultCenter().removeObserver(activeScriptToken_);
}

QMainWindow* ScriptManagerWindowController::mainWindow() const {
    return qobject_cast<QMainWindow*>(window());
}

QAction* ScriptManagerWindowController::action(Command command) const {
    return actions_[static_cast<int>(command)];
}

// With the store gone there is no editing script, so only New stays enabled. Delete and Compile
// also need the script to have a file.
bool ScriptManagerWindowController::validate(Command command) const {
    auto store = store_.lock();
    auto editing = store ? store->editingScript() : nullptr;
    switch (command) {
        case Command::newScript:
            return true;
        case Command::duplicateScript:
        case Command::testRunScript:
            return editing != nullptr;
        case Command::deleteScript:
        case Command::compileScript:
            return editing && editing->url().has_value();
        case Command::setActiveScript: {
            if (!editing) {
                return false;
            }
            auto active = store->activeScript();
            // Compared by name, the form in which the active script is stored: editing "A" while
            // "A" is active disables Set Active.
            return !active || active->name() != editing->name();
        }
    }
    return true;
}

void ScriptManagerWindowController::validateActions() {
    for (const auto& item : script_manager_window_controller_detail::commandItems) {
        action(item.command)->setEnabled(validate(item.command));
    }
}

// The menu joins the menu bar when the window is shown, and the contains check keeps a second show
// from adding it twice. The event goes on to the base class either way.
bool ScriptManagerWindowController::eventFilter(QObject* watched, QEvent* event) {
    if (watched == window() && event->type() == QEvent::Show) {
        if (auto* bar = mainWindow()->menuBar(); !bar->actions().contains(scriptMenu_->menuAction())) {
            bar->addMenu(scriptMenu_);
        }
    }
    return kx::RestorableWindowController::eventFilter(watched, event);
}

}  // namespace brindle
