/*
 * Checks what survives when a Tag is archived and decoded again. Each case builds a tag of one
 * family, gives it scan fields such as user data, id and NDEF message, then overwrites its block
 * state before archiving. The decoded tag must have the same class and scan fields, but the block
 * state of a new tag and no reader. The class comes from the "$class" entry, and the remaining
 * tests show that a name outside the known families leads to a plain Tag.
 */
#include "Platform/Testing/CaseName.hpp"
#include "Tovo/Sources/Internal/KN1/KN1TagDesfire.hpp"
#include "Tovo/Sources/Internal/KN1/KN1TagMifareUltralight.hpp"
#include "Tovo/Sources/Internal/KT2/TagDesfire.hpp"
#include "Tovo/Sources/Internal/KT2/TagISO15693.hpp"
#include "Tovo/Sources/Internal/KT2/TagMifare4k.hpp"
#include "Tovo/Sources/Internal/KT2/TagMifareUltralight.hpp"
#include "Tovo/Sources/Scans/NDEFRecord.hpp"
#include "Tovo/Sources/Scans/Tag.hpp"
#include "Tovo/Sources/Scans/TagHidProx.hpp"
#include "Tovo/Sources/Scans/TagIClass10301.hpp"
#include "Tovo/Sources/Scans/TagMifare2kS.hpp"
#include "Tovo/Sources/Scans/TagSioCard.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <typeinfo>

namespace tovo {
namespace tag_archive_tests {
namespace {

using platform::Data;
using platform::Value;

// make builds a new tag for each test, so the state one test overwrites never reaches another.
struct TagArchiveCase {
    std::string name;
    std::function<std::shared_ptr<Tag>()> make;
};

// Family::create gives a pointer to the family's own class. The cast to Tag lets all families
// share one table, and the object keeps its dynamic type for the typeid check.
template <class Family>
TagArchiveCase tagArchiveCase(std::string name) {
    return {std::move(name), [] { return std::static_pointer_cast<Tag>(Family::create(nullptr)); }};
}

// A tag in the middle of a job: block state and the family's own state far
// from their initial values.
void tagArchiveDirty(Tag& tag) {
    tag.blockLen = 8;
    tag.blockNumber = 99;
    tag.readBufferOffset = 7;
    tag.writeBufferOffset = 9;
    tag.readBuffer = Data{1, 2, 3};
    tag.writeBuffer = Data{4, 5};
    tag.writeBufferOriginal = Data{4};
    tag.isUserDataWritable = true;
    tag.isReadingOnlyNDEF = true;
    // This also matches classes derived from TagMifare1k. Without an entry in memory and the flag
    // set, the checks for an empty memory and a clear flag after decoding would prove nothing.
    if (auto* classic = dynamic_cast<TagMifare1k*>(&tag)) {
        classic->memory.emplace_back(1, std::nullopt, Data(std::vector<uint8_t>(16, 0x11)));
        classic->isCardUsesMAD1 = true;
    }
}

class TagArchiveRoundTrip : public ::testing::TestWithParam<TagArchiveCase> {};

TEST_P(TagArchiveRoundTrip, GivesBackTheFamilyWithItsScanFieldsAndANewTagsBlockState) {
    const auto tag = GetParam().make();
    tag->setUserdata("CAFE");
    tag->setTagID(Data{0x04, 0xA1, 0xB2});
    tag->setNdef(NDEFMessage::create({*NDEFRecord::text("Hi", NDEFRecord::TextEncoding::utf8, "en")}));
    // This has to run before archiving, so that any block state leaking into the archive would
    // show up in the decoded tag.
    tagArchiveDirty(*tag);

    const auto decoded = Tag::unarchived(tag->archived());
    ASSERT_TRUE(decoded);
    // typeid looks at the objects and not at the pointers, so a family that came back as a plain
    // Tag would fail here.
    EXPECT_EQ(typeid(*decoded).name(), typeid(*tag).name());
    EXPECT_EQ(decoded->tagType(), tag->tagType());
    EXPECT_EQ(decoded->userdata(), "CAFE");
    EXPECT_EQ(decoded->tagID(), (Data{0x04, 0xA1, 0xB2}));
    ASSERT_TRUE(decoded->ndef());
    EXPECT_EQ(decoded->ndef()->description(), "Hi");
    EXPECT_EQ(decoded->timestamp(), tag->timestamp());

    EXPECT_EQ(decoded->reader(), nullptr);
    // These starting values hold for every family. They are not the layout a tag gets from
    // Tag::createTag, where a desfire tag, for example, starts with a block length of 16.
    EXPECT_EQ(decoded->blockLen, 4);
    EXPECT_EQ(decoded->blockNumber, std::nullopt);
    EXPECT_EQ(decoded->readBufferOffset, 0);
    EXPECT_EQ(decoded->writeBufferOffset, 1);
    EXPECT_TRUE(decoded->readBufferContents().empty());
    EXPECT_EQ(decoded->writeBuffer, std::nullopt);
    EXPECT_EQ(decoded->writeBufferOriginal, std::nullopt);
    EXPECT_FALSE(decoded->isUserDataWritable);
    EXPECT_FALSE(decoded->isReadingOnlyNDEF);

    // The cast gives null for other families, which skips the block. The class itself has already
    // been compared above.
    if (const auto classic = std::dynamic_pointer_cast<TagMifare1k>(decoded)) {
        EXPECT_TRUE(classic->memory.empty());
        EXPECT_FALSE(classic->isCardUsesMAD1);
    }
    // These bytes are not touched before archiving. They show that decoding leaves the family's
    // own starting values in place.
    if (const auto ultralight = std::dynamic_pointer_cast<TagMifareUltralight>(decoded)) {
        EXPECT_EQ(ultralight->lockTAGBlock2Data, (Data{0x00, 0x00, 0xFF, 0xFF}));
        EXPECT_EQ(ultralight->otpNfcPageUltralight, (Data{0xE1, 0x10, 0x06, 0x00}));
        EXPECT_EQ(ultralight->otpNfcPageUltralightC, (Data{0xE1, 0x10, 0x12, 0x00}));
    }
    if (const auto iso = std::dynamic_pointer_cast<TagISO15693>(decoded)) {
        EXPECT_EQ(iso->capabilityContainer, (Data{0xE1, 0x40, 0x0E, 0x01}));
    }
}

// Two cases keep class and tag type apart. The plain tag has the type mifareClassic1k yet must not
// come back as a TagMifare1k, so the type does not choose the class. The ultralight set to ntag216
// keeps its class and must keep the changed type as well.
INSTANTIATE_TEST_SUITE_P(
    Families, TagArchiveRoundTrip,
    ::testing::Values(
        TagArchiveCase{"plain tag", [] { return Tag::create(TagType::mifareClassic1k, nullptr); }},
        tagArchiveCase<TagMifareUltralight>("ultralight"),
        TagArchiveCase{"ultralight recognised as NTAG216",
                       [] {
                           auto tag = TagMifareUltralight::create(nullptr);
                           tag->setTagType(TagType::ntag216);
                           return std::static_pointer_cast<Tag>(tag);
                       }},
        tagArchiveCase<KN1TagMifareUltralight>("KN1 ultralight"), tagArchiveCase<TagMifare1k>("classic 1k"),
        tagArchiveCase<TagMifare4k>("classic 4k"), tagArchiveCase<TagISO15693>("ISO 15693"),
        tagArchiveCase<TagDesfire>("desfire"), tagArchiveCase<KN1TagDesfire>("KN1 desfire"),
        tagArchiveCase<TagMifare2kS>("plus S 2K"), tagArchiveCase<TagHidProx>("HID prox"),
        tagArchiveCase<TagIClass10301>("iClass"), tagArchiveCase<TagSioCard>("seos")),
    [](const auto& info) { return platform::testing::caseName(info.param.name); });

TEST(TagArchiveClass, ArchiveWithoutAKnownTagClassGivesAPlainTag) {
    // The archive comes from a Scan and not from a Tag, and its type and data must still carry
    // over.
    auto scan = Scan::withCsn("0102", TagType::mifareClassic1k);
    auto fromScan = Tag::unarchived(scan->archived());
    EXPECT_EQ(typeid(*fromScan).name(), typeid(Tag).name());
    EXPECT_EQ(fromScan->tagType(), TagType::mifareClassic1k);
    EXPECT_EQ(fromScan->data(), "0102");

    // One name is a string that matches no family, the other is not a string at all. Only "$class"
    // is changed in an otherwise good TagMifare1k archive, so the tag type is still read.
    for (const Value& name : {Value("TagNotAFamily"), Value(int64_t{3})}) {
        auto archive = *TagMifare1k::create(nullptr)->archived().asDictionary();
        archive["$class"] = name;
        const auto decoded = Tag::unarchived(Value(archive));
        EXPECT_EQ(typeid(*decoded).name(), typeid(Tag).name());
        EXPECT_EQ(decoded->tagType(), TagType::mifareClassic1k);
    }
}

// A tag class of a reader the archive does not know.
class TagArchiveUnlistedTag : public Tag {
public:
    TagArchiveUnlistedTag() : Tag(TagType::iso15693, nullptr) {}
};

TEST(TagArchiveClass, UnlistedSubclassArchivesAsAPlainTag) {
    // The class is written as "Tag" and not under its own name. Its type is iso15693, yet the
    // archive does not claim to be a TagISO15693 either.
    const auto archive = std::make_shared<TagArchiveUnlistedTag>()->archived();
    EXPECT_EQ(archive.find("$class")->asString(), "Tag");
    // The scan's own keys are all there for a Scan to decode.
    EXPECT_EQ(Scan::unarchived(archive)->tagType(), TagType::iso15693);
}

}  // namespace
}  // namespace tag_archive_tests
}  // namespace tovo
