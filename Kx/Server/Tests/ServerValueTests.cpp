#include "Kx/Server/OLMError.hpp"
#include "Kx/Server/ServerValue.hpp"
#include "Kx/Server/xmlrpc/KxXMLRPCParser.hpp"
#include "Kx/Server/xmlrpc/KxXMLRPCResponse.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace kx {
namespace server_value_tests {
namespace {

using platform::Value;

// What a reply holds reaches a string only through ServerText or a
// rendering: code that takes a text out of a reply's value and hands it to
// a log line, an error or a window as it is does not compile.
static_assert(!std::is_convertible_v<ServerValue, Value>);
static_assert(!std::is_convertible_v<ServerValue, std::string>);
static_assert(!std::is_constructible_v<std::string, ServerValue>);
template <class V>
constexpr bool hasPlainTextAccess = requires(const V& value) { value.string(); } ||
                                    requires(const V& value) { value.asString(); } ||
                                    requires(const V& value) { value.array(); } ||
                                    requires(const V& value) { value.dictionary(); } ||
                                    requires(const V& value) { value.find("faultString"); };
static_assert(hasPlainTextAccess<Value>);
static_assert(!hasPlainTextAccess<ServerValue>);
static_assert(std::is_same_v<decltype(std::declval<const ServerValue&>().text()), std::optional<ServerText>>);
static_assert(
    std::is_same_v<decltype(std::declval<const ServerValue&>().members().front().name), ServerText>);
// The reader hands out nothing else.
static_assert(std::is_same_v<KxXMLRPCParseResult::value_type, std::optional<ServerValue>>);
// An error of the cloud client takes a text whole only when it is the
// client's own, written in its code.
template <class Text>
constexpr bool errorTakes = requires(Text text) { OLMError::otherError(text); } ||
                            requires(Text text) { OLMError::emptyUsernameOrPassword(text); } ||
                            requires(Text text) { OLMError::serverMessage(text); };
static_assert(errorTakes<const char (&)[6]>);
static_assert(!errorTakes<std::string>);
static_assert(!errorTakes<std::string_view>);
static_assert(!errorTakes<const char*>);
static_assert(!std::is_constructible_v<ClientText, std::string>);
static_assert(!std::is_constructible_v<ClientText, const char*>);
static_assert(std::is_constructible_v<ClientText, const char (&)[6]>);

// About 1 MB, a secret first: long enough that its buffer is its own.
std::string longText() {
    std::string text = R"({"PIN":"975312"} )";
    while (text.size() < 1'000'000) text += "trace line; ";
    return text;
}

Value reply() {
    return Value(Value::Dictionary{{"faultString", Value(longText())},
                                   {"list", Value(Value::Array{Value("a"), Value(int64_t{7}), Value("c")})}});
}

// A long text leaves a value that nobody else holds without a copy; from a
// value that is shared it is copied, and the value keeps it.
TEST(ServerValue, ATextLeavesTheOnlyReferenceWithoutACopyAndIsCopiedFromASharedOne) {
    ServerValue value(reply());
    const auto* buffer = value.member("faultString")->wholeUnmasked().string()->data();
    auto member = std::move(value).member("faultString");
    ASSERT_TRUE(member);
    const auto taken = std::move(*member).takeText();
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->wholeUnmasked().data(), buffer);
    EXPECT_EQ(taken->size(), longText().size());

    ServerValue shared(reply());
    const auto keeper = shared;
    auto copied = std::move(shared).member("faultString");
    const auto text = std::move(*copied).takeText();
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, ServerText(longText()));
    EXPECT_EQ(keeper.member("faultString")->text(), ServerText(longText()));
}

TEST(ServerValue, PartsKeepTheWholeValueAliveAndTellTheirKinds) {
    ServerValue::Elements list;
    {
        const ServerValue value(reply());
        list = value.member("list")->elements();
    }
    ASSERT_EQ(list.size(), 3u);
    EXPECT_TRUE(list[0].textEquals("a"));
    EXPECT_EQ(list[1].asInt(), 7);
    EXPECT_FALSE(list[1].text());
    std::string seen;
    for (const auto& element : list) seen += element.isText() ? "t" : "n";
    EXPECT_EQ(seen, "tnt");
    const ServerValue value(reply());
    EXPECT_FALSE(value.member("missing"));
    EXPECT_TRUE(value.elements().empty());
    EXPECT_EQ(value.count(), 2u);
    ASSERT_EQ(value.members().size(), 2u);
    EXPECT_EQ(value.members().front().name, "faultString");
    EXPECT_TRUE(ServerValue().isNull());
}

// Every rendering of a reply's value is cut, tells the whole length and
// hides the secret.
TEST(ServerValue, RendersCutAndMaskedWithTheWholeLength) {
    const ServerValue value(reply());
    const ServerValue text{Value(longText())};
    for (const auto& rendering : {value.logged(), text.textLogged(), value.shown(), text.textShown(),
                                  replyText(std::optional<ServerValue>(value)),
                                  OLMError::serverMessage(text).localizedDescription(),
                                  shownErrorText(OLMError::serverMessage(text)),
                                  OLMError::badServerResponse(value).localizedDescription(),
                                  shownErrorText(OLMError::badServerResponse(value))}) {
        EXPECT_LE(rendering.size(), loggedReplyLength + 64);
        EXPECT_NE(rendering.find(" bytes)"), std::string::npos) << rendering.substr(0, 200);
        EXPECT_EQ(rendering.find("975312"), std::string::npos) << rendering.substr(0, 200);
    }
    EXPECT_LE(text.textShown().size(), shownTextLength + 32);
    EXPECT_EQ(replyText(std::optional<ServerValue>()), "nil");
    EXPECT_EQ(ServerValue(Value("short")).textLogged(), "short");
}

// The reader's own description of a reply, uncut, hides the secrets of
// its text, of a fault's text and of the value read.
TEST(ServerValue, TheReadersDescriptionOfAReplyHidesItsSecrets) {
    const std::string value = "<?xml version=\"1.0\"?><methodResponse><params><param><value><struct><member>"
                              "<name>PIN</name><value><string>975312</string></value></member></struct></value>"
                              "</param></params></methodResponse>";
    const std::string fault = "<?xml version=\"1.0\"?><methodResponse><fault><value><struct><member>"
                              "<name>faultCode</name><value><int>4</int></value></member><member>"
                              "<name>faultString</name><value><string>{\"PIN\":\"975312\"}</string></value>"
                              "</member></struct></value></fault></methodResponse>";
    for (const auto& text : {value, fault}) {
        const KxXMLRPCResponse response(platform::Data::fromString(text));
        ASSERT_TRUE(response.parsed()) << text;
        for (const auto& description : {response.description(), response.loggedDescription()}) {
            EXPECT_EQ(description.find("975312"), std::string::npos) << description;
            EXPECT_NE(description.find("PIN"), std::string::npos) << description;
        }
    }
}

// A fault's text is moved out of the value read; its code was read with
// the reply and stays, for the error made after it.
TEST(ServerValue, TakingAFaultsTextLeavesItsCode) {
    KxXMLRPCResponse response(platform::Data::fromString(
        "<?xml version=\"1.0\"?><methodResponse><fault><value><struct><member><name>faultCode</name><value><int>4"
        "</int></value></member><member><name>faultString</name><value><string>Too many</string></value></member>"
        "</struct></value></fault></methodResponse>"));
    ASSERT_TRUE(response.isFault());
    EXPECT_EQ(response.takeFaultString(), ServerText("Too many"));
    EXPECT_EQ(response.faultCode(), 4);
    EXPECT_NE(response.description().find(", fault[4]="), std::string::npos) << response.description();
}

// A reply's description is cut unless its whole length is asked for by name.
TEST(ServerValue, AReplysDescriptionIsCutUnlessAskedForWhole) {
    const auto text = "<?xml version=\"1.0\"?><methodResponse><params><param><value><string>" +
                      std::string(200'000, 'x') + "</string></value></param></params></methodResponse>";
    const KxXMLRPCResponse response(platform::Data::fromString(text));
    EXPECT_EQ(response.description(), response.loggedDescription());
    EXPECT_LT(response.description().size(), 3 * loggedReplyLength);
    EXPECT_GT(response.description(std::string::npos).size(), 2 * text.size() - 1000);
}

} // namespace
} // namespace server_value_tests
} // namespace kx
