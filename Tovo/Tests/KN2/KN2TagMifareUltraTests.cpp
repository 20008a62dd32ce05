/*
 * Tests Ultralight and NTAG216 tags on the KN2 reader, from identifying the card to reading and
 * writing its pages. A fresh tag first reads from page 2 with "0C0002"; those 16 bytes settle its
 * kind, size and write access, which decide the commands that follow and whether a message may be
 * written. Writes of raw bytes to a given page skip that step. Page numbers in the commands are
 * one byte, so reads and writes must end at page 255.
 */
#include "Tovo/Tests/KN2/KN2PeerFixture.hpp"

#include <limits>

namespace tovo {
namespace kn2_tag_mifare_ultra_tests {
namespace {

using platform::Data;
using platform::Result;
using peers::KN2ModulePeer;
using peers::SimulatedCard;
using TagMifareUltra = KarvoKN2Device::TagMifareUltra;

const Data kn2UltraUid = Data::fromHex("04A1B2C3D4E5F6");
// The `totalBlocks` expected for blank and family cards, where no size is settled. Divided this
// way, four times the value plus one still fits in an int64_t.
const int64_t kn2UltraUnlimited = (std::numeric_limits<int64_t>::max() - 1) / 4;

std::string kn2UltraText(size_t length) {
    return std::string(length, 'x');
}

// The TLV of a text record: 10 bytes around the text.
Data kn2UltraTlv(const std::string& text) {
    return *NDEFMessage::withText(text)->dump();
}

// A card of `pages` pages with open lock bytes, capability container `cc`
// in page 3 and the data area erased.
std::shared_ptr<SimulatedCard> kn2UltraCard(int pages, const std::string& cc) {
    auto card = SimulatedCard::memory(kn2UltraUid, pages, 4);
    card->setBlock(2, Data::fromHex("F6480000"));
    card->setBlock(3, Data::fromHex(cc));
    // With a container of zeros, FFFFFFFF in pages 4 and 5 is the pattern that the info cases
    // expect to be taken for a blank Ultralight.
    for (int page = 4; page < pages; ++page) {
        card->setBlock(page, Data::fromHex("FFFFFFFF"));
    }
    return card;
}

Data kn2UltraPages(const SimulatedCard& card, int first, int count) {
    Data bytes;
    for (int page = first; page < first + count; ++page) {
        bytes.append(card.block(page));
    }
    return bytes;
}

class KN2TagMifareUltraTest : public testing::KN2PeerFixture {
protected:
    // The tag starts out as a plain Ultralight whatever card is presented, so any other kind it
    // shows later was learned from the card.
    std::shared_ptr<TagMifareUltra> present(std::shared_ptr<SimulatedCard> card) {
        peer->card = KN2ModulePeer::PresentedCard{0x80, std::move(card)};
        return std::make_shared<TagMifareUltra>(TagType::mifareUltralight, kn2UltraUid.hexString(), device);
    }
    // An empty list passes too; the caller's check of the card's memory shows that commands were
    // sent.
    static bool allStartWith(const std::vector<std::string>& lines, const std::string& prefix) {
        return std::all_of(lines.begin(), lines.end(), [&](const auto& line) { return line.starts_with(prefix); });
    }
};

struct KN2UltraInfoCase {
    const char* name;
    // Pages 2 to 5.
    std::string pages;
    TagType tagType;
    // The last page of the data area, which starts at page 4. The container's third byte counts
    // units of 8 bytes, or two pages: 06 gives 12 pages, 4 to 15, hence 15; 12 hex gives 39 and 6D
    // hex gives 221.
    int64_t totalBlocks;
    bool writable;
    std::string logLine;
};

class KN2TagMifareUltraInfoTest : public KN2TagMifareUltraTest,
                                  public ::testing::WithParamInterface<KN2UltraInfoCase> {};

TEST_P(KN2TagMifareUltraInfoTest, TheCapabilityContainerTellsKindAndSize) {
    const auto& param = GetParam();
    // Parsing works on the bytes alone, so the tag needs neither a UID nor a reader.
    const auto tag = std::make_shared<TagMifareUltra>(TagType::mifareUltralight, std::nullopt, nullptr);
    tag->parseTagDataInfo(Data::fromHex(param.pages));
    EXPECT_EQ(tag->tagType(), param.tagType);
    EXPECT_EQ(tag->totalBlocks, param.totalBlocks);
    EXPECT_EQ(tag->isWritable, param.writable);
    EXPECT_TRUE(logged(param.logLine)) << param.logLine;
}

// The two blank cases differ only in pages 4 and 5: FFFFFFFF there makes a blank Ultralight, other
// content just a blank tag. The locked case keeps the kind and size of the ultralightC one; only
// the last byte of page 2, 01 instead of 00, takes away write access.
INSTANTIATE_TEST_SUITE_P(
    CapabilityContainers, KN2TagMifareUltraInfoTest,
    ::testing::Values(
        KN2UltraInfoCase{"ntag216", "F6480000" "E1106D00" "0300FE00" "00000000", TagType::ntag216, 221, true,
                         "[tovo] [KN2] TAG is NTAG216"},
        KN2UltraInfoCase{"ultralightC", "F6480000" "E1101200" "0300FE00" "00000000", TagType::mifareUltralightC, 39,
                         true, "[tovo] [KN2] TAG is NDEF formatted: 12"},
        KN2UltraInfoCase{"ultralight", "F6480000" "E1100600" "0300FE00" "00000000", TagType::mifareUltralight, 15,
                         true, "[tovo] [KN2] TAG is NDEF formatted: 6"},
        KN2UltraInfoCase{"ultralightFamily", "F6480000" "E1103E00" "0300FE00" "00000000", TagType::mifareUltralight,
                         kn2UltraUnlimited, true, "[tovo] [KN2] TAG is Ultralight Family"},
        KN2UltraInfoCase{"blankUltralight", "F6480000" "00000000" "FFFFFFFF" "FFFFFFFF", TagType::mifareUltralight,
                         kn2UltraUnlimited, true, "[tovo] [KN2] TAG is BLANK Ultralight"},
        KN2UltraInfoCase{"blankOther", "F6480000" "00000000" "0300FE00" "00000000", TagType::mifareUltralight,
                         kn2UltraUnlimited, true, "[tovo] [KN2] TAG is BLANK"},
        KN2UltraInfoCase{"lockedByItsSecondLockByte", "F6480001" "E1101200" "0300FE00" "00000000",
                         TagType::mifareUltralightC, 39, false, "[tovo] [KN2] tag writeable: false"}),
    [](const ::testing::TestParamInfo<KN2UltraInfoCase>& info) { return std::string(info.param.name); });

TEST_F(KN2TagMifareUltraTest, AnNtag216ContainerMakesEveryLaterCommandAnNtagOne) {
    connectWithoutLoop();
    auto card = SimulatedCard::ntag216(kn2UltraUid);
    card->setBytes(4, kn2UltraTlv("hello"));
    const auto tag = present(card);
    ASSERT_TRUE(readTag(tag, true)->first());
    EXPECT_EQ(tag->tagType(), TagType::ntag216);
    ASSERT_NE(tag->ndef(), nullptr);
    EXPECT_EQ(tag->ndef()->description(), "hello");
    EXPECT_EQ(commandsSinceMark(), (std::vector<std::string>{"0C0002", "200004"}))
        << "the identifying read of a fresh tag is an Ultralight one; four pages hold the 15-byte TLV";

    // Leaves the identifying Ultralight read out of what follows, so every line from here on must
    // be an NTAG one.
    markCommands();
    ASSERT_TRUE(readTag(tag, false)->first());
    // The 15-byte TLV ends in page 7, so four pages are returned and not the card's whole data
    // area.
    EXPECT_EQ(tag->userdata(), kn2UltraPages(*card, 4, 4).hexString()) << "user data ends with the NDEF message";
    const auto outcome = writeTag(tag, NDEFMessage::withText("hi"));
    ASSERT_TRUE(outcome->first()) << failureOf(outcome);
    const auto sent = commandsSinceMark();
    // The prefix "200" covers the reads and the writes alike, while the Ultralight lines start
    // with "0C".
    EXPECT_TRUE(allStartWith(sent, "200")) << ::testing::PrintToString(sent);
    EXPECT_EQ(kn2UltraPages(*card, 4, 3), kn2UltraTlv("hi"));
}

TEST_F(KN2TagMifareUltraTest, SetLockBytesStopTheWriteBeforeAnyPageIsWritten) {
    connectWithoutLoop();
    auto card = SimulatedCard::ultralightC(kn2UltraUid);
    // The third byte of page 2, the first lock byte, is set here; the info cases cover the second.
    card->setBlock(2, Data::fromHex("F6480800"));
    const auto tag = present(card);
    const auto outcome = writeTag(tag, NDEFMessage::withText("hi"));
    EXPECT_EQ(failureOf(outcome), "Failure: Tag is locked");
    EXPECT_EQ(commandsSinceMark(), std::vector<std::string>{"0C0002"});
}

TEST_F(KN2TagMifareUltraTest, ANineByteTlvIsThreePageWritesTheLastPadded) {
    connectWithoutLoop();
    const auto tag = present(SimulatedCard::ultralight(kn2UltraUid));
    // Nine bytes split into 4, 4 and 1, and the last page is filled up with zeros to FE000000.
    const auto outcome = run<void>([&](auto done) { tag->write(Data::fromHex("0305D10100540000FE"), 4, done); });
    ASSERT_TRUE(outcome->first()) << failureOf(outcome);
    EXPECT_EQ(commandsSinceMark(),
              (std::vector<std::string>{"0C01040305D101", "0C010500540000", "0C0106FE000000"}));
}

TEST_F(KN2TagMifareUltraTest, ABlankCardIsWrittenWithoutAContainerAndReadsBack) {
    connectWithoutLoop();
    auto card = SimulatedCard::ultralight(kn2UltraUid);
    const auto tag = present(card);
    const auto outcome = writeTag(tag, NDEFMessage::withText("hi"));
    ASSERT_TRUE(outcome->first()) << failureOf(outcome);
    EXPECT_TRUE(logged("[tovo] [KN2] TAG is BLANK Ultralight"));
    // Unlike a blank ISO 15693 card, this one gets no container: page 3 stays zero, and no line
    // starts with "0C0103", a write to page 3.
    EXPECT_EQ(card->block(3).hexString(), "00000000");
    EXPECT_EQ(kn2UltraPages(*card, 4, 3), kn2UltraTlv("hi"));
    EXPECT_FALSE(std::ranges::any_of(commandsSinceMark(), [](const auto& line) { return line.starts_with("0C0103"); }));

    // A new tag knows nothing of the write, so it has to identify the still blank-looking card and
    // find the message by itself.
    const auto readBack = std::make_shared<TagMifareUltra>(TagType::mifareUltralight, std::nullopt, device);
    ASSERT_TRUE(readTag(readBack, true)->first());
    ASSERT_NE(readBack->ndef(), nullptr);
    EXPECT_EQ(readBack->ndef()->description(), "hi");
}

struct KN2UltraRoomCase {
    const char* name;
    int pages;
    std::string cc;
    // The text alone; the TLV adds 10 bytes to it.
    size_t textLength;
    bool fits;
};

class KN2TagMifareUltraRoomTest : public KN2TagMifareUltraTest,
                                  public ::testing::WithParamInterface<KN2UltraRoomCase> {};

TEST_P(KN2TagMifareUltraRoomTest, AMessageLongerThanTheContainersDataAreaIsRefusedUnwritten) {
    connectWithoutLoop();
    const auto& param = GetParam();
    auto card = kn2UltraCard(param.pages, param.cc);
    const auto tag = present(card);
    const auto message = NDEFMessage::withText(kn2UltraText(param.textLength));
    const auto outcome = writeTag(tag, message);
    if (param.fits) {
        ASSERT_TRUE(outcome->first()) << failureOf(outcome);
        // Adding 3 before the division rounds up to whole pages: a text of 38 makes 48 bytes and
        // (48 + 3) / 4 = 12 pages. The cut to the TLV's length drops any padding.
        EXPECT_EQ(kn2UltraPages(*card, 4, static_cast<int>((param.textLength + 10 + 3) / 4)).subdata(0, param.textLength + 10),
                  kn2UltraTlv(kn2UltraText(param.textLength)));
        return;
    }
    EXPECT_EQ(failureOf(outcome), "Failure: Tag has not enough space to save NDEF");
    EXPECT_EQ(commandsSinceMark(), std::vector<std::string>{"0C0002"}) << "no page written";
}

// Each pair sits on the limit. 06 allows 6 × 8 = 48 bytes, so a text of 38 fits and 39 doesn't; 02
// allows 16, so 6 fits and 7 doesn't. The family card has 64 pages, far more than 16 bytes, so the
// container sets the limit and not the card's real size.
INSTANTIATE_TEST_SUITE_P(
    DataAreas, KN2TagMifareUltraRoomTest,
    ::testing::Values(KN2UltraRoomCase{"ultralightTakes48Bytes", 16, "E1100600", 38, true},
                      KN2UltraRoomCase{"ultralightRefuses49Bytes", 16, "E1100600", 39, false},
                      KN2UltraRoomCase{"familyCardTakesItsDataArea", 64, "E1100200", 6, true},
                      KN2UltraRoomCase{"familyCardRefusesMoreThanItsDataArea", 64, "E1100200", 7, false}),
    [](const ::testing::TestParamInfo<KN2UltraRoomCase>& info) { return std::string(info.param.name); });

TEST_F(KN2TagMifareUltraTest, TheReadLoopEndsAtTheLastOneBytePageInsteadOfWrappingToPageZero) {
    connectWithoutLoop();
    // 300 pages reach past what one byte can address, so the card itself never refuses a page and
    // only the driver can end the loop.
    const auto tag = present(kn2UltraCard(300, "00000000"));
    const auto outcome = readTag(tag, false);
    ASSERT_TRUE(outcome->first()) << failureOf(outcome);
    const auto sent = commandsSinceMark();
    ASSERT_EQ(sent.size(), 1u + 63u) << "the identifying read, then pages 4 to 255 four at a time";
    // The last read starts at FC, page 252, and takes pages 252 to 255. The next start, 256, would
    // be 00 in one byte.
    EXPECT_EQ(sent.back(), "0C00FC");
    // 63 reads of 16 bytes, two hex characters for each byte.
    EXPECT_EQ(tag->userdata()->size(), 63u * 16u * 2u);
}

TEST_F(KN2TagMifareUltraTest, APageWriteNeverGoesOnPastTheLastPage) {
    connectWithoutLoop();
    auto card = kn2UltraCard(300, "00000000");
    // Gives page 0 known content, so that a write wrapping round to it would be noticed.
    card->setBlock(0, kn2UltraUid.subdata(0, 4));
    const auto tag = present(card);
    // Eight bytes need two pages, but only 255 is left. Its four bytes are written before the
    // failure is reported, so this error doesn't mean an untouched card.
    const auto outcome = run<void>([&](auto done) { tag->write(Data::fromHex("0102030405060708"), 255, done); });
    EXPECT_EQ(failureOf(outcome), "Failure: Tag has not enough space to save NDEF");
    EXPECT_EQ(commandsSinceMark(), std::vector<std::string>{"0C01FF01020304"});
    EXPECT_EQ(card->block(0), kn2UltraUid.subdata(0, 4)) << "page 0 untouched";
}

TEST_F(KN2TagMifareUltraTest, UnreadableInfoPagesFailReadsAndWritesWithNothingToWrite) {
    connectWithoutLoop();
    const auto tag = present(SimulatedCard::ultralightC(kn2UltraUid));
    peer->faults["0C0002"] = KN2ModulePeer::Fault::answerFalse;
    EXPECT_EQ(failureOf(readTag(tag, true)), "Failure: Nothing to write");
    EXPECT_EQ(failureOf(writeTag(tag, NDEFMessage::withText("hi"))), "Failure: Nothing to write");
    // The write asks for the info pages again: a failed identification is not remembered, and each
    // operation on such a tag starts with a new one.
    EXPECT_EQ(commandsSinceMark(), (std::vector<std::string>{"0C0002", "0C0002"}));
}

}  // namespace
}  // namespace kn2_tag_mifare_ultra_tests
}  // namespace tovo
