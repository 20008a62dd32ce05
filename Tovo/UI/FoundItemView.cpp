/*
 * Shows one found device as a row and runs a caller's action when its button is clicked. update()
 * is the single way in for new data: it stores the action, fills the texts, switches between
 * button and busy bar, and ends by placing the children. No Qt layout is used, so updateLayout
 * must run after any change to the texts, the button's visibility or the row's size.
 */
#include "Tovo/UI/FoundItemView.hpp"

#include "Tovo/Sources/BleDeviceInfo.hpp"
#include "Tovo/Sources/BtRfcommDeviceInfo.hpp"
#include "Tovo/Sources/DeviceInfo.hpp"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

namespace tovo {

FoundItemView::FoundItemView(const std::shared_ptr<DeviceInfo>& info, ConnectAction connect, QWidget* parent)
    : QWidget(parent) {
    labelField_ = new ElidedLabel(this);
    detailsField_ = new QLabel(this);
    QFont small = detailsField_->font();
    small.setPointSizeF(small.pointSizeF() * 0.85);
    detailsField_->setFont(small);
    detailsField_->setForegroundRole(QPalette::PlaceholderText);
    connectButton_ = new QPushButton("Connect", this);
    indicator_ = new QProgressBar(this);
    // No range: the bar runs as a busy indicator.
    indicator_->setRange(0, 0);
    indicator_->setTextVisible(false);
    indicator_->hide();
    // The stored action is looked up at click time, so update() can replace it without connecting
    // again. An empty action makes the click do nothing.
    QObject::connect(connectButton_, &QPushButton::clicked, this, [this] {
        if (connectClicked_) {
            connectClicked_(*this);
        }
    });
    update(info, std::move(connect));
}

std::string FoundItemView::detailsText(const DeviceInfo& info) {
    if (const auto* ble = dynamic_cast<const BleDeviceInfo*>(&info)) {
        // A strength of -60 gives "RSSI: -60"; a device that reports none gets an empty line,
        // which centres the name.
        if (auto rssi = ble->rssi()) {
            return "RSSI: " + std::to_string(*rssi);
        }
        return {};
    }
    if (const auto* rfcomm = dynamic_cast<const BtRfcommDeviceInfo*>(&info)) {
        return rfcomm->bluetoothAddress;
    }
    return {};
}

std::string FoundItemView::toolTipText(const DeviceInfo& info) {
    return "Device: " + std::string(description(info.deviceType)) + "\nTransport: " +
           std::string(description(info.identifier().transportType())) +
           "\nDevice identifier: " + info.identifier().description() +
           "\nOptions exists: " + (info.optionsExists ? "true" : "false");
}

void FoundItemView::update(const std::shared_ptr<DeviceInfo>& info, ConnectAction connect) {
    // The action is replaced even when info is null; in that case the texts and the indicator stay
    // as they were.
    connectClicked_ = std::move(connect);
    if (info) {
        setToolTip(QString::fromStdString(toolTipText(*info)));
        // A name too long for the row is elided: the label's tool tip gives
        // it whole, above what the row's own tells.
        labelField_->setFullText(QString::fromStdString(info->displayName));
        // Must follow setFullText, which sets the tool tip to the name alone.
        labelField_->setToolTip(QString::fromStdString(info->displayName + "\n" + toolTipText(*info)));
        detailsField_->setText(QString::fromStdString(detailsText(*info)));
        connectButton_->setHidden(info->isConnecting);
        if (info->isConnecting) {
            startIndicator();
        } else {
            stopIndicator();
        }
    }
    // Comes last because the geometry depends on the button's hidden state and on whether the
    // details text is empty.
    updateLayout();
}

bool FoundItemView::isIndicatorRunning() const {
    // isHidden looks at the bar's own flag, so the answer holds even while the row itself is not
    // on screen.
    return !indicator_->isHidden();
}

void FoundItemView::startIndicator() {
    indicator_->show();
}

void FoundItemView::stopIndicator() {
    indicator_->hide();
}

bool FoundItemView::isLabelCentred() const {
    return detailsField_->text().isEmpty();
}

int FoundItemView::controlWidth() const {
    return connectButton_->isHidden() ? hiddenControlWidth : shownControlWidth;
}

void FoundItemView::updateLayout() {
    const int margin = 8;
    const int control = controlWidth();
    // In a row 300 wide, the button's 86 puts the control at 206 and leaves the label 190; with
    // the button hidden, 24 puts it at 268 and leaves 252.
    const int controlLeft = width() - margin - control;
    const int buttonHeight = connectButton_->sizeHint().height();
    connectButton_->setGeometry(controlLeft, (height() - buttonHeight) / 2, control, buttonHeight);
    indicator_->setGeometry(controlLeft, (height() - indicatorHeight) / 2, control, indicatorHeight);
    // A very narrow row would give a negative width: 100 wide puts the control at 6, and 6 - 16 is
    // raised to 0.
    const int labelWidth = std::max(0, controlLeft - margin - margin);
    const int labelHeight = labelField_->sizeHint().height();
    if (!detailsField_->text().isEmpty()) {
        labelField_->setGeometry(margin, 3, labelWidth, labelHeight);
        detailsField_->show();
        detailsField_->setGeometry(margin, 3 + labelHeight + 3, labelWidth, detailsField_->sizeHint().height());
    } else {
        labelField_->setGeometry(margin, (height() - labelHeight) / 2, labelWidth, labelHeight);
        detailsField_->hide();
    }
}

void FoundItemView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    updateLayout();
}

}  // namespace tovo
