#pragma once

#include "Platform/AppleScript/DesktopActions.hpp"

#include <deque>
#include <string>
#include <vector>

namespace platform {

// A backend that performs nothing and writes down every action as one line
// of AppleScript-like text (`keystroke "abc"`, `key code 36 using {command down}`),
// for tests. Dialog answers and shell results can be scripted in advance.
class RecordingDesktopActions : public DesktopActions {
public:
    RecordingDesktopActions() = default;

    const std::vector<std::string>& actions() const { return actions_; }
    const std::vector<DialogRequest>& dialogs() const { return dialogs_; }
    void clear();

    // Answers for the next dialogs, in order. Without one the default button
    // is pressed (the first button when there is no default).
    void queueDialogReply(DialogReply reply);
    // Results of the next `do shell script` commands, in order. Without one
    // the command "succeeds" with no output. Commands are never run.
    void queueShellResult(ShellResult result);

    DialogReply showDialog(const DialogRequest& request) override;
    void keystroke(const std::string& text, Modifiers modifiers) override;
    void keyCode(int code, Modifiers modifiers) override;
    void activate(const std::string& application) override;
    void openLocation(const std::string& url) override;
    ShellResult doShellScript(const std::string& command) override;

    static std::string describe(const DialogRequest& request);

private:
    std::vector<std::string> actions_;
    std::vector<DialogRequest> dialogs_;
    std::deque<DialogReply> replies_;
    std::deque<ShellResult> shellResults_;
};

}  // namespace platform
