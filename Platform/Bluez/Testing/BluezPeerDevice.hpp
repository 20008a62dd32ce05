#pragma once

#include "Platform/BleStack/BleTypes.hpp"
#include "Platform/BleStack/BleUuid.hpp"
#include "Platform/Core/Data.hpp"
#include "Platform/Core/Value.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform::testing {

struct BluezPeerState;
struct BluezPeerDeviceState;

// One device of a BluezPeer. Its calls run on the peer's thread.
class BluezPeerDevice {
public:
    // answerAlreadyConnected: a connected device answers Connect with
    // org.bluez.Error.AlreadyConnected, as the API allows.
    enum class ConnectBehaviour { accept, stayPending, fail, answerAlreadyConnected };

    struct Write {
        BleUuid characteristic;
        std::optional<BleUuid> descriptor;
        Data value;
        // The "type" option as sent; empty when absent.
        std::string type;
    };
    // Runs on the peer's thread when a write arrives.
    using WriteHandler = std::function<void(BluezPeerDevice&, const Write&)>;

    BluezPeerDevice(std::shared_ptr<BluezPeerState> peer, BluezPeerDeviceState* device);

    const std::string& path() const;
    const std::string& address() const;

    void setConnectBehaviour(ConnectBehaviour behaviour);
    void setSilent(bool silent);
    void failNextWrite(std::string message);
    void failNextConnectProfile(std::string errorName, std::string message);
    // The link drops without the host asking.
    void dropConnection();
    // The same drop in two steps, as bluetoothd may take them on turns of
    // their own: the link's sockets close and the device reads as
    // disconnected; then the bus hears of it.
    void closeLinkSockets();
    void announceDrop();
    // BlueZ forgets the device (out of range for its temporary-device
    // time): InterfacesRemoved for its objects.
    void remove();
    // Another program connects the device, and BlueZ resolves its services.
    void connectElsewhere();
    void setName(std::optional<std::string> name);
    void setRssi(int rssi);
    void setManufacturerData(uint16_t company, Data data);
    // One advertisement: RSSI (and manufacturer data) change while the
    // adapter discovers.
    void advertise();
    // A notification (a datagram to an acquired subscriber, else a Value
    // change while notifying); it also becomes the readable value.
    void notify(const BleUuid& service, const BleUuid& characteristic, const Data& value);
    // BlueZ lets go of an acquired subscription while the link stays up:
    // the notify socket's other end closes.
    void closeNotifySocket(const BleUuid& service, const BleUuid& characteristic);
    // A new value without a notification.
    void setValue(const BleUuid& service, const BleUuid& characteristic, const Data& value);
    void setDescriptorValue(const BleUuid& service, const BleUuid& characteristic, const BleUuid& descriptor,
                            Value value);
    void setWriteHandler(WriteHandler handler);

    std::vector<Write> writes() const;
    bool isConnected() const;
    size_t connectAttempts() const;
    size_t disconnects() const;
    size_t gattRequests() const;
    size_t reads() const;
    // AcquireNotify calls, offered or not.
    size_t acquireNotifyAttempts() const;

    // The serial-profile link handed over by ConnectProfile.
    bool hasSerialLink() const;
    void sendSerial(const Data& bytes);
    // What arrived on the link so far (reads what is there without waiting).
    Data serialReceived();
    void closeSerial();

private:
    std::shared_ptr<BluezPeerState> peer_;
    BluezPeerDeviceState* device_;
};

} // namespace platform::testing
