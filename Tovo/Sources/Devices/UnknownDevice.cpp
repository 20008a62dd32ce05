/*
 * Logs what an unidentified peripheral offers, through a chain of callbacks: the services, then
 * the characteristics of each service, then explore for each characteristic. Results go only to
 * the log, and a failed step is logged and ends just its own branch. The callbacks capture shared
 * pointers, so the peripheral and the service stay alive while a request is pending.
 */
#include "Tovo/Sources/Devices/UnknownDevice.hpp"

#include "Kx/Bluetooth/Peripheral.hpp"
#include "Platform/BleStack/BleCharacteristic.hpp"
#include "Platform/BleStack/BleService.hpp"
#include "Tovo/Sources/Transports/BLETransport.hpp"
#include "Tovo/Sources/Util/TovoLog.hpp"

namespace tovo {

namespace {

// Works for services and characteristics alike, since it needs only elements that point to
// something with a uuid(). The separator goes in front of an element once the text is no longer
// empty, so A and B give "A, B" and an empty list gives an empty text.
std::string joinedUUIDs(const auto& attributes) {
    std::string text;
    for (const auto& attribute : attributes) {
        text += (text.empty() ? "" : ", ") + attribute->uuid().uuidString();
    }
    return text;
}

void explore(const std::shared_ptr<kx::Peripheral>& peripheral, const std::shared_ptr<platform::BleService>& service,
             const std::shared_ptr<platform::BleCharacteristic>& characteristic) {
    const std::string prefix =
        "[tovo] [" + service->uuid().uuidString() + "] - [" + characteristic->uuid().uuidString() + "], ";
    const auto properties = characteristic->properties();
    // The platform's flag for notifications that need encryption.
    constexpr platform::BleCharacteristicProperties notifyEncryptionRequired = 0x100;
    // Both flags are tested: a characteristic that notifies but requires encryption for it is not
    // subscribed to. It can still be read below, as the two checks are independent.
    if ((properties & platform::BleProperty::notify) != 0 && (properties & notifyEncryptionRequired) == 0) {
        peripheral->setNotifyValue(true, characteristic, [prefix](platform::Result<bool> result) {
            if (result) {
                log(prefix + "isNotifying: " + (*result ? "true" : "false"));
            } else {
                log(prefix + "setNotify error: " + result.error().localizedDescription());
            }
        });
    }
    if ((properties & platform::BleProperty::read) != 0) {
        peripheral->readValue(characteristic, [prefix](platform::Result<platform::Data> result) {
            if (result) {
                logLazily([&] { return prefix + "data: " + logQuote(*result); });
            } else {
                log(prefix + "read error: " + result.error().localizedDescription());
            }
        });
    }
}

}  // namespace

UnknownDevice::UnknownDevice(std::string deviceName, std::optional<std::string> name,
                             std::shared_ptr<Transport> transport)
    : Device(std::move(deviceName), std::move(name), std::move(transport)) {
    setDeviceType(DeviceType::unknown);
}

void UnknownDevice::setup(Completion complete) {
    // The cast gives null for a transport of another kind; then nothing is explored and only the
    // completion runs.
    if (auto ble = std::dynamic_pointer_cast<BLETransport>(transport())) {
        auto peripheral = ble->peripheral();
        peripheral->discoverServices(std::nullopt, [peripheral](platform::Result<kx::Services> services) {
            if (!services) {
                log("[tovo] discoverServices error: " + services.error().localizedDescription());
                return;
            }
            log("[tovo] SERVICES: " + joinedUUIDs(*services));
            // The requests go out without waiting for one another, so lines of different services
            // may interleave in the log. That is why explore puts both UUIDs in front of its
            // lines.
            for (const auto& service : *services) {
                peripheral->discoverCharacteristics(
                    std::nullopt, service, [peripheral, service](platform::Result<kx::Characteristics> found) {
                        if (!found) {
                            log("[tovo] discoverCharacteristics error: " + found.error().localizedDescription());
                            return;
                        }
                        log("[tovo] CHARACTERISTICS: " + joinedUUIDs(*found));
                        for (const auto& characteristic : *found) {
                            explore(peripheral, service, characteristic);
                        }
                    });
            }
        });
    }
    // Errors of the walk never reach this completion. The check lets a caller pass none.
    if (complete) {
        complete({});
    }
}

}  // namespace tovo
