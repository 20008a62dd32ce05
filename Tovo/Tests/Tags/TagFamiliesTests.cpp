/*
 * Checks the tag classes' own arithmetic without a card: which block is read or written next, how
 * much fits, what the buffers hold and which error is left behind. Tests play the reader's part
 * and call the tag in its order: set the read or write parameters, parse the tag info, then set
 * the parameters that depend on it. A recording reader keeps the started tasks and the current
 * job, so a tag's effects on its reader can be seen. Tests that need no job or task create their
 * tag with a null reader.
 */
#include "Platform/Testing/CaseName.hpp"
#include "Tovo/Peers/Scripted/ScriptedTransport.hpp"
#include "Tovo/Sources/Internal/KN1/KN1TagDesfire.hpp"
#include "Tovo/Sources/Internal/KN1/KN1TagMifareUltralight.hpp"
#include "Tovo/Sources/Internal/KT2/TagDesfire.hpp"
#include "Tovo/Sources/Internal/KT2/TagISO15693.hpp"
#include "Tovo/Sources/Internal/KT2/TagMifare1k.hpp"
#include "Tovo/Sources/Internal/KT2/TagMifare4k.hpp"
#include "Tovo/Sources/Internal/KT2/TagMifareUltralight.hpp"
#include "Tovo/Sources/Internal/MifareKey.hpp"
#include "Tovo/Sources/Internal/TagReaderDevice.hpp"
#include "Tovo/Sources/Scans/NDEFRecord.hpp"
#include "Tovo/Sources/TovoError.hpp"
#include "Tovo/Sources/Util/TovoLog.hpp"
#include "Tovo/Tests/TestManager.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

namespace tovo {
namespace tag_families_tests {
namespace {

using platform::Data;

// A reader that records the tasks tags start on it and runs nothing.
class TagFamiliesRecordingReader : public TagReaderDevice {
public:
    explicit TagFamiliesRecordingReader(std::shared_ptr<Transport> transport)
        : TagReaderDevice("Recorder-1", std::nullopt, std::move(transport)) {}
    // Returning true tells the tag that its task was accepted. currentTask is replaced too, since
    // tags may look at it while data comes in.
    bool start(TaskType task) override {
        startedTasks.push_back(task);
        currentTask = std::make_shared<Task>(task);
        return true;
    }
    // The job is marked active but never carried out, so a result found on it was put there by the
    // tag.
    void start(JobType job, JobCompletion complete) override {
        currentJob = std::make_shared<Job>(job, std::move(complete));
        currentJob->isActive = true;
    }
    std::vector<TaskType> startedTasks;
};

class TagFamilies : public ::testing::Test {
protected:
    // A job has to exist from the start, because tags report a length failure on currentJob and
    // jobFailedForLength reads it without a null check.
    TagFamilies() { reader->start(TagReaderDevice::JobType::writeUserdata, [](auto) {}); }

    // False while the job has no result yet, and also for a success or another error. A result
    // stays on the job, so a check for "not failed" must come before a provoked failure or after a
    // reset.
    bool jobFailedForLength() const {
        return reader->currentJob->result && !*reader->currentJob->result &&
               TovoError::is(reader->currentJob->result->error(), TovoErrorCode::deviceInvalidAddressOrLength);
    }

    static Data bytes(size_t count, uint8_t value = 0x41) { return Data(std::vector<uint8_t>(count, value)); }

    // Up to 250 payload bytes, the TLV is 7 bytes longer than the payload: 4 of record header, 2
    // of TLV type and length, 1 terminator. So 37 gives 44 and 105 gives 112, the sizes the
    // capacity tests are built on.
    static std::shared_ptr<NDEFMessage> message(size_t payload) {
        return NDEFMessage::create({NDEFRecord::withWellKnown(NDEFRecord::WellKnownType::text, bytes(payload))});
    }

    std::vector<std::string> logged(const std::function<void()>& body) {
        std::vector<std::string> lines;
        setLogObserver([&lines](std::string_view line) { lines.emplace_back(line); });
        body();
        // The observer refers to the local lines, so it must be removed before they go out of
        // scope.
        setLogObserver(nullptr);
        return lines;
    }

    testing::TestManagerScope managerScope;
    std::shared_ptr<TagFamiliesRecordingReader> reader =
        Device::make<TagFamiliesRecordingReader>(peers::ScriptedTransport::create());
};

// Sixteen bytes as one read at page 2 returns them, pages 2 to 5. Byte 3 is a lock byte, bytes 4
// to 7 are the container on page 3 with its size at byte 6, and the TLV starts at byte 8.
const Data ultralightInfo{0x04, 0x5A, 0x00, 0x00, 0xE1, 0x10, 0x12, 0x00, 0x03, 0x00, 0xFE, 0x00, 0x00, 0x00, 0x00, 0x00};

TEST_F(TagFamilies, UltralightTagInfoTellsTheCardApart) {
    auto tag = TagMifareUltralight::create(reader);
    const auto lines = logged([&] { tag->parseTagDataInfo(ultralightInfo); });
    EXPECT_TRUE(tag->isUserDataWritable);
    EXPECT_NE(std::ranges::find(lines, "[tovo] TAG is NDEF formatted: 12"), lines.end());
    // The size byte counts units of 8 bytes, two pages each, and user memory starts at page 4:
    // 0x12 is 18, so the last page is 2 * 18 + 3 = 39. The log line shows the same byte in hex.
    EXPECT_EQ(tag->blockNumber, 39);
    EXPECT_EQ(tag->tagType(), TagType::mifareUltralight);

    Data ntag = ultralightInfo;
    ntag[6] = 0x6D;
    tag->parseTagDataInfo(ntag);
    // 0x6D is 109, so 2 * 109 + 3 = 221, and this size also switches the type to NTAG216.
    EXPECT_EQ(tag->blockNumber, 221);
    EXPECT_EQ(tag->tagType(), TagType::ntag216);

    Data locked = ultralightInfo;
    locked[3] = 0xFF;
    tag->parseTagDataInfo(locked);
    EXPECT_FALSE(tag->isUserDataWritable);

    // Page 3 is zero, so there is no container to take a size from, and blockNumber falls back to
    // 15, the last page of a plain Ultralight. The earlier 221 must not survive on the same tag.
    tag->parseTagDataInfo(Data{0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0});
    EXPECT_EQ(tag->blockNumber, 15);
    const auto shortLines = logged([&] { tag->parseTagDataInfo(Data(std::vector<uint8_t>(12, 0))); });
    EXPECT_EQ(shortLines, std::vector<std::string>{"[tovo] [Error] need 16 bytes"});
}

TEST_F(TagFamilies, UltralightUserDataFillsPagesFourToTheEnd) {
    auto tag = TagMifareUltralight::create(reader);
    tag->setWriteDataParams(bytes(44), 0);
    // Before the write, the tag is set up for the tag-info read at page 2. The write position is
    // settled only in the step after it.
    EXPECT_EQ(tag->readBufferOffset, 2);
    EXPECT_EQ(tag->lastReadBlock, 6);
    tag->setWriteDataAfterGetTagInfoParams();
    // 44 bytes are 11 pages, 4 to 14. The 45th byte would need another page and is refused below.
    EXPECT_EQ(tag->writeBufferOffset, 4);
    EXPECT_FALSE(jobFailedForLength());
    // The tag starts the write itself.
    EXPECT_EQ(reader->startedTasks, std::vector{TagReaderDevice::TaskType::updateUserdata});

    tag->setWriteDataParams(bytes(45), 0);
    tag->setWriteDataAfterGetTagInfoParams();
    EXPECT_TRUE(jobFailedForLength());
    // The count is still 1: a refused write must not start a task, or the part that fits would
    // reach the card.
    EXPECT_EQ(reader->startedTasks.size(), 1u);
}

TEST_F(TagFamilies, UltralightUserDataAbovePageFourStaysThere) {
    auto tag = TagMifareUltralight::create(reader);
    tag->setWriteDataParams(bytes(8), 9);
    tag->setWriteDataAfterGetTagInfoParams();
    EXPECT_EQ(tag->writeBufferOffset, 9);
    // Pages below 4 hold the serial number, lock bytes and container, so an offset of 1 is raised
    // to 4, while 9 above is kept.
    tag->setWriteDataParams(bytes(8), 1);
    tag->setWriteDataAfterGetTagInfoParams();
    EXPECT_EQ(tag->writeBufferOffset, 4);
}

TEST_F(TagFamilies, UltralightNdefCapacityCountsTheContainerPage) {
    auto tag = TagMifareUltralight::create(reader);
    // A 44-byte TLV: container + TLV fill pages 3 to 14 exactly.
    tag->setWriteNdefParams(message(37), 0);
    ASSERT_EQ(tag->writeBuffer->size(), 44u);
    tag->setWriteDataAfterGetTagInfoParams();
    EXPECT_EQ(tag->writeBufferOffset, 3);
    // The container goes in front of the TLV only in the step after the tag info. The buffer then
    // holds 48 bytes and starts one page earlier, so the TLV still begins on page 4.
    EXPECT_EQ(tag->writeBuffer->subdata(0, 4), tag->otpNfcPageUltralight);
    EXPECT_FALSE(jobFailedForLength());
    // 45 bytes would lose their tail.
    tag->setWriteNdefParams(message(38), 0);
    tag->setWriteDataAfterGetTagInfoParams();
    EXPECT_TRUE(jobFailedForLength());
}

TEST_F(TagFamilies, Ntag216NdefWritesNoContainer) {
    auto tag = TagMifareUltralight::create(reader);
    Data ntag = ultralightInfo;
    ntag[6] = 0x6D;
    tag->setWriteNdefParams(message(2), 0);
    // The type has to be known before the last step. With NTAG216 recognised, the buffer stays a
    // bare TLV starting at page 4, and the container already on the card is left alone.
    tag->parseTagDataInfo(ntag);
    tag->setWriteDataAfterGetTagInfoParams();
    EXPECT_EQ(tag->writeBufferOffset, 4);
    EXPECT_EQ((*tag->writeBuffer)[0], 0x03);
}

TEST_F(TagFamilies, UltralightAfterTagInfoDropsTheContainerOnceTheMessageIsWhole) {
    auto tag = TagMifareUltralight::create(reader);
    tag->setReadDataParams(1024);
    tag->setReadNdefWithoutTagInfoParams();
    // Data is appended as part of a user-data read, so the reader must appear to be running that
    // task.
    reader->currentTask = std::make_shared<TagReaderDevice::Task>(TagReaderDevice::TaskType::getUserdata);
    tag->appendData(Data{0xE1, 0x10, 0x06, 0x00}, 3);
    tag->appendData(Data{0x03, 0x03, 0xD0, 0x00}, 4);
    tag->appendData(Data{0x00, 0xFE, 0x00, 0x00}, 5);
    EXPECT_FALSE(tag->isNDEFMessageFound);
    // The completeness test reads the container's first byte as a length
    // (0xE1): the read goes on until that many bytes are in.
    int page = 6;
    // 0xE1 is 225 bytes. Pages 3 to 63 bring 244, so the bound is high enough for the message to
    // be found and still ends the loop if it never is.
    for (; !tag->isNDEFMessageFound && page < 64; ++page) {
        tag->appendData(Data{0x00, 0x00, 0x00, 0x00}, page);
    }
    EXPECT_TRUE(tag->isNDEFMessageFound);
    EXPECT_EQ(tag->readBuffer.subdata(0, 6), (Data{0x03, 0x03, 0xD0, 0x00, 0x00, 0xFE}));
    // After the loop, page is one past the last page appended. That makes page - 3 pages read,
    // less the container page that was dropped.
    EXPECT_EQ(tag->readBuffer.size(), static_cast<size_t>(page - 3 - 1) * 4);
}

TEST(TagFamiliesKn1, Kn1UltralightReadsFourPagesAtATime) {
    auto tag = KN1TagMifareUltralight::create(nullptr);
    tag->setReadDataParams(1024);
    // The tag-info read is one read at page 2.
    EXPECT_EQ(tag->readBufferOffset, 2);
    // One read at page 2 already returns pages 2 to 5, which is the whole tag info, so no second
    // read follows.
    EXPECT_EQ(tag->getNextUserMemoryBlock(2), std::nullopt);
    tag->blockNumber = 15;
    tag->setReadDataWithoutTagInfoParams();
    std::vector<int> pages{tag->readBufferOffset};
    while (const auto next = tag->getNextUserMemoryBlock(pages.back())) {
        pages.push_back(*next);
    }
    // Each read covers four pages, so 4, 8 and 12 reach page 15. The next step, 16, lies beyond
    // blockNumber.
    EXPECT_EQ(pages, (std::vector<int>{4, 8, 12}));
}

// Blocks 1, 2 and 3 joined, without block 0. The trailer starts at byte 32 and its general-purpose
// byte is the tenth, hence index 41.
Data classicSectorZero(uint8_t gbp) {
    Data info(std::vector<uint8_t>(48, 0x00));
    info[41] = gbp;
    return info;
}

TEST_F(TagFamilies, ClassicGeneralPurposeByteSaysWhetherTheCardHasADirectory) {
    auto tag = TagMifare1k::create(reader);
    tag->parseTagDataInfo(classicSectorZero(0xC1));
    EXPECT_TRUE(tag->isCardUsesMAD1);
    // The parse also picks the keys: sector 0 gets the directory key and the other fifteen the NFC
    // Forum key.
    EXPECT_EQ(reader->mifareAuth.sectorMap.at(0), MifareKey::applicationDirectory);
    for (int sector = 1; sector <= 15; ++sector) {
        EXPECT_EQ(reader->mifareAuth.sectorMap.at(sector), MifareKey::nfcForum);
    }
    tag->parseTagDataInfo(classicSectorZero(0x69));
    EXPECT_FALSE(tag->isCardUsesMAD1);
    // The map of the previous parse must be emptied, or a card without a directory would be
    // approached with keys it does not have.
    EXPECT_TRUE(reader->mifareAuth.sectorMap.empty());
    EXPECT_TRUE(tag->isUserDataWritable);
    // 32 bytes end before index 41, so the general-purpose byte cannot be read and the tag does
    // not count as writable.
    tag->parseTagDataInfo(Data(std::vector<uint8_t>(32, 0)));
    EXPECT_FALSE(tag->isUserDataWritable);
}

// An offset goes back to the first data block of its sector: 9 lies in sector 2, so it becomes 8.
// In sector 0 that is block 1, because block 0 belongs to the manufacturer. With a directory
// sector 0 is taken, so offset 0 moves on to block 4.
struct ClassicOffsetCase {
    bool mad;
    int offset;
    int block;
};

class TagFamiliesClassicOffset : public ::testing::TestWithParam<ClassicOffsetCase> {
protected:
    testing::TestManagerScope managerScope;
};

TEST_P(TagFamiliesClassicOffset, UserDataStartsAtADataBlock) {
    auto tag = TagMifare1k::create(nullptr);
    tag->setWriteDataParams(Data{1, 2, 3}, GetParam().offset);
    tag->parseTagDataInfo(classicSectorZero(GetParam().mad ? 0xC1 : 0x69));
    tag->setWriteDataAfterGetTagInfoParams();
    EXPECT_EQ(tag->writeBufferOffset, GetParam().block);
}

INSTANTIATE_TEST_SUITE_P(Cases, TagFamiliesClassicOffset,
                         ::testing::Values(ClassicOffsetCase{false, 0, 1}, ClassicOffsetCase{false, 1, 1},
                                           ClassicOffsetCase{false, 2, 1}, ClassicOffsetCase{false, 3, 1},
                                           ClassicOffsetCase{false, 9, 8}, ClassicOffsetCase{true, 0, 4},
                                           ClassicOffsetCase{true, 9, 8}),
                         [](const auto& info) {
                             // gtest needs unique names, so all three fields go in, as in
                             // BlankCardOffset9GoesToBlock8.
                             return std::string(info.param.mad ? "Mad" : "Blank") + "CardOffset" +
                                    std::to_string(info.param.offset) + "GoesToBlock" +
                                    std::to_string(info.param.block);
                         });

TEST_F(TagFamilies, ClassicCapacityCountsOnlyDataBlocks) {
    struct Case {
        uint8_t gbp;
        size_t fits;
    };
    // Without a directory there are 2 data blocks in sector 0 and 3 in each of the other 15: 47 *
    // 16 = 752 bytes. A directory takes the two in sector 0, which leaves 45 * 16 = 720.
    for (const auto [gbp, fits] : {Case{0x69, 752}, Case{0xC1, 720}}) {
        auto tag = TagMifare1k::create(reader);
        tag->setWriteDataParams(bytes(fits), 0);
        tag->parseTagDataInfo(classicSectorZero(gbp));
        // The second round would otherwise still find the failure that the first round's extra
        // byte left on the shared job.
        reader->currentJob->result.reset();
        tag->setWriteDataAfterGetTagInfoParams();
        EXPECT_FALSE(jobFailedForLength()) << fits;
        tag->setWriteDataParams(bytes(fits + 1), 0);
        tag->parseTagDataInfo(classicSectorZero(gbp));
        tag->setWriteDataAfterGetTagInfoParams();
        EXPECT_TRUE(jobFailedForLength()) << fits + 1;
    }
    // Classic leaves the write task to the reader.
    EXPECT_TRUE(reader->startedTasks.empty());
}

// A read of user data, as a reader runs it: the tag-info blocks of sector 0,
// then the data read from block 4, each block asked of the tag in turn.
struct ClassicReadCase {
    // read lists the blocks asked for after the tag info, userdata the blocks whose bytes end up
    // in the result. They differ on a blank card, where blocks 1 and 2 are user data but already
    // came with the tag info. PrintTo makes gtest show the name instead of raw bytes.
    std::string name;
    bool mad;
    int size;
    std::vector<int> read;
    std::vector<int> userdata;
    friend void PrintTo(const ClassicReadCase& c, std::ostream* os) { *os << c.name; }
};

// The end is exclusive. Every fourth block, 3, 7, 11 and so on, is a sector trailer and is left
// out, so 1 to 64 gives 47 blocks.
std::vector<int> classicReadDataBlocks(int first, int end) {
    std::vector<int> blocks;
    for (int block = first; block < end; ++block) {
        if (block % 4 != 3) {
            blocks.push_back(block);
        }
    }
    return blocks;
}

class TagFamiliesClassicRead : public ::testing::TestWithParam<ClassicReadCase> {
protected:
    static Data blockOf(int block) { return Data(std::vector<uint8_t>(16, static_cast<uint8_t>(block))); }
    // Blocks 1, 2 and the trailer whose general-purpose byte tells the MAD.
    static Data sectorZero(bool mad) {
        Data trailer(std::vector<uint8_t>(16, 0xFF));
        trailer[9] = mad ? 0xC1 : 0x69;
        return blockOf(1) + blockOf(2) + trailer;
    }
    // Each block is appended before the tag is asked for the next one, so the tag can decide from
    // the data it already has. The loop ends when it names no further block.
    static std::vector<int> readAll(TagMifare1k& tag, const std::function<Data(int)>& bytes) {
        std::vector<int> blocks;
        for (std::optional<int> block = tag.readBufferOffset; block; block = tag.getNextUserMemoryBlock(*block)) {
            blocks.push_back(*block);
            tag.appendData(bytes(*block), *block);
        }
        return blocks;
    }

    testing::TestManagerScope managerScope;
};

TEST_P(TagFamiliesClassicRead, TheLengthAskedForReadsThatManyDataBlocksOfUserMemory) {
    auto tag = TagMifare1k::create(nullptr);
    tag->setReadDataParams(GetParam().size);
    const Data info = sectorZero(GetParam().mad);
    EXPECT_EQ(readAll(*tag, [&](int block) { return info.subdata(static_cast<size_t>(block - 1) * 16, 16); }),
              (std::vector<int>{1, 2, 3}));
    // The info must be parsed before the next call, which moves the read position on to block 4
    // and needs to know whether sector 0 counts as user data.
    tag->parseTagDataInfo(tag->readBufferContents());
    ASSERT_EQ(tag->isCardUsesMAD1, GetParam().mad);
    tag->setReadDataWithoutTagInfoParams();
    EXPECT_EQ(readAll(*tag, blockOf), GetParam().read);
    Data expected;
    for (const int block : GetParam().userdata) {
        expected.append(blockOf(block));
    }
    EXPECT_EQ(tag->readBufferContents().hexString(), expected.hexString());
}

// Lengths round up to whole blocks: 100 bytes take 7. On a blank card the first two come from
// sector 0, so 96 bytes leave 4 to read. Block 4 is read even when nothing more is needed, as with
// 20 or 0 bytes, and must then stay out of the result. The largest int checks that rounding up
// does not overflow.
INSTANTIATE_TEST_SUITE_P(
    Lengths, TagFamiliesClassicRead,
    ::testing::Values(
        ClassicReadCase{"MAD card 96 bytes skip the trailer of sector 1", true, 96, {4, 5, 6, 8, 9, 10},
                        {4, 5, 6, 8, 9, 10}},
        ClassicReadCase{"blank card 96 bytes start with sector 0", false, 96, {4, 5, 6, 8}, {1, 2, 4, 5, 6, 8}},
        ClassicReadCase{"MAD card 48 bytes stay in sector 1", true, 48, {4, 5, 6}, {4, 5, 6}},
        ClassicReadCase{"MAD card 100 bytes take a whole seventh block", true, 100, {4, 5, 6, 8, 9, 10, 12},
                        {4, 5, 6, 8, 9, 10, 12}},
        ClassicReadCase{"blank card 20 bytes come from sector 0", false, 20, {4}, {1, 2}},
        ClassicReadCase{"blank card 16 bytes are block 1", false, 16, {4}, {1}},
        ClassicReadCase{"MAD card 0 bytes give nothing", true, 0, {4}, {}},
        ClassicReadCase{"MAD card 1024 bytes end at the last data block", true, 1024, classicReadDataBlocks(4, 64),
                        classicReadDataBlocks(4, 64)},
        ClassicReadCase{"blank card with the largest length reads the whole card", false,
                        std::numeric_limits<int>::max(), classicReadDataBlocks(4, 64), classicReadDataBlocks(1, 64)}),
    [](const auto& info) { return platform::testing::caseName(info.param.name); });

TEST_F(TagFamilies, ClassicBlankCardGetsAWholeCardImage) {
    auto tag = TagMifare1k::create(reader);
    // 13 payload bytes give a 20-byte TLV, which takes one full block and 4 bytes of the next.
    const auto ndef = message(13);
    const Data tlv = *ndef->dump();
    ASSERT_EQ(tlv.size(), 20u);
    tag->setWriteNdefParams(ndef, 0);
    tag->parseTagDataInfo(classicSectorZero(0x69));
    tag->setWriteDataAfterGetTagInfoParams();
    EXPECT_FALSE(jobFailedForLength());
    EXPECT_EQ(tag->writeBufferOffset, 1);
    const Data image = *tag->writeBuffer;
    // 63 blocks of 16 bytes: everything from block 1 to block 63, since block 0 is not written.
    ASSERT_EQ(image.size(), 1008u);
    // The image starts at block 1, so block n lies at (n - 1) * 16.
    const auto block = [&](int number) { return image.subdata((number - 1) * 16, 16); };
    const Data madBlock{0x14, 0x01, 0x03, 0xE1, 0x03, 0xE1, 0x03, 0xE1, 0x03, 0xE1, 0x03, 0xE1, 0x03, 0xE1, 0x03, 0xE1};
    EXPECT_EQ(block(1), madBlock);
    // A trailer is 6 bytes of key A, 4 of access bits and general-purpose byte, and 6 of key B.
    // The 0xC1 here makes a later parse see a card with a directory.
    const Data madTrailer =
        keyData(MifareKey::applicationDirectory) + Data{0xFF, 0x07, 0x80, 0xC1} + keyData(MifareKey::default_);
    EXPECT_EQ(block(3), madTrailer);
    EXPECT_EQ(block(4), tlv.subdata(0, 16));
    const Data ndefTrailer =
        keyData(MifareKey::nfcForum) + Data{0xFF, 0x07, 0x80, 0x40} + keyData(MifareKey::default_);
    EXPECT_EQ(block(7), ndefTrailer);
    // The TLV ended in block 5, so sector 2 is zero-filled up to its trailer.
    EXPECT_EQ(block(8), Data(std::vector<uint8_t>(16, 0)));
    // The whole image goes out, trailers included.
    EXPECT_EQ(tag->getNextUserMemoryBlockToWrite(2), 3);
    // Without the flag the write covers data blocks only and steps over trailer 3 to block 4.
    tag->isWritingNDEFMessageToAllBlocks = false;
    EXPECT_EQ(tag->getNextUserMemoryBlockToWrite(2), 4);
}

TEST_F(TagFamilies, ClassicImageRefusesATlvBeyondItsDataBlocks) {
    auto tag = TagMifare1k::create(reader);
    // A payload above 255 bytes needs the long record header of 7 bytes, and the TLV needs a
    // 3-byte length: 720 + 7 + 4 + 1 = 732. The image writes a directory, so even a blank card
    // offers just 720 bytes.
    tag->setWriteNdefParams(message(720), 0);
    tag->parseTagDataInfo(classicSectorZero(0x69));
    tag->setWriteDataAfterGetTagInfoParams();
    EXPECT_TRUE(jobFailedForLength());
}

TEST_F(TagFamilies, MessageWithoutTlvFormClearsThePendingWrite) {
    for (const std::shared_ptr<Tag>& tag : std::vector<std::shared_ptr<Tag>>{
             TagMifareUltralight::create(reader), TagMifare1k::create(reader), TagISO15693::create(reader)}) {
        // A write left from before must not go out in place of the new message, so the buffer is
        // filled first to show that it gets cleared.
        tag->writeBuffer = Data{1, 2, 3, 4};
        // A TLV length has at most two bytes after the 0xFF mark, and 70000 does not fit in them.
        // The error is kept on the tag in writeFailure.
        tag->setWriteNdefParams(message(70000), 0);
        EXPECT_EQ(tag->writeBuffer, std::nullopt);
        ASSERT_TRUE(tag->writeFailure);
        EXPECT_TRUE(TovoError::is(*tag->writeFailure, TovoErrorCode::deviceInvalidAddressOrLength));
    }
}

TEST(TagFamiliesIso15693, ContainerBlockIsDroppedOnlyWhenItIsTheNdefOne) {
    auto tag = TagISO15693::create(nullptr);
    tag->appendData(Data{0xE1, 0x40, 0x0E, 0x01}, 0);
    EXPECT_TRUE(tag->readBuffer.empty());
    // One byte differs from the NDEF container, so block 0 counts as data and stays in front of
    // what follows.
    tag->appendData(Data{0xE1, 0x40, 0x0F, 0x01}, 0);
    tag->appendData(Data{0x01, 0x02}, 1);
    EXPECT_EQ(tag->readBuffer, (Data{0xE1, 0x40, 0x0F, 0x01, 0x01, 0x02}));
}

TEST(TagFamiliesIso15693, ReadsAndWritesFromBlockZero) {
    auto tag = TagISO15693::create(nullptr);
    tag->setReadDataParams(64);
    // blockNumber is one more than the blocks the bytes take: 64 / 4 + 1 = 17. The 6 bytes written
    // below are padded to 8, which gives 2 + 1 = 3.
    EXPECT_EQ(tag->blockNumber, 17);
    EXPECT_EQ(tag->readBufferOffset, 0);
    std::vector<std::string> lines;
    setLogObserver([&lines](std::string_view line) { lines.emplace_back(line); });
    tag->setReadDataWithoutTagInfoParams();
    setLogObserver(nullptr);
    EXPECT_EQ(lines, std::vector<std::string>{"[tovo] set offset=0, page numbers=17"});
    EXPECT_EQ(tag->lastReadBlock, 17);
    tag->setWriteDataParams(Data{1, 2, 3, 4, 5, 6}, 0);
    EXPECT_EQ(tag->writeBuffer->size(), 8u);
    EXPECT_EQ(tag->blockNumber, 3);
    EXPECT_EQ(tag->writeBufferOffset, 0);
}

TEST_F(TagFamilies, Iso15693NdefImageAndCapacity) {
    auto tag = TagISO15693::create(reader);
    tag->setWriteNdefParams(message(2), 0);
    // writeBufferOriginal keeps the bare 9-byte TLV. The image in writeBuffer adds the 4-byte
    // container and pads 13 bytes to 16, so blockNumber is 4 + 1 = 5.
    ASSERT_EQ(tag->writeBufferOriginal->size(), 9u);
    EXPECT_EQ(tag->writeBuffer->size(), 16u);
    EXPECT_EQ(tag->writeBuffer->subdata(0, 4), tag->capabilityContainer);
    EXPECT_EQ(tag->blockNumber, 5);
    EXPECT_EQ(tag->writeBufferOffset, 0);
    // 112 TLV bytes fit the declared area, 113 do not.
    tag->setWriteNdefParams(message(105), 0);
    // The container's size byte 0x0E counts units of 8 bytes, so the area holds 14 * 8 = 112. The
    // container block itself is not part of it.
    ASSERT_EQ(tag->writeBufferOriginal->size(), 112u);
    EXPECT_FALSE(tag->writeFailure);
    std::vector<std::string> lines = logged([&] { tag->setWriteNdefParams(message(106), 0); });
    EXPECT_NE(std::ranges::find(lines, "[tovo] [Error] Data to write is bigger than tag capacity"), lines.end());
    EXPECT_TRUE(tag->writeFailure);
    EXPECT_EQ(tag->writeBuffer, std::nullopt);
    // User data has no limit of its own.
    tag->setWriteDataParams(bytes(400), 3);
    EXPECT_FALSE(tag->writeFailure);
    EXPECT_EQ(tag->blockNumber, 101);
}

TEST(TagFamiliesDesfire, Kt2ReadsThreeBlocksOfEveryFour) {
    auto tag = TagDesfire::create(nullptr);
    std::vector<int> blocks{tag->readBufferOffset};
    while (const auto next = tag->getNextUserMemoryBlock(blocks.back())) {
        blocks.push_back(*next);
    }
    // Blocks 3, 7 and so on are stepped over, as on a Classic card, so the walk ends at 62 and not
    // at 63.
    EXPECT_EQ(std::vector<int>(blocks.begin(), blocks.begin() + 6), (std::vector<int>{1, 2, 4, 5, 6, 8}));
    EXPECT_EQ(blocks.back(), 62);
}

// file starts with a two-byte length, high byte first, followed by the message. tlv is the same
// message with 03 and its length in front and FE behind.
struct DesfireFileCase {
    std::string name;
    Data file;
    Data tlv;
};

// A KN1 DESFire tag as the KN1 reader sets it up for an NDEF read, on a
// reader in the middle of its file read.
class TagFamiliesKn1DesfireReading {
protected:
    TagFamiliesKn1DesfireReading() {
        reader->currentTask = std::make_shared<TagReaderDevice::Task>(TagReaderDevice::TaskType::desfireReadData);
        tag->blockLen = 8;
        tag->setReadDataParams(1024);
        tag->isReadingOnlyNDEF = true;
    }

    testing::TestManagerScope managerScope;
    std::shared_ptr<TagFamiliesRecordingReader> reader =
        Device::make<TagFamiliesRecordingReader>(peers::ScriptedTransport::create());
    std::shared_ptr<KN1TagDesfire> tag = KN1TagDesfire::create(reader);
};

class TagFamiliesKn1Desfire : public ::testing::TestWithParam<DesfireFileCase>, protected TagFamiliesKn1DesfireReading {};

TEST_P(TagFamiliesKn1Desfire, FileBecomesAMessageTlv) {
    int offset = 0;
    // Reads go in steps of 8, matching blockLen. The step also runs after the last append, so
    // offset - 8 below is the offset last read.
    for (; !tag->isNDEFMessageFound && offset < static_cast<int>(GetParam().file.size()); offset += 8) {
        tag->appendData(GetParam().file.subdata(offset, 8), offset);
    }
    EXPECT_EQ(tag->readBuffer, GetParam().tlv);
    EXPECT_EQ(tag->getNextUserMemoryBlock(offset - 8), std::nullopt);
}

Data desfireLongFile() {
    Data file{0x01, 0x2C};
    file.append(Data(std::vector<uint8_t>(300, 0x55)));
    return file;
}

// 300 is 0x012C. It does not fit the one-byte TLV length, so FF comes first and the two length
// bytes follow.
Data desfireLongTlv() {
    Data tlv{0x03, 0xFF, 0x01, 0x2C};
    tlv.append(Data(std::vector<uint8_t>(300, 0x55)));
    tlv.push_back(0xFE);
    return tlv;
}

// The length decides where the message ends: with 5, the eighth byte is filler and is replaced by
// FE. The second case keeps its final zero, which trimming trailing zeros would lose.
INSTANTIATE_TEST_SUITE_P(
    Cases, TagFamiliesKn1Desfire,
    ::testing::Values(DesfireFileCase{"short message", Data{0x00, 0x05, 0xD1, 0x01, 0x01, 0x55, 0x01, 0x00},
                                      Data{0x03, 0x05, 0xD1, 0x01, 0x01, 0x55, 0x01, 0xFE}},
                      DesfireFileCase{"message ending in a zero byte",
                                      Data{0x00, 0x05, 0xD1, 0x01, 0x01, 0x55, 0x00, 0x00},
                                      Data{0x03, 0x05, 0xD1, 0x01, 0x01, 0x55, 0x00, 0xFE}},
                      DesfireFileCase{"three hundred bytes", desfireLongFile(), desfireLongTlv()}),
    [](const auto& info) { return platform::testing::caseName(info.param.name); });

TEST(TagFamiliesKn1DesfireCommands, ReadParametersAndStatusTexts) {
    // The file offset is sent low byte first, so 16 appears as 0x10 right after the file number.
    // The length to read, 8, is the same for either offset.
    EXPECT_EQ(KN1TagDesfire::readRecordCommandData(16), (Data{0x02, 0x10, 0x00, 0x00, 0x08, 0x00, 0x00}));
    EXPECT_EQ(KN1TagDesfire::readRecordCommandData(0), (Data{0x02, 0x00, 0x00, 0x00, 0x08, 0x00, 0x00}));
    EXPECT_EQ(KN1TagDesfire::statusText(0x01), "Unknown code: 1");
    EXPECT_EQ(KN1TagDesfire::statusText(0xAE), "Current authentication status does not allow the requested command");
}

class TagFamiliesKn1DesfirePartial : public ::testing::Test, protected TagFamiliesKn1DesfireReading {};

TEST_F(TagFamiliesKn1DesfirePartial, IncompleteFileAsksForTheNextOffset) {
    // The length 7 plus its own two bytes makes 9, and 8 have arrived, so one byte is missing and
    // the next read starts at 0 + 8.
    tag->appendData(Data{0x00, 0x07, 0xD1, 0x01, 0x03, 0x55, 0x01, 0x61}, 0);
    EXPECT_FALSE(tag->isNDEFMessageFound);
    EXPECT_EQ(tag->getNextUserMemoryBlock(0), 8);
}

}  // namespace
}  // namespace tag_families_tests
}  // namespace tovo
