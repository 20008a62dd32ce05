#pragma once

#include <QWidget>

#include <exception>
#include <memory>

class QCheckBox;

namespace brindle {

class Script;
class ScriptHighlighter;
class ScriptTextView;

// The editor pane of the script manager window: the code view and the check
// box that lets the shown script run while Brindle itself is frontmost.
class ScriptViewController : public QWidget {
    Q_OBJECT
public:
    static constexpr const char* runWhileActiveTitle = "Run this script while Brindle is the active application";
    static constexpr const char* missingHandlerHint = ". Possible script doesn't have \"scan_received\" handler";

    explicit ScriptViewController(QWidget* parent = nullptr);
    ScriptViewController(QWidget* parent, std::shared_ptr<ScriptHighlighter> highlighter);

    // Shows the script in the code view (none: an empty, read-only view).
    void showScript(const std::shared_ptr<Script>& script);
    // The window's title follows a new name of the script on show.
    void scriptRenamed(const std::shared_ptr<Script>& script);
    // A compile or run error: a bubble in the code view when it is an
    // AppleScript error of the shown script, else a critical alert.
    void showError(const std::shared_ptr<Script>& script, const std::exception& error);

    ScriptTextView* codeTextView() const { return codeTextView_; }
    QCheckBox* allowExecuteWhenBrIsActiveButton() const { return allowExecuteWhenBrIsActiveButton_; }

private:
    void allowExecuteWhenBrIsActiveClicked();

    ScriptTextView* codeTextView_;
    QCheckBox* allowExecuteWhenBrIsActiveButton_;
};

}  // namespace brindle
