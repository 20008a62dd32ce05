/*
 * Turns each desktop action into a line of text in actions_ and answers dialogs and shell commands
 * from queues filled beforehand. A dialog is recorded first and then answered by the first source
 * available: a queued reply, the installed handler, or a reply built from the request itself.
 * Queues are consumed from the front, one entry per call, so answers have to be queued in the
 * order the script will ask for them.
 */
#include "Platform/AppleScript/RecordingDesktopActions.hpp"

#include <cmath>
#include <cstdio>

namespace platform {

namespace {

std::string quoted(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        // Escapes quotes and backslashes, so the text a"b is written as "a\"b" and still reads as
        // one literal.
        if (c == '"' || c == '\\') out.push_back('\\');
        out.push_back(c);
    }
    return out + "\"";
}

std::string modifierText(Modifiers m) {
    // No modifier gives no text, so a plain key press is recorded without a using clause.
    // Otherwise the order is that of the add calls below, whatever order the script used, which
    // keeps expected lines predictable.
    if (m == ModifierNone) return "";
    std::string out;
    auto add = [&](ModifierKey key, const char* name) {
        if (!(m & key)) return;
        out += out.empty() ? "" : ", ";
        out += name;
    };
    add(ModifierCommand, "command down");
    add(ModifierShift, "shift down");
    add(ModifierOption, "option down");
    add(ModifierControl, "control down");
    return " using {" + out + "}";
}

std::string number(double v) {
    char buffer[32];
    // %g drops trailing zeros, so a timeout of 3.0 is written as 3; it keeps six significant
    // digits.
    std::snprintf(buffer, sizeof buffer, "%g", v);
    return buffer;
}

}  // namespace

// Forgets what was recorded but keeps queued replies and shell results for later calls.
void RecordingDesktopActions::clear() {
    actions_.clear();
    dialogs_.clear();
}

void RecordingDesktopActions::queueDialogReply(DialogReply reply) { replies_.push_back(std::move(reply)); }

void RecordingDesktopActions::queueShellResult(ShellResult result) { shellResults_.push_back(std::move(result)); }

std::string RecordingDesktopActions::describe(const DialogRequest& r) {
    // Message and style are written for alerts only; on a plain dialog they leave no trace in the
    // text.
    bool alert = r.kind == DialogRequest::Kind::Alert;
    std::string out = std::string(alert ? "display alert " : "display dialog ") + quoted(r.text);
    if (alert && !r.message.empty()) out += " message " + quoted(r.message);
    if (alert && !r.alertStyle.empty()) out += " as " + r.alertStyle;
    if (r.defaultAnswer) out += " default answer " + quoted(*r.defaultAnswer);
    out += " buttons {";
    for (size_t i = 0; i < r.buttons.size(); ++i) out += (i ? ", " : "") + quoted(r.buttons[i]);
    out += "}";
    if (r.defaultButton) out += " default button " + quoted(*r.defaultButton);
    if (r.cancelButton) out += " cancel button " + quoted(*r.cancelButton);
    if (!r.title.empty()) out += " with title " + quoted(r.title);
    if (!r.icon.empty()) out += " with icon " + r.icon;
    if (r.givingUpAfter) out += " giving up after " + number(*r.givingUpAfter);
    return out;
}

DialogReply RecordingDesktopActions::showDialog(const DialogRequest& request) {
    actions_.push_back(describe(request));
    dialogs_.push_back(request);
    if (!replies_.empty()) {
        DialogReply reply = std::move(replies_.front());
        replies_.pop_front();
        return reply;
    }
    if (dialogHandler_) return dialogHandler_(request);
    DialogReply reply;
    reply.button = request.defaultButton ? *request.defaultButton : (request.buttons.empty() ? "OK" : request.buttons.front());
    // A dialog with a text field gives back its default answer, as if the user had changed
    // nothing.
    if (request.defaultAnswer) reply.text = *request.defaultAnswer;
    return reply;
}

void RecordingDesktopActions::keystroke(const std::string& text, Modifiers modifiers) {
    actions_.push_back("keystroke " + quoted(text) + modifierText(modifiers));
}

void RecordingDesktopActions::keyCode(int code, Modifiers modifiers) {
    actions_.push_back("key code " + std::to_string(code) + modifierText(modifiers));
}

void RecordingDesktopActions::activate(const std::string& application) { actions_.push_back("activate " + quoted(application)); }

void RecordingDesktopActions::openLocation(const std::string& url) { actions_.push_back("open location " + quoted(url)); }

ShellResult RecordingDesktopActions::doShellScript(const std::string& command) {
    actions_.push_back("do shell script " + quoted(command));
    if (shellResults_.empty()) return {};
    ShellResult result = std::move(shellResults_.front());
    shellResults_.pop_front();
    return result;
}

}  // namespace platform
