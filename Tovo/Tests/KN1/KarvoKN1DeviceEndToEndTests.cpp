/*
 * Runs the driver against a simulated module over a pseudo-terminal, so the bytes cross a real
 * serial link while the driver's delays follow a manual clock. A test connects, lays a simulated
 * card on the peer and then inspects the scans the manager was handed or the results of the
 * driver's own calls. Two kinds of waiting are mixed: advancing the clock fires the driver's
 * timers, and runMainQueueUntil lets bytes and callbacks arrive from the link. Where a step
 * depends on both, the clock has to move before the wait for the result begins.
 */
#include "Platform/Dispatch/DispatchTesting.hpp"
#include "Tovo/Peers/KN1/KN1ModulePeer.hpp"
#include "Tovo/Sources/Devices/KarvoKN1Device.hpp"
#include "Tovo/Sources/Scans/NDEFRecord.hpp"
#include "Tovo/Sources/TovoError.hpp"
#include "Tovo/Sources/Transports/SerialPortTransport.hpp"
#include "Tovo/Tests/TestManager.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tovo {
namespace karvo_kn1_device_end_to_end_tests {
namespace {

using platform::Data;
using platform::testing::runMainQueueUntil;
using platform::testing::settle;
using JobType = TagReaderDevice::JobType;

// The driver on a real serial transport, the KN1 module peer on the other
// end of a pseudo-terminal.
class KarvoKN1DeviceEndToEnd : public ::testing::Test {
protected:
    KarvoKN1DeviceEndToEnd() {
        managerScope.manager->applyDefaults = false;
        // The device list opens the link before it hands it to the driver.
        std::optional<platform::Result<void>> opened;
        transport->connect([&](platform::Result<void> result) { opened = std::move(result); });
        // The callback fills a local, so the constructor stays here until the transport has
        // answered or the limit is reached.
        runMainQueueUntil([&] { return opened.has_value(); }, 2.0);
    }
    // The wait keeps the local flag in scope for the callback. The drain then runs what is still
    // queued while the clock, peer and transport exist, since members are destroyed only after
    // this body.
    ~KarvoKN1DeviceEndToEnd() override {
        if (device) {
            bool closed = false;
            device->disconnect([&](platform::Result<void>) { closed = true; });
            runMainQueueUntil([&] { return closed; }, 2.0);
        }
        platform::testing::drainMainQueue();
    }

    // Connects and waits through the 0.5 s settling of the link.
    std::optional<platform::Result<void>> connect() {
        std::optional<platform::Result<void>> result;
        device->connect([&](platform::Result<void> r) { result = std::move(r); });
        // Lets the driver reach its delay first: a clock moved before the timer is set would not
        // count towards the 0.5 s.
        settle();
        clock.advance(0.5);
        runMainQueueUntil([&] { return result.has_value(); }, 2.0);
        return result;
    }
    // ASSERT macros need a void function, hence the split from connect(). They leave only this
    // helper, so the test body goes on after a failure here.
    void connected() {
        const auto result = connect();
        ASSERT_TRUE(result);
        ASSERT_TRUE(*result) << result->error().message();
    }

    // Puts the card on the module and waits until the driver has handled it
    // and the module is back in auto-detect mode.
    void present(std::shared_ptr<peers::SimulatedCard> card) {
        // Counted before the card is laid down, because the announcement may be handled as soon as
        // the queue runs.
        const size_t before = managerScope.manager->detected.size();
        peer.present(std::move(card));
        ASSERT_TRUE(runMainQueueUntil([&] { return managerScope.manager->detected.size() > before; }, 2.0));
        ASSERT_TRUE(runMainQueueUntil([&] { return !device->currentJob->isActive && peer.workingMode() == 7; }, 2.0));
        settle();
    }
    // The scans as they leave the post-scan queue.
    const std::vector<testing::TestManager::Pair>& delivered() {
        settle();
        // Gives the post-scan queue its time. The wait ends at the first scan or gives up, so the
        // list may be empty and callers check its size before they index it.
        clock.advance(0.1);
        runMainQueueUntil([&] { return !managerScope.manager->delivered.empty(); }, 2.0);
        return managerScope.manager->delivered;
    }

    // The order matters: transport is built from the peer's path and device from transport, and
    // destruction runs the other way round, so the peer outlives both.
    platform::testing::ManualClockScope clock;
    testing::TestManagerScope managerScope;
    peers::KN1ModulePeer peer;
    std::shared_ptr<SerialPortTransport> transport = SerialPortTransport::create(peer.slavePath());
    std::shared_ptr<KarvoKN1Device> device = Device::make<KarvoKN1Device>("KN1-1", std::nullopt, transport);
};

TEST_F(KarvoKN1DeviceEndToEnd, AMifareClassicCardIsPostedWithItsCsnAndNinetySixBytesOfUserData) {
    connected();
    EXPECT_EQ(peer.keySlots().size(), 3u);
    ASSERT_EQ(peer.workingMode(), 7);
    auto card = peers::SimulatedCard::mifareClassic1kWithMad(Data{0x04, 0xA1, 0xB2, 0xC3});
    Data expected;
    // Blocks 7 and 11 are the sector trailers and are left out. Each block is filled with its own
    // number, so a skipped or swapped block changes the expected hex; six blocks of 16 bytes make
    // the 96.
    for (const int block : {4, 5, 6, 8, 9, 10}) {
        const Data bytes(std::vector<uint8_t>(16, static_cast<uint8_t>(block)));
        card->setBlock(block, bytes);
        expected.append(bytes);
    }
    // Set before the card arrives, since the announcement itself starts the read.
    device->userdataOutputFormat = ScanDataFormat::hex;
    // The default 96 bytes: the six data blocks of NFC Forum sectors 1 and 2.
    ASSERT_EQ(device->userdataLength, 96);
    present(card);
    const auto& scans = delivered();
    ASSERT_EQ(scans.size(), 1u);
    EXPECT_EQ(scans[0].first->data(), "C3B2A104");
    ASSERT_EQ(expected.size(), 96u);
    EXPECT_EQ(scans[0].first->userdata(), expected.hexString());
    EXPECT_EQ(scans[0].second, device);
}

TEST_F(KarvoKN1DeviceEndToEnd, AVicinityCardIsPostedWithItsCsn) {
    connected();
    present(peers::SimulatedCard::iso15693(Data::fromHex("E004010203040506")));
    const auto& scans = delivered();
    ASSERT_EQ(scans.size(), 1u);
    EXPECT_EQ(scans[0].first->tagType(), TagType::iso15693);
    // Least significant byte first, as the default byte order posts it.
    EXPECT_EQ(scans[0].first->data(), "06050403020104E0");
}

TEST_F(KarvoKN1DeviceEndToEnd, AnNdefMessageWrittenWithCheckToAnNtag216ReadsBackEqual) {
    connected();
    auto card = peers::SimulatedCard::ntag216(Data{0x04, 0x51, 0x52, 0x53, 0x54, 0x55, 0x56});
    present(card);
    // The announcement only shows the Ultralight family; the exact type is known once the write
    // below has run.
    ASSERT_EQ(device->currentTag->tagType(), TagType::mifareUltralight);
    device->readNdefAfterWriting = true;
    const auto message = NDEFMessage::create({NDEFRecord::url("https://example.com/kn1"),
                                              *NDEFRecord::text("written on a KN1", NDEFRecord::TextEncoding::utf8, "en")});
    std::optional<platform::Result<void>> written;
    device->write(message, [&](auto result) { written = std::move(result); });
    ASSERT_TRUE(runMainQueueUntil([&] { return written.has_value(); }, 2.0));
    ASSERT_TRUE(*written) << written->error().message();
    EXPECT_EQ(device->currentTag->tagType(), TagType::ntag216);
    // The module goes back to auto-detect after the job.
    ASSERT_TRUE(runMainQueueUntil([&] { return peer.workingMode() == 7 && !device->currentTask->isActive; }, 2.0));

    std::optional<platform::Result<std::shared_ptr<Scan>>> read;
    device->readUserdata(ScanDataFormat::ndef, 0, 0, [&](auto result) { read = std::move(result); });
    ASSERT_TRUE(runMainQueueUntil([&] { return read.has_value(); }, 2.0));
    ASSERT_TRUE(*read) << read->error().message();
    ASSERT_TRUE((**read)->ndef());
    EXPECT_EQ((**read)->ndef()->clearDump(), message->clearDump());
    // Looks at the card's memory directly, so a fault shared by writing and reading cannot cancel
    // out. 0x03 is the type byte that opens an NDEF message on a Type 2 tag, whose user memory
    // begins at block 4.
    EXPECT_EQ(card->block(4).subdata(0, 1), Data{0x03});
}

TEST_F(KarvoKN1DeviceEndToEnd, ASilentModuleFailsTheSetUpWithCommandTimeout) {
    peer.faults.silent = true;
    std::optional<platform::Result<void>> result;
    // Calls the driver directly and not through connect(), because the clock has to stop just
    // before and just after the timeout.
    device->connect([&](platform::Result<void> r) { result = std::move(r); });
    settle();
    clock.advance(0.5);
    // The command must have reached the peer before the clock moves on, so that the five seconds
    // are measured from a command that was really sent.
    ASSERT_TRUE(runMainQueueUntil([&] { return !peer.received().empty(); }, 2.0));
    settle();
    clock.advance(4.99);
    settle();
    EXPECT_FALSE(result);
    clock.advance(0.01);
    ASSERT_TRUE(runMainQueueUntil([&] { return result.has_value(); }, 2.0));
    ASSERT_FALSE(*result);
    EXPECT_EQ(result->error().message(), "Command timeout");
    // One command and no more: the second key and the switch to auto-detect are not tried after
    // the timeout.
    EXPECT_EQ(peer.received(), std::vector<uint8_t>{static_cast<uint8_t>(KN1Command::downloadMifareKeyIntoModule)});
}

}  // namespace
}  // namespace karvo_kn1_device_end_to_end_tests
}  // namespace tovo
