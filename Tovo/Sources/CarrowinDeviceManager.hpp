#pragma once

#include "Platform/BleStack/BleTypes.hpp"
#include "Platform/Core/Data.hpp"
#include "Platform/Core/Error.hpp"
#include "Platform/Core/Value.hpp"
#include "Platform/NotificationCenter/Notification.hpp"
#include "Tovo/Sources/DeviceInfoOptionsSource.hpp"
#include "Tovo/Sources/DeviceList.hpp"
#include "Tovo/Sources/DeviceManagerDelegate.hpp"
#include "Tovo/Sources/DeviceType.hpp"
#include "Tovo/Sources/DuplicateScanFilter.hpp"
#include "Tovo/Sources/Event.hpp"
#include "Tovo/Sources/EventsObserver.hpp"
#include "Tovo/Sources/HeldScans.hpp"
#include "Tovo/Sources/PostedScanHistory.hpp"
#include "Tovo/Sources/Scans/ScanDataFormat.hpp"
#include "Tovo/Sources/Scans/ScanDataType.hpp"
#include "Tovo/Sources/Scans/TagType.hpp"
#include "Tovo/Sources/Util/KeepiOSAwake.hpp"
#include "Tovo/Sources/Util/Sound.hpp"
#include "Tovo/Sources/Util/SoundOption.hpp"
#include "Tovo/Sources/WindowControllerHandle.hpp"

#include <atomic>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace carrowin {
class NotificationObserver;
}  // namespace carrowin

namespace kx {
class HotKey;
class SimpleLogger;
}  // namespace kx
namespace platform {
class Keychain;
class UserDefaults;
}  // namespace platform

namespace tovo {

class Device;
class DeviceInfo;
class NDEFMessage;
class PostScanQueue;
class Scan;
class SoundManager;

// The device-manager framework's single entry point: observers and events,
// scan delivery and its filter, settings, the option store of recent
// devices, the device operations and the cloud account. The observer list,
// the flags and the filter state may be used from any thread; observers are
// always called on the main thread.
class CarrowinDeviceManager : public DeviceManagerDelegate,
                              public DeviceInfoOptionsSource,
                              public std::enable_shared_from_this<CarrowinDeviceManager> {
public:
    using SoundOption = tovo::SoundOption;
    using SoundMap = std::map<SoundOption, Sound>;
    using Options = platform::Value::Dictionary;
    // message, details, declining title, accepting title, answer (true: accept).
    using PromptHandler = std::function<void(const std::string& message, const std::optional<std::string>& details,
                                             const std::string& declineTitle, const std::string& acceptTitle,
                                             std::function<void(bool)> answer)>;
    using ErrorCompletion = std::function<void(const std::optional<platform::Error>&)>;
    using ScanCompletion = std::function<void(const std::shared_ptr<Scan>&, const std::optional<platform::Error>&)>;
    using DataCompletion = std::function<void(const std::optional<platform::Data>&, const std::optional<platform::Error>&)>;

    struct OlmUserAccount {
        std::string email;
        std::string password;
        friend bool operator==(const OlmUserAccount&, const OlmUserAccount&) = default;
    };

    // What an instance works with; every empty member takes the process's own.
    struct Dependencies {
        std::shared_ptr<platform::UserDefaults> userDefaults;
        std::shared_ptr<platform::Keychain> keychain;
        std::shared_ptr<SoundManager> soundManager;
        std::shared_ptr<DeviceList> deviceList;
    };

    // Notification names.
    static constexpr std::string_view BLEStateChanged = "BLEStateChanged";
    static constexpr std::string_view FoundDevice = "FoundDevice";
    static constexpr std::string_view LostDevice = "LostDevice";
    static constexpr std::string_view UpdateDeviceInfo = "UpdateDeviceInfo";
    static constexpr std::string_view ConnectingToDevice = "ConnectingToDevice";
    static constexpr std::string_view ConnectedToDevice = "ConnectedToDevice";
    static constexpr std::string_view DisconnectedDevice = "DisconnectedDevice";
    static constexpr std::string_view DetectedTag = "DetectedTag";
    static constexpr std::string_view LostTag = "LostTag";
    static constexpr std::string_view ReceivedScan = "ReceivedScan";
    static constexpr std::string_view FilteredScan = "FilteredScan";
    static constexpr std::string_view UpdatedBatteryInfo = "UpdatedBatteryInfo";
    static constexpr std::string_view NotifyIndeterminate = "NotifyIndeterminate";
    static constexpr std::string_view NotifyDeterminate = "NotifyDeterminate";
    static constexpr std::string_view NotifyHide = "NotifyHide";
    static constexpr std::string_view NotifyText = "NotifyText";
    static constexpr std::string_view ErrorNotification = "TovoError";
    static constexpr std::string_view TovoViewControllerDismissed = "TovoViewControllerDismissed";
    static constexpr std::string_view DeviceOptionsUpdated = "DeviceOptionsUpdated";
    // Posted always (not only with useNotifications), on the main thread,
    // with this manager as the sender, when the scans held while the
    // fast-scan question was open are handed on: "held" and "dropped" counts.
    static constexpr std::string_view HeldScansNotification = "HeldScans";

    // User-info keys.
    static constexpr std::string_view UserInfoStateKey = "state";
    static constexpr std::string_view UserInfoDeviceKey = "device";
    static constexpr std::string_view UserInfoDevicesKey = "devices";
    static constexpr std::string_view UserInfoErrorKey = "error";
    static constexpr std::string_view UserInfoScanKey = "scan";
    static constexpr std::string_view UserInfoTagTypeKey = "tagType";
    static constexpr std::string_view UserInfoTextKey = "text";
    static constexpr std::string_view UserInfoDetailsKey = "details";
    static constexpr std::string_view UserInfoProgressKey = "progress";
    static constexpr std::string_view UserInfoHeldKey = "held";
    static constexpr std::string_view UserInfoDroppedKey = "dropped";

    // Where the cloud account's password is kept in the keychain.
    static constexpr std::string_view keychainService = "com.carrowin.tovo";
    static constexpr std::string_view olmUserAccountPasswordKey = "Tovo.olmUserAccountPassword";

    // Where "only post new scans" keeps the texts it posted.
    static constexpr std::string_view rfidScansKey = "Tovo.rfidScans";
    // The texts of duplicate-filter bookkeeping kept at most (newest kept):
    // an inventory passes a thousand tags in minutes.
    static constexpr size_t rfidScansLimit = 100'000;
    // The stored list is rewritten whole, so a burst of new texts is
    // written at most this often instead of once per scan.
    static constexpr double rfidScansWriteInterval = 1.0;
    // The scans kept at most while the fast-scan question is open; a
    // scanner emptying its memory sends thousands at once.
    static constexpr size_t heldScansLimit = 10'000;
    // The system sound played for vibrate-on-scan.
    static constexpr uint32_t vibrateSystemSound = 4095;

    // The process's manager, made on first use and registered as the device
    // model's manager. None once the application has let go of it.
    static std::shared_ptr<CarrowinDeviceManager> shared();
    // At quit, before the process's static objects go: the shared manager
    // leaves the device model and goes with its device list, its windows and
    // their links, once nothing else holds it.
    static void releaseShared();
    // A separate manager (tests, tools); not registered with the model.
    static std::shared_ptr<CarrowinDeviceManager> create(Dependencies dependencies = {});
    // Makes this manager the one the device model reports to and the source
    // of found devices' options.
    void install();

    ~CarrowinDeviceManager() override;
    CarrowinDeviceManager(const CarrowinDeviceManager&) = delete;
    CarrowinDeviceManager& operator=(const CarrowinDeviceManager&) = delete;

    std::string description() const;

    // Logging and version.
    std::shared_ptr<kx::SimpleLogger> logger() const;
    void setLogger(std::shared_ptr<kx::SimpleLogger> logger);
    static std::string version();

    // Observers.
    void addEventObserver(const std::shared_ptr<EventsObserver>& observer);
    void removeEventObserver(const std::shared_ptr<EventsObserver>& observer);
    void removeReleasedEventObservers();
    size_t eventObserverCount() const;

    bool useNotifications() const { return useNotifications_.load(); }
    void setUseNotifications(bool use) { useNotifications_.store(use); }
    bool stopSendingScans() const override { return stopSendingScans_.load(); }
    // true also turns it off again 10 seconds later.
    void setStopSendingScans(bool stop);

    // Emitters.
    void postNotify(const std::string& message, const std::optional<std::string>& details) override;
    void postNotifyHide() override;
    void postNewTransportData(const platform::Data& data, const std::shared_ptr<Device>& device) override;
    void postFailure(const platform::Error& error, const std::shared_ptr<Device>& device) override;
    void postDetected(TagType tag, const std::shared_ptr<Device>& device) override;
    void postLost(TagType tag, const std::shared_ptr<Device>& device) override;
    void postReceived(const std::shared_ptr<Scan>& scan, const std::shared_ptr<Device>& device) override;
    void postLostDevices(const std::vector<std::shared_ptr<DeviceInfo>>& devices);
    void postBluetoothState(platform::BleManagerState state);
    void postUpdateDevice(const std::shared_ptr<DeviceInfo>& device);
    void postFoundDevice(const std::shared_ptr<DeviceInfo>& device);
    void postConnected(const std::shared_ptr<Device>& device);
    void postDisconnected(const std::shared_ptr<Device>& device);
    void postUpdatedBatteryInfo(const std::shared_ptr<Device>& device) override;
    // Senders that build their own event (disconnected, notifyHide, ...).
    void notifyObservers(const Event& event);
    void post(const std::string& notification, const platform::UserInfo& userInfo) override;

    // Scan filter.
    DuplicateScanFilter duplicateScanFilter() const;
    void setDuplicateScanFilter(DuplicateScanFilter filter);
    double duplicateScanFilterTimeout() const;
    void setDuplicateScanFilterTimeout(double seconds);
    bool filterByScanLengthEnabled() const;
    void setFilterByScanLengthEnabled(bool enabled);
    int64_t filterByScanLengthMin() const;
    void setFilterByScanLengthMin(int64_t length);
    int64_t filterByScanLengthMax() const;
    void setFilterByScanLengthMax(int64_t length);
    std::atomic<bool> isScanFilteringPromptEnabled{true};
    void resetFilterScansDatabase();
    void showPromptHandler(PromptHandler handler);
    void resetPromptHandler();
    // The prompt managers start with and resetPromptHandler() returns to.
    // The framework has no windows of its own: the application installs
    // its alert here. Without one a question is only logged.
    static void setDefaultPromptHandler(PromptHandler handler);
    // Asks the user through the current prompt handler.
    void showPrompt(const std::string& message, const std::optional<std::string>& details,
                    const std::string& declineTitle, const std::string& acceptTitle, std::function<void(bool)> answer);
    // Decides and keeps the filter's bookkeeping; may open the fast-scan prompt.
    bool needFilter(const std::shared_ptr<Scan>& scan, const std::shared_ptr<Device>& device);
    std::shared_ptr<PostScanQueue> scanQueue() override;

    // Settings.
    std::shared_ptr<platform::UserDefaults> userDefaults() const;
    void setUserDefaults(std::shared_ptr<platform::UserDefaults> store);
    bool storeOnlyRecentDevices() const { return storeOnlyRecentDevices_.load(); }
    void setStoreOnlyRecentDevices(bool only) {
        storeOnlyRecentDevices_.store(only);
        settingsChanged();
    }
    bool fastBleScanForKnownServiceUUID() const;
    void setFastBleScanForKnownServiceUUID(bool fast);
    bool hideSerialPortDeviceForBtSpp() const;
    void setHideSerialPortDeviceForBtSpp(bool hide);
    bool vibrateOnScan() const;
    void setVibrateOnScan(bool vibrate);
    KeepiOSAwake keepiOSAwake() const;
    void setKeepiOSAwake(KeepiOSAwake value);
    std::set<DeviceType> allowedDeviceTypes() const;
    void setAllowedDeviceTypes(const std::set<DeviceType>& types);
    SoundMap sounds() const;
    void setSounds(const SoundMap& sounds);
    static const std::set<DeviceType>& defaultAllowedDeviceTypes();
    static double batteryPollTimeout();
    static void setBatteryPollTimeout(double seconds);

    bool batteryServiceEnabled() const { return batteryServiceEnabled_.load(); }
    // Every assignment, also of the current value, reaches the battery
    // clients of the connected devices.
    void setBatteryServiceEnabled(bool enabled);
    std::atomic<bool> showWarningForOneDataType{false};
    std::atomic<bool> enableCloudImportDeviceOptions{true};
    std::atomic<bool> forceDeviceScanning{false};
    std::atomic<bool> allowsCommandKeyForScanModificationClip{false};
    std::atomic<bool> enableSavingDeviceOptions{true};
    bool applyDeviceDefaultSettingsOnConnect() const override { return applyDeviceDefaultSettingsOnConnect_.load(); }
    void setApplyDeviceDefaultSettingsOnConnect(bool apply) { applyDeviceDefaultSettingsOnConnect_.store(apply); }

    // The device options pane of the device-manager window as the manager
    // sees it: the window registers a source of the pane that is showing.
    class DeviceOptionsPane {
    public:
        virtual ~DeviceOptionsPane() = default;
        // None when the pane's device is gone.
        virtual std::shared_ptr<Device> device() const = 0;
        virtual bool isDeviceOptionChanged() const = 0;
        // Writes the controls into the device, applies and saves them; calls
        // `complete` whatever the outcome.
        virtual void applyOptions(std::function<void()> complete) = 0;
        // Shows the device's current options again.
        virtual void updateControls() = 0;

    protected:
        DeviceOptionsPane() = default;
    };
    using DeviceOptionsPaneSource = std::function<std::shared_ptr<DeviceOptionsPane>()>;
    void setDeviceOptionsPaneSource(DeviceOptionsPaneSource source);
    // True when the pane of the selected device has unsaved changes: the
    // question is then asked through the prompt handler once the caller has
    // returned, and `complete` runs after the answer was carried out. False
    // when there is nothing to ask; `complete` is then never called.
    bool promptToSaveDeviceOptions(std::function<void()> complete);

    // The device-manager window and the terminal window, made on first use
    // by the source the user interface registered and kept from then on;
    // none while no source is registered.
    void setWindowControllerSource(WindowControllerSource source);
    std::shared_ptr<WindowControllerHandle> windowController();
    void setTerminalWindowControllerSource(WindowControllerSource source);
    std::shared_ptr<WindowControllerHandle> terminalWindowController();

    // Sounds folder (the sound manager's).
    std::filesystem::path soundsFolderUrl() const;
    void setSoundsFolderUrl(std::filesystem::path folder);
    const std::shared_ptr<SoundManager>& soundManager() const { return soundManager_; }

    // Discovery and connections, through the device list.
    void startDeviceScanning();
    void stopDeviceScanning();
    bool isDeviceScanningStarted() const;
    // The shared Bluetooth LE central's state.
    platform::BleManagerState currentBluetoothState() const;
    std::vector<DeviceList::FoundDevice> foundDevices() const;
    std::vector<std::shared_ptr<Device>> connectedDevices() const;
    void connect(const std::shared_ptr<DeviceInfo>& info, DeviceList::ConnectCompletion complete = nullptr);
    void disconnect(const std::shared_ptr<Device>& device);
    void disconnectAll();
    void disconnectAll(bool mfi, bool ble, bool dunlin, bool serial, bool unknown);
    std::shared_ptr<Device> connectedDevice(const std::string& byName) const;
    std::shared_ptr<Device> connectedDevice(const Options& options) const;
    std::optional<DeviceList::FoundDevice> foundDevice(const std::string& byName) const;
    std::shared_ptr<DeviceList> deviceList() const;
    // The real list registers here; without one the manager has an empty list.
    static void setDeviceListFactory(std::function<std::shared_ptr<DeviceList>()> factory);

    // Device options and recent devices.
    int64_t maxRecentDevices() const;
    void setMaxRecentDevices(int64_t count);
    bool connectToLastRecentDevicesEnabled() const;
    void setConnectToLastRecentDevicesEnabled(bool enabled);
    void saveOptions(const std::shared_ptr<Device>& device) override;
    // Returns the found device's options with its identity keys set, which
    // the found record keeps.
    Options saveOptions(const DeviceList::FoundDevice& info, Options options);
    // The same for a found record, whose options keep the identity keys.
    void saveOptions(const std::shared_ptr<DeviceInfo>& info);
    bool restoreOptions(const std::shared_ptr<Device>& device);
    std::optional<Options> getDeviceOptions(const std::string& uniqueName,
                                            const std::optional<std::string>& identifier) const override;
    std::vector<Options> getRecentDeviceOptions() const;
    std::vector<std::string> recentDeviceNames() const;
    std::vector<std::string> recentDeviceUniqueNames() const;
    std::optional<std::string> recentDeviceName(const std::optional<std::string>& uniqueName) const;
    void removeDeviceOptions(const std::shared_ptr<Device>& device);
    void resetOptions(const std::optional<std::string>& deviceName);
    void setUseGlobalOptions(bool enable, DeviceType deviceType);
    bool useGlobalOptions(DeviceType deviceType) const override;
    std::optional<Options> globalOptions(DeviceType deviceType) const override;
    Options defaultDeviceSettings() const override;
    std::map<DeviceType, bool> defaultsUseGlobalOptions() const;
    void setDefaultsUseGlobalOptions(const std::map<DeviceType, bool>& value);
    std::map<DeviceType, Options> defaultsGlobalOptions() const;
    void setDefaultsGlobalOptions(const std::map<DeviceType, Options>& value);
    void deviceDidDisconnect(const std::shared_ptr<Device>& device) override;

    // Device operations; the manager adds no thread hop.
    void readEPC(const std::shared_ptr<Device>& device, ScanDataFormat outputFormat, ScanCompletion complete);
    void readTagID(const std::shared_ptr<Device>& device, ScanDataFormat outputFormat, ScanCompletion complete);
    void readUserdata(const std::shared_ptr<Device>& device, ScanDataFormat outputFormat, int64_t offset,
                      int64_t length, ScanCompletion complete);
    void write(const std::shared_ptr<Device>& device, const std::string& epc, ErrorCompletion complete);
    void write(const std::shared_ptr<Device>& device, const std::string& userdata, ScanDataFormat format,
               int64_t offset, ErrorCompletion complete);
    void write(const std::shared_ptr<Device>& device, const std::shared_ptr<NDEFMessage>& ndef,
               ErrorCompletion complete);
    void enableConstantMode(const std::shared_ptr<Device>& device, bool enable, ErrorCompletion complete);
    void applyUserOptions(const std::shared_ptr<Device>& device, ErrorCompletion complete);
    void send(const platform::Data& data, const std::shared_ptr<Device>& device);
    void send(const platform::Data& data, const std::shared_ptr<Device>& device, ErrorCompletion complete);
    void send(const platform::Data& data, const std::shared_ptr<Device>& device,
              std::function<bool(const platform::Data&)> checkResponse, DataCompletion complete);
    std::shared_ptr<Device> createDevice(const std::string& name, DeviceType deviceType) const;
    std::shared_ptr<Scan> createScan(ScanDataType dataLabel, const std::string& data, TagType tagType,
                                     const std::string& userdata, const std::string& ndefText,
                                     const std::string& ndefUrl) const;
    // Adds the credential types named by the raw values to a reader that
    // searches for a chosen set, then applies its options. Any other device
    // is left alone and completes with TovoError.notSupported.
    void setKn2CredentialsTypes(const platform::Value::Array& rawValues, const std::shared_ptr<Device>& device,
                                ErrorCompletion complete);
    // A connected device without hardware, named after the type's display
    // name with "-12345"; none for a raw value that is no type, when the
    // factory builds no driver for it or the list cannot hold it.
    std::shared_ptr<Device> createVirtualDevice(int64_t deviceType);

    // Allowed types and keep-awake in plain forms.
    DeviceType allowedDeviceType() const;
    void setAllowedDeviceType(DeviceType type);
    void setAllowedDeviceTypes(const platform::Value::Array& rawValues);
    platform::Value::Array getAllowedDeviceTypes() const;
    double keepAwakeTimeInterval() const;
    void setKeepAwakeTimeInterval(double seconds);

    // Cloud account: the e-mail in the settings, the password in the keychain.
    std::optional<OlmUserAccount> olmUserAccount() const;
    void setOlmUserAccount(const std::optional<OlmUserAccount>& account);
    void setOlmUserAccount(const std::string& email, const std::string& password);
    std::optional<std::string> olmUserAccountEmail() const;
    std::optional<std::string> olmUserAccountPassword() const;
    std::optional<std::string> baseServerURL() const;
    void setBaseServerURL(std::optional<std::string> url);

    // DeviceManagerDelegate.
    void sendFilteredEvent(const std::shared_ptr<Scan>& scan, const std::shared_ptr<Device>& device) override;
    void sendDeviceOptionsUpdateEvent(const std::shared_ptr<Device>& device) override;

    // Hot keys and trigger reading; main thread only. The four settings are
    // always in the store, whatever storeOnlyRecentDevices says.
    static constexpr std::string_view triggerReadingShortcut1Key = "Tovo.triggerReadingShortcut1";
    static constexpr std::string_view triggerReadingShortcut2Key = "Tovo.triggerReadingShortcut2";
    static constexpr std::string_view triggerReadingDevice1Key = "Tovo.triggerReadingDevice1";
    static constexpr std::string_view triggerReadingDevice2Key = "Tovo.triggerReadingDevice2";
    // Makes both hot keys again from the stored shortcuts.
    void reloadHotKeys();
    // Store the label hot key 1 (2) triggers; a label the other one holds is
    // taken from it.
    void setTriggerReadingDevice1(const std::optional<std::string>& menuLabel);
    void setTriggerReadingDevice2(const std::optional<std::string>& menuLabel);
    // The labels of the connected devices that can be triggered, sorted.
    std::vector<std::string> menuLabelTriggers() const;
    void triggerReading(const std::string& menuLabel);
    std::shared_ptr<kx::HotKey> hotkeys1;
    std::shared_ptr<kx::HotKey> hotkeys2;

private:
    // What every scan's delivery reads, taken from the settings once per
    // change instead of once per scan.
    struct DeliverySettings {
        bool lengthEnabled = false;
        int64_t lengthMin = 16;
        int64_t lengthMax = 16;
        DuplicateScanFilter mode = DuplicateScanFilter::disabled;
        double timeout = 3.0;
        bool vibrate = false;
        std::optional<Sound> scanSound;
    };

    explicit CarrowinDeviceManager(Dependencies dependencies);
    DeliverySettings deliverySettings() const;
    // Needs filterMutex_.
    const DeliverySettings& deliverySettingsLocked() const;
    // Scans handed back after the fast-scan question are not counted again
    // by its detector (detectFastScans false).
    bool filterScan(const std::string& text, const std::shared_ptr<Device>& device, bool detectFastScans = true);
    // The delivery after the hold and the stop flag: filter, feedback, event.
    void deliverScan(const std::shared_ptr<Scan>& scan, const std::shared_ptr<Device>& device, bool detectFastScans);
    void deliver(const Event& event, bool emptyScan);
    void settingsChanged() { settingsGeneration_.fetch_add(1); }
    void observeStore();
    void start();

    template <class T>
    T setting(std::string_view key, T defaultValue, const T& memory) const;
    template <class T>
    void setSetting(std::string_view key, const T& value, T& memory);
    void sendToObservers(const Event& event);
    void playSound(const std::optional<Sound>& sound);
    bool fastScanDetected(const std::string& text, double now);
    void openFastScanPrompt(double span);
    void answerFastScanPrompt(bool enable, uint64_t question);
    // Hands the scans held for the question on through the filter as it is
    // now, after saying how many were held and dropped.
    void releaseHeldScans(uint64_t question);
    // "Only post new scans": true when the text was posted before, else
    // remembers it. Needs filterMutex_.
    bool rememberPostedScanLocked(const std::string& text);
    // Brings the stored list up to date when it lags behind; the second form
    // needs filterMutex_.
    void writeRememberedScans();
    void writeRememberedScansLocked();
    void observeTermination();
    void migrateLegacyPassword();
    void applyBatteryService(const std::shared_ptr<Device>& device) const;
    std::vector<Options> listedRecentDevices() const;
    std::vector<Options> storedRecentDevices() const;
    void writeRecentDevices(const std::vector<Options>& devices);
    static void completeWith(const ErrorCompletion& complete, const platform::Result<void>& result);
    static void completeWith(const ScanCompletion& complete, const platform::Result<std::shared_ptr<Scan>>& result);
    // Without a device the operation fails with deviceNotConnected: true
    // when it did.
    static bool completedWithoutDevice(const std::shared_ptr<Device>& device, const ErrorCompletion& complete);
    static bool completedWithoutDevice(const std::shared_ptr<Device>& device, const ScanCompletion& complete);

    std::shared_ptr<platform::Keychain> keychain_;
    std::shared_ptr<SoundManager> soundManager_;
    std::shared_ptr<PostScanQueue> scanQueue_;

    mutable std::mutex mutex_;
    std::shared_ptr<platform::UserDefaults> userDefaults_;
    mutable std::shared_ptr<DeviceList> deviceList_;
    std::shared_ptr<kx::SimpleLogger> logger_;
    std::vector<std::weak_ptr<EventsObserver>> eventObservers_;
    std::atomic<bool> useNotifications_{false};
    std::atomic<bool> stopSendingScans_{false};
    std::atomic<bool> storeOnlyRecentDevices_{false};
    std::atomic<bool> applyDeviceDefaultSettingsOnConnect_{true};
    std::atomic<bool> batteryServiceEnabled_{true};
    std::optional<std::string> baseServerURL_;
    std::shared_ptr<void> storeObservation_;
    std::atomic<uint64_t> settingsGeneration_{1};
    // Under filterMutex_, which every scan takes anyway.
    mutable DeliverySettings deliverySettings_;
    mutable uint64_t deliverySettingsGeneration_ = 0;

    // In-memory twins of the stored settings.
    bool privateFastBleScanForKnownServiceUUID_ = false;
    bool privateHideSerialPortDeviceForBtSpp_ = false;
    bool privateVibrateOnScan_ = false;
    KeepiOSAwake privateKeepiOSAwake_ = KeepiOSAwake::off();
    std::set<DeviceType> privateAllowedDeviceTypes_;
    SoundMap privateSounds_;
    int64_t privateMaxRecentDevices_ = 8;
    bool privateConnectToLastRecentDevicesEnabled_ = true;
    DuplicateScanFilter privateDuplicateScanFilter_ = DuplicateScanFilter::disabled;
    double privateDuplicateScanFilterTimeout_ = 3.0;
    bool privateFilterByScanLengthEnabled_ = false;
    int64_t privateFilterByScanLengthMin_ = 16;
    int64_t privateFilterByScanLengthMax_ = 16;

    // Filter state and the delivery's settings, under filterMutex_: scans
    // are filtered one at a time.
    mutable std::mutex filterMutex_;
    std::unordered_map<std::string, double> latestScansDict_;
    // The same entries oldest first: times only grow, so expired entries
    // leave from the front instead of by a walk over the whole map.
    std::deque<std::pair<std::string, double>> latestScansOrder_;
    std::deque<std::pair<std::string, double>> latestScansArray_;
    // The stored list of posted texts, read on first use; the texts added
    // since the last write wait in rememberedScansPending_ for the next one.
    PostedScanHistory rememberedScans_{rfidScansLimit};
    bool rememberedScansLoaded_ = false;
    std::vector<std::string> rememberedScansPending_;
    bool rememberedScansWriteScheduled_ = false;
    std::optional<double> rememberedScansWrittenAt_;
    // Set when someone else wrote the stored list: it is read again.
    std::atomic<bool> rememberedScansStale_{false};
    std::shared_ptr<carrowin::NotificationObserver> lifeObservers_;
    PromptHandler showPromptBlock_;
    HeldScans heldScans_{heldScansLimit};
    // One fast-scan question at a time: while one is unanswered no burst
    // opens another.
    std::atomic<bool> fastScanQuestionOpen_{false};
    DeviceOptionsPaneSource deviceOptionsPaneSource_;
    WindowControllerSource windowControllerSource_;
    std::shared_ptr<WindowControllerHandle> windowController_;
    WindowControllerSource terminalWindowControllerSource_;
    std::shared_ptr<WindowControllerHandle> terminalWindowController_;

    // Every read-change-write of the option store runs under this lock so no
    // writer's change is lost.
    mutable std::recursive_mutex optionStoreMutex_;
};

}  // namespace tovo
