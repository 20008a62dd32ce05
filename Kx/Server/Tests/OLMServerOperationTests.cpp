/*
 * Drives KxServerTestOperation, SecretMask and the shared OLMServerManager, and checks the value
 * or error a reply becomes, the saving of a file, the login check, and what reaches the log. Some
 * tests call getResponseData or SecretMask::masked directly and look at what comes back. Others
 * hand bytes to handleHttpRequestResponse or an operation to the manager's execute, let the main
 * queue run, and only then read the operation's successes, failures and parsedValue. The manager
 * is one object for the whole process, so a test that changes its login or base URL affects later
 * tests unless the old state is put back. Log tests create their capture before the operation, so
 * that its lines are caught.
 */
#include "Kx/CarrowinFoundation/JsonHelpers.hpp"
#include "Kx/CarrowinFoundation/Tests/KxLogCapture.hpp"
#include "Kx/Server/SecretMask.hpp"
#include "Kx/Server/xmlrpc/KxXMLRPCParser.hpp"
#include "Kx/Server/Tests/OLMServerTestSupport.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace kx {
namespace olm_server_operation_tests {
namespace {

using testing::KxServerTestOperation;
using testing::ServicePeer;

// Takes the complete value element, tags included, since only the layers around it are added. A
// caller that passes bare text gets a param with no value in it.
std::string reply(const std::string& value) {
    return "<?xml version=\"1.0\"?><methodResponse><params><param>" + value + "</param></params></methodResponse>";
}

// A row expects either a value or an error: with `value` set, `code` stays empty and `text` is
// unused; with `value` empty, both `code` and `text` are compared.
struct MappingCase {
    std::string name;
    AcceptType accept;
    std::string body;
    // Either the value read or the error's text (with its case).
    std::optional<platform::Value> value;
    // Optional because OLMError::code is compared with it directly, so an error that carries no
    // such code fails the row instead of matching by chance.
    std::optional<OLMError::Code> code;
    std::string text;
};

class OLMServerOperationMappingTest : public ::testing::TestWithParam<MappingCase> {};

// Both ways out of getResponseData are checked against the row: a value where an error was
// expected stops at the first assertion, and an error where a value was expected stops in the
// handler, with its description printed. An exception of another type is not caught here and fails
// the test.
TEST_P(OLMServerOperationMappingTest, MapsTheReply) {
    const auto& row = GetParam();
    auto operation = KxServerTestOperation::create("m", row.accept);
    try {
        const auto value = operation->getResponseData(platform::Data::fromString(row.body));
        ASSERT_TRUE(row.value.has_value()) << "expected the error " << row.text;
        EXPECT_EQ(value, row.value);
    } catch (const platform::Error& error) {
        ASSERT_FALSE(row.value.has_value()) << error.description();
        EXPECT_EQ(OLMError::code(error), row.code);
        EXPECT_EQ(error.localizedDescription(), row.text);
    }
}

const auto kXml = AcceptType::xml;
const auto kBinary = AcceptType::binary;
using Code = OLMError::Code;

// The rows fix the order of the rules. For XML, "Error: " with its blank marks an error and is cut
// off, so "Error: Busy" gives "Busy" while "Error:x" stays a value. XML that can't be read still
// counts as success when it holds an OK value. For binary, an error string keeps its prefix, plain
// text becomes "Unknown error", and other bytes are the file itself; that row gives the length 6
// explicitly.
const std::vector<MappingCase> kMappingCases = {
    {"ExpiredAccountKeepsTextAfterErrorPrefix", kXml, reply("<value>Error: Account bob has expired</value>"),
     std::nullopt, Code::expiredAccount, "Account bob has expired"},
    {"UnverifiedRosterIsInvalidLogin", kXml, reply("<value>Error: Roster account is not verified.</value>"),
     std::nullopt, Code::invalidUsernameOrPassword, "Invalid username or password"},
    {"WrongPasswordIsInvalidLogin", kXml, reply("<value>Error: Invalid username or password</value>"), std::nullopt,
     Code::invalidUsernameOrPassword, "Invalid username or password"},
    {"NoPermission", kXml, reply("<value>Error: Account does not have permission to get file list.</value>"),
     std::nullopt, Code::accountHasNoPermission, "Account does not have permission to get file list."},
    {"BlockedDeviceKeepsFurtherText", kXml, reply("<value>Error: This device has been blocked. Call us</value>"),
     std::nullopt, Code::blockedIP, "This device has been blocked. Call us"},
    {"OtherErrorText", kXml, reply("<value>Error: Busy</value>"), std::nullopt, Code::otherError, "Busy"},
    {"ErrorColonWithoutBlankStaysAValue", kXml, reply("<value>Error:x</value>"), platform::Value("Error:x"),
     std::nullopt, ""},
    {"NoFilesToDownload", kXml, reply("<value>No files to update.</value>"), std::nullopt, Code::noFilesToDownload,
     "No assigned files to download"},
    {"NoProfiles", kXml, reply("<value>No profiles</value>"), std::nullopt, Code::noProfileToDownload,
     "No assigned profile to download"},
    {"BareFaultHasNaAndCodeZero", kXml,
     "<methodResponse><fault><value><struct></struct></value></fault></methodResponse>", std::nullopt, Code::fault,
     "Request fault: n/a (0)"},
    {"FaultWithCodeAndString", kXml,
     "<methodResponse><fault><value><struct><member><name>faultCode</name><value><int>3</int></value></member>"
     "<member><name>faultString</name><value>Bad</value></member></struct></value></fault></methodResponse>",
     std::nullopt, Code::fault, "Request fault: Bad (3)"},
    {"BrokenXmlWithOkIsOk", kXml, "<x><value>OK</value>", platform::Value("OK"), std::nullopt, ""},
    {"BrokenXmlWithOkAndRosterUpdated", kXml, "<x><value>OK</value><value>Roster was updated</value>",
     platform::Value("OK, Roster was updated"), std::nullopt, ""},
    {"PlainValueIsReturned", kXml, reply("<value><int>4</int></value>"), platform::Value(4), std::nullopt, ""},
    {"BinaryWithErrorStringKeepsThePrefix", kBinary, reply("<value>Error: Nope</value>"), std::nullopt,
     Code::otherError, "Error: Nope"},
    {"BinaryWithPlainTextIsUnknownError", kBinary, "just some text", std::nullopt, Code::otherError,
     "Unknown error"},
    {"BinaryBytesAreTheFile", kBinary, std::string("\x89PNG\xff\xfe", 6),
     platform::Value(platform::Data::fromString(std::string("\x89PNG\xff\xfe", 6))), std::nullopt, ""},
};

// The row's name becomes part of the test's name, so names must be unique and made of letters,
// digits or underscores; GoogleTest refuses others. The same holds for the other tables below.
INSTANTIATE_TEST_SUITE_P(Replies, OLMServerOperationMappingTest, ::testing::ValuesIn(kMappingCases),
                         [](const auto& info) { return info.param.name; });

// The inner handler looks at the error's domain and throws it on, because EXPECT_THROW checks only
// the type and needs to see the exception itself.
TEST(OLMServerOperationMapping, EmptyXmlReplyFailsWithTheReadersError) {
    auto operation = KxServerTestOperation::create();
    EXPECT_THROW(
        {
            try {
                operation->getResponseData(platform::Data());
            } catch (const platform::Error& error) {
                EXPECT_EQ(error.domain(), KxXMLRPCParser::errorDomain);
                throw;
            }
        },
        platform::Error);
}

// Without this rule an empty download would count as a file of no bytes. Only the error's type is
// fixed here, not its code or text.
TEST(OLMServerOperationMapping, EmptyBinaryReplyIsAFailureToo) {
    auto operation = KxServerTestOperation::create("m", AcceptType::binary);
    EXPECT_THROW(operation->getResponseData(platform::Data()), platform::Error);
}

// A reply kept as bytes shows its first 20 bytes, masked as a server's text
// is: a file that is not text, and text that holds no value.
TEST(OLMServerOperationMapping, ABinaryRepliesStartIsLoggedMasked) {
    // The PIN object is 14 bytes long, so it lies wholly within the 20 bytes that are logged. The
    // bytes FF FE after it can't occur in UTF-8, which makes this the input that is not text.
    auto notText = platform::Data::fromString(R"({"PIN":"9753"})");
    notText.append(std::string_view("\xff\xfe binary"));
    // In the second input the object starts after the 3 bytes of the tag and ends at byte 17,
    // again inside the logged start. Both inputs are 23 bytes long, and the size in the log line
    // is that of the whole data, not of the part shown.
    for (const auto& data : {notText, platform::Data::fromString(R"(<a>{"PIN":"9753"} b</a>)")}) {
        // A new capture for each input, so that a line from the first can't satisfy the checks of
        // the second.
        carrowin::testing::KxLogCapture capture;
        auto operation = KxServerTestOperation::create("m", AcceptType::binary);
        const auto value = operation->getResponseData(data);
        // The returned value must hold bytes: masking concerns the log line, and the reply is
        // still delivered as data.
        ASSERT_TRUE(value && value->data());
        EXPECT_TRUE(capture.contains("[OLM] BINARY: " + std::to_string(data.size()) + "bytes, data = "))
            << capture.text();
        EXPECT_TRUE(capture.contains(R"({"PIN":"*****"})")) << capture.text();
        EXPECT_FALSE(capture.contains("9753"));
    }
}

// Arrays nested 5,000 deep (215 KB) once overflowed the stack while the
// value was copied and logged.
TEST(OLMServerOperationMapping, DeeplyNestedReplyFailsWithTheReadersError) {
    carrowin::testing::KxLogCapture capture;
    platform::testing::ManualClockScope clock;
    std::string value;
    // Openings and closings come from separate loops so that the XML is well-formed. The depth
    // alone has to cause the failure, not a missing end tag.
    for (int level = 0; level < 5000; ++level) value += "<value><array><data>";
    for (int level = 0; level < 5000; ++level) value += "</data></array></value>";
    auto operation = KxServerTestOperation::create();
    operation->handleHttpRequestResponse(platform::Data::fromString(reply(value)));
    // The outcome is read only after the main queue has been emptied; the assertion on the count
    // then guards the access to the first failure.
    platform::testing::drainMainQueue();
    ASSERT_EQ(operation->failures.size(), 1u);
    EXPECT_EQ(operation->failures[0].code(), KxXMLRPCParser::nestedTooDeeply);
    // The reply line is expected for a refused reply too, so logging has to cope with the same
    // nesting as reading does.
    EXPECT_TRUE(capture.contains("KxServerTestOperation.response XML: "));
}

// Holds only while nothing else makes an operation between the two calls, so keep them next to
// each other.
TEST(OLMServerOperationLifecycle, OperationsMadeOneAfterTheOtherHaveConsecutiveUids) {
    auto first = KxServerTestOperation::create();
    auto second = KxServerTestOperation::create();
    EXPECT_EQ(second->uid(), first->uid() + 1);
}

// Saving goes through a temporary file beside the target, named from the target and the process
// id. A directory of that name makes the first save fail before the target is touched; once it is
// gone, the same operation saves successfully.
TEST(OLMServerOperationLifecycle, FailedSaveKeepsTheOldFile) {
    // The process id in the folder's name keeps test processes running at the same time out of
    // each other's files.
    const auto folder = std::filesystem::temp_directory_path() / ("olm-save-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const auto target = folder / "db.sqlite";
    // The stream is a temporary and closes at the end of this statement, so "old" is on disk
    // before the save begins.
    std::ofstream(target) << "old";
    // Blocks the temporary file beside the target.
    std::filesystem::create_directory(folder / (".db.sqlite.part" + std::to_string(::getpid())));
    auto operation = KxServerTestOperation::create();
    EXPECT_THROW(operation->save(platform::Data::fromString("new"), target), platform::Error);
    std::ifstream in(target);
    std::string contents;
    in >> contents;
    EXPECT_EQ(contents, "old");
    // Takes the obstacle away, so the second save shows that the first failed because of it and
    // not because of the folder or the data.
    std::filesystem::remove_all(folder / (".db.sqlite.part" + std::to_string(::getpid())));
    operation->save(platform::Data::fromString("new"), target);
    // Opens the path again, since the first stream has already read to its end and would yield
    // nothing more.
    std::ifstream again(target);
    again >> contents;
    EXPECT_EQ(contents, "new");
    std::filesystem::remove_all(folder);
}

// `secret` must occur in `text` only as the value to hide. A second occurrence elsewhere would
// stay and fail the row.
struct MaskCase {
    std::string name;
    std::string text;
    std::string secret;
};

class OLMServerOperationSecretMaskTest : public ::testing::TestWithParam<MaskCase> {};

// Two checks are needed: the secret must be gone, and the mask must be there, so that text which
// was merely dropped doesn't pass. What happens to the text around the value is left to
// MasksExactlyTheValue.
TEST_P(OLMServerOperationSecretMaskTest, HidesTheValue) {
    const auto masked = SecretMask::masked(GetParam().text);
    EXPECT_EQ(masked.find(GetParam().secret), std::string::npos) << masked;
    EXPECT_NE(masked.find(SecretMask::mask), std::string::npos) << masked;
}

INSTANTIATE_TEST_SUITE_P(
    Forms, OLMServerOperationSecretMaskTest,
    ::testing::Values(
        MaskCase{"XmlMemberPasswordPhrase",
                 "<member><name>Password phrase</name><value><string>hunter2</string></value></member>", "hunter2"},
        MaskCase{"XmlMemberPinUntyped", "<member><name>PIN</name>\n<value>4711</value></member>", "4711"},
        MaskCase{"JsonString", R"({"f2": "s3cr3t", "other": 1})", "s3cr3t"},
        MaskCase{"JsonNumber", R"({"f1":99123,"x":2})", "99123"},
        MaskCase{"JsonInsideAString", R"({\"PellamApiPassword\":\"pw-9\"})", "pw-9"},
        MaskCase{"PellamLoginXml", "<name>PellamApiLogin</name><value><string>me@x</string></value>", "me@x"},
        // The settings JSON inside a reply's string, its quotes in every form
        // that reads as a quote.
        MaskCase{"QuotEntity", "{&quot;PIN&quot;: &quot;s3cr3t&quot;}", "s3cr3t"},
        MaskCase{"DecimalReference", "{&#34;Password phrase&#34;:&#34;s3cr3t&#34;}", "s3cr3t"},
        MaskCase{"HexReference", "{&#x22;f1&#x22;:&#x22;s3cr3t&#x22;}", "s3cr3t"},
        MaskCase{"UpperHexReference", "{&#X22;f2&#X22;:&#X22;s3cr3t&#X22;}", "s3cr3t"},
        MaskCase{"DecimalReferenceWithZeros", "{&#0034;f3&#0034;:&#0034;s3cr3t&#0034;}", "s3cr3t"},
        MaskCase{"HexReferenceWithZeros", "{&#x0022;PIN&#x0022;:&#x0022;s3cr3t&#x0022;}", "s3cr3t"},
        MaskCase{"EscapedTwice", "{&amp;quot;PIN&amp;quot;:&amp;quot;s3cr3t&amp;quot;}", "s3cr3t"},
        MaskCase{"EscapedTwiceAsReference", "{&amp;#34;PIN&amp;#34;:&amp;#x22;s3cr3t&amp;#x22;}", "s3cr3t"},
        MaskCase{"JsonUnicodeEscape", R"({\u0022PIN\u0022:\u0022s3cr3t\u0022})", "s3cr3t"},
        MaskCase{"JsonInsideAStringWithEntities", R"({\&quot;PIN\&quot;:\&quot;s3cr3t\&quot;})", "s3cr3t"},
        MaskCase{"KeyLetterAsReference", R"({"P&#73;N": "s3cr3t"})", "s3cr3t"},
        MaskCase{"KeyLetterAsJsonEscape", R"({"\u0050IN": "s3cr3t"})", "s3cr3t"},
        MaskCase{"XmlKeyLetterAsReference", "<name>P&#x49;N</name><value>s3cr3t</value>", "s3cr3t"},
        MaskCase{"XmlMemberAsEscapedText", "&lt;name&gt;PIN&lt;/name&gt;&lt;value&gt;s3cr3t&lt;/value&gt;", "s3cr3t"},
        // The printable rendering of a reply that was laid out in lines.
        MaskCase{"RenderedLineEndXml", "<name>PIN</name>[0A]  <value>s3cr3t</value>", "s3cr3t"},
        MaskCase{"RenderedLineEndJson", "{\"PIN\":[0D][0A]\"s3cr3t\"}", "s3cr3t"}),
    [](const auto& info) { return info.param.name; });

// A settings reply whose JSON quotes travel as references: neither the
// reply line nor the failure line shows a secret.
TEST(OLMServerOperationSecretMask, EscapedQuotesInAReplyNeverReachTheLog) {
    // The capture has to outlive both operations' work, as its text is read once at the end for
    // the two of them.
    carrowin::testing::KxLogCapture capture;
    platform::testing::ManualClockScope clock;
    // Mixes three notations of the quote in one object, so that a rule which handles just one of
    // them leaves at least one of the five values readable.
    const std::string settings = "{&quot;PIN&quot;:&quot;8642&quot;,&#34;f1&#34;:&#34;ftp.example&#34;,"
                                 "&#x22;f2&#x22;:&#x22;ftp-user&#x22;,&#x22;f3&#x22;:&#x22;ftp-pass&#x22;,"
                                 "&quot;Password phrase&quot;:&quot;open sesame&quot;}";
    // This reply is well-formed and succeeds, which gives the reply line. The next one lacks the
    // end tags of string, value and params, so it fails and gives the failure line as well.
    auto read = KxServerTestOperation::create();
    read->handleHttpRequestResponse(platform::Data::fromString(reply("<value><string>" + settings + "</string></value>")));
    auto broken = KxServerTestOperation::create();
    broken->handleHttpRequestResponse(platform::Data::fromString("<methodResponse><params><param><value><string>" +
                                                                 settings + "</param></methodResponse>"));
    platform::testing::drainMainQueue();
    EXPECT_EQ(read->successes, 1);
    EXPECT_EQ(broken->failures.size(), 1u);
    const auto log = capture.text();
    // Both lines must be present first; otherwise the search for secrets below would pass on an
    // empty log.
    EXPECT_NE(log.find("response XML: "), std::string::npos);
    EXPECT_NE(log.find("[OLM] failed: "), std::string::npos);
    for (const auto* secret : {"8642", "ftp.example", "ftp-user", "ftp-pass", "open sesame"}) {
        EXPECT_EQ(log.find(secret), std::string::npos) << secret << "\n" << log;
    }
}

// `masked` is the complete expected output, so a row also pins down what must stay unchanged
// around the value.
struct MaskOutputCase {
    std::string name;
    std::string text;
    std::string masked;
};

class OLMServerOperationSecretMaskOutputTest : public ::testing::TestWithParam<MaskOutputCase> {};

// Exact comparison catches masking too much as well as too little, such as a swallowed end tag or
// a neighbouring member.
TEST_P(OLMServerOperationSecretMaskOutputTest, MasksExactlyTheValue) {
    EXPECT_EQ(SecretMask::masked(GetParam().text), GetParam().masked);
}

// In XML the whole content of the value element is replaced, type tag included, whether the name
// comes before or after it. Names must match entirely apart from blanks around them, so PINs
// stays. In JSON the value becomes a quoted mask even if it was a number: `"f2": 12` turns into
// `"f2": "*****"`. A quote with more backslashes than the opening one belongs to the value: after
// `\"a`, the `\\\"` is skipped and the string ends at the next `\"`. A value that isn't closed is
// masked to the end of the text, and a key without a value is left alone.
INSTANTIATE_TEST_SUITE_P(
    Forms, OLMServerOperationSecretMaskOutputTest,
    ::testing::Values(
        MaskOutputCase{"XmlValueUpToItsEnd",
                       "<member><name> PIN </name>\n<value><string>1</string></value></member><name>a</name>",
                       "<member><name> PIN </name>\n<value>*****</value></member><name>a</name>"},
        MaskOutputCase{"XmlTwoSecrets", "<name>f1</name><value>a</value><name>f2</name><value>b</value>",
                       "<name>f1</name><value>*****</value><name>f2</name><value>*****</value>"},
        MaskOutputCase{"XmlOtherNameStays", "<name>f4</name><value>a</value><name>PINs</name><value>b</value>",
                       "<name>f4</name><value>a</value><name>PINs</name><value>b</value>"},
        MaskOutputCase{"XmlCutOffAfterValueToTheEnd", "x<name>PIN</name><value><string>12", "x<name>PIN</name><value>*****"},
        MaskOutputCase{"XmlCutOffAfterName", "<name>PIN</name>", "<name>PIN</name>"},
        MaskOutputCase{"JsonStringNumberAndEscapedString",
                       R"({"f1":"a\"b","f2": 12,"x":"f3",\"PIN\" : \"9\\8\"})",
                       R"({"f1":"*****","f2": "*****","x":"f3",\"PIN\" : "*****"})"},
        MaskOutputCase{"JsonStringNeverClosedToTheEnd", R"({"PIN":"12345)", R"({"PIN":"*****")"},
        MaskOutputCase{"JsonEscapedStringNeverClosedToTheEnd", R"(\"f1\":\"abc\\)", R"(\"f1\":"*****")"},
        MaskOutputCase{"JsonKeyWithoutValueStays", R"({"PIN":})", R"({"PIN":})"},
        MaskOutputCase{"JsonKeyAsValueStays", R"(["PIN", "f1"])", R"(["PIN", "f1"])"},
        MaskOutputCase{"XmlValueBeforeItsNameInAMember",
                       "<member><value>a</value><name>f4</name></member><member><value><i4>7</i4></value>\n"
                       "<name>PIN</name></member>",
                       "<member><value>a</value><name>f4</name></member><member><value>*****</value>\n"
                       "<name>PIN</name></member>"},
        MaskOutputCase{"JsonEscapedBackslashBeforeAnEscapedQuote", R"(\"PIN\":\"a\\\"b\",\"x\":1)",
                       R"(\"PIN\":"*****",\"x\":1)"},
        MaskOutputCase{"JsonTwoStringsDeep", R"("{\"a\":\"{\\\"PIN\\\":\\\"1\\\\\\\"2\\\"}\"}")",
                       R"("{\"a\":\"{\\\"PIN\\\":"*****"}\"}")"}),
    [](const auto& info) { return info.param.name; });

// What the service may send: a secret of a megabyte, or a reply cut off
// inside a secret with a megabyte after it.
struct MaskLargeCase {
    // The body must contain "s3cr3t" inside the secret only, because the test searches the whole
    // log for that word.
    std::string name;
    std::string body;
};

class OLMServerOperationSecretMaskLargeTest : public ::testing::TestWithParam<MaskLargeCase> {};

// Large input must neither keep the reply line from being written nor let part of the secret
// through. As the secret is replaced by a short mask, the log has to stay under 64 KiB although
// the body is over a megabyte.
TEST_P(OLMServerOperationSecretMaskLargeTest, ReplyLineIsWrittenMasked) {
    carrowin::testing::KxLogCapture capture;
    platform::testing::ManualClockScope clock;
    auto operation = KxServerTestOperation::create();
    operation->handleHttpRequestResponse(platform::Data::fromString(GetParam().body));
    platform::testing::drainMainQueue();
    const auto log = capture.text();
    const auto line = log.find("KxServerTestOperation.response XML: ");
    ASSERT_NE(line, std::string::npos);
    // The search starts at the reply line, so a mask in an earlier line doesn't count.
    EXPECT_NE(log.find(SecretMask::mask, line), std::string::npos);
    EXPECT_EQ(log.find("s3cr3t"), std::string::npos);
    EXPECT_LT(log.size(), 64u * 1024);
}

// The recognisable word stands at the very front, where a log line shortened to its beginning
// would still show it. 1 << 20 adds 1,048,576 further characters.
const std::string kMegabyteSecret = "s3cr3t" + std::string(1 << 20, 'x');

// The first body is complete, so the search for the secret also covers its parsed value if that is
// logged. The second stops inside the value with no end tag, so masking has to run to the end of
// the text.
INSTANTIATE_TEST_SUITE_P(
    Replies, OLMServerOperationSecretMaskLargeTest,
    ::testing::Values(
        MaskLargeCase{"PasswordPhraseOfAMegabyte",
                      reply("<value><struct><member><name>Password phrase</name><value><string>" + kMegabyteSecret +
                            "</string></value></member></struct></value>")},
        MaskLargeCase{"CutOffAfterValueWithAMegabyteFollowing",
                      "<methodResponse><params><param><value><struct><member><name>PIN</name><value>" +
                          kMegabyteSecret}),
    [](const auto& info) { return info.param.name; });

// A log must not grow by the size of what a server sends: the reply line
// keeps the first 64 KiB of the reply and of the value, and the reply's
// length.
TEST(OLMServerOperationLog, ReplyLineKeepsTheFirst64KiBAndTheLength) {
    carrowin::testing::KxLogCapture capture;
    platform::testing::ManualClockScope clock;
    std::string items;
    // Each item takes 38 to 42 bytes, which makes about 829,000 bytes in all, well above the
    // 655,360 that the last check asks for. With a smaller body the limit on the log would prove
    // little.
    for (int item = 0; item < 20000; ++item) items += "<value><string>item " + std::to_string(item) + "</string></value>";
    const auto body = reply("<value><array><data>" + items + "</data></array></value>");
    auto operation = KxServerTestOperation::create();
    operation->handleHttpRequestResponse(platform::Data::fromString(body));
    platform::testing::drainMainQueue();
    EXPECT_EQ(operation->successes, 1);
    // The limit applies to the log alone: the operation still receives all 20,000 items.
    EXPECT_EQ(operation->parsedValue->count(), 20000u);
    const auto log = capture.text();
    // Compares the first 1,000 bytes of the reply, enough to show that the line begins with the
    // reply's own start.
    const auto line = log.find("KxServerTestOperation.response XML: [xml=" + body.substr(0, 1000));
    ASSERT_NE(line, std::string::npos);
    // The ellipsis marks the cut, and the number after it is the length of the full reply, not of
    // the part kept. The parsed value follows in the same line.
    EXPECT_NE(log.find("\u2026 (" + std::to_string(body.size()) + " bytes), parsed = [\"item 0\",\"item 1\",", line),
              std::string::npos);
    // Room for two shortened parts of 64 KiB each, the reply and the value, plus 4 KiB for
    // everything else in the log.
    EXPECT_LT(log.size(), 2 * 64 * 1024 + 4096);
    EXPECT_GT(body.size(), 10 * 64 * 1024u);
}

// Base64 wrapped in lines, as many servers write it, is read whole; Base64
// that is none even so is the reader's error, not a value of no bytes.
TEST(OLMServerOperationBase64, WrappedBase64IsReadWholeAndInvalidBase64Fails) {
    // Created as a plain object because this is a TEST and not a TEST_F; its peer answers the
    // requests for both rounds.
    testing::KxServerPeerFixture fixture;
    const std::string file = "SQLite format 3, page after page of it";
    const auto encoded = carrowin::base64(std::string_view(file));
    std::string wrapped;
    // The 38 bytes of the file give 52 Base64 characters, hence lines of 16, 16, 16 and 4; substr
    // shortens the last one by itself. Each line, the last included, ends in CR LF.
    for (size_t at = 0; at < encoded.size(); at += 16) wrapped += encoded.substr(at, 16) + "\r\n";
    // The second text differs by a single `*`, which is not in the Base64 alphabet. Skipping line
    // ends must therefore not turn into skipping every unknown character.
    for (const auto& text : {wrapped, wrapped + "*"}) {
        fixture.peer.replyWith(200, reply("<value><base64>" + text + "</base64></value>"));
        auto operation = KxServerTestOperation::create();
        OLMServerManager::defaultManager().execute(operation);
        ASSERT_TRUE(fixture.waitFor([&] { return operation->ended(); }));
        // Gives a second outcome time to arrive, so that the counts below really mean one outcome.
        platform::testing::settle();
        if (text == wrapped) {
            EXPECT_EQ(operation->successes, 1);
            EXPECT_EQ(operation->parsedValue, platform::Value(platform::Data::fromString(file)));
        } else {
            // The error has to come from reading the XML, before the operation's own parse step is
            // given anything.
            EXPECT_EQ(operation->parseCalls, 0);
            ASSERT_EQ(operation->failures.size(), 1u);
            EXPECT_EQ(operation->failures.front().code(), KxXMLRPCParser::invalidBase64);
        }
    }
}

TEST(OLMServerOperationSecretMask, FailedLineMasksSecretsBeforeTheCut) {
    carrowin::testing::KxLogCapture capture;
    platform::testing::ManualClockScope clock;
    auto operation = KxServerTestOperation::create();
    // Only the final `>` is missing, so the PIN and its value are complete in the text while
    // reading still fails. That puts a whole secret into the reply behind the failure line.
    const std::string body = "<methodResponse><params><param><value><struct><member><name>PIN</name><value>8642"
                             "</value></member></struct></value></param></params></methodResponse"; // not well-formed
    operation->handleHttpRequestResponse(platform::Data::fromString(body));
    platform::testing::drainMainQueue();
    ASSERT_EQ(operation->failures.size(), 1u);
    const auto log = capture.text();
    EXPECT_NE(log.find("[OLM] failed: "), std::string::npos);
    EXPECT_EQ(log.find("8642"), std::string::npos);
}

// The failure must arrive through the main queue and not from within execute, so a caller can
// finish its own setup first. The peer is present to show that no request was sent.
TEST(OLMServerManagerLogin, NoLoginFailsOnTheMainQueueAndSendsNothing) {
    testing::KxServerPeerFixture fixture;
    OLMServerManager::defaultManager().setLoginInfo(std::nullopt);
    auto operation = KxServerTestOperation::create();
    operation->needsLogin = true;
    OLMServerManager::defaultManager().execute(operation);
    // Checked before the queue is drained: an operation that had failed inside execute would
    // already have ended here.
    EXPECT_FALSE(operation->ended());
    platform::testing::drainMainQueue();
    ASSERT_EQ(operation->failures.size(), 1u);
    EXPECT_EQ(operation->failures.front().localizedDescription(), "Credentials not set. Please fill log in info");
    // An operation refused by the login check must not stay counted as running, or the count would
    // not return to zero.
    EXPECT_EQ(OLMServerManager::defaultManager().runningRequestCount(), 0u);
    EXPECT_EQ(fixture.peer.requestCount(), 0u);
}

TEST(OLMServerManagerLogin, OperationEndedByTheLoginCheckNamesItsOwnTypeWhenReleased) {
    carrowin::testing::KxLogCapture capture;
    platform::testing::ManualClockScope clock;
    OLMServerManager::defaultManager().setLoginInfo(std::nullopt);
    auto operation = KxServerTestOperation::create();
    operation->needsLogin = true;
    // Read now because the operation is gone after the reset, and its log line is recognised by
    // this number.
    const auto uid = operation->uid();
    OLMServerManager::defaultManager().execute(operation);
    platform::testing::drainMainQueue();
    ASSERT_EQ(operation->failures.size(), 1u);
    // Releases the test's reference. The deinit line can follow only if neither the manager nor
    // the queue still holds the operation, so the queue has to be drained beforehand.
    operation.reset();
    EXPECT_NE(capture.text().find("[OLM] deinit KxServerTestOperation [" + std::to_string(uid) + "]"),
              std::string::npos)
        << capture.text();
}

// An empty `failure` means the check passes. `fields` lists the Base64 texts in the order they are
// returned: email and password for an account; organization, email and device for a roster member.
struct LoginCase {
    std::string name;
    OLMServerManager::LoginInfo login;
    std::optional<std::string> failure;
    std::vector<std::string> fields;
};

class OLMServerManagerLoginTest : public ::testing::TestWithParam<LoginCase> {
protected:
    // Clears the login even when an assertion has failed, because the manager outlives the test.
    void TearDown() override { OLMServerManager::defaultManager().setLoginInfo(std::nullopt); }
};

// Check and encoding are independent: the fields are compared for rejected logins too, where an
// empty field is encoded as an empty string.
TEST_P(OLMServerManagerLoginTest, ChecksAndEncodesTheLogin) {
    auto& manager = OLMServerManager::defaultManager();
    manager.setLoginInfo(GetParam().login);
    const auto failure = manager.checkLoginInfo();
    EXPECT_EQ(failure ? std::optional(failure->localizedDescription()) : std::nullopt, GetParam().failure);
    EXPECT_EQ(manager.getBase64LoginInfo(false), GetParam().fields);
}

using Login = OLMServerManager::LoginInfo;
// Two letters more than the fifty an account email keeps, so a cut shows: the encoded text ends
// with "wx" and not "yz".
const std::string k51 = "abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyz"; // 52 letters

// The check looks at the text as given, while an account's email is trimmed and cut for sending;
// two blanks therefore pass the check and are sent as an empty field. The cut counts characters:
// 49 letters, a two-byte é and an x keep the é and lose the x, giving 51 bytes. Roster fields are
// sent as they are: a leading blank and all 52 letters remain.
INSTANTIATE_TEST_SUITE_P(
    Forms, OLMServerManagerLoginTest,
    ::testing::Values(
        LoginCase{"AccountBothEmpty", Login::olmAccount("", ""), "Email and password are empty", {"", ""}},
        LoginCase{"AccountEmailEmpty", Login::olmAccount("", "p"), "Email isn't set", {"", "cA=="}},
        LoginCase{"AccountPasswordEmpty", Login::olmAccount("a", ""), "Password isn't set", {"YQ==", ""}},
        LoginCase{"AccountOfTwoBlanksPassesAndSendsEmptyEmail", Login::olmAccount("  ", "p"), std::nullopt,
                  {"", "cA=="}},
        LoginCase{"AccountEmailCutToFiftyCharacters", Login::olmAccount(k51, "p"), std::nullopt,
                  {"YWJjZGVmZ2hpamtsbW5vcHFyc3R1dnd4eXphYmNkZWZnaGlqa2xtbm9wcXJzdHV2d3g=", "cA=="}},
        LoginCase{"AccountCutCountsCharactersNotBytes", Login::olmAccount(std::string(49, 'a') + "\xc3\xa9x", "p"),
                  std::nullopt,
                  {"YWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYcOp", "cA=="}},
        LoginCase{"RosterBothEmpty", Login::rosterMember("", "", "d"), "Email and organization ID are empty",
                  {"", "", "ZA=="}},
        LoginCase{"RosterOrgEmpty", Login::rosterMember("", "e", "d"), "Organization ID isn't set",
                  {"", "ZQ==", "ZA=="}},
        LoginCase{"RosterDeviceEmpty", Login::rosterMember("o", "e", ""), "Device ID can't be obtained",
                  {"bw==", "ZQ==", ""}},
        LoginCase{"RosterFieldsAreNeverCut", Login::rosterMember("o", " " + k51, "d"), std::nullopt,
                  {"bw==", "IGFiY2RlZmdoaWprbG1ub3BxcnN0dXZ3eHl6YWJjZGVmZ2hpamtsbW5vcHFyc3R1dnd4eXo=", "ZA=="}}),
    [](const auto& info) { return info.param.name; });

// The label is the part before the service domain, in capitals: "dev." gives "DEV". The bare
// domain and a foreign host both give an empty label, so an empty one doesn't tell these two
// apart.
TEST(OLMServerManagerLabel, LabelNamesTheServerByItsSubdomain) {
    auto& manager = OLMServerManager::defaultManager();
    const auto saved = manager.baseServerURL();
    const auto domain = OLMServerManager::serviceDomain();
    manager.setBaseServerURL("https://" + domain + "/api/");
    EXPECT_EQ(manager.baseServerLabel(), "");
    manager.setBaseServerURL("https://dev." + domain + "/api/");
    EXPECT_EQ(manager.baseServerLabel(), "DEV");
    manager.setBaseServerURL("https://elsewhere.invalid/");
    EXPECT_EQ(manager.baseServerLabel(), "");
    // Puts the shared manager's URL back. The checks above are EXPECTs and not ASSERTs, so a
    // failed one doesn't leave the test before this line.
    manager.setBaseServerURL(saved);
}

} // namespace
} // namespace olm_server_operation_tests
} // namespace kx
