#pragma once

#include "Brindle/Controllers/Storyboard.hpp"

#include <QPointer>
#include <QWidget>

#include <memory>

namespace brindle {

class Script;
class ScriptListView;
class ScriptManager;
class ScriptViewController;
class TestRunViewController;

// The list pane of the script manager window: fills the script list from
// the store, keeps the store's editing script on the list's selection and
// carries out the window's commands.
class ScriptListViewController : public QWidget {
    Q_OBJECT
public:
    // The code of a new script; the cursor goes after the tab of the middle
    // line.
    static constexpr const char* newScriptTemplate = "on scan_received(theScan, theDevice)\n\t\nend";
    static constexpr int64_t newScriptCursorPosition = 38;

    ScriptListViewController(std::shared_ptr<ScriptManager> store, Storyboard::Context context,
                             QWidget* parent = nullptr);

    ScriptListView* scriptListView() const { return scriptListView_; }
    ScriptViewController* scriptViewController() const { return scriptViewController_; }
    void setScriptViewController(ScriptViewController* controller) { scriptViewController_ = controller; }
    std::shared_ptr<ScriptManager> store() const { return store_.lock(); }
    // The sheet of the latest test run while it is open.
    TestRunViewController* testRunSheet() const { return testRunSheet_; }

    void newScript();
    void duplicateScript();
    void deleteScript();
    void compileScript();
    void testRunScript();
    void setActiveScript();
    void viewWillAppear();

signals:
    // The editing or the active script changed: the commands' states follow.
    void scriptStateChanged();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void onSelect(const std::shared_ptr<Script>& script);
    void onDeselect(const std::shared_ptr<Script>& script);
    void onDoubleClick(const std::shared_ptr<Script>& script);
    // Saves, ignoring failures, but only a script the store still holds: a
    // deleted script's file must not come back.
    void saveQuietly(const std::shared_ptr<Script>& script) const;
    void reloadRow(const std::shared_ptr<Script>& script);
    void selectRow(const std::shared_ptr<Script>& script, bool scroll);
    void showScript(const std::shared_ptr<Script>& script);
    // False after showing the compile error.
    bool compile(const std::shared_ptr<Script>& script);
    void makeActive(const std::shared_ptr<Script>& script);
    void refillUserScripts();
    void showFailure(const std::exception& error);

    std::weak_ptr<ScriptManager> store_;
    Storyboard::Context context_;
    ScriptListView* scriptListView_;
    ScriptViewController* scriptViewController_ = nullptr;
    QPointer<TestRunViewController> testRunSheet_;
};

}  // namespace brindle
