// A command that waits its turn behind one that timed out, while the device
// lets its link go: when its turn comes it finds the device without a link,
// and its caller hears that the device is not connected. The link the device
// had is opened again meanwhile, as a reconnect may open it, so that a
// command written to it would reach the scanner behind it.

#include "Platform/Dispatch/DispatchTesting.hpp"
#include "Tovo/Peers/Pexor/PexorBatchScannerPeer.hpp"
#include "Tovo/Peers/Pexor/PexorTriggerScannerPeer.hpp"
#include "Tovo/Peers/Serial/SmartZ90Peer.hpp"
#include "Tovo/Sources/Devices/PexorGQ3Device.hpp"
#include "Tovo/Sources/Devices/PexorT71Device.hpp"
#include "Tovo/Sources/Devices/SmartZ90Device.hpp"
#include "Tovo/Sources/TovoError.hpp"
#include "Tovo/Sources/Transports/PexorT71Transport.hpp"
#include "Tovo/Sources/Transports/SerialPortTransport.hpp"
#include "Tovo/Tests/BleTransports/BleTestFixture.hpp"
#include "Tovo/Tests/TestManager.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

namespace tovo {
namespace queued_command_after_disconnect_tests {
namespace {

using platform::Data;
using platform::Result;
using testing::BleTestFixture;

class QueuedCommandAfterDisconnect;

// One connected scanner and the link it came on.
struct Rig {
    // The peer, alive as long as the run.
    std::shared_ptr<void> keep;
    std::shared_ptr<Transport> link;
    std::shared_ptr<Device> device;
    // How long the first command waits for its answer.
    double answerTime = 0;
    // The commands the scanner heard so far.
    std::function<size_t()> heard;
    // The scanner answers no command from now on.
    std::function<void()> silence;
    // Opens the link again, without the device.
    std::function<bool()> reopen;
};

struct TurnRow {
    const char* name;
    std::function<Rig(QueuedCommandAfterDisconnect&)> connect;
    // One command of the driver's that awaits an answer.
    std::function<void(Device&, std::function<void(Result<void>)>)> ask;
    // How long that command waits for its answer, when not the rig's.
    std::optional<double> answerTime = std::nullopt;
    friend void PrintTo(const TurnRow& row, std::ostream* os) { *os << row.name; }
};

class QueuedCommandAfterDisconnect : public BleTestFixture, public ::testing::WithParamInterface<TurnRow> {
public:
    // Runs the device's connect sequence on an open link: its 0.5 s start on
    // the manual clock, then the set-up, which the scanner answers.
    bool connectDevice(const std::shared_ptr<Device>& device) {
        std::optional<Result<void>> connected;
        device->connect([&](Result<void> r) { connected = std::move(r); });
        advance(0.5);
        return runUntil([&] { return connected.has_value(); }) && connected->has_value();
    }

    static bool openSerial(const std::shared_ptr<Transport>& link) {
        std::optional<Result<void>> opened;
        link->connect([&](Result<void> r) { opened = std::move(r); });
        return platform::testing::runMainQueueUntil([&] { return opened.has_value(); }) && opened->has_value();
    }

    Rig t71() {
        auto peer = std::make_shared<peers::PexorBatchScannerPeer>(world);
        auto link = open<PexorT71Transport>(*peer->device());
        auto device = Device::make<PexorT71Device>("T71-Q", std::nullopt, link);
        EXPECT_TRUE(connectDevice(device));
        // The set-up's three commands and the download mode applied once
        // connected.
        EXPECT_TRUE(runUntil([&] { return peer->commands().size() == 4; }));
        return {.keep = peer,
                .link = link,
                .device = device,
                .answerTime = PexorT71Device::commandTimeout,
                .heard = [peer] { return peer->commands().size(); },
                .silence = [peer] { peer->silent = true; },
                .reopen = [this, peer, link] {
                    bool connected = false;
                    peripheralOf(*peer->device())->connect(5.0, [&](Result<void> r) { connected = r.has_value(); });
                    if (!runUntil([&] { return connected; })) {
                        return false;
                    }
                    std::optional<Result<void>> opened;
                    link->connect([&](Result<void> r) { opened = std::move(r); });
                    return runUntil([&] { return opened.has_value(); }) && opened->has_value();
                }};
    }

    Rig gq3() {
        peers::PexorTriggerScannerPeer::Settings settings;
        settings.answerSetupFallback = false;
        auto peer = std::make_shared<peers::PexorTriggerScannerPeer>(settings);
        auto link = SerialPortTransport::create(peer->slavePath());
        auto device = Device::make<PexorGQ3Device>("GQ3-Q", std::nullopt, link);
        EXPECT_TRUE(openSerial(link) && connectDevice(device));
        // The defaults applied once connected: constant mode off, two
        // commands without an answer.
        EXPECT_TRUE(runUntil([&] { return peer->commands().size() == 4; }));
        return {.keep = peer,
                .link = link,
                .device = device,
                .answerTime = link->readWriteTimeout(),
                .heard = [peer] { return peer->commands().size(); },
                .silence = [] {},
                .reopen = [link] { return openSerial(link); }};
    }

    Rig z90() {
        auto peer = std::make_shared<peers::SmartZ90Peer>();
        auto link = SerialPortTransport::create(peer->slavePath());
        auto device = Device::make<SmartZ90Device>("Z90-Q", std::nullopt, link);
        EXPECT_TRUE(openSerial(link) && connectDevice(device));
        // The set-up check and constant read switched on once connected.
        EXPECT_TRUE(runUntil([&] { return peer->commands().size() == 2; }));
        return {.keep = peer,
                .link = link,
                .device = device,
                .answerTime = link->readWriteTimeout(),
                .heard = [peer] { return peer->commands().size(); },
                // A NAK answers nothing.
                .silence = [peer] { peer->refuse = true; },
                .reopen = [link] { return openSerial(link); }};
    }

protected:
    testing::TestManagerScope managerScope;
};

TEST_P(QueuedCommandAfterDisconnect, EndsNotConnectedAndNothingIsWrittenToTheOldLink) {
    const auto& row = GetParam();
    Rig rig = row.connect(*this);
    ASSERT_EQ(rig.device->state(), ConnectionState::connected);
    rig.silence();
    const size_t heard = rig.heard();

    auto first = testing::results<void>();
    auto queued = testing::results<void>();
    row.ask(*rig.device, testing::sink(first));
    row.ask(*rig.device, testing::sink(queued));
    ASSERT_TRUE(runUntil([&] { return rig.heard() == heard + 1; })) << "the first command never went out";
    advance(row.answerTime.value_or(rig.answerTime));
    ASSERT_TRUE(platform::testing::settle());
    ASSERT_TRUE(first->done());
    EXPECT_TRUE(TovoError::is(first->first().error(), TovoErrorCode::deviceOperationTimeout))
        << first->first().error().description();
    ASSERT_FALSE(queued->done()) << "the queued command waits for the scanner to be quiet";

    disconnectDevice(rig.device);
    ASSERT_EQ(rig.device->transport(), nullptr);
    ASSERT_TRUE(rig.reopen());
    for (int step = 0; step < 10 && !queued->done(); ++step) {
        advance(LateAnswerWait::quietTime);
        ASSERT_TRUE(platform::testing::settle());
    }
    ASSERT_TRUE(queued->done());
    ASSERT_FALSE(queued->first().has_value());
    EXPECT_TRUE(TovoError::is(queued->first().error(), TovoErrorCode::deviceNotConnected))
        << queued->first().error().description();
    ASSERT_TRUE(platform::testing::settle());
    EXPECT_EQ(rig.heard(), heard + 1) << "the queued command was written to the link the device let go";
    EXPECT_EQ(first->values.size() + queued->values.size(), 2u);
    rig.link->disconnect(nullptr);
    drain();
}

void toVoid(const std::function<void(Result<void>)>& done, const Result<Data>& result) {
    done(result ? Result<void>() : Result<void>(std::unexpected(result.error())));
}

INSTANTIATE_TEST_SUITE_P(
    Drivers, QueuedCommandAfterDisconnect,
    ::testing::Values(
        TurnRow{"PexorT71ClearMemory", [](QueuedCommandAfterDisconnect& test) { return test.t71(); },
                [](Device& device, std::function<void(Result<void>)> done) {
                    static_cast<PexorT71Device&>(device).clearScannerMemory(std::move(done));
                }},
        // The stored list's download takes its turn like any command.
        TurnRow{"PexorT71Download", [](QueuedCommandAfterDisconnect& test) { return test.t71(); },
                [](Device& device, std::function<void(Result<void>)> done) {
                    static_cast<PexorT71Device&>(device).readScansFromDeviceMemory(std::move(done));
                },
                PexorT71Device::downloadTimeout},
        // The set-up's fallback command, which this scanner leaves unanswered.
        TurnRow{"PexorGQ3SetUpFallback", [](QueuedCommandAfterDisconnect& test) { return test.gq3(); },
                [](Device& device, std::function<void(Result<void>)> done) {
                    static_cast<PexorGQ3Device&>(device).sendCommand(
                        Data::fromHex("1B4250530D"), [](const Data& answer) { return !answer.empty(); },
                        [done = std::move(done)](Result<Data> result) { toVoid(done, result); });
                }},
        TurnRow{"SmartZ90ConstantReadOff", [](QueuedCommandAfterDisconnect& test) { return test.z90(); },
                [](Device& device, std::function<void(Result<void>)> done) {
                    device.enableConstantMode(false, std::move(done));
                }}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace queued_command_after_disconnect_tests
}  // namespace tovo
