/*
 * Exercises DunlinTransport first as plain text parsing (addresses, prompts, device ids, settings)
 * and then as a live link to a WifiModulePeer on the loopback. The fixture's connect() takes the
 * port from whichever peer is in place, so a test that needs a peer with other settings must
 * replace it before connecting. Completions land in local optionals, and each test runs the main
 * queue until its optional is filled before it relies on the outcome. The backpressure test does
 * the opposite for a while and leaves the main queue alone, to see that reading stops.
 */
#include "Platform/Dispatch/DispatchTesting.hpp"
#include "Platform/Dispatch/ReadBackpressure.hpp"
#include "Tovo/Sources/Devices/Device.hpp"
#include "Tovo/Peers/Wifi/WifiModulePeer.hpp"
#include "Tovo/Sources/Internal/Streams/InputByteStream.hpp"
#include "Tovo/Sources/Internal/Streams/OutputByteStream.hpp"
#include "Tovo/Sources/TovoError.hpp"
#include "Tovo/Sources/Transports/DunlinTransport.hpp"
#include "Platform/Testing/CaseName.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

using platform::Data;
using namespace tovo;
namespace dt = platform::testing;

namespace {

struct AddressCase {
    std::string address;
    std::string host;
    // The port expected after parsing, so rows whose text holds no usable port carry the default
    // here.
    int64_t port;
};

class DunlinAddressTest : public ::testing::TestWithParam<AddressCase> {};

TEST_P(DunlinAddressTest, HostAndPortComeFromTheAddressText) {
    // The default of 5000 differs from the 2000 used in the table, so the result tells whether the
    // port came from the text or from the fallback.
    auto [host, port] = DunlinTransport::parseAddress(GetParam().address, 5000);
    EXPECT_EQ(host, GetParam().host);
    EXPECT_EQ(port, GetParam().port);
}

INSTANTIATE_TEST_SUITE_P(Addresses, DunlinAddressTest,
                         ::testing::Values(AddressCase{"192.168.1.20:2000", "192.168.1.20", 2000},
                                           AddressCase{"192.168.1.20", "192.168.1.20", 5000},
                                           AddressCase{"192.168.1.20:", "192.168.1.20", 5000},
                                           AddressCase{"192.168.1.20:ab", "192.168.1.20", 5000},
                                           AddressCase{"192.168.1.20:2000:3", "192.168.1.20", 5000},
                                           AddressCase{"module.local:-7", "module.local", 5000}),
                         [](const auto& info) {
                             std::string words;
                             for (const char c : info.param.address) {
                                 words += c == ':'   ? std::string(" colon ")
                                          : c == '.' ? std::string(" dot ")
                                          : c == '-' ? std::string(" minus ")
                                                     : std::string(1, c);
                             }
                             return platform::testing::caseName(words);
                         });

// The last bracketed piece decides: "<a><4.41>" completes and "<4.41><x>" does not. The brackets
// must hold a bare number, so a letter or a leading space inside them spoils the match, while text
// before the prompt and a space after it do no harm. The rows 0.1 and 0.05 lie on either side of
// the threshold.
TEST(DunlinPrompt, CompletesOnAVersionOfAtLeastOneTenth) {
    struct Case {
        std::string reply;
        bool complete;
    };
    for (const auto& c : std::vector<Case>{{"<4.41>", true},
                                           {"get mac\r\n\r\nMac Addr=1\r\n<4.41> ", true},
                                           {"<0.1>", true},
                                           {"<0.05>", false},
                                           {"4.41>", false},
                                           {"<4.41", false},
                                           {"<4.41x>", false},
                                           {"< 4.41>", false},
                                           {"<a><4.41>", true},
                                           {"<4.41><x>", false}}) {
        EXPECT_EQ(DunlinTransport::promptMatches(Data::fromString(c.reply)), c.complete) << c.reply;
    }
}

TEST(DunlinDeviceId, LongModuleIdsAreShortened) {
    // The 26 characters shrink to the "Dunlin" prefix, a dash and the last four characters.
    EXPECT_EQ(DunlinTransport::shortenedDeviceId("Dunlin0123456789ABCDEF1234"), "Dunlin-1234");
    // At 21 characters the id is left alone although its prefix fits.
    EXPECT_EQ(DunlinTransport::shortenedDeviceId("Dunlin0123456789ABCDE"), "Dunlin0123456789ABCDE");
    // This id is as long as the first one, so it shows that length alone does not cause
    // shortening; the prefix must match too.
    EXPECT_EQ(DunlinTransport::shortenedDeviceId("Other-0123456789ABCDEF1234"), "Other-0123456789ABCDEF1234");
}

TEST(DunlinSettings, AFirmwareLineWithoutVersionStillLetsThePairsBeRead) {
    // The parse methods work on the text they are handed, so this transport is never connected and
    // its address does not matter.
    auto transport = DunlinTransport::create("127.0.0.1", 1);
    // The line where a version could stand yields no firmware, yet the DeviceId pair after it must
    // still be read, and a key with an empty value must not upset the parsing.
    transport->parseSettings("get e\r\n\r\nNo version here\r\nDeviceId=Dunlin0123456789ABCDEF1234\r\nEmpty=\r\n");
    EXPECT_FALSE(transport->firmware());
    EXPECT_EQ(transport->deviceId(), "Dunlin-1234");
    // The firmware text ends at the comma, so the date behind it is dropped.
    transport->parseSettings("get e\r\n\r\nDunlin Ver 4.41 N6, 04-10-2019\r\n");
    EXPECT_EQ(transport->firmware(), "Dunlin Ver 4.41 N6");
    transport->parseMac("get mac\r\n\r\nMac Addr=00:06:66:aa:bb:cc\r\n<4.41> ");
    EXPECT_EQ(transport->deviceMac(), "00:06:66:aa:bb:cc");
}

class DunlinTransportTest : public ::testing::Test {
protected:
    // The drain comes after the disconnect so that blocks queued by the disconnect run while the
    // fixture's members still exist.
    void TearDown() override {
        if (transport) {
            transport->disconnect(nullptr);
        }
        dt::drainMainQueue();
    }

    platform::Result<void> connect() {
        transport = DunlinTransport::create("127.0.0.1:" + std::to_string(peer->port()), 5000);
        std::optional<platform::Result<void>> result;
        transport->connect([&](platform::Result<void> r) { result = r; });
        EXPECT_TRUE(dt::runMainQueueUntil([&] { return result.has_value(); }));
        // If the wait timed out the optional is empty; the caller then gets a default error
        // instead of a read from an empty optional.
        return result.value_or(std::unexpected(platform::Error()));
    }

    // Works for any completion that stores its result in a captured optional; the value is
    // returned by copy, so the slot can be inspected again afterwards.
    template <class T>
    T waitFor(std::optional<T>& slot) {
        EXPECT_TRUE(dt::runMainQueueUntil([&] { return slot.has_value(); }));
        return *slot;
    }

    // Declared before the transport, so the fixture lets go of the transport first and of the peer
    // last.
    std::unique_ptr<peers::WifiModulePeer> peer = std::make_unique<peers::WifiModulePeer>();
    std::shared_ptr<DunlinTransport> transport;
};

TEST_F(DunlinTransportTest, ConnectsOverLoopbackAndCarriesBytesBothWays) {
    auto result = connect();
    ASSERT_TRUE(result.has_value()) << result.error().description();
    EXPECT_EQ(transport->state(), ConnectionState::connected);
    EXPECT_EQ(transport->stateFlags().description(), "In: \u2713, Out: \u2713, Accept: \u2713, Setup: \u2713, Done: \u2713");
    // The identifier equals one made from the host alone; the port given in the address plays no
    // part in it.
    EXPECT_EQ(transport->identifier(), DeviceIdentifier::dunlin("127.0.0.1"));

    std::optional<platform::Result<Data>> sent;
    // Without a reply matcher the completion reports the write and waits for no answer, which is
    // why arrival at the peer is checked separately below.
    transport->send(Data::fromString("scan\r"), nullptr, [&](platform::Result<Data> r) { sent = r; });
    ASSERT_TRUE(waitFor(sent).has_value());
    ASSERT_TRUE(peer->waitForReceived(5));
    EXPECT_EQ(peer->received(), Data::fromString("scan\r"));

    ASSERT_TRUE(peer->waitForClient());
    peer->sendToHost(Data::fromString("0123456789012\r"));
    // Thirteen digits and a carriage return make 14 bytes. No request is waiting for them, so they
    // gather in receivedData().
    ASSERT_TRUE(dt::runMainQueueUntil([&] { return transport->receivedData().size() >= 14; }));
    EXPECT_EQ(transport->receivedData(), Data::fromString("0123456789012\r"));

    std::optional<platform::Result<void>> again;
    // A second connect on a live link must report an error through its completion, not stay silent
    // or start over.
    transport->connect([&](platform::Result<void> r) { again = r; });
    auto second = waitFor(again);
    ASSERT_FALSE(second.has_value());
    EXPECT_EQ(second.error().code(), static_cast<int64_t>(TovoErrorCode::deviceUnknownCommand));
}

// Takes every delivery of the link whole, as a device that keeps up would.
class TakingDevice : public Device {
public:
    using Device::Device;
    void transportReceiveNewData() override {
        auto link = transport();
        if (!link) {
            return;
        }
        Data bytes;
        // What the callback returns becomes the new buffer, so returning empty Data takes
        // everything and the next delivery holds only newer bytes.
        link->updateReceivedData([&](Data buffer) {
            bytes = std::move(buffer);
            return Data();
        });
        // Because each call empties the buffer, this size is what piled up since the call before,
        // which is the amount the limit is meant to bound.
        largestDelivery = std::max(largestDelivery, bytes.size());
        taken.append(bytes);
    }

    Data taken;
    size_t largestDelivery = 0;
};

// A module that sends faster than the main queue takes its bytes: the link
// reads no more than the limit (and the chunk that crossed it) before the
// main queue has caught up, so the rest waits in the socket rather than in
// memory; every byte then arrives, in order.
TEST_F(DunlinTransportTest, AMainQueueThatFallsBehindStopsTheReadingUntilItCatchesUp) {
    ASSERT_TRUE(connect().has_value());
    auto device = Device::make<TakingDevice>("Module", std::optional<std::string>("Module"), transport);
    ASSERT_TRUE(peer->waitForClient());
    constexpr size_t total = 2 * 1024 * 1024;
    Data sent;
    // Each record is a 13-digit number one higher than the last plus a carriage return, so a lost,
    // doubled or swapped block shows in the comparison. Records are 14 bytes and the loop stops
    // once 2,097,152 is reached, giving 149,797 records and 2,097,158 bytes; later checks
    // therefore use sent.size(), not total.
    for (size_t i = 0; sent.size() < total; ++i) {
        sent.append(Data::fromString(std::to_string(4'000'000'000'000 + i) + "\r"));
    }
    std::atomic<bool> written = false;
    // Sending needs its own thread because it can block until the host reads, and the host reads
    // on only when this thread runs the main queue.
    std::thread writer([&] {
        peer->sendToHost(sent);
        written = true;
    });
    // Nothing drains the main queue while the module sends, for as long as
    // the loopback holds what it sent.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Either way out is acceptable: the loopback may have swallowed everything, or the writer is
    // still blocked when the time is up.
    while (!written && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const bool all = dt::runMainQueueUntil([&] { return device->taken.size() >= sent.size(); }, 60.0);
    // Joining before the main queue has run could hang, as the writer may be waiting for room that
    // only the deliveries above create.
    writer.join();
    ASSERT_TRUE(all) << device->taken.size() << " of " << sent.size() << " bytes";
    EXPECT_TRUE(device->taken == sent) << "bytes lost or out of order";
    EXPECT_LE(device->largestDelivery, platform::ReadBackpressure::defaultLimit + StreamTransport::readChunk);
    // Done here and not left to TearDown, which runs only after the local device reference is
    // gone.
    transport->disconnect(nullptr);
    dt::drainMainQueue();
}

TEST_F(DunlinTransportTest, ARefusedConnectionFailsTheAttempt) {
    int port = peer->port();
    // The port is noted first, then the peer is destroyed so that nobody listens on that port any
    // more.
    peer.reset();
    transport = DunlinTransport::create("127.0.0.1", port);
    std::optional<platform::Result<void>> result;
    transport->connect([&](platform::Result<void> r) { result = r; });
    auto outcome = waitFor(result);
    ASSERT_FALSE(outcome.has_value());
    // The system's error number arrives unchanged as the error code.
    EXPECT_EQ(outcome.error().code(), ECONNREFUSED);
    EXPECT_EQ(transport->state(), ConnectionState::disconnected);
    EXPECT_EQ(transport->inputStream()->status(), ByteStream::Status::closed);
}

TEST_F(DunlinTransportTest, SwitchesToCommandModeReadsTheDeviceInformationAndLeaves) {
    ASSERT_TRUE(connect().has_value());
    std::optional<platform::Result<void>> command;
    transport->setMode(DunlinTransport::Mode::command, [&](platform::Result<void> r) { command = r; });
    ASSERT_TRUE(waitFor(command).has_value());
    EXPECT_EQ(transport->currentMode(), DunlinTransport::Mode::command);
    // Comparing all received bytes shows that the escape goes out bare, with no line ending or
    // other command around it.
    EXPECT_EQ(peer->received(), Data::fromString("%%%"));

    std::optional<platform::Result<void>> info;
    transport->readDeviceInfo([&](platform::Result<void> r) { info = r; });
    ASSERT_TRUE(waitFor(info).has_value());
    EXPECT_EQ(transport->firmware(), "Dunlin Ver 4.41 N6");
    EXPECT_EQ(transport->deviceId(), "Dunlin-1234");
    EXPECT_EQ(transport->deviceMac(), "00:06:66:aa:bb:cc");

    std::optional<platform::Result<void>> data;
    transport->setMode(DunlinTransport::Mode::data, [&](platform::Result<void> r) { data = r; });
    ASSERT_TRUE(waitFor(data).has_value());
    EXPECT_EQ(transport->currentMode(), DunlinTransport::Mode::data);
    // Asked of the peer as well, since currentMode() alone would only show what the transport
    // believes.
    EXPECT_FALSE(peer->inCommandMode());
}

TEST_F(DunlinTransportTest, AReplyWithAnErrorFailsTheCommand) {
    // Replaced before connect(), which reads the port of the current peer. The escape sequence
    // does not use up the failure: the mode switch succeeds and the getE command is the one that
    // fails.
    peer = std::make_unique<peers::WifiModulePeer>(peers::WifiModulePeer::Settings{.failNextCommand = true});
    ASSERT_TRUE(connect().has_value());
    std::optional<platform::Result<void>> command;
    transport->setMode(DunlinTransport::Mode::command, [&](platform::Result<void> r) { command = r; });
    ASSERT_TRUE(waitFor(command).has_value());
    std::optional<platform::Result<void>> result;
    transport->send(DunlinTransport::Command::getE, DunlinTransport::Response::prompt,
                    [&](platform::Result<void> r) { result = r; });
    auto outcome = waitFor(result);
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error().code(), static_cast<int64_t>(TovoErrorCode::transportError));
    EXPECT_NE(outcome.error().message().find("ERR:"), std::string::npos);
}

TEST_F(DunlinTransportTest, AnUnansweredEscapeIsFollowedByTheSecondOne) {
    // This peer answers only to '$', so the transport's first escape, "%%%", stays without a
    // reply.
    peer = std::make_unique<peers::WifiModulePeer>(peers::WifiModulePeer::Settings{.escape = '$'});
    ASSERT_TRUE(connect().has_value());
    // Installed after connecting, so only the mode switch depends on time that the test moves by
    // hand.
    dt::ManualClockScope clock;
    std::optional<platform::Result<void>> command;
    transport->setMode(DunlinTransport::Mode::command, [&](platform::Result<void> r) { command = r; });
    // The third byte goes out only after its time-out was armed.
    ASSERT_TRUE(dt::runMainQueueUntil([&] { return peer->received().size() >= 3; }));
    clock.advance(transport->readWriteTimeout());
    ASSERT_TRUE(waitFor(command).has_value());
    EXPECT_EQ(peer->received(), Data::fromString("%%%$$$"));
    EXPECT_EQ(transport->currentMode(), DunlinTransport::Mode::command);
}

TEST_F(DunlinTransportTest, TheModuleHangingUpClosesTheLink) {
    ASSERT_TRUE(connect().has_value());
    // A TCP connect can succeed on the host before the peer has accepted the connection, and
    // hanging up needs an accepted one.
    ASSERT_TRUE(peer->waitForClient());
    peer->hangUp();
    ASSERT_TRUE(dt::runMainQueueUntil([&] { return transport->state() == ConnectionState::disconnected; }));
    EXPECT_EQ(transport->outputStream()->status(), ByteStream::Status::closed);
}

} // namespace
