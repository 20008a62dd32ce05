/*
 * Shows one check box per KT2 configuration parameter and moves their states to and from the
 * reader. Showing the dialog schedules read(), which ticks the boxes from the reader's answer;
 * Write collects them into a configuration and closes the dialog once the reader has accepted it.
 * Both requests are asynchronous and end in finished(), which must be asked before the dialog is
 * touched again, since it may have been destroyed in the meantime. Boxes are found by a tag stored
 * as a widget property, not through member pointers.
 */
#include "Tovo/UI/DeviceViewControllers/ContactlessCardsViewController.hpp"

#include "Kx/CarrowinFoundation/DispatchHelpers.hpp"
#include "Platform/Dispatch/DispatchQueue.hpp"
#include "Tovo/Sources/Devices/KarvoKT2Device.hpp"
#include "Tovo/UI/TovoAlert.hpp"
#include "Tovo/UI/TovoMessageViewController.hpp"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFontMetrics>
#include <QPointer>
#include <QPushButton>
#include <QShowEvent>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>

namespace tovo {

namespace contactless_cards_view_controller_detail {
namespace {

constexpr const char* tagProperty = "tovoTag";

// The shift by one keeps 0 free: a widget without the property yields an invalid QVariant, whose
// toInt() is 0. Raw value 0 therefore gets tag 1 and can't be confused with an untagged button or
// layout helper.
int tagOf(KarvoKT2Device::ConfigParameter parameter) {
    return static_cast<int>(parameter) + 1;
}

}  // namespace
}  // namespace contactless_cards_view_controller_detail

ContactlessCardsViewController::ContactlessCardsViewController(QWidget* parent) : QDialog(parent) {
    using namespace contactless_cards_view_controller_detail;
    setWindowModality(Qt::WindowModal);
    setWindowTitle(tr("Contactless Cards"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 16, 20, 16);
    for (int raw = 0; raw < kt2::configParameterCount; ++raw) {
        const auto parameter = static_cast<KarvoKT2Device::ConfigParameter>(raw);
        const auto title = kt2::description(parameter);
        // The length is passed along with the pointer, so the title needs no terminating zero.
        auto* box = new QCheckBox(QString::fromUtf8(title.data(), static_cast<qsizetype>(title.size())), this);
        box->setProperty(tagProperty, tagOf(parameter));
        layout->addWidget(box);
    }
    auto* buttons = new QDialogButtonBox(this);
    writeButton_ = buttons->addButton(tr("Write"), QDialogButtonBox::AcceptRole);
    closeButton_ = buttons->addButton(tr("Close"), QDialogButtonBox::RejectRole);
    layout->addWidget(buttons);
    // The title bar holds the title, in a bold face on most desktops, beside
    // the window's icon and its three buttons, each a square as high as the
    // bar: the check boxes alone made the sheet too narrow for it.
    QFont titleFont = font();
    titleFont.setBold(true);
    const int titleBarSquares = 4 * style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, this);
    // The wider of the two needs wins. With a 24 pixel title bar, a 130 pixel title and side
    // margins of 20 each, the title needs 130 + 96 + 40 = 266 pixels, so a layout hint of 180 is
    // raised to 266.
    setMinimumWidth(std::max(layout->sizeHint().width(),
                             QFontMetrics(titleFont).horizontalAdvance(windowTitle()) + titleBarSquares +
                                 layout->contentsMargins().left() + layout->contentsMargins().right()));
    // Write is connected to write() alone and not to accept(), so the dialog stays open until the
    // reader has answered.
    connect(writeButton_, &QPushButton::clicked, this, &ContactlessCardsViewController::write);
    connect(closeButton_, &QPushButton::clicked, this, &QDialog::close);
}

QWidget* ContactlessCardsViewController::viewWithTag(int tag) const {
    for (auto* view : findChildren<QWidget*>()) {
        if (view->property(contactless_cards_view_controller_detail::tagProperty).toInt() == tag) {
            return view;
        }
    }
    return nullptr;
}

QCheckBox* ContactlessCardsViewController::checkBox(kt2::ConfigParameter parameter) const {
    // Gives null when no widget has the tag or the widget is not a check box; callers test for
    // that.
    return qobject_cast<QCheckBox*>(viewWithTag(contactless_cards_view_controller_detail::tagOf(parameter)));
}

void ContactlessCardsViewController::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Spontaneous show events come from the window system, for example when a minimized window is
    // restored. Reading again then would overwrite ticks the user has not written yet.
    if (event->spontaneous()) {
        return;
    }
    // The guarded pointer turns null if the dialog is destroyed during the delay, where a captured
    // this would dangle.
    QPointer<ContactlessCardsViewController> self(this);
    carrowin::after(platform::DispatchQueue::main(), readDelay, [self] {
        // A sheet closed meanwhile leaves the reader alone.
        if (self && self->isVisible()) {
            self->read();
        }
    });
}

void ContactlessCardsViewController::read() {
    auto message = TovoMessageViewController::showMessage(this, "Reading configuration...");
    // The device is held weakly and may be gone by now; the message must then be taken down here,
    // as no callback will do it.
    auto reader = device();
    if (!reader) {
        TovoMessageViewController::dismissMessage(message);
        return;
    }
    QPointer<ContactlessCardsViewController> self(this);
    reader->readContactlessConfiguration(
        [self, message](platform::Result<KarvoKT2Device::ContactlessConfiguration> result) {
            // The result may be dereferenced only after this check, which has ruled out both an
            // error and a destroyed dialog.
            if (!finished(self, message, result ? nullptr : &result.error())) {
                return;
            }
            // Boxes the answer does not mention keep their state, and parameters without a box are
            // skipped.
            for (const auto& [parameter, enabled] : *result) {
                if (auto* box = self->checkBox(parameter)) {
                    box->setChecked(enabled);
                }
            }
        });
}

void ContactlessCardsViewController::write() {
    KarvoKT2Device::ContactlessConfiguration configuration;
    for (int raw = 0; raw < kt2::configParameterCount; ++raw) {
        const auto parameter = static_cast<KarvoKT2Device::ConfigParameter>(raw);
        if (auto* box = checkBox(parameter)) {
            // Unticked boxes are stored as false rather than left out, so the configuration names
            // every parameter that has a box.
            configuration[parameter] = box->isChecked();
        }
    }
    auto message = TovoMessageViewController::showMessage(this, "Writing configuration...");
    auto reader = device();
    if (!reader) {
        TovoMessageViewController::dismissMessage(message);
        return;
    }
    QPointer<ContactlessCardsViewController> self(this);
    reader->write(configuration, [self, message](platform::Result<void> result) {
        // A failure leaves the sheet open with the user's choices, for another try.
        if (finished(self, message, result ? nullptr : &result.error())) {
            self->close();
        }
    });
}

bool ContactlessCardsViewController::finished(const QPointer<ContactlessCardsViewController>& self,
                                              const QPointer<TovoMessageViewController>& message,
                                              const platform::Error* error) {
    // Comes before the check of self so that the message is dismissed even when the dialog no
    // longer exists.
    TovoMessageViewController::dismissMessage(message);
    if (!self) {
        return false;
    }
    if (error) {
        TovoAlert alert(error->localizedDescription(), "");
        alert.set(kx::Alert::Style::critical);
        alert.show(self);
        return false;
    }
    return true;
}

}  // namespace tovo
