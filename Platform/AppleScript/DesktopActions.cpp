/*
 * Provides the default behaviour behind the desktop interface: a dialog goes to the installed
 * handler, or is refused with a script error when none is set, and a shell command is passed on to
 * the shell runner.
 */
#include "Platform/AppleScript/DesktopActions.hpp"

#include "Platform/AppleScript/AppleScriptError.hpp"
#include "Platform/AppleScript/ScriptException.hpp"
#include "Platform/AppleScript/ShellCommand.hpp"

namespace platform {

DesktopActions::~DesktopActions() = default;

void DesktopActions::setDialogHandler(DialogHandler handler) { dialogHandler_ = std::move(handler); }

DialogReply DesktopActions::showDialog(const DialogRequest& request) {
    if (!dialogHandler_) throw ScriptException(errors::noUserInteraction, "No user interaction allowed.");
    return dialogHandler_(request);
}

ShellResult DesktopActions::doShellScript(const std::string& command) { return ShellCommand::run(command); }

}  // namespace platform
