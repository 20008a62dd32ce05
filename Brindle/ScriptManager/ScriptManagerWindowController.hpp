#pragma once

#include "Brindle/Controllers/Storyboard.hpp"
#include "Kx/UI/RestorableWindowController.hpp"
#include "Platform/NotificationCenter/NotificationCenter.hpp"

#include <memory>

class QAction;
class QMainWindow;
class QMenu;
class QSplitter;
class QToolBar;

namespace brindle {

class ScriptListViewController;
class ScriptManager;
class ScriptViewController;

// The script manager window: the script list left, the editor right, and the
// six script commands, shared by the menu and the window's button row so
// that both always show the same enabled state.
class ScriptManagerWindowController : public kx::RestorableWindowController {
    Q_OBJECT
public:
    static constexpr const char* windowAutosaveName = "Script Manager";

    enum class Command { newScript, duplicateScript, deleteScript, compileScript, testRunScript, setActiveScript };

    ScriptManagerWindowController(std::shared_ptr<ScriptManager> store, Storyboard::Context context,
                                  QObject* parent = nullptr);
    ~ScriptManagerWindowController() override;

    QMainWindow* mainWindow() const;
    QToolBar* scriptToolbar() const { return scriptToolbar_; }
    QSplitter* splitView() const { return splitView_; }
    ScriptListViewController* scriptListViewController() const { return scriptListViewController_; }
    ScriptViewController* scriptViewController() const { return scriptViewController_; }
    QAction* action(Command command) const;
    // The menu with the six commands; it joins the window's menu bar when
    // the window is first shown, after the application's menus.
    QMenu* scriptMenu() const { return scriptMenu_; }

    // Whether a command can run for the current editing and active script.
    bool validate(Command command) const;
    void validateActions();

protected:
    // Adds the script menu to the menu bar the window has when shown.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::weak_ptr<ScriptManager> store_;
    QToolBar* scriptToolbar_ = nullptr;
    QSplitter* splitView_ = nullptr;
    ScriptListViewController* scriptListViewController_ = nullptr;
    ScriptViewController* scriptViewController_ = nullptr;
    QMenu* scriptMenu_ = nullptr;
    QAction* actions_[6] = {};
    platform::NotificationCenter::Token activeScriptToken_{};
};

}  // namespace brindle
