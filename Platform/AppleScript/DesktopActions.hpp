#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// Modifier keys of `keystroke ... using {command down, ...}`.
enum ModifierKey : unsigned { ModifierNone = 0, ModifierCommand = 1, ModifierShift = 2, ModifierOption = 4, ModifierControl = 8 };
using Modifiers = unsigned;

// What `display dialog` and `display alert` ask the user.
struct DialogRequest {
    enum class Kind { Dialog, Alert };
    Kind kind = Kind::Dialog;
    std::string text;     // the dialog's text, or the alert's headline
    std::string message;  // the alert's smaller text
    std::string title;
    std::vector<std::string> buttons;
    std::optional<std::string> defaultButton;
    std::optional<std::string> cancelButton;
    std::optional<double> givingUpAfter;       // seconds
    std::optional<std::string> defaultAnswer;  // present: the dialog has a text field
    bool hiddenAnswer = false;
    std::string icon;        // "stop", "note", "caution" or empty
    std::string alertStyle;  // "critical", "informational", "warning" or empty
};

// The user's answer: the name of the button pressed (the cancel button's name
// when the user cancelled, e.g. with Escape), or gaveUp when the time ran out.
struct DialogReply {
    std::string button;
    bool gaveUp = false;
    std::string text;  // the text field's content, for dialogs with a default answer
};

using DialogHandler = std::function<DialogReply(const DialogRequest&)>;

struct ShellResult {
    int status = 0;
    std::string output;
    std::string errorOutput;
};

// What scripts do to the desktop. The engine calls these from the thread
// running the script; failures are thrown as platform::ScriptException with
// the AppleScript error number a user would see.
class DesktopActions {
public:
    virtual ~DesktopActions();

    // The application shows dialogs itself; without a handler, dialogs fail
    // with -1713 "No user interaction allowed.".
    void setDialogHandler(DialogHandler handler);
    virtual DialogReply showDialog(const DialogRequest& request);

    virtual void keystroke(const std::string& text, Modifiers modifiers) = 0;
    // `code` is a virtual key code of the Mac keyboard (36 Return, 48 Tab, ...).
    virtual void keyCode(int code, Modifiers modifiers) = 0;
    virtual void activate(const std::string& application) = 0;
    virtual void openLocation(const std::string& url) = 0;
    // Runs the user's command with /bin/sh -c: running it is the point.
    virtual ShellResult doShellScript(const std::string& command);

protected:
    DesktopActions() = default;
    DialogHandler dialogHandler_;
};

}  // namespace platform
