#include "Kx/Server/xmlrpc/KxXMLRPCResponse.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kx {
namespace kx_xmlrpc_response_tests {
namespace {

using platform::Value;

KxXMLRPCResponse read(const std::string& xml) { return KxXMLRPCResponse(platform::Data::fromString(xml)); }

std::string reply(const std::string& value) {
    return "<?xml version=\"1.0\"?>\n<methodResponse><params><param>" + value +
           "</param></params></methodResponse>";
}

struct ReadCase {
    std::string name;
    std::string value;
    Value expected;
};

class KxXMLRPCResponseValueTest : public ::testing::TestWithParam<ReadCase> {};

TEST_P(KxXMLRPCResponseValueTest, ReadsTheValue) {
    const auto response = read(reply(GetParam().value));
    ASSERT_TRUE(response.parsed().has_value()) << response.parsed().error().description();
    ASSERT_TRUE(response.parsed()->has_value());
    EXPECT_EQ(**response.parsed(), GetParam().expected);
    EXPECT_FALSE(response.isFault());
}

const std::vector<ReadCase> kReadCases = {
    {"StructWithIntAndString",
     "<value><struct><member><name>a</name><value><int>5</int></value></member>"
     "<member><name>b</name><value><string>x y</string></value></member></struct></value>",
     Value(Value::Dictionary{{"a", 5}, {"b", "x y"}})},
    {"IntWithTrailingLettersIsZero", "<value><int>12abc</int></value>", Value(0)},
    {"IntWithPlusSign", "<value><i4>+5</i4></value>", Value(5)},
    {"IntWithBlanksAround", "<value><int> 7 \n</int></value>", Value(7)},
    {"IntOverflowIsZero", "<value><int>99999999999999999999</int></value>", Value(0)},
    {"StringIsTrimmed", "<value><string>\n  hi there \n</string></value>", Value("hi there")},
    {"UntypedValueIsText", "<value> plain </value>", Value("plain")},
    {"NilOnlyIsEmptyText", "<value><nil/></value>", Value("")},
    {"BooleanOne", "<value><boolean>1</boolean></value>", Value(true)},
    {"BooleanZero", "<value><boolean>0</boolean></value>", Value(false)},
    {"BooleanYesWord", "<value><boolean> -00yes</boolean></value>", Value(true)},
    {"DoubleText", "<value><double>-2.5</double></value>", Value(-2.5)},
    {"DoubleGarbageIsZero", "<value><double>2.5x</double></value>", Value(0.0)},
    {"Base64Bytes", "<value><base64>AP8Q</base64></value>", Value(platform::Data{0x00, 0xFF, 0x10})},
    {"InvalidBase64IsEmptyBytes", "<value><base64>*</base64></value>", Value(platform::Data())},
    {"UnmatchedDateIsDistantPast", "<value><dateTime.iso8601>soon</dateTime.iso8601></value>",
     Value(platform::Date(-62'135'596'800.0))},
    {"SameMemberTwiceKeepsTheLater",
     "<value><struct><member><name>a</name><value>1</value></member>"
     "<member><name>a</name><value>2</value></member></struct></value>",
     Value(Value::Dictionary{{"a", "2"}})},
    {"MemberWithoutNameIsDropped",
     "<value><struct><member><value>1</value></member></struct></value>", Value(Value::Dictionary{})},
    {"MemberWithoutValueKeepsEmptyText",
     "<value><struct><member><name>a</name></member></struct></value>", Value(Value::Dictionary{{"a", ""}})},
    {"EmptyArray", "<value><array><data></data></array></value>", Value(Value::Array{})},
    {"NestedArrayInStruct",
     "<value><struct><member><name>l</name><value><array><data>\n <value><int>1</int></value>\n"
     " <value>b</value></data></array></value></member></struct></value>",
     Value(Value::Dictionary{{"l", Value::Array{1, "b"}}})},
};

INSTANTIATE_TEST_SUITE_P(Kinds, KxXMLRPCResponseValueTest, ::testing::ValuesIn(kReadCases),
                         [](const auto& info) { return info.param.name; });

TEST(KxXMLRPCResponseFault, FaultReadsAsMapWithCodeAndString) {
    const auto response = read(
        "<methodResponse><fault><value><struct><member><name>faultCode</name><value><int>4</int></value></member>"
        "<member><name>faultString</name><value><string>Too many</string></value></member></struct></value>"
        "</fault></methodResponse>");
    EXPECT_TRUE(response.isFault());
    EXPECT_EQ(response.faultCode(), 4);
    EXPECT_EQ(response.faultString(), "Too many");
    EXPECT_NE(response.description().find(", fault[4]='Too many', parsed = "), std::string::npos);
}

TEST(KxXMLRPCResponseFault, NotXmlGivesTheReaderErrorAndNoFault) {
    const auto response = read("Internal error, sorry");
    ASSERT_FALSE(response.parsed().has_value());
    EXPECT_EQ(response.parsed().error().domain(), KxXMLRPCParser::errorDomain);
    EXPECT_FALSE(response.isFault());
    EXPECT_EQ(response.xml(), "Internal error, sorry");
}

TEST(KxXMLRPCResponseFault, EmptyBodyIsAReaderError) { EXPECT_FALSE(read("").parsed().has_value()); }

TEST(KxXMLRPCResponseFault, DocumentTypeDeclarationsAreRefusedSoNoEntityExpands) {
    const auto response = read(
        "<?xml version=\"1.0\"?><!DOCTYPE r [<!ENTITY e \"boom\">]>"
        "<methodResponse><params><param><value>&e;</value></param></params></methodResponse>");
    ASSERT_FALSE(response.parsed().has_value());
    EXPECT_NE(response.parsed().error().message().find("document type"), std::string::npos);
}

TEST(KxXMLRPCResponseFault, InvalidUtf8HasNoXmlText) {
    const auto response = KxXMLRPCResponse(platform::Data{0xFF, 0xFE});
    EXPECT_FALSE(response.xml().has_value());
}

} // namespace
} // namespace kx_xmlrpc_response_tests
} // namespace kx
