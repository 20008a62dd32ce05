/*
 * Runs the KN1 driver against simulated cards and checks both how an operation ends and which
 * packets it sent on the way. A test presents a card, starts a read or write through a fixture
 * helper that pumps the main queue until the callback has come, and then looks at the sent
 * packets, the card's blocks or the state of the current job. Keys, contents and faults of a card
 * are set before it is presented. The retry tests compare packets by position and count, so a
 * changed parameter layout or an additional packet makes them fail.
 */
#include "Tovo/Sources/Internal/KN1/KN1CommandBuilder.hpp"
#include "Tovo/Sources/Internal/KN1/KN1TagDesfire.hpp"
#include "Tovo/Sources/Internal/KT2/TagMifare4k.hpp"
#include "Tovo/Sources/Internal/MifareKey.hpp"
#include "Tovo/Sources/Scans/NDEFRecord.hpp"
#include "Tovo/Tests/KN1/KN1DeviceFixture.hpp"

#include <functional>
#include <string>
#include <vector>

namespace tovo::testing {
namespace karvo_kn1_tag_operations_tests {
namespace {

using platform::Data;
using JobType = TagReaderDevice::JobType;
using platform::testing::runMainQueueUntil;
using platform::testing::settle;

// Recorded packets hold the command as a raw byte, so the enum value is cast before the two are
// compared.
constexpr uint8_t kn1OpByte(KN1Command command) { return static_cast<uint8_t>(command); }

const Data kn1OpUid{0x04, 0x10, 0x20, 0x30};
// Six bytes, the length of a MIFARE Classic key. It has to differ from the default, application
// directory and NFC Forum keys that the driver tries; otherwise an earlier attempt would open the
// sector and the expected six attempts would shrink.
const Data kn1UnknownKey{0x11, 0x22, 0x33, 0x44, 0x55, 0x66};

// The announced card becomes the current tag; nothing is read on arrival.
class KarvoKN1TagOperationsTest : public KN1ScriptedFixture {
protected:
    // With both formats off, presenting a card starts no automatic read whose packets would mix
    // with those of the operation under test.
    KarvoKN1TagOperationsTest() {
        device->csnOutputFormat = ScanDataFormat::off;
        device->userdataOutputFormat = ScanDataFormat::off;
    }

    // The outer optional tells whether the callback came within two seconds, the Result inside it
    // whether the read worked. Tests therefore assert the first before they dereference it.
    std::optional<platform::Result<std::shared_ptr<Scan>>> readUserdata(ScanDataFormat format, int64_t length) {
        std::optional<platform::Result<std::shared_ptr<Scan>>> outcome;
        device->readUserdata(format, 0, length, [&](auto result) { outcome = std::move(result); });
        runMainQueueUntil([&] { return outcome.has_value(); }, 2.0);
        // Settles again after the outcome, since callers go on to inspect the last packet sent and
        // the job state.
        settle();
        return outcome;
    }
    // The offset counts blocks on a Classic card, not bytes: 4 puts the first 16 characters into
    // block 4 and the next 16 into block 5.
    std::optional<platform::Result<void>> writeText(const std::string& text, int64_t offset) {
        std::optional<platform::Result<void>> outcome;
        device->write(text, ScanDataFormat::ascii, offset, [&](auto result) { outcome = std::move(result); });
        runMainQueueUntil([&] { return outcome.has_value(); }, 2.0);
        settle();
        return outcome;
    }
    // Takes neither format nor offset, as the driver places the message itself. The outcome has
    // the same two levels as in readUserdata.
    std::optional<platform::Result<void>> writeNdef(const std::shared_ptr<NDEFMessage>& message) {
        std::optional<platform::Result<void>> outcome;
        device->write(message, [&](auto result) { outcome = std::move(result); });
        runMainQueueUntil([&] { return outcome.has_value(); }, 2.0);
        settle();
        return outcome;
    }
    // The packets of one command, in order.
    std::vector<Data> parametersOf(KN1Command command) const {
        // Gives an empty list when the command was not sent, so callers check the size before they
        // index into it.
        std::vector<Data> found;
        for (const auto& packet : sent()) {
            if (packet.command == kn1OpByte(command)) {
                found.push_back(packet.parameters);
            }
        }
        return found;
    }
};

TEST_F(KarvoKN1TagOperationsTest, ABlockNeedingKeyBNfcForumIsTriedSixTimesEachAfterARequest) {
    auto card = peers::SimulatedCard::mifareClassic1k(kn1OpUid);
    // Key A of sector 0 is unknown and key B is the last candidate in the driver's order, so five
    // attempts fail and the sixth opens block 1.
    card->setSectorKeys(0, kn1UnknownKey, keyData(MifareKey::nfcForum));
    present(card);
    const auto outcome = readUserdata(ScanDataFormat::hex, 96);
    // Asserts that the read ended, not that it succeeded; the subject here is the order of the
    // attempts.
    ASSERT_TRUE(outcome);
    const auto packets = sent();
    // After the antenna switch and the card request: the attempts on block 1.
    std::vector<uint8_t> modes;
    // The loop steps past packets that are not block reads and stops after six of them. Its final
    // increment leaves index on the packet right behind the sixth read, which the checks at the
    // end rely on.
    size_t index = 2;
    for (; index < packets.size() && modes.size() < 6; ++index) {
        if (packets[index].command != kn1OpByte(KN1Command::mifareBlockRead)) {
            continue;
        }
        // A Classic card stops answering after a failed authentication and has to be selected
        // again, hence a card request directly before each attempt. Looking one packet back is in
        // range because index starts at 2.
        EXPECT_EQ(packets[index - 1].command, kn1OpByte(KN1Command::iso14443Request)) << "attempt " << modes.size();
        EXPECT_EQ(packets[index].parameters[1], 1);
        modes.push_back(packets[index].parameters[0]);
    }
    using K = MifareKey;
    const auto A = AuthKeyType::mifareKeyA;
    const auto B = AuthKeyType::mifareKeyB;
    const auto mode = [](AuthKeyType type, K key) { return KN1CommandBuilder::mifareMode(type, key); };
    EXPECT_EQ(modes, (std::vector<uint8_t>{mode(A, K::default_), mode(A, K::applicationDirectory), mode(A, K::nfcForum),
                                           mode(B, K::default_), mode(B, K::applicationDirectory), mode(B, K::nfcForum)}));
    // The next block: key A, with the key that worked.
    ASSERT_LT(index, packets.size());
    // No card request may come between: after a successful read the very next packet is the read
    // of block 2.
    ASSERT_EQ(packets[index].command, kn1OpByte(KN1Command::mifareBlockRead));
    // One mode byte, one block number and the six key bytes make eight.
    ASSERT_EQ(packets[index].parameters.size(), 8u);
    EXPECT_EQ(packets[index].parameters[1], 2);
    EXPECT_EQ(packets[index].parameters[0], mode(A, K::nfcForum));
}

TEST_F(KarvoKN1TagOperationsTest, ARetriedBlockWriteCarriesTheSameBlockData) {
    auto card = peers::SimulatedCard::mifareClassic1k(kn1OpUid);
    // Sector 1 covers blocks 4 to 7, so both target blocks sit behind the same keys.
    card->setSectorKeys(1, kn1UnknownKey, keyData(MifareKey::nfcForum));
    present(card);
    // Exactly 32 characters, which fill two 16-byte blocks without padding.
    const std::string text = "KN1 WRITES BLOCK FOUR AND FIVE!!";
    const auto outcome = writeText(text, 4);
    ASSERT_TRUE(outcome);
    ASSERT_TRUE(*outcome) << outcome->error().message();
    const auto writes = parametersOf(KN1Command::mifareBlockWrite);
    // Six attempts on block 4 and a single write of block 5 make seven.
    ASSERT_EQ(writes.size(), 7u);
    for (size_t attempt = 0; attempt < 6; ++attempt) {
        EXPECT_EQ(writes[attempt][1], 4) << attempt;
        // The block data follows the mode, the block number and the six key bytes, so it starts at
        // index 8. Each retry must carry the first 16 characters again and not move on to the next
        // part of the text.
        EXPECT_EQ(writes[attempt].subdata(8, 16), Data::fromString(text.substr(0, 16))) << attempt;
    }
    EXPECT_EQ(writes[6][1], 5);
    EXPECT_EQ(card->block(4), Data::fromString(text.substr(0, 16)));
    EXPECT_EQ(card->block(5), Data::fromString(text.substr(16, 16)));
}

// One page fault and the end it leads to. The name becomes the suffix of the test's name, so it
// must be unique and made of letters, digits or underscores.
struct KN1PageFailureCase {
    std::string name;
    int failingPage;
    // None: the job fails with `failure`.
    std::optional<Data> read;
    std::string failure;
};

// The fixture base already is a GoogleTest test, so the parameter comes in through
// WithParamInterface and not through TestWithParam, which would add a second test base.
class KarvoKN1PageFailureTest : public KarvoKN1TagOperationsTest,
                                public ::testing::WithParamInterface<KN1PageFailureCase> {};

TEST_P(KarvoKN1PageFailureTest, AFailedPageReadEndsTheReadAsFarAsItGot) {
    auto card = peers::SimulatedCard::ntag216(Data{0x04, 1, 2, 3, 4, 5, 6});
    for (int page = 4; page < 16; ++page) {
        // Each page starts with its own number, so a skipped, repeated or misplaced page changes
        // the expected hex text.
        card->setBlock(page, Data{static_cast<uint8_t>(page), 0xAA, 0xBB, 0xCC});
    }
    card->faults.failingBlock = GetParam().failingPage;
    present(card);
    // 400 bytes would need 25 reads of four pages each. The fault at page 16 hits the fifth
    // packet, counting the one for the tag information at page 2, and leaves the 48 bytes of pages
    // 4 to 15.
    const auto outcome = readUserdata(ScanDataFormat::hex, 400);
    ASSERT_TRUE(outcome);
    if (GetParam().read) {
        ASSERT_TRUE(*outcome) << outcome->error().message();
        EXPECT_EQ((**outcome)->userdata(), GetParam().read->hexString());
        EXPECT_EQ(parametersOf(KN1Command::mifareUltralightBlockRead),
                  (std::vector<Data>{Data{2}, Data{4}, Data{8}, Data{12}, Data{16}}));
    } else {
        ASSERT_FALSE(*outcome);
        EXPECT_EQ(outcome->error().message(), GetParam().failure);
    }
    // The same closing packet is expected whether the read succeeded in part or failed.
    EXPECT_EQ(sent().back().parameters, Data{0x07});
}

// Builds twelve pages of four bytes, 04AABBCC to 0FAABBCC. It has to match the contents that the
// test above writes to the card.
Data kn1Pages4To15() {
    Data pages;
    for (int page = 4; page < 16; ++page) {
        pages.append(Data{static_cast<uint8_t>(page), 0xAA, 0xBB, 0xCC});
    }
    return pages;
}

// The two cases differ in what was read before the fault: with page 16 there is data to hand over,
// with page 2 the first read already fails and there is none.
INSTANTIATE_TEST_SUITE_P(
    Pages, KarvoKN1PageFailureTest,
    ::testing::Values(KN1PageFailureCase{"AfterThreeReadsCompletesWithTheirPages", 16, kn1Pages4To15(), ""},
                      KN1PageFailureCase{"InTheTagInformationFailsToGetIt", 2, std::nullopt,
                                         "Failed to get Tag info block"}),
    [](const auto& info) { return info.param.name; });

TEST_F(KarvoKN1TagOperationsTest, ATagInformationReadWithoutBytesFailsAndAutoDetectGoesBackOn) {
    present(peers::SimulatedCard::ntag216(Data{0x04, 1, 2, 3, 4, 5, 6}));
    // Installed after the card was presented, so arrival runs undisturbed. The reply is a
    // well-formed packet with an empty body, unlike the failing page of the suite above.
    intercept = [this](const Data& written) -> std::optional<std::vector<Data>> {
        // The command byte sits at index 3 of the written bytes; the size is tested first so that
        // a shorter write is not read past its end.
        if (written.size() > 3 && written[3] == kn1OpByte(KN1Command::mifareUltralightBlockRead)) {
            return std::vector<Data>{peer.packet(kn1OpByte(KN1Command::mifareUltralightBlockRead), Data())};
        }
        return std::nullopt;
    };
    const auto outcome = readUserdata(ScanDataFormat::hex, 16);
    ASSERT_TRUE(outcome);
    ASSERT_FALSE(*outcome);
    EXPECT_EQ(outcome->error().message(), "Failed to get Tag info block");
    EXPECT_EQ(sent().back().parameters, Data{0x07});
    EXPECT_FALSE(device->currentJob->isActive);
}

TEST_F(KarvoKN1TagOperationsTest, ATagLockedByItsTagInformationIsNotWritten) {
    auto card = peers::SimulatedCard::ntag216(Data{0x04, 1, 2, 3, 4, 5, 6});
    // The last two bytes of page 2 are the static lock bytes of this tag family, here with all
    // bits set. They must be in place before the driver reads the tag information.
    card->setBlock(2, Data{0x06, 0x48, 0xFF, 0xFF});
    present(card);
    const auto outcome = writeNdef(NDEFMessage::create({NDEFRecord::url("https://example.com")}));
    ASSERT_TRUE(outcome);
    ASSERT_FALSE(*outcome);
    EXPECT_EQ(TovoError::from(outcome->error()),
              TovoError::deviceJobFailure(TovoError::JobResult::failed, "Current tag is locked"));
    // The refusal has to come before the first write, as a message broken off halfway would leave
    // the tag changed. Page 4 still holding its empty NDEF message confirms it from the card's
    // side.
    EXPECT_EQ(sentCount(KN1Command::mifareUltralightBlockWrite), 0u);
    EXPECT_EQ(card->block(4), (Data{0x03, 0x00, 0xFE, 0x00}));
}

// The ends of a job that no card in the field lets go on, each with its text.
struct KN1EndCase {
    std::string name;
    // A factory, so the card is built when the test runs and not while the table is set up.
    std::function<std::shared_ptr<peers::SimulatedCard>()> card;
    // Runs the operation on the presented card and gives its failure.
    std::function<std::optional<platform::Error>(KarvoKN1TagOperationsTest&)> run;
    // Compared with the end of the failure's message, so a prefix in front of it is accepted.
    std::string message;
};

// The lambdas of the table are not members, so the protected helpers and the driver are made
// public here. They receive the base fixture and cast it down, which holds because the one test of
// this suite passes itself.
class KarvoKN1JobEndTest : public KarvoKN1TagOperationsTest, public ::testing::WithParamInterface<KN1EndCase> {
public:
    using KarvoKN1TagOperationsTest::readUserdata;
    using KarvoKN1TagOperationsTest::writeNdef;
    std::shared_ptr<KarvoKN1Device>& driver() { return device; }
};

TEST_P(KarvoKN1JobEndTest, EndsWithItsText) {
    present(GetParam().card());
    const auto failure = GetParam().run(*this);
    ASSERT_TRUE(failure) << "the job succeeded";
    EXPECT_TRUE(failure->message().ends_with(GetParam().message)) << failure->message();
    EXPECT_FALSE(device->currentJob->isActive);
}

// Gives nullopt both for an operation that succeeded and for one that did not answer.
std::optional<platform::Error> kn1EndFailure(const std::optional<platform::Result<void>>& outcome) {
    return outcome && !*outcome ? std::optional(outcome->error()) : std::nullopt;
}

INSTANTIATE_TEST_SUITE_P(
    Jobs, KarvoKN1JobEndTest,
    ::testing::Values(
        KN1EndCase{"NoKeyOpensASector",
                   [] {
                       auto card = peers::SimulatedCard::mifareClassic1k(kn1OpUid);
                       // Sector 0 stays readable but offers just blocks 1 and 2, 32 bytes. The 96
                       // bytes asked for lead the read into sector 1, where neither key type
                       // opens.
                       card->setSectorKeys(1, kn1UnknownKey, kn1UnknownKey);
                       return card;
                   },
                   [](KarvoKN1TagOperationsTest& test) -> std::optional<platform::Error> {
                       const auto outcome = static_cast<KarvoKN1JobEndTest&>(test).readUserdata(ScanDataFormat::hex, 96);
                       return outcome && !*outcome ? std::optional(outcome->error()) : std::nullopt;
                   },
                   "Mifare read/write failed"},
        KN1EndCase{"CheckedWriteReadsBackOtherBytes",
                   [] {
                       // Page 5 keeps every bit once set: the message cannot land there.
                       auto card = peers::SimulatedCard::ntag216(Data{0x04, 1, 2, 3, 4, 5, 6});
                       card->setBlock(5, Data{0xFF, 0xFF, 0xFF, 0xFF});
                       card->oneTimeProgrammableBlock = 5;
                       return card;
                   },
                   [](KarvoKN1TagOperationsTest& test) {
                       auto& end = static_cast<KarvoKN1JobEndTest&>(test);
                       // Must be set before the write starts. The read-back then finds page 5
                       // still at FF FF FF FF, and the job ends with the text of
                       // deviceNoCurrentTag.
                       end.driver()->readNdefAfterWriting = true;
                       return kn1EndFailure(end.writeNdef(NDEFMessage::withText("checked")));
                   },
                   TovoError::deviceNoCurrentTag().error().message()},
        KN1EndCase{"ACardRequestForAnUnlistedTagType",
                   [] { return peers::SimulatedCard::mifareClassic1k(kn1OpUid); },
                   [](KarvoKN1TagOperationsTest& test) {
                       auto& device = static_cast<KarvoKN1JobEndTest&>(test).driver();
                       // Replaces the tag that was recognised on arrival, so the card request
                       // meets a type it has no entry for.
                       device->currentTag = TagMifare4k::create(device);
                       std::optional<TagReaderDevice::JobResult> outcome;
                       // The job is assembled by hand because the request is started directly as a
                       // task; its callback is how the failure reaches this lambda.
                       device->currentJob = std::make_shared<TagReaderDevice::Job>(
                           JobType::readUserdata,
                           [&outcome](TagReaderDevice::JobResult result) { outcome = std::move(result); });
                       device->currentJob->isActive = true;
                       device->start(TagReaderDevice::TaskType::requestCard);
                       settle();
                       return outcome && !*outcome ? std::optional(outcome->error()) : std::nullopt;
                   },
                   "Tag type MIFARE® Classic 4k not supported"}),
    [](const auto& info) { return info.param.name; });

TEST_F(KarvoKN1TagOperationsTest, ADesfireStatusEndsTheReadWithItsText) {
    auto card = peers::SimulatedCard::desfire(Data{0x04, 1, 2, 3, 4, 5, 6}, Data{0xD1, 0x01, 0x01, 0x55, 0x00});
    card->faults.desfireStatus = 0xAE;
    present(card);
    ASSERT_EQ(device->currentTag->tagType(), TagType::mifareDesfire);
    const auto outcome = readUserdata(ScanDataFormat::ndef, 0);
    ASSERT_TRUE(outcome);
    ASSERT_FALSE(*outcome);
    EXPECT_EQ(outcome->error().message(), KN1TagDesfire::statusText(0xAE));
    // The text is also spelled out, so a wrong entry in the status table is caught even though
    // driver and table agree.
    EXPECT_EQ(outcome->error().message(), "Current authentication status does not allow the requested command");
}

TEST_F(KarvoKN1TagOperationsTest, ADesfireNdefFileIsReadFromItsStartAfterAnotherOperation) {
    const Data message{0xD1, 0x01, 0x05, 0x55, 0x01, 0x61, 0x2E, 0x63, 0x7A};
    present(peers::SimulatedCard::desfire(Data{0x04, 1, 2, 3, 4, 5, 6}, message));
    // Plays the position left behind by an earlier operation. A read that kept it would not begin
    // with the command for 0.
    device->lsb = 40;
    const auto outcome = readUserdata(ScanDataFormat::ndef, 0);
    ASSERT_TRUE(outcome);
    ASSERT_TRUE(*outcome) << outcome->error().message();
    ASSERT_TRUE((**outcome)->ndef());
    EXPECT_EQ((**outcome)->ndef()->clearDump(), message);
    const auto reads = parametersOf(KN1Command::desfireReadData);
    // The message has 9 bytes and the second read starts at 8, so one read cannot deliver it
    // whole.
    ASSERT_EQ(reads.size(), 2u);
    EXPECT_EQ(reads[0], KN1TagDesfire::readRecordCommandData(0));
    EXPECT_EQ(reads[1], KN1TagDesfire::readRecordCommandData(8));
    // No job authenticates: the DESFire key never leaves the driver.
    EXPECT_EQ(sentCount(KN1Command::desfireAuth), 0u);
}

}  // namespace
}  // namespace karvo_kn1_tag_operations_tests
}  // namespace tovo::testing
