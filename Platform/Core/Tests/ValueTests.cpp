/*
 * Checks the variant value type: which kind each constructor picks, what the accessors answer, and
 * how values travel through JSON and XML property lists. Most round trips write a value, read the
 * text back and compare with the original. They depend on equality being strict about kinds, so an
 * integer that returns as a real or a boolean is noticed. The two formats differ in what they can
 * hold: JSON has no data kind, while property lists have no null. Malformed or too deeply nested
 * property lists must come back as errors.
 */
#include "Platform/Core/Value.hpp"
#include "Platform/Core/Nesting.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>

namespace platform {
namespace {

TEST(ValueTest, ConstructorsPickTheKind) {
    EXPECT_EQ(Value().type(), Value::Type::null);
    EXPECT_EQ(Value(nullptr).type(), Value::Type::null);
    EXPECT_EQ(Value(true).type(), Value::Type::boolean);
    EXPECT_EQ(Value(3).type(), Value::Type::integer);
    EXPECT_EQ(Value(uint16_t{3}).type(), Value::Type::integer);
    EXPECT_EQ(Value(int64_t{3}).type(), Value::Type::integer);
    EXPECT_EQ(Value(3.5).type(), Value::Type::real);
    // A string literal decays to a pointer, and a pointer converts to bool by a built-in
    // conversion. Without a constructor that takes the pointer itself, this could become a
    // boolean.
    EXPECT_EQ(Value("text").type(), Value::Type::string);
    EXPECT_EQ(Value(std::string("text")).type(), Value::Type::string);
    EXPECT_EQ(Value(Data{1}).type(), Value::Type::data);
    EXPECT_EQ(Value(Date(5)).type(), Value::Type::date);
    EXPECT_EQ(Value(Value::Array{1, "a"}).type(), Value::Type::array);
    EXPECT_EQ(Value(Value::Dictionary{{"a", 1}}).type(), Value::Type::dictionary);
}

TEST(ValueTest, NumbersReadAcrossKinds) {
    struct Case {
        Value value;
        std::optional<bool> asBool;
        std::optional<int64_t> asInt;
        std::optional<double> asDouble;
    };
    // Reals are cut toward zero, so -2.9 reads as -2, and those beyond the int64_t range stop at
    // its nearest end. As a boolean, any number other than zero is true. Text is not parsed, so
    // "1" has no numeric reading.
    const Case cases[] = {
        {Value(true), true, 1, 1.0},
        {Value(false), false, 0, 0.0},
        {Value(0), false, 0, 0.0},
        {Value(-3), true, -3, -3.0},
        {Value(2.9), true, 2, 2.9},
        {Value(-2.9), true, -2, -2.9},
        {Value(0.0), false, 0, 0.0},
        {Value(1e300), true, std::numeric_limits<int64_t>::max(), 1e300},
        {Value(-1e300), true, std::numeric_limits<int64_t>::min(), -1e300},
        {Value("1"), std::nullopt, std::nullopt, std::nullopt},
        {Value(), std::nullopt, std::nullopt, std::nullopt},
        {Value(Value::Array{}), std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.value.asBool(), c.asBool);
        EXPECT_EQ(c.value.asInt(), c.asInt);
        EXPECT_EQ(c.value.asDouble(), c.asDouble);
        // isNumber() must agree with asInt() in each case, which makes booleans count as numbers
        // too.
        EXPECT_EQ(c.value.isNumber(), c.asInt.has_value());
    }
    // NaN is kept out of the table because it never equals itself, so the asDouble() comparison
    // there would fail.
    EXPECT_EQ(Value(std::nan("")).asInt(), 0);
}

TEST(ValueTest, TypedAccessorsAnswerOnlyForTheirKind) {
    const Value text("abc");
    EXPECT_EQ(text.asString(), "abc");
    EXPECT_FALSE(text.asData());
    EXPECT_FALSE(Value(Data{1}).asString());
    EXPECT_EQ(Value(Data{1}).asData(), Data{1});
    EXPECT_EQ(Value(Date(3)).asDate(), Date(3));
    EXPECT_FALSE(Value(3).asDate());
    EXPECT_EQ(Value(Value::Array{1, 2}).asArray(), (Value::Array{1, 2}));
    EXPECT_FALSE(Value(Value::Array{}).asDictionary());
    const Value list(Value::Array{1, 2});
    // The pointer is followed on the next line, so a null must end the test here.
    ASSERT_NE(list.array(), nullptr);
    EXPECT_EQ(list.array()->at(1), Value(2));
    EXPECT_EQ(list.dictionary(), nullptr);
    const Value dictionary(Value::Dictionary{{"a", 1}, {"b", "x"}});
    ASSERT_NE(dictionary.dictionary(), nullptr);
    EXPECT_EQ(dictionary.dictionary()->size(), 2u);
    EXPECT_EQ(dictionary.array(), nullptr);
    ASSERT_NE(dictionary.find("b"), nullptr);
    EXPECT_EQ(*dictionary.find("b"), Value("x"));
    EXPECT_EQ(dictionary.find("c"), nullptr);
    // Looking up a key in a value that is no dictionary gives null, just as a missing key does, so
    // callers need not check the kind first.
    EXPECT_EQ(text.find("a"), nullptr);
}

TEST(ValueTest, EqualityIsStrictAboutKinds) {
    EXPECT_EQ(Value(1), Value(1));
    // These two read as the same number through asInt(), yet they are not equal, because the kinds
    // differ.
    EXPECT_NE(Value(1), Value(true));
    EXPECT_NE(Value(1), Value(1.0));
    EXPECT_NE(Value("1"), Value(1));
    EXPECT_EQ(Value(Value::Dictionary{{"a", Value::Array{1, "x"}}}),
              Value(Value::Dictionary{{"a", Value::Array{1, "x"}}}));
}

// Shared by the JSON and the property list round trips, so it must hold no null, which a property
// list refuses. The largest int64_t shows whether integers pass through a double, which is exact
// only up to 2^53. Empty text, data and containers are included because they must not vanish or
// change kind on the way.
Value sample() {
    return Value(Value::Dictionary{
        {"flag", true},
        {"off", false},
        {"count", -42},
        {"big", std::numeric_limits<int64_t>::max()},
        {"ratio", 0.1},
        {"name", "K\xC3\xA9y <&> \"quoted\""},
        {"spaces", "  "},
        {"empty", ""},
        {"bytes", Data{0x00, 0xFF, 0x10}},
        {"noBytes", Data()},
        {"list", Value::Array{1, "two", Value::Array{}, Value::Dictionary{}}},
        {"nested", Value::Dictionary{{"inner", Value::Dictionary{{"deep", 2.5}}}}},
    });
}

TEST(ValueTest, JsonRoundTripOfJsonKinds) {
    const Value value = sample();
    const auto json = value.toJson();
    // Data has no JSON kind of its own and reads back as its base64 text.
    EXPECT_EQ(json["bytes"], "AP8Q");
    EXPECT_EQ(json["noBytes"], "");
    // The expected result starts as a copy of the original, and just the two data entries are
    // replaced by their text.
    auto expected = *value.asDictionary();
    expected["bytes"] = "AP8Q";
    expected["noBytes"] = "";
    EXPECT_EQ(Value::fromJson(nlohmann::json::parse(json.dump())), Value(expected));
}

TEST(ValueTest, JsonForms) {
    EXPECT_EQ(Value(Date(1700000000.25)).toJson(), "2023-11-14T22:13:20.250Z");
    EXPECT_EQ(Value().toJson(), nullptr);
    // JSON has no notation for infinity, so it becomes null.
    EXPECT_EQ(Value(std::numeric_limits<double>::infinity()).toJson(), nullptr);
    // 2^64 - 1 does not fit int64_t, so it is read as a real instead of wrapping to -1.
    EXPECT_EQ(Value::fromJson(nlohmann::json::parse("18446744073709551615")), Value(18446744073709551615.0));
    EXPECT_EQ(Value::fromJson(nlohmann::json::parse("[null, 1, 1.5, true]")),
              Value(Value::Array{Value(), 1, 1.5, true}));
}

TEST(ValueTest, JsonOfTextThatIsNotUtf8CanBeWritten) {
    // Texts cut from device answers may hold any bytes. The JSON form repairs
    // them as Data::utf8String does, so that dump() cannot throw.
    const Value value(Value::Dictionary{{"bad\xFF", "A\xFF" "B"}, {"ok", "\xC3\xA9"}, {"list", Value::Array{"\xE2\x82"}}});
    std::string text;
    ASSERT_NO_THROW(text = value.toJson().dump());
    // Each broken sequence becomes one U+FFFD, written EF BF BD. The cut-off pair E2 82 therefore
    // gives a single replacement, not two. Keys are repaired like values, and the valid two-byte
    // character stays as it is.
    EXPECT_EQ(text, "{\"bad\xEF\xBF\xBD\":\"A\xEF\xBF\xBD" "B\",\"list\":[\"\xEF\xBF\xBD\"],\"ok\":\"\xC3\xA9\"}");
}

TEST(ValueTest, PlistKeepsCarriageReturns) {
    // Line-end settings such as a scanner's suffix are stored as they are.
    const Value value(Value::Dictionary{{"suffix", "\r"}, {"lines", "a\r\nb\rc\n"}, {"key\r", 1}});
    // XML readers turn a literal carriage return, alone or before a line feed, into a line feed.
    // The writer therefore has to escape it, in keys as well as in texts, or the comparison below
    // fails.
    const auto back = Value::fromPlistXml(value.toPlistXml().value());
    ASSERT_TRUE(back.has_value()) << back.error().message();
    EXPECT_EQ(*back, value);
}

TEST(ValueTest, PlistWithADateOutsideFourDigitYearsStaysReadable) {
    // The date itself is not compared, since its text is clamped to the years 0000 to 9999 and
    // cannot give these seconds back. What counts is that the document still parses and its other
    // entries survive.
    for (const double seconds : {1e15, -1e15, std::numeric_limits<double>::infinity()}) {
        const Value value(Value::Dictionary{{"when", Date(seconds)}, {"other", 1}});
        const auto back = Value::fromPlistXml(value.toPlistXml().value());
        ASSERT_TRUE(back.has_value()) << seconds << ": " << back.error().message();
        EXPECT_EQ(back->find("other")->asInt(), 1);
    }
}

TEST(ValueTest, PlistRoundTrip) {
    Value::Dictionary dictionary = *sample().asDictionary();
    dictionary["when"] = Date(1700000000);
    dictionary["negativeReal"] = -1.5e-10;
    dictionary["lines"] = "a\nb\tc";
    // Unlike JSON, the property list form keeps infinity as a real.
    dictionary["infinite"] = std::numeric_limits<double>::infinity();
    const Value value(dictionary);
    const auto xml = value.toPlistXml();
    // The text is read through *xml below, which is valid only on success, so a failure must stop
    // the test.
    ASSERT_TRUE(xml.has_value()) << xml.error().message();
    const auto back = Value::fromPlistXml(*xml);
    ASSERT_TRUE(back.has_value()) << back.error().message() << "\n" << *xml;
    EXPECT_EQ(*back, value) << *xml;
}

TEST(ValueTest, PlistRoundTripOfTopLevelKinds) {
    // Four bytes of data do not fill whole base64 groups of three, so the padding is exercised as
    // well.
    const Value values[] = {Value(true), Value(7), Value("x"), Value(Data{1, 2, 3, 4}), Value(Value::Array{})};
    for (const auto& value : values) {
        const auto back = Value::fromPlistXml(value.toPlistXml().value());
        ASSERT_TRUE(back.has_value()) << back.error().message();
        EXPECT_EQ(*back, value);
    }
}

TEST(ValueTest, PlistWritesTheStandardForm) {
    const Value value(Value::Dictionary{{"b", Value::Array{true, 1}}, {"a", "x"}, {"d", Data{0x41}}});
    // Keys come out sorted, whatever order they were given in: b, a, d is written as a, b, d. The
    // exact text is compared, so a change in indentation, in the space inside the true tag or in
    // the final line break fails here.
    EXPECT_EQ(value.toPlistXml().value(),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "<plist version=\"1.0\">\n"
              "\t<dict>\n"
              "\t\t<key>a</key>\n"
              "\t\t<string>x</string>\n"
              "\t\t<key>b</key>\n"
              "\t\t<array>\n"
              "\t\t\t<true />\n"
              "\t\t\t<integer>1</integer>\n"
              "\t\t</array>\n"
              "\t\t<key>d</key>\n"
              "\t\t<data>QQ==</data>\n"
              "\t</dict>\n"
              "</plist>\n");
}

TEST(ValueTest, PlistReadsWhatOtherWritersProduce) {
    // The base64 is split over lines, and its white space must be skipped before decoding: AAEC
    // and AwQ= together give the bytes 0 to 4. The integer carries spaces and a plus sign, and the
    // empty string uses the short tag.
    const auto value = Value::fromPlistXml(R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//X//DTD PLIST 1.0//EN" "http://example.com/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
	<!-- a comment -->
	<key>data</key>
	<data>
	AAEC
	AwQ=
	</data>
	<key>date</key>
	<date>2023-11-14T22:13:20Z</date>
	<key>real</key>
	<real>2</real>
	<key>int</key>
	<integer> +12 </integer>
	<key>empty</key>
	<string/>
	<key>cdata</key>
	<string><![CDATA[<raw>]]></string>
	<key>emptyDict</key>
	<dict>
	</dict>
</dict>
</plist>)");
    ASSERT_TRUE(value.has_value()) << value.error().message();
    // Strict equality makes the real entry matter: its text is just 2, but the tag decides the
    // kind, so it must read as 2.0 and not as an integer.
    EXPECT_EQ(*value, Value(Value::Dictionary{
                          {"data", Data{0, 1, 2, 3, 4}},
                          {"date", Date(1700000000)},
                          {"real", 2.0},
                          {"int", 12},
                          {"empty", ""},
                          {"cdata", "<raw>"},
                          {"emptyDict", Value::Dictionary{}},
                      }));
}

TEST(ValueTest, PlistRejectsMalformedInput) {
    // The cases range from broken XML to well-formed XML that breaks the property list rules: a
    // missing or second top-level value, a key without a value, a value without a key, stray text
    // or child elements. The twenty-digit integer exceeds the int64_t maximum of
    // 9223372036854775807 and must be refused, not clamped as large reals are by asInt().
    const char* cases[] = {
        "",
        "not xml",
        "<plist version=\"1.0\"><dict><key>a</key>",
        "<root><string>a</string></root>",
        "<plist></plist>",
        "<plist><string>a</string><string>b</string></plist>",
        "<plist><dict><key>a</key></dict></plist>",
        "<plist><dict><string>a</string><string>b</string></dict></plist>",
        "<plist><integer>12x</integer></plist>",
        "<plist><integer>99999999999999999999</integer></plist>",
        "<plist><integer></integer></plist>",
        "<plist><real>one</real></plist>",
        "<plist><data>@@@@</data></plist>",
        "<plist><data>QQ=A</data></plist>",
        "<plist><date>yesterday</date></plist>",
        "<plist><null/></plist>",
        "<plist><array>text<true/></array></plist>",
        "<plist><string>a<b/></string></plist>",
        "<plist><true>yes</true></plist>",
    };
    for (const char* xml : cases) {
        const auto value = Value::fromPlistXml(xml);
        // error() may be read only when there is no value, so input that is wrongly accepted ends
        // the test and prints its XML.
        ASSERT_FALSE(value.has_value()) << xml;
        EXPECT_EQ(value.error().domain(), Value::errorDomain);
        EXPECT_EQ(value.error().code(), Value::malformedPropertyList);
    }
}

TEST(ValueTest, PlistRejectsDeepNestingWithoutCrashing) {
    // At this depth, a reader that calls itself for each level without a limit could run out of
    // stack.
    std::string xml = "<plist>";
    for (int i = 0; i < 100000; ++i) xml += "<array>";
    for (int i = 0; i < 100000; ++i) xml += "</array>";
    xml += "</plist>";
    EXPECT_FALSE(Value::fromPlistXml(xml).has_value());
    const auto nested = [](int levels) {
        std::string text = "<plist>";
        for (int i = 0; i < levels; ++i) text += "<array>";
        for (int i = 0; i < levels; ++i) text += "</array>";
        return text + "</plist>";
    };
    // The limit is inclusive and the outer plist element does not count toward it: exactly
    // maximumNesting arrays pass, and one more is refused with the same code as other malformed
    // input.
    EXPECT_TRUE(Value::fromPlistXml(nested(maximumNesting)).has_value());
    const auto refused = Value::fromPlistXml(nested(maximumNesting + 1));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().code(), Value::malformedPropertyList);
}

TEST(ValueTest, PlistCannotHoldNull) {
    // The null sits inside an array inside a dictionary. One such value at any depth makes the
    // whole conversion fail; it is not left out silently.
    const auto xml = Value(Value::Dictionary{{"a", Value::Array{Value()}}}).toPlistXml();
    ASSERT_FALSE(xml.has_value());
    EXPECT_EQ(xml.error().code(), Value::unrepresentableInPropertyList);
}

} // namespace
} // namespace platform
