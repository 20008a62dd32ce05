/*
 * Checks how NDEFMessage turns records into bytes and back, with raw bytes that pin the wire
 * format. dump gives the message in a TLV (tag 03, length, message, terminator FE), clearDump the
 * bare message. In the other direction isPayloadComplete tells whether a TLV has arrived,
 * extractMessage finds one in memory and parse reads its records or names an error. A record's
 * first byte holds the flags MB (80 hex), ME (40), CF (20), SR (10) and IL (08), with the type
 * name format in the low three bits.
 */
#include "Tovo/Sources/Scans/NDEFMessage.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tovo {
namespace ndef_message_tests {
namespace {

using platform::Data;
using TNF = NDEFRecord::TypeNameField;

NDEFRecord hiRecord() {
    return *NDEFRecord::text("Hi", NDEFRecord::TextEncoding::utf8, "en");
}

// One short record: D1 is MB, ME and SR with format 1 (well-known), then type length 1, payload
// length 5 and type T. The payload's 02 means UTF-8 with a two-letter language, en, and the text
// Hi follows.
const Data hiBytes{0xD1, 0x01, 0x05, 0x54, 0x02, 0x65, 0x6E, 0x48, 0x69};

TEST(NDEFMessageDump, WrapsTheRecordsInAnNdefTlv) {
    NDEFMessage hi(std::vector<NDEFRecord>{hiRecord()});
    EXPECT_EQ(hi.dump()->hexString(), "0309D101055402656E4869FE");
    EXPECT_EQ(hi.clearDump(), hiBytes);
    // An empty message still has a TLV, of length 0, while its bare form has no bytes.
    EXPECT_EQ(NDEFMessage().dump()->hexString(), "0300FE");
    EXPECT_TRUE(NDEFMessage().clearDump().empty());
}

TEST(NDEFMessageDump, MarksOnlyTheFirstAndLastRecord) {
    NDEFMessage two(std::vector<NDEFRecord>{hiRecord(), hiRecord()});
    // 91 is MB with SR, 51 is ME with SR; a sole record carries both marks, which gives the D1 of
    // hiBytes.
    EXPECT_EQ(two.clearDump().hexString(), "910105540265" "6E4869" "510105540265" "6E4869");
    EXPECT_TRUE(two.records[0].flags().contains(NDEFFlag::MB));
    EXPECT_FALSE(two.records[0].flags().contains(NDEFFlag::ME));
}

TEST(NDEFMessageDump, LengthFieldTakesThreeBytesFrom255) {
    // One media record with a one-byte type: 3 header bytes + type + payload.
    const auto sized = [](size_t messageLength) {
        // Three header bytes mean a one-byte payload length, so the sum is exact up to a payload
        // of 255. Below 4 the subtraction would wrap around.
        return NDEFMessage(std::vector<NDEFRecord>{NDEFRecord(
            TNF::media, Data{'x'}, std::nullopt, Data(std::vector<uint8_t>(messageLength - 4, 0x11)))});
    };
    EXPECT_EQ(sized(254).dump()->subdata(0, 2).hexString(), "03FE");
    // FF marks the long form, so 254 is the last length that fits in one byte; 255 becomes FF and
    // then 00FF, high byte first.
    EXPECT_EQ(sized(255).dump()->subdata(0, 4).hexString(), "03FF00FF");
    // Past what the TLV's two length bytes can say there is no dump.
    EXPECT_FALSE(sized(0x10000 + 3).dump());
}

struct CompleteCase {
    std::string name;
    Data input;
    bool complete;
};

class NDEFMessagePayloadComplete : public ::testing::TestWithParam<CompleteCase> {};

TEST_P(NDEFMessagePayloadComplete, TellsWhetherTheTlvIsWhole) {
    EXPECT_EQ(NDEFMessage::isPayloadComplete(GetParam().input), GetParam().complete);
}

// A TLV counts as whole without its terminator: WholeTlv announces three bytes and has three.
// ThreeBytes is refused although its length is 0, since it stays under four bytes. LongLengthShort
// announces 5 in the long form and has 2. LengthWithoutTag shows that input not starting with 03
// can pass as well.
INSTANTIATE_TEST_SUITE_P(Inputs, NDEFMessagePayloadComplete,
                         ::testing::Values(CompleteCase{"WholeTlv", Data{0x03, 0x03, 0xD0, 0x00, 0x00}, true},
                                           CompleteCase{"OneByteShort", Data{0x03, 0x04, 0xD0, 0x00, 0x00}, false},
                                           CompleteCase{"ThreeBytes", Data{0x03, 0x00, 0xFE}, false},
                                           CompleteCase{"LengthWithoutTag", Data{0x02, 0xAA, 0xBB, 0xCC}, true},
                                           CompleteCase{"LongLengthShort", Data{0x03, 0xFF, 0x00, 0x05, 1, 2}, false}),
                         [](const auto& info) { return info.param.name; });

struct ParseCase {
    std::string name;
    Data input;
    // In these cases true goes with input wrapped in a TLV, false with bare message bytes.
    bool checkLength;
    // nullopt means that the input must parse.
    std::optional<NDEFError> error;
};

class NDEFMessageParse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(NDEFMessageParse, RefusesWithTheNamedError) {
    const auto parsed = NDEFMessage::parse(GetParam().input, false, GetParam().checkLength);
    if (GetParam().error) {
        ASSERT_FALSE(parsed);
        EXPECT_EQ(parsed.error(), *GetParam().error) << description(parsed.error());
    } else {
        // GoogleTest evaluates the streamed text only on failure, so error() is not asked of a
        // message that parsed.
        EXPECT_TRUE(parsed) << description(parsed.error());
    }
}

// declared goes into the length field, present sets how many bytes really follow, so a header can
// promise more than is there. C2 lacks SR, hence four length bytes, high byte first: 0x200001
// becomes 00 20 00 01.
Data longPayloadRecord(uint32_t declared, size_t present) {
    Data bytes{0xC2, 0x01, static_cast<uint8_t>(declared >> 24), static_cast<uint8_t>(declared >> 16),
               static_cast<uint8_t>(declared >> 8), static_cast<uint8_t>(declared), 'x'};
    bytes.append(Data(std::vector<uint8_t>(present, 0x55)));
    return bytes;
}

// The limit of 0x200000 payload bytes is inclusive, and a larger length is refused on the header's
// word, though only 4 bytes follow. badRecordPayloadLangth stands for what runs past the input:
// payload, type, ID or a header cut after two bytes. A whole record with neither ME nor a
// successor gives payloadIncomplete instead. Format 5 (unknown) may lack a type, formats 1 and 2
// may not. F1 joins ME with CF, and D6 has format 6 (unchanged) with no chunk before it.
INSTANTIATE_TEST_SUITE_P(
    Inputs, NDEFMessageParse,
    ::testing::Values(
        ParseCase{"ThreeMessageBytesAreTooFew", Data{0x03, 0x03, 0xD0, 0x00, 0x00, 0xFE}, true, NDEFError::emptyPayload},
        ParseCase{"IncompleteTlv", Data{0x03, 0x09, 0xD1, 0x01, 0x05}, true, NDEFError::payloadIncomplete},
        ParseCase{"MessageEndInChunk", Data{0xF1, 0x01, 0x01, 'T', 0x00}, false,
                  NDEFError::unexpectedMessageEndInNonTrailingChunk},
        ParseCase{"UnchangedFirstChunk", Data{0xD6, 0x01, 0x01, 'T', 0x00}, false,
                  NDEFError::unexpectedTnfUnchangedInFirstChunk},
        ParseCase{"PayloadOverTheLimit", longPayloadRecord(0x200001, 4), false, NDEFError::payloadLengthTooBig},
        ParseCase{"PayloadAtTheLimit", longPayloadRecord(0x200000, 0x200000), false, std::nullopt},
        ParseCase{"PayloadShorterThanDeclared", Data{0xD1, 0x01, 0x09, 'T', 0x02, 'e', 'n'}, false,
                  NDEFError::badRecordPayloadLangth},
        ParseCase{"FirstRecordWithoutBegin", Data{0x51, 0x01, 0x01, 'T', 0x00}, false, NDEFError::notFoundMessageBegin},
        ParseCase{"SecondRecordWithBegin", Data{0x91, 0x01, 0x01, 'T', 0x00, 0xD1, 0x01, 0x01, 'T', 0x00}, false,
                  NDEFError::unexpectedMessageBegin},
        ParseCase{"WellKnownWithoutType", Data{0xD1, 0x00, 0x01, 0x00}, false, NDEFError::badRecordType},
        ParseCase{"WellKnownWithoutPayload", Data{0xD1, 0x01, 0x00, 'T'}, false, NDEFError::emptyPayload},
        ParseCase{"UnknownTypeWithoutType", Data{0xD5, 0x00, 0x01, 0x00}, false, std::nullopt},
        ParseCase{"UnknownTypeWithoutPayload", Data{0xD5, 0x00, 0x00}, false, NDEFError::emptyPayload},
        ParseCase{"MediaWithoutType", Data{0xD2, 0x00, 0x01, 0x00}, false, NDEFError::badRecordType},
        ParseCase{"TypeRunsPastTheEnd", Data{0xD1, 0x09, 0x01, 'T'}, false, NDEFError::badRecordPayloadLangth},
        ParseCase{"IdRunsPastTheEnd", Data{0xD9, 0x01, 0x01, 0x09, 'T'}, false, NDEFError::badRecordPayloadLangth},
        ParseCase{"HeaderCutShort", Data{0x91, 0x01, 0x01, 'T', 0x00, 0x51, 0x01}, false,
                  NDEFError::badRecordPayloadLangth},
        ParseCase{"EndsBeforeMessageEnd", Data{0x91, 0x01, 0x01, 'T', 0x00}, false, NDEFError::payloadIncomplete}),
    [](const auto& info) { return info.param.name; });

TEST(NDEFMessageParseRecords, ReadsRecordsIdsAndEmptyRecords) {
    const auto hi = NDEFMessage::parse(hiBytes, false, false);
    ASSERT_TRUE(hi);
    ASSERT_EQ((*hi)->records.size(), 1u);
    EXPECT_EQ((*hi)->records[0].textFromPayload(), "Hi");

    // D8 has format 0 and three zero lengths, for type, payload and ID; the last is there because
    // IL is set.
    const auto empty = NDEFMessage::parse(Data{0xD8, 0x00, 0x00, 0x00}, false, false);
    ASSERT_TRUE(empty);
    EXPECT_EQ((*empty)->records, std::vector<NDEFRecord>{NDEFRecord::empty()});

    // A 4-byte ID, then a record without IL: it has no ID of its own.
    const Data withIds{0x99, 0x01, 0x01, 0x04, 'T', 1, 2, 3, 4, 0x00, 0x55, 0x01, 0x01, 'z', 0x07};
    const auto both = NDEFMessage::parse(withIds, false, false);
    ASSERT_TRUE(both);
    ASSERT_EQ((*both)->records.size(), 2u);
    EXPECT_EQ((*both)->records[0].recId(), (Data{1, 2, 3, 4}));
    EXPECT_EQ((*both)->records[1].recId(), std::nullopt);
    EXPECT_EQ((*both)->records[1].tnf, TNF::unknown);
    // The bytes do give this record a type, z, but format 5 means unknown, so the parser steps
    // over it and keeps none.
    EXPECT_TRUE((*both)->records[1].type().empty());
}

TEST(NDEFMessageParseRecords, AnUnknownTypeRecordAfterATextRecordIsKeptWithoutAType) {
    // 55 starts a record of format 5 with type length 0 and payload length 2. It must not take
    // over the T of the record before it.
    const Data bytes{0x91, 0x01, 0x05, 'T', 0x02, 'e', 'n', 'H', 'i', 0x55, 0x00, 0x02, 0xAB, 0xCD};
    const auto parsed = NDEFMessage::parse(bytes, false, false);
    ASSERT_TRUE(parsed) << description(parsed.error());
    ASSERT_EQ((*parsed)->records.size(), 2u);
    EXPECT_EQ((*parsed)->records[0].textFromPayload(), "Hi");
    EXPECT_EQ((*parsed)->records[1].tnf, TNF::unknown);
    EXPECT_TRUE((*parsed)->records[1].type().empty());
    EXPECT_EQ((*parsed)->records[1].payload, (Data{0xAB, 0xCD}));
}

TEST(NDEFMessageParseRecords, IgnoringBeginAndEndStopsAfterOneRecord) {
    // 11 has neither MB nor ME, which the second argument, true, allows. The parser must then stop
    // behind this record: the two FF bytes would make a broken header.
    const auto parsed = NDEFMessage::parse(Data{0x11, 0x01, 0x01, 'T', 0x00, 0xFF, 0xFF}, true, false);
    ASSERT_TRUE(parsed);
    EXPECT_EQ((*parsed)->records.size(), 1u);
}

TEST(NDEFMessageParseRecords, ParseOfDumpGivesTheRecordsBack) {
    // The 300-byte payload forces both long forms, four length bytes in the record and three in
    // the TLV, and the ID {7} takes the path with IL set.
    NDEFMessage message(std::vector<NDEFRecord>{hiRecord(), NDEFRecord::url("tel:42"),
                                                NDEFRecord(TNF::media, Data::fromString("a/b"), Data{7},
                                                           Data(std::vector<uint8_t>(300, 0x42)))});
    const auto parsed = NDEFMessage::parse(message.dump(), false, true);
    ASSERT_TRUE(parsed) << description(parsed.error());
    EXPECT_EQ((*parsed)->records, message.records);
    // The media record adds nothing to the text.
    EXPECT_EQ((*parsed)->description(), "Hi; tel:42");
    // An absent input, such as the result of a dump that could not be made, is reported as an
    // empty payload.
    EXPECT_EQ(NDEFMessage::parse(std::nullopt, false, true).error(), NDEFError::emptyPayload);
}

struct ExtractCase {
    std::string name;
    Data input;
    std::optional<Data> expected;
};

class NDEFMessageExtract : public ::testing::TestWithParam<ExtractCase> {};

TEST_P(NDEFMessageExtract, FindsTheFirstTlvThatFits) {
    EXPECT_EQ(NDEFMessage::extractMessage(GetParam().input), GetParam().expected);
}

// In the first case the 03 at index 1 announces A0, 160 bytes, where 8 remain, so the search goes
// on to the tag at index 5, where the result starts. LongLengthHeaderAtTheEnd has only one of the
// two long length bytes, so its size cannot be known. LongLengthThatFits uses the long form for a
// length of 1, which is accepted although one byte would do.
INSTANTIATE_TEST_SUITE_P(
    Memory, NDEFMessageExtract,
    ::testing::Values(
        ExtractCase{"SkipsATlvWhoseLengthDoesNotFit",
                    Data{0x01, 0x03, 0xA0, 0x10, 0x44, 0x03, 0x03, 0xD0, 0x00, 0x00, 0xFE},
                    Data{0x03, 0x03, 0xD0, 0x00, 0x00, 0xFE}},
        // Counted from the input's start this TLV would seem whole: its
        // message has not all arrived yet.
        ExtractCase{"RefusesATlvCutShortAfterItsPosition", Data{0x00, 0x00, 0x00, 0x00, 0x03, 0x04, 0xD0, 0x00, 0x00},
                    std::nullopt},
        ExtractCase{"FewerThanFourBytes", Data{0x03, 0x00, 0xFE}, std::nullopt},
        ExtractCase{"NoMessageTag", Data{0x01, 0x02, 0x04, 0x05}, std::nullopt},
        ExtractCase{"LongLengthHeaderAtTheEnd", Data{0x00, 0x00, 0x03, 0xFF, 0x00}, std::nullopt},
        ExtractCase{"LongLengthThatFits", Data{0x03, 0xFF, 0x00, 0x01, 0x00, 0xFE}, Data{0x03, 0xFF, 0x00, 0x01, 0x00, 0xFE}}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace ndef_message_tests
}  // namespace tovo
