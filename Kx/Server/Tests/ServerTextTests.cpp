#include "Kx/Server/OLMError.hpp"
#include "Kx/Server/Operations/JsonReaderError.hpp"
#include "Kx/Server/Operations/OLMJsonReply.hpp"
#include "Kx/Server/SecretMask.hpp"
#include "Kx/Server/ServerText.hpp"
#include "Kx/Server/ServerValue.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <regex>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace kx {
namespace server_text_tests {
namespace {

// A server's text reaches a string only through a rendering: code that
// hands it to a log line, an error or a window as it is does not compile.
static_assert(!std::is_convertible_v<ServerText, std::string>);
static_assert(!std::is_convertible_v<ServerText, std::string_view>);
static_assert(!std::is_convertible_v<const ServerText&, const std::string&>);
static_assert(!std::is_constructible_v<std::string, ServerText>);
static_assert(!std::is_convertible_v<std::string, ServerText>);

std::string lengthNote(size_t length) { return "\u2026 (" + std::to_string(length) + " bytes)"; }

// About 4 MB, secrets first.
const std::string& longText() {
    static const std::string text = [] {
        std::string out = R"({"PIN":"975312","Password phrase":"Phr4seValue"} )";
        for (int line = 0; out.size() < 4'000'000; ++line) out += "trace line " + std::to_string(line) + "; ";
        return out;
    }();
    return text;
}

TEST(ServerText, RendersCutAndMaskedAndKeepsTheWholeTextForWhoAsksByName) {
    const ServerText text(longText());
    const auto logged = text.logged();
    EXPECT_EQ(logged, loggedText(longText()));
    EXPECT_TRUE(logged.ends_with(lengthNote(longText().size())));
    EXPECT_LE(logged.size(), loggedReplyLength + 32);
    const auto shown = text.shown();
    EXPECT_EQ(shown.substr(0, 50), R"({"PIN":"*****","Password phrase":"*****"} trace li)");
    EXPECT_TRUE(shown.ends_with(lengthNote(longText().size()))) << shown;
    EXPECT_LE(shown.size(), shownTextLength + 32);
    for (const auto& rendering : {logged, shown}) {
        EXPECT_EQ(rendering.find("975312"), std::string::npos);
        EXPECT_EQ(rendering.find("Phr4seValue"), std::string::npos);
    }
    EXPECT_EQ(text.wholeUnmasked(), longText());
    EXPECT_EQ(ServerText("short").shown(), "short");
}

// A window shows the short form of an error built from a server's text,
// with the text's whole length, which the message (cut for a log line)
// no longer tells.
TEST(ServerText, AnErrorBuiltFromAServersTextShowsItsShortFormInAWindow) {
    const ServerText text(longText());
    const auto other = OLMError::otherError(text);
    EXPECT_EQ(other.localizedDescription(), text.logged());
    EXPECT_EQ(shownErrorText(other), text.shown());
    const auto fault = OLMError::fault(4, text);
    EXPECT_EQ(fault.localizedDescription(), "Request fault: " + text.logged() + " (4)");
    EXPECT_EQ(fault.userInfo().at("message"), platform::Value(text.logged()));
    EXPECT_EQ(shownErrorText(fault), "Request fault: " + text.shown() + " (4)");
    EXPECT_EQ(shownErrorText(OLMError::serverMessage(ServerValue(platform::Value(longText())))), text.shown());
    // Any other error is cut to the same length.
    const auto posix = platform::Error("Other", 1, std::string(100'000, 'x'));
    EXPECT_EQ(shownErrorText(posix), shownText(posix.localizedDescription()));
    EXPECT_TRUE(shownErrorText(posix).ends_with(lengthNote(100'000)));
    EXPECT_EQ(shownErrorText(OLMError::requestTimedOut()), OLMError::requestTimedOut().localizedDescription());
}

// The JSON reader quotes the token it stopped in, which can be a secret's
// value cut out of its object, or a string of the reply that never ends.
// Its errors tell where it stopped, why and what it expected, and nothing of
// what it read: not even a clause that the token itself may have written.
TEST(ServerText, AJsonReadersErrorTellsWhereItStoppedAndNotWhatItRead) {
    struct Row {
        std::string text;
        std::string secret;
        // What follows the token left out.
        std::string after = {};
    };
    const std::vector<Row> rows = {
        {R"({"Group members":["member )" + std::string(1'000'000, 'm') + "\x01", "mmmm"},
        {"{\"PIN\":\"Sec-1\tSec-2\"}", "Sec-"},
        {"{\"Sec-3\x01\": 1}", "Sec-3", "; expected string literal"},
        {R"({"Role": Sec-4})", "Sec-4"},
        {R"({"PIN": 'Sec-5'})", "Sec-5"},
        {R"({"PIN":"Sec-6'; expected '[)", "Sec-6"},
        {"{\"PIN\":\"Sec-7'; expected string literal\x01", "Sec-7"},
    };
    for (const auto& row : rows) {
        try {
            const auto read = nlohmann::json::parse(row.text);
            ADD_FAILURE() << read.type_name();
        } catch (const nlohmann::json::exception& error) {
            for (const auto& readerError : {jsonReaderError(error), olmJsonDecodingError(error)}) {
                const auto& message = readerError.message();
                EXPECT_LE(message.size(), 256u) << message.substr(0, 300);
                EXPECT_EQ(message.find(row.secret), std::string::npos) << message.substr(0, 300);
                EXPECT_NE(message.find("parse error at line 1, column "), std::string::npos) << message;
                EXPECT_TRUE(std::regex_search(message, std::regex("; last read: not shown" + row.after + "$")))
                    << message.substr(0, 300);
            }
        }
    }
    // Errors that quote nothing keep their whole message.
    try {
        const auto read = nlohmann::json::parse("[1,]");
        ADD_FAILURE() << read.type_name();
    } catch (const nlohmann::json::exception& error) {
        EXPECT_EQ(jsonReaderMessage(error), error.what());
    }
}

// What the masking must hide in a reply's text: each secret gone, the mask
// in its place, the visible text kept, and a cut text's length told.
struct SecretMaskRow {
    std::string name;
    std::string text;
    std::vector<std::string> secrets;
    std::string visible;
};

void PrintTo(const SecretMaskRow& row, std::ostream* out) { *out << row.name; }

class SecretMaskRows : public ::testing::TestWithParam<SecretMaskRow> {};

TEST_P(SecretMaskRows, HidesTheSecretAndKeepsTheRest) {
    const auto& row = GetParam();
    const auto logged = loggedText(row.text);
    EXPECT_NE(logged.find(SecretMask::mask), std::string::npos) << logged.substr(0, 300);
    for (const auto& secret : row.secrets) {
        EXPECT_EQ(logged.find(secret), std::string::npos) << secret;
    }
    if (!row.visible.empty()) {
        EXPECT_NE(logged.find(row.visible), std::string::npos) << logged.substr(0, 300);
    }
    if (row.text.size() > loggedReplyLength) {
        EXPECT_TRUE(logged.ends_with(lengthNote(row.text.size()))) << logged.substr(logged.size() - 60);
    }
}

std::string member(const std::string& name, const std::string& value) {
    return "<struct><member><name>" + name + "</name><value><string>" + value +
           "</string></value></member><member><name>Role</name><value><string>visible-role</string></value></member>"
           "</struct>";
}

// Past the 64 KiB cut.
const std::string kLongSecret(70'000, 'S');

INSTANTIATE_TEST_SUITE_P(
    Texts, SecretMaskRows,
    ::testing::Values(
        // Member names written with references of more than 12 digits, which
        // both readers read.
        SecretMaskRow{"NameInDecimalReferencesOf13Digits",
                      member("&#0000000000080;&#0000000000073;&#0000000000078;", "Sec-1"), {"Sec-1"}, "visible-role"},
        SecretMaskRow{"NameInAHexReferenceOf14Digits", member("&#x00000000000050;IN", "Sec-2"), {"Sec-2"},
                      "visible-role"},
        SecretMaskRow{"JsonKeyInAReferenceOf20Digits",
                      R"(<value><string>{"&#00000000000000000080;IN":"Sec-3","Role":"visible-role"}</string></value>)",
                      {"Sec-3"}, "visible-role"},
        // A PIN whose value is an array or object with blanks in it.
        SecretMaskRow{"PinArrayWithBlanks", R"({"PIN":[ "Sec 4", "Sec-5" ],"Role":"visible-role"})",
                      {"Sec 4", "Sec-5"}, R"("Role":"visible-role")"},
        SecretMaskRow{"PinArrayOfNumbers", R"({"PIN":[9753, 1246],"Role":"visible-role"})", {"9753", "1246"},
                      R"("Role":"visible-role")"},
        SecretMaskRow{"PinObjectWithBlanks",
                      R"({"PIN":{"a": "x Sec-6", "b": [1, "Sec-7 ]}"]},"Role":"visible-role"})", {"Sec-6", "Sec-7"},
                      R"("Role":"visible-role")"},
        SecretMaskRow{"PinArrayInAJsonString",
                      R"(<value><string>{"Inner":"{\"PIN\":[\"Sec 8\", \"Sec-9\"]}","Role":"visible-role"}</string></value>)",
                      {"Sec 8", "Sec-9"}, "visible-role"},
        SecretMaskRow{"PinArrayNeverClosed", R"({"PIN":[ "Sec 10", "Sec-11")", {"Sec 10", "Sec-11"}, ""},
        // A masked value that runs into the cut keeps the length after it.
        SecretMaskRow{"JsonPinRunningIntoTheCut", R"({"PIN":")" + kLongSecret + R"("})", {"SSSSSSSS"}, ""},
        SecretMaskRow{"JsonPinArrayRunningIntoTheCut", R"({"PIN":[")" + kLongSecret + R"("]})", {"SSSSSSSS"}, ""},
        SecretMaskRow{"XmlPinRunningIntoTheCut", "<member><name>PIN</name><value><string>" + kLongSecret, {"SSSSSSSS"},
                      ""}),
    [](const auto& info) { return info.param.name; });

// The same cut in the rendering of a read value.
TEST(ServerText, AReplyValueWhoseSecretRunsIntoTheCutKeepsItsLength) {
    const platform::Value value(platform::Value::Dictionary{{"PIN", platform::Value(kLongSecret)}});
    const auto text = replyText(value);
    EXPECT_EQ(text.find("SSSSSSSS"), std::string::npos);
    EXPECT_TRUE(text.ends_with(lengthNote(value.compactJsonLength()))) << text.substr(text.size() - 60);
}

} // namespace
} // namespace server_text_tests
} // namespace kx
