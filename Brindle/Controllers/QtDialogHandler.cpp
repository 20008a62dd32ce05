/*
 * Builds a modal dialog from a request, runs it and returns the chosen button, the typed text and
 * whether time ran out. The reply is a local variable that the button, rejection and timer
 * callbacks fill in by reference while exec() runs, so none of them may run after the function
 * returns.
 */
#include "Brindle/Controllers/QtDialogHandler.hpp"

#include "Platform/Dispatch/DispatchQueue.hpp"

#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace brindle {

platform::DialogReply showScriptDialog(const platform::DialogRequest& request) {
    QDialog dialog;
    dialog.setModal(true);
    dialog.setWindowTitle(QString::fromStdString(request.title));
    auto* layout = new QVBoxLayout(&dialog);
    // Made without a parent; adding it to the layout hands it to the dialog, which deletes it on
    // leaving the function.
    auto* text = new QLabel(QString::fromStdString(request.text));
    text->setWordWrap(true);
    layout->addWidget(text);
    if (!request.message.empty()) {
        auto* message = new QLabel(QString::fromStdString(request.message));
        message->setWordWrap(true);
        layout->addWidget(message);
    }
    // Stays null when no default answer is given, and then the reply's text is left untouched.
    QLineEdit* answer = nullptr;
    if (request.defaultAnswer) {
        answer = new QLineEdit(QString::fromStdString(*request.defaultAnswer));
        if (request.hiddenAnswer) {
            answer->setEchoMode(QLineEdit::Password);
        }
        layout->addWidget(answer);
    }
    auto buttonTitles = request.buttons;
    if (buttonTitles.empty()) {
        buttonTitles = {"Cancel", "OK"};
    }
    // In the dialog before its buttons are: a button is the dialog's default
    // (the one Return presses) only when it already belongs to the dialog.
    auto* box = new QDialogButtonBox(&dialog);
    layout->addWidget(box);
    platform::DialogReply reply;
    for (const auto& title : buttonTitles) {
        auto* button = box->addButton(QString::fromStdString(title), QDialogButtonBox::ActionRole);
        // Without a named default the last button takes the role: for the fallback pair Cancel and
        // OK, that is OK.
        const bool isDefault = request.defaultButton ? *request.defaultButton == title : title == buttonTitles.back();
        button->setDefault(isDefault);
        // The title is copied from the request's list, so the script gets back exactly the string
        // it supplied.
        QObject::connect(button, &QPushButton::clicked, &dialog, [&dialog, &reply, title] {
            reply.button = title;
            dialog.accept();
        });
    }
    // Escape and closing the window end up here, as does the timeout. Only the first two report
    // the cancel button's title; without one the button stays empty.
    QObject::connect(&dialog, &QDialog::rejected, &dialog, [&reply, &request] {
        if (reply.button.empty() && !reply.gaveUp && request.cancelButton) {
            reply.button = *request.cancelButton;
        }
    });
    std::shared_ptr<platform::DispatchWorkItem> giveUp;
    if (request.givingUpAfter) {
        QPointer<QDialog> target(&dialog);
        giveUp = std::make_shared<platform::DispatchWorkItem>([target, &reply] {
            if (target) {
                // Set before reject(), because the handler above runs inside that call and checks
                // the flag.
                reply.gaveUp = true;
                target->reject();
            }
        });
        platform::DispatchQueue::main()->asyncAfter(*request.givingUpAfter, giveUp);
    }
    dialog.exec();
    // The work item refers to the local reply, so a timer still pending must not fire once this
    // function has returned.
    if (giveUp) {
        giveUp->cancel();
    }
    if (answer) {
        // Read however the dialog ended, so text typed before a cancel or a timeout is returned
        // too.
        reply.text = answer->text().toStdString();
    }
    return reply;
}

}  // namespace brindle
