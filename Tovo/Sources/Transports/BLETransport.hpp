#pragma once

#include "Kx/CarrowinFoundation/NotificationObserver.hpp"
#include "Platform/BleStack/BleTypes.hpp"
#include "Platform/BleStack/BleUuid.hpp"
#include "Platform/Core/Data.hpp"
#include "Platform/Core/Error.hpp"
#include "Platform/NotificationCenter/NotificationCenter.hpp"
#include "Tovo/Sources/Transports/Transport.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kx {
class Peripheral;
}

namespace platform {
class BleCharacteristic;
class BleService;
}  // namespace platform

namespace tovo {

class BLEBatteryClient;

// The write type of a characteristic: without response only for the two
// module data characteristics that allow it, with response for all others.
platform::BleWriteType writeType(const platform::BleCharacteristic& characteristic);
// "with response", "without response", as the properties allow, for logs.
std::vector<std::string> supportedWriteTypes(const platform::BleCharacteristic& characteristic);
// "with response", "without response", or the raw value as "0x%2.2x".
std::string to_string(platform::BleWriteType type);

// Log texts of attributes.
std::string describe(const platform::BleCharacteristic& characteristic);
std::string describe(const std::vector<std::shared_ptr<platform::BleService>>& services);
std::string describe(const std::vector<std::shared_ptr<platform::BleCharacteristic>>& characteristics);

// The byte link to a Bluetooth LE device with a serial-style GATT service: a
// characteristic whose notifications carry the device's bytes and one the
// host writes to. The peripheral is already connected when connect() runs:
// connect discovers, subscribes, watches the peripheral and makes the
// battery client. Families name their identifiers by overriding the four
// class-level values. Main queue.
class BLETransport : public Transport {
public:
    template <class T = BLETransport>
    static std::shared_ptr<T> create(std::shared_ptr<kx::Peripheral> peripheral) {
        auto transport = std::shared_ptr<T>(new T(std::move(peripheral)));
        transport->didCreate();
        return transport;
    }
    // Use create(), which logs the new transport under its class name.
    explicit BLETransport(std::shared_ptr<kx::Peripheral> peripheral);
    ~BLETransport() override;

    const std::shared_ptr<kx::Peripheral>& peripheral() const { return peripheral_; }
    const std::shared_ptr<BLEBatteryClient>& batteryClient() const { return batteryClient_; }
    double peripheralConnectionTimeout() const { return peripheralConnectionTimeout_; }
    void setPeripheralConnectionTimeout(double seconds) { peripheralConnectionTimeout_ = seconds; }
    const std::shared_ptr<platform::BleCharacteristic>& receiveCharacteristic() const { return receiveCharacteristic_; }
    const std::shared_ptr<platform::BleCharacteristic>& sendCharacteristic() const { return sendCharacteristic_; }
    size_t observerCount() const;

    // Class-level identifiers.
    virtual platform::BleUuid serviceUUID() const { return {}; }
    virtual std::optional<platform::BleUuid> receiveCharacteristicUUID() const { return std::nullopt; }
    virtual std::optional<platform::BleUuid> sendCharacteristicUUID() const { return std::nullopt; }
    virtual std::vector<platform::BleUuid> extraCharacteristicUUIDs() const { return {}; }
    // Whether each notification of the receive characteristic is one whole
    // message that carries no mark of its end: the device then reads it
    // before the next one, which may already be queued behind it, joins it
    // in the receive buffer.
    virtual bool notificationIsOneMessage() const { return false; }

    // Hooks.
    virtual void createBatteryClient(std::function<void()> complete);
    virtual void finishConnection(platform::Result<void> result, Completion complete);
    virtual void save(const std::shared_ptr<platform::BleCharacteristic>& characteristic);
    virtual void saveAdditional(const std::shared_ptr<platform::BleCharacteristic>& characteristic);
    virtual void observePeripheral(bool observe);
    virtual void updated(const std::shared_ptr<platform::BleCharacteristic>& characteristic,
                         const std::optional<platform::Error>& error);
    virtual void onNewData(const std::shared_ptr<platform::BleCharacteristic>& characteristic,
                           const std::optional<platform::Error>& error);
    // Hands a notification's bytes to the request being written (`head`,
    // when the notification answers it) or else to the receive buffer.
    virtual void takeArrival(const platform::Data& value, const std::shared_ptr<SendDataRequest>& head);

    // Transport.
    DeviceTransportType transportType() const override { return DeviceTransportType::ble; }
    std::optional<DeviceIdentifier> identifier() const override;
    bool hasBatteryClient() const override;
    bool isBatteryClientEnabled() const override;
    int64_t batteryPercentage() const override;
    std::string batteryPowerStateDescription() const override;
    platform::Value::Dictionary options() const override;
    void connect(Completion complete) override;
    void disconnect(Completion complete) override;
    void cancelConnection() override;
    std::shared_ptr<SendDataRequest> makeRequest(platform::Data data, int64_t attempts,
                                                 std::optional<double> timeout) override;
    std::string description() const override;

    // The unqualified name of the transport's class.
    const std::string& className() const { return className_; }

private:
    void didCreate();
    void discoverKnown(std::vector<platform::BleUuid> uuids, std::shared_ptr<Completion> complete);
    void discoverAll(std::shared_ptr<Completion> complete);
    std::vector<std::shared_ptr<platform::BleCharacteristic>> discoveredKnownCharacteristics(
        const platform::Error& error) const;
    void discoverServiceAt(std::vector<std::shared_ptr<platform::BleService>> services,
                           std::shared_ptr<Completion> complete);
    void subscribe(std::vector<std::shared_ptr<platform::BleCharacteristic>> characteristics,
                   std::function<void()> continuation);
    void markConnected(platform::Result<void> result, std::shared_ptr<Completion> complete);
    void stopBatteryClient();

    std::shared_ptr<kx::Peripheral> peripheral_;
    std::shared_ptr<BLEBatteryClient> batteryClient_;
    double peripheralConnectionTimeout_ = 3.0;
    std::shared_ptr<platform::BleCharacteristic> receiveCharacteristic_;
    std::shared_ptr<platform::BleCharacteristic> sendCharacteristic_;
    carrowin::NotificationObserver observers_;
    std::string className_ = "BLETransport";
};

}  // namespace tovo
