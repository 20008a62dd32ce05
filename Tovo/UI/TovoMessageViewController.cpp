/*
 * Creates message sheets, opens them from the main queue and takes them down again. Creation and
 * opening are separate steps, so a sheet can be dismissed, or lose its window, in between. The
 * queued blocks therefore hold QPointers and check them, along with the dismissed flag, before
 * they touch a widget. The timed form builds on the plain one and on dismissMessage().
 */
#include "Tovo/UI/TovoMessageViewController.hpp"

#include "Kx/CarrowinFoundation/DispatchHelpers.hpp"
#include "Platform/Dispatch/DispatchQueue.hpp"
#include "Tovo/UI/TovoStoryboard.hpp"

#include <QLabel>
#include <QVBoxLayout>

namespace tovo {

TovoMessageViewController::TovoMessageViewController(QWidget* parent) : QDialog(parent) {
    setWindowModality(Qt::WindowModal);
    setModal(false);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 18, 24, 18);
    labelField_ = new QLabel("TEST", this);
    labelField_->setAlignment(Qt::AlignCenter);
    labelField_->setWordWrap(true);
    layout->addWidget(labelField_);
    setMinimumWidth(320);
}

std::string TovoMessageViewController::label() const {
    return labelField_->text().toStdString();
}

void TovoMessageViewController::setLabel(const std::string& text) {
    labelField_->setText(QString::fromStdString(text));
}

QPointer<TovoMessageViewController> TovoMessageViewController::showMessage(QWidget* presenter,
                                                                          const std::string& text) {
    if (!platform::DispatchQueue::isMainThread()) {
        // Widgets belong to the GUI thread: the sheet is made there, and the
        // caller still gets it before it is on screen.
        QPointer<QWidget> presenting = presenter;
        // The second call runs on the main thread and so takes the path below. If the presenter
        // was destroyed before then, data() is null and the sheet gets no parent window.
        return carrowin::safeMainSync([&] { return showMessage(presenting.data(), text); });
    }
    auto made = TovoStoryboard::instantiate<TovoMessageViewController>(sceneIdentifier);
    QPointer<TovoMessageViewController> sheet = made.release();
    QPointer<QWidget> window = presenter ? presenter->window() : nullptr;
    // The current flags are passed back in because setParent() without them resets the window
    // flags, which would embed the dialog in the window as a plain child.
    if (window) {
        // The window owns its sheets: closing it takes them along.
        sheet->setParent(window, sheet->windowFlags());
    }
    // The text is captured by copy because the caller's string may be gone when the block runs.
    // hadWindow tells a sheet that had no window from the start, which still opens, from one whose
    // window has since been destroyed.
    platform::DispatchQueue::main()->async([sheet, window, text, hadWindow = window != nullptr] {
        if (!sheet || sheet->dismissed_) {
            return;
        }
        if (hadWindow && !window) {
            sheet->deleteLater();
            return;
        }
        sheet->setLabel(text);
        sheet->open();
    });
    return sheet;
}

void TovoMessageViewController::showMessage(QWidget* presenter, const std::string& text, double seconds,
                                            std::function<void()> completion) {
    QPointer<QWidget> presenting = presenter;
    platform::DispatchQueue::main()->async([presenting, text, seconds, completion = std::move(completion)] {
        // Without a presenter this form shows nothing and does not run the completion, unlike the
        // form that returns the sheet.
        if (!presenting) {
            return;
        }
        auto sheet = showMessage(presenting, text);
        carrowin::after(platform::DispatchQueue::main(), seconds, [presenting, sheet, completion] {
            // The window went away meanwhile: its sheet went with it.
            if (!presenting) {
                return;
            }
            // The sheet may already be gone here; dismissMessage() then does nothing and the
            // completion still runs.
            dismissMessage(sheet);
            if (completion) {
                completion();
            }
        });
    });
}

void TovoMessageViewController::dismissMessage(const QPointer<TovoMessageViewController>& sheet) {
    if (sheet) {
        // deleteLater() leaves the object alive until the event loop deletes it, so a block still
        // waiting to open the sheet can find it and needs this flag to stop.
        sheet->dismissed_ = true;
        sheet->close();
        sheet->deleteLater();
    }
}

}  // namespace tovo
