/*
 * Pins down who hears an event, in which order and on which thread. Observers are normally called
 * before the emitter returns, with the tag sound ahead of them, while notifications are posted
 * afterwards from the main queue and only when switched on. Tests therefore look at the observers
 * at once and drain the main queue before looking at notifications. The manual clock drives the
 * timed reset of the flag that silences scans.
 */
#include "Tovo/Tests/Manager/ManagerFixture.hpp"

#include "Platform/Dispatch/DispatchQueue.hpp"

#include <thread>

namespace tovo::testing {
namespace {

using Kind = Event::Kind;
using Manager = CarrowinDeviceManager;

class ManagerEventsTest : public ManagerFixture {
protected:
    void SetUp() override {
        // The base must run first because it builds the manager used by the next lines.
        ManagerFixture::SetUp();
        observer = std::make_shared<RecordingObserver>(&journal);
        manager->addEventObserver(observer);
        device = makeDevice();
    }

    // The manager does not keep observers alive, so this member is what holds the registration in
    // effect during a test.
    std::shared_ptr<RecordingObserver> observer;
    std::shared_ptr<Device> device;
};

TEST_F(ManagerEventsTest, ObserverRegisteredTwiceHearsOnceAndOneRemovalEndsIt) {
    // SetUp has already registered this observer. A second entry would deliver the event twice and
    // would survive the single removal below.
    manager->addEventObserver(observer);
    manager->postConnected(device);
    EXPECT_EQ(observer->events.size(), 1u);
    manager->removeEventObserver(observer);
    manager->postConnected(device);
    EXPECT_EQ(observer->events.size(), 1u);
}

TEST_F(ManagerEventsTest, ReleasedObserverHearsNothingAndLeavesAtNextRegistration) {
    auto other = std::make_shared<RecordingObserver>();
    manager->addEventObserver(other);
    EXPECT_EQ(manager->eventObserverCount(), 2u);
    other.reset();
    manager->postConnected(device);
    // Posting skips the released observer but does not erase its entry, so the count stays at two.
    EXPECT_EQ(manager->eventObserverCount(), 2u);
    auto third = std::make_shared<RecordingObserver>();
    manager->addEventObserver(third);
    // Registering sweeps out the released entry before adding the new one: two minus one plus one
    // is two.
    EXPECT_EQ(manager->eventObserverCount(), 2u);
}

TEST_F(ManagerEventsTest, ObserverAddedByHandlerHearsOnlyLaterEvents) {
    auto late = std::make_shared<RecordingObserver>();
    observer->onEvent = [&](const Event&) { manager->addEventObserver(late); };
    // Delivery works on the list as it stood when the event began, so a handler can register
    // observers without disturbing the running loop.
    manager->postConnected(device);
    EXPECT_TRUE(late->events.empty());
    // The handler registers late again during this event, but it is already listed and so hears
    // the event once.
    manager->postConnected(device);
    EXPECT_EQ(late->events.size(), 1u);
}

TEST_F(ManagerEventsTest, EmptyScanReachesOnlyObserversThatAcceptIt) {
    auto accepting = std::make_shared<RecordingObserver>(nullptr, true);
    manager->addEventObserver(accepting);
    manager->postReceived(Scan::withBarcode(""), device);
    EXPECT_TRUE(observer->events.empty());
    ASSERT_EQ(accepting->kinds(), std::vector<Kind>{Kind::recieved});

    // A filtered event skips the empty-data check, so even the observer that refuses empty scans
    // receives it.
    manager->sendFilteredEvent(Scan::withBarcode(""), device);
    EXPECT_EQ(observer->kinds(), std::vector<Kind>{Kind::filtered});
}

TEST_F(ManagerEventsTest, NotificationsAreOffUntilSwitchedOnAndFollowTheObservers) {
    watchNotification(Manager::ConnectedToDevice);
    manager->postConnected(device);
    // Draining first gives a wrongly queued notification the chance to appear, so the check below
    // proves that none was posted.
    platform::testing::drainMainQueue();
    EXPECT_EQ(journal, std::vector<std::string>{"observer"});

    journal.clear();
    manager->setUseNotifications(true);
    manager->postConnected(device);
    // Posted later from the main queue, never during the emitter.
    EXPECT_EQ(journal, std::vector<std::string>{"observer"});
    platform::testing::drainMainQueue();
    EXPECT_EQ(journal, (std::vector<std::string>{"observer", "notification ConnectedToDevice"}));
    // The last entry lists the user-info keys of that notification, and a connection carries just
    // the device.
    EXPECT_EQ(notificationKeys.back(), "device");
}

TEST_F(ManagerEventsTest, UserInfoCarriesOnlyTheKeysPresent) {
    manager->setUseNotifications(true);
    watchNotification(Manager::NotifyText);
    watchNotification(Manager::ErrorNotification);
    watchNotification(Manager::DetectedTag);
    watchNotification(Manager::BLEStateChanged);
    // Six posts follow and produce six key lists. A missing details text or a null device leaves
    // its key out entirely instead of storing an empty value.
    manager->postNotify("Hello", std::nullopt);
    manager->postNotify("Hello", "more");
    manager->postFailure(platform::Error("d", 1, "bad"), nullptr);
    manager->postFailure(platform::Error("d", 1, "bad"), device);
    manager->postDetected(TagType::iso15693, device);
    manager->postBluetoothState(platform::BleManagerState::poweredOn);
    platform::testing::drainMainQueue();
    EXPECT_EQ(notificationKeys,
              (std::vector<std::string>{"text", "details,text", "error", "device,error", "device,tagType", "state"}));
}

// Tag readers end their progress message through the delegate they see.
TEST_F(ManagerEventsTest, NotifyHideReachesTheObserversThenPostsWithoutUserInfo) {
    manager->setUseNotifications(true);
    watchNotification(Manager::NotifyHide);
    // Calls go through the base interface, so the test also proves that the manager overrides
    // these two emitters.
    const std::shared_ptr<DeviceManagerDelegate> delegate = manager;
    delegate->postNotify("Read NDEF", std::string("iClass Seos"));
    delegate->postNotifyHide();
    EXPECT_EQ(observer->kinds(), (std::vector<Kind>{Kind::notify, Kind::notifyHide}));
    platform::testing::drainMainQueue();
    // One empty string means that one notification arrived without user info; an empty vector
    // would mean that none arrived. The earlier notify is not watched and adds nothing here.
    ASSERT_EQ(notificationKeys, std::vector<std::string>{""});
    EXPECT_EQ(journal.back(), "notification NotifyHide");
}

TEST_F(ManagerEventsTest, StopSendingScansSilencesOnlyTheGatedEmitters) {
    manager->setUseNotifications(true);
    // Sounds and vibration are set up so that the silence checked below comes from the flag and
    // not from missing settings.
    manager->setSounds({{SoundOption::scan, Sound::fixed(Sound::Kind::vibrate)},
                        {SoundOption::tagPresented, Sound::fixed(Sound::Kind::vibrate)}});
    manager->setVibrateOnScan(true);
    manager->setStopSendingScans(true);

    manager->postNotify("message", std::nullopt);
    manager->postNewTransportData(platform::Data{1, 2}, device);
    manager->postFailure(platform::Error("d", 1), device);
    manager->postDetected(TagType::iso15693, device);
    manager->postLost(TagType::iso15693, device);
    manager->postReceived(Scan::withBarcode("1234"), device);
    manager->sendDeviceOptionsUpdateEvent(device);
    // Transport data is delivered through the main queue, so without this drain the observer would
    // look silent even if the flag were ignored.
    platform::testing::drainMainQueue();
    EXPECT_TRUE(observer->events.empty());
    EXPECT_TRUE(player->entries().empty());

    // News about devices, the connection, Bluetooth state and battery is not gated by the flag and
    // still goes out, in the order posted.
    manager->postFoundDevice(nullptr);
    manager->postLostDevices({});
    manager->postUpdateDevice(nullptr);
    manager->postConnected(device);
    manager->postBluetoothState(platform::BleManagerState::poweredOff);
    manager->postUpdatedBatteryInfo(device);
    EXPECT_EQ(observer->kinds(), (std::vector<Kind>{Kind::foundDevice, Kind::lostDevices, Kind::updateDevice,
                                                    Kind::connected, Kind::changedBluetoothState,
                                                    Kind::updatedBatteryInfo}));
}

TEST_F(ManagerEventsTest, StopSendingScansTurnsOffTenSecondsAfterTheFirstSetting) {
    manager->setStopSendingScans(true);
    clock.advance(5);
    platform::testing::drainMainQueue();
    // Setting the flag again at five seconds must not restart the countdown. The clock reaches 9.9
    // seconds with the flag still on and 10 with it off; a restarted countdown would last until
    // 15.
    manager->setStopSendingScans(true);
    clock.advance(4.9);
    platform::testing::drainMainQueue();
    EXPECT_TRUE(manager->stopSendingScans());
    clock.advance(0.1);
    platform::testing::drainMainQueue();
    EXPECT_FALSE(manager->stopSendingScans());
}

TEST_F(ManagerEventsTest, ClearingTheFlagSchedulesNothing) {
    manager->setStopSendingScans(false);
    // Eleven seconds go past the ten-second reset, so a wrongly scheduled one would have run by
    // now.
    clock.advance(11);
    platform::testing::drainMainQueue();
    EXPECT_FALSE(manager->stopSendingScans());
}

TEST_F(ManagerEventsTest, TagSoundComesBeforeObserversAndObserversBeforeNotification) {
    manager->setUseNotifications(true);
    watchNotification(Manager::DetectedTag);
    manager->setSounds({{SoundOption::tagPresented, Sound::fixed(Sound::Kind::vibrate)}});
    size_t soundsAtObserver = 0;
    // Counting the sounds inside the handler captures the order: a value of one means the sound
    // was handed to the player before the observer was called.
    observer->onEvent = [&](const Event&) { soundsAtObserver = player->entries().size(); };
    manager->postDetected(TagType::iso15693, device);
    platform::testing::drainMainQueue();
    EXPECT_EQ(soundsAtObserver, 1u);
    EXPECT_EQ(journal, (std::vector<std::string>{"observer", "notification DetectedTag"}));
    ASSERT_EQ(observer->events.size(), 1u);
    EXPECT_EQ(observer->events[0].tag, TagType::iso15693);
    EXPECT_EQ(observer->events[0].device, device);
}

TEST_F(ManagerEventsTest, NoTagSoundWhenTheSlotIsEmpty) {
    // Only the scan slot is filled, which shows that a detected tag does not fall back on another
    // slot's sound.
    manager->setSounds({{SoundOption::scan, Sound::fixed(Sound::Kind::vibrate)}});
    manager->postDetected(TagType::iso15693, device);
    EXPECT_TRUE(player->entries().empty());
}

TEST_F(ManagerEventsTest, EmitterOnAnotherThreadWaitsForTheMainThreadObservers) {
    std::thread::id handlerThread;
    observer->onEvent = [&](const Event&) { handlerThread = std::this_thread::get_id(); };
    // Written by the worker and read by the main thread while it pumps its queue, hence atomic.
    // handlerThread needs no such care, because the main thread compares it after the join.
    std::atomic<bool> returned{false};
    std::thread emitter([&] {
        manager->postNotify("from a worker", std::nullopt);
        returned = true;
    });
    // The worker is blocked until the main thread has run the observers, so the queue must be
    // pumped before joining. Joining first would leave both threads waiting for each other.
    ASSERT_TRUE(platform::testing::runMainQueueUntil([&] { return returned.load(); }));
    emitter.join();
    EXPECT_EQ(handlerThread, std::this_thread::get_id());
    EXPECT_EQ(observer->kinds(), std::vector<Kind>{Kind::notify});
}

TEST_F(ManagerEventsTest, NewTransportDataArrivesLaterOnTheMainQueue) {
    manager->postNewTransportData(platform::Data{0x41}, device);
    // Even a call from the main thread only queues this event, unlike the other emitters tested
    // here.
    EXPECT_TRUE(observer->events.empty());
    platform::testing::drainMainQueue();
    ASSERT_EQ(observer->kinds(), std::vector<Kind>{Kind::newTransportData});
    EXPECT_EQ(observer->events[0].data, (platform::Data{0x41}));
}

TEST_F(ManagerEventsTest, ObserverListIsSafeFromManyThreads) {
    std::vector<std::thread> threads;
    // Sized up front so that each thread writes to its own slot and the vector never reallocates
    // while the threads run.
    std::vector<std::shared_ptr<RecordingObserver>> kept(8);
    for (size_t index = 0; index < kept.size(); ++index) {
        threads.emplace_back([&, index] {
            // Repeated adding and removing makes the threads collide on the list, while the one
            // observer each thread keeps must survive the sweeps made by the others.
            for (int round = 0; round < 200; ++round) {
                auto temporary = std::make_shared<RecordingObserver>();
                manager->addEventObserver(temporary);
                manager->removeEventObserver(temporary);
            }
            kept[index] = std::make_shared<RecordingObserver>();
            manager->addEventObserver(kept[index]);
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    manager->removeReleasedEventObservers();
    // Eight kept observers plus the one from SetUp make nine.
    EXPECT_EQ(manager->eventObserverCount(), kept.size() + 1);
}

TEST_F(ManagerEventsTest, ManyObserversAllHearInRegistrationOrder) {
    std::vector<std::shared_ptr<RecordingObserver>> many;
    std::vector<size_t> order;
    for (size_t index = 0; index < 20; ++index) {
        many.push_back(std::make_shared<RecordingObserver>());
        // The index is captured by value, because the loop variable is gone by the time the
        // handlers run.
        many.back()->onEvent = [&order, index](const Event&) { order.push_back(index); };
        manager->addEventObserver(many.back());
    }
    manager->postConnected(device);
    ASSERT_EQ(order.size(), 20u);
    EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
    // The observer from SetUp was registered before these twenty and must hear the event as well.
    EXPECT_EQ(observer->events.size(), 1u);
}

TEST(EventNames, DeclaredNamesKeepTheirTexts) {
    // Receivers subscribe by text, so these strings are a contract. The constant's own name can
    // differ from it, as ErrorNotification and "TovoError" show.
    EXPECT_EQ(Manager::ErrorNotification, "TovoError");
    EXPECT_EQ(Manager::TovoViewControllerDismissed, "TovoViewControllerDismissed");
    EXPECT_EQ(Event::name(Event::Kind::recieved), "recieved");
    EXPECT_EQ(Event::notifyDeterminate("m", std::nullopt, 0.5f).progress, 0.5f);
}

}  // namespace
}  // namespace tovo::testing
