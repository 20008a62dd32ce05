/*
 * Runs the read, write, notification and discovery calls of a Peripheral against a simulated
 * device and checks results, request counts and timing. An operation first connects and discovers
 * what it still lacks and then sends its own request; warmUp() does that preparation in advance,
 * so tests of queues and time-outs measure the operation alone. Requests of the same kind on the
 * same attribute wait for each other, while others run side by side. The awaitable suite repeats
 * the main paths through tasks, which return a value or throw where a callback receives a result.
 */
#include "Kx/Bluetooth/PeripheralProxy.hpp"
#include "Kx/Bluetooth/Tests/BluetoothTest.hpp"
#include "Platform/BleStack/BleCharacteristic.hpp"
#include "Platform/BleStack/BleDescriptor.hpp"
#include "Platform/BleStack/BlePeripheral.hpp"
#include "Platform/BleStack/BleService.hpp"
#include "Platform/Dispatch/Clock.hpp"

namespace kx::testing {
namespace {

using platform::BleCharacteristic;
using platform::BleDescriptor;
using platform::BleManagerState;
using platform::BleUuid;
using platform::BleWriteType;
using platform::Data;
using Case = BluetoothError::Case;
using Operation = BluetoothError::BluetoothOperation;

const BleUuid heartRate = BleUuid::from16(0x180D);
const BleUuid measurement = BleUuid::from16(0x2A37);
const BleUuid location = BleUuid::from16(0x2A38);
const BleUuid battery = BleUuid::from16(0x180F);
const BleUuid level = BleUuid::from16(0x2A19);

// Reads the current clock, the one that advance() moves, so time differences can be compared as
// exact numbers of seconds.
double now() {
    return platform::Clock::current()->now();
}

class PeripheralTest : public BluetoothTest {
protected:
    // The base set-up has to run first, because the device is added to the stack it provides.
    void SetUp() override {
        BluetoothTest::SetUp();
        device = addHeartRateMonitor();
        peripheral = peripheralOf(*device);
    }

    // Connects and discovers the whole table, so later operations cost only
    // their own request.
    void warmUp() {
        // Discovering descriptors is the deepest step: a single call also connects and finds the
        // service and the characteristic on the way. A failed ASSERT_TRUE ends this helper but not
        // the test that called it.
        for (const auto& [service, characteristic] :
             {std::pair{heartRate, location}, std::pair{heartRate, measurement}, std::pair{battery, level}}) {
            auto read = outcome<Descriptors>();
            peripheral->discoverDescriptors(characteristic, service, sink(read));
            drain();
            ASSERT_TRUE(read->done() && read->result());
        }
    }

    std::shared_ptr<BleTestDevice> device;
    std::shared_ptr<Peripheral> peripheral;
};

// With nothing known, a read costs one connect and 3 requests. Repeating it brings the total to 4,
// since link, service and characteristic are reused, and it makes no difference that the second
// call passes BleUuid values instead of text. A read does not fetch descriptors, so none of 2A37
// is known afterwards.
TEST_P(PeripheralTest, AColdReadConnectsDiscoversAndReads) {
    EXPECT_EQ(peripheral->service("180D"), nullptr);
    auto read = outcome<Data>();
    peripheral->readValue("2A38", "180D", sink(read));
    drain();
    ASSERT_TRUE(read->done());
    EXPECT_EQ(read->result(), (Data{0x01}));
    EXPECT_EQ(device->connectAttempts(), 1u);
    EXPECT_EQ(device->gattRequests(), 3u);  // services, characteristics, read
    ASSERT_NE(peripheral->characteristic("2A38", "180D"), nullptr);
    EXPECT_EQ(peripheral->descriptor("2902", "2A37", "180D"), nullptr);

    auto again = outcome<Data>();
    peripheral->readValue(location, heartRate, sink(again));
    drain();
    ASSERT_TRUE(again->done());
    EXPECT_EQ(device->gattRequests(), 4u);
    EXPECT_EQ(device->connectAttempts(), 1u);
}

// Two handles share the stack peripheral and its identifier but keep separate proxies, each
// leading back to its own handle. The stack peripheral has a single delegate, so if creation
// claimed it, merely making a second handle would take the callbacks away from the first.
TEST_P(PeripheralTest, TwoHandlesOfOnePeripheralHaveTheirOwnProxies) {
    auto second = Peripheral::create(peripheral->peripheralProxy()->cbPeripheral());
    EXPECT_NE(second->peripheralProxy(), peripheral->peripheralProxy());
    EXPECT_EQ(peripheral->peripheralProxy()->peripheral(), peripheral);
    EXPECT_EQ(second->peripheralProxy()->peripheral(), second);
    EXPECT_EQ(second->identifier(), peripheral->identifier());
    // Making a handle does not take the delegate role.
    EXPECT_EQ(second->peripheralProxy()->cbPeripheral()->delegate(), nullptr);
}

// Asked without the connect step that an operation goes through. The limit depends on the write
// type, here 20 bytes without response and 512 with.
TEST_P(PeripheralTest, MaximumWriteLengthAnswersWhileDisconnected) {
    EXPECT_EQ(peripheral->state(), platform::BlePeripheralState::disconnected);
    EXPECT_EQ(peripheral->maximumWriteValueLength(BleWriteType::withoutResponse), 20u);
    EXPECT_EQ(peripheral->maximumWriteValueLength(BleWriteType::withResponse), 512u);
}

// Discovery is skipped when the named services are known already. An absent or empty list names
// nothing that could be checked against them, so it goes to the device: the count is 1 after the
// first call, still 1 after the named list, and 3 after the two open ones.
TEST_P(PeripheralTest, KnownServicesAreNotDiscoveredAgainButAnAbsentOrEmptyListIs) {
    auto all = outcome<Services>();
    peripheral->discoverServices(std::nullopt, sink(all));
    drain();
    ASSERT_TRUE(all->done());
    EXPECT_EQ(all->result()->size(), 2u);
    EXPECT_EQ(device->serviceDiscoveries(), 1u);

    auto known = outcome<Services>();
    peripheral->discoverServices(CBUUIDConvertibles{"180F", "180D"}, sink(known));
    drain();
    ASSERT_TRUE(known->done());
    EXPECT_EQ(known->result()->size(), 2u);
    EXPECT_EQ(device->serviceDiscoveries(), 1u);

    for (const auto& list : {std::optional<CBUUIDConvertibles>(), std::optional(CBUUIDConvertibles{})}) {
        auto again = outcome<Services>();
        peripheral->discoverServices(list, sink(again));
        drain();
        ASSERT_TRUE(again->done());
    }
    EXPECT_EQ(device->serviceDiscoveries(), 3u);
}

// The error names just the UUIDs that were not found: of 180D and 1234 it lists 1234. A failure
// must also release the queue, so the second discovery, requested before the first had failed,
// still runs.
TEST_P(PeripheralTest, MissingAttributesAreNamedAndTheQueueMovesOn) {
    auto services = outcome<Services>();
    auto next = outcome<Services>();
    peripheral->discoverServices(CBUUIDConvertibles{"180D", "1234"}, sink(services));
    peripheral->discoverServices(CBUUIDConvertibles{"180F"}, sink(next));
    drain();
    ASSERT_TRUE(services->done());
    EXPECT_EQ(services->error().kind(), Case::peripheralServiceNotFound);
    EXPECT_EQ(services->error().missingUUIDs(), std::vector{BleUuid::from16(0x1234)});
    ASSERT_TRUE(next->done());
    EXPECT_TRUE(next->result().has_value());

    struct Missing {
        std::function<void(Completion<Data>)> read;
        Case kind;
        BleUuid missing;
    };
    // Service, characteristic and descriptor each have their own error case, and the outermost
    // missing level is the one reported: reading 2A38 under the unknown service 1234 names 1234,
    // not 2A38.
    auto characteristic = outcome<Data>();
    peripheral->readValue("2A99", "180D", sink(characteristic));
    auto service = outcome<Data>();
    peripheral->readValue("2A38", "1234", sink(service));
    auto descriptor = outcome<DescriptorValue>();
    peripheral->readValue("2903", "2A37", "180D", sink(descriptor));
    drain();
    EXPECT_EQ(characteristic->error().kind(), Case::peripheralCharacteristicNotFound);
    EXPECT_EQ(characteristic->error().missingUUIDs(), std::vector{BleUuid::from16(0x2A99)});
    EXPECT_EQ(service->error().kind(), Case::peripheralServiceNotFound);
    EXPECT_EQ(service->error().missingUUIDs(), std::vector{BleUuid::from16(0x1234)});
    EXPECT_EQ(descriptor->error().kind(), Case::peripheralDescriptorsNotFound);
    EXPECT_EQ(descriptor->error().missingUUIDs(), std::vector{BleUuid::from16(0x2903)});
}

TEST_P(PeripheralTest, DescriptorValuesAreDecoded) {
    auto description = outcome<DescriptorValue>();
    peripheral->readValue("2901", "2A37", "180D", sink(description));
    auto configuration = outcome<DescriptorValue>();
    peripheral->readValue("2902", "2A37", "180D", sink(configuration));
    auto format = outcome<DescriptorValue>();
    peripheral->readValue("2904", "2A19", "180F", sink(format));
    drain();
    ASSERT_TRUE(description->done() && configuration->done() && format->done());
    EXPECT_EQ(description->result()->kind(), DescriptorValue::Case::characteristicUserDescription);
    EXPECT_EQ(description->result()->value(), DescriptorValue::Payload(std::string("Heart Rate")));
    EXPECT_EQ(configuration->result()->kind(), DescriptorValue::Case::clientCharacteristicConfigurationString);
    EXPECT_EQ(configuration->result()->value(), DescriptorValue::Payload(uint16_t{0}));
    EXPECT_EQ(format->result()->value(), DescriptorValue::Payload(Data{0x04, 0x00, 0xAD, 0x27, 0x01, 0x00, 0x00}));

    // A number is not valid content for 2901. The completion gets the decoding error, with the
    // UUID of the descriptor, instead of a raw value.
    device->setDescriptorValue(heartRate, measurement, BleUuid::from16(0x2901), platform::Value(5));
    auto invalid = outcome<DescriptorValue>();
    peripheral->readValue("2901", "2A37", "180D", sink(invalid));
    drain();
    ASSERT_TRUE(invalid->done());
    EXPECT_EQ(invalid->error().kind(), Case::invalidDescriptorValue);
    EXPECT_EQ(invalid->error().descriptorUUID(), BleUuid::from16(0x2901));

    auto written = outcome<void>();
    peripheral->writeValue("2902", "2A37", "180D", Data{0x01, 0x00}, sink(written));
    drain();
    ASSERT_TRUE(written->done());
    EXPECT_TRUE(written->result().has_value());
}

// With answers taking 1 s, the first drain sends 2 requests, first and other. At 1 s both are
// answered and the waiting second goes out as the third request, to be answered at 2 s.
TEST_P(PeripheralTest, ReadsOfOneCharacteristicRunOneAtATimeAndOthersRunBesideThem) {
    warmUp();
    device->setResponseDelay(1);
    // Counting from here leaves out the requests made by warmUp().
    const auto before = device->gattRequests();
    auto first = outcome<Data>();
    auto second = outcome<Data>();
    auto other = outcome<Data>();
    peripheral->readValue("2A38", "180D", sink(first));
    peripheral->readValue("2A38", "180D", sink(second));
    peripheral->readValue("2A19", "180F", sink(other));
    drain();
    EXPECT_EQ(device->gattRequests() - before, 2u);
    advance(1);
    EXPECT_TRUE(first->done());
    EXPECT_TRUE(other->done());
    EXPECT_FALSE(second->done());
    EXPECT_EQ(device->gattRequests() - before, 3u);
    advance(1);
    EXPECT_TRUE(second->done());
}

// The 10 s limit runs from the moment a request is issued, not from the call. The three location
// reads share a queue and fail at 10, 20 and 30 s. The others fail at 10 s, including notify and
// write, which both use 2A37: different kinds of request on one characteristic do not hold each
// other up.
TEST_P(PeripheralTest, UnansweredRequestsTimeOutOneAfterAnotherPerQueue) {
    warmUp();
    // Has to follow warmUp(), whose own requests need their answers.
    device->setSilent(true);
    const double start = now();
    std::vector<std::pair<std::string, double>> failures;
    // Builds a completion that checks which operation the time-out names and logs the seconds
    // since start. The inner lambda takes auto, so one helper serves data, int, bool and void
    // results. It copies name and expected because record has returned by the time it runs.
    auto record = [&](std::string name, std::optional<Operation> expected) {
        return [&failures, name, expected, start](auto result) {
            ASSERT_FALSE(result.has_value());
            auto error = BluetoothError::from(result.error());
            ASSERT_TRUE(error);
            EXPECT_EQ(error->timedOutOperation(), expected);
            failures.emplace_back(name, now() - start);
        };
    };
    for (const char* name : {"location1", "location2", "location3"}) {
        peripheral->readValue("2A38", "180D", Completion<Data>(record(name, Operation::readCharacteristic)));
    }
    peripheral->readValue("2A19", "180F", Completion<Data>(record("level", Operation::readCharacteristic)));
    peripheral->readRSSI(Completion<int>(record("rssi", Operation::readRSSI)));
    peripheral->setNotifyValue(true, "2A37", "180D", Completion<bool>(record("notify", Operation::updateNotificationStatus)));
    peripheral->writeValue("2A37", "180D", Data{0x01}, BleWriteType::withResponse,
                           Completion<void>(record("write", Operation::writeCharacteristic)));
    drain();
    advance(35);
    // 35 s reaches past the last time-out at 30 s. Entries that fall due at the same moment are
    // expected in the order in which the calls were made, which is why level comes before
    // location2.
    const std::vector<std::pair<std::string, double>> expected{
        {"location1", 10}, {"level", 10}, {"rssi", 10}, {"notify", 10}, {"write", 10},
        {"location2", 20}, {"location3", 30}};
    EXPECT_EQ(failures, expected);
    EXPECT_EQ(peripheral->peripheralProxy()->pendingRequestCount(), 0u);
}

// A dropped link does not flush the queue. The read under way loses its answer and ends by its
// time-out at 10 s; each waiting read then gets its turn and its own 10 s, giving 20 and 30.
TEST_P(PeripheralTest, QueuedReadsOnADroppedLinkFailTenSecondsApart) {
    warmUp();
    device->setResponseDelay(1);
    const double start = now();
    std::vector<double> failedAt;
    for (int i = 0; i < 3; ++i) {
        peripheral->readValue("2A38", "180D", [&](platform::Result<Data> result) {
            EXPECT_FALSE(result.has_value());
            failedAt.push_back(now() - start);
        });
    }
    // Sends the first read, whose answer would be due at 1 s, so that the drop happens while it is
    // under way.
    drain();
    device->dropConnection(std::nullopt);
    drain();
    advance(31);
    EXPECT_EQ(failedAt, (std::vector<double>{10, 20, 30}));

    // The next operation connects again by itself.
    device->setResponseDelay(0);
    auto read = outcome<Data>();
    peripheral->readValue("2A38", "180D", sink(read));
    drain();
    ASSERT_TRUE(read->done());
    EXPECT_TRUE(read->result().has_value());
    // One connect comes from warmUp() and one from this last read; the reads that were queued
    // during the drop made none.
    EXPECT_EQ(device->connectAttempts(), 2u);
}

// An answer has to be matched to its request and not merely to the attribute. The first read times
// out at 10 s, and its answer still arrives at 12 s, while the second read of the same
// characteristic is waiting. That one must stay pending at 12.5 s and finish with its own answer
// at 15 s.
TEST_P(PeripheralTest, ALateAnswerNeverFinishesTheNextRequest) {
    warmUp();
    device->setResponseDelay(12);
    auto first = outcome<Data>();
    auto second = outcome<Data>();
    peripheral->readValue("2A38", "180D", sink(first));
    peripheral->readValue("2A38", "180D", sink(second));
    // Issues the first read under the 12 s delay. If the delay were changed before this, the first
    // answer would come at 5 s and there would be no time-out.
    drain();
    device->setResponseDelay(5);  // the second read, issued at 10 s, is answered at 15 s
    advance(10);
    ASSERT_TRUE(first->done());
    EXPECT_EQ(first->error().timedOutOperation(), Operation::readCharacteristic);
    advance(2.5);  // the first read's answer has arrived by now
    EXPECT_FALSE(second->done());
    advance(3);
    ASSERT_TRUE(second->done());
    EXPECT_EQ(second->result(), (Data{0x01}));
}

// With no answer to wait for, success means that the data was handed to the stack, not that the
// device acted on it. Completions still follow the order of the calls.
TEST_P(PeripheralTest, WritesWithoutResponseCompleteAsSoonAsTheyAreHandedOver) {
    warmUp();
    std::vector<int> completed;
    for (int i = 0; i < 3; ++i) {
        peripheral->writeValue(measurement, heartRate, Data{static_cast<uint8_t>(i)}, BleWriteType::withoutResponse,
                               [&, i](platform::Result<void> result) {
                                   EXPECT_TRUE(result.has_value());
                                   completed.push_back(i);
                               });
    }
    // Each completion runs in the turn of its write, before any answer could
    // arrive.
    drain();
    EXPECT_EQ(completed, (std::vector<int>{0, 1, 2}));
    const auto writes = device->writes();
    ASSERT_EQ(writes.size(), 3u);
    EXPECT_EQ(writes[2].value, Data{0x02});
    EXPECT_EQ(writes[2].type, BleWriteType::withoutResponse);
    EXPECT_EQ(peripheral->peripheralProxy()->pendingRequestCount(), 0u);
}

// When an answer arrives, the queue moves on before the completion runs, so the first completion
// already counts 2 requests. Code in a completion therefore cannot assume that its queue is idle.
TEST_P(PeripheralTest, AnAcknowledgedWriteCompletesAfterTheNextWriteWasIssued) {
    warmUp();
    const auto before = device->gattRequests();
    size_t issuedAtFirstCompletion = 0;
    auto second = outcome<void>();
    peripheral->writeValue(measurement, heartRate, Data{0x01}, BleWriteType::withResponse,
                           [&](platform::Result<void> result) {
                               EXPECT_TRUE(result.has_value());
                               issuedAtFirstCompletion = device->gattRequests() - before;
                           });
    peripheral->writeValue(measurement, heartRate, Data{0x02}, BleWriteType::withResponse, sink(second));
    drain();
    EXPECT_EQ(issuedAtFirstCompletion, 2u);
    ASSERT_TRUE(second->done());

    // An error from the stack reaches the completion unchanged and compares equal to this one,
    // instead of being wrapped in a BluetoothError.
    const platform::Error refused("platform.BleStack", 3, "refused");
    device->failNextWrite(refused);
    auto failed = outcome<void>();
    peripheral->writeValue(measurement, heartRate, Data{0x03}, BleWriteType::withResponse, sink(failed));
    drain();
    ASSERT_TRUE(failed->done());
    EXPECT_EQ(failed->result().error(), refused);
}

// The update carries the characteristic object, whose value already holds the new bytes. Values
// from a characteristic without a subscription are not posted.
TEST_P(PeripheralTest, NotificationsArePostedOnlyForNotifyingCharacteristics) {
    NotificationRecorder updates(Peripheral::PeripheralCharacteristicValueUpdate, peripheral.get());
    auto subscribe = outcome<bool>();
    peripheral->setNotifyValue(true, "2A37", "180D", sink(subscribe));
    drain();
    ASSERT_TRUE(subscribe->done());
    EXPECT_EQ(subscribe->result(), true);

    device->notify(heartRate, measurement, Data{0x00, 0x50});
    device->notify(battery, level, Data{0x10});  // nobody subscribed
    drain();
    ASSERT_EQ(updates.received.size(), 1u);
    EXPECT_EQ(updates.received[0].name, "PharacteristicValueUpdate");
    auto characteristic = std::any_cast<std::shared_ptr<BleCharacteristic>>(updates.received[0].userInfo.at("characteristic"));
    EXPECT_EQ(characteristic->uuid(), measurement);
    EXPECT_EQ(characteristic->value(), (Data{0x00, 0x50}));
    EXPECT_FALSE(updates.received[0].userInfo.contains("error"));

    // A refused subscription has to come back as an error. A result of false would read as a
    // successful answer that notifications are off.
    auto refused = outcome<bool>();
    peripheral->setNotifyValue(true, "2A38", "180D", sink(refused));
    drain();
    ASSERT_TRUE(refused->done());
    EXPECT_FALSE(refused->result().has_value());
}

// A value that arrives while a read is waiting could be mistaken for its answer. The notification
// comes before the read's answer, due at 1 s, so it must be posted and leave the read pending. The
// answer then completes the read and is not posted as an update, which keeps the count at 1.
TEST_P(PeripheralTest, ANotificationDuringAReadIsStillANotification) {
    NotificationRecorder updates(Peripheral::PeripheralCharacteristicValueUpdate, peripheral.get());
    auto subscribe = outcome<bool>();
    peripheral->setNotifyValue(true, "2A19", "180F", sink(subscribe));
    drain();
    device->setResponseDelay(1);
    auto read = outcome<Data>();
    peripheral->readValue("2A19", "180F", sink(read));
    drain();
    device->notify(battery, level, Data{0x32});
    drain();
    EXPECT_EQ(updates.received.size(), 1u);
    EXPECT_FALSE(read->done());
    advance(1);
    ASSERT_TRUE(read->done());
    EXPECT_EQ(read->result(), (Data{0x32}));
    EXPECT_EQ(updates.received.size(), 1u);
}

TEST_P(PeripheralTest, AReleasedPeripheralPostsNothing) {
    auto subscribe = outcome<bool>();
    peripheral->setNotifyValue(true, "2A37", "180D", sink(subscribe));
    drain();
    ASSERT_TRUE(subscribe->done());
    // The recorders name no sender, because the handle that would be the sender is about to be
    // released.
    NotificationRecorder updates(Peripheral::PeripheralCharacteristicValueUpdate, nullptr);
    NotificationRecorder names(Peripheral::PeripheralNameUpdate, nullptr);
    // Held so that just the handle goes away: the proxy stays alive while the events below arrive,
    // and without its handle it must not post them.
    auto proxy = peripheral->peripheralProxy();
    peripheral.reset();
    device->notify(heartRate, measurement, Data{0x01});
    device->setName("Renamed");
    drain();
    EXPECT_TRUE(updates.received.empty());
    EXPECT_TRUE(names.received.empty());
}

// Losing the name is posted as well, with an empty userInfo, so an observer has to test for the
// name key before reading it. The entry for changed services lists both services of the device.
TEST_P(PeripheralTest, NameAndServiceChangesArePosted) {
    warmUp();
    NotificationRecorder names(Peripheral::PeripheralNameUpdate, peripheral.get());
    NotificationRecorder services(Peripheral::PeripheralModifedServices, peripheral.get());
    device->setName("Renamed");
    drain();
    device->setName(std::nullopt);
    drain();
    device->modifyServices();
    drain();
    ASSERT_EQ(names.received.size(), 2u);
    EXPECT_EQ(std::any_cast<std::string>(names.received[0].userInfo.at("name")), "Renamed");
    EXPECT_TRUE(names.received[1].userInfo.empty());
    ASSERT_EQ(services.received.size(), 1u);
    EXPECT_EQ(std::any_cast<Services>(services.received[0].userInfo.at("invalidatedServices")).size(), 2u);
}

// Once the shared central reports poweredOff, a proxy turns invalid and stays so when the radio
// comes back. Its operations then fail inside the call with invalidPeripheral and cause no connect
// attempt; the way on is a new handle from the central.
TEST_P(PeripheralTest, PowerOffInvalidatesForGood) {
    warmUp();
    auto proxy = peripheral->peripheralProxy();
    // Another sender's state change is not the shared central's.
    platform::NotificationCenter::defaultCenter().post(std::string(Central::CentralStateChange), nullptr,
                                                       {{"state", BleManagerState::poweredOff}});
    EXPECT_TRUE(proxy->valid());

    stack().setRadioState(BleManagerState::poweredOff);
    drain();
    EXPECT_FALSE(proxy->valid());
    stack().setRadioState(BleManagerState::poweredOn);
    drain();
    EXPECT_FALSE(proxy->valid());

    const auto connects = device->connectAttempts();
    // Each entry starts one operation and passes its error to check, so the loop can treat
    // completions of different result types alike. Calling error() requires a failed result, which
    // is what an invalid proxy has to give.
    std::vector<std::function<void(std::function<void(const platform::Error&)>)>> operations{
        [&](auto check) { peripheral->connect(5.0, [check](auto r) { check(r.error()); }); },
        [&](auto check) { peripheral->readRSSI([check](auto r) { check(r.error()); }); },
        [&](auto check) { peripheral->discoverServices(std::nullopt, [check](auto r) { check(r.error()); }); },
        [&](auto check) { peripheral->discoverIncludedServices(std::nullopt, "180D", [check](auto r) { check(r.error()); }); },
        [&](auto check) { peripheral->discoverCharacteristics(std::nullopt, "180D", [check](auto r) { check(r.error()); }); },
        [&](auto check) { peripheral->discoverDescriptors("2A37", "180D", [check](auto r) { check(r.error()); }); },
        [&](auto check) { peripheral->readValue("2A38", "180D", [check](auto r) { check(r.error()); }); },
        [&](auto check) { peripheral->readValue("2902", "2A37", "180D", [check](auto r) { check(r.error()); }); },
        [&](auto check) {
            peripheral->writeValue("2A37", "180D", Data{1}, BleWriteType::withResponse, [check](auto r) { check(r.error()); });
        },
        [&](auto check) { peripheral->writeValue("2902", "2A37", "180D", Data{1}, [check](auto r) { check(r.error()); }); },
        [&](auto check) { peripheral->setNotifyValue(true, "2A37", "180D", [check](auto r) { check(r.error()); }); },
    };
    for (size_t i = 0; i < operations.size(); ++i) {
        // Checked before the next drain(), because the failure must be delivered inside the call.
        // That also means the completion does not run after this local flag, which it captures by
        // reference, has gone.
        bool called = false;
        operations[i]([&](const platform::Error& error) {
            called = true;
            EXPECT_EQ(BluetoothError::from(error)->kind(), Case::invalidPeripheral) << i;
        });
        EXPECT_TRUE(called) << "operation " << i << " did not fail at once";
    }
    drain();
    EXPECT_EQ(device->connectAttempts(), connects);

    // The RSSI read leaves the proxy as the delegate even so.
    proxy->cbPeripheral()->setDelegate({});
    peripheral->readRSSI([](auto) {});
    EXPECT_EQ(proxy->cbPeripheral()->delegate(), proxy);

    // Disconnect is not refused like the operations above: with the radio on again it succeeds
    // even through an invalid proxy.
    auto disconnect = outcome<void>();
    peripheral->disconnect(sink(disconnect));
    drain();
    ASSERT_TRUE(disconnect->done());
    EXPECT_TRUE(disconnect->result().has_value());

    // A new handle from the central works.
    auto fresh = peripheralOf(*device);
    auto read = outcome<Data>();
    fresh->readValue("2A38", "180D", sink(read));
    drain();
    ASSERT_TRUE(read->done());
    EXPECT_TRUE(read->result().has_value());
}

// The forms that take an object need its parents to know where it belongs, and this check precedes
// the one for validity: the radio is off, yet the missing parent is what gets reported, and
// without a drain(). For the descriptor, whose characteristic has no service itself, the message
// names the characteristic.
TEST_P(PeripheralTest, ObjectFormsCheckTheirObjectFirst) {
    auto orphan = BleCharacteristic::create(location, platform::BleProperty::read);
    auto orphanDescriptor = BleDescriptor::create(BleUuid::from16(0x2902), orphan);
    stack().setRadioState(BleManagerState::poweredOff);
    drain();
    auto write = outcome<void>();
    peripheral->writeValue(orphan, Data{1}, BleWriteType::withResponse, sink(write));
    ASSERT_TRUE(write->done());
    EXPECT_EQ(write->error().kind(), Case::other);
    EXPECT_EQ(write->error().errorDescription(), "Service isn't presented");
    auto read = outcome<DescriptorValue>();
    peripheral->readValue(orphanDescriptor, sink(read));
    ASSERT_TRUE(read->done());
    EXPECT_EQ(read->error().errorDescription(), "Characteristic isn't presented");
}

// An object from another device is used for its UUIDs. The read looks up 2A38 under 180D on this
// handle's own device, which costs the usual 3 requests of a first read, while the count of the
// other device does not move.
TEST_P(PeripheralTest, AnObjectOfAnotherPeripheralActsThroughItsUuids) {
    auto other = stack().addDevice(platform::SimulatedScenarios::heartRateMonitor("Other"));
    auto otherPeripheral = peripheralOf(*other);
    auto characteristics = outcome<Characteristics>();
    otherPeripheral->discoverCharacteristics(CBUUIDConvertibles{"2A38"}, "180D", sink(characteristics));
    drain();
    ASSERT_TRUE(characteristics->done());
    auto foreign = characteristics->result()->front();
    const auto otherReads = other->gattRequests();

    auto read = outcome<Data>();
    peripheral->readValue(foreign, sink(read));
    drain();
    ASSERT_TRUE(read->done());
    EXPECT_EQ(read->result(), (Data{0x01}));
    EXPECT_EQ(other->gattRequests(), otherReads);
    EXPECT_EQ(device->gattRequests(), 3u);
}

// A read that has to connect first takes over the connect's failure. In the second part the
// time-out names connectPeripheral and not readCharacteristic, since the 10 s ran out before the
// read itself was sent.
TEST_P(PeripheralTest, TheConnectStepPassesTheCentralsErrorOn) {
    device->setConnectBehaviour(BleTestDevice::ConnectBehaviour::fail);
    auto read = outcome<Data>();
    peripheral->readValue("2A38", "180D", sink(read));
    drain();
    ASSERT_TRUE(read->done());
    EXPECT_EQ(read->error().kind(), Case::peripheralFailedToConnectReasonUnknown);

    device->setConnectBehaviour(BleTestDevice::ConnectBehaviour::stayPending);
    auto slow = outcome<Data>();
    peripheral->readValue("2A38", "180D", sink(slow));
    drain();
    advance(10);
    ASSERT_TRUE(slow->done());
    EXPECT_EQ(slow->error().timedOutOperation(), Operation::connectPeripheral);
}

// An included service is known under its parent alone: service() does not find 1802 at the top
// level even after its discovery. The four calls cover a named hit, an open list, a UUID missing
// below the parent, and a missing parent, which fails as a service that was not found.
TEST_P(PeripheralTest, IncludedServicesAreFoundUnderTheirParent) {
    platform::SimulatedDeviceSpec spec;
    const auto included = BleUuid::from16(0x1802);
    spec.services = {platform::SimulatedService{heartRate, {}, {platform::SimulatedService{included, {}, {}, false, 0}}, true, 0}};
    auto parent = stack().addDevice(spec);
    auto handle = peripheralOf(*parent);
    auto found = outcome<Services>();
    handle->discoverIncludedServices(CBUUIDConvertibles{"1802"}, "180D", sink(found));
    auto all = outcome<Services>();
    handle->discoverIncludedServices(std::nullopt, "180D", sink(all));
    auto missing = outcome<Services>();
    handle->discoverIncludedServices(CBUUIDConvertibles{"1803"}, "180D", sink(missing));
    auto noParent = outcome<Services>();
    handle->discoverIncludedServices(std::nullopt, "180F", sink(noParent));
    drain();
    ASSERT_TRUE(found->done() && all->done() && missing->done() && noParent->done());
    ASSERT_EQ(found->result()->size(), 1u);
    EXPECT_EQ(found->result()->front()->uuid(), included);
    EXPECT_EQ(handle->service("1802"), nullptr);
    EXPECT_EQ(all->result()->size(), 1u);
    EXPECT_EQ(missing->error().missingUUIDs(), std::vector{BleUuid::from16(0x1803)});
    EXPECT_EQ(noParent->error().kind(), Case::peripheralServiceNotFound);
}

// Subscribing has to come before the commands, since values from an unsubscribed characteristic
// are not posted and the answers would be lost.
TEST_P(PeripheralTest, AScriptedPeerAnswersCommandsEndToEnd) {
    const auto service = *BleUuid::fromString("6E400001-B5A3-F393-E0A9-E50E24DCCA9E");
    const auto rx = *BleUuid::fromString("6E400002-B5A3-F393-E0A9-E50E24DCCA9E");
    const auto tx = *BleUuid::fromString("6E400003-B5A3-F393-E0A9-E50E24DCCA9E");
    auto bridge = stack().addDevice(platform::SimulatedScenarios::serialBridge("Bridge", service, rx, tx));
    // The peer answers each command line with "OK" and the line.
    bridge->setWriteHandler([service, tx](BleTestDevice& self, const BleTestDevice::Write& write) {
        self.notify(service, tx, Data::fromString("OK ") + write.value);
    });
    auto handle = peripheralOf(*bridge);
    NotificationRecorder answers(Peripheral::PeripheralCharacteristicValueUpdate, handle.get());
    auto subscribe = outcome<bool>();
    handle->setNotifyValue(true, tx, service, sink(subscribe));
    drain();
    ASSERT_TRUE(subscribe->done());
    for (const char* command : {"VER", "BAT"}) {
        handle->writeValue(rx, service, Data::fromString(command), BleWriteType::withoutResponse, [](auto) {});
    }
    drain();
    ASSERT_EQ(answers.received.size(), 2u);
    // The update holds a shared characteristic object rather than a copy of the bytes, so the
    // check reads the last answer, the one that belongs to BAT.
    auto last = std::any_cast<std::shared_ptr<BleCharacteristic>>(answers.received[1].userInfo.at("characteristic"));
    EXPECT_EQ(last->value(), Data::fromString("OK BAT"));
}

// Inherits the fixture unchanged; the name of its own makes the task tests a separate suite.
class PeripheralAwaitableTest : public PeripheralTest {};

// The steps build on each other: the first read connects and discovers 2A38, without which
// characteristic() would have no object to return for the second.
TEST_P(PeripheralAwaitableTest, ReadWriteNotifyAndDiscoverReturnTheirValues) {
    auto read = peripheral->readValue(CBUUIDConvertible("2A38"), CBUUIDConvertible("180D"));
    run(read);
    ASSERT_TRUE(read.isDone());
    EXPECT_EQ(read.result(), (Data{0x01}));

    auto characteristic = peripheral->characteristic("2A38", "180D");
    auto byObject = peripheral->readValue(characteristic);
    run(byObject);
    EXPECT_EQ(byObject.result(), (Data{0x01}));

    auto descriptor = peripheral->readValue(CBUUIDConvertible("2901"), CBUUIDConvertible("2A37"), CBUUIDConvertible("180D"));
    run(descriptor);
    EXPECT_EQ(descriptor.result().kind(), DescriptorValue::Case::characteristicUserDescription);

    auto notify = peripheral->setNotify(true, CBUUIDConvertible("2A37"), CBUUIDConvertible("180D"));
    run(notify);
    EXPECT_TRUE(notify.result());

    auto write = peripheral->write(Data{0x07}, CBUUIDConvertible("2A37"), CBUUIDConvertible("180D"), BleWriteType::withoutResponse);
    run(write);
    EXPECT_TRUE(write.isDone());
    EXPECT_EQ(device->writes().back().value, Data{0x07});

    auto rssi = peripheral->readRssi();
    run(rssi);
    EXPECT_EQ(rssi.result(), -60);

    auto services = peripheral->discoverServices(std::nullopt);
    run(services);
    EXPECT_EQ(services.result().size(), 2u);
}

// Failures found by this layer are thrown as BluetoothError, those of the stack as the
// platform::Error they arrived as, so a caller of the task forms has to expect both.
TEST_P(PeripheralAwaitableTest, ErrorsAreRaisedUnchanged) {
    auto missing = peripheral->readValue(CBUUIDConvertible("2A99"), CBUUIDConvertible("180D"));
    run(missing);
    ASSERT_TRUE(missing.isDone());
    try {
        missing.result();
        FAIL() << "no error raised";
    } catch (const BluetoothError& error) {
        EXPECT_EQ(error.kind(), Case::peripheralCharacteristicNotFound);
    }

    auto orphan = BleCharacteristic::create(location, platform::BleProperty::read);
    auto early = peripheral->readValue(orphan);
    // No drain() follows start(): an object without a service is refused before there is anything
    // to wait for.
    early.start();
    ASSERT_TRUE(early.isDone());
    EXPECT_THROW(early.result(), BluetoothError);

    const platform::Error refused("platform.BleStack", 3, "refused");
    device->failNextWrite(refused);
    auto write = peripheral->write(Data{1}, CBUUIDConvertible("2A37"), CBUUIDConvertible("180D"), BleWriteType::withResponse);
    run(write);
    // Two handlers tell the layers apart: a BluetoothError here would mean that the stack's error
    // had been wrapped on its way.
    try {
        write.result();
        FAIL() << "no error raised";
    } catch (const BluetoothError&) {
        FAIL() << "a stack error came back as a Bluetooth error";
    } catch (const platform::Error& error) {
        EXPECT_EQ(error, refused);
    }
}

// nullopt as the time-out means no limit: the connect is still pending after run() was given 120
// s. cancelConnection() then ends it with an error, so the waiting task is not left hanging.
TEST_P(PeripheralAwaitableTest, ConnectWithoutATimeOutWaitsForTheOutcome) {
    device->setConnectBehaviour(BleTestDevice::ConnectBehaviour::stayPending);
    auto connect = peripheral->connect(std::nullopt);
    run(connect, 120);
    EXPECT_FALSE(connect.isDone());
    peripheral->cancelConnection();
    drain();
    ASSERT_TRUE(connect.isDone());
    EXPECT_THROW(connect.result(), BluetoothError);

    // A cancelled attempt leaves the handle usable, and the next connect on it succeeds.
    device->setConnectBehaviour(BleTestDevice::ConnectBehaviour::accept);
    auto again = peripheral->connect(std::nullopt);
    run(again);
    ASSERT_TRUE(again.isDone());
    EXPECT_NO_THROW(again.result());
    auto disconnect = peripheral->disconnect();
    run(disconnect);
    ASSERT_TRUE(disconnect.isDone());
    EXPECT_NO_THROW(disconnect.result());
}

// Validity is checked as soon as the task starts, so it is done without a drain(). The error is
// kept in the task and thrown when result() is called.
TEST_P(PeripheralAwaitableTest, AnInvalidPeripheralRaisesAtOnce) {
    stack().setRadioState(BleManagerState::poweredOff);
    drain();
    auto rssi = peripheral->readRssi();
    rssi.start();
    ASSERT_TRUE(rssi.isDone());
    try {
        rssi.result();
        FAIL() << "no error raised";
    } catch (const BluetoothError& error) {
        EXPECT_EQ(error.kind(), Case::invalidPeripheral);
    }
}

// The awaitable suite inherits the members of PeripheralTest but not its tests, so each suite
// needs its own instantiation.
KX_BLUETOOTH_STACKS(PeripheralTest);
KX_BLUETOOTH_STACKS(PeripheralAwaitableTest);

} // namespace
} // namespace kx::testing
