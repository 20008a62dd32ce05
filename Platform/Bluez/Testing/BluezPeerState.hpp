#pragma once

// The peer's own state; only its thread touches it.

#include "Platform/BleStack/SimulatedGatt.hpp"
#include "Platform/Bluez/Testing/BluezPeerDevice.hpp"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

struct sd_bus;
struct sd_bus_message;
struct sd_bus_slot;

namespace platform::testing {

struct BluezPeerDeviceState;

struct BluezPeerAttribute {
    enum class Kind { service, characteristic, descriptor };
    Kind kind = Kind::service;
    BluezPeerDeviceState* device = nullptr;
    std::string path;
    std::string parentPath;
    BleUuid uuid;
    bool primary = true;
    std::vector<std::string> includes;
    std::vector<std::string> flags;
    Data value;
    bool notifying = false;
    int notifyFd = -1;
    BleUuid serviceUuid;
    BleUuid characteristicUuid;
};

struct BluezPeerDeviceState {
    BluezPeerState* peer = nullptr;
    std::string path;
    std::string address;
    SimulatedDeviceSpec spec;
    bool paired = false;
    bool serialPort = false;
    bool connected = false;
    bool servicesResolved = false;
    int16_t rssi = -60;
    std::map<uint16_t, Data> manufacturerData;
    BluezPeerDevice::ConnectBehaviour connectBehaviour = BluezPeerDevice::ConnectBehaviour::accept;
    sd_bus_message* pendingConnect = nullptr;
    bool silent = false;
    std::optional<std::string> nextWriteFailure;
    std::optional<std::pair<std::string, std::string>> nextConnectProfileFailure;
    BluezPeerDevice::WriteHandler writeHandler;
    // The test owns the handle, which owns the peer: held weakly here.
    std::weak_ptr<BluezPeerDevice> handle;
    std::vector<BluezPeerDevice::Write> writes;
    size_t connects = 0;
    size_t disconnects = 0;
    size_t gattRequests = 0;
    size_t reads = 0;
    size_t acquireNotifies = 0;
    // The device's object and its attributes' while exported.
    std::vector<sd_bus_slot*> slots;
    // BlueZ lists a signal strength only for a device it heard; the RSSI
    // property is exported from then on.
    bool heard = false;
    bool signalExported = false;
    // BlueZ forgot it: it is not exported again.
    bool removed = false;
    std::vector<std::unique_ptr<BluezPeerAttribute>> attributes;
    int serialFd = -1;
    Data serialReceived;
    std::vector<std::string> uuids() const;
};

struct BluezPeerState {
    std::string busAddress;
    std::string adapterAddress;
    sd_bus* bus = nullptr;
    std::vector<sd_bus_slot*> slots;
    // The adapter's object and everything below it.
    std::vector<sd_bus_slot*> adapterSlots;
    bool adapterPresent = true;
    bool powered = true;
    bool discovering = false;
    bool acquireNotify = true;
    // Devices already listed tell nothing new when discovery starts.
    bool quietAtDiscoveryStart = false;
    std::vector<Value::Dictionary> filters;
    struct Profile {
        std::string owner;
        std::string path;
        std::string uuid;
    };
    std::vector<Profile> profiles;
    std::vector<std::unique_ptr<BluezPeerDeviceState>> devices;

    std::thread thread;
    std::thread::id threadId;
    int wakeFd = -1;
    std::mutex mutex;
    std::condition_variable done;
    std::deque<std::function<void()>> tasks;
    bool stopping = false;
    bool ready = false;

    void loop();
    void run(const std::function<void()>& block);
    // On the peer's thread.
    bool connectBus();
    void closeBus();
    void exportAll();
    void exportAdapter(bool announce);
    void unexportAdapter(bool announce);
    void exportDevice(BluezPeerDeviceState& device);
    // `announce`: with InterfacesRemoved for its objects.
    void unexportDevice(BluezPeerDeviceState& device, bool announce);
    void emitChanged(const std::string& path, const char* interface, std::vector<const char*> names);
    // An advertisement of the device: its RSSI (and `names`) change.
    void hear(BluezPeerDeviceState& device, std::vector<const char*> names);
    void exportSignal(BluezPeerDeviceState& device);
    // `announce` false: bluetoothd goes away without a word.
    void disconnectDevice(BluezPeerDeviceState& device, bool announce = true);
    BluezPeerAttribute* characteristic(BluezPeerDeviceState& device, const BleUuid& service, const BleUuid& uuid);
    void deliverNotification(BluezPeerAttribute& characteristic);
};

} // namespace platform::testing
