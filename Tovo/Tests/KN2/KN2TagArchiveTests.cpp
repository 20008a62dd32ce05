/*
 * Sends tags of four kinds through their two stored forms, the archive and the JSON, and checks
 * what comes back. The scan data, user data, message and timestamp must survive, while the reader
 * link, the block state and the kind's own fields must be those of a new tag. Each parameter case
 * picks a kind and hands it to one round-trip helper, which decodes both forms from the same
 * original and runs the same checks on each.
 */
#include "Tovo/Sources/Devices/KarvoKN2Device.hpp"
#include "Tovo/Sources/Scans/NDEFMessage.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <string>

namespace tovo {
namespace kn2_tag_archive_tests {
namespace {

using Tag = KarvoKN2Device::Tag;

// A tag as a search leaves it, with its block state set as a read would.
template <class Kind>
std::shared_ptr<Kind> kn2ArchiveTag(TagType type, const std::shared_ptr<KarvoKN2Device>& reader) {
    auto tag = std::make_shared<Kind>(type, std::string("04A1B2C3"), reader);
    tag->setUserdata("CAFE");
    tag->setNdef(NDEFMessage::withText("Hi"));
    // 45 and 16 differ from the 0 and 4 expected after decoding, so block state that slipped into
    // a stored form would show.
    tag->totalBlocks = 45;
    tag->chunkLength = 16;
    return tag;
}

struct KN2ArchiveCase {
    // Becomes the last part of the test's name, so it must be unique and hold only characters
    // GoogleTest accepts there.
    std::string name;
    // Makes the tag, then decodes its archive and its coded form as the same
    // kind; the decoded tags are checked for their kind and own fields.
    std::function<void(const std::shared_ptr<KarvoKN2Device>&)> check;
};

void kn2ArchiveCommonFields(const std::shared_ptr<Tag>& tag, const Tag& original) {
    ASSERT_TRUE(tag);
    EXPECT_EQ(tag->tagType(), original.tagType());
    EXPECT_EQ(tag->data(), "04A1B2C3");
    EXPECT_EQ(tag->dataLabel(), ScanDataType::csn);
    EXPECT_EQ(tag->userdata(), "CAFE");
    ASSERT_TRUE(tag->ndef());
    EXPECT_EQ(tag->ndef()->description(), "Hi");
    EXPECT_EQ(tag->timestamp(), original.timestamp());
    // The fixture still owns the reader at this point, so an empty lock means the link was not
    // restored, not that the reader has expired.
    EXPECT_EQ(tag->reader.lock(), nullptr);
    EXPECT_EQ(tag->totalBlocks, 0);
    EXPECT_EQ(tag->chunkLength, 4);
}

// `setOwn` and `checkOwn` work as a pair: the first moves the kind's fields off their defaults,
// the second expects the defaults again in both decoded copies.
template <class Kind>
void kn2ArchiveRoundTrip(const std::shared_ptr<KarvoKN2Device>& reader, TagType type,
                         const std::function<void(Kind&)>& setOwn, const std::function<void(const Kind&)>& checkOwn) {
    const auto original = kn2ArchiveTag<Kind>(type, reader);
    setOwn(*original);
    const std::shared_ptr<Kind> fromArchive = Tag::unarchived<Kind>(original->archived());
    kn2ArchiveCommonFields(fromArchive, *original);
    checkOwn(*fromArchive);
    const auto fromJson = Tag::fromJson<Kind>(original->json());
    ASSERT_TRUE(fromJson) << fromJson.error().message();
    kn2ArchiveCommonFields(*fromJson, *original);
    checkOwn(**fromJson);
}

class KN2TagArchive : public ::testing::TestWithParam<KN2ArchiveCase> {
protected:
    // Has no link, since nothing here sends a command; it only gives the original tag a live
    // reader to lose.
    std::shared_ptr<KarvoKN2Device> reader = Device::make<KarvoKN2Device>("KN2-0001", std::nullopt, nullptr);
};

TEST_P(KN2TagArchive, DecodesAsItsKindWithANewTagsState) {
    GetParam().check(reader);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, KN2TagArchive,
    ::testing::Values(
        KN2ArchiveCase{"Plain",
                       [](const auto& reader) {
                           kn2ArchiveRoundTrip<Tag>(reader, TagType::hidProx, [](Tag&) {}, [](const Tag&) {});
                       }},
        KN2ArchiveCase{"Iso15693",
                       [](const auto& reader) {
                           using Kind = KarvoKN2Device::TagIso15693;
                           kn2ArchiveRoundTrip<Kind>(reader, TagType::iso15693, [](Kind&) {}, [](const Kind&) {});
                       }},
        KN2ArchiveCase{"MifareUltra",
                       [](const auto& reader) {
                           using Kind = KarvoKN2Device::TagMifareUltra;
                           // The flag is set to true first, because an untouched false would pass
                           // whether or not it was stored.
                           kn2ArchiveRoundTrip<Kind>(
                               reader, TagType::ntag216, [](Kind& tag) { tag.isWritable = true; },
                               [](const Kind& tag) { EXPECT_FALSE(tag.isWritable); });
                       }},
        KN2ArchiveCase{"Desfire", [](const auto& reader) {
                           using Kind = KarvoKN2Device::TagDesfire;
                           kn2ArchiveRoundTrip<Kind>(
                               reader, TagType::mifareDesfire,
                               [](Kind& tag) {
                                   // Both values are non-zero, so the zeros expected below can't
                                   // come from the original.
                                   tag.softwareMajorVersion = 1;
                                   tag.storageSize = 8192;
                               },
                               [](const Kind& tag) {
                                   EXPECT_EQ(tag.softwareMajorVersion, 0);
                                   EXPECT_EQ(tag.storageSize, 0);
                               });
                       }}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace kn2_tag_archive_tests
}  // namespace tovo
