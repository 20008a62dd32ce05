/*
 * Describes the requests a peripheral can be sent as plain structs of one common shape: an
 * operation, a completion, a call id and a send that forwards the stored arguments to the stack.
 * They share no base class, so code that handles several kinds has to be generic over the type. A
 * request is made with its arguments and callback, then send issues it and returns the id of the
 * call. Whoever calls send must store that id in the request.
 */
#pragma once

#include "Kx/Bluetooth/BluetoothError.hpp"
#include "Kx/Bluetooth/CBUUIDPath.hpp"
#include "Kx/Bluetooth/DescriptorValue.hpp"
#include "Platform/BleStack/BleCharacteristic.hpp"
#include "Platform/BleStack/BleDescriptor.hpp"
#include "Platform/BleStack/BlePeripheral.hpp"
#include "Platform/BleStack/BleService.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace kx {

// One callback receives either the value or the error, both inside the Result; a request with no
// value to give uses Completion<void>.
template <class T>
using Completion = std::function<void(platform::Result<T>)>;

using Services = std::vector<std::shared_ptr<platform::BleService>>;
using Characteristics = std::vector<std::shared_ptr<platform::BleCharacteristic>>;
using Descriptors = std::vector<std::shared_ptr<platform::BleDescriptor>>;

// The ten kinds of request of the peripheral engine. Each knows the stack
// call that issues it and the operation its time-out names; `callId` is the
// id of the issued call, which its answer must carry. The keyed kinds also
// carry the path that keys their queue, taken when they are made.

struct ReadRSSIRequest {
    static constexpr auto operation = BluetoothError::BluetoothOperation::readRSSI;
    Completion<int> callback;
    // Zero until a sender stores an id here. send itself leaves it untouched, so calling send
    // alone does not tie the request to its answer.
    platform::BleCallId callId = 0;
    platform::BleCallId send(platform::BlePeripheral& peripheral) { return peripheral.readRSSI(); }
};

struct ServiceRequest {
    static constexpr auto operation = BluetoothError::BluetoothOperation::discoverServices;
    // An absent list and an empty list are different values, and send passes either one on
    // unchanged, so the maker has to choose between them deliberately.
    std::optional<std::vector<platform::BleUuid>> serviceUUIDs;
    Completion<Services> callback;
    platform::BleCallId callId = 0;
    platform::BleCallId send(platform::BlePeripheral& peripheral) { return peripheral.discoverServices(serviceUUIDs); }
};

struct IncludedServicesRequest {
    static constexpr auto operation = BluetoothError::BluetoothOperation::discoverIncludedServices;
    std::optional<std::vector<platform::BleUuid>> serviceUUIDs;
    // The service whose included services are asked for; the shared pointer keeps it alive while
    // the request waits.
    std::shared_ptr<platform::BleService> parentService;
    Completion<Services> callback;
    platform::BleCallId callId = 0;
    platform::BleCallId send(platform::BlePeripheral& peripheral) {
        return peripheral.discoverIncludedServices(serviceUUIDs, parentService);
    }
};

struct CharacteristicRequest {
    static constexpr auto operation = BluetoothError::BluetoothOperation::discoverCharacteristics;
    std::shared_ptr<platform::BleService> service;
    std::optional<std::vector<platform::BleUuid>> characteristicUUIDs;
    Completion<Characteristics> callback;
    platform::BleCallId callId = 0;
    platform::BleCallId send(platform::BlePeripheral& peripheral) {
        return peripheral.discoverCharacteristics(characteristicUUIDs, service);
    }
};

struct DescriptorRequest {
    static constexpr auto operation = BluetoothError::BluetoothOperation::discoverDescriptors;
    // Kept with the request but not passed by send, which needs only the characteristic.
    std::shared_ptr<platform::BleService> service;
    std::shared_ptr<platform::BleCharacteristic> characteristic;
    Completion<Descriptors> callback;
    platform::BleCallId callId = 0;
    platform::BleCallId send(platform::BlePeripheral& peripheral) { return peripheral.discoverDescriptors(characteristic); }
};

struct ReadCharacteristicRequest {
    static constexpr auto operation = BluetoothError::BluetoothOperation::readCharacteristic;
    std::shared_ptr<platform::BleService> service;
    std::shared_ptr<platform::BleCharacteristic> characteristic;
    Completion<platform::Data> callback;
    // A value of its own, so replacing the characteristic after the request is made does not
    // update the key.
    CBUUIDPath key;
    platform::BleCallId callId = 0;
    platform::BleCallId send(platform::BlePeripheral& peripheral) { return peripheral.readValue(characteristic); }
};

struct ReadDescriptorRequest {
    static constexpr auto operation = BluetoothError::BluetoothOperation::readDescriptor;
    std::shared_ptr<platform::BleService> service;
    std::shared_ptr<platform::BleCharacteristic> characteristic;
    std::shared_ptr<platform::BleDescriptor> descriptor;
    // Takes a DescriptorValue and not bytes, while send returns only an id, so the raw answer has
    // to be converted before this is called.
    Completion<DescriptorValue> callback;
    CBUUIDPath key;
    platform::BleCallId callId = 0;
    platform::BleCallId send(platform::BlePeripheral& peripheral) { return peripheral.readValue(descriptor); }
};

struct WriteCharacteristicValueRequest {
    static constexpr auto operation = BluetoothError::BluetoothOperation::writeCharacteristic;
    std::shared_ptr<platform::BleService> service;
    std::shared_ptr<platform::BleCharacteristic> characteristic;
    platform::Data value;
    platform::BleWriteType type = platform::BleWriteType::withResponse;
    Completion<void> callback;
    CBUUIDPath key;
    platform::BleCallId callId = 0;
    platform::BleCallId send(platform::BlePeripheral& peripheral) {
        return peripheral.writeValue(value, characteristic, type);
    }
};

struct WriteDescriptorValueRequest {
    static constexpr auto operation = BluetoothError::BluetoothOperation::writeDescriptor;
    std::shared_ptr<platform::BleService> service;
    std::shared_ptr<platform::BleCharacteristic> characteristic;
    std::shared_ptr<platform::BleDescriptor> descriptor;
    platform::Data value;
    Completion<void> callback;
    CBUUIDPath key;
    platform::BleCallId callId = 0;
    // Unlike the characteristic write, this call takes no write type; the type of the descriptor
    // pointer selects the overload.
    platform::BleCallId send(platform::BlePeripheral& peripheral) { return peripheral.writeValue(value, descriptor); }
};

struct UpdateNotificationStateRequest {
    static constexpr auto operation = BluetoothError::BluetoothOperation::updateNotificationStatus;
    std::shared_ptr<platform::BleService> service;
    std::shared_ptr<platform::BleCharacteristic> characteristic;
    // False by default, so a request built without setting it asks for notifications to be
    // switched off.
    bool enabled = false;
    Completion<bool> callback;
    CBUUIDPath key;
    platform::BleCallId callId = 0;
    platform::BleCallId send(platform::BlePeripheral& peripheral) {
        return peripheral.setNotifyValue(enabled, characteristic);
    }
};

} // namespace kx
