/*
 * Runs a test reader against simulated cards, from connecting to the finished scan, with a
 * scripted transport passing the reader's commands to the card and the card's answers back. A test
 * presents a card, gives the reader a tag made from the card's ATR, then writes or reads and
 * checks both the card's memory and what comes back. Completions arrive through the main queue and
 * time is manual, so each step pumps the queue, and where a delay is involved also advances the
 * clock, before looking at a result. Connecting has to come before any tag is made or job started.
 */
#include "Platform/Dispatch/DispatchTesting.hpp"
#include "Platform/Testing/CaseName.hpp"
#include "Tovo/Peers/Cards/SimulatedCard.hpp"
#include "Tovo/Peers/Scripted/ScriptedTransport.hpp"
#include "Tovo/Sources/Internal/KN1/KN1TagDesfire.hpp"
#include "Tovo/Sources/Scans/NDEFRecord.hpp"
#include "Tovo/Tests/Tags/CardTestReader.hpp"
#include "Tovo/Tests/TestManager.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace tovo {
namespace tag_families_end_to_end_tests {
namespace {

using platform::Data;
using platform::testing::runMainQueueUntil;
using peers::ScriptedTransport;
using peers::SimulatedCard;

// The message is 9 bytes: the record header D1 01 05 54 and the payload 02 "en" "Hi". As a TLV it
// gains 03 09 in front and FE behind, 12 bytes in all, which fill Ultralight pages 4 to 6 exactly.
// Checks on pages 4 and 6 below depend on this text and language.
std::shared_ptr<NDEFMessage> tagFamiliesHi() {
    return NDEFMessage::create({*NDEFRecord::text("Hi", NDEFRecord::TextEncoding::utf8, "en")});
}

// The card is held as a factory, so each test builds a fresh one and nothing written by one test
// is seen by the next.
struct WrittenCardCase {
    std::string name;
    std::function<std::shared_ptr<SimulatedCard>()> card;
    TagType tagType;
};

class TagFamiliesEndToEndCards : public ::testing::Test {
protected:
    // A failed ASSERT leaves just this function. Called from SetUp it also keeps the test body
    // from running, but called from a test body it lets that body go on.
    void connectTo(std::shared_ptr<SimulatedCard> presented) {
        card = std::move(presented);
        // The responder keeps its own reference to the card and is in place before connect, so
        // commands sent while connecting already get answers.
        transport->setResponder([card = card](const Data& command) {
            return testing::CardTestReader::answer(*card, command);
        });
        std::optional<platform::Result<void>> connected;
        reader->connect([&](platform::Result<void> r) { connected = std::move(r); });
        // The clock moves by hand, so work the connection puts on a timer comes due through this
        // step.
        clock.advance(0.5);
        ASSERT_TRUE(runMainQueueUntil([&] { return connected.has_value(); }));
        ASSERT_TRUE(*connected);
    }

    // Returns the job's own outcome, so callers can expect success or failure. If no completion
    // arrives, the "no completion" error stands in for it and the caller gets a failed result
    // instead of an empty optional.
    platform::Result<void> writeHi() {
        std::optional<platform::Result<void>> written;
        reader->write(tagFamiliesHi(), [&](platform::Result<void> result) { written = std::move(result); });
        EXPECT_TRUE(runMainQueueUntil([&] { return written.has_value(); }));
        return written.value_or(std::unexpected(platform::Error("test", 0, "no completion")));
    }

    // The first scan the post-scan queue hands on.
    std::shared_ptr<Scan> deliveredScan() {
        // The scan has to be pending before the clock moves. Advancing first could pass the time
        // before the queue had anything waiting on it.
        EXPECT_TRUE(runMainQueueUntil([&] { return managerScope.manager->queue->pendingCount() > 0; }));
        clock.advance(0.1);
        EXPECT_TRUE(runMainQueueUntil([&] { return !managerScope.manager->delivered.empty(); }));
        // The EXPECTs above do not stop the function, so an empty list has to be handled here;
        // callers assert on the null.
        return managerScope.manager->delivered.empty() ? nullptr : managerScope.manager->delivered.front().first;
    }

    // Members are built in this order and destroyed in reverse: the clock is in place before the
    // manager and outlives it, and the transport exists before the reader made from it.
    platform::testing::ManualClockScope clock;
    testing::TestManagerScope managerScope;
    std::shared_ptr<ScriptedTransport> transport = ScriptedTransport::create();
    std::shared_ptr<testing::CardTestReader> reader = Device::make<testing::CardTestReader>(transport);
    std::shared_ptr<SimulatedCard> card;
};

class TagFamiliesEndToEnd : public ::testing::WithParamInterface<WrittenCardCase>, public TagFamiliesEndToEndCards {
protected:
    void SetUp() override { connectTo(GetParam().card()); }

    // The card comes (back) into the field and gets the tag its ATR names.
    void present() {
        // Reselecting comes first, so the new tag starts with a card that has just entered the
        // field. Replacing currentTag also drops whatever the previous tag had buffered.
        card->reselect();
        reader->currentTag = Tag::createTag(reader, card->atr);
    }
};

TEST_P(TagFamiliesEndToEnd, WritesNdefAndReadsItBackIntoThePostScanQueue) {
    present();
    const auto written = writeHi();
    ASSERT_TRUE(written) << written.error().message();

    // A second presentation gives a tag that knows nothing of the write, so "Hi" can only come
    // from the card.
    present();
    const auto tag = reader->tag();
    ASSERT_EQ(tag->tagType(), GetParam().tagType);
    reader->cardArrived(tag, 0, ScanDataFormat::ndef);
    const auto scan = deliveredScan();
    ASSERT_TRUE(scan);
    // Compares pointers: the delivered scan is the same object as the tag handed to cardArrived,
    // not a copy.
    EXPECT_EQ(scan, tag);
    ASSERT_TRUE(scan->ndef());
    EXPECT_EQ(scan->ndef()->description(), "Hi");
}

// The reader's commands from the given frame on, runs of one command told
// once and the key exchanges left out.
std::vector<int> tagFamiliesCommandRuns(const std::vector<Data>& frames, size_t from) {
    std::vector<int> runs;
    for (size_t index = from; index < frames.size(); ++index) {
        const int command = frames[index].empty() ? 0 : frames[index][0];
        if (command != testing::CardTestReader::authenticate && (runs.empty() || runs.back() != command)) {
            runs.push_back(command);
        }
    }
    return runs;
}

TEST_P(TagFamiliesEndToEnd, WriteWithCheckReadsTheMessageBackInTheSameJob) {
    present();
    reader->readNdefAfterWriting = true;
    // Frames sent while connecting are already in the log; counting from here leaves them out.
    const size_t before = transport->written().size();
    const auto written = writeHi();
    ASSERT_TRUE(written) << written.error().message();
    EXPECT_EQ(reader->currentJob->jobId, TagReaderDevice::JobType::writeNdefWithCheck);

    using Reader = testing::CardTestReader;
    // ISO 15693 writes straight away, while the other families first read the tag info that
    // decides where and how much to write. The closing read is the check.
    const std::vector<int> expected = GetParam().tagType == TagType::iso15693
                                          ? std::vector<int>{Reader::writeBlock, Reader::readBlock}
                                          : std::vector<int>{Reader::readBlock, Reader::writeBlock, Reader::readBlock};
    EXPECT_EQ(tagFamiliesCommandRuns(transport->written(), before), expected);
    const auto tag = reader->tag();
    EXPECT_TRUE(tag->isNDEFMessageFound);
    const Data tlv = *tagFamiliesHi()->dump();
    const Data readBack = tag->readBufferContents();
    // The TLV is searched for, not compared with the whole buffer, because a read brings whole
    // blocks and can hold more than the message.
    EXPECT_FALSE(std::ranges::search(readBack, tlv).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cards, TagFamiliesEndToEnd,
    ::testing::Values(
        WrittenCardCase{"blank ultralight", [] { return SimulatedCard::ultralight(Data{0x04, 0x01}); },
                        TagType::mifareUltralight},
        WrittenCardCase{"ultralight C", [] { return SimulatedCard::ultralightC(Data{0x04, 0x02}); },
                        TagType::mifareUltralight},
        WrittenCardCase{"blank classic 1k",
                        [] {
                            auto card = SimulatedCard::mifareClassic1k(Data{0x04, 0x03, 0x04, 0x05});
                            // The ATR is set by hand because the tag type is chosen from it, and
                            // this case expects the 1k tag.
                            card->atr = SimulatedCard::storageCardAtr(0x03, 0x01);
                            return card;
                        },
                        TagType::mifareClassic1k},
        WrittenCardCase{"ISO 15693", [] { return SimulatedCard::iso15693(Data{0xE0, 0x04}); }, TagType::iso15693}),
    [](const auto& info) { return platform::testing::caseName(info.param.name); });


TEST_F(TagFamiliesEndToEndCards, A4kCardsUserDataReadsOnPastBlock127IntoItsSixteenBlockSectors) {
    connectTo(SimulatedCard::mifareClassic4k(Data{0x04, 0xA1, 0xB2, 0xC4}));
    Data expected;
    // Every data block holds its own number; block 0 and the trailers stay
    // out of the result.
    for (int block = 1; block < 144; ++block) {
        if (SimulatedCard::trailerOf(SimulatedCard::sectorOf(block)) == block) {
            continue;
        }
        // Block numbers stay below 144, so each fits in one byte and a misplaced or skipped block
        // shows up in the hex text.
        const Data bytes(std::vector<uint8_t>(16, static_cast<uint8_t>(block)));
        card->setBlock(block, bytes);
        expected.append(bytes);
    }
    reader->currentTag = Tag::createTag(reader, card->atr);
    ASSERT_EQ(reader->tag()->tagType(), TagType::mifareClassic4k);
    // Blocks 1 and 2, the 93 data blocks of sectors 1 to 31, and blocks 128
    // to 136 of sector 32, whose trailer is block 143.
    const int64_t length = (2 + 93 + 9) * 16;
    std::optional<platform::Result<std::shared_ptr<Scan>>> read;
    reader->readUserdata(ScanDataFormat::hex, 0, length, [&](auto result) { read = std::move(result); });
    ASSERT_TRUE(runMainQueueUntil([&] { return read.has_value(); }));
    ASSERT_TRUE(*read) << read->error().message();
    // The loop filled 110 data blocks, up to 142, but 104 are asked for. The cut at 1664 bytes
    // therefore also proves that the read stops inside sector 32.
    EXPECT_EQ((**read)->userdata(), expected.subdata(0, length).hexString());
    EXPECT_TRUE(card->isAuthenticated(32)) << "block 128 opens sector 32";
}

TEST_F(TagFamiliesEndToEndCards, BlankUltralightGetsItsContainerOrredIntoPageThree) {
    connectTo(SimulatedCard::ultralight(Data{0x04, 0x01}));
    reader->currentTag = Tag::createTag(reader, card->atr);
    const auto written = writeHi();
    ASSERT_TRUE(written) << written.error().message();
    // Page 3 was all zeros, so ORing the container into it leaves exactly the container's bytes.
    EXPECT_EQ(card->block(3), (Data{0xE1, 0x10, 0x06, 0x00}));
    EXPECT_EQ(card->block(4)[0], 0x03);
}

TEST_F(TagFamiliesEndToEndCards, Ntag216KeepsItsOwnContainer) {
    connectTo(SimulatedCard::ultralightC(Data{0x04, 0x06}));
    // 0x6D in the third byte is what turns this card into an NTAG216 for the tag; the type is
    // known only after the tag info has been read.
    card->setBlock(3, Data{0xE1, 0x10, 0x6D, 0x00});
    reader->currentTag = Tag::createTag(reader, card->atr);
    const auto written = writeHi();
    ASSERT_TRUE(written) << written.error().message();
    EXPECT_EQ(reader->tag()->tagType(), TagType::ntag216);
    EXPECT_EQ(card->block(3), (Data{0xE1, 0x10, 0x6D, 0x00}));
    EXPECT_EQ(card->block(4), (Data{0x03, 0x09, 0xD1, 0x01}));
}

TEST_F(TagFamiliesEndToEndCards, WriteWithCheckFailsWhenTheMessageDoesNotReadBack) {
    connectTo(SimulatedCard::ultralight(Data{0x04, 0x01}));
    // Page 6 holds the end of the message; it reads one byte short.
    card->faults.shortBlock = 6;
    reader->currentTag = Tag::createTag(reader, card->atr);
    reader->readNdefAfterWriting = true;
    const auto written = writeHi();
    ASSERT_FALSE(written);
    EXPECT_TRUE(TovoError::is(written.error(), TovoErrorCode::deviceJobFailure));
    EXPECT_EQ(written.error().message(), "Failed");
    // The write itself went through.
    EXPECT_EQ(card->block(6), (Data{0x6E, 0x48, 0x69, 0xFE}));
}

TEST_F(TagFamiliesEndToEndCards, LockedUltralightRefusesTheWrite) {
    connectTo(SimulatedCard::ultralight(Data{0x04, 0x01}));
    // Page 2 carries the lock bytes in its last two places. With 0xFF in the last one the tag
    // counts as not writable, and page 3 must still be blank afterwards.
    card->setBlock(2, Data{0x00, 0x48, 0x00, 0xFF});
    reader->currentTag = Tag::createTag(reader, card->atr);
    EXPECT_FALSE(writeHi());
    EXPECT_EQ(card->block(3), Data(std::vector<uint8_t>(4, 0x00)));
}

TEST_F(TagFamiliesEndToEndCards, DesfireNdefFileIsReadByFileOffset) {
    const auto message = tagFamiliesHi()->clearDump();
    connectTo(SimulatedCard::desfire(Data{0x04, 0x09}, message));
    // As the KN1 reader does, the file is read with its own tag.
    ASSERT_EQ(Tag::createTag(reader, card->atr)->tagType(), TagType::mifareDesfire);
    auto tag = KN1TagDesfire::create(reader);
    // blockLen is the step between file offsets, so it has to be set before cardArrived starts the
    // read.
    tag->blockLen = 8;
    reader->cardArrived(tag, 0, ScanDataFormat::ndef);
    const auto scan = deliveredScan();
    ASSERT_TRUE(scan);
    ASSERT_TRUE(scan->ndef());
    EXPECT_EQ(scan->ndef()->description(), "Hi");
}

}  // namespace
}  // namespace tag_families_end_to_end_tests
}  // namespace tovo
