/*
 * Checks the exact XML that the encoder writes for a method call, first its overall layout and
 * escaping, then one value kind after another. The value tests share a table of inputs and
 * expected elements, and paramsOf() cuts the parameter section out of the full text so that each
 * case states only its own part. They run with the time zone set to UTC, because dates are written
 * in the current zone.
 */
#include "Kx/Server/xmlrpc/KxXMLRPCDefaultEncoder.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace kx {
namespace kx_xmlrpc_default_encoder_tests {
namespace {

// The expected text is what stands between the param tags, and it is empty for an absent value.
struct EncodeCase {
    std::string name;
    KxXMLRPCValue value;
    std::string param;
};

// The 9 skips the marker itself: eight characters of <params> and the newline. A parameter cannot
// end the section early, since the < in its text is escaped.
std::string paramsOf(const std::vector<KxXMLRPCValue>& params) {
    const std::string text = KxXMLRPCDefaultEncoder("m", params).encode();
    const auto from = text.find("<params>\n") + 9;
    const auto to = text.find("</params>");
    return text.substr(from, to - from);
}

// An empty list still writes the params element, and the method name is escaped like any other
// text.
TEST(KxXMLRPCDefaultEncoderLayout, MethodWithoutParametersIsWrittenExactlyWithEscapedName) {
    EXPECT_EQ(KxXMLRPCDefaultEncoder("a&b", {}).encode(),
              "<?xml version=\"1.0\"?><methodCall>\n<methodName>a&#38;b</methodName>\n<params>\n</params>\n"
              "</methodCall>");
}

// An absent value keeps its place as an empty param, so the parameters after it would not move up.
TEST(KxXMLRPCDefaultEncoderLayout, ParametersFollowInListOrderOnePerLine) {
    EXPECT_EQ(paramsOf({KxXMLRPCValue("1.0"), KxXMLRPCValue(7), KxXMLRPCValue()}),
              "<param><value><string>1.0</string></value></param>\n"
              "<param><value><int>7</int></value></param>\n"
              "<param></param>\n");
}

// If < were replaced before &, its "&#60;" would turn into "&#38;#60;". Quotes are left as they
// are.
TEST(KxXMLRPCDefaultEncoderLayout, EscapingReplacesAmpersandFirstSoEntitiesAreNotDoubled) {
    EXPECT_EQ(KxXMLRPCDefaultEncoder::escape("a<&>\"'"), "a&#60;&#38;&#62;\"'");
}

class KxXMLRPCDefaultEncoderValueTest : public ::testing::TestWithParam<EncodeCase> {
protected:
    // The old zone is copied into a string because setenv may invalidate the pointer that getenv
    // returned.
    void SetUp() override {
        const char* zone = std::getenv("TZ");
        savedZone_ = zone ? std::optional<std::string>(zone) : std::nullopt;
        setenv("TZ", "UTC", 1);
    }
    // TZ belongs to the whole process, so it is put back for later tests. A variable that was not
    // set is removed again, which differs from setting it to an empty text.
    void TearDown() override {
        if (savedZone_) {
            setenv("TZ", savedZone_->c_str(), 1);
        } else {
            unsetenv("TZ");
        }
    }

private:
    std::optional<std::string> savedZone_;
};

TEST_P(KxXMLRPCDefaultEncoderValueTest, WritesTheValueElement) {
    EXPECT_EQ(paramsOf({GetParam().value}), "<param>" + GetParam().param + "</param>\n");
}

// Booleans stay apart from the integer 1, and struct members keep the given order, "k&" before
// "b". The date is formatted only in encode(), after SetUp has chosen UTC: 1,714,997,039 seconds
// are 19,849 days and 43,439 seconds, which gives 6 May 2024, 12:03:59.
const std::vector<EncodeCase> kEncodeCases = {
    {"AbsentIsAnEmptyParam", KxXMLRPCValue(), ""},
    {"TrueIsBooleanOneNotInt", KxXMLRPCValue(true), "<value><boolean>1</boolean></value>"},
    {"FalseIsBooleanZero", KxXMLRPCValue(false), "<value><boolean>0</boolean></value>"},
    {"IntegerOneIsInt", KxXMLRPCValue(1), "<value><int>1</int></value>"},
    {"WideNegativeIntegerIsInt", KxXMLRPCValue(int64_t{-9'000'000'000}), "<value><int>-9000000000</int></value>"},
    {"SingleRealIsWrittenAsIntWithItsDecimals", KxXMLRPCValue(1.5f), "<value><int>1.5</int></value>"},
    {"DoubleRealIsDouble", KxXMLRPCValue(2.25), "<value><double>2.25</double></value>"},
    {"StringIsEscapedQuotesKept", KxXMLRPCValue("x<&>\"y"),
     "<value><string>x&#60;&#38;&#62;\"y</string></value>"},
    {"BytesAreBase64", KxXMLRPCValue(platform::Data{0x00, 0xFF, 0x10}), "<value><base64>AP8Q</base64></value>"},
    {"DateInTheCurrentZone", KxXMLRPCValue(platform::Date(1'714'997'039.0)),
     "<value><dateTime.iso8601>20240506T12:03:59</dateTime.iso8601></value>"},
    {"ListOfValues", KxXMLRPCValue(KxXMLRPCValue::Array{1, "a"}),
     "<value><array><data><value><int>1</int></value><value><string>a</string></value></data></array></value>"},
    {"StructInMemberOrderWithListInside",
     KxXMLRPCValue(KxXMLRPCValue::Members{{"k&", KxXMLRPCValue::Array{true}}, {"b", 2}}),
     "<value><struct><member><name>k&#38;</name><value><array><data><value><boolean>1</boolean></value></data>"
     "</array></value></member><member><name>b</name><value><int>2</int></value></member></struct></value>"},
    {"OtherKindsAreTheirEscapedDescription", KxXMLRPCValue(KxXMLRPCValue::Described{"<obj>"}),
     "<value><string>&#60;obj&#62;</string></value>"},
    {"ValueNullIsAbsent", KxXMLRPCValue::fromValue(platform::Value()), ""},
    {"ValueDictionaryIsStruct", KxXMLRPCValue::fromValue(platform::Value(platform::Value::Dictionary{{"a", 1}})),
     "<value><struct><member><name>a</name><value><int>1</int></value></member></struct></value>"},
};

// The table's names become the test names, so each must be unique and made of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(Rules, KxXMLRPCDefaultEncoderValueTest, ::testing::ValuesIn(kEncodeCases),
                         [](const auto& info) { return info.param.name; });

} // namespace
} // namespace kx_xmlrpc_default_encoder_tests
} // namespace kx
