/*
 * Describes a serial port as a device whose path serves both as its identifier and as the address
 * its transport is created from.
 */
#include "Tovo/Sources/SerialDeviceInfo.hpp"

#include "Tovo/Sources/TovoError.hpp"
#include "Tovo/Sources/Transports/SerialPortTransport.hpp"

namespace tovo {

// The base is initialised before the members, so the identifier is built before path is moved
// from.
SerialDeviceInfo::SerialDeviceInfo(DeviceType deviceType, std::string deviceName, std::string displayName, std::string serialNumber, std::string path, std::optional<std::string> bluetoothAddress)
    : DeviceInfo(DeviceIdentifier::serial(path), deviceType, std::move(deviceName), std::move(displayName), std::move(serialNumber)), path(std::move(path)), bluetoothAddress(std::move(bluetoothAddress)) {}

void SerialDeviceInfo::makeTransport(TransportCompletion complete) {
    auto transport = SerialPortTransport::create(path);
    if (!transport) {
        // The failure is reported before makeTransport returns, and open is not reached.
        complete(std::unexpected(TovoError::transportError("Failed to create SerialPort transport").error()));
        return;
    }
    open(transport, std::move(complete));
}

}  // namespace tovo
