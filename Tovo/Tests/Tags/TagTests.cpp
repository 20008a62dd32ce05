/*
 * Checks how tags count, pad and store blocks of memory, and how MifareAuthentification picks a
 * key for a block. The tag tests set the buffers and limits directly and need no reader, so they
 * pass null for it. In the key tests setCurrentKey looks at what is known for a block or sector
 * and otherwise draws from the supply of built-in keys, leaving its choice in currentKey. The
 * tests that read log lines install a global observer and take it out again before they check the
 * lines.
 */
#include "Tovo/Sources/Internal/MifareAuthentification.hpp"
#include "Tovo/Sources/Scans/Tag.hpp"
#include "Tovo/Sources/Scans/TagHidProx.hpp"
#include "Tovo/Sources/Scans/TagIClass10301.hpp"
#include "Tovo/Sources/Scans/TagSioCard.hpp"
#include "Tovo/Sources/Util/TovoLog.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tovo {
namespace tag_tests {
namespace {

using platform::Data;

// A MIFARE Classic layout for the key search: four blocks a sector, keys
// needed. The family itself comes with its own class.
class ClassicLayoutTag : public Tag {
public:
    ClassicLayoutTag() : Tag(TagType::mifareClassic1k, nullptr) {}
    bool needsAuthentication() const override { return true; }
    // Puts blocks 0 to 3 in sector 0, 4 to 7 in sector 1 and 8 to 11 in sector 2. The block
    // numbers in the key tests depend on this.
    int blocksPerSector() const override { return 4; }
};

TEST(TagBlocks, ReadParamsSizeTheUserMemoryInBlocks) {
    auto tag = Tag::create(TagType::iClassSeos, nullptr);
    // Old bytes are put in so that the empty buffer below shows the call discards them.
    tag->readBuffer = Data{1, 2};
    tag->setReadDataParams(10);
    // Ten bytes fill two blocks of 4 and part of a third.
    EXPECT_EQ(tag->blockNumber, 3);
    EXPECT_EQ(tag->readBufferOffset, 1);
    EXPECT_TRUE(tag->readBuffer.empty());
}

TEST(TagBlocks, NextBlockStopsAtTheEndOfUserMemory) {
    auto tag = Tag::create(TagType::iClassSeos, nullptr);
    // The count is 15, so block 14 is the last one that can be returned.
    tag->blockNumber = 15;
    EXPECT_EQ(tag->getNextUserMemoryBlock(13), 14);
    EXPECT_EQ(tag->getNextUserMemoryBlock(14), std::nullopt);
    tag->setReadTagInfoDataParams(3, 5);
    // The 5 given above acts as an exclusive end: 4 follows 3, and nothing follows 4.
    EXPECT_EQ(tag->getNextUserMemoryBlock(3), 4);
    EXPECT_EQ(tag->getNextUserMemoryBlock(4), std::nullopt);
    // With both limits gone there is no end to compare with, and the answer is no block rather
    // than an unlimited read.
    tag->blockNumber.reset();
    tag->lastReadBlock.reset();
    EXPECT_EQ(tag->getNextUserMemoryBlock(1), std::nullopt);
}

TEST(TagBlocks, PaddingFillsTheLastBlock) {
    auto tag = Tag::create(TagType::iClassSeos, nullptr);
    // Ten bytes are rounded up to 12, while 16 is already a multiple of 4 and gets no extra block.
    EXPECT_EQ(tag->paddedToBlockLength(Data(std::vector<uint8_t>(10, 1))).size(), 12u);
    EXPECT_EQ(tag->paddedToBlockLength(Data(std::vector<uint8_t>(16, 1))).size(), 16u);
    // Without an argument the tag's own writeBuffer is padded. It is empty here, and no block of
    // zeros is made out of nothing.
    EXPECT_TRUE(tag->paddedToBlockLength(std::nullopt).empty());
    tag->writeBuffer = Data{1};
    EXPECT_EQ(tag->paddedToBlockLength(std::nullopt), (Data{1, 0, 0, 0}));
}

TEST(TagBlocks, CredentialsStoreBlocksReversedAndRefuseWriting) {
    auto prox = TagHidProx::create(nullptr);
    // The bytes of the block are stored last to first, so 01 02 03 reads back as 03 02 01.
    prox->appendData(Data{0x01, 0x02, 0x03}, 0);
    EXPECT_EQ(prox->readBufferContents(), (Data{0x03, 0x02, 0x01}));
    EXPECT_FALSE(prox->supportsWriting());
    EXPECT_EQ(prox->tagType(), TagType::hidProx);
    auto iClass = TagIClass10301::create(nullptr);
    iClass->appendData(Data{0xAA, 0xBB}, 1);
    EXPECT_EQ(iClass->readBufferContents(), (Data{0xBB, 0xAA}));
    EXPECT_FALSE(iClass->supportsWriting());
    EXPECT_TRUE(TagSioCard::create(nullptr)->supportsWriting());
}

TEST(TagBlocks, NewTagIsACsnScanWithoutDataAndDecodesWithInitialBlockState) {
    auto tag = TagSioCard::create(nullptr);
    EXPECT_EQ(tag->tagType(), TagType::iClassSeos);
    EXPECT_EQ(tag->dataLabel(), ScanDataType::csn);
    EXPECT_EQ(tag->data(), std::nullopt);
    tag->setUserdata("CAFE");
    // This and the write offset are changed to values that differ from a new tag's, so the checks
    // on the decoded tag show that they start again at 4 and 1 while userdata is kept.
    tag->blockLen = 16;
    tag->writeBufferOffset = 7;
    const auto decoded = Tag::unarchived(tag->archived());
    EXPECT_EQ(decoded->blockLen, 4);
    EXPECT_EQ(decoded->writeBufferOffset, 1);
    EXPECT_EQ(decoded->reader(), nullptr);
    EXPECT_EQ(decoded->userdata(), "CAFE");
    EXPECT_EQ(decoded->tagType(), TagType::iClassSeos);
}

TEST(TagBlocks, BaseFamilyStepsOnlyWarn) {
    std::vector<std::string> lines;
    // The observer is global and refers to a local vector, so it has to be removed before that
    // vector goes out of scope.
    setLogObserver([&lines](std::string_view line) { lines.emplace_back(line); });
    auto tag = Tag::create(TagType::iClassSeos, nullptr);
    tag->parseTagDataInfo(Data{1});
    tag->setWriteDataAfterGetTagInfoParams();
    setLogObserver(nullptr);
    EXPECT_EQ(lines, (std::vector<std::string>{"[tovo] WARN: not implemented", "[tovo] WARN: not implemented"}));
    EXPECT_FALSE(tag->isUserDataWritable);
}

TEST(MifareAuthentificationKeys, NextKeyGivesTheThreeBuiltInKeysThenNone) {
    MifareAuthentification auth;
    EXPECT_EQ(auth.nextKey(), MifareKey::default_);
    EXPECT_EQ(auth.nextKey(), MifareKey::applicationDirectory);
    EXPECT_EQ(auth.nextKey(), MifareKey::nfcForum);
    std::vector<std::string> lines;
    // Installed only after the three keys are drawn, so the single line expected below belongs to
    // the fourth call.
    setLogObserver([&lines](std::string_view line) { lines.emplace_back(line); });
    EXPECT_EQ(auth.nextKey(), std::nullopt);
    setLogObserver(nullptr);
    EXPECT_EQ(lines, std::vector<std::string>{"[tovo] stack is empty"});
    EXPECT_EQ(keyData(MifareKey::nfcForum).hexString(), "D3F7D3F7D3F7");
    EXPECT_EQ(authKeyType(96), AuthKeyType::mifareKeyA);
    // A number without a key type gives an empty optional.
    EXPECT_EQ(authKeyType(2), std::nullopt);
}

TEST(MifareAuthentificationKeys, SetCurrentKeyWalksTheKeysThenFallsBack) {
    MifareAuthentification auth;
    ClassicLayoutTag tag;
    // Used once the built-in keys run out. Blocks 1, 2 and 5 draw the three keys in turn, and
    // block 6 gets this one.
    auth.defaultKeyNum = MifareKey::nfcForum;
    std::vector<MifareKey> keys;
    for (const int block : {1, 2, 5, 6}) {
        auth.setCurrentKey(block, tag);
        keys.push_back(auth.currentKey);
    }
    EXPECT_EQ(keys, (std::vector<MifareKey>{MifareKey::default_, MifareKey::applicationDirectory, MifareKey::nfcForum,
                                            MifareKey::nfcForum}));
}

TEST(MifareAuthentificationKeys, FirstBlocksAndBlocksBelowFourNeedAuthentication) {
    MifareAuthentification auth;
    ClassicLayoutTag tag;
    // Blocks 1 to 3 are below four, and block 4 is the first of sector 1. Block 5 is neither, so
    // it needs no authentication.
    for (const int block : {1, 2, 3, 4}) {
        EXPECT_TRUE(auth.isAuthenticationRequired(tag, block)) << block;
    }
    EXPECT_FALSE(auth.isAuthenticationRequired(tag, 5));
    // With a key recorded for block 4 and its sector marked as authenticated, the same block that
    // needed authentication above no longer does.
    auth.blockMap[4] = MifareKey::nfcForum;
    auth.isSectorAuthenticated[1] = true;
    EXPECT_FALSE(auth.isAuthenticationRequired(tag, 4));
    // A family that needs no keys needs them for no block.
    EXPECT_FALSE(auth.isAuthenticationRequired(*Tag::create(TagType::iClassSeos, nullptr), 0));
}

TEST(MifareAuthentificationKeys, ResetAllKeepsTheBlockMap) {
    MifareAuthentification auth;
    ClassicLayoutTag tag;
    auth.blockMap[9] = MifareKey::nfcForum;
    auth.put(MifareKey::applicationDirectory, 1);
    auth.isSectorAuthenticated[1] = true;
    (void)auth.nextKey();
    auth.resetAll();
    EXPECT_TRUE(auth.sectorMap.empty());
    EXPECT_TRUE(auth.isSectorAuthenticated.empty());
    // One key was drawn before the reset, so a count of three shows that the supply was filled
    // again.
    EXPECT_EQ(auth.availableKeys.size(), 3u);
    auth.setCurrentKey(9, tag);
    EXPECT_EQ(auth.currentKey, MifareKey::nfcForum);
    // A sector's first block takes the key its sector is known by.
    auth.put(MifareKey::applicationDirectory, 2);
    // Block 8 opens sector 2. The expected key is neither the one left in currentKey nor the first
    // of the refilled supply, so it can only come from the sector.
    auth.setCurrentKey(8, tag);
    EXPECT_EQ(auth.currentKey, MifareKey::applicationDirectory);
}

}  // namespace
}  // namespace tag_tests
}  // namespace tovo
