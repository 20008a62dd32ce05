#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tovo {

// What Linux tells of the device behind a serial port, whose own name
// (ttyUSB0, ttyACM0, rfcomm0) says nothing about it: the USB product string
// from sysfs and the udev by-id link name, and, for an rfcomm port, the
// Bluetooth address it is bound to. Both roots can be pointed at a test tree.
class SerialPortIdentity {
public:
    struct Roots {
        std::filesystem::path sysfs = "/sys";
        std::filesystem::path serialById = "/dev/serial/by-id";
    };

    SerialPortIdentity() = default;
    explicit SerialPortIdentity(Roots roots) : roots_(std::move(roots)) {}

    // The names the port's USB device goes by, most telling first: the
    // product string, then the by-id link name. Empty for a port that is not
    // behind a USB device.
    std::vector<std::string> usbNames(const std::string& portName) const;
    // The address an rfcomm port is bound to, as six lower-case two-digit hex
    // numbers joined by ":"; none for any other port.
    std::optional<std::string> boundBluetoothAddress(const std::string& portName) const;

private:
    std::optional<std::string> usbProduct(const std::string& portName) const;
    std::optional<std::string> byIdName(const std::string& portName) const;

    Roots roots_;
};

}  // namespace tovo
