/*
 * Collects the readable values of the Device Information service into a map and derives a display
 * name from such a map. A read is driven by one heap object whose nextService and
 * nextCharacteristic hand over to each other from callback to callback until the services run out
 * or a step fails. The map keys come from characteristicName, and name looks two of them up by
 * literal text, so those spellings must stay equal in both places.
 */
#include "Tovo/Sources/Discovery/BleDeviceInformation.hpp"

#include "Kx/Bluetooth/BluetoothError.hpp"
#include "Kx/Bluetooth/Peripheral.hpp"
#include "Kx/CarrowinFoundation/JsonHelpers.hpp"
#include "Platform/BleStack/BleCharacteristic.hpp"
#include "Platform/BleStack/BleService.hpp"

#include <utility>
#include <vector>

namespace tovo {

namespace {

// The filter given to service discovery; 0x180A is the assigned number of the Device Information
// service.
const platform::BleUuid deviceInformationService = platform::BleUuid::from16(0x180A);

// One read walks the services and their characteristics strictly one after
// another, so a later equal name replaces an earlier one as the peripheral
// lists them.
struct Reading : std::enable_shared_from_this<Reading> {
    std::shared_ptr<kx::Peripheral> peripheral;
    std::function<void(platform::Result<BleDeviceInformation::Entries>)> completion;
    kx::Services services;
    // Index of the next service to open, not of the one being read: it is advanced before the
    // request goes out. characteristicIndex works the same way.
    size_t serviceIndex = 0;
    kx::Characteristics characteristics;
    size_t characteristicIndex = 0;
    BleDeviceInformation::Entries entries;

    // Ends the run: no further step is started, and the entries gathered so far are not delivered.
    void fail(const platform::Error& error) { completion(std::unexpected(error)); }

    void nextService() {
        // Also covers an empty service list, which completes with no entries. The entries are
        // moved out, so nothing may use them after this point.
        if (serviceIndex == services.size()) {
            completion(std::move(entries));
            return;
        }
        // The callback's copy of self is what keeps the object alive between steps.
        // shared_from_this needs an owning shared pointer, so a Reading must be created with
        // make_shared, as read does.
        auto self = shared_from_this();
        const auto service = services[serviceIndex++];
        peripheral->discoverCharacteristics(std::nullopt, kx::CBUUIDConvertible(service->uuid()),
                                            [self](platform::Result<kx::Characteristics> found) {
                                                if (!found) {
                                                    self->fail(found.error());
                                                    return;
                                                }
                                                self->characteristics = std::move(*found);
                                                // The list was just replaced; without the reset the
                                                // next service would start at the position where the
                                                // previous one ended.
                                                self->characteristicIndex = 0;
                                                self->nextCharacteristic();
                                            });
    }

    void nextCharacteristic() {
        // Passes over characteristics that cannot be read, as reading one would fail and end the
        // whole run. With readable, notify-only, readable, it reads index 0, skips 1, reads 2 and
        // at 3 goes on to the next service.
        while (characteristicIndex < characteristics.size() &&
               !(characteristics[characteristicIndex]->properties() & platform::BleProperty::read)) {
            ++characteristicIndex;
        }
        if (characteristicIndex == characteristics.size()) {
            nextService();
            return;
        }
        auto self = shared_from_this();
        const auto characteristic = characteristics[characteristicIndex++];
        peripheral->readValue(characteristic, [self, characteristic](platform::Result<platform::Data> value) {
            if (!value) {
                self->fail(value.error());
                return;
            }
            self->entries[BleDeviceInformation::characteristicName(characteristic->uuid())] = value->readableString();
            self->nextCharacteristic();
        });
    }
};

}  // namespace

void BleDeviceInformation::read(const std::shared_ptr<kx::Peripheral>& peripheral,
                                std::function<void(platform::Result<Entries>)> completion) {
    auto reading = std::make_shared<Reading>();
    reading->peripheral = peripheral;
    reading->completion = std::move(completion);
    peripheral->discoverServices(
        kx::CBUUIDConvertibles{kx::CBUUIDConvertible(deviceInformationService)},
        [reading](platform::Result<kx::Services> services) {
            if (!services) {
                // The layer reports a service the peripheral lacks as an
                // error where the platform answers with an empty list.
                const auto missing = kx::BluetoothError::from(services.error());
                // Only this one kind of error counts as an empty answer; an error that is no
                // BluetoothError, or one of another kind, is passed on below.
                if (missing && missing->kind() == kx::BluetoothError::Case::peripheralServiceNotFound) {
                    reading->completion(Entries{});
                    return;
                }
                reading->fail(services.error());
                return;
            }
            reading->services = std::move(*services);
            reading->nextService();
        });
}

// A model without a manufacturer gives no name. A manufacturer alone is returned as it is, and
// "Acme" with "X1" gives "Acme X1". For the Apple manufacturer text the lookup result is returned
// directly, without the manufacturer in front.
std::optional<std::string> BleDeviceInformation::name(const Entries& entries) {
    const auto manufacturer = entries.find("Manufacturer Name String");
    if (manufacturer == entries.end()) {
        return std::nullopt;
    }
    const auto model = entries.find("Model Number String");
    if (model == entries.end()) {
        return manufacturer->second;
    }
    if (manufacturer->second == "Apple Inc.") {
        return carrowin::findDeviceName(model->second);
    }
    return manufacturer->second + " " + model->second;
}

std::string BleDeviceInformation::characteristicName(const platform::BleUuid& uuid) {
    // Built once and searched in order. The manufacturer and model texts are the keys that name()
    // searches for, so changing them here alone would leave devices unnamed.
    static const std::vector<std::pair<platform::BleUuid, std::string_view>> names{
        {platform::BleUuid::from16(0x2A23), "System ID"},
        {platform::BleUuid::from16(0x2A24), "Model Number String"},
        {platform::BleUuid::from16(0x2A25), "Serial Number String"},
        {platform::BleUuid::from16(0x2A26), "Firmware Revision String"},
        {platform::BleUuid::from16(0x2A27), "Hardware Revision String"},
        {platform::BleUuid::from16(0x2A28), "Software Revision String"},
        {platform::BleUuid::from16(0x2A29), "Manufacturer Name String"},
        {platform::BleUuid::from16(0x2A2A), "IEEE Regulatory Certification"},
        {platform::BleUuid::from16(0x2A50), "PnP ID"},
    };
    for (const auto& [known, name] : names) {
        if (known == uuid) {
            return std::string(name);
        }
    }
    return uuid.uuidString();
}

}  // namespace tovo
