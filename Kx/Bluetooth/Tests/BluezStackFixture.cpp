/*
 * Runs the shared test bodies against the BlueZ backend, with a scripted peer on a private D-Bus
 * playing bluetoothd and the devices. The fixture installs the stack over that bus,
 * BluezTestDevice translates the tests' device calls into the peer's, and a table lists the bodies
 * this setup cannot play. Bus traffic is pumped by settle, while time-outs follow a manual clock
 * that moves only through advance. setUp has to come before devices are added or time is moved,
 * because it creates the peer, the bus and the clock.
 */
#include "Kx/Bluetooth/Tests/BleStackFixture.hpp"

#include "Platform/BleStack/BleStack.hpp"
#include "Platform/Bluez/BluezBleStack.hpp"
#include "Platform/Bluez/BluezBus.hpp"
#include "Platform/Bluez/BluezCentralManager.hpp"
#include "Platform/Bluez/Testing/BluezPeer.hpp"
#include "Platform/Bluez/Testing/BluezPeerDevice.hpp"
#include "Platform/Dispatch/DispatchTesting.hpp"
#include "Platform/Testing/PrivateBus.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <utility>

namespace kx::testing {
namespace bluez_stack_fixture_detail {
namespace {

using platform::testing::BluezPeer;
using platform::testing::BluezPeerDevice;

// Bodies that ask for what BlueZ's D-Bus interface cannot show, and why.
constexpr std::pair<std::string_view, std::string_view> inexpressible[] = {
    {"CentralTest.AsyncStateWaitsForTheFirstSettledState/",
     "bluetoothd reports an adapter's state at once: there is no unknown state to wait through"},
    {"CentralTest.ConnectWaitsForTheFirstStateReport/",
     "bluetoothd reports an adapter's state at once: there is no unknown state to wait through"},
    {"ScanTest.ScanWhilePoweredOffStopsWithBluetoothUnavailable/",
     "the peer cannot take the adapter away while the test runs"},
    {"CentralTest.RequestedAndUnrequestedDisconnections/",
     "BlueZ does not say why a link dropped: every drop reads as the peripheral's"},
    {"CentralTest.ADisconnectTimesOutAndASecondOneWhileDisconnectingSucceedsAtOnce/",
     "answer delays on the test's clock: bluetoothd answers on its own time"},
    {"PeripheralTest.KnownServicesAreNotDiscoveredAgainButAnAbsentOrEmptyListIs/",
     "BlueZ resolves services once on connecting; discovery reads the object tree and sends nothing"},
    {"PeripheralTest.ReadsOfOneCharacteristicRunOneAtATimeAndOthersRunBesideThem/",
     "answer delays on the test's clock: bluetoothd answers on its own time"},
    {"PeripheralTest.QueuedReadsOnADroppedLinkFailTenSecondsApart/",
     "answer delays on the test's clock: bluetoothd answers on its own time"},
    {"PeripheralTest.ALateAnswerNeverFinishesTheNextRequest/",
     "answer delays on the test's clock: bluetoothd answers on its own time"},
    {"PeripheralTest.ANotificationDuringAReadIsStillANotification/",
     "answer delays on the test's clock: bluetoothd answers on its own time"},
    {"PeripheralTest.NameAndServiceChangesArePosted/",
     "a changed GATT table reaches BlueZ's clients as new objects, not as a service-change event"},
    {"PeripheralAwaitableTest.ConnectWithoutATimeOutWaitsForTheOutcome/",
     "answer delays on the test's clock: bluetoothd answers on its own time"},
    {"CentralTest.AFailedConnectReportsThePlatformErrorOrTheUnknownReason/",
     "BlueZ always names the reason of a failed connect"},
    {"CentralTest.StateChangesArePostedWithTheState/", "BlueZ reports the adapter's power only when it changes"},
    {"PeripheralTest.AColdReadConnectsDiscoversAndReads/",
     "BlueZ resolves services once on connecting; discovery reads the object tree and sends nothing"},
    {"PeripheralTest.AnObjectOfAnotherPeripheralActsThroughItsUuids/",
     "BlueZ resolves services once on connecting; discovery reads the object tree and sends nothing"},
    {"PeripheralTest.TheConnectStepPassesTheCentralsErrorOn/", "BlueZ always names the reason of a failed connect"},
    {"PeripheralTest.UnansweredRequestsTimeOutOneAfterAnotherPerQueue/",
     "the signal strength is BlueZ's last RSSI property: no request is sent that could go unanswered"},
    {"PeripheralTest.AnAcknowledgedWriteCompletesAfterTheNextWriteWasIssued/",
     "the peer counts a request when it arrives over the bus, which may be after the layer's next turn"},
    {"PeripheralTest.DescriptorValuesAreDecoded/",
     "BlueZ hands descriptors over as bytes, so a value of the wrong kind cannot reach the layer"},
};

// One daemon for the whole run: each test gets its own bluetoothd on it.
platform::testing::PrivateBus& sharedBus() {
    // Built on the first call and kept for the rest of the process, so each fixture joins the same
    // bus and has to remove its own peer before the next one begins.
    static platform::testing::PrivateBus bus;
    return bus;
}

// Adapts the peer's device to the interface the tests use. Where the peer has no counterpart, a
// call either fails the test, as a response delay or a changed GATT table does, or drops what
// cannot be expressed, as with the error given to dropConnection.
class BluezTestDevice final : public BleTestDevice {
public:
    BluezTestDevice(std::shared_ptr<BluezPeerDevice> device, platform::BleUuid identifier)
        : device_(std::move(device)),
          identifier_(identifier) {}

    platform::BleUuid identifier() const override { return identifier_; }
    void setConnectBehaviour(ConnectBehaviour behaviour) override {
        switch (behaviour) {
        case ConnectBehaviour::accept:
            device_->setConnectBehaviour(BluezPeerDevice::ConnectBehaviour::accept);
            break;
        case ConnectBehaviour::stayPending:
            device_->setConnectBehaviour(BluezPeerDevice::ConnectBehaviour::stayPending);
            break;
        case ConnectBehaviour::fail:
            device_->setConnectBehaviour(BluezPeerDevice::ConnectBehaviour::fail);
            break;
        }
    }
    void setSilent(bool silent) override { device_->setSilent(silent); }
    void setResponseDelay(double seconds) override {
        EXPECT_EQ(seconds, 0) << "the peer cannot delay answers on the test's clock";
    }
    // Only the message reaches the peer, so a test cannot count on the error's domain or code
    // coming back.
    void failNextWrite(platform::Error error) override { device_->failNextWrite(error.message()); }
    void dropConnection(std::optional<platform::Error>) override { device_->dropConnection(); }
    void notify(const platform::BleUuid& service, const platform::BleUuid& characteristic,
                const platform::Data& value) override {
        device_->notify(service, characteristic, value);
    }
    void setName(std::optional<std::string> name) override { device_->setName(std::move(name)); }
    void setDescriptorValue(const platform::BleUuid& service, const platform::BleUuid& characteristic,
                            const platform::BleUuid& descriptor, platform::Value value) override {
        device_->setDescriptorValue(service, characteristic, descriptor, std::move(value));
    }
    void modifyServices() override { ADD_FAILURE() << "the peer cannot change its GATT table"; }
    void setRssi(int rssi) override { device_->setRssi(rssi); }
    void advertise() override { device_->advertise(); }
    void setWriteHandler(std::function<void(BleTestDevice&, const Write&)> handler) override {
        // The callback refers to this object, which must therefore outlive any write the peer may
        // still report. The handler is given the tests' device and a converted write in place of
        // the peer's own types.
        device_->setWriteHandler(
            [this, handler](BluezPeerDevice&, const BluezPeerDevice::Write& write) { handler(*this, convert(write)); });
    }
    std::vector<Write> writes() const override {
        std::vector<Write> list;
        for (const auto& write : device_->writes()) {
            // The peer keeps descriptor writes in the same list; they are left out because the
            // tests' Write names only a characteristic.
            if (!write.descriptor) {
                list.push_back(convert(write));
            }
        }
        return list;
    }
    size_t connectAttempts() const override { return device_->connectAttempts(); }
    size_t gattRequests() const override { return device_->gattRequests(); }
    size_t serviceDiscoveries() const override { return 0; }
    size_t cancelledConnections() const override { return device_->disconnects(); }

private:
    static Write convert(const BluezPeerDevice::Write& write) {
        // The peer gives the type as text: "command" becomes a write without response, and any
        // other text counts as one with a response.
        return Write{write.characteristic, write.value,
                     write.type == "command" ? platform::BleWriteType::withoutResponse
                                             : platform::BleWriteType::withResponse};
    }

    std::shared_ptr<BluezPeerDevice> device_;
    platform::BleUuid identifier_;
};

class BluezStackFixture final : public BleStackFixture {
public:
    std::string name() const override { return "bluez"; }
    void setUp(platform::BleManagerState initial) override {
        // The clock is replaced first, so that timers made by the stack already run on manual
        // time.
        clock_ = std::make_unique<platform::testing::ManualClockScope>();
        auto address = sharedBus().address();
        ASSERT_TRUE(address.has_value()) << "dbus-daemon did not start";
        peer_ = std::make_unique<BluezPeer>(*address);
        ASSERT_TRUE(peer_->isReady());
        // Only poweredOff is acted on; for any other initial state the adapter stays as the peer
        // started it.
        if (initial == platform::BleManagerState::poweredOff) {
            peer_->setPowered(false);
        }
        bus_ = platform::BluezBus::open(*address);
        ASSERT_TRUE(bus_ && bus_->isServiceRunning());
        platform::BleStack::setCurrent(std::make_shared<platform::BluezBleStack>(bus_));
    }
    void tearDown() override {
        // setUp returns early when an assertion fails, and settle dereferences the bus, so it is
        // pumped only when there is one.
        if (bus_) {
            settle();
        }
        platform::testing::drainMainQueue();
        // What setUp created is released in reverse order: stack, bus, peer, clock. The stack was
        // built on the bus, so it is uninstalled before the bus is let go.
        platform::BleStack::setCurrent(nullptr);
        bus_.reset();
        peer_.reset();
        clock_.reset();
    }
    void setRadioState(platform::BleManagerState state) override {
        switch (state) {
        case platform::BleManagerState::poweredOn:
            // Restarting first brings the peer back if an earlier change to resetting has stopped
            // it; the adapter is then powered explicitly.
            peer_->restart();
            peer_->setPowered(true);
            break;
        case platform::BleManagerState::poweredOff:
            peer_->setPowered(false);
            break;
        case platform::BleManagerState::resetting:
            peer_->stop();
            break;
        default:
            ADD_FAILURE() << "bluetoothd cannot report this state";
            break;
        }
    }
    std::shared_ptr<BleTestDevice> addDevice(platform::SimulatedDeviceSpec spec) override {
        char address[18];
        // The counter fills the last two bytes, high byte first: 1 gives 00 and 01, 258 gives 01
        // and 02. One fixture can add 65,536 devices before the masks make an address repeat.
        std::snprintf(address, sizeof address, "C0:FF:EE:00:%02X:%02X", (nextDevice_ >> 8) & 0xFF, nextDevice_ & 0xFF);
        ++nextDevice_;
        auto device = peer_->addDevice(std::move(spec), {address});
        // Lets the stack hear of the new device before a test looks it up.
        settle();
        return std::make_shared<BluezTestDevice>(
            device, platform::BluezCentralManager::identifierFor(peer_->adapterAddress(), address));
    }
    void advance(double seconds) override {
        // Messages already on the way are handled before the clock moves, so that timers they
        // start count from the old time; the second settle handles what the new time made due.
        settle();
        clock_->advance(seconds);
        settle();
    }
    // Draining the main queue alone would miss traffic still on the bus, so the pump replaces the
    // default.
    void settle() override { BluezPeer::pump(*bus_); }
    std::optional<std::string> cannotRun(std::string_view testName) const override {
        for (const auto& [name, reason] : inexpressible) {
            // A search, because the full name has a prefix before the table's entry and a stack
            // name after it. The slash that ends each entry marks the end of the test's name, so a
            // longer name is not skipped by mistake: "PeripheralTest.AColdRead/" would not match
            // "PeripheralTest.AColdReadConnectsDiscoversAndReads/bluez".
            if (testName.find(name) != std::string_view::npos) {
                return std::string(reason);
            }
        }
        return std::nullopt;
    }

private:
    std::unique_ptr<platform::testing::ManualClockScope> clock_;
    std::unique_ptr<BluezPeer> peer_;
    std::shared_ptr<platform::BluezBus> bus_;
    // Starts at 1 in each fixture, so the same sequence of devices gets the same addresses in
    // every test.
    int nextDevice_ = 1;
};

} // namespace
} // namespace bluez_stack_fixture_detail

std::unique_ptr<BleStackFixture> makeBluezStackFixture() {
    return std::make_unique<bluez_stack_fixture_detail::BluezStackFixture>();
}

} // namespace kx::testing
