/*
 * Turns the readings of a PosiTector gauge into barcode scans and names the device after the
 * probe's serial number. The transport does the parsing: it returns a formatted reading or
 * nothing, and counts in droppedRun_ what held no reading. That count lasts between notifications
 * and is logged and cleared by the next reading or by endReceiving.
 */
#include "Tovo/Sources/Devices/PosiTector6000Device.hpp"

#include "Tovo/Sources/DeviceManagerDelegate.hpp"
#include "Tovo/Sources/Transports/PosiTector6000Transport.hpp"
#include "Tovo/Sources/Util/OptionValue.hpp"
#include "Tovo/Sources/Util/TovoLog.hpp"

#include <utility>

namespace tovo {

namespace posi_tector_6000_device_detail {
namespace {

std::string droppedLine(size_t run) {
    return "[tovo] [PosiTector] dropped " + std::to_string(run) + " received bytes that hold no reading";
}

}  // namespace
}  // namespace posi_tector_6000_device_detail

PosiTector6000Device::PosiTector6000Device(std::string deviceName, std::optional<std::string> name,
                                           std::shared_ptr<Transport> transport)
    : Device(std::move(deviceName), std::move(name), std::move(transport)) {
    setDeviceType(DeviceType::posiTector6000);
}

platform::Value::Dictionary PosiTector6000Device::options() const {
    auto options = Device::options();
    options["postOnlyNumbers"] = platform::Value(postOnlyNumbers);
    return options;
}

void PosiTector6000Device::setOptions(const platform::Value::Dictionary& options) {
    Device::setOptions(options);
    // A missing or unusable value leaves postOnlyNumbers as it is.
    if (auto value = OptionValue::boolean(options, "postOnlyNumbers")) {
        postOnlyNumbers = *value;
    }
}

void PosiTector6000Device::setup(Completion complete) {
    auto gauge = std::dynamic_pointer_cast<PosiTector6000Transport>(transport());
    // Another kind of transport or an unknown serial number is no failure: setup completes with
    // success and keeps the present name.
    if (!gauge || !gauge->probeSerialNumber) {
        log("[tovo] [PosiTector] serial = nil");
        complete({});
        return;
    }
    const std::string serial = std::to_string(*gauge->probeSerialNumber);
    log("[tovo] [PosiTector] serial = " + serial);
    serialNumber = serial;
    setName("Tarsel (" + serial + ")");
    // Saving comes after the serial number and name are set, so that the saved options can include
    // them.
    DeviceManagerDelegate::shared()->saveOptions(shared_from_this());
    complete({});
}

void PosiTector6000Device::transportReceiveNewData() {
    auto gauge = std::dynamic_pointer_cast<PosiTector6000Transport>(transport());
    if (state() != ConnectionState::connected || !gauge) {
        return;
    }
    auto text = gauge->formattedReading(postOnlyNumbers, &droppedRun_);
    if (!text) {
        return;
    }
    // Notifications that hold no reading are told once per run, with its
    // length, when a reading ends it.
    if (droppedRun_ > 0) {
        log(posi_tector_6000_device_detail::droppedLine(std::exchange(droppedRun_, 0)));
    }
    log("[tovo] [PosiTector] parsed data: " + *text);
    post(Scan::withBarcode(*text), false);
}

void PosiTector6000Device::endReceiving() {
    // A run still open here has no later reading to end it, so it is logged before the base class
    // finishes.
    if (droppedRun_ > 0) {
        log(posi_tector_6000_device_detail::droppedLine(std::exchange(droppedRun_, 0)));
    }
    Device::endReceiving();
}

}  // namespace tovo
