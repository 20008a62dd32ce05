/*
 * Checks the calls that register a device or push token, handle PINs and read a badge's remaining
 * uses. Each test sets the peer's reply, runs one operation to its end and compares the recorded
 * parameters or the error. The peer answers "OK" unless a test replaces that. Calling roster()
 * changes the login that later calls use, so its place within a test decides which parameters are
 * expected.
 */
#include "Kx/CarrowinFoundation/AppInfo.hpp"
#include "Kx/CarrowinFoundation/JsonHelpers.hpp"
#include "Kx/CarrowinFoundation/Tests/KxLogCapture.hpp"
#include "Kx/Server/Operations/OLMAccountSettings.hpp"
#include "Kx/Server/Tests/OLMCallTestSupport.hpp"
#include "Kx/Server/Tests/Peer/ServicePeerReplies.hpp"

#include <gtest/gtest.h>

namespace kx {
namespace registration_operations_tests {
namespace {

using testing::KxServerCallFixture;
using Replies = testing::ServicePeerReplies;
using VoidResult = std::expected<void, platform::Error>;
using UsesResult = std::expected<int64_t, platform::Error>;

// A value that is not a string becomes "?", so it shows up as a mismatch at its own position
// instead of being left out.
std::vector<std::string> texts(const std::vector<platform::Value>& values) {
    std::vector<std::string> out;
    for (const auto& value : values) out.push_back(value.asString().value_or("?"));
    return out;
}

class RegistrationOperationsPeerTest : public ::testing::Test {
protected:
    RegistrationOperationsPeerTest() { fixture.peer.replyWith(200, Replies::reply(Replies::string("OK"))); }

    void roster() { fixture.roster(); }
    // R appears only in the return type, so callers have to name it, as in run<VoidResult>(...).
    template <class R, class Call>
    R run(Call call) {
        return fixture.completion<R>(std::move(call));
    }
    std::vector<std::string> lastTexts() { return texts(fixture.lastParams()); }

    KxServerCallFixture fixture;
};

// The name becomes part of the test's name, so it must be unique and hold only letters, digits and
// underscores.
struct RegistrationOperationsUsesCase {
    std::string name;
    std::string reply;
    int64_t uses;
};

// WithParamInterface adds the parameter to a fixture that already derives from ::testing::Test.
// TestWithParam would bring in that base a second time.
class RegistrationOperationsUsesTest : public RegistrationOperationsPeerTest,
                                       public ::testing::WithParamInterface<RegistrationOperationsUsesCase> {};

// The badge number goes out in Base64 as the last parameter, "B1" as "QjE=", whatever the reply
// says.
TEST_P(RegistrationOperationsUsesTest, ReadsTheReplyText) {
    fixture.peer.replyWith(200, Replies::reply(Replies::string(GetParam().reply)));
    const auto uses = run<UsesResult>([](auto done) { OLMServerManager::checkValidUses("B1", done); });
    ASSERT_TRUE(uses.has_value()) << uses.error().description();
    EXPECT_EQ(*uses, GetParam().uses);
    EXPECT_EQ(lastTexts(), (std::vector<std::string>{"1.0", "YUBiLmM=", "cHc=", "QjE="}));
}

// A text that is not a whole decimal number counts as one use and is not an error: "", "ab" and "3
// 4" all give 1. Signs and leading zeros are accepted, so "-2" stays negative and "007" gives 7.
INSTANTIATE_TEST_SUITE_P(Replies, RegistrationOperationsUsesTest,
                         ::testing::Values(RegistrationOperationsUsesCase{"Three", "3", 3},
                                           RegistrationOperationsUsesCase{"MinusTwo", "-2", -2},
                                           RegistrationOperationsUsesCase{"PlusSeven", "+7", 7},
                                           RegistrationOperationsUsesCase{"LeadingZeros", "007", 7},
                                           RegistrationOperationsUsesCase{"EmptyGivesOne", "", 1},
                                           // The reply reader trims string values.
                                           RegistrationOperationsUsesCase{"TrailingSpaceIsTrimmedOnTheWire", "3 ", 3},
                                           RegistrationOperationsUsesCase{"InnerSpaceGivesOne", "3 4", 1},
                                           RegistrationOperationsUsesCase{"LettersGiveOne", "ab", 1}),
                         [](const auto& info) { return info.param.name; });

// Calls the parser directly, because over the wire "3 " is trimmed to "3" and its refusal of
// trailing spaces would not show.
TEST(RegistrationOperationsUsesText, OnlySignAndDigitsAreANumber) {
    // What the badge-uses reading makes of a text that reaches it.
    EXPECT_EQ(OLMAccountSettings::parseDecimal("3 "), std::nullopt);
    EXPECT_EQ(OLMAccountSettings::parseDecimal(""), std::nullopt);
    EXPECT_EQ(OLMAccountSettings::parseDecimal("ab"), std::nullopt);
    EXPECT_EQ(OLMAccountSettings::parseDecimal("+"), std::nullopt);
    EXPECT_EQ(OLMAccountSettings::parseDecimal("+-1"), std::nullopt);
    EXPECT_EQ(OLMAccountSettings::parseDecimal("007"), 7);
    // The smallest int64_t value is an edge case: its digits without the sign are one more than
    // INT64_MAX, so reading them as positive first and then negating would overflow.
    EXPECT_EQ(OLMAccountSettings::parseDecimal("-9223372036854775808"), INT64_MIN);
}

// The uses must arrive as a string. An integer 3 is refused as a bad response and does not fall
// back to one use as unreadable text does.
TEST_F(RegistrationOperationsPeerTest, IntegerUsesReplyFails) {
    fixture.peer.replyWith(200, Replies::reply(Replies::integer(3)));
    const auto uses = run<UsesResult>([](auto done) { OLMServerManager::checkValidUses("B1", done); });
    ASSERT_FALSE(uses.has_value());
    EXPECT_TRUE(uses.error().localizedDescription().starts_with("Bad server response: "))
        << uses.error().localizedDescription();
}

// The same token call sends version "3.0" before roster() and "3.1" after it.
TEST_F(RegistrationOperationsPeerTest, TokenVersionFollowsTheLoginKind) {
    ASSERT_TRUE(run<VoidResult>([](auto done) { OLMServerManager::registerApplicationToken("tok", done); }));
    EXPECT_EQ(lastTexts(), (std::vector<std::string>{"3.0", "YUBiLmM=", "cHc=", "dG9r"}));
    roster();
    ASSERT_TRUE(run<VoidResult>([](auto done) { OLMServerManager::registerApplicationToken("tok", done); }));
    EXPECT_EQ(lastTexts().front(), "3.1");
    EXPECT_EQ(Replies::methodName(fixture.peer.requests().back()), "quillbox.registerDeviceId");

    // The overload without a callback returns a task. It is started by hand, and a failure would
    // come out of result() as an exception.
    auto task = OLMServerManager::registerApplicationToken(std::string("tok"));
    task.start();
    ASSERT_TRUE(fixture.waitFor([&] { return task.isDone(); }));
    EXPECT_NO_THROW(task.result());
}

// The peer holds back its reply and the test moves the fixture's clock, so no real fifteen seconds
// pass. At 14.9 nothing may have been reported; the next 0.1 brings it to 15 and the call must end
// with requestTimedOut.
TEST_F(RegistrationOperationsPeerTest, TokenGivesUpAtFifteenSeconds) {
    fixture.peer.replyManually();
    // Empty until the callback runs, which tells "not finished" apart from a finished call that
    // failed.
    std::optional<VoidResult> outcome;
    OLMServerManager::registerApplicationToken("tok", [&](VoidResult result) { outcome = result; });
    // The clock may move only once the request has arrived, or the time could pass before the call
    // has begun to wait.
    ASSERT_TRUE(fixture.waitFor([&] { return fixture.peer.requestCount() == 1; }));
    platform::testing::settle();
    fixture.clock.advance(14.9);
    platform::testing::settle();
    EXPECT_FALSE(outcome.has_value());
    fixture.clock.advance(0.1);
    ASSERT_TRUE(fixture.waitFor([&] { return outcome.has_value(); }));
    ASSERT_FALSE(outcome->has_value());
    EXPECT_TRUE(OLMError::is(outcome->error(), OLMError::Code::requestTimedOut));
    fixture.peer.hangUp();
}

TEST_F(RegistrationOperationsPeerTest, DeviceRegistrationSaysIOS) {
    ASSERT_TRUE(run<VoidResult>([](auto done) { OLMServerManager::registerDevice("dev-1", done); }));
    const auto sent = lastTexts();
    // The size is asserted first because the checks below read up to index 5.
    ASSERT_EQ(sent.size(), 6u);
    EXPECT_EQ(sent[0], "1.2");
    EXPECT_EQ(sent[3], carrowin::base64(std::string_view("dev-1")));
    EXPECT_EQ(sent[4], "aU9T");
    // The last field joins app name and version with a space before encoding, so the two cannot be
    // encoded separately.
    EXPECT_EQ(sent[5], carrowin::base64(std::string_view(carrowin::AppInfo::name() + " " +
                                                         carrowin::AppInfo::appVersion(true))));
}

// The name and address passed in are not what is sent: the expected parameters are those of the
// login set by roster(). The verify call below sends one more login field after the PIN, which
// this request leaves out.
TEST_F(RegistrationOperationsPeerTest, RequestPinSendsTheStoredLoginWithoutItsLastField) {
    roster();
    ASSERT_TRUE(run<VoidResult>([](auto done) { OLMServerManager::requestPIN("other", "x@y.z", done); }));
    EXPECT_EQ(lastTexts(), (std::vector<std::string>{"1.0", "Nw==", "YUBiLmM="}));
    EXPECT_EQ(Replies::methodName(fixture.peer.requests().back()), "olm.sendPIN");
}

// Without the roster login the call goes out with no parameters at all, not even a version, and
// still succeeds on "OK". With it, the PIN sits between the login fields, as the fourth of five
// parameters.
TEST_F(RegistrationOperationsPeerTest, VerifyPinParametersDependOnTheLogin) {
    ASSERT_TRUE(run<VoidResult>([](auto done) { OLMServerManager::verifyPIN("4711", done); }));
    EXPECT_TRUE(fixture.peer.requests().back().methodCallParams().empty());
    // Looks at the raw body as well, so the empty list above cannot come from parameters that were
    // sent but not read.
    EXPECT_EQ(fixture.peer.requests().back().body.utf8String().find("<param>"), std::string::npos);

    roster();
    ASSERT_TRUE(run<VoidResult>([](auto done) { OLMServerManager::verifyPIN("4711", done); }));
    EXPECT_EQ(lastTexts(), (std::vector<std::string>{"1.0", "Nw==", "YUBiLmM=", "NDcxMQ==", "ZA=="}));
}

// Uses a refused PIN so that the error path is covered too. The capture is created before the call
// so that it sees the lines the call writes.
TEST_F(RegistrationOperationsPeerTest, PinReachesNoLogLine) {
    carrowin::testing::KxLogCapture capture;
    roster();
    const std::string pin = "918273";
    fixture.peer.replyWith(200, Replies::reply(Replies::string("Error: Roster account is not verified.")));
    const auto result = run<VoidResult>([&](auto done) { OLMServerManager::verifyPIN(pin, done); });
    ASSERT_FALSE(result.has_value());
    EXPECT_TRUE(OLMError::is(result.error(), OLMError::Code::invalidUsernameOrPassword));
    // Gives pending work a chance to write its log lines before the text is read.
    platform::testing::settle();
    const auto log = capture.text();
    // Shows that the call was logged. With an empty log the two checks below would pass without
    // proving anything.
    EXPECT_NE(log.find("olm.verifyPIN"), std::string::npos);
    EXPECT_EQ(log.find(pin), std::string::npos);
    // The PIN is sent in Base64, so a logged request could reveal it in that form as well.
    EXPECT_EQ(log.find(carrowin::base64(std::string_view(pin))), std::string::npos);
}

} // namespace
} // namespace registration_operations_tests
} // namespace kx
