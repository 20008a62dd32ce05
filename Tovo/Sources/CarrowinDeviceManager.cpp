/*
 * Carries events from devices to the application and passes discovery and connection calls to a
 * replaceable device list. A scan is held back while the fast-scan question is open, dropped while
 * the stop flag is set, then put through the length and duplicate filter before it causes sounds,
 * observer calls and notifications. Observers are called synchronously on the main thread, while
 * ordinary notifications are queued there and can be switched off. mutex_ guards observers,
 * logger, windows and the device list; filterMutex_ guards the filter state and the prompt
 * handler. Observers and prompt handlers are copied out first and called with neither lock held.
 */
#include "Tovo/Sources/CarrowinDeviceManager.hpp"

#include "Kx/CarrowinFoundation/DispatchHelpers.hpp"
#include "Kx/CarrowinFoundation/NotificationObserver.hpp"
#include "Kx/Bluetooth/Central.hpp"
#include "Kx/CarrowinFoundation/StringHelpers.hpp"
#include "Kx/SimpleLogger/SimpleLogger.hpp"
#include "Platform/Dispatch/Clock.hpp"
#include "Platform/Dispatch/DispatchQueue.hpp"
#include "Platform/Keychain/Keychain.hpp"
#include "Platform/NotificationCenter/NotificationCenter.hpp"
#include "Platform/UserDefaults/UserDefaults.hpp"
#include "Tovo/Sources/Devices/Device.hpp"
#include "Tovo/Sources/PostScanQueue.hpp"
#include "Tovo/Sources/Scans/Scan.hpp"
#include "Tovo/Sources/Transports/BLETransportHooks.hpp"
#include "Tovo/Sources/Util/SoundManager.hpp"
#include "Tovo/Sources/Util/TovoLog.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <mutex>

namespace tovo {

namespace {

// In seconds. It both clears the stop flag and ends the wait for an unanswered fast-scan question,
// so the two run out together.
constexpr double stopSendingScansReset = 10.0;
constexpr size_t fastScanWindow = 5;
constexpr double fastScanSpan = 1.0;

// Stands in until the discovery half registers its list: nothing is found
// and nothing connects.
class EmptyDeviceList final : public DeviceList {
public:
    bool isStarted() const override { return started_; }
    void setStarted(bool started) override { started_ = started; }
    void clearDisconnectedDevices() override {}
    void startScanningAfterDelay() override {}
    void connectToRecentDevices() override {}
    void stop() override { started_ = false; }
    std::vector<FoundDevice> foundDevices() const override { return {}; }
    std::vector<std::shared_ptr<Device>> connected() const override { return {}; }
    void removeFoundDevice(const std::shared_ptr<DeviceInfo>&) override {}
    // The completion is called even though no device was connected, so a caller waiting for it is
    // not left hanging.
    void connect(const std::shared_ptr<DeviceInfo>&, int, ConnectCompletion complete) override {
        if (complete) {
            complete({});
        }
    }
    void disconnectAll(const std::set<DeviceTransportType>&) override {}
    void onDisconnected(const std::shared_ptr<Device>&) override {}

private:
    std::atomic<bool> started_{false};
};

// The links reach the installed manager through this: its battery switch and
// poll interval, and its failure event.
class ManagerLinkHooks final : public BLETransportHooks {
public:
    // The hooks are installed globally, so a strong pointer here would keep the manager alive
    // after releaseShared().
    explicit ManagerLinkHooks(std::weak_ptr<CarrowinDeviceManager> manager) : manager_(std::move(manager)) {}

    bool batteryServiceEnabled() const override {
        auto manager = manager_.lock();
        // Without a manager the battery service counts as enabled, while failures posted below are
        // silently dropped.
        return manager ? manager->batteryServiceEnabled() : true;
    }
    double batteryPollTimeout() const override { return CarrowinDeviceManager::batteryPollTimeout(); }
    void postFailure(const platform::Error& error, const std::shared_ptr<Device>& device) override {
        if (auto manager = manager_.lock()) {
            manager->postFailure(error, device);
        }
    }

private:
    std::weak_ptr<CarrowinDeviceManager> manager_;
};

std::mutex factoryMutex;
// Read and replace the returned function only with factoryMutex held.
std::function<std::shared_ptr<DeviceList>()>& deviceListFactory() {
    static std::function<std::shared_ptr<DeviceList>()> factory;
    return factory;
}

platform::UserInfo scanUserInfo(const std::shared_ptr<Scan>& scan, const std::shared_ptr<Device>& device) {
    return {{std::string(CarrowinDeviceManager::UserInfoScanKey), scan},
            {std::string(CarrowinDeviceManager::UserInfoDeviceKey), device}};
}

platform::UserInfo deviceUserInfo(const std::shared_ptr<Device>& device) {
    return {{std::string(CarrowinDeviceManager::UserInfoDeviceKey), device}};
}

struct SharedManager {
    std::mutex mutex;
    std::shared_ptr<CarrowinDeviceManager> manager;
    // Once set, shared() no longer builds a manager and returns null, so a call that comes late
    // does not bring one back.
    bool released = false;
};

SharedManager& sharedManager() {
    static SharedManager shared;
    return shared;
}

}  // namespace

std::shared_ptr<CarrowinDeviceManager> CarrowinDeviceManager::shared() {
    auto& shared = sharedManager();
    // The lock is held through create() and install(), so threads that race for the first call get
    // the same, fully installed manager. Code reached from those two must not call shared()
    // itself, because the mutex is not recursive.
    std::lock_guard lock(shared.mutex);
    if (!shared.manager && !shared.released) {
        shared.manager = create();
        shared.manager->install();
    }
    return shared.manager;
}

void CarrowinDeviceManager::releaseShared() {
    std::shared_ptr<CarrowinDeviceManager> manager;
    {
        auto& shared = sharedManager();
        std::lock_guard lock(shared.mutex);
        shared.released = true;
        // Moving the pointer out lets the destructor, which may write the remembered scans, run
        // without this lock. The local copy also keeps the manager alive until the three global
        // hooks below are cleared.
        manager = std::move(shared.manager);
    }
    if (!manager) {
        return;
    }
    DeviceManagerDelegate::setShared(nullptr);
    DeviceInfoOptionsSource::setShared(nullptr);
    BLETransportHooks::setShared(nullptr);
}

// start() has to wait until a shared_ptr owns the object: inside the constructor weak_from_this()
// gives an empty pointer, and the callbacks would not find the manager. The global hooks are not
// set here, so a manager made directly through create() stays private until install() is called.
std::shared_ptr<CarrowinDeviceManager> CarrowinDeviceManager::create(Dependencies dependencies) {
    auto manager = std::shared_ptr<CarrowinDeviceManager>(new CarrowinDeviceManager(std::move(dependencies)));
    manager->start();
    manager->reloadHotKeys();
    return manager;
}

// Missing dependencies fall back to the shared instances, except the device list, which stays null
// until deviceList() builds it on first use.
CarrowinDeviceManager::CarrowinDeviceManager(Dependencies dependencies)
    : keychain_(dependencies.keychain ? dependencies.keychain : platform::Keychain::shared()),
      soundManager_(dependencies.soundManager ? dependencies.soundManager : SoundManager::shared()),
      userDefaults_(dependencies.userDefaults ? dependencies.userDefaults : platform::UserDefaults::standard()),
      deviceList_(std::move(dependencies.deviceList)),
      privateAllowedDeviceTypes_(defaultAllowedDeviceTypes()),
      privateSounds_{{SoundOption::scan, Sound::none()}, {SoundOption::tagPresented, Sound::none()}} {}

void CarrowinDeviceManager::start() {
    // The manager owns the scan queue and the queue owns its callback, so a strong pointer in that
    // callback would form a cycle and the destructor would never run.
    std::weak_ptr<CarrowinDeviceManager> weakSelf = weak_from_this();
    scanQueue_ = PostScanQueue::create([weakSelf](const std::shared_ptr<Scan>& scan, const std::shared_ptr<Device>& device) {
        if (auto self = weakSelf.lock()) {
            self->postReceived(scan, device);
        }
    });
    resetPromptHandler();
    observeStore();
    observeTermination();
    // The sound manager may be the shared one and outlive this object. It then reads an empty
    // sound map, and changes it sends are ignored.
    soundManager_->setSoundsAccess(
        [weakSelf] { auto self = weakSelf.lock(); return self ? self->sounds() : SoundMap{}; },
        [weakSelf](const SoundMap& sounds) {
            if (auto self = weakSelf.lock()) {
                self->setSounds(sounds);
            }
        });
    migrateLegacyPassword();
}

CarrowinDeviceManager::~CarrowinDeviceManager() {
    // Texts still waiting for their write would be posted again after a
    // restart.
    std::lock_guard lock(filterMutex_);
    // A delayed write holds just a weak pointer and does nothing once destruction has begun, so
    // pending texts are written here without regard to the write interval.
    writeRememberedScansLocked();
}

void CarrowinDeviceManager::install() {
    DeviceManagerDelegate::setShared(shared_from_this());
    DeviceInfoOptionsSource::setShared(shared_from_this());
    BLETransportHooks::setShared(std::make_shared<ManagerLinkHooks>(weak_from_this()));
}

std::string CarrowinDeviceManager::description() const {
    // A 64-bit address takes 16 hex digits and a short prefix, which fits; snprintf would cut a
    // longer text instead of writing past the end.
    char address[32];
    std::snprintf(address, sizeof address, "%p", static_cast<const void*>(this));
    return std::string("<tovo::CarrowinDeviceManager: ") + address + ">";
}

std::shared_ptr<kx::SimpleLogger> CarrowinDeviceManager::logger() const {
    std::lock_guard lock(mutex_);
    return logger_;
}

void CarrowinDeviceManager::setLogger(std::shared_ptr<kx::SimpleLogger> logger) {
    {
        std::lock_guard lock(mutex_);
        logger_ = logger;
    }
    // Called after the block above has released mutex_, so a logger that asks the manager for
    // something does not deadlock.
    kx::setSharedLogger(std::move(logger));
    log("[tovo] *** CarrowinDeviceManager framework version " + version());
}

std::string CarrowinDeviceManager::version() {
#if defined(TOVO_SHORT_VERSION) && defined(TOVO_BUILD_VERSION)
    // A short version "3.1" and a build "45" give "3.1(45)". If either macro is missing, the fixed
    // text below is used.
    return std::string(TOVO_SHORT_VERSION) + "(" + TOVO_BUILD_VERSION + ")";
#else
    return "2.0(0)";
#endif
}

// MARK: observers

void CarrowinDeviceManager::addEventObserver(const std::shared_ptr<EventsObserver>& observer) {
    if (!observer) {
        return;
    }
    std::lock_guard lock(mutex_);
    // Entries are weak, so whoever adds an observer has to keep it alive. Purging dead ones here
    // keeps the list from growing, and the check below keeps an observer added twice from getting
    // each event twice.
    std::erase_if(eventObservers_, [](const auto& entry) { return entry.expired(); });
    for (const auto& entry : eventObservers_) {
        if (entry.lock() == observer) {
            return;
        }
    }
    eventObservers_.emplace_back(observer);
}

void CarrowinDeviceManager::removeEventObserver(const std::shared_ptr<EventsObserver>& observer) {
    std::lock_guard lock(mutex_);
    // Dead entries go first, because lock() on one gives null and would match a null argument in
    // the search below.
    std::erase_if(eventObservers_, [](const auto& entry) { return entry.expired(); });
    const auto found = std::find_if(eventObservers_.begin(), eventObservers_.end(),
                                    [&](const auto& entry) { return entry.lock() == observer; });
    if (found != eventObservers_.end()) {
        eventObservers_.erase(found);
    }
}

void CarrowinDeviceManager::removeReleasedEventObservers() {
    std::lock_guard lock(mutex_);
    std::erase_if(eventObservers_, [](const auto& entry) { return entry.expired(); });
}

size_t CarrowinDeviceManager::eventObserverCount() const {
    std::lock_guard lock(mutex_);
    // Counts entries, not live observers: one that was released is included until an add, a remove
    // or removeReleasedEventObservers() purges it.
    return eventObservers_.size();
}

// While the flag is set, scans, tag events, failures, notify texts, transport data and option
// updates are dropped. Connection, discovery, battery and Bluetooth state events still go out, so
// observers keep an accurate picture of the devices. Setting the flag also starts a timer that
// clears it, so a caller that forgets to resume does not silence the manager for good.
void CarrowinDeviceManager::setStopSendingScans(bool stop) {
    stopSendingScans_.store(stop);
    if (!stop) {
        return;
    }
    std::weak_ptr<CarrowinDeviceManager> weakSelf = weak_from_this();
    carrowin::after(stopSendingScansReset, [weakSelf] {
        if (auto self = weakSelf.lock()) {
            self->stopSendingScans_.store(false);
        }
    });
}

void CarrowinDeviceManager::notifyObservers(const Event& event) {
    // Works out the empty-scan rule from the event itself. deliverScan() skips this and calls
    // deliver() directly, because it has already taken the text.
    deliver(event, event.kind == Event::Kind::recieved && event.scan && event.scan->getText().empty());
}

void CarrowinDeviceManager::deliver(const Event& event, bool emptyScan) {
    // A snapshot: handlers that add or remove observers change the next
    // event's audience, not this one's. Each observer is held strongly only
    // for this delivery, so one released meanwhile is neither called nor
    // kept alive.
    // The usual handful of observers fits on the stack, so a scan costs no
    // allocation here.
    std::array<std::shared_ptr<EventsObserver>, 16> inlineObservers;
    std::vector<std::shared_ptr<EventsObserver>> moreObservers;
    size_t count = 0;
    {
        std::lock_guard lock(mutex_);
        for (const auto& entry : eventObservers_) {
            if (auto observer = entry.lock()) {
                if (count < inlineObservers.size()) {
                    inlineObservers[count] = std::move(observer);
                } else {
                    moreObservers.push_back(std::move(observer));
                }
                ++count;
            }
        }
    }
    // With 18 live observers the count is 18 and inlineCount is 16: indexes 0 to 15 come from the
    // array, while 16 and 17 come from moreObservers at 0 and 1.
    const auto inlineCount = std::min(count, inlineObservers.size());
    for (size_t index = 0; index < count; ++index) {
        const auto& observer =
            index < inlineCount ? inlineObservers[index] : moreObservers[index - inlineObservers.size()];
        // An empty scan reaches just those observers that have opted in to it; the others are
        // skipped without being told.
        if (emptyScan && !observer->allowsEmptyDataScans()) {
            continue;
        }
        observer->handleSerialDeviceManager(event);
    }
}

void CarrowinDeviceManager::sendToObservers(const Event& event) {
    // The event is captured by reference, which works because this call returns only after the
    // handlers have run. Callers must not hold mutex_, since deliver() takes it and the handlers
    // may call back into the manager.
    carrowin::safeMainSync([this, &event] { notifyObservers(event); });
}

void CarrowinDeviceManager::post(const std::string& notification, const platform::UserInfo& userInfo) {
    // The switch is read when the event is posted, not when the queued block runs. The block owns
    // copies of the name and the user info, because the caller's are gone by then.
    if (!useNotifications_.load()) {
        return;
    }
    platform::DispatchQueue::main()->async([notification, userInfo] {
        platform::NotificationCenter::defaultCenter().post(notification, nullptr, userInfo);
    });
}

// MARK: emitters

void CarrowinDeviceManager::postNotify(const std::string& message, const std::optional<std::string>& details) {
    if (stopSendingScans()) {
        return;
    }
    sendToObservers(Event::notify(message, details));
    platform::UserInfo info{{std::string(UserInfoTextKey), message}};
    // The key is left out when there are no details, so a receiver should test for its presence.
    if (details) {
        info[std::string(UserInfoDetailsKey)] = *details;
    }
    post(std::string(NotifyText), info);
}

void CarrowinDeviceManager::postNotifyHide() {
    sendToObservers(Event::notifyHide());
    post(std::string(NotifyHide), {});
}

void CarrowinDeviceManager::postNewTransportData(const platform::Data& data, const std::shared_ptr<Device>& device) {
    if (stopSendingScans()) {
        return;
    }
    std::weak_ptr<CarrowinDeviceManager> weakSelf = weak_from_this();
    // Queued instead of run synchronously, so the code that delivers the data does not wait for
    // the handlers. The stop flag was tested above, at queueing time, and no notification is
    // posted for this event.
    platform::DispatchQueue::main()->async([weakSelf, event = Event::newTransportData(data, device)] {
        if (auto self = weakSelf.lock()) {
            self->sendToObservers(event);
        }
    });
}

void CarrowinDeviceManager::postFailure(const platform::Error& error, const std::shared_ptr<Device>& device) {
    if (stopSendingScans()) {
        return;
    }
    sendToObservers(Event::failure(error, device));
    platform::UserInfo info{{std::string(UserInfoErrorKey), error}};
    if (device) {
        info[std::string(UserInfoDeviceKey)] = device;
    }
    post(std::string(ErrorNotification), info);
}

void CarrowinDeviceManager::postDetected(TagType tag, const std::shared_ptr<Device>& device) {
    if (stopSendingScans()) {
        return;
    }
    const auto slots = sounds();
    // The sound starts before the observers are called, so a slow handler does not delay it. A
    // slot that is missing or holds no sound stays silent.
    if (const auto found = slots.find(SoundOption::tagPresented); found != slots.end()) {
        playSound(found->second);
    }
    sendToObservers(Event::detected(tag, device));
    auto info = deviceUserInfo(device);
    // The notification carries the tag type as an integer, which the receiver has to cast back,
    // while observers get the enumerator itself.
    info[std::string(UserInfoTagTypeKey)] = static_cast<int64_t>(tag);
    post(std::string(DetectedTag), info);
}

void CarrowinDeviceManager::postLost(TagType tag, const std::shared_ptr<Device>& device) {
    if (stopSendingScans()) {
        return;
    }
    sendToObservers(Event::lost(tag, device));
    auto info = deviceUserInfo(device);
    info[std::string(UserInfoTagTypeKey)] = static_cast<int64_t>(tag);
    post(std::string(LostTag), info);
}

void CarrowinDeviceManager::postReceived(const std::shared_ptr<Scan>& scan, const std::shared_ptr<Device>& device) {
    // The fast-scan question also sets the stop flag; its scans wait for the
    // answer instead of being dropped.
    if (heldScans_.hold({scan, device})) {
        return;
    }
    if (stopSendingScans()) {
        return;
    }
    // Live scans take part in fast-scan detection; scans released from the hold are passed with
    // false.
    deliverScan(scan, device, true);
}

void CarrowinDeviceManager::deliverScan(const std::shared_ptr<Scan>& scan, const std::shared_ptr<Device>& device,
                                        bool detectFastScans) {
    // The text is what the filter and the empty-scan rule both look at:
    // taken once per scan.
    const std::string text = scan ? scan->getText() : std::string();
    // A filtered scan makes no sound or vibration, but observers still learn of it through its own
    // event. The false passed to deliver() means that even a filtered empty scan goes to every
    // observer.
    if (filterScan(text, device, detectFastScans)) {
        const auto event = Event::filtered(scan, device);
        carrowin::safeMainSync([this, &event] { deliver(event, false); });
        // The user info is built only for a post that will happen: scans are
        // the one stream fast enough for it to count.
        if (useNotifications()) {
            post(std::string(FilteredScan), scanUserInfo(scan, device));
        }
        return;
    }
    const auto settings = deliverySettings();
    if (settings.vibrate) {
        soundManager_->player()->playSystemSound(vibrateSystemSound);
    }
    // A sound set on the device replaces the general scan sound; the two are not played together.
    if (device && device->soundOnScan) {
        playSound(Sound::from(*device->soundOnScan));
    } else {
        playSound(settings.scanSound);
    }
    const auto event = Event::recieved(scan, device);
    const bool emptyScan = text.empty();
    carrowin::safeMainSync([this, &event, emptyScan] { deliver(event, emptyScan); });
    if (useNotifications()) {
        post(std::string(ReceivedScan), scanUserInfo(scan, device));
    }
}

void CarrowinDeviceManager::postLostDevices(const std::vector<std::shared_ptr<DeviceInfo>>& devices) {
    sendToObservers(Event::lostDevices(devices));
    post(std::string(LostDevice), {{std::string(UserInfoDevicesKey), devices}});
}

void CarrowinDeviceManager::postBluetoothState(platform::BleManagerState state) {
    sendToObservers(Event::changedBluetoothState(state));
    post(std::string(BLEStateChanged), {{std::string(UserInfoStateKey), static_cast<int64_t>(state)}});
}

void CarrowinDeviceManager::postUpdateDevice(const std::shared_ptr<DeviceInfo>& device) {
    sendToObservers(Event::updateDevice(device));
    post(std::string(UpdateDeviceInfo), {{std::string(UserInfoDeviceKey), device}});
}

void CarrowinDeviceManager::postFoundDevice(const std::shared_ptr<DeviceInfo>& device) {
    sendToObservers(Event::foundDevice(device));
    post(std::string(FoundDevice), {{std::string(UserInfoDeviceKey), device}});
}

void CarrowinDeviceManager::postConnected(const std::shared_ptr<Device>& device) {
    sendToObservers(Event::connected(device));
    post(std::string(ConnectedToDevice), deviceUserInfo(device));
}

void CarrowinDeviceManager::postDisconnected(const std::shared_ptr<Device>& device) {
    sendToObservers(Event::disconnected(device));
    post(std::string(DisconnectedDevice), deviceUserInfo(device));
}

void CarrowinDeviceManager::postUpdatedBatteryInfo(const std::shared_ptr<Device>& device) {
    sendToObservers(Event::updatedBatteryInfo(device));
    post(std::string(UpdatedBatteryInfo), deviceUserInfo(device));
}

// Tells the observers only, whereas deliverScan() also posts the FilteredScan notification.
void CarrowinDeviceManager::sendFilteredEvent(const std::shared_ptr<Scan>& scan, const std::shared_ptr<Device>& device) {
    sendToObservers(Event::filtered(scan, device));
}

void CarrowinDeviceManager::sendDeviceOptionsUpdateEvent(const std::shared_ptr<Device>& device) {
    if (stopSendingScans()) {
        return;
    }
    sendToObservers(Event::deviceOptionsUpdate(device));
}

void CarrowinDeviceManager::playSound(const std::optional<Sound>& sound) {
    if (sound) {
        soundManager_->play(*sound);
    }
}

// MARK: scan filter

std::shared_ptr<PostScanQueue> CarrowinDeviceManager::scanQueue() { return scanQueue_; }

bool CarrowinDeviceManager::needFilter(const std::shared_ptr<Scan>& scan, const std::shared_ptr<Device>& device) {
    // This is more than a question: with a duplicate filter on, a new text is recorded as seen, so
    // asking twice about the same text gives false and then true.
    return filterScan(scan ? scan->getText() : std::string(), device);
}

// Returns true when the scan is to be dropped. The length check comes first, so a text it rejects
// is not recorded by the duplicate modes.
bool CarrowinDeviceManager::filterScan(const std::string& text, const std::shared_ptr<Device>& device,
                                       bool detectFastScans) {
    std::optional<double> promptSpan;
    {
        std::lock_guard lock(filterMutex_);
        const auto& settings = deliverySettingsLocked();
        if (settings.lengthEnabled) {
            const auto length = carrowin::characterCount(text);
            // Both bounds are inclusive: with a minimum of 4 and a maximum of 8, lengths 4 and 8
            // pass while 3 and 9 are dropped.
            if (length < settings.lengthMin || length > settings.lengthMax) {
                log("[tovo] filter by length. ignore barcode " + text + " length=" + std::to_string(length));
                return true;
            }
        }
        switch (settings.mode) {
        case DuplicateScanFilter::postAsNewAfterTimeout: {
            const double now = platform::Clock::current()->now();
            // The window is slightly shorter than the setting and counts from the scan that was
            // posted, as a dropped repeat does not renew it. With a timeout of 3.0 the window is
            // 2.8: a text posted at 10.0 is dropped at 11.5 but passes again at 12.9.
            const double window = settings.timeout - 0.2;
            // The queue is in order of arrival, so the loop can stop at the first entry that is
            // still young enough. Map and queue hold the same texts, each once, and have to be
            // changed together.
            while (!latestScansOrder_.empty() && now - latestScansOrder_.front().second > window) {
                latestScansDict_.erase(latestScansOrder_.front().first);
                latestScansOrder_.pop_front();
            }
            if (latestScansDict_.contains(text)) {
                log("[tovo] ignore scan");
                return true;
            }
            latestScansDict_.emplace(text, now);
            latestScansOrder_.emplace_back(text, now);
            return false;
        }
        case DuplicateScanFilter::onlyPostNewScans: {
            log("[tovo] never post duplicate check");
            if (rememberPostedScanLocked(text)) {
                log("[tovo] contains. ignore barcode");
                return true;
            }
            log("[tovo] new one. saved");
            return false;
        }
        case DuplicateScanFilter::disabled:
            // The cheap conditions come first, so scans are recorded for burst detection only
            // while a question could really be asked about this device.
            if (detectFastScans && isScanFilteringPromptEnabled.load() && !fastScanQuestionOpen_.load() && device &&
                device->canPromptScanFiltering()) {
                if (fastScanDetected(text, platform::Clock::current()->now())) {
                    // Read while the lock is still held, because another thread may change the
                    // array as soon as it is released.
                    promptSpan = latestScansArray_.back().second - latestScansArray_.front().second;
                }
            }
            break;
        }
    }
    // The prompt handler is the user's code: it runs outside the lock.
    if (promptSpan) {
        openFastScanPrompt(*promptSpan);
    }
    // The scan that set off the question is itself let through; the hold applies to those that
    // arrive after it.
    return false;
}

// Records the scan and tells whether the last five came in a burst. The texts are not compared, so
// five different barcodes count as much as five repeats. The caller must hold filterMutex_.
bool CarrowinDeviceManager::fastScanDetected(const std::string& text, double now) {
    std::string window = "[";
    for (size_t index = 0; index < latestScansArray_.size(); ++index) {
        if (index > 0) {
            window += ", ";
        }
        window += "(\"" + latestScansArray_[index].first + "\", " + std::to_string(latestScansArray_[index].second) + ")";
    }
    log("[tovo] filter is off: " + window + "]");
    latestScansArray_.emplace_back(text, now);
    while (latestScansArray_.size() > fastScanWindow) {
        latestScansArray_.pop_front();
    }
    // Scans at 0.0, 0.2, 0.4, 0.6 and 0.9 make a burst, as 0.9 is under one second. With the last
    // one at 1.1 they do not, and the next scan pushes out the one at 0.0.
    return latestScansArray_.size() == fastScanWindow &&
           latestScansArray_.back().second - latestScansArray_.front().second < fastScanSpan;
}

void CarrowinDeviceManager::openFastScanPrompt(double span) {
    // Raised before anything else, so a scan checked on another thread from now on does not open a
    // second question.
    fastScanQuestionOpen_.store(true);
    setStopSendingScans(true);
    // The number ties the timer and the answer to this one question, so a late timer does not end
    // a newer one.
    const auto question = heldScans_.start();
    // Unanswered, the question holds scans back no longer than the stop
    // flag lasts.
    std::weak_ptr<CarrowinDeviceManager> weakSelf = weak_from_this();
    carrowin::after(stopSendingScansReset, [weakSelf, question] {
        if (auto self = weakSelf.lock()) {
            self->releaseHeldScans(question);
        }
    });
    // The fraction is cut, not rounded: a span of 0.8567 seconds is shown as 856 ms.
    const auto milliseconds = static_cast<int64_t>(span * 1000);
    // The 5 in this text repeats fastScanWindow, and the two have to be changed together.
    const std::string details = "Latest 5 scans were received within " + std::to_string(milliseconds) + " ms";
    PromptHandler prompt;
    {
        std::lock_guard lock(filterMutex_);
        prompt = showPromptBlock_;
    }
    // Held strongly, unlike in the timers: as long as the prompt keeps its answer callback, the
    // manager is there to receive the answer.
    auto self = shared_from_this();
    prompt("Do you want to enable scan filtering?", details, "No", "Yes",
           [self, question](bool enable) { self->answerFastScanPrompt(enable, question); });
}

void CarrowinDeviceManager::answerFastScanPrompt(bool enable, uint64_t question) {
    // The filter is switched on before the held scans are released, so they pass through it too.
    // If three held scans carry the same text, the first is posted and the other two are reported
    // as filtered.
    if (enable) {
        setDuplicateScanFilter(DuplicateScanFilter::postAsNewAfterTimeout);
        setDuplicateScanFilterTimeout(3.0);
    } else {
        // The user said no: asking again at every later burst would only
        // interrupt the scanning the user wants unfiltered.
        isScanFilteringPromptEnabled.store(false);
    }
    stopSendingScans_.store(false);
    // The timeout path does not clear this, so while a question stays unanswered no second one is
    // asked, even after the held scans have gone out.
    fastScanQuestionOpen_.store(false);
    releaseHeldScans(question);
}

void CarrowinDeviceManager::releaseHeldScans(uint64_t question) {
    // Both the timer and the answer end up here. The first to arrive settles the question; the
    // other gets nothing back and leaves.
    const auto counts = heldScans_.settle(question);
    if (!counts) {
        return;
    }
    if (counts->held > 0 || counts->dropped > 0) {
        log("[tovo] held " + std::to_string(counts->held) + " scans while asking to enable scan filtering");
        if (counts->dropped > 0) {
            log("[tovo] dropped " + std::to_string(counts->dropped) + " scans past the " +
                std::to_string(heldScans_.limit()) + " held while asking to enable scan filtering");
        }
        const platform::UserInfo info{{std::string(UserInfoHeldKey), static_cast<int64_t>(counts->held)},
                                      {std::string(UserInfoDroppedKey), static_cast<int64_t>(counts->dropped)}};
        // Posted directly and synchronously, with the manager as sender, so this notification goes
        // out even when useNotifications_ is off.
        carrowin::safeMainSync([this, &info] {
            platform::NotificationCenter::defaultCenter().post(std::string(HeldScansNotification), this, info);
        });
    }
    // Detection is off for these scans: released in quick succession, they would look like another
    // burst and set off the question again.
    while (auto pair = heldScans_.next()) {
        deliverScan(pair->first, pair->second, false);
    }
}

bool CarrowinDeviceManager::rememberPostedScanLocked(const std::string& text) {
    // exchange() reads and clears the mark in one step, before the list is loaded. A change that
    // arrives during the load sets the mark again and leads to another load at the next scan.
    if (!rememberedScansLoaded_ || rememberedScansStale_.exchange(false)) {
        rememberedScans_.assign(userDefaults()->value<std::vector<std::string>>(rfidScansKey, {}));
        // Texts that another writer's list does not hold yet are not lost.
        for (const auto& pending : rememberedScansPending_) {
            rememberedScans_.add(pending);
        }
        rememberedScansLoaded_ = true;
    }
    if (rememberedScans_.contains(text)) {
        return true;
    }
    rememberedScans_.add(text);
    rememberedScansPending_.push_back(text);
    // A write that is already scheduled stores the whole list, this text included, so no second
    // timer is needed.
    if (rememberedScansWriteScheduled_) {
        return false;
    }
    const double now = platform::Clock::current()->now();
    // The first text is written at once; after that, writes are at least one interval apart, so
    // fast scanning does not rewrite the whole list for every tag.
    if (!rememberedScansWrittenAt_ || now - *rememberedScansWrittenAt_ >= rfidScansWriteInterval) {
        writeRememberedScansLocked();
        return false;
    }
    rememberedScansWriteScheduled_ = true;
    std::weak_ptr<CarrowinDeviceManager> weakSelf = weak_from_this();
    // The delay is what is left of the interval. If the interval were 5 seconds and the last write
    // came at 100, a text at 102 would be written 3 seconds later.
    carrowin::after(*rememberedScansWrittenAt_ + rfidScansWriteInterval - now, [weakSelf] {
        if (auto self = weakSelf.lock()) {
            std::lock_guard lock(self->filterMutex_);
            self->rememberedScansWriteScheduled_ = false;
            self->writeRememberedScansLocked();
        }
    });
    return false;
}

void CarrowinDeviceManager::writeRememberedScans() {
    std::lock_guard lock(filterMutex_);
    writeRememberedScansLocked();
}

void CarrowinDeviceManager::writeRememberedScansLocked() {
    // With nothing pending the stored list is already up to date, for example when a timer fires
    // after the termination write has done its work.
    if (rememberedScansPending_.empty()) {
        return;
    }
    const auto texts = rememberedScans_.orderedTexts();
    // The whole list is written in its order, not just the pending texts. The store's observers
    // run with filterMutex_ held, so they should not take that lock.
    userDefaults()->set(rfidScansKey, platform::Value(platform::Value::Array(texts.begin(), texts.end())));
    // The store's observers ran inside set(): this write is no outside change.
    rememberedScansStale_.store(false);
    rememberedScansPending_.clear();
    rememberedScansWrittenAt_ = platform::Clock::current()->now();
}

void CarrowinDeviceManager::observeTermination() {
    lifeObservers_ = std::make_shared<carrowin::NotificationObserver>();
    std::weak_ptr<CarrowinDeviceManager> weakSelf = weak_from_this();
    // A write still waiting for its interval might not get its turn before the process ends, so it
    // is done at once on this notification.
    lifeObservers_->add(std::string(platform::applicationWillTerminateNotification), nullptr, nullptr,
                        [weakSelf](const platform::Notification&) {
                            if (auto self = weakSelf.lock()) {
                                self->writeRememberedScans();
                            }
                        });
}

void CarrowinDeviceManager::resetFilterScansDatabase() {
    std::lock_guard lock(filterMutex_);
    latestScansDict_.clear();
    latestScansOrder_.clear();
    latestScansArray_.clear();
    rememberedScans_.clear();
    rememberedScansPending_.clear();
    // Marked as loaded so that the next check starts from the empty list in memory. Pending texts
    // were cleared above, because a later write or reload would otherwise bring them back.
    rememberedScansLoaded_ = true;
    userDefaults()->set(rfidScansKey, platform::Value(platform::Value::Array{}));
    rememberedScansStale_.store(false);
    rememberedScansWrittenAt_ = platform::Clock::current()->now();
}

void CarrowinDeviceManager::showPrompt(const std::string& message, const std::optional<std::string>& details,
                                       const std::string& declineTitle, const std::string& acceptTitle,
                                       std::function<void(bool)> answer) {
    PromptHandler prompt;
    {
        std::lock_guard lock(filterMutex_);
        // Copied so that the handler runs without the lock. It may answer at once or install
        // another handler, and both can lead back to filterMutex_.
        prompt = showPromptBlock_;
    }
    prompt(message, details, declineTitle, acceptTitle, std::move(answer));
}

void CarrowinDeviceManager::showPromptHandler(PromptHandler handler) {
    std::lock_guard lock(filterMutex_);
    showPromptBlock_ = std::move(handler);
}

namespace {

std::mutex gDefaultPromptMutex;

CarrowinDeviceManager::PromptHandler& installedDefaultPrompt() {
    static CarrowinDeviceManager::PromptHandler handler;
    return handler;
}

}  // namespace

// Each manager copies the default when it resets its handler, so a new default does not reach
// existing managers until they call resetPromptHandler().
void CarrowinDeviceManager::setDefaultPromptHandler(PromptHandler handler) {
    std::lock_guard lock(gDefaultPromptMutex);
    installedDefaultPrompt() = std::move(handler);
}

void CarrowinDeviceManager::resetPromptHandler() {
    PromptHandler handler;
    {
        // This lock is released before filterMutex_ is taken below. The two are not nested, so
        // they need no fixed order.
        std::lock_guard lock(gDefaultPromptMutex);
        handler = installedDefaultPrompt();
    }
    if (!handler) {
        // No application to ask through: the question is logged and left
        // open, and the 10-second reset lets scans through again.
        handler = [](const std::string& message, const std::optional<std::string>& details, const std::string&,
                     const std::string&, std::function<void(bool)>) {
            platform::DispatchQueue::main()->async([message, details] {
                log("[tovo] prompt: " + message + " " + details.value_or(""));
            });
        };
    }
    std::lock_guard lock(filterMutex_);
    showPromptBlock_ = std::move(handler);
}

void CarrowinDeviceManager::setDeviceOptionsPaneSource(DeviceOptionsPaneSource source) {
    std::lock_guard lock(mutex_);
    deviceOptionsPaneSource_ = std::move(source);
}

namespace carrowin_device_manager_windows {
namespace {

// Returns the kept window, makes one if there is none yet, or gives null when no source is set. A
// source that returns null is asked again next time.
std::shared_ptr<WindowControllerHandle> madeOnce(std::mutex& mutex, const WindowControllerSource& source,
                                                 std::shared_ptr<WindowControllerHandle>& kept) {
    WindowControllerSource make;
    {
        std::lock_guard lock(mutex);
        if (kept || !source) {
            return kept;
        }
        make = source;
    }
    // Made outside the lock: a window may ask the manager for anything.
    auto made = make();
    std::lock_guard lock(mutex);
    // Two threads may both have made a window; the first one stored is kept and returned to both.
    // The surplus one is released after the lock, since it was declared before it.
    if (!kept) {
        kept = std::move(made);
    }
    return kept;
}

void replaceSource(std::mutex& mutex, WindowControllerSource& slot, WindowControllerSource source,
                   std::shared_ptr<WindowControllerHandle>& kept) {
    std::shared_ptr<WindowControllerHandle> old;
    {
        std::lock_guard lock(mutex);
        slot = std::move(source);
        // The old window goes together with its source, so the next request builds one from the
        // new source.
        old = std::move(kept);
    }
    // Let go outside the lock: a closing window tells the manager.
    old.reset();
}

}  // namespace
}  // namespace carrowin_device_manager_windows

void CarrowinDeviceManager::setWindowControllerSource(WindowControllerSource source) {
    carrowin_device_manager_windows::replaceSource(mutex_, windowControllerSource_, std::move(source),
                                                   windowController_);
}

std::shared_ptr<WindowControllerHandle> CarrowinDeviceManager::windowController() {
    return carrowin_device_manager_windows::madeOnce(mutex_, windowControllerSource_, windowController_);
}

void CarrowinDeviceManager::setTerminalWindowControllerSource(WindowControllerSource source) {
    carrowin_device_manager_windows::replaceSource(mutex_, terminalWindowControllerSource_, std::move(source),
                                                   terminalWindowController_);
}

std::shared_ptr<WindowControllerHandle> CarrowinDeviceManager::terminalWindowController() {
    return carrowin_device_manager_windows::madeOnce(mutex_, terminalWindowControllerSource_,
                                                     terminalWindowController_);
}

// True means that a question will be asked and that complete follows the answer. False means there
// is nothing to save: complete is not called, and the caller should simply go on.
bool CarrowinDeviceManager::promptToSaveDeviceOptions(std::function<void()> complete) {
    DeviceOptionsPaneSource source;
    {
        std::lock_guard lock(mutex_);
        source = deviceOptionsPaneSource_;
    }
    auto pane = source ? source() : nullptr;
    if (!pane) {
        return false;
    }
    auto device = pane->device();
    if (!device || !pane->isDeviceOptionChanged()) {
        return false;
    }
    // Asked only after the caller has returned, so that a quit it defers is
    // already deferred when the answer comes.
    std::weak_ptr<CarrowinDeviceManager> weakSelf = weak_from_this();
    platform::DispatchQueue::main()->async([weakSelf, pane, name = device->name(), complete = std::move(complete)] {
        auto self = weakSelf.lock();
        if (!self) {
            return;
        }
        PromptHandler prompt;
        {
            std::lock_guard lock(self->filterMutex_);
            prompt = self->showPromptBlock_;
        }
        prompt(name + " options were changed. Do you want to apply them?", std::string(), "Discard", "Apply",
               [pane, complete](bool apply) {
                   auto finish = [complete] {
                       if (complete) {
                           complete();
                       }
                   };
                   if (!apply) {
                       // Discarding refreshes the controls and finishes straight away, whereas
                       // applying hands finish to the pane, which decides when the work is done.
                       pane->updateControls();
                       finish();
                       return;
                   }
                   // Queued so that the prompt handler can return and close its question before
                   // the options are applied.
                   platform::DispatchQueue::main()->async([pane, finish] { pane->applyOptions(finish); });
               });
    });
    return true;
}

// MARK: discovery and connections

void CarrowinDeviceManager::setDeviceListFactory(std::function<std::shared_ptr<DeviceList>()> factory) {
    std::lock_guard lock(factoryMutex);
    deviceListFactory() = std::move(factory);
}

std::shared_ptr<DeviceList> CarrowinDeviceManager::deviceList() const {
    std::lock_guard lock(mutex_);
    // Built on first use and then kept, so a factory registered later has no effect on this
    // manager.
    if (!deviceList_) {
        std::function<std::shared_ptr<DeviceList>()> factory;
        {
            std::lock_guard factoryLock(factoryMutex);
            factory = deviceListFactory();
        }
        // The factory runs with mutex_ held and must not call manager methods that take it, such
        // as logger() or deviceList(). If there is no factory, or it returns null, the empty list
        // takes its place, so callers need no null check.
        deviceList_ = factory ? factory() : nullptr;
        if (!deviceList_) {
            deviceList_ = std::make_shared<EmptyDeviceList>();
        }
    }
    return deviceList_;
}

void CarrowinDeviceManager::startDeviceScanning() {
    auto list = deviceList();
    // Set first, so that isStarted() is already true when the steps below run.
    list->setStarted(true);
    list->clearDisconnectedDevices();
    list->startScanningAfterDelay();
    list->connectToRecentDevices();
}

void CarrowinDeviceManager::stopDeviceScanning() { deviceList()->stop(); }

bool CarrowinDeviceManager::isDeviceScanningStarted() const { return deviceList()->isStarted(); }

platform::BleManagerState CarrowinDeviceManager::currentBluetoothState() const {
    return kx::Central::sharedInstance()->state();
}

std::vector<DeviceList::FoundDevice> CarrowinDeviceManager::foundDevices() const { return deviceList()->foundDevices(); }

std::vector<std::shared_ptr<Device>> CarrowinDeviceManager::connectedDevices() const { return deviceList()->connected(); }

void CarrowinDeviceManager::connect(const std::shared_ptr<DeviceInfo>& info, DeviceList::ConnectCompletion complete) {
    // Keeps the manager alive until the attempt has reported its result, even if the caller lets
    // go of it meanwhile.
    auto self = shared_from_this();
    deviceList()->connect(info, 1, [self, complete = std::move(complete)](platform::Result<void> result) {
        if (complete) {
            complete(std::move(result));
        }
    });
}

void CarrowinDeviceManager::disconnect(const std::shared_ptr<Device>& device) {
    if (device) {
        deviceList()->disconnect(device);
    }
}

void CarrowinDeviceManager::disconnectAll() {
    deviceList()->disconnectAll({allDeviceTransportTypes.begin(), allDeviceTransportTypes.end()});
}

void CarrowinDeviceManager::disconnectAll(bool mfi, bool ble, bool dunlin, bool serial, bool unknown) {
    std::set<DeviceTransportType> types;
    if (mfi) {
        types.insert(DeviceTransportType::mfi);
    }
    if (ble) {
        types.insert(DeviceTransportType::ble);
    }
    if (dunlin) {
        types.insert(DeviceTransportType::dunlin);
    }
    if (serial) {
        types.insert(DeviceTransportType::serial);
    }
    if (unknown) {
        types.insert(DeviceTransportType::unknown);
    }
    // With no flag set nothing is called, so the list does not have to interpret an empty set of
    // types.
    if (!types.empty()) {
        deviceList()->disconnectAll(types);
    }
}

std::shared_ptr<Device> CarrowinDeviceManager::connectedDevice(const std::string& byName) const {
    // Each reading kind's ending is looked for in the name as given, not in
    // what is left after another ending was cut.
    std::string name = byName;
    // "Gate RFID" is looked up as "Gate". "Gate RFID Barcode" becomes "Gate RFID" and is cut no
    // further, because the name as given does not end in " RFID".
    for (const std::string_view suffix : {" Barcode", " RFID"}) {
        if (byName.ends_with(suffix)) {
            name.resize(name.size() - suffix.size());
        }
    }
    const auto devices = connectedDevices();
    // Two passes, so that a match on name() wins over a match on identifyingName(), even if the
    // latter belongs to an earlier device.
    for (const auto& device : devices) {
        if (device->name() == name) {
            return device;
        }
    }
    for (const auto& device : devices) {
        if (device->identifyingName() == name) {
            return device;
        }
    }
    return nullptr;
}

std::optional<DeviceList::FoundDevice> CarrowinDeviceManager::foundDevice(const std::string& byName) const {
    // An exact, case-sensitive match on either name, first hit wins; suffixes are not cut here as
    // they are in connectedDevice(). The result is a copy, since the list being walked is a
    // temporary.
    for (const auto& found : foundDevices()) {
        if (found.displayName == byName || found.deviceName == byName) {
            return found;
        }
    }
    return std::nullopt;
}

void CarrowinDeviceManager::deviceDidDisconnect(const std::shared_ptr<Device>& device) {
    // Updates the list without sending an event; observers are told through postDisconnected().
    deviceList()->onDisconnected(device);
}

}  // namespace tovo
