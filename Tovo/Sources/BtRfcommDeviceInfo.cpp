/*
 * Describes a Bluetooth Classic device by its address and opens it by handing a new RFCOMM
 * transport to the base class.
 */
#include "Tovo/Sources/BtRfcommDeviceInfo.hpp"

#include "Tovo/Sources/TovoError.hpp"
#include "Tovo/Sources/Transports/BtRfcommTransport.hpp"

namespace tovo {

// The base is initialised first, so the identifier copies the address before it is moved away.
BtRfcommDeviceInfo::BtRfcommDeviceInfo(DeviceType deviceType, std::string deviceName, std::string displayName, std::string serialNumber, std::string bluetoothAddress)
    : DeviceInfo(DeviceIdentifier::rfcomm(bluetoothAddress), deviceType, std::move(deviceName), std::move(displayName), std::move(serialNumber)), bluetoothAddress(std::move(bluetoothAddress)) {}

void BtRfcommDeviceInfo::makeTransport(TransportCompletion complete) {
    open(BtRfcommTransport::create(bluetoothAddress), std::move(complete));
}

}  // namespace tovo
