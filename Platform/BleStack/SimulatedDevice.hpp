#pragma once

#include "Platform/BleStack/SimulatedGatt.hpp"
#include "Platform/Core/Error.hpp"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace platform {

class SimulatedBleWorld;
class SimulatedPeripheral;

// A remote device in a simulated world: its GATT table, its advertisement and
// its scripted behaviour. Tests and scripted peers drive it; the centrals of
// the world see it through SimulatedPeripheral objects. Main queue only.
class SimulatedDevice : public std::enable_shared_from_this<SimulatedDevice> {
public:
    enum class ConnectBehaviour { accept, stayPending, fail };

    enum class Call {
        connect,
        cancelConnection,
        readRSSI,
        discoverServices,
        discoverIncludedServices,
        discoverCharacteristics,
        discoverDescriptors,
        readCharacteristic,
        readDescriptor,
        writeCharacteristic,
        writeDescriptor,
        setNotify,
    };

    struct Write {
        BleUuid service;
        BleUuid characteristic;
        std::optional<BleUuid> descriptor;
        Data value;
        BleWriteType type = BleWriteType::withResponse;
    };
    // Runs when a write reaches the device (after the response delay); a
    // peer answers from here, with notify() for instance.
    using WriteHandler = std::function<void(SimulatedDevice&, const Write&)>;

    static constexpr std::string_view errorDomain = "platform.BleStack";
    enum ErrorCode : int64_t { connectionFailed = 1, connectionLost = 2, writeFailed = 3, readFailed = 4, notPermitted = 5 };
    static Error makeError(ErrorCode code, std::string message);

    const BleUuid& identifier() const { return identifier_; }
    const SimulatedDeviceSpec& spec() const { return spec_; }

    std::optional<std::string> name() const { return spec_.name; }
    // Connected centrals hear of the new name.
    void setName(std::optional<std::string> name);
    int rssi() const { return spec_.rssi; }
    void setRssi(int rssi) { spec_.rssi = rssi; }
    bool isAdvertising() const { return spec_.advertising; }
    void setAdvertising(bool advertising);
    // One more advertisement to every scanning central.
    void advertise();
    Value::Dictionary advertisement() const;

    // Fault switches.
    void setConnectBehaviour(ConnectBehaviour behaviour, std::optional<Error> failure = std::nullopt);
    ConnectBehaviour connectBehaviour() const { return connectBehaviour_; }
    // While silent, GATT requests get no answer at all.
    void setSilent(bool silent) { silent_ = silent; }
    bool isSilent() const { return silent_; }
    // Delay of connects and GATT answers on the dispatch clock.
    void setResponseDelay(double seconds) { responseDelay_ = seconds; }
    double responseDelay() const { return responseDelay_; }
    void failNextWrite(Error error) { nextWriteFailure_ = std::move(error); }
    void failNextRead(Error error) { nextReadFailure_ = std::move(error); }
    // The next notify() reaches the centrals as this error, without a value.
    void failNextNotification(Error error) { nextNotificationFailure_ = std::move(error); }
    // The link drops: every connected central hears of a disconnection with
    // the error (connectionLost when absent); answers in flight are lost.
    void dropConnection(std::optional<Error> error = std::nullopt);
    // Connected centrals hear that the services changed.
    void modifyServices();

    void setWriteHandler(WriteHandler handler) { writeHandler_ = std::move(handler); }
    // Sends the value to every connected central that subscribed to the
    // characteristic; it also becomes the readable value.
    void notify(const BleUuid& service, const BleUuid& characteristic, const Data& value);
    // A notification that fails with `error`, as a broken link reports one.
    void notifyError(const BleUuid& service, const BleUuid& characteristic, const Error& error);
    void setValue(const BleUuid& service, const BleUuid& characteristic, const Data& value);
    std::optional<Data> value(const BleUuid& service, const BleUuid& characteristic) const;
    void setDescriptorValue(const BleUuid& service, const BleUuid& characteristic, const BleUuid& descriptor,
                            Value value);

    const std::vector<Write>& writes() const { return writes_; }
    void clearWrites() { writes_.clear(); }
    size_t callCount(Call call) const;
    // Connected to any central of the world.
    bool isConnected() const;

    // Used by the simulated stack.
    SimulatedService* serviceByHandle(uint64_t handle);
    SimulatedCharacteristic* characteristicByHandle(uint64_t handle);
    SimulatedDescriptor* descriptorByHandle(uint64_t handle);
    // The service holding a characteristic or descriptor handle.
    SimulatedService* serviceOf(uint64_t handle);
    SimulatedCharacteristic* characteristicOf(uint64_t descriptorHandle);
    void countCall(Call call) { ++calls_[call]; }
    std::optional<Error> takeWriteFailure();
    std::optional<Error> takeReadFailure();
    const std::optional<Error>& connectFailure() const { return connectFailure_; }
    void received(Write write);
    std::shared_ptr<SimulatedBleWorld> world() const { return world_.lock(); }

private:
    friend class SimulatedBleWorld;
    SimulatedDevice(std::shared_ptr<SimulatedBleWorld> world, SimulatedDeviceSpec spec);
    void assignHandles(SimulatedService& service, uint64_t& next);
    SimulatedCharacteristic* findCharacteristic(const BleUuid& service, const BleUuid& characteristic);
    void forEachPeripheral(const std::function<void(const std::shared_ptr<SimulatedPeripheral>&)>& body) const;

    std::weak_ptr<SimulatedBleWorld> world_;
    SimulatedDeviceSpec spec_;
    BleUuid identifier_;
    ConnectBehaviour connectBehaviour_ = ConnectBehaviour::accept;
    std::optional<Error> connectFailure_;
    bool silent_ = false;
    double responseDelay_ = 0;
    std::optional<Error> nextWriteFailure_;
    std::optional<Error> nextReadFailure_;
    std::optional<Error> nextNotificationFailure_;
    WriteHandler writeHandler_;
    std::vector<Write> writes_;
    std::map<Call, size_t> calls_;
    std::map<uint64_t, SimulatedService*> services_;
    std::map<uint64_t, SimulatedCharacteristic*> characteristics_;
    std::map<uint64_t, SimulatedDescriptor*> descriptors_;
    std::map<uint64_t, SimulatedService*> serviceOfHandle_;
    std::map<uint64_t, SimulatedCharacteristic*> characteristicOfHandle_;
};

} // namespace platform
