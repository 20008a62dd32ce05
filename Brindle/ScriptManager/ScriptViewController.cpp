/*
 * Stacks the code view over a check box and keeps both on the same script: showScript hands a
 * script to the view and copies its flag into the box, and a click on the box writes the flag
 * back. No script is stored here; the view is asked for the shown one whenever it is needed.
 * Errors go to the view's bubble when they concern the script on show, else to an alert.
 */
#include "Brindle/ScriptManager/ScriptViewController.hpp"

#include "Brindle/ScriptManager/Script.hpp"
#include "Brindle/ScriptManager/ScriptHighlighter.hpp"
#include "Brindle/ScriptManager/ScriptManagerError.hpp"
#include "Brindle/ScriptManager/ScriptTextView.hpp"
#include "Kx/UI/Alert.hpp"
#include "Platform/AppleScript/AppleScriptError.hpp"

#include <QCheckBox>
#include <QVBoxLayout>

namespace brindle {

ScriptViewController::ScriptViewController(QWidget* parent)
    : ScriptViewController(parent, ScriptHighlighter::shared()) {}

ScriptViewController::ScriptViewController(QWidget* parent, std::shared_ptr<ScriptHighlighter> highlighter)
    : QWidget(parent),
      codeTextView_(new ScriptTextView(this, std::move(highlighter))),
      allowExecuteWhenBrIsActiveButton_(new QCheckBox(runWhileActiveTitle, this)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(codeTextView_, 1);
    layout->addWidget(allowExecuteWhenBrIsActiveButton_);
    allowExecuteWhenBrIsActiveButton_->setEnabled(false);
    // clicked comes from the user alone, not from setChecked, so showing another script does not
    // write a flag back into it.
    connect(allowExecuteWhenBrIsActiveButton_, &QCheckBox::clicked, this,
            &ScriptViewController::allowExecuteWhenBrIsActiveClicked);
}

void ScriptViewController::showScript(const std::shared_ptr<Script>& script) {
    codeTextView_->setScript(script);
    allowExecuteWhenBrIsActiveButton_->setEnabled(script != nullptr);
    allowExecuteWhenBrIsActiveButton_->setChecked(script && script->allowExecuteWhenBrIsActive());
}

void ScriptViewController::scriptRenamed(const std::shared_ptr<Script>& script) {
    if (script && codeTextView_->script() == script) {
        codeTextView_->showScriptName();
    }
}

void ScriptViewController::allowExecuteWhenBrIsActiveClicked() {
    if (auto shown = codeTextView_->script()) {
        shown->setAllowExecuteWhenBrIsActive(allowExecuteWhenBrIsActiveButton_->isChecked());
    }
}

void ScriptViewController::showError(const std::shared_ptr<Script>& script, const std::exception& error) {
    const auto shown = codeTextView_->script();
    const auto* scriptError = dynamic_cast<const ScriptManagerError*>(&error);
    // Matched by name, not by pointer, so another object with the shown script's name still gets
    // the bubble.
    if (script && shown && shown->name() == script->name() && scriptError &&
        scriptError->kind() == ScriptManagerError::Kind::appleScriptError) {
        const auto message = QString::fromStdString(scriptError->message());
        if (scriptError->code() == platform::errors::handlerNotFound) {
            // No range goes along for a missing handler, so the bubble is centred near the top
            // instead of pointing at a piece of text.
            codeTextView_->showError(message + missingHandlerHint, std::nullopt);
        } else {
            codeTextView_->showError(message, scriptError->range());
        }
        return;
    }
    // Without a script the title reads Script "".
    kx::Alert("Script \"" + (script ? script->name() : std::string()) + "\"", error.what())
        .set(kx::Alert::Style::critical)
        .show(this);
}

}  // namespace brindle
