/*
 * Runs the whole driver against a simulated reader over a real byte stream: first a serial link
 * through a pseudo-terminal, then a simulated Bluetooth module. The bytes cross the link on their
 * own time, while the driver's delays follow a hand-moved clock, so a test first waits until a
 * request or result has arrived and only then advances the clock. The fixtures build on each
 * other: a plain connection, one with a card ready for the secure channel, and one with a notify
 * pattern that marks the end of each scan. Both ends take their master key from one in-memory
 * keychain, without which the secure channel could not open.
 */
#include "Platform/Dispatch/DispatchTesting.hpp"
#include "Platform/Keychain/MemoryKeychain.hpp"
#include "Tovo/Peers/KT2/KT2BleReaderPeer.hpp"
#include "Tovo/Peers/KT2/KT2ReaderPeer.hpp"
#include "Tovo/Sources/Devices/KarvoKT2Device.hpp"
#include "Tovo/Sources/Scans/NDEFMessage.hpp"
#include "Tovo/Sources/Scans/Tag.hpp"
#include "Tovo/Sources/TovoError.hpp"
#include "Tovo/Sources/Transports/QemConnTransport.hpp"
#include "Tovo/Sources/Transports/SerialPortTransport.hpp"
#include "Tovo/Tests/BleTransports/BleTestFixture.hpp"
#include "Tovo/Tests/TestManager.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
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
    // The members already exist when this body runs; the peer has its master key from the same
    // keychain that is made the shared one here. The fixed random source gives this device the
    // same handshake bytes in each run.
    KarvoKT2DeviceEndToEnd() {
        platform::Keychain::setShared(keychain);
        managerScope.manager->applyDefaults = false;
        device->setSecureRandomSource([](size_t count) { return Data(std::vector<uint8_t>(count, 0xA5)); });
        // The device list opens the link before it hands it to the driver.
        std::optional<platform::Result<void>> opened;
        transport->connect([&](platform::Result<void> result) { opened = std::move(result); });
        runMainQueueUntil([&] { return opened.has_value(); }, 2.0);
    }
    // The link is closed while the peer still exists, and the main queue is emptied at the end so
    // that no leftover callback runs after the members are gone.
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
        // The wait counts from the call, so the default of 0.8 leaves 0.3 s here for the set-up
        // delay. The loading of the keys then needs answers over the link, so the result itself is
        // waited for.
        clock.advance(wait - 0.5);
        runMainQueueUntil([&] { return result.has_value(); }, 2.0);
        return result;
    }

    // The returned optional is empty if the job did not end in time, so callers check it before
    // they look at the result inside.
    std::optional<TagReaderDevice::JobResult> run(JobType job) {
        std::optional<TagReaderDevice::JobResult> outcome;
        device->start(job, [&](TagReaderDevice::JobResult result) { outcome = std::move(result); });
        runMainQueueUntil([&] { return outcome.has_value(); }, 2.0);
        return outcome;
    }

    // The order of these members matters, because each is built from earlier ones: the peer needs
    // the keychain for its master key, the transport needs the peer's path, and the device needs
    // the transport. They are destroyed in reverse, so the device goes first and the clock last.
    platform::testing::ManualClockScope clock;
    testing::TestManagerScope managerScope;
    std::shared_ptr<platform::MemoryKeychain> keychain = std::make_shared<platform::MemoryKeychain>();
    peers::KT2ReaderPeer peer{kt2::KT2SecureSession::masterKey(*keychain)};
    std::shared_ptr<SerialPortTransport> transport = SerialPortTransport::create(peer.slavePath());
    std::shared_ptr<KarvoKT2Device> device = Device::make<KarvoKT2Device>("KT2-1", std::nullopt, transport);
};

// The three codes 5 load the slots 0, 1 and 2, in that order, and the settings follow. Slot 2 must
// hold the NFC Forum key, since authentication goes through the slots in turn. The set-up timer
// must be off again, or it would later fail a connection that already stands.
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
    // The two steps stop just short of the 0.3 s delay and then complete it: 0.29 s gives no
    // result yet, and 0.01 s more does.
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
    // The first 0.8 s pass the settling and the delay, so the set-up has begun and its five
    // seconds count from here. At 4.99 s the connection is still pending, and at 5.00 s it fails.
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

// Only the parameters to be switched on are listed; the loop at the end goes through every
// parameter and expects the unlisted ones to read back as off.
TEST_F(KarvoKT2DeviceEndToEnd, AWrittenConfigurationReadsBackEqualAfterTheReadersReset) {
    ASSERT_TRUE(connect().value_or(std::unexpected(platform::Error("test", 0, "none"))));
    const KarvoKT2Device::ContactlessConfiguration wanted{
        {kt2::ConfigParameter::iso14443a, true}, {kt2::ConfigParameter::iso15693, true},
        {kt2::ConfigParameter::hidProx, true}};
    std::optional<platform::Result<void>> written;
    device->write(wanted, [&](auto result) { written = std::move(result); });
    ASSERT_TRUE(runMainQueueUntil([&] { return written.has_value(); }, 2.0));
    ASSERT_TRUE(*written);
    // The reader restarts after taking the configuration. Reading before that could meet the
    // reader in the middle of its reset.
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

// The channel tests compare these bytes as a whole; no card number is taken from them.
const Data kt2Pacs = Data::fromHex("03000A1B2C3D");

class KarvoKT2SecurePacsTest : public KarvoKT2DeviceEndToEnd {
protected:
    void SetUp() override {
        ASSERT_TRUE(connect().value_or(std::unexpected(platform::Error("test", 0, "none"))));
        // The card is put on the peer without a slot change, so no detection runs and the job
        // started by the test is the only one that talks to the reader.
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
    // The channel is closed by a further message that may reach the peer after the job's outcome,
    // so this waits for it.
    ASSERT_TRUE(runMainQueueUntil([&] { return peer.channelTerminated(); }, 2.0));
}

// The second device never connects; building its first command only draws its random number. That
// number comes from its own source and not from the fixed one, so the two differ. Its session key
// stays empty although the first device has completed a channel in the meantime, which a state
// shared between sessions would break.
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
    // A plain function pointer is enough because the lambdas below capture nothing.
    void (*set)(peers::KT2ReaderPeer::Faults&);
    bool succeeds;
};

class KarvoKT2SecurePacsFaultTest : public KarvoKT2SecurePacsTest, public ::testing::WithParamInterface<KT2FaultCase> {};

TEST_P(KarvoKT2SecurePacsFaultTest, TheJobEndsAsTheReaderBehaves) {
    GetParam().set(peer.faults);
    std::optional<TagReaderDevice::JobResult> outcome;
    device->start(JobType::readPacsWWithSecureChannel, [&](auto result) { outcome = std::move(result); });
    // The clock may move only once the request has reached the peer, because the 8 s count from
    // the job's start and the silent reader gives no other sign. The job must still be open at
    // that point.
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

// The first five switches break the exchange itself, by silence, a wrong check value or a wrong
// length, and must end the job with an error. The last two only change how the bytes are cut into
// chunks. The driver has to find the frames in the stream by itself, so these must succeed.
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

// The three numbers after each flag appear on the wire with three digits: 5, 2, 3 as 005,002,003
// and 1, 1, 1 as 001,001,001. The text below must change together with these arguments.
KARVONotifySettings kt2CardsPattern() {
    return KARVONotifySettings(KARVONotifySettings::Kind::green, true, 5, 2, 3, true, 1, 1, 1);
}

const Data kt2CardsPatternLines = Data::fromString("$$$0,005,002,003\r$$$2,001,001,001\r");
const Data kt2CardsUid{0x04, 0xA1, 0xB2, 0xC3};
// A PACS answer whose BIT STRING holds H10301 card number 9321.
const Data kt2CardsPacs = Data::fromHex("0305060A1234C0");

std::shared_ptr<peers::SimulatedCard> kt2CardsClassic() {
    auto card = peers::SimulatedCard::mifareClassic1k(kt2CardsUid);
    card->atr = peers::SimulatedCard::storageCardAtr(0x03, 0x01);
    for (int block = 1; block < 11; ++block) {
        // Every fourth block, such as 3 and 7, is a trailer with the sector's keys. Filling it
        // would lock the driver out, so it keeps its content. The others get their own number on
        // top of A0, so block 4 holds sixteen bytes A4.
        if (block % 4 != 3) {
            card->setBlock(block, Data(std::vector<uint8_t>(16, static_cast<uint8_t>(0xA0 + block))));
        }
    }
    return card;
}

// Without an application directory, sector 0's data blocks count as user
// data: blocks 1 and 2, then 4 to 6 and 8 (the trailer between skipped) for
// the 96 bytes asked by default.
std::string kt2CardsUserdata(const peers::SimulatedCard& card) {
    std::string text;
    for (const int block : {1, 2, 4, 5, 6, 8}) {
        text += card.block(block).hexString();
    }
    return text;
}

// Connected, with the notify pattern that follows each scan on the wire.
class KarvoKT2DeviceCardsEndToEnd : public KarvoKT2DeviceEndToEnd {
protected:
    void SetUp() override {
        const auto result = connect();
        ASSERT_TRUE(result);
        ASSERT_TRUE(*result) << result->error().localizedDescription();
        // The pattern must be set before the first card, because present() takes its arrival at
        // the reader as the sign that a scan is out.
        device->setSupportsKVN(true);
        device->setOnScanKarvoNotify(kt2CardsPattern());
    }

    // Places the card and waits until its scan is out (the pattern that
    // follows every scan reached the reader) or it failed.
    void present(std::shared_ptr<peers::SimulatedCard> card) {
        // Both counts are taken before the card is placed, so patterns or failures from an earlier
        // card are not mistaken for this one's.
        const int64_t patterns = peer.heard().countOf(kt2CardsPatternLines);
        const size_t failures = manager().failures.size();
        peer.place(std::move(card));
        runMainQueueUntil(
            [&] { return peer.heard().countOf(kt2CardsPatternLines) > patterns || manager().failures.size() > failures; },
            2.0);
        clock.advance(0.1);
        settle();
    }

    testing::TestManager& manager() { return *managerScope.manager; }
};

TEST_F(KarvoKT2DeviceCardsEndToEnd, AClassicCardGivesOneScanWithItsCsnAndUserDataThenThePattern) {
    device->userdataOutputFormat = ScanDataFormat::hex;
    // The expected text covers six blocks of 16 bytes, which is right only for this default
    // length. The size check further down doubles it because each byte gives two hex digits.
    ASSERT_EQ(device->userdataLength, 96);
    auto card = kt2CardsClassic();
    present(card);
    EXPECT_EQ(manager().detected, std::vector<TagType>{TagType::mifareClassic1k});
    ASSERT_EQ(manager().delivered.size(), 1u) << (manager().failures.empty() ? "" : manager().failures[0].localizedDescription());
    const auto& scan = *manager().delivered[0].first;
    EXPECT_EQ(scan.data(), "04A1B2C3");
    EXPECT_EQ(scan.userdata(), kt2CardsUserdata(*card));
    EXPECT_EQ(scan.userdata()->size(), 2u * 96);
    EXPECT_TRUE(peer.heard().contains(kt2CardsPatternLines));

    peer.takeAway();
    ASSERT_TRUE(runMainQueueUntil([&] { return !manager().lost.empty(); }, 2.0));
    EXPECT_EQ(manager().lost, std::vector<TagType>{TagType::mifareClassic1k});
    EXPECT_FALSE(device->currentTag);
}

// The format asks for a card number, so the serial number is not enough and the driver opens the
// secure channel by itself. The bit string in the credential holds 9321, and the scan is labelled
// as a PAC instead of a CSN. The channel must also be closed afterwards.
TEST_F(KarvoKT2DeviceCardsEndToEnd, ASeosCardPostsItsPacThroughTheSecureChannel) {
    device->credentialType = kt2::CredentialType::h10301Bit26;
    auto card = peers::SimulatedCard::memory(kt2CardsUid, 1, 16);
    card->atr = Data{0x3B, 0x80, 0x80, 0x01, 0x01};
    card->credential = kt2CardsPacs;
    present(card);
    ASSERT_EQ(manager().delivered.size(), 1u) << (manager().failures.empty() ? "" : manager().failures[0].localizedDescription());
    EXPECT_EQ(manager().delivered[0].first->data(), "9321");
    EXPECT_EQ(manager().delivered[0].first->dataLabel(), ScanDataType::pac);
    EXPECT_TRUE(runMainQueueUntil([&] { return peer.channelTerminated(); }, 2.0));
}

// The same credential gives the same number, but this ATR makes the driver take the tag for a HID
// Prox card, which it asks with the low-frequency command.
TEST_F(KarvoKT2DeviceCardsEndToEnd, AHidProxCardPostsItsPacThroughTheLowFrequencyRead) {
    device->credentialType = kt2::CredentialType::h10301Bit26;
    auto card = peers::SimulatedCard::memory(kt2CardsUid, 1, 16);
    card->atr = peers::SimulatedCard::storageCardAtr(0x40, 0x00);
    card->credential = kt2CardsPacs;
    present(card);
    ASSERT_EQ(manager().delivered.size(), 1u) << (manager().failures.empty() ? "" : manager().failures[0].localizedDescription());
    EXPECT_EQ(manager().delivered[0].first->tagType(), TagType::hidProx);
    EXPECT_EQ(manager().delivered[0].first->data(), "9321");
}

// A card-number answer that comes late, while the low-frequency PACS read
// of a HID Prox card waits for its own answer.
struct KT2LateCsnCase {
    const char* name;
    // The bytes of the late answer: either a serial number followed by the success status, or a
    // failure status alone.
    Data instruction;
    // Tells whether the reader also answers the PACS read itself after the late answer.
    bool pacsAnswered;
};

class KarvoKT2DeviceLateAnswerEndToEnd : public KarvoKT2DeviceCardsEndToEnd,
                                         public ::testing::WithParamInterface<KT2LateCsnCase> {};

TEST_P(KarvoKT2DeviceLateAnswerEndToEnd, LeavesThePacsReadToItsOwnAnswerOrItsTimeOut) {
    device->credentialType = kt2::CredentialType::h10301Bit26;
    auto card = peers::SimulatedCard::memory(kt2CardsUid, 1, 16);
    card->atr = peers::SimulatedCard::storageCardAtr(0x40, 0x00);
    card->credential = kt2CardsPacs;
    const int pacsRead = static_cast<int>(kt2::Command::cardGetPacsForLf);
    // When the PACS read arrives, the peer first sends an answer that belongs to the card-number
    // command. The driver must match answers to the command it waits for; otherwise the serial
    // number would be posted as the card number, or the failure would end the read.
    peer.lateAnswer = peers::KT2ReaderPeer::LateAnswer{pacsRead, static_cast<int>(kt2::Command::cardGetCSN),
                                                       GetParam().instruction};
    if (GetParam().pacsAnswered) {
        present(card);
        ASSERT_EQ(manager().delivered.size(), 1u)
            << (manager().failures.empty() ? "" : manager().failures[0].localizedDescription());
        EXPECT_EQ(manager().delivered[0].first->data(), "9321");
        EXPECT_TRUE(manager().failures.empty());
        return;
    }
    peer.faults.unanswered = {pacsRead};
    peer.place(card);
    // The time-out runs from the PACS read, so the clock waits until the peer has received it.
    // After 7.9 s nothing may have happened, which shows that the late answer neither ended the
    // job nor gave a scan; at 8.0 s the time-out comes.
    ASSERT_TRUE(runMainQueueUntil([&] { return std::ranges::count(peer.received(), pacsRead) == 1; }, 2.0));
    settle();
    clock.advance(7.9);
    settle();
    EXPECT_TRUE(manager().failures.empty());
    EXPECT_TRUE(manager().delivered.empty());
    clock.advance(0.1);
    ASSERT_TRUE(runMainQueueUntil([&] { return !manager().failures.empty(); }, 2.0));
    EXPECT_TRUE(TovoError::is(manager().failures[0], TovoErrorCode::deviceOperationTimeout))
        << manager().failures[0].localizedDescription();
    clock.advance(0.1);
    settle();
    EXPECT_TRUE(manager().delivered.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Answers, KarvoKT2DeviceLateAnswerEndToEnd,
    ::testing::Values(KT2LateCsnCase{"cardNumberThenPacs", kt2CardsUid + Data{0x90, 0x00}, true},
                      KT2LateCsnCase{"cardNumberThenNothing", kt2CardsUid + Data{0x90, 0x00}, false},
                      KT2LateCsnCase{"failureThenPacs", Data{0x6A, 0x82}, true},
                      KT2LateCsnCase{"failureThenNothing", Data{0x6A, 0x82}, false}),
    [](const auto& info) { return std::string(info.param.name); });

// The card must be detected before the write starts, since the driver needs to know the tag to lay
// out its pages. With the credential output off, no automatic read is running at that moment. The
// read asks for 1024 bytes, more than the 888 an NTAG216 offers to the user, so the length given
// does not cut the message.
TEST_F(KarvoKT2DeviceCardsEndToEnd, AnNdefMessageWrittenToAnNtag216ReadsBackEqual) {
    device->credentialOutputFormat = ScanDataFormat::off;
    peer.place(peers::SimulatedCard::ntag216(Data{0x04, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66}));
    ASSERT_TRUE(runMainQueueUntil([&] { return !manager().detected.empty(); }, 2.0));
    const auto message = NDEFMessage::withUrl("https://example.com/kt2");
    std::optional<platform::Result<void>> written;
    device->write(message, [&](platform::Result<void> result) { written = std::move(result); });
    ASSERT_TRUE(runMainQueueUntil([&] { return written.has_value(); }, 5.0));
    ASSERT_TRUE(*written) << written->error().localizedDescription();
    std::optional<platform::Result<std::shared_ptr<Scan>>> read;
    device->readUserdata(ScanDataFormat::ndef, 0, 1024, [&](auto result) { read = std::move(result); });
    ASSERT_TRUE(runMainQueueUntil([&] { return read.has_value(); }, 5.0));
    ASSERT_TRUE(*read) << read->error().localizedDescription();
    ASSERT_TRUE((**read)->ndef());
    EXPECT_EQ((**read)->ndef()->records, message->records);
}

TEST_F(KarvoKT2DeviceCardsEndToEnd, ACheckedNdefWriteReadsTheMessageBack) {
    device->credentialOutputFormat = ScanDataFormat::off;
    device->readNdefAfterWriting = true;
    peer.place(peers::SimulatedCard::ntag216(Data{0x04, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66}));
    ASSERT_TRUE(runMainQueueUntil([&] { return !manager().detected.empty(); }, 2.0));
    std::optional<platform::Result<void>> written;
    device->write(NDEFMessage::withText("checked"), [&](platform::Result<void> result) { written = std::move(result); });
    ASSERT_TRUE(runMainQueueUntil([&] { return written.has_value(); }, 5.0));
    ASSERT_TRUE(*written) << written->error().localizedDescription();
    // The read-back after the last page written.
    const auto codes = peer.received();
    // Searching backwards, the first 10 found is the last page write. The next search covers only
    // what was sent after it, so finding an 8 there proves that a read followed the write. With
    // codes ending in 10, 10, 8, 8 it is found at once.
    const auto lastWrite = std::find(codes.rbegin(), codes.rend(), 10);
    EXPECT_NE(std::find(codes.rbegin(), lastWrite, 8), lastWrite);
}

// The same reader behind the maker's serial module on the simulated
// Bluetooth stack, in stream mode.
class KarvoKT2DeviceBleEndToEnd : public testing::BleTestFixture {
protected:
    // The base class comes first because the peer is built into its simulated world. The peer also
    // needs the keychain for its master key, just as on the serial link.
    void SetUp() override {
        BleTestFixture::SetUp();
        platform::Keychain::setShared(keychain);
        managerScope.emplace();
        managerScope->manager->applyDefaults = false;
        peer.emplace(world, kt2::KT2SecureSession::masterKey(*keychain));
    }
    void TearDown() override {
        if (HasFailure()) {
            for (const auto& line : logs()) {
                std::cout << line.substr(0, 300) << "\n";
            }
        }
        if (device && device->transport()) {
            // Closing takes simulated time, so the clock is moved on by four seconds before the
            // device is dropped. The device goes before the manager and the peer, and the base
            // class comes last because the peer lives in its world.
            device->disconnect([](platform::Result<void>) {});
            for (int step = 0; step < 4; ++step) {
                advance(1.0);
            }
        }
        device.reset();
        managerScope.reset();
        peer.reset();
        platform::Keychain::setShared(nullptr);
        BleTestFixture::TearDown();
    }

    std::shared_ptr<platform::MemoryKeychain> keychain = std::make_shared<platform::MemoryKeychain>();
    std::optional<testing::TestManagerScope> managerScope;
    std::optional<peers::KT2BleReaderPeer> peer;
    std::shared_ptr<KarvoKT2Device> device;
};

TEST_F(KarvoKT2DeviceBleEndToEnd, SetUpACardScanThePatternAndTheRemoval) {
    auto transport = open<QemConnTransport>(*peer->device());
    ASSERT_TRUE(transport);
    device = Device::make<KarvoKT2Device>("KT2-0001", std::nullopt, transport);
    // Output format and pattern are set before connecting, so they already hold when the first
    // card arrives.
    device->userdataOutputFormat = ScanDataFormat::hex;
    device->setOnScanKarvoNotify(kt2CardsPattern());
    std::optional<platform::Result<void>> connected;
    device->connect([&](platform::Result<void> r) { connected = std::move(r); });
    // The module's command exchange, its settling and the set-up delay.
    ASSERT_TRUE(runUntil([&] {
        // The condition moves the clock itself, by 0.1 s at each check, so the waiting times pass
        // in small steps between the messages exchanged.
        advance(0.1);
        return connected.has_value();
    }));
    ASSERT_TRUE(*connected) << connected->error().localizedDescription();
    EXPECT_EQ(peer->reader.loadedSlots(), (std::vector<int>{0, 1, 2}));

    auto card = kt2CardsClassic();
    peer->reader.place(card);
    // The identification and the user-data read each end with a hide.
    ASSERT_TRUE(runUntil([&] {
        // Waiting for just one hide would stop after the identification, before the user data is
        // read. A failure also ends the wait, so that the checks below can report it. The 0.1 s
        // that follows lets the post-scan queue deliver.
        return managerScope->manager->notifyHides >= 2 || !managerScope->manager->failures.empty();
    }));
    advance(0.1);
    ASSERT_EQ(managerScope->manager->delivered.size(), 1u);
    EXPECT_EQ(managerScope->manager->detected, std::vector<TagType>{TagType::mifareClassic1k});
    EXPECT_EQ(managerScope->manager->delivered[0].first->data(), "04A1B2C3");
    EXPECT_EQ(managerScope->manager->delivered[0].first->userdata(), kt2CardsUserdata(*card));
    // Support for the pattern is not forced here as in the serial fixture, so the pattern is
    // expected only if the device reports it.
    if (device->supportsKVN()) {
        EXPECT_TRUE(runUntil([&] { return peer->reader.heard().contains(kt2CardsPatternLines); }));
    }

    peer->reader.takeAway();
    ASSERT_TRUE(runUntil([&] { return !managerScope->manager->lost.empty(); }));
    EXPECT_EQ(managerScope->manager->lost, std::vector<TagType>{TagType::mifareClassic1k});
}

}  // namespace
}  // namespace karvo_kt2_device_end_to_end_tests
}  // namespace tovo
