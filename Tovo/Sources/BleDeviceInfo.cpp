/*
 * Opens a Bluetooth LE device by finding a known service on it and building the transport
 * registered for that service. Two tables drive this: an ordered list, which settles the choice
 * when a peripheral offers several known services, and a mutex-guarded map from service to the
 * function that makes its transport. The map can grow at run time while the list is fixed, so a
 * service must be in both before a device can be opened through it. Opening is a chain of
 * callbacks (connect, discover, choose, make, connect the transport), and a step that fails ends
 * the chain by reporting its error through the completion.
 */
#include "Tovo/Sources/BleDeviceInfo.hpp"

#include "Kx/Bluetooth/Peripheral.hpp"
#include "Platform/BleStack/BlePeripheral.hpp"
#include "Platform/BleStack/BleService.hpp"
#include "Platform/Dispatch/Clock.hpp"
#include "Tovo/Sources/TovoError.hpp"
#include "Tovo/Sources/Transports/BLETransport.hpp"
#include "Tovo/Sources/Transports/PexorT71Transport.hpp"
#include "Tovo/Sources/Transports/QemConnTransport.hpp"
#include "Tovo/Sources/Transports/S3ScaleHeadTransport.hpp"
#include "Tovo/Sources/Transports/TWN4Transport.hpp"
#include "Tovo/Sources/Transports/WQ5NfcNordicTransport.hpp"
#include "Tovo/Sources/Transports/WQ5UltraNordicTransport.hpp"
#include "Tovo/Sources/Transports/WQ5UltraZV7NordicTransport.hpp"
#include "Tovo/Sources/Util/TovoLog.hpp"

#include <map>
#include <mutex>

namespace tovo {

using platform::BleUuid;

namespace {

// The text must be a well-formed UUID: the parse result is dereferenced without a check.
BleUuid uuid(std::string_view text) {
    return *BleUuid::fromString(text);
}

// Neither service has a built-in entry in makers(), so a device chosen by one of them opens only
// after registerTransport() has supplied a maker.
const std::vector<BleUuid>& boschServices() {
    static const std::vector<BleUuid> services{uuid("00005301-0000-0041-5253-534F46540000"),
                                               uuid("02A6C0D0-0451-4000-B000-FB3210111989")};
    return services;
}

template <class T>
BleDeviceInfo::TransportMaker maker() {
    // T is fixed here at compile time, which gives every transport class the same callable type
    // and lets them share one map.
    return [](std::shared_ptr<kx::Peripheral> peripheral) -> std::shared_ptr<BLETransport> {
        return BLETransport::create<T>(std::move(peripheral));
    };
}

std::mutex& makersMutex() {
    // Built on first use, so a registration made while other static objects are still being set up
    // finds a working mutex; the table below relies on the same rule.
    static std::mutex mutex;
    return mutex;
}

// Hold makersMutex() while touching the returned map, as the lookup and the registration below
// both do.
std::map<BleUuid, BleDeviceInfo::TransportMaker>& makers() {
    static std::map<BleUuid, BleDeviceInfo::TransportMaker> table{
        {uuid(QemConnTransport::serviceUUIDText), maker<QemConnTransport>()},
        {uuid("5a44c004-4112-4274-880e-cd9b3daedf8e"), maker<TWN4Transport>()},
        {uuid("3cc30001-cb91-4947-bd12-80d2f0535a30"), maker<WQ5NfcNordicTransport>()},
        {uuid("D7080001-052C-46C4-9978-C0977BEBF328"), maker<WQ5UltraNordicTransport>()},
        {uuid("c1ff0001-c47e-424d-9495-fb504404b8f5"), maker<WQ5UltraZV7NordicTransport>()},
        {uuid("46409be5-6967-4557-8e70-784e1e55263b"), maker<PexorT71Transport>()},
        {uuid("0000181d-0000-1000-8000-00805f9b34fb"), maker<S3ScaleHeadTransport>()},
    };
    return table;
}

std::optional<BleDeviceInfo::TransportMaker> makerFor(const BleUuid& service) {
    std::lock_guard lock(makersMutex());
    auto found = makers().find(service);
    if (found == makers().end()) {
        return std::nullopt;
    }
    // The maker is copied out while the lock is held and runs after it is released, so a maker
    // that registers another transport does not deadlock.
    return found->second;
}

}  // namespace

const std::vector<BleUuid>& BleDeviceInfo::knownServiceUUIDs() {
    static const std::vector<BleUuid> known{
        uuid("3ab10100-f831-4395-b29d-570977d5bf94"),  // laser meter
        uuid(QemConnTransport::serviceUUIDText),
        uuid("5a44c004-4112-4274-880e-cd9b3daedf8e"),
        uuid("3cc30001-cb91-4947-bd12-80d2f0535a30"),
        uuid("D7080001-052C-46C4-9978-C0977BEBF328"),
        uuid("c1ff0001-c47e-424d-9495-fb504404b8f5"),
        uuid("3a1bc6e0-fb06-11e1-b9c2-0002a5d5c51b"),  // UHF reader
        uuid("46409be5-6967-4557-8e70-784e1e55263b"),
        uuid("5347aac0-fb94-11e2-a8e4-f23c91aec05e"),  // coating gauge
        uuid("0000181d-0000-1000-8000-00805f9b34fb"),
        boschServices()[0],
        boschServices()[1],
    };
    return known;
}

void BleDeviceInfo::registerTransport(const BleUuid& service, TransportMaker maker) {
    std::lock_guard lock(makersMutex());
    // Assignment replaces an existing entry, so the last registration wins, even over a built-in
    // one. It does not extend knownServiceUUIDs().
    makers()[service] = std::move(maker);
}

std::shared_ptr<BleDeviceInfo> BleDeviceInfo::create(std::shared_ptr<platform::BlePeripheral> peripheral,
                                                     DeviceType deviceType, std::string deviceName,
                                                     std::string displayName, std::string serialNumber,
                                                     std::optional<int64_t> rssi) {
    return std::make_shared<BleDeviceInfo>(std::move(peripheral), deviceType, std::move(deviceName),
                                           std::move(displayName), std::move(serialNumber), rssi);
}

// The peripheral must not be null. Base classes are initialised before members, so its identifier
// is read here before the pointer is moved into peripheral_.
BleDeviceInfo::BleDeviceInfo(std::shared_ptr<platform::BlePeripheral> peripheral, DeviceType deviceType,
                             std::string deviceName, std::string displayName, std::string serialNumber,
                             std::optional<int64_t> rssi)
    : DeviceInfo(DeviceIdentifier::ble(peripheral->identifier().fullString()), deviceType, std::move(deviceName),
                 std::move(displayName), std::move(serialNumber), peripheral->identifier().fullString()),
      lastSeen(platform::Clock::current()->wallNow()),
      peripheral_(std::move(peripheral)),
      rssi_(rssi) {}

std::optional<bool> BleDeviceInfo::directMode() const {
    auto found = options.find("directMode");
    if (found == options.end()) {
        // An absent key is reported as nullopt, which lets a caller tell an option that was not
        // set from one that was.
        return std::nullopt;
    }
    return found->second.asBool();
}

void BleDeviceInfo::makeTransport(TransportCompletion complete) {
    // The callbacks keep this wrapper alive by capturing it. They do not capture this object,
    // which may therefore be released while the opening is still running.
    auto peripheral = kx::Peripheral::create(peripheral_);
    // Once connected, every way out but an open transport lets the
    // peripheral go again, so no half-used link stays up.
    auto fail = [peripheral, complete](platform::Error error, bool connected) {
        if (!connected) {
            complete(std::unexpected(std::move(error)));
            return;
        }
        // The error is passed on once the disconnect has called back. The outcome of the
        // disconnect is ignored, so the caller sees the original cause.
        peripheral->disconnect([complete, error](platform::Result<void>) { complete(std::unexpected(error)); });
    };
    peripheral->connect(connectTimeout, [peripheral, complete, fail](platform::Result<void> connected) {
        if (!connected) {
            log("[tovo] " + connected.error().localizedDescription());
            fail(connected.error(), false);
            return;
        }
        peripheral->discoverServices(std::nullopt, [peripheral, complete, fail](platform::Result<kx::Services> found) {
            if (!found) {
                log("[tovo] " + found.error().localizedDescription());
                fail(found.error(), true);
                return;
            }
            log("[tovo] discovered services: " + describe(*found));
            std::optional<BleUuid> service;
            // Walking our own list on the outside makes its order decide, not the order the device
            // reports. A device that reports 0000181d first and 46409be5 second is still driven by
            // the service 46409be5, which stands earlier in the list.
            for (const auto& known : knownServiceUUIDs()) {
                const bool offered = std::any_of(found->begin(), found->end(),
                                                 [&](const auto& candidate) { return candidate->uuid() == known; });
                if (offered) {
                    service = known;
                    break;
                }
            }
            if (!service) {
                fail(TovoError::transportError("Unknown service UUID").error(), true);
                return;
            }
            log("[tovo] supported service: " + service->uuidString());
            auto make = makerFor(*service);
            // Reached when the list knows the service but nobody registered a maker for it, for
            // example the laser meter before its driver family has called registerTransport().
            if (!make) {
                fail(TovoError::transportError("Unrecognized service UUID").error(), true);
                return;
            }
            auto transport = (*make)(peripheral);
            // The callback holds the transport, since nothing else here would keep it alive until
            // its connect has finished.
            transport->connect([transport, complete](platform::Result<void> result) {
                if (!result) {
                    // The transport has dropped the link on its way out.
                    log("[tovo] " + result.error().localizedDescription());
                    complete(std::unexpected(result.error()));
                    return;
                }
                complete(std::static_pointer_cast<Transport>(transport));
            });
        });
    });
}

}  // namespace tovo
