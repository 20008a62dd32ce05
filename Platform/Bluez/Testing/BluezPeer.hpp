#pragma once

#include "Platform/BleStack/SimulatedGatt.hpp"
#include "Platform/Core/Value.hpp"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace platform {
class BluezBus;
}

namespace platform::testing {

class BluezPeerDevice;
struct BluezPeerState;

// A scripted bluetoothd: org.bluez on a private bus, served on a thread and
// connection of its own, with one adapter (hci0), its devices, their GATT
// tables and the profile manager. Tests drive it through these calls, which
// run on the peer's thread and return once the peer's messages are on the
// bus.
class BluezPeer {
public:
    static constexpr const char* adapterPath = "/org/bluez/hci0";

    explicit BluezPeer(std::string busAddress, std::string adapterAddress = "00:1A:7D:DA:71:13");
    ~BluezPeer();
    BluezPeer(const BluezPeer&) = delete;
    BluezPeer& operator=(const BluezPeer&) = delete;

    // org.bluez is owned and the objects are served.
    bool isReady() const;
    const std::string& adapterAddress() const { return adapterAddress_; }

    struct DeviceOptions {
        std::string address;
        // A paired Bluetooth Classic device offering the serial port profile.
        bool serialPort = false;
        bool paired = false;
    };
    std::shared_ptr<BluezPeerDevice> addDevice(SimulatedDeviceSpec spec, DeviceOptions options);

    // As when BlueZ heard the devices before, with the signal they still
    // have: starting discovery tells nothing new of the listed devices.
    void setQuietAtDiscoveryStart(bool quiet);
    // The adapter's power; switching off drops every link.
    void setPowered(bool powered);
    // The adapter goes with its devices (they stay known to the peer and
    // come back with it), as when it is unplugged; and comes back.
    void removeAdapter();
    void addAdapter();
    // Without it, notifications go through StartNotify and Value changes.
    void setAcquireNotifySupported(bool supported);
    // bluetoothd leaves the bus, and comes back with the same adapter and
    // devices, all disconnected.
    void stop();
    void restart();

    bool isDiscovering() const;
    // Every SetDiscoveryFilter, in order.
    std::vector<Value::Dictionary> discoveryFilters() const;
    // The profiles registered now: "<object path> <uuid>".
    std::vector<std::string> registeredProfiles() const;

    // Runs the block on the peer's thread (at once when already there).
    void run(const std::function<void()>& block) const;

    // Runs the main queue and the client's bus until the peer has answered
    // everything the client sent and nothing is left to handle.
    static void pump(BluezBus& client);
    // Waits until everything the peer sent so far sits in the client's
    // connection, and handles none of it: the client's next process() then
    // handles it all in one go, as when the messages arrive together. False
    // when the peer did not answer.
    static bool receiveUnhandled(BluezBus& client);

private:
    std::string adapterAddress_;
    std::shared_ptr<BluezPeerState> state_;
};

} // namespace platform::testing
