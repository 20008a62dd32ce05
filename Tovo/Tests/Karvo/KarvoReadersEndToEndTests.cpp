/*
 * Drives whole readers against simulated hardware, from the link up to the scan that the manager
 * receives. The KD5 and KT1 readers talk over a pseudo-terminal, and the KPX reader polls for
 * cards over a simulated Bluetooth serial module. Time is a manual clock: a test lets the queues
 * settle, advances the clock, then looks at the result. Each fixture connects a device, presents a
 * card and checks what was delivered, and the line readers must also send the notify pattern back.
 * Devices are disconnected while the clock still exists, because their pending work depends on it.
 */
#include "Platform/Dispatch/DispatchTesting.hpp"
#include "Tovo/Peers/Karvo/KarvoLineReaderPeer.hpp"
#include "Tovo/Peers/Karvo/KpxReaderPeer.hpp"
#include "Tovo/Sources/Devices/KarvoKD5Device.hpp"
#include "Tovo/Sources/Devices/KarvoKPXDevice.hpp"
#include "Tovo/Sources/Devices/KarvoKT1Device.hpp"
#include "Tovo/Sources/Internal/KPX/KPXPoll.hpp"
#include "Tovo/Sources/Transports/QemConnTransport.hpp"
#include "Tovo/Sources/Transports/SerialPortTransport.hpp"
#include "Tovo/Tests/BleTransports/BleTestFixture.hpp"
#include "Tovo/Tests/DeviceList/BleDiscoveryFixture.hpp"
#include "Tovo/Tests/TestManager.hpp"

#include <gtest/gtest.h>

#include <iostream>
#include <string>
#include <vector>

namespace tovo {
namespace karvo_readers_end_to_end_tests {
namespace {

using platform::Data;
namespace dt = platform::testing;

KARVONotifySettings karvoEndToEndPattern() {
    return KARVONotifySettings(KARVONotifySettings::Kind::green, true, 5, 2, 3, true, 1, 1, 1);
}

// These are the command lines of the pattern above, LED first, and must be changed together with
// it: on 5, off 2, count 3 becomes 005,002,003.
const std::vector<Data> karvoEndToEndPatternLines{Data::fromString("$$$0,005,002,003\r"),
                                                  Data::fromString("$$$2,001,001,001\r")};

// A KT1 or KD5 reader on a pseudo-terminal, connected as the manager
// connects it.
class KarvoLineReaderEndToEndTest : public ::testing::Test {
protected:
    void TearDown() override {
        if (device && device->transport()) {
            std::optional<platform::Result<void>> closed;
            device->disconnect([&](platform::Result<void> r) { closed = std::move(r); });
            // The callback writes to a local variable, so leaving before it has run would let it
            // write to a variable that is gone.
            dt::runMainQueueUntil([&] { return closed.has_value(); });
        }
        dt::settle();
    }

    template <class Reader>
    std::shared_ptr<Reader> connectReader(const std::string& name) {
        auto transport = SerialPortTransport::create(peer.slavePath());
        EXPECT_TRUE(transport);
        std::optional<platform::Result<void>> opened;
        // The port is opened first, and the device is then built around an open transport and
        // connected in a second step.
        transport->connect([&](platform::Result<void> r) { opened = std::move(r); });
        EXPECT_TRUE(dt::runMainQueueUntil([&] { return opened.has_value(); }));
        auto reader = Device::make<Reader>(name, std::nullopt, transport);
        // Stored before connecting, so that TearDown closes the link even when a later expectation
        // fails.
        device = reader;
        std::optional<platform::Result<void>> connected;
        reader->connect([&](platform::Result<void> r) { connected = std::move(r); });
        // Settling first lets the connection get under way before the clock moves; the half second
        // then covers the timed part of the set-up.
        dt::settle();
        clock.advance(0.5);
        EXPECT_TRUE(dt::runMainQueueUntil([&] { return connected.has_value(); }));
        EXPECT_TRUE(connected && connected->has_value());
        // The pattern comes back after a scan only if the link is marked as supporting it and a
        // pattern is stored, so both are set here.
        reader->setSupportsKVN(true);
        reader->setOnScanKarvoNotify(karvoEndToEndPattern());
        return reader;
    }

    // The card the reader sends, as delivered out of the post-scan queue.
    std::optional<std::string> scanOf(const std::string& card) {
        // Without this reset a tag left from an earlier card would end the wait below at once.
        device->currentTag.reset();
        peer.presentCard(card);
        EXPECT_TRUE(dt::runMainQueueUntil([&] { return device->currentTag != nullptr; }));
        // The tag is known before it is delivered. The post-scan queue hands it on only after the
        // clock has moved.
        clock.advance(0.1);
        dt::settle();
        const auto& delivered = managerScope.manager->delivered;
        if (delivered.empty()) {
            // Returning nothing makes the caller's comparison fail cleanly, where back() on an
            // empty list would be undefined.
            return std::nullopt;
        }
        return delivered.back().first->data();
    }

    // The device is declared last and so destroyed first, while the peer, the manager scope and
    // the clock still exist.
    dt::ManualClockScope clock;
    testing::TestManagerScope managerScope;
    peers::KarvoLineReaderPeer peer;
    std::shared_ptr<Device> device;
};

TEST_F(KarvoLineReaderEndToEndTest, AKD5CardLineIsPostedAndThePatternComesBack) {
    connectReader<KarvoKD5Device>("KD5-0001");
    EXPECT_EQ(scanOf("1234"), "1234");
    EXPECT_EQ(peer.readLines(2), karvoEndToEndPatternLines);
}

TEST_F(KarvoLineReaderEndToEndTest, AKT1CardLineIsPostedAndThePatternComesBack) {
    connectReader<KarvoKT1Device>("KT1-0001");
    // The card's hex digits are posted in upper case, whatever case the reader sent.
    EXPECT_EQ(scanOf("04ab"), "04AB");
    EXPECT_EQ(peer.readLines(2), karvoEndToEndPatternLines);
    ASSERT_EQ(managerScope.manager->delivered.size(), 1u);
    EXPECT_EQ(managerScope.manager->delivered[0].first->dataLabel(), ScanDataType::csn);
}

TEST_F(KarvoLineReaderEndToEndTest, TheKT1ConsoleAnswersThroughTheLink) {
    auto reader = connectReader<KarvoKT1Device>("KT1-0001");
    const auto ask = [&](const std::string& request) {
        std::optional<platform::Result<Data>> reply;
        // The reply is complete only once the received bytes end with the console prompt, since it
        // may arrive in several pieces.
        reader->send(Data::fromString(request + "\r"),
                     [](const Data& bytes) { return bytes.hasSuffix(std::string_view(KT1Console::prompt)); },
                     [&](platform::Result<Data> r) { reply = std::move(r); });
        // The request has to reach the terminal before the peer is asked to read and answer it.
        dt::settle();
        EXPECT_EQ(peer.answerConsole(), request);
        EXPECT_TRUE(dt::runMainQueueUntil([&] { return reply.has_value(); }));
        // A failed or missing reply turns into a marker text, so the comparison fails with a
        // readable message instead of reading an absent value.
        return reply && reply->has_value() ? reply->value().utf8String() : std::string("<failed>");
    };
    // The console echoes the command ahead of its answer, and the prompt stays part of the reply.
    EXPECT_EQ(ask("rfid:cfg=2"), "rfid:cfg=2\n\n\rRF IDeas>");
    EXPECT_EQ(ask("rfid:cfg?"), "rfid:cfg?\n\n\r{2}\n\n\rRF IDeas>");
    // Console replies share the link with card lines and must not be taken for scans.
    EXPECT_TRUE(managerScope.manager->delivered.empty());
}

// The KPX reader behind the serial module on the simulated Bluetooth stack.
class KarvoKPXEndToEndTest : public testing::BleTestFixture {
protected:
    // The post-scan queue's timer runs on the clock that the base installs.
    void SetUp() override {
        BleTestFixture::SetUp();
        managerScope.emplace();
    }

    void TearDown() override {
        // The log is printed only for a failed test, with each line cut to 300 characters.
        if (HasFailure()) {
            for (const auto& line : logs()) {
                std::cout << line.substr(0, 300) << "\n";
            }
        }
        if (device) {
            // Ends the polling loop before the link goes away, so it does not start another poll.
            device->isPolling = false;
            if (device->transport()) {
                device->disconnect([](platform::Result<void>) {});
            }
            // Several short steps are used because work woken by one step may schedule more, which
            // needs a later step to finish.
            for (int step = 0; step < 4; ++step) {
                advance(1.0);
            }
            device.reset();
        }
        // The manager scope goes after the device and before the base's TearDown, the reverse of
        // the order in SetUp.
        managerScope.reset();
        BleTestFixture::TearDown();
    }

    // Moves the clock and lets every queue, the post-scan queue's too, run.
    void advanceSettled(double seconds) {
        advance(seconds);
        dt::settle();
    }

    // Optional because a plain member would be built with the fixture, before SetUp has installed
    // the clock.
    std::optional<testing::TestManagerScope> managerScope;
    std::shared_ptr<KarvoKPXDevice> device;
};

TEST_F(KarvoKPXEndToEndTest, ThePolledCardIsPostedInTheOptionsFormat) {
    peers::KpxReaderPeer peer(world);
    peer.presentCard(Data{0x12, 0x34, 0x56, 0x78});
    auto transport = open<QemConnTransport>(*peer.device());
    ASSERT_TRUE(transport);
    device = Device::make<KarvoKPXDevice>("KPX-0001", "karvo® KPX (0001)", transport);
    EXPECT_EQ(transport->readWriteTimeout(), 4.0);
    // Selects decimal output: the bytes 12 34 56 78, read as one number with the first byte
    // highest, are posted as 305419896.
    device->setOptions({{"csnOutputFormat", platform::Value(static_cast<int64_t>(ScanDataFormat::dec))}});

    std::optional<platform::Result<void>> connected;
    device->connect([&](platform::Result<void> r) { connected = std::move(r); });
    advance(0.5);
    ASSERT_TRUE(runUntil([&] { return connected.has_value(); }));
    ASSERT_TRUE(connected->has_value()) << connected->error().localizedDescription();
    EXPECT_TRUE(device->isPolling);
    ASSERT_TRUE(runUntil([&] { return device->currentTag != nullptr; }));
    advanceSettled(0.1);
    ASSERT_EQ(managerScope->manager->delivered.size(), 1u);
    EXPECT_EQ(managerScope->manager->delivered[0].first->data(), "305419896");
    EXPECT_EQ(peer.polls(), 1u);
    // Only the end of the written bytes is compared, as the set-up may have written others before
    // the poll.
    EXPECT_TRUE(peer.written().hasSuffix(KPXPoll::frame()));

    peer.removeCard();
    // One search interval brings exactly one more poll. With the card gone it logs that there is
    // no tag, and the delivered count stays at one.
    advanceSettled(device->tagSearchInterval);
    EXPECT_EQ(peer.polls(), 2u);
    EXPECT_TRUE(logged("[tovo] [KPX] POLL no tag"));
    EXPECT_EQ(managerScope->manager->delivered.size(), 1u);
}

TEST_F(KarvoKPXEndToEndTest, AnAnswerInPiecesAndASilentPollKeepTheLoopGoing) {
    peers::KpxReaderPeer peer(world);
    const Data card = peers::KpxReaderPeer::cardAnswer(Data{0xAB, 0xCD});
    // The first poll gets no bytes at all. The second gets its answer in pieces of 4, 5 and 5
    // bytes, which the reader must join before it can decode the card.
    peer.nextAnswers = {{}, {card.subdata(0, 4), card.subdata(4, 5), card.subdata(9, 5)}};
    auto transport = open<QemConnTransport>(*peer.device());
    ASSERT_TRUE(transport);
    device = Device::make<KarvoKPXDevice>("KPX-0001", std::nullopt, transport);
    std::optional<platform::Result<void>> connected;
    device->connect([&](platform::Result<void> r) { connected = std::move(r); });
    advance(0.5);
    ASSERT_TRUE(runUntil([&] { return connected.has_value(); }));
    ASSERT_TRUE(runUntil([&] { return peer.polls() == 1; }));
    // Long enough for the silent poll to give up with an error; the next poll must still follow
    // after the usual interval.
    advanceSettled(0.3);
    EXPECT_TRUE(logged("[tovo] [KPX] POLL error: "));
    advanceSettled(device->tagSearchInterval);
    EXPECT_EQ(peer.polls(), 2u);
    advanceSettled(0.1);
    ASSERT_EQ(managerScope->manager->delivered.size(), 1u);
    // No options are set in this test, so the card appears as hex digits.
    EXPECT_EQ(managerScope->manager->delivered[0].first->data(), "ABCD");
}

// Found by its name, built by the factory, connected as a recent device and
// polled: the card reaches the manager's observers.
class KarvoKPXDiscoveryTest : public testing::BleDiscoveryFixture {};

TEST_F(KarvoKPXDiscoveryTest, ARecentKPXIsConnectedAndPolled) {
    peers::KpxReaderPeer peer(world, peers::KpxReaderPeer::moduleLayout("KPX-0042"));
    peer.presentCard(Data{0x04, 0xA1, 0xB2, 0xC3});
    // The name matches the one the module advertises, and it is added before the start so that the
    // reader is connected without being asked for.
    recent->add("KPX-0042");
    start();
    // The module's link answers from the thread pool: the clock moves on only
    // once the answer is in, or a fast machine times out the set-up.
    ASSERT_TRUE(settledUntil([&] { return list->connected().size() == 1; }));
    auto device = std::dynamic_pointer_cast<KarvoKPXDevice>(list->connected()[0]);
    ASSERT_NE(device, nullptr);
    ASSERT_TRUE(settledUntil([&] { return !observer->scans().empty(); }));
    EXPECT_EQ(observer->scans(), std::vector<std::string>{"04A1B2C3"});
    // The loop sleeps on this test's clock: it must end before the clock goes.
    list->disconnectAll({DeviceTransportType::ble});
    ASSERT_TRUE(settledUntil([&] { return list->connected().empty(); }));
    EXPECT_FALSE(device->isPolling);
    // Wakes a loop that is still sleeping between polls, so that it can see polling has stopped
    // and end.
    clock.advance(device->tagSearchInterval);
    dt::settle();
}

}  // namespace
}  // namespace karvo_readers_end_to_end_tests
}  // namespace tovo
