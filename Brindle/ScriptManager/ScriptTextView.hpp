#pragma once

#include "Brindle/ScriptManager/ScriptHighlighter.hpp"
#include "Brindle/ScriptManager/ScriptTextStorage.hpp"
#include "Platform/AppleScript/AppleScriptError.hpp"
#include "Platform/NotificationCenter/NotificationCenter.hpp"

#include <QPlainTextEdit>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QCompleter;
class QFrame;
class QLabel;
class QStringListModel;

namespace brindle {

class Script;

// The code view of the script editor: shows one script, coloured as the user
// types, saves every change to the script's file at once, keeps the caret
// position per script, indents a new line like the one above, completes
// AppleScript words and shows compile and run errors in a bubble.
class ScriptTextView : public QPlainTextEdit {
    Q_OBJECT
public:
    static const std::vector<QString>& keywords();

    explicit ScriptTextView(QWidget* parent = nullptr,
                            std::shared_ptr<ScriptHighlighter> highlighter = ScriptHighlighter::shared());
    ~ScriptTextView() override;

    std::shared_ptr<Script> script() const { return script_.lock(); }
    // Loads the script (none: an empty, read-only view).
    void setScript(const std::shared_ptr<Script>& script);
    // Puts the shown script's current name in the window title.
    void showScriptName();

    // The error bubble, under or over `range` when one is given, else
    // centred near the top.
    void showError(const QString& message, std::optional<platform::TextRange> range);

    // The completion words for the partial word at `location`, `length`
    // code units long.
    QStringList completions(int location, int length) const;

    ScriptTextStorage& scriptTextStorage() { return *scriptTextStorage_; }
    QFrame* errorView() const { return errorView_; }
    QLabel* errorLabel() const { return errorLabel_; }
    QCompleter* completer() const { return completer_; }

    void applyTheme();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    void textDidChange();
    void selectionDidChange();
    void restoreCursor(int64_t position);
    bool insertLineBreakWithIndentation();
    void complete();
    void insertCompletion(const QString& completion);
    void hideErrorView();
    // Where the viewport's top left corner lies in the laid-out text.
    QPointF documentOrigin() const;
    void setWindowTitleName(const QString& name);
    void markUnsaved(bool unsaved);
    void reportSaveFailure(const Script& script, const std::string& description);
    QRectF boundingRect(int location, int length) const;

    ScriptTextStorage* scriptTextStorage_;
    QLabel* errorLabel_;
    QFrame* errorView_;
    // The bubble's place in the laid-out text, so that it scrolls with it.
    QPointF errorViewInDocument_;
    // Set while the view itself moves the caret (restoring it).
    bool ignoreCursorPositionChanged_ = false;
    std::weak_ptr<Script> script_;

    std::shared_ptr<ScriptHighlighter> highlighter_;
    platform::NotificationCenter::Token themeObserver_;
    QCompleter* completer_;
    QStringListModel* completionModel_;
    int completionStart_ = 0;
    // The script whose failed save an alert has told of, until a save works.
    std::optional<std::string> saveFailureShownFor_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace brindle
