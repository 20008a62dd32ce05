/*
 * Checks how Tag::createTag turns a card's answer-to-reset into a tag of the right family. Each
 * table case passes one ATR with a scripted reader and compares the tag type, the class and the
 * attached reader. Storage cards are told apart by the standard and card name bytes inside the
 * ATR, other cards by an ATR of their own. The later tests cover the block layout a family starts
 * with, the key state that a 4K card resets on the reader, and what is logged.
 */
#include "Platform/Testing/CaseName.hpp"
#include "Tovo/Peers/Scripted/ScriptedTransport.hpp"
#include "Tovo/Sources/Internal/KT2/TagDesfire.hpp"
#include "Tovo/Sources/Internal/KT2/TagISO15693.hpp"
#include "Tovo/Sources/Internal/KT2/TagMifare4k.hpp"
#include "Tovo/Sources/Internal/KT2/TagMifareUltralight.hpp"
#include "Tovo/Sources/Internal/TagReaderDevice.hpp"
#include "Tovo/Sources/Scans/Tag.hpp"
#include "Tovo/Sources/Scans/TagHidProx.hpp"
#include "Tovo/Sources/Scans/TagIClass10301.hpp"
#include "Tovo/Sources/Scans/TagMifare2kS.hpp"
#include "Tovo/Sources/Scans/TagSioCard.hpp"
#include "Tovo/Sources/Util/TovoLog.hpp"
#include "Tovo/Tests/Tags/CardTestReader.hpp"
#include "Tovo/Tests/TestManager.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <typeinfo>
#include <string>
#include <vector>

namespace tovo {
namespace tag_factory_tests {
namespace {

using platform::Data;

// A PC/SC contactless storage card answer-to-reset with the given standard
// and card name.
Data storageCardAtr(uint8_t standard, uint8_t cardName) {
    // The standard is at index 12 and the card name takes indexes 13 and 14, high byte first. The
    // high byte stays zero, so only names up to 0xFF can be built.
    Data atr{0x3B, 0x8F, 0x80, 0x01, 0x80, 0x4F, 0x0C, 0xA0, 0x00, 0x00, 0x03, 0x06, standard, 0x00, cardName,
             0x00, 0x00, 0x00, 0x00, 0x00};
    return atr;
}

// isFamily gets the tag only after the test has checked that it is not null.
struct TagFactoryCase {
    std::string name;
    std::optional<Data> atr;
    TagType tagType;
    std::function<bool(const std::shared_ptr<Tag>&)> isFamily;
};

template <class Family>
std::function<bool(const std::shared_ptr<Tag>&)> tagFactoryFamily() {
    // A class derived from Family passes too, so this shows at least the family and not the exact
    // class.
    return [](const std::shared_ptr<Tag>& tag) { return std::dynamic_pointer_cast<Family>(tag) != nullptr; };
}

std::function<bool(const std::shared_ptr<Tag>&)> tagFactoryPlainTag() {
    // A cast to Tag would succeed for every family. Comparing typeid accepts only a tag that is
    // exactly a Tag.
    return [](const std::shared_ptr<Tag>& tag) { return typeid(*tag) == typeid(Tag); };
}

class TagFactoryTest : public ::testing::TestWithParam<TagFactoryCase> {
protected:
    // As a member of the fixture it exists before the test body makes the reader and is destroyed
    // after the body has ended.
    testing::TestManagerScope managerScope;
};

TEST_P(TagFactoryTest, PicksTheFamilyByAtr) {
    const auto reader = Device::make<testing::CardTestReader>(peers::ScriptedTransport::create());
    const auto tag = Tag::createTag(reader, GetParam().atr);
    ASSERT_TRUE(tag);
    EXPECT_EQ(tag->tagType(), GetParam().tagType);
    EXPECT_TRUE(GetParam().isFamily(tag));
    EXPECT_EQ(tag->reader(), reader);
}

Data desfireAtr() {
    return Data{0x3B, 0x81, 0x80, 0x01, 0x80, 0x80};
}

// Card name 01 gives a classic 1K under standard 3, an iClass under 0A and an unknown tag under 9,
// so the name counts only together with the standard. Under standard 3 both 03 and 3A lead to
// ultralight, and 26 to no family. The desfire ATR must match in full: one more byte makes it
// unknown. An absent and an empty ATR both give a plain tag rather than null.
INSTANTIATE_TEST_SUITE_P(
    Cases, TagFactoryTest,
    ::testing::Values(
        TagFactoryCase{"classic 1k", storageCardAtr(3, 0x01), TagType::mifareClassic1k, tagFactoryFamily<TagMifare1k>()},
        TagFactoryCase{"classic 4k", storageCardAtr(3, 0x02), TagType::mifareClassic4k, tagFactoryFamily<TagMifare4k>()},
        TagFactoryCase{"ultralight", storageCardAtr(3, 0x03), TagType::mifareUltralight,
                       tagFactoryFamily<TagMifareUltralight>()},
        TagFactoryCase{"ultralight name 3A", storageCardAtr(3, 0x3A), TagType::mifareUltralight,
                       tagFactoryFamily<TagMifareUltralight>()},
        TagFactoryCase{"ISO 14443 A card name 26", storageCardAtr(3, 0x26), TagType::unknown, tagFactoryPlainTag()},
        TagFactoryCase{"ISO 15693 part 2", storageCardAtr(0x0A, 0x01), TagType::hidIClass,
                       tagFactoryFamily<TagIClass10301>()},
        TagFactoryCase{"ISO 15693 part 3", storageCardAtr(0x0B, 0x00), TagType::iso15693,
                       tagFactoryFamily<TagISO15693>()},
        TagFactoryCase{"low frequency", storageCardAtr(0x40, 0x00), TagType::hidProx, tagFactoryFamily<TagHidProx>()},
        TagFactoryCase{"standard 9", storageCardAtr(0x09, 0x01), TagType::unknown, tagFactoryPlainTag()},
        TagFactoryCase{"seos", Data{0x3B, 0x80, 0x80, 0x01, 0x01}, TagType::iClassSeos, tagFactoryFamily<TagSioCard>()},
        TagFactoryCase{"desfire", desfireAtr(), TagType::mifareDesfire, tagFactoryFamily<TagDesfire>()},
        TagFactoryCase{"desfire with one byte more", desfireAtr() + Data{0x00}, TagType::unknown,
                       tagFactoryPlainTag()},
        TagFactoryCase{"plus S 2K", Data{0x3B, 0x87, 0x80, 0x01, 0xC1, 0x05, 0x2F, 0x2F, 0x00, 0x35, 0xC7, 0x30},
                       TagType::mifarePlusS2K, tagFactoryFamily<TagMifare2kS>()},
        TagFactoryCase{"no atr", std::nullopt, TagType::unknown, tagFactoryPlainTag()},
        TagFactoryCase{"empty atr", Data(), TagType::unknown, tagFactoryPlainTag()}),
    [](const auto& info) { return platform::testing::caseName(info.param.name); });

TEST(TagFactoryDetails, FamiliesStartWithTheirLayout) {
    testing::TestManagerScope managerScope;
    const auto reader = Device::make<testing::CardTestReader>(peers::ScriptedTransport::create());
    const auto desfire = Tag::createTag(reader, desfireAtr());
    // The values differ by family: desfire has blocks of 16 and reads from offset 1, ultralight
    // reads from offset 4.
    EXPECT_EQ(desfire->blockLen, 16);
    EXPECT_EQ(desfire->readBufferOffset, 1);
    const auto ultralight = Tag::createTag(reader, storageCardAtr(3, 0x03));
    EXPECT_EQ(ultralight->blockNumber, 15);
    EXPECT_EQ(ultralight->readBufferOffset, 4);
    // capabilityContainer is reached through TagISO15693, hence the cast from the Tag that
    // createTag gives.
    const auto iso = std::dynamic_pointer_cast<TagISO15693>(Tag::createTag(reader, storageCardAtr(0x0B, 0)));
    EXPECT_EQ(iso->capabilityContainer, (Data{0xE1, 0x40, 0x0E, 0x01}));
}

TEST(TagFactoryDetails, A4kResetsTheKeyStateOnce) {
    testing::TestManagerScope managerScope;
    const auto reader = Device::make<testing::CardTestReader>(peers::ScriptedTransport::create());
    // Puts a key in for sector 3 first, so that the empty sector map at the end shows that a reset
    // took place.
    reader->mifareAuth.put(MifareKey::nfcForum, 3);
    std::vector<std::string> lines;
    // The observer writes into a local vector by reference, so it has to be removed before the
    // test returns. It is set only around createTag, which keeps other log lines out.
    setLogObserver([&lines](std::string_view line) { lines.emplace_back(line); });
    const auto tag = Tag::createTag(reader, storageCardAtr(3, 0x02));
    setLogObserver(nullptr);
    EXPECT_EQ(tag->blockLen, 16);
    EXPECT_EQ(tag->blockNumber, 256);
    EXPECT_TRUE(reader->mifareAuth.sectorMap.empty());
    // The ATR is logged before the tag type, and both come before any reset line.
    EXPECT_EQ(lines.front(), "[tovo] atr: " + storageCardAtr(3, 0x02).hexString());
    EXPECT_EQ(lines.at(1), "[tovo] tagType: 3");
    // Counting exactly one line also catches a second reset while the tag is being built, which
    // the empty map alone would not show.
    EXPECT_EQ(std::ranges::count(lines, "[tovo] reset all"), 1);
}

TEST(TagFactoryDetails, OnlyANonEmptyAtrIsLogged) {
    std::vector<std::string> lines;
    setLogObserver([&lines](std::string_view line) { lines.emplace_back(line); });
    // No reader is needed to create a tag, so null is passed and only the log is looked at.
    Tag::createTag(nullptr, std::nullopt);
    // The count is taken between the two calls, so a failure tells whether the absent or the empty
    // ATR was logged.
    const auto withoutAtr = lines.size();
    Tag::createTag(nullptr, Data());
    setLogObserver(nullptr);
    EXPECT_EQ(withoutAtr, 0u);
    EXPECT_TRUE(lines.empty());
}

}  // namespace
}  // namespace tag_factory_tests
}  // namespace tovo
