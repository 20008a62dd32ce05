#pragma once

#include "Platform/BleStack/BleUuid.hpp"
#include "Platform/Core/Error.hpp"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {
class BleDescriptor;
}

namespace kx {

// The one error type of the Bluetooth LE layer. It is a platform::Error (so
// it travels in every Result and can be caught as one) whose message is the
// fixed description text; the case and its payload stay readable through
// BluetoothError::from() after the error was passed on as a plain Error.
class BluetoothError : public platform::Error {
public:
    static constexpr std::string_view errorDomain = "kx.BluetoothError";

    enum class Case {
        bluetoothUnavailable,
        operationTimedOut,
        peripheralServiceNotFound,
        peripheralCharacteristicNotFound,
        peripheralDescriptorsNotFound,
        invalidDescriptorValue,
        other,
        scanningEndedUnexpectedly,
        invalidPeripheral,
        peripheralFailedToConnectReasonUnknown,
    };

    enum class BluetoothUnavailbleFailureReason { unsupported, unauthorized, poweredOff, unknown };

    enum class BluetoothOperation {
        connectPeripheral,
        disconnectPeripheral,
        readRSSI,
        discoverServices,
        discoverIncludedServices,
        discoverCharacteristics,
        discoverDescriptors,
        readCharacteristic,
        readDescriptor,
        writeCharacteristic,
        writeDescriptor,
        updateNotificationStatus,
    };

    static std::string rawValue(BluetoothOperation operation);
    // Exact, case-sensitive match of the raw text.
    static std::optional<BluetoothOperation> operation(std::string_view rawValue);
    static std::string localizedDescription(BluetoothUnavailbleFailureReason reason);

    static BluetoothError bluetoothUnavailable(BluetoothUnavailbleFailureReason reason);
    static BluetoothError operationTimedOut(BluetoothOperation operation);
    static BluetoothError peripheralServiceNotFound(std::vector<platform::BleUuid> missingServicesUUIDs);
    static BluetoothError peripheralCharacteristicNotFound(std::vector<platform::BleUuid> missingCharacteristicsUUIDs);
    static BluetoothError peripheralDescriptorsNotFound(std::vector<platform::BleUuid> missingDescriptorsUUIDs);
    static BluetoothError invalidDescriptorValue(std::shared_ptr<platform::BleDescriptor> descriptor);
    static BluetoothError other(std::string message);
    static BluetoothError scanningEndedUnexpectedly();
    static BluetoothError invalidPeripheral();
    static BluetoothError peripheralFailedToConnectReasonUnknown();

    // The case and payload of an error that was made here; absent for any
    // other error (a stack's own errors among them).
    static std::optional<BluetoothError> from(const platform::Error& error);

    Case kind() const { return kind_; }
    // Fixed, never localised; empty only for other("").
    const std::string& errorDescription() const { return message(); }
    std::optional<BluetoothUnavailbleFailureReason> reason() const { return reason_; }
    std::optional<BluetoothOperation> timedOutOperation() const { return operation_; }
    // The UUIDs of the three not-found cases, in the order given.
    const std::vector<platform::BleUuid>& missingUUIDs() const { return missing_; }
    // The descriptor of invalidDescriptorValue. Only the original error holds
    // the object; one rebuilt by from() has its UUID alone.
    const std::shared_ptr<platform::BleDescriptor>& descriptor() const { return descriptor_; }
    std::optional<platform::BleUuid> descriptorUUID() const { return descriptorUuid_; }

private:
    BluetoothError(Case kind, std::string description, platform::Value::Dictionary userInfo);

    Case kind_;
    std::optional<BluetoothUnavailbleFailureReason> reason_;
    std::optional<BluetoothOperation> operation_;
    std::vector<platform::BleUuid> missing_;
    std::shared_ptr<platform::BleDescriptor> descriptor_;
    std::optional<platform::BleUuid> descriptorUuid_;
};

// Throws the error as what it is: a BluetoothError when it was made here,
// else the plain error, so callers can catch either.
[[noreturn]] void raiseError(const platform::Error& error);

} // namespace kx
