/*
 * Pins the byte layout, payload readers, identity rules and archive format of NDEFRecord. The
 * table-driven suite puts each record alone into an NDEFMessage and compares the serialised bytes,
 * so header bits and length fields are checked through the message. The plain tests then work on
 * records directly: payloads built and read back, equality and hash, size limits, and the trip
 * through archived and json. Serialising writes the position flags into the message's own records,
 * and equality leaves those flags out.
 */
#include "Platform/Core/Error.hpp"
#include "Tovo/Sources/Scans/NDEFMessage.hpp"
#include "Tovo/Sources/Scans/NDEFRecord.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace tovo {
namespace ndef_record_tests {
namespace {

using platform::Data;
using platform::Value;
using TNF = NDEFRecord::TypeNameField;

// text gives an optional that is empty when the string cannot be encoded. Plain ASCII does encode,
// so the result is dereferenced at once.
NDEFRecord hiText() {
    return *NDEFRecord::text("Hi", NDEFRecord::TextEncoding::utf8, "en");
}

// The bytes a record gives as the only record of a message.
Data alone(const NDEFRecord& record) {
    // The vector holds a copy, so the caller's record keeps its own flags. Being first and last at
    // once, the copy gets both position bits: 0xD1 is 0x80 begin + 0x40 end + 0x10 short payload +
    // 1 for well known.
    return NDEFMessage(std::vector<NDEFRecord>{record}).clearDump();
}

// The name goes to GoogleTest unchanged as the test's suffix, so it must be unique and hold only
// letters, digits and underscores.
struct BytesCase {
    std::string name;
    NDEFRecord record;
    Data expected;
};

class NDEFRecordBytes : public ::testing::TestWithParam<BytesCase> {};

TEST_P(NDEFRecordBytes, SerialisesAloneInAMessage) {
    EXPECT_EQ(alone(GetParam().record).hexString(), GetParam().expected.hexString());
}

// The round brackets matter: in braces the two arguments would be taken as a list of elements, not
// as a count and a fill value.
Data repeated(size_t count, uint8_t byte) {
    return Data(std::vector<uint8_t>(count, byte));
}

Data header(std::initializer_list<uint8_t> bytes, const Data& rest) {
    return Data(bytes) + rest;
}

// Payload length picks the form: 254 bytes give one length byte, 0xFE, while 255 bytes clear the
// 0x10 bit and give four, 00 00 00 FF. An id, even an empty one, sets 0x08 and adds its length
// after the payload length, so the empty record is 0xC0 + 0x10 + 0x08 = 0xD8 and three zero
// lengths. The id bytes follow the type. An unknown record drops its type: the z is gone and the
// type length is 0.
INSTANTIATE_TEST_SUITE_P(
    Records, NDEFRecordBytes,
    ::testing::Values(
        BytesCase{"HiInEnglishUtf8", hiText(), Data{0xD1, 0x01, 0x05, 0x54, 0x02, 0x65, 0x6E, 0x48, 0x69}},
        BytesCase{"TelephoneUri", NDEFRecord::url("tel:42"), Data{0xD1, 0x01, 0x03, 0x55, 0x05, 0x34, 0x32}},
        BytesCase{"EmptyRecordWithEmptyId", NDEFRecord::empty(), Data{0xD8, 0x00, 0x00, 0x00}},
        BytesCase{"Payload254TakesTheShortForm", NDEFRecord(TNF::media, Data{'x'}, std::nullopt, repeated(254, 0xAB)),
                  header({0xD2, 0x01, 0xFE, 'x'}, repeated(254, 0xAB))},
        BytesCase{"Payload255TakesTheLongForm", NDEFRecord(TNF::media, Data{'x'}, std::nullopt, repeated(255, 0xAB)),
                  header({0xC2, 0x01, 0x00, 0x00, 0x00, 0xFF, 'x'}, repeated(255, 0xAB))},
        BytesCase{"OneByteIdSetsIl", NDEFRecord(TNF::wellKnown, Data{'T'}, Data{0x41}, Data{0x00}),
                  Data{0xD9, 0x01, 0x01, 0x01, 'T', 0x41, 0x00}},
        BytesCase{"UnknownRecordKeepsNoType", NDEFRecord(TNF::unknown, Data{'z'}, std::nullopt, Data{0x01}),
                  Data{0xD5, 0x00, 0x01, 0x01}}),
    [](const auto& info) { return info.param.name; });

TEST(NDEFRecordPayloads, TextAndUriPayloadsAreTheNfcForumLayouts) {
    // The status byte 0x02 has its top bit clear for UTF-8 and holds the length of the language
    // code, which comes before the text.
    EXPECT_EQ(hiText().payload, (Data{0x02, 0x65, 0x6E, 0x48, 0x69}));
    EXPECT_EQ(hiText().type(), Data{'T'});
    EXPECT_EQ(NDEFRecord::url("tel:42").payload, (Data{0x05, 0x34, 0x32}));
    // Prefix matching ignores case; the rest keeps its own letters.
    EXPECT_EQ(NDEFRecord::url("TEL:42").payload, (Data{0x05, 0x34, 0x32}));
    EXPECT_EQ(NDEFRecord::url("HTTPS://www.X.org").payload, Data{0x02} + Data::fromString("X.org"));
    // No prefix matches, so the code is 0x00 and the whole string follows.
    EXPECT_EQ(NDEFRecord::url("x:y").payload, Data{0x00} + Data::fromString("x:y"));
    // "urn:" comes before the longer EPC prefixes in code order.
    EXPECT_EQ(NDEFRecord::url("urn:epc:id:7").payload[0], 0x13);
}

TEST(NDEFRecordPayloads, Utf16TextIsBigEndianWithoutMarkAndReadsEitherMark) {
    const auto record = *NDEFRecord::text("H\u00e9", NDEFRecord::TextEncoding::utf16, "en");
    // 0x82 is 0x80 for UTF-16 plus a language length of 2. Each character then has its high byte
    // first: 00 48, 00 E9.
    EXPECT_EQ(record.payload, (Data{0x82, 0x65, 0x6E, 0x00, 0x48, 0x00, 0xE9}));
    EXPECT_EQ(record.textFromPayload(), "H\u00e9");
    // Status 0x80 means UTF-16 with no language code, so a byte order mark comes right after it.
    const auto withMark = [](Data text) {
        return NDEFRecord(TNF::wellKnown, Data{'T'}, std::nullopt, Data{0x80} + text);
    };
    // The mark decides the byte order and is not part of the text that comes back.
    EXPECT_EQ(withMark(Data{0xFF, 0xFE, 0x48, 0x00}).textFromPayload(), "H");
    EXPECT_EQ(withMark(Data{0xFE, 0xFF, 0x00, 0x48}).textFromPayload(), "H");
    const auto parts = record.textAndLangFromPayload();
    ASSERT_TRUE(parts);
    EXPECT_EQ(parts->language, "en");
    EXPECT_EQ(parts->encoding, NDEFRecord::TextEncoding::utf16);
    // A lone 0xC3 starts a two-byte UTF-8 sequence that is never completed, so no record is made.
    EXPECT_FALSE(NDEFRecord::text("\xC3", NDEFRecord::TextEncoding::utf16, "en"));
}

TEST(NDEFRecordPayloads, ReadingGivesNothingForTheWrongKindOrShortPayloads) {
    const auto text = [](Data payload) { return NDEFRecord(TNF::wellKnown, Data{'T'}, std::nullopt, payload); };
    EXPECT_EQ(text(Data{0x02}).textFromPayload(), std::nullopt);
    // The language runs past the end: the text is empty, not absent.
    EXPECT_EQ(text(Data{0x05, 0x65, 0x6E}).textFromPayload(), "");
    const auto uri = [](Data payload) { return NDEFRecord(TNF::wellKnown, Data{'U'}, std::nullopt, payload); };
    EXPECT_EQ(uri(Data{0x23, 'a'}).urlFromPayload(), std::nullopt);
    EXPECT_EQ(uri(Data{0x00, 'x', ':', 'y'}).urlFromPayload(), "x:y");
    // Type name format and type must both match. The type is T here but the format is media, so
    // the text reader gives nothing and wellKnownType is unknown.
    const NDEFRecord media(TNF::media, Data{'T'}, std::nullopt, Data{0x02, 'e', 'n', 'H'});
    EXPECT_EQ(media.textFromPayload(), std::nullopt);
    EXPECT_EQ(media.wellKnownType(), NDEFRecord::WellKnownType::unknown);
    EXPECT_NE(media.description().find("type: Text"), std::string::npos) << media.description();
}

TEST(NDEFRecordIdentity, AbsentIdDiffersFromEmptyAndFlagsTakeNoPart) {
    const NDEFRecord noId(TNF::wellKnown, Data{'T'}, std::nullopt, Data{0x00});
    const NDEFRecord emptyId(TNF::wellKnown, Data{'T'}, Data(), Data{0x00});
    EXPECT_NE(noId, emptyId);
    EXPECT_FALSE(noId.flags().contains(NDEFFlag::IL));
    EXPECT_TRUE(emptyId.flags().contains(NDEFFlag::IL));

    // Serialising marks the first record as the begin and the second as the end. The flags have to
    // differ first, or the equality and hash checks below would prove nothing about them.
    NDEFMessage message(std::vector<NDEFRecord>{noId, noId});
    message.clearDump();
    EXPECT_NE(message.records[0].flags(), message.records[1].flags());
    EXPECT_EQ(message.records[0], message.records[1]);
    EXPECT_EQ(message.records[0].hash(), message.records[1].hash());
}

TEST(NDEFRecordIdentity, TypeOrIdOver255BytesIsRefusedWhenMade) {
    // The header has one byte each for the type and id lengths, so 255 is the largest size that
    // fits.
    EXPECT_NO_THROW(NDEFRecord(TNF::media, repeated(255, 'a'), repeated(255, 'b'), Data{1}));
    EXPECT_THROW(NDEFRecord(TNF::media, repeated(256, 'a'), std::nullopt, Data{1}), platform::Error);
    EXPECT_THROW(NDEFRecord(TNF::media, Data{'a'}, repeated(256, 'b'), Data{1}), platform::Error);
    NDEFRecord record = hiText();
    // A refused type leaves the old one in place.
    EXPECT_THROW(record.setType(repeated(256, 'a')), platform::Error);
    EXPECT_EQ(record.type(), Data{'T'});
}

TEST(NDEFRecordCoding, KeysAreTnfTypeRecIdPayload) {
    const NDEFRecord withId(TNF::external, Data{'e'}, Data{0x41}, Data{0x01});
    const auto archive = withId.archived();
    const auto dictionary = archive.asDictionary();
    ASSERT_TRUE(dictionary);
    std::vector<std::string> keys;
    for (const auto& [key, value] : *dictionary) {
        keys.push_back(key);
    }
    // The keys are listed in the order iteration gives them, here alphabetical. recId is present
    // because this record has an id; without one the key is left out.
    EXPECT_EQ(keys, (std::vector<std::string>{"payload", "recId", "tnf", "type"}));
    EXPECT_EQ(NDEFRecord::unarchived(archive), withId);
    EXPECT_FALSE(hiText().archived().find("recId"));
    EXPECT_EQ(NDEFRecord::unarchived(hiText().archived())->recId(), std::nullopt);
    EXPECT_EQ(NDEFRecord::fromJson(withId.json()), withId);
    // A decoded record has every flag clear until it is serialised again.
    EXPECT_EQ(NDEFRecord::unarchived(archive)->flags().rawValue, 0);
}

TEST(NDEFRecordCoding, ReadsOlderArchivesAndMapsUnknownTnf) {
    // Older archives use the keys typeNameFormat and identifier. Their empty identifier has to be
    // read as no id, because hiText has none and an empty id would make the records differ.
    const Value older(Value::Dictionary{{"typeNameFormat", Value(uint8_t{1})},
                                        {"type", Value(Data{'T'})},
                                        {"identifier", Value(Data())},
                                        {"payload", Value(Data{0x02, 'e', 'n', 'H', 'i'})}});
    const auto record = NDEFRecord::unarchived(older);
    ASSERT_TRUE(record);
    EXPECT_EQ(*record, hiText());
    // A current tnf key may stand beside an older identifier key, so the older names are not tied
    // to each other.
    const Value withOlderId(Value::Dictionary{{"tnf", Value(uint8_t{4})},
                                              {"type", Value(Data{'e'})},
                                              {"identifier", Value(Data{0x41})},
                                              {"payload", Value(Data{0x01})}});
    EXPECT_EQ(NDEFRecord::unarchived(withOlderId)->recId(), Data{0x41});
    // Nine does not fit the three-bit field and becomes unknown, with the record still decoded. A
    // missing payload, below, makes the whole decode give nothing.
    const Value nine(Value::Dictionary{{"tnf", Value(uint8_t{9})}, {"type", Value(Data())}, {"payload", Value(Data())}});
    EXPECT_EQ(NDEFRecord::unarchived(nine)->tnf, TNF::unknown);
    const Value noPayload(Value::Dictionary{{"tnf", Value(uint8_t{1})}, {"type", Value(Data())}});
    EXPECT_FALSE(NDEFRecord::unarchived(noPayload));
}

}  // namespace
}  // namespace ndef_record_tests
}  // namespace tovo
