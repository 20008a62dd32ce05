/*
 * Exercises the shared central against a stack whose radio state, devices and time the tests
 * control. A typical test issues a call, lets queued work run with drain(), moves timers with
 * advance(), and then compares what the completion received with what the device counted and what
 * was posted as a notification. Answers arrive through queued work, so the place of a drain() is
 * part of what a test states. ScanTest extends the CentralTest fixture with a log of scan events,
 * and both suites are instantiated at the end.
 */
#include "Kx/Bluetooth/CentralProxy.hpp"
#include "Kx/Bluetooth/PeripheralScanStream.hpp"
#include "Kx/Bluetooth/Tests/BluetoothTest.hpp"
#include "Platform/BleStack/BleCentralManager.hpp"
#include "Platform/BleStack/BlePeripheral.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

namespace kx::testing {
namespace {

using platform::BleManagerState;
using platform::BlePeripheralState;
using platform::BleUuid;
using Case = BluetoothError::Case;
using Reason = BluetoothError::BluetoothUnavailbleFailureReason;
using Operation = BluetoothError::BluetoothOperation;

class CentralTest : public BluetoothTest {
protected:
    // Goes through the central's own lookup by identifier. A failed lookup is recorded and gives
    // null instead of calling front() on an empty vector; EXPECT is used because ASSERT cannot
    // stand in a function that returns a value.
    std::shared_ptr<platform::BlePeripheral> cbPeripheralOf(const BleTestDevice& device) {
        auto found = central().retrieveCBPeripherals({device.identifier()});
        EXPECT_EQ(found.size(), 1u);
        return found.empty() ? nullptr : found.front();
    }
};

// A pointer taken before setSharedInstanceWith refers to a central that is no longer the shared
// one. While first is held, its object cannot be freed and its address reused, so the inequality
// is meaningful.
TEST_P(CentralTest, SharedInstanceStaysUntilReplaced) {
    auto first = Central::sharedInstance();
    EXPECT_EQ(Central::sharedInstance(), first);
    auto replaced = Central::setSharedInstanceWith(std::string("restore"), nullptr);
    EXPECT_NE(replaced, first);
    EXPECT_EQ(Central::sharedInstance(), replaced);
}

// unknown and resetting are passing states: the task stays pending through both and resolves with
// the first settled one, poweredOn.
TEST_P(CentralTest, AsyncStateWaitsForTheFirstSettledState) {
    start(BleManagerState::unknown);
    auto task = central().asyncState();
    run(task);
    EXPECT_FALSE(task.isDone());
    stack().setRadioState(BleManagerState::resetting);
    drain();
    EXPECT_FALSE(task.isDone());
    stack().setRadioState(BleManagerState::poweredOn);
    drain();
    ASSERT_TRUE(task.isDone());
    EXPECT_EQ(task.result(), AsyncCentralState::poweredOn);

    // Settled already: answered through the main queue, not on the spot.
    AsyncCentralState seen = AsyncCentralState::unknown;
    // A separate flag is needed because seen starts as unknown and could not show whether the
    // callback has run.
    bool called = false;
    central().asyncState([&](AsyncCentralState state) {
        seen = state;
        called = true;
    });
    EXPECT_FALSE(called);
    drain();
    EXPECT_TRUE(called);
    EXPECT_EQ(seen, AsyncCentralState::poweredOn);
}

// The raw value that yields unknown is -1; 0 and 1 give nullopt just as the out of range 6 does,
// so a caller must handle an empty result.
TEST_P(CentralTest, AsyncCentralStateRawValues) {
    EXPECT_EQ(asyncCentralState(5), AsyncCentralState::poweredOn);
    EXPECT_EQ(asyncCentralState(2), AsyncCentralState::unsupported);
    EXPECT_EQ(asyncCentralState(-1), AsyncCentralState::unknown);
    EXPECT_EQ(asyncCentralState(0), std::nullopt);
    EXPECT_EQ(asyncCentralState(1), std::nullopt);
    EXPECT_EQ(asyncCentralState(6), std::nullopt);
}

// A connect issued before the state is known is held as one state waiter and decided by the
// report: poweredOn lets the attempt go ahead, while poweredOff and unauthorized fail it with the
// matching reason before the device sees an attempt.
TEST_P(CentralTest, ConnectWaitsForTheFirstStateReport) {
    struct Report {
        BleManagerState report;
        std::optional<Reason> failure;
    };
    for (const auto& [report, failure] : {Report{BleManagerState::poweredOn, std::nullopt},
                                          Report{BleManagerState::poweredOff, Reason::poweredOff},
                                          Report{BleManagerState::unauthorized, Reason::unauthorized}}) {
        start(BleManagerState::unknown);
        auto device = addHeartRateMonitor();
        auto peripheral = cbPeripheralOf(*device);
        auto connect = outcome<void>();
        central().connect(peripheral, 10, sink(connect));
        drain();
        // Checked before the report is made: the connect has to be waiting for the state, neither
        // failed nor sent to the device.
        EXPECT_EQ(central().centralProxy().stateWaiterCount(), 1u);
        stack().setRadioState(report);
        drain();
        ASSERT_TRUE(connect->done());
        if (failure) {
            EXPECT_EQ(connect->error().kind(), Case::bluetoothUnavailable);
            EXPECT_EQ(connect->error().reason(), failure);
            EXPECT_EQ(device->connectAttempts(), 0u);
        } else {
            EXPECT_TRUE(connect->result().has_value());
            EXPECT_EQ(peripheral->state(), BlePeripheralState::connected);
        }
    }
}

// Both callers share the first caller's attempt and its 10 s limit. The second joins at 1 s with a
// limit of 3 s, which would end at 4 s by itself; it is still pending at 4.5 s and fails together
// with the first at 10 s. Completions run in the order in which the callers joined.
TEST_P(CentralTest, ConnectsToTheSamePeripheralMergeIntoOneAttemptAndOneTimer) {
    auto device = addHeartRateMonitor();
    device->setConnectBehaviour(BleTestDevice::ConnectBehaviour::stayPending);
    auto peripheral = cbPeripheralOf(*device);
    std::vector<int> order;
    auto first = outcome<void>();
    auto second = outcome<void>();
    central().connect(peripheral, 10, [&, first](platform::Result<void> result) {
        order.push_back(1);
        sink(first)(result);
    });
    drain();
    advance(1);
    central().connect(peripheral, 3, [&, second](platform::Result<void> result) {
        order.push_back(2);
        sink(second)(result);
    });
    drain();
    EXPECT_EQ(device->connectAttempts(), 1u);

    advance(3.5);  // past the second caller's own 3 s
    EXPECT_FALSE(second->done());
    advance(5.4);  // 9.9 s after the first connect
    EXPECT_FALSE(first->done());
    advance(0.2);
    ASSERT_TRUE(first->done());
    ASSERT_TRUE(second->done());
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
    for (const auto& each : {first, second}) {
        EXPECT_EQ(each->error().kind(), Case::operationTimedOut);
        EXPECT_EQ(each->error().timedOutOperation(), Operation::connectPeripheral);
    }
    // One merged attempt is cancelled once, although two callers were waiting for it.
    EXPECT_EQ(device->cancelledConnections(), 1u);
    EXPECT_EQ(central().centralProxy().pendingConnectCount(), 0u);
}

// The connect count stays at 1, so the second call was answered from the peripheral's state. It
// also leaves no pending entry behind that a later timer or event could complete.
TEST_P(CentralTest, ConnectToAConnectedPeripheralSucceedsWithoutAnAttempt) {
    auto device = addHeartRateMonitor();
    auto peripheral = cbPeripheralOf(*device);
    auto first = outcome<void>();
    central().connect(peripheral, 10, sink(first));
    drain();
    ASSERT_TRUE(first->done() && first->result());
    auto again = outcome<void>();
    central().connect(peripheral, 10, sink(again));
    drain();
    ASSERT_TRUE(again->done());
    EXPECT_TRUE(again->result().has_value());
    EXPECT_EQ(device->connectAttempts(), 1u);
    EXPECT_EQ(central().centralProxy().pendingConnectCount(), 0u);
}

// A time-out both fails the completion and cancels the attempt on the stack. The disconnection
// that follows is posted, since no disconnect() call is waiting to take it.
TEST_P(CentralTest, AConnectThatTimesOutIsCancelledAndItsDisconnectionIsPosted) {
    auto device = addHeartRateMonitor();
    device->setConnectBehaviour(BleTestDevice::ConnectBehaviour::stayPending);
    auto peripheral = cbPeripheralOf(*device);
    NotificationRecorder disconnections(Central::CentralDidDisconnectPeripheral, Central::sharedInstance().get());
    auto connect = outcome<void>();
    central().connect(peripheral, 3, sink(connect));
    drain();
    advance(3);
    drain();
    ASSERT_TRUE(connect->done());
    EXPECT_EQ(connect->error().timedOutOperation(), Operation::connectPeripheral);
    ASSERT_EQ(disconnections.received.size(), 1u);
    EXPECT_EQ(std::any_cast<BleUuid>(disconnections.received[0].userInfo.at("uuid")), device->identifier());
    // There is no stack error to pass on, and the key is then left out, so observers have to test
    // for its presence.
    EXPECT_FALSE(disconnections.received[0].userInfo.contains("error"));
}

// With noTimeout no timer can end the connect here, so the disconnection has to. It carries no
// error, yet it must neither count as success nor leave the caller waiting.
TEST_P(CentralTest, ADisconnectionWithoutErrorWhileConnectingFailsTheConnect) {
    auto device = addHeartRateMonitor();
    device->setConnectBehaviour(BleTestDevice::ConnectBehaviour::stayPending);
    auto peripheral = cbPeripheralOf(*device);
    auto connect = outcome<void>();
    central().connect(peripheral, Central::noTimeout, sink(connect));
    drain();
    central().cancelConnection(peripheral);
    drain();
    ASSERT_TRUE(connect->done());
    EXPECT_EQ(connect->error().kind(), Case::peripheralFailedToConnectReasonUnknown);
}

// The failure arrives on drain() alone, well inside the 10 s limit, so it comes from the attempt
// itself and not from a timer.
TEST_P(CentralTest, AFailedConnectReportsThePlatformErrorOrTheUnknownReason) {
    auto device = addHeartRateMonitor();
    device->setConnectBehaviour(BleTestDevice::ConnectBehaviour::fail);
    auto connect = outcome<void>();
    central().connect(cbPeripheralOf(*device), 10, sink(connect));
    drain();
    ASSERT_TRUE(connect->done());
    EXPECT_EQ(connect->error().kind(), Case::peripheralFailedToConnectReasonUnknown);
}

// Who asked decides where a disconnection goes: one that answers a disconnect() call reaches that
// call's completion and is not posted, while a dropped link is posted with the identifier and the
// stack's error.
TEST_P(CentralTest, RequestedAndUnrequestedDisconnections) {
    auto device = addHeartRateMonitor();
    auto peripheral = cbPeripheralOf(*device);
    NotificationRecorder disconnections(Central::CentralDidDisconnectPeripheral, Central::sharedInstance().get());
    auto connect = outcome<void>();
    central().connect(peripheral, 10, sink(connect));
    drain();

    auto disconnect = outcome<void>();
    central().disconnect(peripheral, 0.5, sink(disconnect));
    drain();
    ASSERT_TRUE(disconnect->done());
    EXPECT_TRUE(disconnect->result().has_value());
    EXPECT_TRUE(disconnections.received.empty());

    // Already disconnected: success at once, nothing asked of the stack.
    const auto cancels = device->cancelledConnections();
    auto again = outcome<void>();
    central().disconnect(peripheral, 0.5, sink(again));
    drain();
    ASSERT_TRUE(again->done());
    EXPECT_TRUE(again->result().has_value());
    EXPECT_EQ(device->cancelledConnections(), cancels);

    central().connect(peripheral, 10, sink(connect));
    drain();
    const auto lost = platform::Error("platform.BleStack", 2, "lost");
    device->dropConnection(lost);
    drain();
    ASSERT_EQ(disconnections.received.size(), 1u);
    const auto& info = disconnections.received[0].userInfo;
    EXPECT_EQ(std::any_cast<BleUuid>(info.at("uuid")), device->identifier());
    EXPECT_EQ(std::any_cast<platform::Error>(info.at("error")), lost);
}

// Timeline from the first disconnect: the device answers after 1 s, but the request gives up at
// 0.5 s, so the answer finds nobody waiting. A second disconnect made while the first is under way
// succeeds without waiting for the link to go down.
TEST_P(CentralTest, ADisconnectTimesOutAndASecondOneWhileDisconnectingSucceedsAtOnce) {
    auto device = addHeartRateMonitor();
    auto peripheral = cbPeripheralOf(*device);
    auto connect = outcome<void>();
    central().connect(peripheral, 10, sink(connect));
    drain();
    ASSERT_TRUE(connect->done() && connect->result());

    // Set after the connect, so that the delay holds back the disconnection and not the set-up.
    device->setResponseDelay(1);
    auto slow = outcome<void>();
    central().disconnect(peripheral, 0.5, sink(slow));
    drain();
    auto second = outcome<void>();
    central().disconnect(peripheral, 0.5, sink(second));
    drain();
    ASSERT_TRUE(second->done());
    EXPECT_TRUE(second->result().has_value());
    EXPECT_FALSE(slow->done());
    advance(0.5);
    ASSERT_TRUE(slow->done());
    EXPECT_EQ(slow->error().timedOutOperation(), Operation::disconnectPeripheral);
    // The time-out removes the request, which is why the late answer cannot complete slow a second
    // time.
    EXPECT_EQ(central().centralProxy().pendingDisconnectCount(), 0u);

    // The late disconnection finds no request: it is reported as unrequested.
    NotificationRecorder disconnections(Central::CentralDidDisconnectPeripheral, Central::sharedInstance().get());
    advance(1);
    drain();
    EXPECT_EQ(disconnections.received.size(), 1u);
    EXPECT_EQ(slow->results.size(), 1u);
    // The completed connect's timer fires at 10 s and changes nothing.
    advance(10);
    EXPECT_EQ(connect->results.size(), 1u);
}

// The state check comes before the connection check: this peripheral is not connected, yet the
// answer is the poweredOff reason and not the immediate success that a disconnected peripheral
// gets while the radio is on.
TEST_P(CentralTest, DisconnectWhilePoweredOffFailsWithoutTouchingTheStack) {
    auto device = addHeartRateMonitor();
    auto peripheral = cbPeripheralOf(*device);
    stack().setRadioState(BleManagerState::poweredOff);
    drain();
    auto disconnect = outcome<void>();
    central().disconnect(peripheral, 0.5, sink(disconnect));
    drain();
    ASSERT_TRUE(disconnect->done());
    EXPECT_EQ(disconnect->error().reason(), Reason::poweredOff);
    EXPECT_EQ(device->cancelledConnections(), 0u);
}

// Reporting the same state twice posts twice, so observers get a notification per report and must
// cope with repeats.
TEST_P(CentralTest, StateChangesArePostedWithTheState) {
    NotificationRecorder changes(Central::CentralStateChange, Central::sharedInstance().get());
    stack().setRadioState(BleManagerState::poweredOff);
    drain();
    stack().setRadioState(BleManagerState::poweredOff);
    drain();
    ASSERT_EQ(changes.received.size(), 2u);
    EXPECT_EQ(std::any_cast<BleManagerState>(changes.received[1].userInfo.at("state")), BleManagerState::poweredOff);
}

class ScanTest : public CentralTest {
protected:
    std::vector<PeripheralScanResult> events;
    // The callback captures this, so it may be used only while the fixture lives. Scans started
    // one after another in a test append to the same log.
    std::function<void(PeripheralScanResult)> recorder() {
        return [this](PeripheralScanResult result) { events.push_back(std::move(result)); };
    }
};

// Two devices advertise and one repeats: scanStarted, two first results and the repeat make 4
// events. The repeat is reported with the same peripheral object, and scanStopped lists a
// peripheral once, hence 2 peripherals for 3 results.
TEST_P(ScanTest, ReportsStartResultsAndStopWithEachPeripheralOnce) {
    auto monitor = addHeartRateMonitor();
    // A reading of 127 is expected to come out as no RSSI at all, while the other device's -60 is
    // passed through.
    monitor->setRssi(127);
    auto other = stack().addDevice(platform::SimulatedScenarios::heartRateMonitor("Other"));
    central().scanForPeripherals(std::nullopt, std::nullopt, 5, recorder());
    drain();
    monitor->advertise();
    drain();
    EXPECT_TRUE(central().isScanning());
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[0].kind, PeripheralScanResult::Kind::scanStarted);
    // Grouped by identifier because the order in which the two devices are reported is left open.
    std::map<BleUuid, std::vector<PeripheralScanResult>> byDevice;
    for (size_t i = 1; i < events.size(); ++i) {
        ASSERT_EQ(events[i].kind, PeripheralScanResult::Kind::scanResult);
        byDevice[events[i].peripheral->identifier()].push_back(events[i]);
    }
    const auto& twice = byDevice[monitor->identifier()];
    ASSERT_EQ(twice.size(), 2u);
    EXPECT_EQ(twice[0].peripheral, twice[1].peripheral);
    EXPECT_EQ(twice[0].RSSI, std::nullopt);
    EXPECT_EQ(byDevice[other->identifier()].at(0).RSSI, -60);
    EXPECT_EQ(twice[0].advertisementData.at("kCBAdvDataLocalName"), platform::Value("HRM"));

    // Reaches the 5 s limit of the scan. Ending by time-out is a normal stop and carries no error.
    advance(5);
    drain();
    ASSERT_EQ(events.back().kind, PeripheralScanResult::Kind::scanStopped);
    EXPECT_EQ(events.back().peripherals.size(), 2u);
    EXPECT_FALSE(events.back().error);
    EXPECT_FALSE(central().isScanning());
}

// The filter looks at what is advertised, not at what the device contains: the same kind of device
// has 180F in its service table, as the peripheral tests show, yet a scan for 180F yields just
// scanStarted.
TEST_P(ScanTest, FiltersByAdvertisedService) {
    addHeartRateMonitor();
    central().scanForPeripherals(CBUUIDConvertibles{"180F"}, std::nullopt, 5, recorder());
    drain();
    ASSERT_EQ(events.size(), 1u);
    central().scanForPeripherals(CBUUIDConvertibles{"180D"}, std::nullopt, 5, recorder());
    drain();
    EXPECT_EQ(events.back().kind, PeripheralScanResult::Kind::scanResult);
}

// The result found during the scan stays buffered after the stream has finished. The first next()
// still hands it out, and the second gives the empty value that marks the end.
TEST_P(ScanTest, StreamEndsOnTimeOutWithoutAnError) {
    addHeartRateMonitor();
    auto stream = central().scanForPeripherals(std::nullopt, std::nullopt, 2);
    drain();
    advance(2);
    drain();
    EXPECT_TRUE(stream->isFinished());
    auto first = stream->next();
    first.start();
    ASSERT_TRUE(first.isDone());
    ASSERT_TRUE(first.result().has_value());
    auto end = stream->next();
    end.start();
    ASSERT_TRUE(end.isDone());
    EXPECT_FALSE(end.result().has_value());
}

// Where the callback form reports scanStopped with an error, the stream simply ends without an
// element. An empty stream by itself therefore does not tell a consumer why nothing was found.
TEST_P(ScanTest, StreamWhilePoweredOffEndsAtOnceWithNoElement) {
    addHeartRateMonitor();
    stack().setRadioState(BleManagerState::poweredOff);
    drain();
    auto stream = central().scanForPeripherals(std::nullopt, std::nullopt, 10);
    auto element = stream->next();
    element.start();
    drain();
    ASSERT_TRUE(element.isDone());
    EXPECT_FALSE(element.result().has_value());
    EXPECT_EQ(stream->bufferedCount(), 0u);
}

// The first two scans start at 0 s and the third at 30 s, each with a limit of 60 s. At 61 s the
// limits of the first two have passed and the third must still run; at 91 s its own limit, 90 s,
// has passed. A timer thus has to be tied to the scan that set it.
TEST_P(ScanTest, AReplacedScanEndsTheFirstStream) {
    addHeartRateMonitor();
    auto first = central().scanForPeripherals(std::nullopt, std::nullopt, 60);
    drain();
    auto second = central().scanForPeripherals(std::nullopt, std::nullopt, 60);
    drain();
    EXPECT_TRUE(first->isFinished());
    EXPECT_FALSE(second->isFinished());
    // The first scan's timer must not end the one that replaced it.
    advance(30);
    auto third = central().scanForPeripherals(std::nullopt, std::nullopt, 60);
    drain();
    advance(31);
    EXPECT_FALSE(third->isFinished());
    advance(30);
    EXPECT_TRUE(third->isFinished());
}

// Losing the radio ends a scan with an error, unlike a time-out, but the stop event still lists
// what was found. Turning the radio on again adds no event, so a caller who wants to go on has to
// start a new scan.
TEST_P(ScanTest, PowerOffEndsTheScanUnexpectedlyAndPowerOnDoesNotRestartIt) {
    addHeartRateMonitor();
    central().scanForPeripherals(std::nullopt, std::nullopt, 60, recorder());
    drain();
    stack().setRadioState(BleManagerState::poweredOff);
    drain();
    ASSERT_EQ(events.back().kind, PeripheralScanResult::Kind::scanStopped);
    ASSERT_TRUE(events.back().error);
    EXPECT_EQ(events.back().error->kind(), Case::scanningEndedUnexpectedly);
    EXPECT_EQ(events.back().peripherals.size(), 1u);
    const auto count = events.size();
    stack().setRadioState(BleManagerState::poweredOn);
    drain();
    EXPECT_EQ(events.size(), count);
    EXPECT_FALSE(central().isScanning());
}

// There is no scanStarted here, just one scanStopped. The state used is unsupported, so the reason
// has to follow the actual state and cannot be fixed to poweredOff.
TEST_P(ScanTest, ScanWhilePoweredOffStopsWithBluetoothUnavailable) {
    stack().setRadioState(BleManagerState::unsupported);
    drain();
    central().scanForPeripherals(std::nullopt, std::nullopt, 5, recorder());
    drain();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, PeripheralScanResult::Kind::scanStopped);
    EXPECT_EQ(events[0].error->reason(), Reason::unsupported);
}

// Checks the text record: one entry per device, a blank line between entries, no newline at the
// end, and nothing added once the scan has stopped.
TEST_P(ScanTest, RecordOfFoundDevicesIsSavedAtomicallyWithOneBlankLineBetweenEntries) {
    char pattern[] = "/tmp/kx_ble_record_XXXXXX";
    // mkdtemp overwrites the X characters in place, so the template has to be a writable array.
    // Each run gets a folder of its own.
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::filesystem::path folder = pattern;
    const auto file = folder / "last_found_ble_devices.txt";

    central().saveDebugFoundBleDevices(file);
    EXPECT_EQ(std::filesystem::file_size(file), 0u);

    auto monitor = addHeartRateMonitor();
    stack().addDevice(platform::SimulatedScenarios::heartRateMonitor("Other"));
    central().scanForPeripherals(std::nullopt, std::nullopt, 5, recorder());
    drain();
    central().stopScan();
    drain();
    monitor->advertise();  // after the stop: not recorded
    drain();
    central().saveDebugFoundBleDevices(file);
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    const std::string saved = text.str();
    // Searching again from just past the first separator shows that there is no second one, and so
    // exactly two entries.
    const auto separator = saved.find("\n\n");
    ASSERT_NE(separator, std::string::npos);
    EXPECT_EQ(saved.find("\n\n", separator + 2), std::string::npos);
    EXPECT_EQ(saved.rfind("PERIPHERAL: ", 0), 0u);
    // The dot does not match a line break, so ADV DATA has to stay on one line and end in a
    // closing parenthesis. Either name is accepted, as the order of the entries is left open.
    const std::regex entry(R"(PERIPHERAL: <BlePeripheral: [0-9A-F-]{36}, name = (HRM|Other), state = disconnected>\n)"
                           R"(\tADV DATA: .*\)\n\tLAST TIME: \d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2})");
    EXPECT_TRUE(std::regex_match(saved.substr(0, separator), entry)) << saved;
    EXPECT_TRUE(std::regex_match(saved.substr(separator + 2), entry)) << saved;
    EXPECT_NE(saved.find("\n\tADV DATA: "), std::string::npos);
    EXPECT_NE(saved.back(), '\n');
    EXPECT_EQ(central().centralProxy().debugFoundBleDevices().size(), 2u);

    // The parent folder does not exist, and the failed write has to surface as a platform::Error.
    EXPECT_THROW(central().saveDebugFoundBleDevices(folder / "missing" / "x.txt"), platform::Error);
    std::filesystem::remove_all(folder);
}

// Lookup by identifier skips short UUIDs, given as text or as a value, without failing the rest:
// one full identifier together with 180F yields one peripheral.
TEST_P(CentralTest, RetrievalTakesFullIdentifiersOnly) {
    auto device = addHeartRateMonitor();
    EXPECT_TRUE(central().retrieveCBPeripherals({"180D"}).empty());
    EXPECT_TRUE(central().retrieveCBPeripherals({BleUuid::from16(0x180D)}).empty());
    auto found = central().retrievePeripherals({device->identifier().fullString(), "180F"});
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0]->identifier(), device->identifier());

    // Lookup of connected peripherals goes by service and does accept short UUIDs. The device
    // appears once it is connected, and an empty list matches nothing rather than everything.
    EXPECT_TRUE(central().retrieveConnectedPeripherals({"180D"}).empty());
    auto connect = outcome<void>();
    central().connect(cbPeripheralOf(*device), 10, sink(connect));
    drain();
    EXPECT_EQ(central().retrieveConnectedPeripherals({"180D"}).size(), 1u);
    EXPECT_TRUE(central().retrieveConnectedPeripherals({"1801"}).empty());
    EXPECT_TRUE(central().retrieveConnectedPeripherals({}).empty());
}

// A derived fixture does not bring its base's tests along, and a TEST_P body runs only in an
// instantiated suite, so both names need a line here.
KX_BLUETOOTH_STACKS(CentralTest);
KX_BLUETOOTH_STACKS(ScanTest);

} // namespace
} // namespace kx::testing
