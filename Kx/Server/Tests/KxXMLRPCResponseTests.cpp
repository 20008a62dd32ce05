/*
 * Feeds XML-RPC reply bytes to KxXMLRPCResponse and checks what comes out: a value, a reader error
 * or a fault. Bodies go in mostly through read(), many of them wrapped by reply(), and the outcome
 * is taken from parsed(), whose outer layer tells success from error and whose inner layer tells a
 * value from none. The value, Base64 and nesting tests also run the same bytes through
 * KxXMLRPCParser::parseThroughTree, because the one-pass reader and the document tree have to
 * agree. Tables of cases drive the parameterised tests, so a new form of reply usually needs just
 * a new row.
 */
#include "Kx/Server/ServerText.hpp"
#include "Kx/Server/xmlrpc/KxXMLRPCResponse.hpp"
#include "Platform/Core/Nesting.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace kx {
namespace kx_xmlrpc_response_tests {
namespace {

using platform::Value;

// The string is a carrier of raw bytes, not of checked text: some cases pass invalid UTF-8 or an
// embedded NUL through here on purpose.
KxXMLRPCResponse read(const std::string& xml) { return KxXMLRPCResponse(platform::Data::fromString(xml)); }

// The argument is pasted in unescaped and has to bring its own <value> element, which lets a case
// hand over malformed markup as easily as good markup.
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

// Each reply is read as it is, with a comment after it and with a
// byte-order mark before it; the document tree alone must read it alike.
TEST_P(KxXMLRPCResponseValueTest, ReadsTheValue) {
    // The parentheses around the later additions matter little, but the byte-order mark needs
    // reply() on its right: a literal plus a std::string concatenates, while two literals would
    // not compile.
    for (const auto& body : {reply(GetParam().value), reply(GetParam().value) + "<!-- after the reply -->",
                             "\xEF\xBB\xBF" + reply(GetParam().value)}) {
        const auto response = read(body);
        // The text after << is evaluated only when the assertion fails, so error() is not asked of
        // a result that holds a value. A failed ASSERT also leaves the test, which keeps the
        // dereferences below from touching an empty result.
        ASSERT_TRUE(response.parsed().has_value()) << response.parsed().error().description();
        // Success alone does not mean there is a value: the inner layer can still be empty. Both
        // layers are checked before the double dereference that follows.
        ASSERT_TRUE(response.parsed()->has_value());
        EXPECT_EQ(**response.parsed(), GetParam().expected) << body;
        EXPECT_FALSE(response.isFault());
        // The parser gets a view of the bytes, not a string of its own, so body has to stay alive
        // until parseThroughTree() has returned. Here it lives for the whole turn of the loop.
        KxXMLRPCParser tree(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(body.data()), body.size()));
        const auto treeResult = tree.parseThroughTree();
        ASSERT_TRUE(treeResult.has_value()) << treeResult.error().description();
        // One dereference, not two: the comparison takes in whether a value is there at all as
        // well as what it is.
        EXPECT_EQ(*treeResult, *response.parsed()) << body;
    }
}

// Numbers are read whole or not at all: "12abc" and a twenty-digit int both give 0, not 12 or a
// clamped maximum, though blanks around the digits and a plus sign are accepted. Text is joined
// across whatever is passed over, so 1<?x?>2 in an int reads as 12. For Base64, AP8Q stands for
// the sextets 0, 15, 60 and 16, which make the bytes 00 FF 10; AA== adds one more 00. Values
// without a type element are text, hence "1" beside 2 in some expected arrays.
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
    {"Base64WrappedInLines", "<value><base64>AP8Q\r\nAP8Q\r\n</base64></value>",
     Value(platform::Data{0x00, 0xFF, 0x10, 0x00, 0xFF, 0x10})},
    {"Base64WithSpacesAndLineReferencesInAStruct",
     "<value><struct><member><name>f</name><value><base64> AP 8Q&#13;&#10;AA== </base64></value></member>"
     "</struct></value>",
     Value(Value::Dictionary{{"f", Value(platform::Data{0x00, 0xFF, 0x10, 0x00})}})},
    {"EmptyBase64IsNoBytes", "<value><base64>\n</base64></value>", Value(platform::Data())},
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
    {"EntitiesAndCharacterReferences", "<value><string>a &lt;&amp;&gt; &quot;&apos; &#38;&#x3C;&#233;</string></value>",
     Value("a <&> \"' &<\u00E9")},
    {"ReferenceToASpaceAtTheEndIsTrimmed", "<value><string>x&#32;</string></value>", Value("x")},
    {"CarriageReturnsBecomeLineFeeds", "<value><string>a\r\nb\rc</string></value>", Value("a\nb\nc")},
    {"EmptyElementsOfEveryKind",
     "<value><struct><member><name>s</name><value><string/></value></member><member><name>i</name><value><int/>"
     "</value></member><member><name>v</name><value/></member><member><name/><value>n</value></member>"
     "<member><name>a</name><value><array/></value></member><member><name>t</name><value><struct/></value>"
     "</member></struct></value>",
     Value(Value::Dictionary{{"s", ""}, {"i", 0}, {"v", ""}, {"", "n"}, {"a", Value::Array{}}, {"t", Value::Dictionary{}}})},
    {"BlanksAroundTheTypedElement", "<value>\n  <int>3</int>\n </value>", Value(3)},
    {"StandardLayoutWithNil",
     "<value>\n <array>\n  <data>\n   <value>\n    <nil/>\n   </value>\n   <value/>\n  </data>\n </array>\n</value>",
     Value(Value::Array{"", ""})},
    {"TextAroundAnElementIsOneText", "<value>a<string>b</string>c</value>", Value("abc")},
    {"ArrayWithoutData", "<value><array><value>1</value><value>2</value></array></value>", Value(Value::Array{"1", "2"})},
    {"CdataIsText", "<value><string><![CDATA[<x>]]> y</string></value>", Value("<x> y")},
    {"I8IsAnInteger", "<value><i8>9000000000</i8></value>", Value(int64_t{9'000'000'000})},
    {"ElementsXmlRpcDoesNotNameArePassedOver",
     "<value><array><data><page n=\"1\"/><value>1</value><page><value><i4>2</i4></value></page></data></array>"
     "</value>",
     Value(Value::Array{"1", 2})},
    {"ElementInsideAStringIsPassedOverItsTextKept", "<value><string>a<b>c</b>d</string></value>", Value("acd")},
    {"ElementBesideAStructMember",
     "<value><struct><note/><member><name>a</name><extra/><value>1</value></member></struct></value>",
     Value(Value::Dictionary{{"a", "1"}})},
    {"ProcessingInstructionsArePassedOver", "<value><?page 1?><int>1<?x?>2</int></value>", Value(12)},
    {"CarriageReturnsInCdataBecomeLineFeeds", "<value><string><![CDATA[a\r\nb\rc]]></string></value>",
     Value("a\nb\nc")},
    {"ReferenceInAnAttribute", "<value kind=\"a &amp; b &#60;\"><int>3</int></value>", Value(3)},
    {"NestedArrayInStruct",
     "<value><struct><member><name>l</name><value><array><data>\n <value><int>1</int></value>\n"
     " <value>b</value></data></array></value></member></struct></value>",
     Value(Value::Dictionary{{"l", Value::Array{1, "b"}}})},
};

// The case name becomes the last part of the test's name, so it has to be unique in the table and
// made of letters and digits; GoogleTest rejects duplicates and names with blanks or punctuation.
INSTANTIATE_TEST_SUITE_P(Kinds, KxXMLRPCResponseValueTest, ::testing::ValuesIn(kReadCases),
                         [](const auto& info) { return info.param.name; });

TEST(KxXMLRPCResponseFault, FaultReadsAsMapWithCodeAndString) {
    // Written out by hand because reply() builds a params reply, and a fault takes the place of
    // params under methodResponse.
    const auto response = read(
        "<methodResponse><fault><value><struct><member><name>faultCode</name><value><int>4</int></value></member>"
        "<member><name>faultString</name><value><string>Too many</string></value></member></struct></value>"
        "</fault></methodResponse>");
    EXPECT_TRUE(response.isFault());
    EXPECT_EQ(response.faultCode(), 4);
    EXPECT_EQ(response.faultString(), "Too many");
    // Only the part up to "parsed = " is pinned. How the parsed map itself is printed may change
    // without failing this test.
    EXPECT_NE(response.description().find(", fault[4]='Too many', parsed = "), std::string::npos);
}

TEST(KxXMLRPCResponseFault, NotXmlGivesTheReaderErrorAndNoFault) {
    const auto response = read("Internal error, sorry");
    ASSERT_FALSE(response.parsed().has_value());
    EXPECT_EQ(response.parsed().error().domain(), KxXMLRPCParser::errorDomain);
    EXPECT_FALSE(response.isFault());
    // A failed parse does not cost the caller the reply: its text is still there to be shown or
    // logged.
    EXPECT_EQ(response.xml(), "Internal error, sorry");
}

// The fault flag is what isFault() must answer although no value could be read, so the two results
// are checked apart from each other.
struct BrokenCase {
    std::string name;
    std::string body;
    bool fault;
};

class KxXMLRPCResponseBrokenTest : public ::testing::TestWithParam<BrokenCase> {};

TEST_P(KxXMLRPCResponseBrokenTest, IsAReaderError) {
    const auto response = read(GetParam().body);
    ASSERT_FALSE(response.parsed().has_value());
    EXPECT_EQ(response.parsed().error().domain(), KxXMLRPCParser::errorDomain);
    // A broken body can still be known as a fault. The flag depends on how far the reply got
    // before it broke, not on whether parsed() succeeded.
    EXPECT_EQ(response.isFault(), GetParam().fault);
}

// The two cases that expect a fault have a <fault> start tag ahead of the break; the others have
// none. The NUL bodies are joined from a std::string and a '\0' character, because a literal
// converted to std::string would end at its first NUL. In "a\xff</string>" the escape stops at the
// '<', which is no hex digit.
INSTANTIATE_TEST_SUITE_P(
    Bodies, KxXMLRPCResponseBrokenTest,
    ::testing::Values(
        BrokenCase{"TextAfterTheDocument", reply("<value>1</value>") + "junk", false},
        BrokenCase{"SecondDocumentElement", reply("<value>1</value>") + "<x/>", false},
        BrokenCase{"CutOffInsideAValue", "<methodResponse><params><param><value><string>ab", false},
        BrokenCase{"CutOffFaultIsStillAFault", "<methodResponse><fault><value><struct><member>", true},
        BrokenCase{"MismatchedEndTag", "<methodResponse><params><param><value>1</param></value></params>"
                                       "</methodResponse>", false},
        BrokenCase{"InvalidUtf8InsideAString", reply("<value><string>a\xff</string></value>"), false},
        // XML has no NUL character: neither reader may take one.
        BrokenCase{"NulBetweenElements", std::string("<methodResponse>") + '\0' + "</methodResponse>", false},
        BrokenCase{"NulInsideAString", reply(std::string("<value><string>a") + '\0' + "b</string></value>"), false},
        BrokenCase{"NulInsideAFault",
                   std::string("<methodResponse><fault>") + '\0' + "<value>1</value></fault></methodResponse>", true}),
    [](const auto& info) { return info.param.name; });

// An empty body counts as an error and not as a reply that was read and held no value, a
// difference parsed() can express.
TEST(KxXMLRPCResponseFault, EmptyBodyIsAReaderError) { EXPECT_FALSE(read("").parsed().has_value()); }

// The reply declares an entity and then uses it, so there are two things a reader could object to.
// Looking for "document type" in the message makes sure the declaration itself is the reason,
// before &e; has any say.
TEST(KxXMLRPCResponseFault, DocumentTypeDeclarationsAreRefusedSoNoEntityExpands) {
    const auto response = read(
        "<?xml version=\"1.0\"?><!DOCTYPE r [<!ENTITY e \"boom\">]>"
        "<methodResponse><params><param><value>&e;</value></param></params></methodResponse>");
    ASSERT_FALSE(response.parsed().has_value());
    EXPECT_NE(response.parsed().error().message().find("document type"), std::string::npos);
}

TEST(KxXMLRPCResponseFault, InvalidUtf8HasNoXmlText) {
    // Neither 0xFF nor 0xFE can occur anywhere in UTF-8, so there is no text to give back. The
    // result is none rather than a string with replaced or dropped bytes.
    const auto response = KxXMLRPCResponse(platform::Data{0xFF, 0xFE});
    EXPECT_FALSE(response.xml().has_value());
}

// A case either has text in read or is refused. A refused case must fill in error: the default is
// an empty string, which find() locates in any message, so the check would pass whatever the
// reason was.
struct EncodingCase {
    std::string name;
    std::string declaration;
    std::string text; // the string value's bytes in the declared encoding
    std::optional<std::string> read; // its UTF-8 text; none when the reply is refused
    std::string error = {};
};

class KxXMLRPCResponseEncodingTest : public ::testing::TestWithParam<EncodingCase> {};

// Replies in ISO-8859-1 and US-ASCII are read as UTF-8 text; any other
// declared encoding is refused by name.
TEST_P(KxXMLRPCResponseEncodingTest, ReadsOrRefusesTheDeclaredEncoding) {
    const auto& param = GetParam();
    // The declaration is pasted in as it stands and may carry more than an encoding, such as
    // standalone. When it is empty, a blank remains before the closing ?>, which XML allows.
    const auto body = "<?xml version=\"1.0\" " + param.declaration + "?>\n<methodResponse><params><param><value><string>" +
                      param.text + "</string></value></param></params></methodResponse>";
    // The tail is plain ASCII, so it has the same bytes in each of the accepted encodings and can
    // be appended after the encoded text.
    for (const auto& tail : {std::string(), std::string("<!-- after the reply -->")}) {
        const auto response = read(body + tail);
        if (!param.read) {
            ASSERT_FALSE(response.parsed().has_value());
            EXPECT_NE(response.parsed().error().message().find(param.error), std::string::npos)
                << response.parsed().error().message();
            // A refused reply has no value to compare, so the rest of the loop body is skipped,
            // but the variant with the comment after it still gets its turn.
            continue;
        }
        ASSERT_TRUE(response.parsed().has_value()) << response.parsed().error().description();
        EXPECT_EQ(**response.parsed(), Value(*param.read));
        // The text of the reply is the UTF-8 form of its bytes.
        std::string text;
        // Builds the expected text independently of the reader. In ISO-8859-1 each byte is the
        // code point of its character, so bytes from 0x80 up become two bytes of UTF-8 and the
        // others stay as they are.
        for (const char c : body + tail) {
            // char may be signed, and then 0xFC would be negative and pass the test for being
            // below 0x80. The cast to uint8_t prevents that.
            const auto byte = static_cast<uint8_t>(c);
            // The case's name decides here, not its declaration. A new accepted case whose bytes
            // are already UTF-8 needs a name starting with "Utf8", or its bytes would be encoded a
            // second time.
            if (byte < 0x80 || param.name.starts_with("Utf8") || param.name == "NoneDeclared") {
                text += c;
            } else {
                // For 0xFC the upper two bits give 0xC0 | 3 = 0xC3 and the lower six give 0x80 |
                // 0x3C = 0xBC, the pair that the Latin1 case expects for that letter.
                text += static_cast<char>(0xC0 | (byte >> 6));
                text += static_cast<char>(0x80 | (byte & 0x3F));
            }
        }
        EXPECT_EQ(response.xml(), text);
    }
}

// Character references name Unicode code points whatever the encoding, so &#252; can stand in a
// US-ASCII reply and still become C3 BC. The literal "\xB0" "C" is split because C is a hex digit
// and would otherwise be taken into the escape. A raw byte beyond US-ASCII fails as an invalid
// token, a different error from that of an encoding the reader does not take.
INSTANTIATE_TEST_SUITE_P(
    Declarations, KxXMLRPCResponseEncodingTest,
    ::testing::Values(
        EncodingCase{"Latin1", "encoding=\"ISO-8859-1\"", "Gr\xFC\xDF \xE4 &#228;", "Gr\xC3\xBC\xC3\x9F \xC3\xA4 \xC3\xA4"},
        EncodingCase{"Latin1LowerCaseSingleQuotes", "encoding='iso-8859-1'", "\xE9t\xE9", "\xC3\xA9t\xC3\xA9"},
        EncodingCase{"Latin1Alias", "encoding=\"latin1\" standalone=\"yes\"", "\xB0" "C", "\xC2\xB0" "C"},
        EncodingCase{"UsAscii", "encoding=\"US-ASCII\"", "plain &#252;", "plain \xC3\xBC"},
        EncodingCase{"UsAsciiWithAByteBeyondIt", "encoding=\"US-ASCII\"", "\xFC", std::nullopt, "invalid token"},
        EncodingCase{"Utf8", "encoding=\"UTF-8\"", "\xC3\xBC", "\xC3\xBC"},
        EncodingCase{"NoneDeclared", "", "\xC3\xBC", "\xC3\xBC"},
        EncodingCase{"Windows1252", "encoding=\"windows-1252\"", "x", std::nullopt, "unsupported encoding \"windows-1252\""},
        EncodingCase{"Utf16", "encoding=\"UTF-16\"", "x", std::nullopt, "unsupported encoding \"UTF-16\""}),
    [](const auto& info) { return info.param.name; });

// A declared encoding's name is the server's: however long, the error and
// the reply's log form show only its start and its length.
TEST(KxXMLRPCResponseEncoding, ALongEncodingNameIsCutInTheError) {
    // The name is long enough that copying it into a message would be plain to see: the message
    // must stay below 200 bytes and still state the full length of 2000000.
    const std::string name(2'000'000, 'x');
    const auto response = read("<?xml version=\"1.0\" encoding=\"" + name + "\"?><methodResponse/>");
    ASSERT_FALSE(response.parsed().has_value());
    EXPECT_EQ(response.parsed().error().code(), KxXMLRPCParser::unsupportedEncoding);
    const auto message = response.parsed().error().message();
    EXPECT_LT(message.size(), 200u);
    EXPECT_TRUE(message.starts_with("unsupported encoding \"xxxx")) << message;
    EXPECT_NE(message.find("2000000 bytes"), std::string::npos) << message;
    // The bound is twice the limit and not the limit itself, because the description puts its own
    // labels and the parse result beside the reply's text.
    EXPECT_LT(response.description(loggedReplyLength).size(), 2 * loggedReplyLength);
}

// What the document tree alone makes of a reply; the one-pass reader reads
// every well-formed reply, a comment after it too, so only this reaches the
// tree for those.
KxXMLRPCParseResult treeReading(const std::string& xml) {
    // The span borrows xml only during this call, since parsing is finished before the function
    // returns. Callers can therefore pass a temporary string.
    return KxXMLRPCParser(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(xml.data()), xml.size()))
        .parseThroughTree();
}

// `levels` values, each inside the one before: arrays or structs.
std::string nested(int levels, bool structs) {
    // Each container adds one value around the next. With levels 3 there are two opening parts,
    // the innermost int and two closing parts: three values inside each other. With levels 1 only
    // the bare int is left.
    const std::string open = structs ? "<value><struct><member><name>k</name>" : "<value><array><data>";
    const std::string close = structs ? "</member></struct></value>" : "</data></array></value>";
    std::string value;
    // Reserves for one container more than is used, plus 32 bytes for the innermost value, so that
    // thousands of levels are appended without the string growing again.
    value.reserve(static_cast<size_t>(levels) * (open.size() + close.size()) + 32);
    for (int level = 1; level < levels; ++level) value += open;
    value += "<value><int>1</int></value>";
    for (int level = 1; level < levels; ++level) value += close;
    return value;
}

// Base64 that is no Base64, white space left out, is an error of the reader,
// read in one pass (the quick reader gives up on it, the one in events
// refuses it) or through the document tree alone, never a file of no bytes.
// A comment after the reply, read in the same pass, changes nothing.
TEST(KxXMLRPCResponseBase64, InvalidBase64IsAReaderErrorNotEmptyBytes) {
    // Each text breaks a different rule: a character outside the alphabet, a group of three
    // characters, padding followed by more data inside a group, a second group after a padded one,
    // and a bad character after a good group on the line before.
    for (const std::string text : {"*", "AP8", "AP8Q=A==", "AP==\nAP==", "AP8Q\n*"}) {
        // The bad text is tried as the sole value and as the second item of an array. In the array
        // the item before it is fine, and the reply as a whole must fail all the same.
        for (const std::string& value : {"<value><base64>" + text + "</base64></value>",
                                        "<value><array><data><value>1</value><value><base64>" + text +
                                            "</base64></value></data></array></value>"}) {
            for (const std::string tail : {"", "<!-- after the reply -->"}) {
                const auto response = read(reply(value) + tail);
                ASSERT_FALSE(response.parsed().has_value()) << value << tail;
                EXPECT_EQ(response.parsed().error().domain(), KxXMLRPCParser::errorDomain);
                EXPECT_EQ(response.parsed().error().code(), KxXMLRPCParser::invalidBase64) << value << tail;
                EXPECT_FALSE(response.isFault());
                const auto tree = treeReading(reply(value) + tail);
                ASSERT_FALSE(tree.has_value()) << value << tail;
                EXPECT_EQ(tree.error().code(), KxXMLRPCParser::invalidBase64) << value << tail;
            }
        }
    }
}

// Values nested past the limit are refused with an error of the reader,
// read in one pass (the quick reader gives up on them, the one in events
// refuses them) or through the document tree alone; a comment after the
// reply, read in the same pass, changes nothing. Up to the limit they are
// read.
TEST(KxXMLRPCResponseNesting, ValuesNestedPastTheLimitAreRefused) {
    for (const bool structs : {false, true}) {
        for (const std::string tail : {"", "<!-- after the reply -->"}) {
            // 5000 is far past the limit, where a reader that recursed without counting would use
            // a lot of stack. The exact boundary is tested further down.
            const auto deep = read(reply(nested(5000, structs)) + tail);
            ASSERT_FALSE(deep.parsed().has_value()) << structs << tail;
            EXPECT_EQ(deep.parsed().error().domain(), KxXMLRPCParser::errorDomain);
            EXPECT_EQ(deep.parsed().error().code(), KxXMLRPCParser::nestedTooDeeply);
            // The limit is written out in this text, while the boundary below comes from
            // platform::maximumNesting, so a change of the limit has to be followed here by hand.
            EXPECT_NE(deep.description().find("nested more than 256 deep"), std::string::npos);
            const auto tree = treeReading(reply(nested(5000, structs)) + tail);
            ASSERT_FALSE(tree.has_value()) << structs << tail;
            EXPECT_EQ(tree.error().code(), KxXMLRPCParser::nestedTooDeeply);

            // One value past the limit is refused and exactly the limit is read. The innermost int
            // counts as a level of its own, as nested() builds it.
            EXPECT_FALSE(read(reply(nested(platform::maximumNesting + 1, structs)) + tail).parsed().has_value());
            const auto deepest = read(reply(nested(platform::maximumNesting, structs)) + tail);
            ASSERT_TRUE(deepest.parsed().has_value()) << deepest.parsed().error().description();
            // inner points into a value it does not own, so deepest has to outlive the walk down.
            const platform::Value* inner = &(*deepest.parsed())->wholeUnmasked();
            // The outermost value is level 1, so reaching the int takes one step fewer than the
            // limit.
            for (int level = 1; level < platform::maximumNesting; ++level) {
                // A missing key or a value of the wrong kind gives a null pointer, and the
                // assertion below stops the walk before it is followed.
                inner = structs ? inner->find("k") : inner->array() ? &inner->array()->front() : nullptr;
                ASSERT_NE(inner, nullptr);
            }
            // Reaching the int at the bottom shows that the deepest allowed reply was read whole,
            // not cut off at some level on the way.
            EXPECT_EQ(*inner, platform::Value(1));
        }
    }
}

} // namespace
} // namespace kx_xmlrpc_response_tests
} // namespace kx
