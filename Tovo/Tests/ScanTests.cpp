/*
 * Pins down what a Scan holds and how it leaves and re-enters memory: factory defaults, the order
 * getText searches, the keyed archive, the JSON form, equality and the description. The round-trip
 * tests share one fully populated scan and one field-by-field comparison, since isEqual leaves out
 * several fields and compares NDEF messages by identity. A last group covers the text and URI
 * payloads of NDEF records.
 */
#include "Platform/Dispatch/DispatchTesting.hpp"
#include "Tovo/Sources/Scans/Scan.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace tovo {
namespace {

using platform::Data;
using platform::Value;

// Gives the optional fields a value, so that an encoder which loses one of them fails the
// comparison. The info entry is a string because other kinds are not encoded.
std::shared_ptr<Scan> fullScan() {
    auto scan = Scan::withCsn("04A1B2", TagType::mifareClassic1k);
    scan->setTimestamp(123.5);
    scan->setTagID(Data{0x04, 0xA1, 0xB2});
    scan->setTid("E280");
    scan->setUserdata("CAFE");
    scan->setNdef(NDEFMessage::create(
        {*NDEFRecord::text("hello", NDEFRecord::TextEncoding::utf8, "en"), NDEFRecord::uri(0x04, "example.com")}));
    scan->set("note", Value("x"));
    return scan;
}

void expectSameFields(const Scan& a, const Scan& b) {
    EXPECT_EQ(a.timestamp(), b.timestamp());
    EXPECT_EQ(a.tagType(), b.tagType());
    EXPECT_EQ(a.tagID(), b.tagID());
    EXPECT_EQ(a.data(), b.data());
    EXPECT_EQ(a.dataLabel(), b.dataLabel());
    EXPECT_EQ(a.tid(), b.tid());
    EXPECT_EQ(a.userdata(), b.userdata());
    // Both must be null or both set before the records are compared, which makes the dereference
    // of b below valid. Records are compared by value, as a decoded message is a new object.
    ASSERT_EQ(a.ndef() == nullptr, b.ndef() == nullptr);
    if (a.ndef()) {
        EXPECT_EQ(a.ndef()->records, b.ndef()->records);
    }
    EXPECT_EQ(a.info(), b.info());
}

TEST(Scan, InitializersSetTypeAndLabel) {
    struct Case {
        std::shared_ptr<Scan> scan;
        TagType type;
        ScanDataType label;
    };
    // Type and label are independent: a magnetic stripe scan has its own type but shares the
    // barcode label, and a CSN scan with a null second argument keeps its label while its type is
    // unknown.
    const std::vector<Case> cases{
        {Scan::withBarcode("1"), TagType::barcode, ScanDataType::barcode},
        {Scan::withMeasure("1"), TagType::measure, ScanDataType::measure},
        {Scan::withCsn("1", TagType::iso15693), TagType::iso15693, ScanDataType::csn},
        {Scan::withPac("1", TagType::hidProx), TagType::hidProx, ScanDataType::pac},
        {Scan::withEpc("1"), TagType::epcGen2, ScanDataType::epc},
        {Scan::withMagStripe("1"), TagType::magStripe, ScanDataType::barcode},
        {Scan::withRecords({}), TagType::unknown, ScanDataType::barcode},
        {Scan::withCsn("1", nullptr, "u"), TagType::unknown, ScanDataType::csn},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.scan->tagType(), c.type);
        EXPECT_EQ(c.scan->dataLabel(), c.label);
    }
    // Absent and empty data are different states: a scan made from records has none, a default one
    // has an empty string.
    EXPECT_FALSE(Scan::withRecords({})->data().has_value());
    EXPECT_EQ(Scan().data(), std::optional<std::string>(""));
    EXPECT_EQ(Scan().getText(), "");
}

TEST(Scan, TimestampCountsFromTheReferenceDate) {
    // 978,307,200 is the number of seconds from 1970 to the start of 2001 in UTC, so a clock 60
    // seconds later must give a timestamp of 60.
    platform::testing::ManualClockScope clock(978'307'200.0 + 60.0);
    EXPECT_DOUBLE_EQ(Scan().timestamp(), 60.0);
}

// The search goes through data, TID, user data and then the NDEF records; an empty string in the
// first two is passed over just like a missing value.
TEST(Scan, GetTextFallsThroughInOrder) {
    auto scan = Scan::withBarcode("");
    scan->setTid("T");
    EXPECT_EQ(scan->getText(), "T");
    scan->setTid("");
    scan->setUserdata("U");
    EXPECT_EQ(scan->getText(), "U");
    scan->setUserdata(std::nullopt);
    scan->setNdef(NDEFMessage::create({NDEFRecord::uri(0x03, "a.b"), *NDEFRecord::text("t", NDEFRecord::TextEncoding::utf8, "en")}));
    EXPECT_EQ(scan->getText(), "http://a.b");
    // Only the first text counts, even when empty.
    scan->setNdef(NDEFMessage::create(
        {*NDEFRecord::text("", NDEFRecord::TextEncoding::utf8, "en"), NDEFRecord::uri(0x03, "a.b")}));
    EXPECT_EQ(scan->getText(), "");
    // A URI record with an unknown code gives nothing.
    scan->setNdef(NDEFMessage::create({NDEFRecord::uri(0x7F, "zzz"), *NDEFRecord::text("t", NDEFRecord::TextEncoding::utf16, "de")}));
    EXPECT_EQ(scan->getText(), "t");
}

TEST(Scan, KeyedArchiveRoundTripsThroughPropertyList) {
    const auto scan = fullScan();
    // Going through XML text, and not just the in-memory value, also proves that what the archive
    // holds can be written as a property list.
    const auto xml = scan->archived().toPlistXml();
    ASSERT_TRUE(xml.has_value());
    const auto value = Value::fromPlistXml(*xml);
    ASSERT_TRUE(value.has_value());
    const auto back = Scan::unarchived(*value);
    expectSameFields(*scan, *back);
}

TEST(Scan, KeyedArchiveDefaultsForMissingKeys) {
    // A value of the wrong kind counts as missing: the number under "data" gives no data and the
    // string under "ndef" gives no message.
    const auto back = Scan::unarchived(Value(Value::Dictionary{{"data", Value(5)}, {"ndef", Value("x")}}));
    EXPECT_EQ(back->timestamp(), 0);
    EXPECT_EQ(back->tagType(), TagType::unknown);
    EXPECT_EQ(back->dataLabel(), ScanDataType::measure);
    EXPECT_FALSE(back->data().has_value());
    EXPECT_EQ(back->ndef(), nullptr);
    EXPECT_TRUE(back->info().empty());
    // A label that is present but out of range falls back to barcode, while a missing one above
    // falls back to measure. The two defaults must not be merged.
    const auto outOfRange =
        Scan::unarchived(Value(Value::Dictionary{{"tagType", Value(60)}, {"dataLabel", Value(9)}}));
    EXPECT_EQ(outOfRange->tagType(), TagType::unknown);
    EXPECT_EQ(outOfRange->dataLabel(), ScanDataType::barcode);
}

TEST(Scan, JsonRoundTripsWithAllNineKeys) {
    const auto scan = fullScan();
    const auto json = nlohmann::json::parse(scan->json().dump());
    EXPECT_EQ(json.size(), 9u);
    const auto back = Scan::fromJson(json);
    ASSERT_TRUE(back.has_value());
    expectSameFields(*scan, **back);

    // Unset fields are written as null and not left out, so a sparse scan has the same nine keys
    // as a full one.
    const auto bare = Scan::withBarcode("1");
    const auto bareJson = bare->json();
    EXPECT_EQ(bareJson.size(), 9u);
    EXPECT_TRUE(bareJson.at("tid").is_null());
    EXPECT_TRUE(bareJson.at("ndef").is_null());
}

// The number under "count" stays in the scan itself but is dropped by both the JSON and the
// archive encoders. Setting a key to nullopt removes it.
TEST(Scan, OnlyStringInfoIsEncoded) {
    auto scan = Scan::withBarcode("1");
    scan->set("count", Value(3));
    scan->set("name", Value("n"));
    const auto back = Scan::fromJson(scan->json());
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ((*back)->info(), (Value::Dictionary{{"name", Value("n")}}));
    EXPECT_EQ(Scan::unarchived(scan->archived())->info(), (Value::Dictionary{{"name", Value("n")}}));
    scan->set("name", std::nullopt);
    EXPECT_FALSE((*scan)["name"].has_value());
}

TEST(Scan, JsonDecodingRequiresThreeKeys) {
    const auto full = Scan::withBarcode("1")->json();
    for (const char* key : {"timestamp", "tagType", "dataLabel"}) {
        auto json = full;
        json.erase(key);
        EXPECT_FALSE(Scan::fromJson(json).has_value()) << key;
    }
    // Numbers outside the known types and labels still decode, to the fallbacks; a value of the
    // wrong JSON kind, such as the string "2" below, fails the whole decode.
    auto minimal = nlohmann::json{{"timestamp", 1.0}, {"tagType", 60}, {"dataLabel", 9}};
    const auto scan = Scan::fromJson(minimal);
    ASSERT_TRUE(scan.has_value());
    EXPECT_EQ((*scan)->tagType(), TagType::unknown);
    EXPECT_EQ((*scan)->dataLabel(), ScanDataType::barcode);
    EXPECT_FALSE((*scan)->data().has_value());
    EXPECT_TRUE((*scan)->info().empty());
    minimal["tagType"] = "2";
    EXPECT_FALSE(Scan::fromJson(minimal).has_value());
}

// Scans that compare equal must also hash equal, although time, tag ID, label and info differ
// here. The CSN scan is given the barcode type so that only ignored fields differ.
TEST(Scan, EqualityIgnoresTimeIdentifierLabelAndInfo) {
    auto a = Scan::withBarcode("1");
    auto b = Scan::withCsn("1", TagType::barcode);
    b->setTimestamp(a->timestamp() + 10);
    b->setTagID(Data{1});
    b->set("k", Value("v"));
    EXPECT_TRUE(a->isEqual(*b));
    EXPECT_EQ(a->hash(), b->hash());
    b->setTid("t");
    EXPECT_FALSE(a->isEqual(*b));
    auto c = Scan::withBarcode("1");
    c->setNdef(NDEFMessage::create());
    EXPECT_FALSE(a->isEqual(*c));
    auto d = Scan::withBarcode("1");
    d->setNdef(NDEFMessage::create());
    EXPECT_FALSE(c->isEqual(*d));  // messages compare by identity
    // Two separately created empty messages are unequal; sharing the one object makes the scans
    // equal.
    d->setNdef(c->ndef());
    EXPECT_TRUE(c->isEqual(*d));
}

TEST(Scan, DescriptionShowsLabelAndPrintableData) {
    auto scan = Scan::withBarcode("123");
    const std::string text = scan->description();
    EXPECT_TRUE(text.starts_with("tovo::Scan type:Barcode, time: ")) << text;
    EXPECT_TRUE(text.ends_with(", Barcode: '123'")) << text;
    scan->setData("1\r");
    EXPECT_TRUE(scan->description().ends_with("Barcode: '1" + Data{0x0D}.readableString() + "'"));
    // Guards the check above: if the readable form were the raw carriage return, that check would
    // pass without any conversion.
    EXPECT_NE(Data{0x0D}.readableString(), "\r");
}

TEST(NDEFRecord, TextAndUriPayloads) {
    const auto utf16 = NDEFRecord::text("h\u00e9", NDEFRecord::TextEncoding::utf16, "fr");
    ASSERT_TRUE(utf16.has_value());
    EXPECT_EQ(utf16->textFromPayload(), "h\u00e9");
    EXPECT_EQ(utf16->languageFromPayload(), "fr");
    EXPECT_EQ(NDEFRecord::uri(0x04, "x.org").urlFromPayload(), "https://x.org");
    EXPECT_EQ(NDEFRecord::uri(0x04, "x.org").textFromPayload(), std::nullopt);
    // A space cannot stand in a URL, so there is no result, not a partly escaped one.
    EXPECT_EQ(NDEFRecord::uri(0x04, "a b").urlFromPayload(), std::nullopt);
    EXPECT_EQ(NDEFRecord(NDEFRecord::TypeNameField::wellKnown, Data{'U'}, std::nullopt, Data{0x04}).urlFromPayload(), std::nullopt);
    // The status byte of a text record has six bits for the length of the language code, so 63
    // characters is the most and 64 must be refused.
    EXPECT_EQ(NDEFRecord::text("x", NDEFRecord::TextEncoding::utf8, std::string(64, 'a')), std::nullopt);
}

}  // namespace
}  // namespace tovo
