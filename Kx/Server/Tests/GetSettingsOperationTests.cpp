/*
 * Downloads account settings and group members from a scripted peer and checks the parameters
 * sent, the decoded results, the error texts and the log. A good reply is an array whose second
 * element is a string of JSON, and that element is what gets decoded. The fixture's helpers start
 * a download and return its completed result, so the login and the reply have to be set first. Two
 * groups of tests look only at the log and require that secret values are masked in it, also when
 * the reply is oddly written or broken. The last test covers the base operation without a peer.
 */
#include "Kx/CarrowinFoundation/JsonHelpers.hpp"
#include "Kx/CarrowinFoundation/Tests/KxLogCapture.hpp"
#include "Kx/Server/Operations/GetSettingsOperation.hpp"
#include "Kx/Server/Operations/OLMAccountSettings.hpp"
#include "Kx/Server/SecretMask.hpp"
#include "Kx/Server/Tests/OLMCallTestSupport.hpp"
#include "Kx/Server/Tests/Peer/ServicePeerReplies.hpp"

#include <gtest/gtest.h>

namespace kx {
namespace get_settings_operation_tests {
namespace {

// Builds the expected lists. They are compared element by element, so the order of the names
// counts.
std::vector<ServerText> texts(std::initializer_list<const char*> names) {
    std::vector<ServerText> out;
    for (const auto* name : names) out.emplace_back(name);
    return out;
}

using testing::KxServerCallFixture;
using testing::ServicePeerReplies;
using SettingsResult = std::expected<OLMAccountSettings, platform::Error>;
using GroupResult = std::expected<OLMServerManager::GroupMembers, platform::Error>;

// Holds the peer and login for one test. A reply set with replyWith answers the settings and the
// group download alike.
class GetSettingsOperationPeerTest : public ::testing::Test {
protected:
    void account() { fixture.account(); }
    void roster() { fixture.roster(); }
    // The JSON travels as element 1 of the array, after "OK". It is passed as plain text, and
    // ServicePeerReplies::string turns it into a reply value.
    void replyJson(const std::string& json) {
        fixture.peer.replyWith(200, ServicePeerReplies::reply(ServicePeerReplies::array(
                                        {ServicePeerReplies::string("OK"), ServicePeerReplies::string(json)})));
    }
    // completion() supplies the callback and returns what it is called with, which lets the tests
    // read the asynchronous download as a plain call.
    SettingsResult settings(const std::string& appVer = "2.1", const std::string& tovoVer = "3.4") {
        return fixture.completion<SettingsResult>(
            [&](auto done) { OLMServerManager::downloadSettings(appVer, tovoVer, std::move(done)); });
    }
    SettingsResult settings5() {
        return fixture.completion<SettingsResult>([](auto done) { OLMServerManager::downloadSettings5(std::move(done)); });
    }
    GroupResult group() {
        return fixture.completion<GroupResult>(
            [](auto done) { OLMServerManager::downloadGroupMembers("2.1", "3.4", std::move(done)); });
    }
    // A parameter that is not text becomes "?", so it keeps its position and shows up in a failed
    // comparison.
    std::vector<std::string> sentTexts() {
        std::vector<std::string> out;
        for (const auto& value : fixture.lastParams()) out.push_back(value.asString().value_or("?"));
        return out;
    }

    KxServerCallFixture fixture;
};

// The login decides both the leading version and the number of texts: five for an account, six for
// a roster. The last two texts stand for the versions passed in, and they are the same in both
// lists.
TEST_F(GetSettingsOperationPeerTest, AccountSendsThreeZeroAndRosterThreeOne) {
    replyJson("{}");
    account();
    ASSERT_TRUE(settings("2.1", "3.4").has_value());
    EXPECT_EQ(sentTexts(), (std::vector<std::string>{"3.0", "YUBiLmM=", "cHc=", "Mi4x", "My40"}));
    roster();
    ASSERT_TRUE(settings("2.1", "3.4").has_value());
    EXPECT_EQ(sentTexts(), (std::vector<std::string>{"3.1", "Nw==", "YUBiLmM=", "ZA==", "Mi4x", "My40"}));
    EXPECT_EQ(ServicePeerReplies::methodName(fixture.peer.requests().back()), "quillbox.getSettings");
}

// Against the roster call of the test above, only the leading version and the last two texts
// differ. downloadSettings5 takes no versions from its caller, so those last two are fixed.
TEST_F(GetSettingsOperationPeerTest, SettingsFiveSendsItsFixedVersionsWhateverTheLogin) {
    replyJson("{}");
    roster();
    ASSERT_TRUE(settings5().has_value());
    EXPECT_EQ(sentTexts(), (std::vector<std::string>{"5.0", "Nw==", "YUBiLmM=", "ZA==", "MS4w", "My4="}));
}

// Without a login, downloadSettings succeeds with defaults, while the other two downloads fail
// with a text asking for the login. None of the three sends a request.
TEST_F(GetSettingsOperationPeerTest, NoLoginGivesDefaultsAtOnceWhileTheOthersFail) {
    OLMServerManager::defaultManager().setLoginInfo(std::nullopt);
    std::optional<SettingsResult> outcome;
    // The callback has to run before downloadSettings returns, so the result is read directly with
    // no wait in between.
    OLMServerManager::downloadSettings("1", "2", [&](SettingsResult result) { outcome = result; });
    ASSERT_TRUE(outcome.has_value());
    ASSERT_TRUE(outcome->has_value());
    // These defaults are not the ones an empty reply decodes to: "{}" leaves the manual check-in
    // value unset and turns the automatic database update on.
    EXPECT_EQ((*outcome)->allowManualCheckinForGeofence, std::optional<bool>(true));
    EXPECT_FALSE((*outcome)->databaseAutoUpdateEnabled);

    const auto five = settings5();
    ASSERT_FALSE(five.has_value());
    EXPECT_EQ(five.error().localizedDescription(), "Credentials not set. Please fill log in info");
    const auto members = group();
    ASSERT_FALSE(members.has_value());
    EXPECT_EQ(members.error().localizedDescription(), "Credentials not set. Please fill log in info");
    EXPECT_EQ(fixture.peer.requestCount(), 0u);
}

// The reply is the whole body the peer sends, and the message is only the start of the expected
// error text.
struct GetSettingsOperationReplyCase {
    std::string name;
    std::string reply;
    std::string message;
};

class GetSettingsOperationReplyTest : public GetSettingsOperationPeerTest,
                                      public ::testing::WithParamInterface<GetSettingsOperationReplyCase> {};

// Settings and group downloads must reject a malformed reply with the same text. Only the first
// message.size() characters are compared, so an error may go on with details, as the JSON
// library's does.
TEST_P(GetSettingsOperationReplyTest, FailsBothDownloadsWithTheSameText) {
    fixture.peer.replyWith(200, GetParam().reply);
    account();
    const auto first = settings();
    ASSERT_FALSE(first.has_value());
    EXPECT_EQ(first.error().localizedDescription().substr(0, GetParam().message.size()), GetParam().message);
    const auto second = group();
    ASSERT_FALSE(second.has_value());
    EXPECT_EQ(second.error().localizedDescription().substr(0, GetParam().message.size()), GetParam().message);
}

// The cases fail at successive stages. Code (1) stands for a reply that is not an array with a
// second element, code (2) for a second element that is not a string. The last case passes both
// checks and parses, but is a JSON array where an object is needed, so the JSON library's own type
// error comes through.
INSTANTIATE_TEST_SUITE_P(
    Replies, GetSettingsOperationReplyTest,
    ::testing::Values(
        GetSettingsOperationReplyCase{
            "OneElementArray",
            ServicePeerReplies::reply(ServicePeerReplies::array({ServicePeerReplies::string("{}")})),
            "Server response is bad (1)"},
        GetSettingsOperationReplyCase{"PlainText", ServicePeerReplies::reply(ServicePeerReplies::string("OK")),
                                      "Server response is bad (1)"},
        GetSettingsOperationReplyCase{"ElementOneIsANumber",
                                      ServicePeerReplies::reply(ServicePeerReplies::array(
                                          {ServicePeerReplies::string("a"), ServicePeerReplies::integer(3)})),
                                      "Server response is bad (2)"},
        GetSettingsOperationReplyCase{"ElementOneIsAJsonArray",
                                      ServicePeerReplies::reply(ServicePeerReplies::array(
                                          {ServicePeerReplies::string("a"), ServicePeerReplies::string("[]")})),
                                      "[json.exception.type_error.302]"}),
    [](const auto& info) { return info.param.name; });

// An empty object is a valid reply: every missing key falls back to its default, and missing group
// lists become empty lists, not an error.
TEST_F(GetSettingsOperationPeerTest, EmptyObjectGivesDecodedDefaultsAndEmptyLists) {
    replyJson("{}");
    account();
    const auto result = settings();
    ASSERT_TRUE(result.has_value());
    EXPECT_TRUE(result->databaseAutoUpdateEnabled);
    EXPECT_EQ(result->allowManualCheckinForGeofence, std::nullopt);
    const auto members = group();
    ASSERT_TRUE(members.has_value());
    EXPECT_TRUE(members->managers.empty() && members->members.empty());
}

// Managers and members are read independently of each other, so a missing managers list does not
// disturb the members.
TEST_F(GetSettingsOperationPeerTest, OnlyMembersGiveEmptyManagersListedFirst) {
    replyJson(R"({"Group members":["Ann","Bo"]})");
    account();
    const auto members = group();
    ASSERT_TRUE(members.has_value());
    EXPECT_TRUE(members->managers.empty());
    EXPECT_EQ(members->members, (texts({"Ann", "Bo"})));
    // The group download leads with its own version, "4.1", where the settings download under the
    // same account login sends "3.0".
    EXPECT_EQ(sentTexts().front(), "4.1");

    replyJson(R"({"Group managers":["Cy"],"Group members":["Ann"]})");
    const auto both = group();
    ASSERT_TRUE(both.has_value());
    EXPECT_EQ(both->managers, texts({"Cy"}));
    EXPECT_EQ(both->members, texts({"Ann"}));
}

// A key whose value is null must act like a missing key. Each list is null once while the other is
// filled, so that neither reader can fail or empty the other's result.
TEST_F(GetSettingsOperationPeerTest, NullListsReadAsAbsent) {
    account();
    replyJson(R"({"Group managers":null,"Group members":["Ann"]})");
    const auto managersNull = group();
    // gtest evaluates the streamed text only when the assertion fails, so error() is not called on
    // a result that holds a value.
    ASSERT_TRUE(managersNull.has_value()) << managersNull.error().localizedDescription();
    EXPECT_TRUE(managersNull->managers.empty());
    EXPECT_EQ(managersNull->members, texts({"Ann"}));

    replyJson(R"({"Group managers":["Cy"],"Group members":null})");
    const auto membersNull = group();
    ASSERT_TRUE(membersNull.has_value()) << membersNull.error().localizedDescription();
    EXPECT_EQ(membersNull->managers, texts({"Cy"}));
    EXPECT_TRUE(membersNull->members.empty());
}

// The reply mixes five secret values with one harmless role. The log must still hold the response
// lines and the role, which shows that masking leaves ordinary values readable.
TEST_F(GetSettingsOperationPeerTest, SecretsOfTheReplyReachNoLogLine) {
    carrowin::testing::KxLogCapture capture;
    replyJson(R"({"Password phrase":"Phr4seValue","PIN":"975312","f1":"U3VzZXJDaXBoZXI=","f2":"Key0123456789abc=",)"
              R"("f3":"UGFzc0NpcGhlcg==","Role":"VisibleRole"})");
    account();
    ASSERT_TRUE(settings().has_value());
    // The log is read only after settle(), because a search for something absent would also pass
    // on a log that is still incomplete.
    platform::testing::settle();
    const auto log = capture.text();
    // These lines must exist, otherwise the searches for secrets below would prove nothing.
    EXPECT_NE(log.find("[OLM] response: "), std::string::npos);
    EXPECT_NE(log.find("[OLM] array[1]: "), std::string::npos);
    EXPECT_NE(log.find("VisibleRole"), std::string::npos);
    // The encoded values are listed without their trailing "=", so they are found with or without
    // padding. The base64 form of each secret is searched for as well, since a value could be
    // logged encoded.
    for (const std::string secret : {"Phr4seValue", "975312", "U3VzZXJDaXBoZXI", "Key0123456789abc", "UGFzc0NpcGhlcg"}) {
        EXPECT_EQ(log.find(secret), std::string::npos) << secret;
        EXPECT_EQ(log.find(carrowin::base64(std::string_view(secret))), std::string::npos) << secret;
    }
}

// What the service may send, in every layout of a struct member that the
// readers take and every escaping of the settings JSON: no secret reaches
// the reply line, the settings lines or the failure line. Each secret is
// written "Sec-<n>", its parts around a quote or backslash each named.
struct SettingsSecretCase {
    std::string name;
    // The complete response body, which need not hold valid settings JSON.
    std::string body;
    std::vector<std::string> secrets;
};

// gtest finds this function through the namespace of its argument, so it has to stay beside the
// struct. A failing case is then shown by its name and not by its whole content.
void PrintTo(const SettingsSecretCase& settingsCase, std::ostream* out) { *out << settingsCase.name; }

// The second element is inserted as finished XML without escaping, so the caller passes either a
// built string value or a hand-written value element.
std::string settingsReply(const std::string& second) {
    return ServicePeerReplies::reply(ServicePeerReplies::array({ServicePeerReplies::string("OK"), second}));
}

// Puts a struct in place of the JSON string, with a harmless Role member ahead of the one under
// test.
std::string settingsMember(const std::string& member) {
    return settingsReply("<value><struct><member><name>Role</name><value>r</value></member>" + member +
                         "</struct></value>");
}

class GetSettingsOperationSecretTest : public GetSettingsOperationPeerTest,
                                       public ::testing::WithParamInterface<SettingsSecretCase> {};

// Some of these replies decode and some fail, and both outcomes are accepted. What counts is that
// the matching log line was written and holds no secret.
TEST_P(GetSettingsOperationSecretTest, NoSecretReachesALogLine) {
    carrowin::testing::KxLogCapture capture;
    fixture.peer.replyWith(200, GetParam().body);
    account();
    const auto result = settings();
    platform::testing::settle();
    const auto log = capture.text();
    EXPECT_NE(log.find("GetSettingsOperation3.response XML: "), std::string::npos);
    // A failure line can carry the parser's error text, which may quote part of the reply, so it
    // needs the same check as a response line.
    EXPECT_NE(log.find(result ? "[OLM] response: " : "[OLM] failed: "), std::string::npos);
    // Finding the mask shows that a value was replaced, and that the test did not pass merely
    // because the text was left out.
    EXPECT_NE(log.find(SecretMask::mask), std::string::npos) << log;
    for (const auto& secret : GetParam().secrets) EXPECT_EQ(log.find(secret), std::string::npos) << secret << "\n" << log;
}

INSTANTIATE_TEST_SUITE_P(
    Replies, GetSettingsOperationSecretTest,
    ::testing::Values(
        // A member's value before its name, and what else may stand between.
        SettingsSecretCase{"ValueBeforeName",
                           settingsMember("<member><value><string>Sec-1</string></value><name>PIN</name></member>"),
                           {"Sec-1"}},
        SettingsSecretCase{"CommentBetweenNameAndValue",
                           settingsMember("<member><name>PIN</name><!-- the PIN --><value>Sec-2</value></member>"),
                           {"Sec-2"}},
        SettingsSecretCase{"SpaceInTheNamesEndTag",
                           settingsMember("<member><name>f3</name ><value>Sec-3</value></member>"), {"Sec-3"}},
        SettingsSecretCase{"SpaceInTheValuesStartTag",
                           settingsMember("<member><name>f2</name><value >Sec-4</value></member>"), {"Sec-4"}},
        SettingsSecretCase{"NameInCdata",
                           settingsMember("<member><name><![CDATA[Password phrase]]></name><value>Sec-5</value></member>"),
                           {"Sec-5"}},
        SettingsSecretCase{"ValueBeforeACdataNameAndAComment",
                           settingsMember("<member>\n <value >Sec-6</value>\n <!-- x --><name> <![CDATA[PIN]]> </name >"
                                          "</member>"),
                           {"Sec-6"}},
        // The settings JSON in a string, escaped as JSON may be.
        SettingsSecretCase{"QuoteInAPinWrittenAsUnicodeEscape",
                           settingsReply(ServicePeerReplies::string(R"({"PIN":"Sec-7\u0022Sec-8","Role":"r"})")),
                           {"Sec-7", "Sec-8"}},
        SettingsSecretCase{"JsonInAJsonStringWithUnicodeEscapedQuotes",
                           settingsReply(ServicePeerReplies::string(
                               R"({"Role":"r","Inner":"{\u0022PIN\u0022:\u0022Sec-9\u0022}"})")),
                           {"Sec-9"}},
        SettingsSecretCase{"JsonInAJsonStringWithEscapedQuotes",
                           settingsReply(ServicePeerReplies::string(
                               R"({"Role":"r","Inner":"{\"Password phrase\":\"Sec-10\\\"Sec-11\"}"})")),
                           {"Sec-10", "Sec-11"}},
        SettingsSecretCase{"PassPhraseHoldingAQuoteAndABackslash",
                           settingsReply(ServicePeerReplies::string(
                               R"({"Password phrase":"Sec-12\\\"Sec-13\"\\Sec-14","Role":"r"})")),
                           {"Sec-12", "Sec-13", "Sec-14"}},
        SettingsSecretCase{"PassPhraseQuotesAsReferences",
                           settingsReply("<value><string>{&quot;Password phrase&quot;:&quot;Sec-15\\\\\\&quot;"
                                         "Sec-16&quot;}</string></value>"),
                           {"Sec-15", "Sec-16"}},
        // Settings JSON that is cut off, or broken, inside a secret.
        SettingsSecretCase{"SettingsCutOffInsideAPassPhrase",
                           settingsReply(ServicePeerReplies::string(R"({"Role":"r","Password phrase":"Sec-17)")),
                           {"Sec-17"}},
        SettingsSecretCase{"SettingsBrokenInsideAPin",
                           settingsReply(ServicePeerReplies::string("{\"Role\":\"r\",\"PIN\":\"Sec-18\tSec-19\"}")),
                           {"Sec-18", "Sec-19"}},
        SettingsSecretCase{"SettingsBrokenInsideABarePin",
                           settingsReply(ServicePeerReplies::string(R"({"Role":"r","PIN":975319x864213})")),
                           {"975319", "864213"}},
        SettingsSecretCase{"SettingsBrokenInsideAPinList",
                           settingsReply(ServicePeerReplies::string("{\"Role\":\"r\",\"PIN\":[\"Sec-20\tSec-21\"]}")),
                           {"Sec-20", "Sec-21"}},
        SettingsSecretCase{"SettingsBrokenInsideAPinNamedByEscapes",
                           settingsReply(ServicePeerReplies::string(
                               "{\"Role\":\"r\",\"\\u0050IN\":\"Sec-22\tSec-23\"}")),
                           {"Sec-22", "Sec-23"}},
        SettingsSecretCase{"SettingsBrokenInsideANestedPassPhrase",
                           settingsReply(ServicePeerReplies::string(
                               "{\"Role\":\"r\",\"Inner\":{\"Password phrase\":\"Sec-24\tSec-25\"}}")),
                           {"Sec-24", "Sec-25"}}),
    [](const auto& info) { return info.param.name; });

// Checks that a very long reply is cut in the log but still reported with its full length. The PIN
// stands at the very start, inside the part that is kept, so cutting alone would not hide it.
TEST_F(GetSettingsOperationPeerTest, LongReplyLinesKeepTheFirst64KiBAndTheLength) {
    carrowin::testing::KxLogCapture capture;
    std::string roles;
    // The loop runs until the text itself reaches 300,000 characters. That is above the limit
    // checked at the end, 4 * 65,536 + 16,384 = 278,528, so a single line logged in full would
    // fail the test. Each role ends with a comma, and the "last" entry closes the list as valid
    // JSON.
    for (int role = 0; roles.size() < 300'000; ++role) roles += "\"Role " + std::to_string(role) + "\",";
    const auto json = R"({"PIN":"975312","Roles":[)" + roles + R"("last"]})";
    replyJson(json);
    account();
    ASSERT_TRUE(settings().has_value());
    platform::testing::settle();
    const auto log = capture.text();
    // Builds the expected ending of a cut line: an ellipsis and the size of the entire value as
    // compact JSON, measured before masking and cutting.
    const auto lengthOf = [](const platform::Value& value) {
        return "\u2026 (" + std::to_string(value.compactJson().size()) + " bytes)";
    };
    // The settings are JSON inside a JSON string, so their quotes appear in the log with a
    // backslash before them.
    const auto response = log.find("[OLM] response: [\"OK\",\"{\\\"PIN\\\":");
    ASSERT_NE(response, std::string::npos);
    // The search begins at the line's own start. The array is seven bytes longer than its second
    // element, for ["OK", in front and ] behind, so the two lines end with different lengths.
    EXPECT_NE(log.find(lengthOf(platform::Value(platform::Value::Array{"OK", json})), response), std::string::npos);
    const auto element = log.find("[OLM] array[1]: \"{\\\"PIN\\\":");
    ASSERT_NE(element, std::string::npos);
    EXPECT_NE(log.find(lengthOf(platform::Value(json)), element), std::string::npos);
    EXPECT_EQ(log.find("975312"), std::string::npos);
    // These two lines, the reply line of every operation (its text and its
    // value, 64 KiB each) and the few short lines of a call.
    EXPECT_LT(log.size(), 4 * 64 * 1024 + 16 * 1024);
}

// The overloads without a callback return a task that has to be started. One reply with both a PIN
// and a members list serves both downloads.
TEST_F(GetSettingsOperationPeerTest, AwaitableFormsEndWithTheValueOrThrow) {
    replyJson(R"({"PIN":"12","Group members":["Ann"]})");
    auto settingsTask = OLMServerManager::downloadSettings(std::string("2.1"), std::string("3.4"));
    settingsTask.start();
    // result() is read only once the task reports that it is done, and the wait lets the reply
    // arrive.
    ASSERT_TRUE(fixture.waitFor([&] { return settingsTask.isDone(); }));
    EXPECT_EQ(settingsTask.result().pin, "12");
    auto membersTask = OLMServerManager::downloadGroupMembers(std::string("2.1"), std::string("3.4"));
    membersTask.start();
    ASSERT_TRUE(fixture.waitFor([&] { return membersTask.isDone(); }));
    EXPECT_EQ(membersTask.result().members, texts({"Ann"}));

    // A bare "OK" is not an array, so this download fails. The error stays in the task and is
    // thrown by result(), not by start().
    fixture.peer.replyWith(200, ServicePeerReplies::reply(ServicePeerReplies::string("OK")));
    auto failing = OLMServerManager::downloadSettings(std::string("2.1"), std::string("3.4"));
    failing.start();
    ASSERT_TRUE(fixture.waitFor([&] { return failing.isDone(); }));
    EXPECT_THROW(failing.result(), platform::Error);
}

// The base operation refuses even "{}", which the downloads above decode to defaults. The try
// block, unlike EXPECT_THROW, also allows the error's text to be checked.
TEST(GetSettingsOperationBase, DecodesNothing) {
    auto operation = GetSettingsOperation::create("1", "2", "3");
    try {
        operation->decodeSettings(ServerText("{}"));
        // Reached only if decodeSettings returned normally, which would otherwise let the test
        // pass unnoticed.
        ADD_FAILURE();
    } catch (const platform::Error& error) {
        EXPECT_EQ(error.localizedDescription(), "Failed to decode settings");
    }
    EXPECT_EQ(operation->method(), "quillbox.getSettings");
    EXPECT_EQ(operation->timeout(), 30);
}

} // namespace
} // namespace get_settings_operation_tests
} // namespace kx
