#pragma once

#include "Tovo/Peers/KN2/KN2ModulePeer.hpp"
#include "Tovo/Sources/Transports/TWN4Transport.hpp"
#include "Tovo/Tests/BleTransports/BleTestFixture.hpp"
#include "Tovo/Tests/KN2/KN2DeviceFixture.hpp"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tovo::testing {

// The KN2 driver on a TWN4 transport over the simulated Bluetooth LE stack,
// the KN2 module peer on the other side.
class KN2PeerFixture : public BleTestFixture {
protected:
    void SetUp() override {
        BleTestFixture::SetUp();
        DeviceManagerDelegate::setShared(manager);
        peer = std::make_unique<peers::KN2ModulePeer>(world);
    }
    void TearDown() override {
        disconnectDevice(device);
        device.reset();
        peer.reset();
        DeviceManagerDelegate::setShared(nullptr);
        BleTestFixture::TearDown();
    }

    // Opens the link, then runs the device's connect with `wait` seconds for
    // the set-up.
    platform::Result<void> connect(const platform::Value::Dictionary& options, double wait) {
        auto link = open<TWN4Transport>(*peer->device());
        device = Device::make<RecordingKN2Device>("KN2-0001", std::optional<std::string>("KN2 reader"), link);
        device->setOptions(options);
        std::optional<platform::Result<void>> connected;
        device->connect([&connected](platform::Result<void> result) { connected = std::move(result); });
        step(0.5);
        for (double waited = 0.0; waited < wait; waited += 0.1) {
            step(0.1);
        }
        if (!runUntil([&] { return connected.has_value(); })) {
            return std::unexpected(platform::Error("test", 0, "not connected"));
        }
        return *connected;
    }

    // Connected in smart mode with the search loop off, the credential
    // upload answered: what the peer receives from here on is the test's.
    void connectWithoutLoop() {
        const auto connected = connect({{"constantReadMode", platform::Value(false)}}, 0.0);
        ASSERT_TRUE(connected) << connected.error().message();
        ASSERT_TRUE(runUntil([&] { return peer->commandCount("0502") == 1; }));
        platform::testing::settle();
        mark = peer->commands().size();
    }

    // The link's own queue arms its time-outs: let it go idle before the
    // clock moves.
    void step(double seconds) {
        platform::testing::settle();
        advance(seconds);
    }

    // The command lines the peer received since the last connectWithoutLoop
    // or markCommands.
    std::vector<std::string> commandsSinceMark() const {
        const auto& all = peer->commands();
        return {all.begin() + static_cast<std::ptrdiff_t>(std::min(mark, all.size())), all.end()};
    }
    void markCommands() { mark = peer->commands().size(); }

    // With the peer holding its answers: sends them one at a time until the
    // module has received a command that starts with `prefix`, whose answer
    // it still holds.
    void answerUntilReceived(const std::string& prefix) {
        while (peer->commandCount(prefix) == 0) {
            ASSERT_TRUE(runUntil([&] { return peer->heldAnswers() > 0 || peer->commandCount(prefix) > 0; }));
            if (peer->commandCount(prefix) == 0) {
                peer->sendHeldAnswer();
            }
        }
    }

    // Runs a tag or device operation until it completes; the results stay
    // valid for a completion that comes late.
    template <class T, class Operation>
    std::shared_ptr<Results<T>> run(Operation operation) {
        auto outcome = results<T>();
        operation(sink(outcome));
        runUntil([&] { return outcome->done(); });
        return outcome;
    }

    // A tag's read (offset and length play no part for these cards) and
    // NDEF write.
    std::shared_ptr<Results<void>> readTag(const std::shared_ptr<kn2::Tag>& tag, bool parseNdef) {
        return run<void>([&](auto done) { tag->readUserdata(parseNdef, 0, 0, done); });
    }
    std::shared_ptr<Results<void>> writeTag(const std::shared_ptr<kn2::Tag>& tag,
                                            const std::shared_ptr<NDEFMessage>& message) {
        return run<void>([&](auto done) { tag->write(message, done); });
    }
    // The failure message of a finished operation, or "no failure".
    static std::string failureOf(const std::shared_ptr<Results<void>>& outcome) {
        return outcome->done() && !outcome->first() ? outcome->first().error().message() : "no failure";
    }

    std::shared_ptr<KN2TestManager> manager = std::make_shared<KN2TestManager>();
    std::unique_ptr<peers::KN2ModulePeer> peer;
    std::shared_ptr<RecordingKN2Device> device;
    size_t mark = 0;
};

}  // namespace tovo::testing
