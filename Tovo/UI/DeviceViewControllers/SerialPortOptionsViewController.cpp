/*
 * Shows the line settings of a device's SerialPortTransport and writes them back on request. The
 * pop-ups work by position: setupControls fills them in the order of the header's lists, and must
 * run before updateControls, which selects items by index. updateDevice and isDeviceOptionChanged
 * turn the index back into a value from the same lists. Flow control and the manual RTS and DTR
 * lines are coupled throughout, the lines being adjustable only while no flow control is on.
 */
#include "Tovo/UI/DeviceViewControllers/SerialPortOptionsViewController.hpp"

#include "Tovo/Sources/Devices/Device.hpp"
#include "Tovo/Sources/Transports/SerialPortTransport.hpp"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QLabel>

#include <algorithm>

namespace tovo {

namespace serial_port_options_view_controller_detail {
namespace {

// Gives the position of the first match, or -1. That is also QComboBox's index for "nothing
// selected", so the result can go straight to setCurrentIndex.
template <class T>
int indexOf(const std::vector<T>& list, const T& value) {
    const auto found = std::find(list.begin(), list.end(), value);
    return found == list.end() ? -1 : static_cast<int>(found - list.begin());
}

// Turns the selected position back into a value, which holds only while the pop-up's items stand
// in the same order as the list. Without a selection it returns nothing, and the callers then
// neither store a value nor report a change.
template <class T>
std::optional<T> selected(const QComboBox* popup, const std::vector<T>& list) {
    const int i = popup->currentIndex();
    if (i < 0 || static_cast<size_t>(i) >= list.size()) {
        return std::nullopt;
    }
    return list[static_cast<size_t>(i)];
}

}  // namespace
}  // namespace serial_port_options_view_controller_detail

SerialPortOptionsViewController::SerialPortOptionsViewController(QWidget* parent) : DeviceOptionsViewController(parent) {
    auto* layout = new QGridLayout(this);
    layout->setContentsMargins(12, 4, 12, 4);
    layout->setVerticalSpacing(2);
    baudRatePopup_ = new QComboBox(this);
    dataBitsPopup_ = new QComboBox(this);
    parityPopup_ = new QComboBox(this);
    stopBitsPopup_ = new QComboBox(this);
    xonxoffButton_ = new QCheckBox(tr("XON/XOFF"), this);
    rtsctsButton_ = new QCheckBox(tr("RTS/CTS"), this);
    dtrdsrButton_ = new QCheckBox(tr("DTR/DSR"), this);
    rtsButton_ = new QCheckBox(tr("RTS"), this);
    dtrButton_ = new QCheckBox(tr("DTR"), this);
    layout->addWidget(new QLabel(tr("Baud rate:"), this), 0, 0);
    layout->addWidget(baudRatePopup_, 0, 1);
    layout->addWidget(new QLabel(tr("Data bits:"), this), 0, 2);
    layout->addWidget(dataBitsPopup_, 0, 3);
    layout->addWidget(new QLabel(tr("Parity:"), this), 1, 0);
    layout->addWidget(parityPopup_, 1, 1);
    layout->addWidget(new QLabel(tr("Stop bits:"), this), 1, 2);
    layout->addWidget(stopBitsPopup_, 1, 3);
    layout->addWidget(new QLabel(tr("Flow control:"), this), 2, 0);
    layout->addWidget(xonxoffButton_, 2, 1);
    layout->addWidget(rtsctsButton_, 2, 2);
    layout->addWidget(dtrdsrButton_, 2, 3);
    layout->addWidget(new QLabel(tr("Modem lines:"), this), 3, 0);
    layout->addWidget(rtsButton_, 3, 1);
    layout->addWidget(dtrButton_, 3, 2);
    // clicked fires for the user's clicks but not for setChecked, so updateControls can set these
    // boxes without running flowControlChanged. That is why updateControls has to enable or
    // disable the RTS and DTR boxes itself.
    for (auto* box : {xonxoffButton_, rtsctsButton_, dtrdsrButton_}) {
        markHasAction(box);
        connect(box, &QCheckBox::clicked, this, &SerialPortOptionsViewController::flowControlChanged);
    }
}

// Null both when there is no device and when its transport is of another kind, as the cast of a
// null or non-matching pointer is null. Each method that touches the port checks for this first.
std::shared_ptr<SerialPortTransport> SerialPortOptionsViewController::serialTransport() const {
    auto shown = device();
    return shown ? std::dynamic_pointer_cast<SerialPortTransport>(shown->transport()) : nullptr;
}

void SerialPortOptionsViewController::setupControls() {
    if (!serialTransport()) {
        return;
    }
    // extraBaudRate_ is set exactly while the pop-up holds one more item than the list. Clearing
    // the pop-up drops that item, so the two are reset together.
    extraBaudRate_.reset();
    baudRatePopup_->clear();
    for (auto rate : baudRates) {
        baudRatePopup_->addItem(QString::number(rate));
    }
    dataBitsPopup_->clear();
    for (auto bits : dataBits) {
        dataBitsPopup_->addItem(QString::number(bits));
    }
    parityPopup_->clear();
    for (auto parity : parities) {
        // The length is passed along with the data, so the title need not end in a null character.
        const auto title = text(parity);
        parityPopup_->addItem(QString::fromUtf8(title.data(), static_cast<qsizetype>(title.size())));
    }
    stopBitsPopup_->clear();
    for (auto bits : stopBits) {
        stopBitsPopup_->addItem(QString::number(bits));
    }
}

// Positions inside the list map to its rates and the one after it to the extra rate. With twelve
// rates, index 3 gives 9600 and index 12 gives extraBaudRate_.
std::optional<int64_t> SerialPortOptionsViewController::selectedBaudRate() const {
    const int i = baudRatePopup_->currentIndex();
    if (i < 0) {
        return std::nullopt;
    }
    if (static_cast<size_t>(i) < baudRates.size()) {
        return baudRates[static_cast<size_t>(i)];
    }
    return extraBaudRate_;
}

void SerialPortOptionsViewController::updateControls() {
    using namespace serial_port_options_view_controller_detail;
    auto port = serialTransport();
    if (!port) {
        return;
    }
    // A rate outside the list stays what the port runs at: rewriting it on
    // the next Apply of another option would break the link.
    if (extraBaudRate_) {
        // The extra item of the previous update goes first; otherwise the rates of earlier ports
        // would pile up and the new one would not sit directly after the list.
        baudRatePopup_->removeItem(static_cast<int>(baudRates.size()));
        extraBaudRate_.reset();
    }
    const int64_t rate = port->portBaudRate.load();
    int rateIndex = indexOf(baudRates, rate);
    // For a port running at 250000, indexOf gives -1, the rate is added as item 12 and selected.
    // selectedBaudRate then returns 250000 again, so the pane reports no change in rate.
    if (rateIndex < 0) {
        extraBaudRate_ = rate;
        baudRatePopup_->addItem(QString::number(rate));
        rateIndex = static_cast<int>(baudRates.size());
    }
    baudRatePopup_->setCurrentIndex(rateIndex);
    // A value missing from the list gives -1 and leaves the pop-up without a selection, so
    // updateDevice keeps the port's own value.
    dataBitsPopup_->setCurrentIndex(indexOf(dataBits, port->portDataBits.load()));
    // Here -1 is raised to 0, so a parity or stop-bit value missing from its list selects the
    // first item, none or 1.
    parityPopup_->setCurrentIndex(std::max(0, indexOf(parities, port->portParity.load())));
    stopBitsPopup_->setCurrentIndex(std::max(0, indexOf(stopBits, port->portStopBits.load())));
    const auto flow = port->portFlowControl.load();
    xonxoffButton_->setChecked(flow.contains(SerialPortFlowControl::xonxoff));
    rtsctsButton_->setChecked(flow.contains(SerialPortFlowControl::rtscts));
    dtrdsrButton_->setChecked(flow.contains(SerialPortFlowControl::dtrdsr));
    // The same coupling as in flowControlChanged, but taken from the port's stored flags instead
    // of the boxes. With flow control on, both line boxes show unticked, whatever the port holds
    // for them.
    const bool linesFree = flow.isEmpty();
    rtsButton_->setEnabled(linesFree);
    dtrButton_->setEnabled(linesFree);
    rtsButton_->setChecked(linesFree && port->modemLineRTS.load());
    dtrButton_->setChecked(linesFree && port->modemLineDTR.load());
}

void SerialPortOptionsViewController::updateDevice() {
    using namespace serial_port_options_view_controller_detail;
    auto port = serialTransport();
    if (!port) {
        return;
    }
    // Each setting is stored on its own and only if its pop-up has a selection; the others keep
    // what the port already has.
    if (auto rate = selectedBaudRate()) {
        port->portBaudRate.store(*rate);
    }
    if (auto bits = selected(dataBitsPopup_, dataBits)) {
        port->portDataBits.store(*bits);
    }
    if (auto parity = selected(parityPopup_, parities)) {
        port->portParity.store(*parity);
    }
    if (auto bits = selected(stopBitsPopup_, stopBits)) {
        port->portStopBits.store(*bits);
    }
    // Starts from the port's flags rather than from zero, so bits that have no box in this pane
    // survive. setBit changes just the one bit it is given.
    SerialPortFlowControl flow = port->portFlowControl.load();
    const auto setBit = [&flow](bool on, int bit) { flow.rawValue = on ? (flow.rawValue | bit) : (flow.rawValue & ~bit); };
    setBit(xonxoffButton_->isChecked(), SerialPortFlowControl::xonxoff);
    setBit(rtsctsButton_->isChecked(), SerialPortFlowControl::rtscts);
    setBit(dtrdsrButton_->isChecked(), SerialPortFlowControl::dtrdsr);
    port->portFlowControl.store(flow);
    // Tested on the merged flags, not on the boxes, so a flag without a box also counts as flow
    // control. In that case both manual lines are stored as off.
    if (flow.isEmpty()) {
        port->modemLineDTR.store(dtrButton_->isChecked());
        port->modemLineRTS.store(rtsButton_->isChecked());
    } else {
        port->modemLineDTR.store(false);
        port->modemLineRTS.store(false);
    }
}

// Compares the widgets with the port's current values and stops at the first difference. A pop-up
// without a selection counts as unchanged, in step with updateDevice, which would store nothing
// for it.
bool SerialPortOptionsViewController::isDeviceOptionChanged() const {
    using namespace serial_port_options_view_controller_detail;
    auto port = serialTransport();
    if (!port) {
        return false;
    }
    if (auto rate = selectedBaudRate(); rate && *rate != port->portBaudRate.load()) {
        return true;
    }
    if (auto bits = selected(dataBitsPopup_, dataBits); bits && *bits != port->portDataBits.load()) {
        return true;
    }
    if (auto parity = selected(parityPopup_, parities); parity && *parity != port->portParity.load()) {
        return true;
    }
    if (auto bits = selected(stopBitsPopup_, stopBits); bits && *bits != port->portStopBits.load()) {
        return true;
    }
    const auto flow = port->portFlowControl.load();
    return xonxoffButton_->isChecked() != flow.contains(SerialPortFlowControl::xonxoff) ||
           rtsctsButton_->isChecked() != flow.contains(SerialPortFlowControl::rtscts) ||
           dtrdsrButton_->isChecked() != flow.contains(SerialPortFlowControl::dtrdsr) ||
           dtrButton_->isChecked() != port->modemLineDTR.load() || rtsButton_->isChecked() != port->modemLineRTS.load();
}

// Runs on the user's clicks and looks at all three boxes, since unticking one may leave another
// on. Turning off the last one enables RTS and DTR again but does not bring back their earlier
// ticks.
void SerialPortOptionsViewController::flowControlChanged() {
    const bool anyFlow = xonxoffButton_->isChecked() || rtsctsButton_->isChecked() || dtrdsrButton_->isChecked();
    rtsButton_->setEnabled(!anyFlow);
    dtrButton_->setEnabled(!anyFlow);
    if (anyFlow) {
        rtsButton_->setChecked(false);
        dtrButton_->setChecked(false);
    }
    // Comes last so that the RTS and DTR boxes are already in their final state.
    updateHostButtons();
}

}  // namespace tovo
