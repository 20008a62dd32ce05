#include "Platform/Dispatch/DispatchTesting.hpp"
#include "Platform/Keychain/MemoryKeychain.hpp"
#include "Tovo/Peers/KT2/KT2ReaderPeer.hpp"
#include "Tovo/Sources/Devices/KarvoKT2Device.hpp"
#include "Tovo/Sources/TovoError.hpp"
#include "Tovo/Sources/Transports/SerialPortTransport.hpp"
#include "Tovo/Tests/TestManager.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tovo {
namespace karvo_kt2_device_end_to_end_tests {
namespace {

using platform::Data;
using platform::testing::runMainQueueUntil;
using platform::testing::settle;
using JobType = TagReaderDevice::JobType;

// The driver on a real serial transport, the KT2 peer on the other end of a
// pseudo-terminal.
class KarvoKT2DeviceEndToEnd : public ::testing::Test {
protected:
    KarvoKT2DeviceEndToEnd() {
        platform::Keychain::setShared(keychain);
        managerScope.manager->applyDefaults = false;
        device->setSecureRandomSource([](size_t count) { return Data(std::vector<uint8_t>(count, 0xA5)); });
        // The device list opens the link before it hands it to the driver.
        std::optional<platform::Result<void>> opened;
        transport->connect([&](platform::Result<void> result) { opened = std::move(result); });
        runMainQueueUntil([&] { return opened.has_value(); }, 2.0);
    }
    ~KarvoKT2DeviceEndToEnd() override {
        if (device) {
            bool closed = false;
            device->disconnect([&](platform::Result<void>) { closed = true; });
            runMainQueueUntil([&] { return closed; }, 2.0);
        }
        platform::Keychain::setShared(nullptr);
        platform::testing::drainMainQueue();
    }

    // Connects and waits through the 0.5 s settling and the 0.3 s set-up delay.
    std::optional<platform::Result<void>> connect(double wait = 0.8) {
        std::optional<platform::Result<void>> result;
        device->connect([&](platform::Result<void> r) { result = std::move(r); });
        settle();
        clock.advance(0.5);
        settle();
        clock.advance(wait - 0.5);
        runMainQueueUntil([&] { return result.has_value(); }, 2.0);
        return result;
    }

    std::optional<TagReaderDevice::JobResult> run(JobType job) {
        std::optional<TagReaderDevice::JobResult> outcome;
        device->start(job, [&](TagReaderDevice::JobResult result) { outcome = std::move(result); });
        runMainQueueUntil([&] { return outcome.has_value(); }, 2.0);
        return outcome;
    }

    platform::testing::ManualClockScope clock;
    testing::TestManagerScope managerScope;
    std::shared_ptr<platform::MemoryKeychain> keychain = std::make_shared<platform::MemoryKeychain>();
    peers::KT2ReaderPeer peer{kt2::KT2SecureSession::masterKey(*keychain)};
    std::shared_ptr<SerialPortTransport> transport = SerialPortTransport::create(peer.slavePath());
    std::shared_ptr<KarvoKT2Device> device = Device::make<KarvoKT2Device>("KT2-1", std::nullopt, transport);
};

TEST_F(KarvoKT2DeviceEndToEnd, SetUpLoadsTheThreeKeysAndTheWedgeSettings) {
    const auto result = connect();
    ASSERT_TRUE(result);
    ASSERT_TRUE(*result) << result->error().message();
    EXPECT_EQ(peer.loadedSlots(), (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(peer.received(), (std::vector<int>{5, 5, 5, 50, 51, 52, 15}));
    EXPECT_EQ(peer.keySlots().at(2), keyData(MifareKey::nfcForum));
    EXPECT_EQ(device->state(), ConnectionState::connected);
    EXPECT_FALSE(device->isSetupTimerArmed());
}

TEST_F(KarvoKT2DeviceEndToEnd, DirectModeSendsNothingAndSucceedsAfterTheSetUpDelay) {
    device->directMode = true;
    std::optional<platform::Result<void>> result;
    device->connect([&](platform::Result<void> r) { result = std::move(r); });
    settle();
    clock.advance(0.5);
    settle();
    clock.advance(0.29);
    settle();
    EXPECT_FALSE(result);
    clock.advance(0.01);
    ASSERT_TRUE(runMainQueueUntil([&] { return result.has_value(); }, 2.0));
    EXPECT_TRUE(*result);
    EXPECT_TRUE(peer.received().empty());
}

TEST_F(KarvoKT2DeviceEndToEnd, ASilentReaderFailsTheSetUpFiveSecondsAfterItStarts) {
    peer.faults.silent = true;
    std::optional<platform::Result<void>> result;
    device->connect([&](platform::Result<void> r) { result = std::move(r); });
    settle();
    clock.advance(0.8);
    settle();
    clock.advance(4.99);
    settle();
    EXPECT_FALSE(result);
    clock.advance(0.01);
    ASSERT_TRUE(runMainQueueUntil([&] { return result.has_value(); }, 2.0));
    ASSERT_FALSE(*result);
    EXPECT_TRUE(TovoError::is(result->error(), TovoErrorCode::deviceSetupCommandTimeout));
}

TEST_F(KarvoKT2DeviceEndToEnd, AWrittenConfigurationReadsBackEqualAfterTheReadersReset) {
    ASSERT_TRUE(connect().value_or(std::unexpected(platform::Error("test", 0, "none"))));
    const KarvoKT2Device::ContactlessConfiguration wanted{
        {kt2::ConfigParameter::iso14443a, true}, {kt2::ConfigParameter::iso15693, true},
        {kt2::ConfigParameter::hidProx, true}};
    std::optional<platform::Result<void>> written;
    device->write(wanted, [&](auto result) { written = std::move(result); });
    ASSERT_TRUE(runMainQueueUntil([&] { return written.has_value(); }, 2.0));
    ASSERT_TRUE(*written);
    ASSERT_TRUE(runMainQueueUntil([&] { return peer.resetCount() == 1; }, 2.0));
    std::optional<platform::Result<KarvoKT2Device::ContactlessConfiguration>> read;
    device->readContactlessConfiguration([&](auto result) { read = std::move(result); });
    ASSERT_TRUE(runMainQueueUntil([&] { return read.has_value(); }, 2.0));
    ASSERT_TRUE(*read) << read->error().message();
    for (int raw = 0; raw < kt2::configParameterCount; ++raw) {
        const auto parameter = static_cast<kt2::ConfigParameter>(raw);
        EXPECT_EQ((**read).at(parameter), wanted.contains(parameter)) << kt2::description(parameter);
    }
}

const Data kt2Pacs = Data::fromHex("03000A1B2C3D");

class KarvoKT2SecurePacsTest : public KarvoKT2DeviceEndToEnd {
protected:
    void SetUp() override {
        ASSERT_TRUE(connect().value_or(std::unexpected(platform::Error("test", 0, "none"))));
        peer.card = peers::SimulatedCard::memory(Data{0x04, 0x01, 0x02, 0x03}, 1, 16);
        peer.card->credential = kt2Pacs;
        // The card handling marks the card present when it arrives.
        device->isTagPresented = true;
    }
};

TEST_F(KarvoKT2SecurePacsTest, TheChannelHandsOverThePeersPacs) {
    const auto outcome = run(JobType::readPacsWWithSecureChannel);
    ASSERT_TRUE(outcome);
    ASSERT_TRUE(*outcome) << outcome->error().message();
    EXPECT_EQ((*outcome)->asData(), kt2Pacs);
    ASSERT_TRUE(runMainQueueUntil([&] { return peer.channelTerminated(); }, 2.0));
}

TEST_F(KarvoKT2SecurePacsTest, TwoReadersKeepTheirOwnChannels) {
    auto other = Device::make<KarvoKT2Device>("KT2-2", std::nullopt, nullptr);
    other->secureSession().authentication1Command();
    const auto outcome = run(JobType::readPacsWWithSecureChannel);
    ASSERT_TRUE(outcome && *outcome);
    EXPECT_NE(other->secureSession().rnda, device->secureSession().rnda);
    EXPECT_FALSE(other->secureSession().senc);
}

struct KT2FaultCase {
    std::string name;
    void (*set)(peers::KT2ReaderPeer::Faults&);
    bool succeeds;
};

class KarvoKT2SecurePacsFaultTest : public KarvoKT2SecurePacsTest, public ::testing::WithParamInterface<KT2FaultCase> {};

TEST_P(KarvoKT2SecurePacsFaultTest, TheJobEndsAsTheReaderBehaves) {
    GetParam().set(peer.faults);
    std::optional<TagReaderDevice::JobResult> outcome;
    device->start(JobType::readPacsWWithSecureChannel, [&](auto result) { outcome = std::move(result); });
    if (peer.faults.silent) {
        // A reader that stays silent is given up on after the time-out.
        ASSERT_TRUE(runMainQueueUntil([&] { return !peer.received().empty(); }, 2.0));
        settle();
        EXPECT_FALSE(outcome);
        clock.advance(8.0);
    }
    ASSERT_TRUE(runMainQueueUntil([&] { return outcome.has_value(); }, 2.0));
    if (GetParam().succeeds) {
        ASSERT_TRUE(*outcome) << outcome->error().message();
        EXPECT_EQ((*outcome)->asData(), kt2Pacs);
    } else {
        EXPECT_FALSE(*outcome);
        // The next job is taken again.
        EXPECT_FALSE(device->currentJob->isActive);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Switches, KarvoKT2SecurePacsFaultTest,
    ::testing::Values(
        KT2FaultCase{"SilentReaderTimesOut", [](auto& f) { f.silent = true; }, false},
        KT2FaultCase{"WrongRMacIsRefused", [](auto& f) { f.wrongRMac = true; }, false},
        KT2FaultCase{"BadMacOnThePacsIsRefused", [](auto& f) { f.badMac = true; }, false},
        KT2FaultCase{"WrongFirstAnswerLengthIsRefused", [](auto& f) { f.wrongAnswerLength = true; }, false},
        KT2FaultCase{"BadCheckSequenceIsRefused", [](auto& f) { f.badFcs = true; }, false},
        KT2FaultCase{"TwoFramesInOneChunkStillWork", [](auto& f) { f.twoFramesPerChunk = true; }, true},
        KT2FaultCase{"SplitFramesStillWork", [](auto& f) { f.splitFrames = true; }, true}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace karvo_kt2_device_end_to_end_tests
}  // namespace tovo
