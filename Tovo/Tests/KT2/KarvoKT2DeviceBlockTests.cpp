/*
 * Checks which reader commands a user-data read or write turns into, and what then stands on the
 * card, in the result or in the error text. The block tests let a simulated card answer through
 * the peer: set-up loads the keys, place() presents the card and notes how many codes were already
 * sent, and the job's own codes are counted from there. The two handler tests fill in the device's
 * tag, job and buffers by hand and call a response handler directly. Order matters in both:
 * place() follows a finished set-up, and a handler is given an active job to report to.
 */
#include "Platform/Testing/CaseName.hpp"
#include "Tovo/Sources/Internal/KT2/TagMifare1k.hpp"
#include "Tovo/Sources/Internal/KT2/TagMifareUltralight.hpp"
#include "Tovo/Sources/Internal/MifareKey.hpp"
#include "Tovo/Sources/Scans/Tag.hpp"
#include "Tovo/Tests/KT2/KT2DeviceFixture.hpp"

#include <gmock/gmock.h>

#include <ostream>
#include <string>
#include <vector>

namespace tovo {
namespace karvo_kt2_device_block_tests {
namespace {

using platform::Data;
using platform::testing::runMainQueueUntil;
using platform::testing::settle;
using JobType = TagReaderDevice::JobType;

// These are the command codes as sentCodes() reports them. The first try at a sector goes out as 6
// and each further try at the same sector as 7, so the two counts together tell how many keys were
// tried.
constexpr int kt2Auth = 6;
constexpr int kt2AuthRepeat = 7;
constexpr int kt2ReadBin = 8;
constexpr int kt2UpdateBin = 10;

// This key is in none of the slots the set-up loads, so a sector that has it as key A or key B
// cannot be opened with that key.
const Data kt2UnknownKey{0x11, 0x22, 0x33, 0x44, 0x55, 0x66};

// A KT2 reader with its keys loaded and a card on it, read and written block
// by block through the peer.
class KarvoKT2DeviceBlockTest : public testing::KT2ScriptedFixture {
protected:
    // With the credential output off, a placed card starts no number read of its own, so the codes
    // and the active job after place() belong to the test. The assertion needs both an outcome and
    // a success in it.
    void SetUp() override {
        const auto setUp = run(JobType::readerSetup);
        ASSERT_TRUE(setUp && *setUp);
        device->credentialOutputFormat = ScanDataFormat::off;
    }

    // The card must be on the peer before the slot change is pushed, because the driver starts
    // asking about it as soon as the frame arrives. The tag must be known before a test reads or
    // writes.
    void place(std::shared_ptr<peers::SimulatedCard> card) {
        peer.card = card;
        transport->push(peers::KT2ReaderPeer::slotChangeFrame(0x03));
        settle();
        ASSERT_TRUE(device->tag());
        // Taken after settle(), so the codes of the set-up and of the card's detection stay out of
        // the counts.
        firstCode = sentCodes().size();
    }

    static std::shared_ptr<peers::SimulatedCard> classic() {
        auto card = peers::SimulatedCard::mifareClassic1k(Data{0x04, 0xA1, 0xB2, 0xC3});
        card->atr = peers::SimulatedCard::storageCardAtr(0x03, 0x01);
        return card;
    }

    // The length is in bytes and the read starts at offset 0. If no outcome arrives in time, the
    // expectation fails and the caller still gets an error result to test, instead of reading an
    // empty optional.
    platform::Result<std::shared_ptr<Scan>> readUserdata(int64_t length) {
        std::optional<platform::Result<std::shared_ptr<Scan>>> outcome;
        device->readUserdata(ScanDataFormat::hex, 0, length, [&](auto result) { outcome = std::move(result); });
        EXPECT_TRUE(runMainQueueUntil([&] { return outcome.has_value(); }, 2.0));
        return outcome.value_or(std::unexpected(platform::Error("test", 0, "no outcome")));
    }

    // The offset is a block number, not a byte position: offset 4 on a classic card puts the first
    // 16 characters into block 4.
    platform::Result<void> writeText(const std::string& text, int64_t offset) {
        std::optional<platform::Result<void>> outcome;
        device->write(text, ScanDataFormat::ascii, offset, [&](auto result) { outcome = std::move(result); });
        EXPECT_TRUE(runMainQueueUntil([&] { return outcome.has_value(); }, 2.0));
        return outcome.value_or(std::unexpected(platform::Error("test", 0, "no outcome")));
    }

    // The codes sent since the card was placed.
    std::vector<int> cardCodes() const {
        // Both iterators must come from the same vector, so the list is fetched once and kept
        // here.
        const auto codes = sentCodes();
        return std::vector<int>(codes.begin() + static_cast<int64_t>(firstCode), codes.end());
    }
    size_t sentSinceCard(int code) const {
        const auto codes = cardCodes();
        return static_cast<size_t>(std::count(codes.begin(), codes.end(), code));
    }

    size_t firstCode = 0;
};

// The 48 bytes are blocks 1, 2 and 4, which makes the read reach sector 1. Sector 0 costs one code
// 6; sector 1 costs 6, 7, 7, because the NFC Forum key is the third one loaded. Key B is set to
// the unknown key, so only key A can have opened the sector.
TEST_F(KarvoKT2DeviceBlockTest, ASectorKeyedWithTheNfcForumKeyOpensOnTheThirdAttempt) {
    auto card = classic();
    card->setSectorKeys(1, keyData(MifareKey::nfcForum), kt2UnknownKey);
    place(card);
    const auto read = readUserdata(48);
    ASSERT_TRUE(read) << read.error().localizedDescription();
    // Sector 0 opens with the first key; sector 1 takes two more tries.
    EXPECT_EQ(sentSinceCard(kt2Auth), 2u);
    EXPECT_EQ(sentSinceCard(kt2AuthRepeat), 2u);
    EXPECT_TRUE(card->isAuthenticated(1));
    EXPECT_EQ(device->mifareAuth.keyType, AuthKeyType::mifareKeyA);
}

// With neither key known, the driver goes through its three keys as key A and then as key B before
// it gives up. The codes are 6 for sector 0, then 6 and five times 7 for sector 1. Afterwards the
// key type is back on A, so the next job does not begin with B.
TEST_F(KarvoKT2DeviceBlockTest, ASectorNoBuiltInKeyOpensFailsAfterThreeAAndThreeBAttempts) {
    auto card = classic();
    card->setSectorKeys(1, kt2UnknownKey, kt2UnknownKey);
    place(card);
    const int before = card->authenticationCount();
    const auto read = readUserdata(48);
    ASSERT_FALSE(read);
    EXPECT_THAT(read.error().localizedDescription(), ::testing::HasSubstr(" to authenticate block with both keys"));
    // One attempt for sector 0, six for sector 1.
    EXPECT_EQ(card->authenticationCount() - before, 7);
    EXPECT_EQ(sentSinceCard(kt2AuthRepeat), 5u);
    EXPECT_EQ(device->mifareAuth.keyType, AuthKeyType::mifareKeyA);
}

struct KT2ClassicReadCase {
    std::string name;
    int64_t length;
    // The whole sequence sent after the card was placed, in order, tag information included.
    std::vector<int> codes;
    // The blocks whose content makes up the user data, in order. Block 3 is read with the tag
    // information but is a trailer, so it is not listed.
    std::vector<int> userdataBlocks;
    // GoogleTest finds this by argument-dependent lookup and prints the case by its name rather
    // than as raw bytes.
    friend void PrintTo(const KT2ClassicReadCase& c, std::ostream* os) { *os << c.name; }
};

class KarvoKT2DeviceClassicReadTest : public KarvoKT2DeviceBlockTest,
                                      public ::testing::WithParamInterface<KT2ClassicReadCase> {};

TEST_P(KarvoKT2DeviceClassicReadTest, AReadAuthenticatesBeforeTheFirstBlockOfEachSectorOnly) {
    auto card = classic();
    // Each block is filled with its own number, so a wrong, missing or repeated block shows in the
    // hex text. Block 7 is left out because it is a trailer that holds the keys of sector 1.
    // Blocks 9 and 10 lie beyond both cases and would show up if the read ran too far.
    for (const int block : {4, 5, 6, 8, 9, 10}) {
        card->setBlock(block, Data(std::vector<uint8_t>(16, static_cast<uint8_t>(block))));
    }
    place(card);
    const auto read = readUserdata(GetParam().length);
    ASSERT_TRUE(read) << read.error().localizedDescription();
    // Tag information from blocks 1 to 3, then the data from block 4; the
    // trailer of sector 1 is not read.
    EXPECT_EQ(cardCodes(), GetParam().codes);
    // A card without an application directory keeps sector 0's data blocks
    // in its user data.
    std::string expected;
    for (const int block : GetParam().userdataBlocks) {
        expected += card->block(block).hexString();
    }
    EXPECT_EQ((*read)->userdata(), expected);
}

// The lengths count the two data blocks of sector 0: 80 bytes are five blocks, 1, 2, 4, 5 and 6.
// Sixteen more bytes need block 8, which costs a new authentication for sector 2. The names
// contain spaces and colons, which GoogleTest does not accept, so caseName() turns them into test
// names.
INSTANTIATE_TEST_SUITE_P(
    Lengths, KarvoKT2DeviceClassicReadTest,
    ::testing::Values(KT2ClassicReadCase{"80 bytes: sectors 0 and 1",
                                         80,
                                         {kt2Auth, kt2ReadBin, kt2ReadBin, kt2ReadBin, kt2Auth, kt2ReadBin, kt2ReadBin,
                                          kt2ReadBin},
                                         {1, 2, 4, 5, 6}},
                      KT2ClassicReadCase{"96 bytes: block 8 of sector 2 too",
                                         96,
                                         {kt2Auth, kt2ReadBin, kt2ReadBin, kt2ReadBin, kt2Auth, kt2ReadBin, kt2ReadBin,
                                          kt2ReadBin, kt2Auth, kt2ReadBin},
                                         {1, 2, 4, 5, 6, 8}}),
    [](const auto& info) { return platform::testing::caseName(info.param.name); });

// Blocks hold 4 bytes here, so 40 bytes ask for ten of them. Block 4 is the fifth and cannot be
// read; the job still succeeds and hands over blocks 0 to 3, which are 16 bytes or 32 hex digits.
TEST_F(KarvoKT2DeviceBlockTest, AReadFailingAtTheFifthBlockCompletesWithTheFourBefore) {
    auto card = peers::SimulatedCard::iso15693(Data{0xE0, 0x04, 0x01, 0x02});
    for (int block = 0; block < 8; ++block) {
        card->setBlock(block, Data{uint8_t(block), uint8_t(block), uint8_t(block), uint8_t(block)});
    }
    card->faults.unreadableBlock = 4;
    place(card);
    const auto read = readUserdata(40);
    ASSERT_TRUE(read) << read.error().localizedDescription();
    EXPECT_EQ((*read)->userdata(), "00000000010101010202020203030303");
}

TEST_F(KarvoKT2DeviceBlockTest, AReadOnlyTagIsRefusedBeforeAnyBlockIsWritten) {
    auto card = peers::SimulatedCard::ultralight(Data{0x04, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06});
    // The last two bytes of page 2 are an Ultralight's lock bytes. With their bits set the tag
    // counts as locked, and the write must end before a single update command goes out.
    card->setBlock(2, Data{0x00, 0x48, 0xFF, 0xFF});
    place(card);
    const auto written = writeText("Hello", 4);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().localizedDescription(), "Current tag is locked");
    EXPECT_EQ(sentSinceCard(kt2UpdateBin), 0u);
}

// The 32 characters fill blocks 4 and 5. Three updates go out: block 4 with key A, which is
// refused, block 4 again with key B, then block 5 with key B at once. The block contents show that
// the retry sent the first 16 characters again and did not move on in the buffer.
TEST_F(KarvoKT2DeviceBlockTest, AWriteRefusedWithKeyAIsRetriedWithKeyBWithTheSameBlocksData) {
    auto card = classic();
    card->keyBWriteSectors = {1};
    place(card);
    const std::string text = "0123456789abcdefGHIJKLMNOPQRSTUV";
    const auto written = writeText(text, 4);
    ASSERT_TRUE(written) << written.error().localizedDescription();
    EXPECT_EQ(card->block(4), Data::fromString(text.substr(0, 16)));
    EXPECT_EQ(card->block(5), Data::fromString(text.substr(16)));
    EXPECT_EQ(sentSinceCard(kt2UpdateBin), 3u);
}

// Block 4 refuses both keys, so there is one update for each and no third. The key type must be
// back on A after the failure.
TEST_F(KarvoKT2DeviceBlockTest, AWriteRefusedWithKeyAAndThenWithKeyBFailsAfterOneRetry) {
    auto card = classic();
    card->faults.unwritableBlock = 4;
    place(card);
    const auto written = writeText("0123456789abcdef", 4);
    ASSERT_FALSE(written);
    EXPECT_THAT(written.error().localizedDescription(), ::testing::HasSubstr(" to write data with both keys"));
    EXPECT_EQ(sentSinceCard(kt2UpdateBin), 2u);
    EXPECT_EQ(device->mifareAuth.keyType, AuthKeyType::mifareKeyA);
}

// The 64 characters need four blocks, and block 7 lies in their way, so they go to 4, 5, 6 and 8.
// The trailer is copied after the NDEF write, which makes the last comparison cover the text write
// alone. Overwriting a trailer would change the sector's keys and access bits.
TEST_F(KarvoKT2DeviceBlockTest, AUserDataWriteAfterAWholeCardNdefWriteFindsRoomAndSkipsTheTrailers) {
    auto card = classic();
    place(card);
    std::optional<platform::Result<void>> ndef;
    device->write(NDEFMessage::withText("hi"), [&](auto result) { ndef = std::move(result); });
    ASSERT_TRUE(runMainQueueUntil([&] { return ndef.has_value(); }, 2.0));
    ASSERT_TRUE(*ndef) << ndef->error().localizedDescription();
    EXPECT_EQ(card->block(7).subdata(6, 4), (Data{0xFF, 0x07, 0x80, 0x40})) << "the NFC Forum trailer";
    const Data trailer = card->block(7);
    const std::string text = "0123456789abcdefGHIJKLMNOPQRSTUVwxyz0123456789ABCDEFGHIJKLMNOPQR";
    const auto written = writeText(text, 4);
    ASSERT_TRUE(written) << written.error().localizedDescription();
    EXPECT_EQ(card->block(4) + card->block(5) + card->block(6) + card->block(8),
              Data::fromString(text));
    EXPECT_EQ(card->block(7), trailer);
}

// An answer the card-level handlers take as the end of the job.
struct KT2ErrorCase {
    std::string name;
    // Selects the handler that gets the answer: the authentication handler if true, the
    // block-write handler if false.
    bool authentication;
    kt2::PCSCResponse::SW1SW2 status;
    // Becomes the device's current block before the answer is handled.
    int block;
    std::string text;
};

class KarvoKT2DeviceErrorPathTest : public testing::KT2ScriptedFixture,
                                    public ::testing::WithParamInterface<KT2ErrorCase> {};

TEST_P(KarvoKT2DeviceErrorPathTest, EndsTheJobWithItsText) {
    // The peer stays quiet, so what happens comes from the one answer handed over below. The
    // buffer holds 32 bytes with the offset at 16, which leaves one block still to be written.
    answering = false;
    device->currentTag = TagMifare1k::create(device);
    device->lsb = GetParam().block;
    device->writeBuffer = Data(std::vector<uint8_t>(32, 0x41));
    device->writeBufferOffset = 16;
    std::optional<TagReaderDevice::JobResult> outcome;
    device->currentJob = std::make_shared<TagReaderDevice::Job>(
        JobType::writeUserdata, [&](TagReaderDevice::JobResult result) { outcome = std::move(result); });
    device->currentJob->isActive = true;
    const auto status = static_cast<uint16_t>(GetParam().status);
    // The answer is only the two status bytes, high byte first and without data.
    const auto response = kt2::PCSCResponse::make(Data{uint8_t(status >> 8), uint8_t(status & 0xFF)});
    if (GetParam().authentication) {
        device->processResponseForAuth(response);
    } else {
        device->processResponseForUpdateBin(response);
    }
    ASSERT_TRUE(outcome && !*outcome);
    EXPECT_THAT(outcome->error().localizedDescription(), ::testing::EndsWith(GetParam().text));
    EXPECT_TRUE(transport->written().empty()) << "nothing more is sent";
}

// A classic 1k card has blocks 0 to 63, so 64 is past its end. Block 62 is the last data block,
// since 63 is a trailer: even a successful write there ends in an error while 16 bytes are left
// over.
INSTANTIATE_TEST_SUITE_P(
    Answers, KarvoKT2DeviceErrorPathTest,
    ::testing::Values(
        KT2ErrorCase{"AuthenticationPastTheEndOfMemory", true, kt2::PCSCResponse::SW1SW2::eodBeforeLE, 64,
                     ": Wrong address for authentication, seems end of user memory is reached"},
        KT2ErrorCase{"AuthenticationFailingOtherwise", true, kt2::PCSCResponse::SW1SW2::noResp, 4, "Failed"},
        KT2ErrorCase{"ABlockWriteRefusedOtherwise", false, kt2::PCSCResponse::SW1SW2::illegalBlock, 5,
                     " to write data block #5"},
        KT2ErrorCase{"DataLeftAtTheLastBlock", false, kt2::PCSCResponse::SW1SW2::success, 62,
                     ": End of memory reached, not all data written"}),
    [](const auto& info) { return info.param.name; });

TEST_F(KarvoKT2DeviceBlockTest, ALockJobOnATagWithNothingToLockIsNotSupported) {
    place(classic());
    const auto locked = run(JobType::lockTag);
    ASSERT_TRUE(locked && !*locked);
    EXPECT_THAT(locked->error().localizedDescription(), ::testing::HasSubstr("Lock command not supported"));
    EXPECT_EQ(sentSinceCard(kt2UpdateBin), 0u);
}

struct KT2CheckCase {
    std::string name;
    std::string readBack;
    bool succeeds;
};

class KarvoKT2DeviceWriteCheckTest : public testing::KT2ScriptedFixture,
                                     public ::testing::WithParamInterface<KT2CheckCase> {};

// No card takes part: the written and the read bytes are put into the tag, and the handler for a
// finished read compares them. The six written bytes may stand anywhere in the read buffer, for
// example after four other bytes, but must be complete and in one piece.
TEST_P(KarvoKT2DeviceWriteCheckTest, TheWrittenBytesMustBeReadBackInOneRun) {
    auto tag = TagMifareUltralight::create(device);
    tag->writeBufferOriginal = Data::fromHex("0305D1010155");
    tag->readBuffer = Data::fromHex(GetParam().readBack);
    device->currentTag = tag;
    std::optional<TagReaderDevice::JobResult> outcome;
    device->currentJob = std::make_shared<TagReaderDevice::Job>(
        JobType::writeNdefWithCheck, [&](TagReaderDevice::JobResult result) { outcome = std::move(result); });
    device->currentJob->isActive = true;
    device->processResponseReadFinished();
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->has_value(), GetParam().succeeds);
    if (!GetParam().succeeds) {
        EXPECT_EQ(outcome->error().localizedDescription(), "Failed");
    }
}

INSTANTIATE_TEST_SUITE_P(
    ReadBacks, KarvoKT2DeviceWriteCheckTest,
    ::testing::Values(KT2CheckCase{"AtTheStart", "0305D1010155FE000000", true},
                      KT2CheckCase{"AfterOtherBytes", "E11012000305D1010155FE", true},
                      KT2CheckCase{"AtTheEnd", "000000000305D1010155", true},
                      KT2CheckCase{"OneByteDiffers", "0305D1010156FE000000", false},
                      KT2CheckCase{"CutShort", "0305D10101", false}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace karvo_kt2_device_block_tests
}  // namespace tovo
