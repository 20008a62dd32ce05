// Text that is no XML-RPC reply (a proxy's error page, a cut-off page) is
// judged without the document tree; what the reader says of it must be what
// the tree says, to the text of the error.
#include "Kx/Server/xmlrpc/KxXMLRPCParser.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace kx {
namespace kx_xmlrpc_parser_tests {
namespace {

// The span borrows the bytes of the string, so the string must outlive each parser that reads from
// it; the callers here pass named strings or references, not temporaries. The length comes from
// size(), so a zero byte inside the text is handed over as data instead of ending it.
std::span<const uint8_t> bytesOf(const std::string& text) {
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// Flattens a result into one string, so that two readings can be compared with a single equality
// and a failure shows both. There are two layers to open in order: the outer one holds an error or
// an answer, the inner one may hold no value, which becomes "nil". The fault flag goes in front of
// all three shapes, so readings that differ only in that flag still count as different.
std::string outcomeOf(const KxXMLRPCParseResult& result, bool fault) {
    std::string out = fault ? "fault " : "";
    if (!result) return out + "error " + std::to_string(result.error().code()) + " " + result.error().message();
    if (!*result) return out + "nil";
    return out + "value " + (*result)->wholeUnmasked().compactJson();
}

// What parse() and the document tree alone make of the text.
std::pair<std::string, std::string> bothReadings(const std::string& text) {
    // A parser object keeps state from its reading, at least the fault flag, so each way of
    // reading gets its own parser over the same bytes. isFault() is asked only after the parse
    // call, when the flag belongs to this text.
    KxXMLRPCParser quick(bytesOf(text));
    const auto quickResult = quick.parse();
    KxXMLRPCParser tree(bytesOf(text));
    const auto treeResult = tree.parseThroughTree();
    return {outcomeOf(quickResult, quick.isFault()), outcomeOf(treeResult, tree.isFault())};
}

std::string proxyPage(size_t lines) {
    std::string page = "<html><head><title>502 Bad Gateway</title></head><body>\n";
    for (size_t line = 0; line < lines; ++line) page += "<p>upstream sent an invalid header</p>\n";
    return page;
}

// One text and the verdict expected for it. The name becomes the suffix of the test's name, so it
// must be unique within the list and hold only letters, digits and underscores, or GoogleTest
// rejects the suite.
struct PageCase {
    std::string name;
    std::string text;
    std::string error; // what the message starts with; empty when the text reads as no value
};

// GoogleTest finds this function by argument-dependent lookup, so it must stay in the namespace of
// PageCase. Without it a parameter would be printed as raw bytes, since the struct has no stream
// operator.
void PrintTo(const PageCase& page, std::ostream* out) { *out << page.name; }

class KxXMLRPCParserPageTest : public ::testing::TestWithParam<PageCase> {};

TEST_P(KxXMLRPCParserPageTest, ReadsAsTheDocumentTreeDoes) {
    const auto [quick, tree] = bothReadings(GetParam().text);
    // Agreement alone would also hold if both readings were wrong in the same way, so the next
    // check ties the answer to a fixed text.
    EXPECT_EQ(quick, tree);
    // Cuts "error ", the code and the blank after it, so the table needs no code. In "error 5
    // Text" the code starts at index 6, find(' ', 6) gives 7, and the substring from 8 is "Text".
    // The whole rest is compared, position included. A text without an error must read as exactly
    // "nil": a "fault " prefix or a value fails the check.
    EXPECT_EQ(quick.starts_with("error ") ? quick.substr(quick.find(' ', 6) + 1) : quick,
              GetParam().error.empty() ? "nil" : GetParam().error);
}

// Lines count from 1 and columns from 0, and the place named depends on the fault. An end tag that
// does not match is placed at its name: in "<a><b></a></b>" the wrong "a" is at column 8. A page
// left open is placed at its last byte, while text with no element at all is placed just past its
// end, so "Internal error, sorry" with its 21 characters gives 21. Faults also have a rank: a page
// that is both left open and not UTF-8 reports the tags, and the same bytes in a closed page
// report the invalid token.
INSTANTIATE_TEST_SUITE_P(
    Pages, KxXMLRPCParserPageTest,
    ::testing::Values(
        PageCase{"ProxyPageLeftOpen", proxyPage(50), "Start-end tags mismatch at line 51, column 38"},
        PageCase{"ProxyPageWithDeclarationAndBom",
                 "\xEF\xBB\xBF<?xml version=\"1.0\"?>\r\n<html><body><h1>502 Bad Gateway</h1>\r\n<hr>nginx</body></html>\r\n",
                 "Start-end tags mismatch at line 3, column 11"},
        PageCase{"WellFormedPageHasNoValue", "<html><head/><body>\n<p>Service unavailable &amp; &#233;</p>\n</body></html>\n", ""},
        PageCase{"PlainText", "Internal error, sorry", "No document element found at line 1, column 21"},
        PageCase{"Empty", "", "No document element found at line 1, column 0"},
        PageCase{"EndTagOfAnotherElement", "<a><b></a></b>", "Start-end tags mismatch at line 1, column 8"},
        PageCase{"EndTagLongerThanTheOpenOne", "<a><b></bc>", "Start-end tags mismatch at line 1, column 8"},
        PageCase{"EndTagShorterThanTheOpenOne", "<a><bc></b>", "Start-end tags mismatch at line 1, column 9"},
        PageCase{"EndTagFirst", "</a>", "Start-end tags mismatch at line 1, column 2"},
        PageCase{"EndTagWithBlanks", "<a></a \n>", ""},
        PageCase{"EndTagWithAnAttribute", "<a></a x>", "Error parsing end element tag at line 1, column 7"},
        PageCase{"EndTagCutOff", "<a></a", "Error parsing end element tag at line 1, column 5"},
        PageCase{"StartTagCutOff", "<a><b", "Error parsing start element tag at line 1, column 4"},
        PageCase{"StartTagCutOffAfterABlank", "<a><b ", "Error parsing start element tag at line 1, column 5"},
        PageCase{"StartTagWithAStrayCharacter", "<a><b\"></b></a>", "Error parsing start element tag at line 1, column 6"},
        PageCase{"EmptyTagWithoutItsEnd", "<a><b/x></a>", "Error parsing start element tag at line 1, column 6"},
        PageCase{"EmptyTagWithBlanks", "<a><b  /></a>", ""},
        PageCase{"EmptyTagWithBlanksWithoutItsEnd", "<a><b / ></a>", "Error parsing start element tag at line 1, column 7"},
        PageCase{"LoneLessThanSign", "<a>1 < 2</a>", "Could not determine tag type at line 1, column 6"},
        PageCase{"LessThanSignAtTheEnd", "<a><", "Could not determine tag type at line 1, column 3"},
        PageCase{"LessThanSignAtTheEndOfAText", "<a>x<", "Start-end tags mismatch at line 1, column 4"},
        PageCase{"LessThanSignAtTheEndOfTheText", "x<", "Could not determine tag type at line 1, column 1"},
        PageCase{"NameStartingWithADigit", "<a><1/></a>", "Could not determine tag type at line 1, column 4"},
        PageCase{"TextBeforeTheElement", "Error <a/>", "junk after document element at line 1, column 10"},
        PageCase{"TextAfterTheElement", "<a/> trailing", "junk after document element at line 1, column 4"},
        PageCase{"SecondElement", "<a/>\n<b></b>", "junk after document element at line 2, column 1"},
        PageCase{"NotUtf8", "<html><body>Gr\xFC\xDF</body></html>", "not well-formed (invalid token) at line 1, column 14"},
        PageCase{"NotUtf8AndLeftOpen", "<html><body>Gr\xFC\xDF", "Start-end tags mismatch at line 1, column 15"}),
    [](const auto& info) { return info.param.name; });

// Texts made of the pieces that decide the tree reader's verdict, in every
// order: whatever parse() answers must be the tree's answer.
TEST(KxXMLRPCParserAgreement, MixedPiecesReadAsTheDocumentTreeDoes) {
    // Several pieces are fragments that only mean something together: "<a/" followed by ">" makes
    // an empty element, and "<", "/", "x", ">" in a row make an end tag. The zero byte is built
    // with std::string(1, '\0') because a literal would end at it and give an empty piece. The
    // byte order mark is a piece too, so it turns up in the middle of texts as well as at the
    // start.
    const std::vector<std::string> pieces = {
        "<a>", "</a>", "<b>", "</b>", "<ab>", "</ab>", "<a/>", "<b />", "<a >", "</a >", "<", ">", "/", "x", " ",
        "\n", "\r\n", "&amp;", "&#x3C;", "&", "\xC3\xA9", "\xFF", "<1", "</", "<a/", "<a /", "<a x=\"1\">", "<!---->",
        "<?xml version=\"1.0\"?>", "<?pi?>", "<value>", "</value>", "<fault>", "<int>1</int>", "<p:q>", "</p:q>",
        std::string(1, '\0'), "\xEF\xBB\xBF"};
    // The seed is fixed and the numbers are reduced with "%" rather than a standard distribution,
    // whose results may differ between libraries. The texts are therefore the same on every run,
    // and a failure can be repeated. Adding, removing or moving a piece changes which texts are
    // drawn.
    std::mt19937 random(7);
    for (int round = 0; round < 4000; ++round) {
        std::string text;
        // Gives 0 to 8 pieces, so the empty text is among the possible ones.
        const auto count = random() % 9;
        for (size_t index = 0; index < count; ++index) text += pieces[random() % pieces.size()];
        const auto [quick, tree] = bothReadings(text);
        // Stops at the first disagreement, as thousands of rounds could otherwise repeat one
        // fault. PrintToString escapes control and invalid bytes, so the text in the message can
        // be copied into a case of its own.
        ASSERT_EQ(quick, tree) << "text: " << ::testing::PrintToString(text);
    }
}

// Replies in the shapes that the one-pass reader reads as well as the tree
// does (comments, CDATA, attributes, a document type, deep nesting), mixed
// with pieces it leaves to the tree: the two must agree on all of them.
TEST(KxXMLRPCParserAgreement, RepliesWithCommentsCdataAndAttributesReadAsTheDocumentTreeDoes) {
    // Start and end tags are separate pieces, so the nesting comes out both balanced and broken.
    // The unfinished pieces swallow what follows them: "<![CDATA[ cut", "<value>" and "]]>" in a
    // row are one section whose text holds the tag, and "<!-- open" runs on until some later piece
    // brings "-->". Neighbours can also join into a new case, as "]" before "]]>" does.
    const std::vector<std::string> pieces = {
        "<!-- c -->", "<!---->", "<!-- a--b -->", "<!-- open", "<![CDATA[ x ]]>", "<![CDATA[<&>]]>", "<![CDATA[]]>",
        "<![CDATA[\r\n]]>", "<![CDATA[ cut", " ", "\n", "\r\n", "\r", "t", "&amp;", "&bad;", "<", "<value>",
        "</value>", "<value a=\"1\">", "<value a='1' b=\"2\">", "<value a=\"1\"b=\"2\">", "<value a=\"&amp;\">",
        "<value a=\"<\">", "<value a>", "<value a=1>", "<value/>", "<value a=\"1\"/>", "<string>", "</string>",
        "<string x=\"y\">", "<int>", "</int>", "<array><data>", "</data></array>", "<struct>", "</struct>", "<member>",
        "</member>", "<name>", "</name>", "<name>n</name>", "<base64>", "</base64>", "eHk=", "<fault>", "</fault>",
        "<!DOCTYPE methodResponse>", "<!DOCTYPE x [ <!ENTITY e \"v\"> ]>", "<!DOCTYPE x SYSTEM \"y\">", "<!DOCTYPEx>",
        "<?pi x?>", "<?pi?>", "<?xml version=\"1.0\"?>", "<?p", "<![CDATA[a\rb]]>", "&nbsp;", "& ", "&#7;", "\x07",
        "<value a=\"&x;\">", "<i8>", "</i8>", "<page>", "</page>", "<page n=\"1\"/>", "\xEF\xBB\xBF", "\xEF\xBF\xBE",
        "\xEF\xBC\xA1", "]", "]]>", "<value a=\"1\" a=\"2\">", "<value a=\"]]>\" b=\"\xEF\xBF\xBF\">", "<v\xEF\xBF\xBF/>"};
    std::mt19937 random(11);
    for (int round = 0; round < 6000; ++round) {
        std::string body;
        // Gives 0 to 9 pieces; with none the param is empty, which both readers must also judge
        // alike.
        const auto count = random() % 10;
        for (size_t index = 0; index < count; ++index) body += pieces[random() % pieces.size()];
        // One text in three or so gets a piece between the XML declaration and the document
        // element, and the epilog below does the same after the document element. Comments and
        // processing instructions are allowed in those places, while text, CDATA sections and
        // further elements are not, so the rules outside the document element are covered as well
        // as those inside the param.
        const auto prolog = random() % 3 == 0 ? pieces[random() % pieces.size()] : std::string();
        const auto epilog = random() % 3 == 0 ? pieces[random() % pieces.size()] : std::string();
        const auto text = "<?xml version=\"1.0\"?>" + prolog + "<methodResponse><params><param>" + body +
                          "</param></params></methodResponse>" + epilog;
        const auto [quick, tree] = bothReadings(text);
        ASSERT_EQ(quick, tree) << "text: " << ::testing::PrintToString(text);
    }
}

// One reply that must be refused, with the error code and text expected for it. As the name is
// used for the test's name, it has to be unique and made of letters, digits and underscores.
struct NotWellFormedCase {
    std::string name;
    std::string value; // inside the reply's param, or the whole text when it starts with "<?"
    int64_t code;
    std::string message; // what the error's text starts with
};

void PrintTo(const NotWellFormedCase& param, std::ostream* out) { *out << param.name; }

// The reply's text before the param's value on its line.
constexpr size_t kValueColumn = std::string_view("<methodResponse><params><param>").size();

// More attributes than are compared one by one, two of them named again.
NotWellFormedCase attributeNamedTwiceAmongMany() {
    // The twenty names a0 to a19 are all different, so the text is faulty only through the two
    // attributes added after the loop.
    std::string value = "<value";
    for (int index = 0; index < 20; ++index) value += " a" + std::to_string(index) + "=\"\"";
    // The size at this point is the offset of the blank before a17, so one more is the offset of
    // the name itself. "<value" has 6 characters, a0 to a9 add 6 each and a10 to a19 add 7 each,
    // which makes 136, and the name starts at 137. With the 31 characters before the value the
    // column is 168. The error must name a17, the first repeat in reading order, although a3 was
    // first used earlier in the tag.
    const auto again = value.size() + 1;
    value += " a17=\"\" a3=\"\">1</value>";
    return {"AttributeNamedTwiceAmongMany", value, KxXMLRPCParser::notWellFormed,
            "not well-formed (duplicate attribute) at line 2, column " + std::to_string(kValueColumn + again)};
}

std::string replyWith(const std::string& value) {
    if (value.starts_with("<?")) return value;
    return "<?xml version=\"1.0\"?>\n<methodResponse><params><param>" + value + "</param></params></methodResponse>";
}

class KxXMLRPCParserNotWellFormedTest : public ::testing::TestWithParam<NotWellFormedCase> {};

// What a conforming XML reader refuses is refused, although the document
// tree's reader takes it, whichever way the reply is read; a long reply,
// which never goes to a tree, is refused with the same words. The error
// says what is wrong and where, and quotes none of the reply.
TEST_P(KxXMLRPCParserNotWellFormedTest, IsRefusedWithAClearError) {
    const auto& param = GetParam();
    const auto text = replyWith(param.value);
    const auto [quick, tree] = bothReadings(text);
    EXPECT_EQ(quick, tree);
    // bothReadings() returns only strings, so the text is parsed once more to reach the error's
    // domain, code and message one by one.
    KxXMLRPCParser parser(bytesOf(text));
    const auto result = parser.parse();
    ASSERT_FALSE(result.has_value()) << quick;
    EXPECT_EQ(result.error().domain(), KxXMLRPCParser::errorDomain);
    EXPECT_EQ(result.error().code(), param.code);
    EXPECT_EQ(result.error().message(), param.message);
    // A refused reply must not be flagged as a fault, not even the case whose text does hold a
    // fault element after its params.
    EXPECT_FALSE(parser.isFault());

    // The same fault after a long text of the reply's first string.
    const auto padding = "<value><string>" + std::string(KxXMLRPCParser::treeReadingLimit, 'p') + "</string></value>";
    auto longText = replyWith(param.value);
    // The 7 is the length of "<param>", so the long value lands inside the param and before the
    // value of the case. "<params>" does not match the search because of its "s". Every case must
    // contain "<param>": if it were missing, npos + 7 would wrap round to 6 and the long value
    // would silently go into the wrong place.
    longText.insert(longText.find("<param>") + 7, "<value><array><data>" + padding + "</data></array></value>");
    KxXMLRPCParser longParser(bytesOf(longText));
    const auto longResult = longParser.parse();
    ASSERT_FALSE(longResult.has_value());
    EXPECT_EQ(longResult.error().code(), param.code);
    // The inserted value moves the columns of faults behind it, so only the words before " at
    // line" are compared. A message without a position, like that of the fault after the params,
    // makes find() return npos, and substr() then takes the whole text on both sides.
    EXPECT_EQ(longResult.error().message().substr(0, longResult.error().message().find(" at line")),
              param.message.substr(0, param.message.find(" at line")));
}

// Columns count bytes, not characters: three characters of three bytes and a blank after
// "<value><string>" put the next one at 31 + 15 + 9 + 1 = 56. The place is where the offending
// piece starts: the "&" of a reference, the second naming of an attribute, the "<" of a misplaced
// declaration, the forbidden character within a name. In "]]]>" it is the second bracket, where
// "]]>" begins. The literal with the middle dot is split before its "a" because a hex escape takes
// every hex digit that follows, and "a" is one.
INSTANTIATE_TEST_SUITE_P(
    Replies, KxXMLRPCParserNotWellFormedTest,
    ::testing::Values(
        NotWellFormedCase{"UndefinedEntity", "<value><string>a&nbsp;b</string></value>", KxXMLRPCParser::notWellFormed,
                          "not well-formed (undefined entity) at line 2, column 47"},
        NotWellFormedCase{"UndefinedEntityInAnAttribute", "<value kind=\"&x;\">1</value>", KxXMLRPCParser::notWellFormed,
                          "not well-formed (undefined entity) at line 2, column 44"},
        NotWellFormedCase{"BareAmpersand", "<value><string>salt & pepper</string></value>",
                          KxXMLRPCParser::notWellFormed,
                          "not well-formed (a \"&\" that starts no reference) at line 2, column 51"},
        NotWellFormedCase{"BareAmpersandBeforeAReference", "<value>a & b &amp; c</value>",
                          KxXMLRPCParser::notWellFormed,
                          "not well-formed (a \"&\" that starts no reference) at line 2, column 40"},
        NotWellFormedCase{"LessThanSignInAnAttribute", "<value kind=\"a<b\">1</value>", KxXMLRPCParser::notWellFormed,
                          "not well-formed (\"<\" in an attribute value) at line 2, column 45"},
        NotWellFormedCase{"ControlCharacter", "<value><string>ring\x07</string></value>", KxXMLRPCParser::notWellFormed,
                          "not well-formed (invalid character) at line 2, column 50"},
        NotWellFormedCase{"ControlCharacterInACdataSection", "<value><string><![CDATA[\x07]]></string></value>",
                          KxXMLRPCParser::notWellFormed, "not well-formed (invalid character) at line 2, column 55"},
        NotWellFormedCase{"ControlCharacterInAComment", "<value><!-- \x1B --><int>1</int></value>",
                          KxXMLRPCParser::notWellFormed, "not well-formed (invalid character) at line 2, column 43"},
        NotWellFormedCase{"ReferenceToAControlCharacter", "<value><string>&#7;</string></value>",
                          KxXMLRPCParser::notWellFormed,
                          "not well-formed (reference to invalid character number) at line 2, column 46"},
        NotWellFormedCase{"ReferenceToANonCharacter", "<value><string>&#xFFFE;</string></value>",
                          KxXMLRPCParser::notWellFormed,
                          "not well-formed (reference to invalid character number) at line 2, column 46"},
        NotWellFormedCase{"NonCharacterInALongText",
                          "<value><string>one two three \xEF\xBF\xBE four five six</string></value>",
                          KxXMLRPCParser::notWellFormed, "not well-formed (invalid character) at line 2, column 60"},
        NotWellFormedCase{"NonCharacterAsAValue", "<value>\xEF\xBF\xBF</value>", KxXMLRPCParser::notWellFormed,
                          "not well-formed (invalid character) at line 2, column 38"},
        NotWellFormedCase{"NonCharacterAfterCharactersOfTheSameLeadByte",
                          "<value><string>\xEF\xBC\xA1\xEF\xBB\xBF\xEF\xBF\xBD \xEF\xBF\xBF</string></value>",
                          KxXMLRPCParser::notWellFormed, "not well-formed (invalid character) at line 2, column 56"},
        NotWellFormedCase{"NonCharacterInAnAttribute", "<value kind=\"\xEF\xBF\xBE\">1</value>",
                          KxXMLRPCParser::notWellFormed, "not well-formed (invalid character) at line 2, column 44"},
        NotWellFormedCase{"NonCharacterInAComment", "<value><!-- \xEF\xBF\xBF --><int>1</int></value>",
                          KxXMLRPCParser::notWellFormed, "not well-formed (invalid character) at line 2, column 43"},
        NotWellFormedCase{"NonCharacterInACdataSection", "<value><string><![CDATA[\xEF\xBF\xBE]]></string></value>",
                          KxXMLRPCParser::notWellFormed, "not well-formed (invalid character) at line 2, column 55"},
        NotWellFormedCase{"NonCharacterInAProcessingInstruction", "<value><?note \xEF\xBF\xBF?><int>1</int></value>",
                          KxXMLRPCParser::notWellFormed, "not well-formed (invalid character) at line 2, column 45"},
        NotWellFormedCase{"NonCharacterInAnElementName", "<value><str\xEF\xBF\xBEng>x</str\xEF\xBF\xBEng></value>",
                          KxXMLRPCParser::notWellFormed, "not well-formed (invalid character) at line 2, column 42"},
        NotWellFormedCase{"NonCharacterInAnAttributeName", "<value k\xEF\xBF\xBF=\"1\">1</value>",
                          KxXMLRPCParser::notWellFormed, "not well-formed (invalid character) at line 2, column 39"},
        NotWellFormedCase{"AttributeNamedTwice", "<value a=\"1\" a=\"2\">1</value>", KxXMLRPCParser::notWellFormed,
                          "not well-formed (duplicate attribute) at line 2, column 44"},
        NotWellFormedCase{"AttributeOfAnEmptyElementNamedTwice", "<value><nil b='1' a='2' c='3' a='4'/></value>",
                          KxXMLRPCParser::notWellFormed, "not well-formed (duplicate attribute) at line 2, column 61"},
        attributeNamedTwiceAmongMany(),
        NotWellFormedCase{"CdataSectionEndInText", "<value><string>a ]]> b</string></value>",
                          KxXMLRPCParser::notWellFormed,
                          "not well-formed (\"]]>\" outside a CDATA section) at line 2, column 48"},
        NotWellFormedCase{"CdataSectionEndInALongText", "<value><string>[[x]] and ]]> in a long text</string></value>",
                          KxXMLRPCParser::notWellFormed,
                          "not well-formed (\"]]>\" outside a CDATA section) at line 2, column 56"},
        NotWellFormedCase{"CdataSectionEndAfterABracket", "<value>]]]></value>", KxXMLRPCParser::notWellFormed,
                          "not well-formed (\"]]>\" outside a CDATA section) at line 2, column 39"},
        NotWellFormedCase{"CdataSectionEndAfterAComment", "<value><string>a<!-- c -->]]></string></value>",
                          KxXMLRPCParser::notWellFormed,
                          "not well-formed (\"]]>\" outside a CDATA section) at line 2, column 57"},
        NotWellFormedCase{"CdataSectionEndAfterACdataSection", "<value><string><![CDATA[x]]>]]></string></value>",
                          KxXMLRPCParser::notWellFormed,
                          "not well-formed (\"]]>\" outside a CDATA section) at line 2, column 59"},
        NotWellFormedCase{"TwoHyphensInAComment", "<value><!-- a--b --><int>1</int></value>",
                          KxXMLRPCParser::notWellFormed, "not well-formed (\"--\" in a comment) at line 2, column 44"},
        NotWellFormedCase{"CommentEndingInThreeHyphens", "<value><!-- a ---><int>1</int></value>",
                          KxXMLRPCParser::notWellFormed, "not well-formed (\"--\" in a comment) at line 2, column 45"},
        NotWellFormedCase{"EmptyCommentOfOneHyphen", "<value><!-----><int>1</int></value>", KxXMLRPCParser::notWellFormed,
                          "not well-formed (\"--\" in a comment) at line 2, column 42"},
        NotWellFormedCase{"XmlDeclarationInsideTheReply", "<value><?xml version=\"1.0\"?><int>1</int></value>",
                          KxXMLRPCParser::notWellFormed,
                          "not well-formed (XML declaration not at the start of the document) at line 2, column 38"},
        NotWellFormedCase{"SecondXmlDeclaration",
                          "<?xml version=\"1.0\"?><?xml version=\"1.0\"?><methodResponse><params><param>"
                          "<value>1</value></param></params></methodResponse>",
                          KxXMLRPCParser::notWellFormed,
                          "not well-formed (XML declaration not at the start of the document) at line 1, column 21"},
        NotWellFormedCase{"XmlDeclarationWithoutVersion",
                          "<?xml?><methodResponse><params><param><value>1</value></param></params></methodResponse>",
                          KxXMLRPCParser::notWellFormed, "not well-formed (invalid XML declaration) at line 1, column 0"},
        NotWellFormedCase{"XmlTargetInAnotherCaseInsideTheReply", "<value><?XmL x?><int>1</int></value>",
                          KxXMLRPCParser::notWellFormed,
                          "not well-formed (reserved processing instruction target) at line 2, column 38"},
        NotWellFormedCase{"XmlTargetInCapitalsAtTheStart",
                          "<?XML version=\"1.0\"?><methodResponse><params><param><value>1</value></param></params>"
                          "</methodResponse>",
                          KxXMLRPCParser::notWellFormed,
                          "not well-formed (reserved processing instruction target) at line 1, column 0"},
        NotWellFormedCase{"ProcessingInstructionTargetRunIntoItsText", "<value><?x#?><int>1</int></value>",
                          KxXMLRPCParser::notWellFormed,
                          "not well-formed (invalid processing instruction target) at line 2, column 41"},
        NotWellFormedCase{"CdataSectionBeforeTheDocumentElement",
                          "<?xml version=\"1.0\"?><![CDATA[x]]><methodResponse><params><param><value>1</value>"
                          "</param></params></methodResponse>",
                          KxXMLRPCParser::notWellFormed,
                          "not well-formed (CDATA section outside the document element) at line 1, column 21"},
        NotWellFormedCase{"CdataSectionAfterTheDocumentElement",
                          "<?xml version=\"1.0\"?><methodResponse><params><param><value>1</value></param></params>"
                          "</methodResponse>\n<!-- c --> <![CDATA[]]>",
                          KxXMLRPCParser::notWellFormed,
                          "not well-formed (CDATA section outside the document element) at line 2, column 11"},
        NotWellFormedCase{"TextBetweenCommentsBeforeTheDocumentElement",
                          "<?xml version=\"1.0\"?><!-- c -->x<!-- d --><methodResponse><params><param>"
                          "<value>1</value></param></params></methodResponse>",
                          KxXMLRPCParser::notWellFormed,
                          "not well-formed (text outside the document element) at line 1, column 31"},
        NotWellFormedCase{"ForbiddenCharacterInAnElementName", "<value><a\xC3\x97>1</a\xC3\x97></value>",
                          KxXMLRPCParser::notWellFormed,
                          "not well-formed (character not allowed in a name) at line 2, column 40"},
        NotWellFormedCase{"ForbiddenCharacterInAnAttributeName", "<value k\xC3\x97=\"1\">1</value>",
                          KxXMLRPCParser::notWellFormed,
                          "not well-formed (character not allowed in a name) at line 2, column 39"},
        NotWellFormedCase{"ForbiddenCharacterInAProcessingInstructionTarget",
                          "<value><?p\xC3\x97 x?><int>1</int></value>", KxXMLRPCParser::notWellFormed,
                          "not well-formed (character not allowed in a name) at line 2, column 41"},
        NotWellFormedCase{"NameStartingWithAMiddleDot", "<value><\xC2\xB7" "a>1</\xC2\xB7" "a></value>",
                          KxXMLRPCParser::notWellFormed,
                          "not well-formed (character not allowed in a name) at line 2, column 39"},
        NotWellFormedCase{"AttributeNameStartingWithASpaceCharacter", "<value \xE2\x80\x80=\"1\">1</value>",
                          KxXMLRPCParser::notWellFormed,
                          "not well-formed (character not allowed in a name) at line 2, column 38"},
        NotWellFormedCase{"NameWithACharacterPastTheLastPlaneNamesTake",
                          "<value><a\xF3\xB0\x80\x80>1</a\xF3\xB0\x80\x80></value>", KxXMLRPCParser::notWellFormed,
                          "not well-formed (character not allowed in a name) at line 2, column 40"},
        NotWellFormedCase{"FaultAfterTheParams",
                          "<?xml version=\"1.0\"?><methodResponse><params><param><value>1</value></param></params>"
                          "<fault><value><struct><member><name>faultCode</name><value><int>4</int></value></member>"
                          "</struct></value></fault></methodResponse>",
                          KxXMLRPCParser::faultAfterParams, "a fault follows the reply's params"}),
    [](const auto& info) { return info.param.name; });

// What XML has, beside what it refuses, is read, alike by both readers:
// other characters of U+FFFE's first byte, "]" and "]]" in text, the bytes
// that the quick text scan takes for those at first, "]]>" in an attribute
// value or split over two CDATA sections, attributes whose names only start
// alike, comments with single hyphens, names with characters from the ranges
// XML names take (those that may only go on with a name among them), a
// processing instruction whose target only starts with "xml".
TEST(KxXMLRPCParserAgreement, TextBesideWhatXmlRefusesIsRead) {
    // The accepted counterpart of attributeNamedTwiceAmongMany(): just as many attributes, but
    // none repeated. Names such as a1 and a10 share their start, so a comparison that stopped at
    // the shorter name would wrongly report a duplicate.
    std::string manyAttributes = "<value";
    for (int index = 0; index < 20; ++index) {
        manyAttributes += " a" + std::to_string(index) + "='" + std::to_string(index) + "'";
    }
    // The expected values are typed, so the number 7 and the text "7" are not interchangeable
    // here. In the split CDATA case the first section ends at the first "]]>" after its opening,
    // which leaves "]]" as its content; the second holds ">", and joined they read "]]>". An
    // element of unknown name gives its text as a string, and an empty one before a typed element
    // does not hide that element's value. The last case starts with "<?", so replyWith() leaves it
    // whole and it is read without an XML declaration.
    const std::vector<std::pair<std::string, platform::Value>> cases = {
        {"<value><string>\xEF\xBC\xA1\xEF\xBB\xBF\xEF\xBF\xBD ]] ]> ]\n]> in a text long enough</string></value>",
         platform::Value("\xEF\xBC\xA1\xEF\xBB\xBF\xEF\xBF\xBD ]] ]> ]\n]> in a text long enough")},
        {"<value a=\"]]>\" b=\"\xEF\xBF\xBD\" ab=\"1\" \xEF\xBC\xA1=\"2\" \xEF\xBC\xA1\xEF\xBC\xA1=\"3\"><int>7</int></value>",
         platform::Value(7)},
        {"<value><string>a query: x=1\\y|z} and a face \xF0\x9F\x98\x80 to end it</string></value>",
         platform::Value("a query: x=1\\y|z} and a face \xF0\x9F\x98\x80 to end it")},
        {"<value><![CDATA[]]]]><![CDATA[>]]></value>", platform::Value("]]>")},
        {"<value><string>]]&gt;</string></value>", platform::Value("]]>")},
        {"<value><?note \xEF\xBC\xA1?><!-- \xEF\xBF\xBD --><int>3</int></value>", platform::Value(3)},
        {"<value><x\xEF\xBC\xA1>t</x\xEF\xBC\xA1></value>", platform::Value("t")},
        {manyAttributes + "><int>9</int></value>", platform::Value(9)},
        {"<value><!----><!-- - --><?x ?><int>4</int></value>", platform::Value(4)},
        {"<value><n:\xC3\x80\xC2\xB7-.1 x\xCC\x80=\"\" a\xE2\x80\xBF=\"\">t</n:\xC3\x80\xC2\xB7-.1></value>", platform::Value("t")},
        {"<value><\xF0\x90\x80\x80\xF3\xAF\xBF\xBF/><string>s</string></value>", platform::Value("s")},
        {"<?xml-stylesheet href=\"s\"?><methodResponse><params><param><value><i4>5</i4></value></param></params>"
         "</methodResponse>",
         platform::Value(5)}};
    for (const auto& [value, expected] : cases) {
        const auto text = replyWith(value);
        const auto [quick, tree] = bothReadings(text);
        EXPECT_EQ(quick, tree) << value;
        KxXMLRPCParser parser(bytesOf(text));
        const auto result = parser.parse();
        // Both layers must hold something before the double dereference below, hence ASSERT
        // instead of EXPECT; the first case that fails ends the loop.
        ASSERT_TRUE(result.has_value() && result->has_value()) << value << ": " << quick;
        // Two readers that agree on a wrong value would pass the comparison above, so the value
        // itself is checked too.
        EXPECT_EQ(**result, expected) << value;
    }
}

// Values nested up to the limit read alike; one more is refused alike.
TEST(KxXMLRPCParserAgreement, DeeplyNestedValuesReadAsTheDocumentTreeDoes) {
    // 256 is the deepest nesting that is read, so 255, 256 and 257 sit on both sides of that edge,
    // and 300 is well past it.
    for (const int depth : {63, 64, 65, 200, 255, 256, 257, 300}) {
        std::string value = "<value><int>1</int></value>";
        // The innermost value already counts as one level, so the loop starts at 1: depth 3 wraps
        // twice and yields three value elements inside each other. Starting at 0 would shift the
        // limit checked below by one.
        for (int level = 1; level < depth; ++level) value = "<value><array><data>" + value + "</data></array></value>";
        const auto text = "<methodResponse><params><param>" + value + "</param></params></methodResponse>";
        const auto [quick, tree] = bothReadings(text);
        EXPECT_EQ(quick, tree) << depth;
        // Ties the limit to a number: were both readers to move it together, the comparison above
        // would still pass, but this one would not.
        EXPECT_EQ(quick.starts_with("error "), depth > 256) << depth;
    }
}

} // namespace
} // namespace kx_xmlrpc_parser_tests
} // namespace kx
