#pragma once

#include "Tovo/Sources/DeviceIdentifier.hpp"
#include "Platform/BleStack/BleTypes.hpp"
#include "Platform/BleStack/BleUuid.hpp"
#include "Platform/Core/Value.hpp"
#include "Tovo/Sources/DeviceList.hpp"
#include "Tovo/Sources/Internal/SerialPortIdentity.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "Platform/AccessoryStack/Accessory.hpp"

namespace platform {
class AccessoryStack;
class BlePeripheral;
class DispatchWorkItem;
class ReadSource;
}  // namespace platform

namespace kx {
class Peripheral;
}

namespace carrowin {
class NotificationObserver;
}

namespace tovo {

class BleDeviceInfo;
class CarrowinDeviceManager;
class DunlinDeviceInfo;
class MfiDeviceInfo;
class SerialDeviceInfo;
class BtRfcommDeviceInfo;
class SleepWatcher;

// Discovery on every link and the connection of found devices. Every change
// of its state happens on the main queue; calls from other threads hop there.
class DeviceListImpl : public DeviceList, public std::enable_shared_from_this<DeviceListImpl> {
public:
    using SerialEnumerator =
        std::function<void(const std::function<void(const std::string& path, const std::string& name)>&)>;

    struct Configuration {
        // The Wi-Fi modules' announcement port and the address the listener
        // binds; tests use a free port on loopback.
        uint16_t wifiPort = 55555;
        std::string wifiBindAddress = "0.0.0.0";
        // The serial ports of the machine; the real enumeration by default.
        SerialEnumerator serialEnumerator;
        // Where serial devices appear and vanish; empty: no hot-plug watch.
        std::filesystem::path hotPlugFolder = "/dev";
        // Where the USB identity and the rfcomm binding of a port are read.
        SerialPortIdentity::Roots serialIdentityRoots;
        // The accessory framework; AccessoryStack::current() when absent.
        std::shared_ptr<platform::AccessoryStack> accessoryStack;
        // Serial devices are let go before the system sleeps. The bus of the
        // login manager's signal: the system bus when empty.
        bool followSleep = true;
        std::string sleepBusAddress;
    };

    static constexpr double startDelay = 0.7;
    static constexpr double listenerLifetime = 20.0;
    static constexpr double listenerReopenDelay = 3.0;
    static constexpr double serialRereadDelay = 0.8;
    static constexpr double hotPlugSettleDelay = 0.5;
    static constexpr double attemptPause = 0.05;
    static constexpr double obsoleteTimeout = 4.0;
    static constexpr double scanningTimeout = 30.0;
    static constexpr double scanningDelay = 0.5;
    static constexpr int64_t rssiThreshold = 8;
    static constexpr int recentAttempts = 3;
    static constexpr int64_t peerRemovedPairingCode = 14;
    static constexpr std::string_view contactSentence =
        "Please contact the maker through its web site to have the device enabled.";

    static std::shared_ptr<DeviceListImpl> create();
    static std::shared_ptr<DeviceListImpl> create(Configuration configuration);
    ~DeviceListImpl() override;

    // Makes lists of this kind the ones managers create on first use.
    static void installAsDefault(Configuration configuration);

    // The manager whose settings, events and stored options the list uses;
    // CarrowinDeviceManager::shared() when none is set.
    void setManager(const std::shared_ptr<CarrowinDeviceManager>& manager);

    // DeviceList.
    bool isStarted() const override;
    void setStarted(bool started) override;
    void clearDisconnectedDevices() override;
    void startScanningAfterDelay() override;
    void connectToRecentDevices() override;
    void stop() override;
    std::vector<FoundDevice> foundDevices() const override;
    std::vector<std::shared_ptr<Device>> connected() const override;
    void removeFoundDevice(const std::shared_ptr<DeviceInfo>& info) override;
    void connect(const std::shared_ptr<DeviceInfo>& info, int attempts, ConnectCompletion complete) override;
    void disconnectAll(const std::set<DeviceTransportType>& transportTypes) override;
    void disconnect(const std::shared_ptr<Device>& device) override;
    void onDisconnected(const std::shared_ptr<Device>& device) override;
    bool addVirtualDevice(const std::shared_ptr<Device>& device) override;

    void addDisconnectedDevice(const DeviceIdentifier& identifier) override;
    void resetFoundDevices() override;
    void allowedDeviceTypesChanged() override;
    // One discovery pass over every listed link, and the Wi-Fi listener.
    void startScanning();
    void readAvailableSerialPort();
    void readConnectedMFiDeviceInfo();
    void startDunlinScanning();
    void stopDunlinScanning();
    bool isDunlinListening() const;
    // The port the listener is bound to, when it is.
    std::optional<uint16_t> dunlinListeningPort() const;
    void startBleScanning();
    void stopBleScanning();
    bool isScanningForBle() const;
    void saveDebugFiles();
    bool isDisconnectedDevice(const DeviceIdentifier& identifier) const;
    // The type of one of the maker's scanners by its name, or none.
    static std::optional<DeviceType> scannerType(std::string_view name);
    // The advice text of a final connection failure.
    static std::string adviceText(const std::string& displayName, DeviceType type);

private:
    explicit DeviceListImpl(Configuration configuration);
    void registerNotifications();
    std::shared_ptr<CarrowinDeviceManager> manager() const;
    std::set<DeviceType> allowedDeviceTypes() const;

    // `byUser`: the disconnections keep automatic connection away from
    // these devices until discovery starts afresh; an outage of the radio
    // is not the user's doing, so its devices connect again when it is back.
    void disconnectAll(const std::set<DeviceTransportType>& transportTypes, bool byUser);
    void connectIfRecent(const std::shared_ptr<DeviceInfo>& info);
    void connectToRecent(const std::shared_ptr<DeviceInfo>& info);
    void connectOnMain(const std::shared_ptr<DeviceInfo>& info, int attempts, ConnectCompletion complete);
    void attempt(const std::shared_ptr<DeviceInfo>& info, int index, int attempts, ConnectCompletion complete);
    void attemptFailed(const std::shared_ptr<DeviceInfo>& info, int index, int attempts, const platform::Error& error,
                       ConnectCompletion complete);
    void failConnecting(const std::shared_ptr<DeviceInfo>& info, const platform::Error& error,
                        const ConnectCompletion& complete);
    void finishConnecting(const std::shared_ptr<DeviceInfo>& info, platform::Result<void> result,
                          const ConnectCompletion& complete);
    void onConnected(const std::shared_ptr<DeviceInfo>& info, const std::shared_ptr<Device>& device);
    bool removeFromFoundLists(const std::shared_ptr<DeviceInfo>& info);

    void onDatagram();
    void scanForBles(double timeout);
    // Bluetooth LE.
    void registerBleNotifications();
    void startBleScanPeriod(double timeout, uint64_t generation);
    void onBleScanStopped(double timeout, uint64_t generation);
    bool onScanForBlesFoundKnown(const std::shared_ptr<kx::Peripheral>& peripheral,
                                 const platform::Value::Dictionary& advertisement, std::optional<int> rssi);
    void onScanForBlesFoundNew(const std::shared_ptr<kx::Peripheral>& peripheral,
                               const platform::Value::Dictionary& advertisement, std::optional<int> rssi);
    bool updateBleInfo(size_t index, const std::shared_ptr<platform::BlePeripheral>& peripheral,
                       const platform::Value::Dictionary& advertisement);
    void identifyUnknownBle(const std::shared_ptr<BleDeviceInfo>& info, const std::shared_ptr<kx::Peripheral>& peripheral);
    void removeObsoleteBle();
    void onBluetoothState(platform::BleManagerState state);
    void onPeripheralDisconnected(const platform::BleUuid& uuid, const std::optional<platform::Error>& error);
    void onPeripheralLost(const platform::BleUuid& uuid);
    void startHotPlugWatch();
    void stopHotPlugWatch();

    Configuration configuration_;
    std::weak_ptr<CarrowinDeviceManager> manager_;
    bool hasManager_ = false;

    bool isStarted_ = false;
    std::vector<std::shared_ptr<Device>> connected_;
    std::vector<std::shared_ptr<BleDeviceInfo>> bles_;
    std::vector<std::shared_ptr<MfiDeviceInfo>> mfis_;
    std::vector<std::shared_ptr<DunlinDeviceInfo>> dunlins_;
    std::vector<std::shared_ptr<SerialDeviceInfo>> serials_;
    std::vector<std::shared_ptr<BtRfcommDeviceInfo>> rfcomms_;
    std::set<std::shared_ptr<Device>> connecting_;
    std::unordered_set<DeviceIdentifier> disconnectedDevices_;
    std::map<std::string, std::string> debugFoundMFiDevices_;
    bool stopToReconnectMFiDevices_ = false;
    // disconnectAll calls whose disconnections are not all handled yet.
    int pendingDisconnectAlls_ = 0;
    // Devices whose disconnection was asked for, until it is handled.
    std::unordered_set<DeviceIdentifier> requestedDisconnects_;

    int udpSocket_ = -1;
    std::shared_ptr<platform::ReadSource> udpSource_;
    std::shared_ptr<platform::DispatchWorkItem> udpTimer_;
    std::shared_ptr<platform::DispatchWorkItem> udpReopen_;
    // What each module host last announced (port, name, version): the
    // beacons that repeat it are not logged.
    std::map<std::string, std::string> announcedModules_;

    bool isScanningForBle_ = false;
    uint64_t bleScanGeneration_ = 0;
    std::shared_ptr<carrowin::NotificationObserver> bleObservers_;
    // The application's will-terminate notification.
    std::shared_ptr<carrowin::NotificationObserver> lifeObservers_;

    int hotPlugFd_ = -1;
    std::shared_ptr<platform::ReadSource> hotPlugSource_;
    std::shared_ptr<platform::DispatchWorkItem> hotPlugReread_;

    // Paired serial-profile devices, accessory attach and detach, sleep and
    // wake.
public:
    void readPairedRfcommDevices();
    // The address of the first paired device of that name.
    std::optional<std::string> pairedBluetoothAddress(const std::string& name) const;

    // The device last picked in the serial-profile picker.
    struct DiscoveredBtSppDevice {
        std::optional<std::string> name;
        std::optional<std::string> address;
        // The window the picker was opened from; the list knows nothing of
        // the user interface's types.
        std::weak_ptr<void> viewController;
    };
    static constexpr double discoveredBtSppDeviceLifetime = 1.0;
    // Opens the stack's device selector from the main queue, later; returns
    // at once.
    void discoverNewBtSppDevice(std::weak_ptr<void> viewController) override;
    // The last pick, for discoveredBtSppDeviceLifetime after it was made.
    // Main queue only.
    static std::optional<DiscoveredBtSppDevice> discoveredBtSppDevice();
    // What the list does when the system is about to sleep and when it woke.
    void systemWillSleep();
    void systemDidWake();
    bool isFollowingSleep() const;

private:
    static constexpr int directModeAttempts = 3;
    // The last attempt at a reader that may sit in direct mode failed: the
    // user is asked whether it does before giving up.
    void askForDirectMode(CarrowinDeviceManager& owner, const std::shared_ptr<BleDeviceInfo>& info,
                          const platform::Error& error, ConnectCompletion complete);
    void giveUpConnecting(const std::shared_ptr<DeviceInfo>& info, const platform::Error& error,
                          const ConnectCompletion& complete);
    void registerLinkNotifications();
    void onPairedRfcommDeviceFound(const std::shared_ptr<BtRfcommDeviceInfo>& info);
    static void runSppPicker(const std::weak_ptr<void>& viewController);
    // Reports what a reading of a link lost and found, and connects the found
    // recent devices.
    void reportReading(const std::vector<std::shared_ptr<DeviceInfo>>& lost,
                       const std::vector<std::shared_ptr<DeviceInfo>>& added);
    // A serial-profile device, or a serial port that a paired device opened,
    // tells its Bluetooth address once connected.
    void noteBluetoothAddress(const std::shared_ptr<DeviceInfo>& info, const std::shared_ptr<Device>& device) const;
    std::shared_ptr<platform::AccessoryStack> accessoryStack() const;
    void onEaAccessoryDidConnect(const platform::Accessory& accessory);
    void onEaAccessoryDidDisconnect(const platform::Accessory& accessory);

    std::shared_ptr<void> accessoryObservation_;
    std::shared_ptr<SleepWatcher> sleepWatcher_;
    bool rfcommBackendMissingLogged_ = false;
    // Let go for the sleep, not by the user: taken up again at wake.
    std::vector<DeviceIdentifier> releasedForSleep_;
};

}  // namespace tovo
