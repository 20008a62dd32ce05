/*
 * Checks the calls that create emergency events, read and start attendee sessions, save notes and
 * send text messages. Most tests set a reply on the test peer, run one call to its completion and
 * then look at the outcome, at the parameters of the last request, or at both. The parameters
 * begin with the version and two login values, so a call's own values start at index 3. The base
 * class holds the helpers for this, and one of them hands out pointers into shared storage.
 */
#include "Kx/CarrowinFoundation/JsonHelpers.hpp"
#include "Kx/Server/Tests/OLMCallTestSupport.hpp"
#include "Kx/Server/Tests/Peer/ServicePeerReplies.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace kx {
namespace event_operations_tests {
namespace {

using testing::KxServerCallFixture;
using testing::ServicePeerReplies;
using Replies = ServicePeerReplies;
using Members = OLMServerManager::EMAssignedMembers;
using NameResult = std::expected<ServerText, platform::Error>;
using VoidResult = std::expected<void, platform::Error>;

// Turns a parameter back into text. A value that is no string is replaced by an exclamation mark,
// which isn't valid base64, so it yields the marker text and can't be confused with an empty
// string that was really sent.
std::string decoded(const platform::Value& value) {
    const auto bytes = carrowin::base64Decoded(value.asString().value_or("!"));
    return bytes ? bytes->utf8String() : "<not base64>";
}

class EventOperationsPeerTest : public ::testing::Test {
protected:
    // A plain OK is the reply unless a test sets another one before its call. It suits the calls
    // that return nothing, but creating an emergency event fails on it.
    EventOperationsPeerTest() { fixture.peer.replyWith(200, Replies::reply(Replies::string("OK"))); }

    // R can't be deduced from the call and has to be named by the caller. It must match the result
    // type that the call hands to its completion.
    template <class R, class Call>
    R run(Call call) {
        return fixture.completion<R>(std::move(call));
    }
    // The defaults let a test vary one input at a time. No rosters is a different input from an
    // empty list.
    NameResult emergency(const std::string& reason, Members members = Members::allMembers,
                         std::optional<std::vector<int64_t>> rosters = std::nullopt) {
        return run<NameResult>(
            [&](auto done) { OLMServerManager::createEmergencyEvent(reason, members, rosters, done); });
    }
    std::vector<platform::Value> lastParams() { return fixture.lastParams(); }
    // Finds a member of the struct sent last, or gives null when there aren't exactly four
    // parameters or the name is missing. The pointer leads into params_, so the next call of this
    // method makes it invalid.
    const platform::Value* lastStructMember(const std::string& name) {
        params_ = lastParams();
        return params_.size() == 4 ? params_[3].find(name) : nullptr;
    }

    KxServerCallFixture fixture;
    // Keeps the parameters alive for the pointers that lastStructMember returns.
    std::vector<platform::Value> params_;
};

struct EventOperationsReasonCase {
    std::string name;
    std::string reason;
    // The expected text after base64 decoding.
    std::string sent;
};

class EventOperationsReasonTest : public EventOperationsPeerTest,
                                  public ::testing::WithParamInterface<EventOperationsReasonCase> {};

TEST_P(EventOperationsReasonTest, IsTrimmedAndJoinedByUnderscores) {
    // Creating an event needs a struct whose status is Success; the default OK from the
    // constructor would fail the next check.
    fixture.peer.replyWith(200, Replies::reply(Replies::structure({{"status", Replies::string("Success")}})));
    ASSERT_TRUE(emergency(GetParam().reason).has_value());
    const auto* reason = lastStructMember("reason");
    ASSERT_NE(reason, nullptr);
    EXPECT_EQ(decoded(*reason), GetParam().sent);
    EXPECT_EQ(ServicePeerReplies::methodName(fixture.peer.requests().back()), "olm.createEmergencyEvent");
    // lastParams returns its own copy and leaves params_ alone, so the reason pointer above stays
    // valid.
    EXPECT_EQ(lastParams().front().asString(), "2.1");
}

// Whitespace and line breaks at both ends go first, including the non-ASCII kinds, and then each
// inner space becomes an underscore. So a line break, a, tab, b, line break, c, space, d and a
// final line break lose the outer breaks, and just the space before d is replaced. A no-break
// space goes at the ends but stays inside, and a reason of nothing but whitespace is sent as an
// empty text.
INSTANTIATE_TEST_SUITE_P(
    Reasons, EventOperationsReasonTest,
    ::testing::Values(EventOperationsReasonCase{"FourWordsWithOuterSpaces", " a b c d ", "a_b_c_d"},
                      EventOperationsReasonCase{"TabsAndSpacesOnlyAreStillSent", "\t \t ", ""},
                      EventOperationsReasonCase{"InnerTabAndLineBreakStay", "\na\tb\nc d\r\n", "a\tb\nc_d"},
                      EventOperationsReasonCase{"NoBreakSpaceAndLineSeparatorAtTheEndsGo",
                                                "\u00A0\u2028fire drill\u3000\u2029\u0085", "fire_drill"},
                      EventOperationsReasonCase{"InnerNoBreakSpaceStays", "a\u00A0b", "a\u00A0b"},
                      EventOperationsReasonCase{"OtherNonAsciiAtTheEndsStays", "\u00E9t\u00E9 ", "\u00E9t\u00E9"}),
    [](const auto& info) { return info.param.name; });

TEST_F(EventOperationsPeerTest, MembersAndRosterIdsAreSent) {
    fixture.peer.replyWith(200, Replies::reply(Replies::structure({{"status", Replies::string("Success")}})));
    ASSERT_TRUE(emergency("r", Members::selectedRosters).has_value());
    ASSERT_NE(lastStructMember("members"), nullptr);
    EXPECT_EQ(lastStructMember("members")->asString(), "Mg==");
    ASSERT_NE(lastStructMember("roster_ids"), nullptr);
    // Choosing selected rosters without giving any still sends the member, as an empty array.
    EXPECT_EQ(*lastStructMember("roster_ids"), platform::Value(platform::Value::Array{}));

    ASSERT_TRUE(emergency("r", Members::checkedIn, std::vector<int64_t>{4, 15}).has_value());
    EXPECT_EQ(lastStructMember("members")->asString(), "MA==");
    // The ids travel as plain numbers in the order given, unlike the members value, which is
    // encoded.
    EXPECT_EQ(*lastStructMember("roster_ids"), platform::Value(platform::Value::Array{4, 15}));
}

TEST(EventOperationsLabels, AssignedMembersFromRawValues) {
    EXPECT_EQ(OLMServerManager::emAssignedMembers(2), Members::selectedRosters);
    // Raw values come from outside the enum, so the nearest ones past either end must give no
    // value: 2 is the last valid one, and 3 and -1 are refused.
    EXPECT_EQ(OLMServerManager::emAssignedMembers(3), std::nullopt);
    EXPECT_EQ(OLMServerManager::emAssignedMembers(-1), std::nullopt);
    EXPECT_EQ(OLMServerManager::allEMAssignedMembers().size(), 3u);
    EXPECT_EQ(OLMServerManager::longLabel(Members::checkedIn), "Only checked-in to current events");
    EXPECT_EQ(OLMServerManager::shortLabel(Members::selectedRosters), "From selected rosters");
}

struct EventOperationsReplyCase {
    std::string name;
    std::string reply;
    // A value means that the call must succeed with this name, which may be empty. No value means
    // that it must fail with the message below.
    std::optional<std::string> eventName;
    std::string message;
};

class EventOperationsReplyTest : public EventOperationsPeerTest,
                                 public ::testing::WithParamInterface<EventOperationsReplyCase> {};

TEST_P(EventOperationsReplyTest, EmergencyReplyIsRead) {
    fixture.peer.replyWith(200, Replies::reply(GetParam().reply));
    const auto result = emergency("r");
    if (GetParam().eventName) {
        ASSERT_TRUE(result.has_value()) << result.error().description();
        EXPECT_EQ(*result, *GetParam().eventName);
    } else {
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().localizedDescription(), GetParam().message);
    }
}

// The status is compared with its case, so success in lower case fails and is quoted in the
// message, and a missing status is quoted as nil. A missing name on success gives an empty name.
// The struct may hold texts only: one number makes the whole reply unexpected, even beside a
// status of Success.
INSTANTIATE_TEST_SUITE_P(
    Replies, EventOperationsReplyTest,
    ::testing::Values(
        EventOperationsReplyCase{"SuccessWithName",
                                 Replies::structure({{"status", Replies::string("Success")},
                                                     {"name", Replies::string("Flood 3")}}),
                                 "Flood 3", ""},
        EventOperationsReplyCase{"SuccessWithoutNameIsEmpty", Replies::structure({{"status", Replies::string("Success")}}),
                                 "", ""},
        EventOperationsReplyCase{"LowerCaseSuccessFails", Replies::structure({{"status", Replies::string("success")}}),
                                 std::nullopt, "status is success"},
        EventOperationsReplyCase{"NoStatusIsNil", Replies::structure({{"name", Replies::string("x")}}), std::nullopt,
                                 "status is nil"},
        EventOperationsReplyCase{"PlainOkFails", Replies::string("OK"), std::nullopt, "OK"},
        EventOperationsReplyCase{"NumberMemberFails",
                                 Replies::structure({{"status", Replies::string("Success")},
                                                     {"id", Replies::integer(4)}}),
                                 std::nullopt, "Unexpected server response"}),
    [](const auto& info) { return info.param.name; });

TEST_F(EventOperationsPeerTest, AttendeeSessionsAreReadAsStringStructs) {
    using Sessions = std::expected<std::vector<ServerTextMap>, platform::Error>;
    fixture.peer.replyWith(200, Replies::reply(Replies::array({})));
    auto sessions = run<Sessions>([](auto done) { OLMServerManager::getAttendeeSessions(done); });
    ASSERT_TRUE(sessions.has_value());
    EXPECT_TRUE(sessions->empty());
    // Version and login alone, as the call has no arguments.
    EXPECT_EQ(lastParams().size(), 3u);

    fixture.peer.replyWith(200, Replies::reply(Replies::array({Replies::structure({{"n", Replies::string("S")}})})));
    sessions = run<Sessions>([](auto done) { OLMServerManager::getAttendeeSessions(done); });
    ASSERT_TRUE(sessions.has_value());
    EXPECT_EQ(*sessions, (std::vector<ServerTextMap>{{{ServerText("n"), ServerText("S")}}}));

    // One element that isn't a struct fails the whole list; it isn't skipped.
    fixture.peer.replyWith(200, Replies::reply(Replies::array({Replies::integer(1)})));
    sessions = run<Sessions>([](auto done) { OLMServerManager::getAttendeeSessions(done); });
    EXPECT_FALSE(sessions.has_value());
}

TEST_F(EventOperationsPeerTest, NoteIsOneJsonObjectOfThreeMembers) {
    ASSERT_TRUE(run<VoidResult>([](auto done) { OLMServerManager::send("Tür \"zu\"", "E7", done); }).has_value());
    const auto params = lastParams();
    ASSERT_EQ(params.size(), 4u);
    EXPECT_EQ(params[0].asString(), "1.0");
    const auto json = decoded(params[3]);
    // Compared as text, which fixes the order of the keys, the escaped quotes and the umlaut left
    // unescaped. The action name is added by the call and not passed in.
    EXPECT_EQ(json, R"({"action_name":"save_event_note","event_id":"E7","note":"Tür \"zu\""})");
    EXPECT_EQ(nlohmann::json::parse(json).size(), 3u);
    EXPECT_EQ(ServicePeerReplies::methodName(fixture.peer.requests().back()), "olm.setParameters");
}

TEST_F(EventOperationsPeerTest, DatabaseNameTravelsPlain) {
    ASSERT_TRUE(run<VoidResult>([](auto done) {
                    OLMServerManager::startAttendeeSession("Morning", std::string("db one"), done);
                }).has_value());
    auto params = lastParams();
    ASSERT_EQ(params.size(), 5u);
    EXPECT_EQ(decoded(params[3]), "Morning");
    // Compared without decoding: the session name before it is base64, but the database name goes
    // out as it is.
    EXPECT_EQ(params[4].asString(), "db one");
    ASSERT_TRUE(run<VoidResult>([](auto done) {
                    OLMServerManager::startAttendeeSession("Morning", std::nullopt, done);
                }).has_value());
    // Without a database name the parameter is left out and not sent empty, so the count falls
    // from five to four.
    EXPECT_EQ(lastParams().size(), 4u);
}

TEST_F(EventOperationsPeerTest, SmsSendsItsMessage) {
    ASSERT_TRUE(run<VoidResult>([](auto done) { OLMServerManager::sendSms("hi", done); }).has_value());
    const auto params = lastParams();
    ASSERT_EQ(params.size(), 4u);
    EXPECT_EQ(params[0].asString(), "1.0");
    EXPECT_EQ(decoded(params[3]), "hi");
}

TEST_F(EventOperationsPeerTest, SecondSmsFormSendsAnEmptyBadgeArray) {
    // This form returns a task, which the test has to start and then poll, since there is no
    // completion to wait for.
    auto task = OLMServerManager::sendSms2("E1", "go", {});
    task.start();
    ASSERT_TRUE(fixture.waitFor([&] { return task.isDone(); }));
    EXPECT_NO_THROW(task.result());
    const auto params = lastParams();
    ASSERT_EQ(params.size(), 6u);
    EXPECT_EQ(params[0].asString(), "2.0");
    EXPECT_EQ(decoded(params[3]), "E1");
    EXPECT_EQ(decoded(params[4]), "go");
    // An empty list still takes its place as the sixth parameter.
    EXPECT_EQ(params[5], platform::Value(platform::Value::Array{}));

    auto withBadges = OLMServerManager::sendSms2("E1", "go", {"b1", "b2"});
    withBadges.start();
    ASSERT_TRUE(fixture.waitFor([&] { return withBadges.isDone(); }));
    // Each badge is encoded by itself inside a plain array.
    EXPECT_EQ(lastParams()[5], platform::Value(platform::Value::Array{"YjE=", "YjI="}));
}

TEST_F(EventOperationsPeerTest, SecondSmsFormWithoutLoginThrowsAndSendsNothing) {
    OLMServerManager::defaultManager().setLoginInfo(std::nullopt);
    auto task = OLMServerManager::sendSms2("E1", "go", {"b"});
    task.start();
    ASSERT_TRUE(fixture.waitFor([&] { return task.isDone(); }));
    try {
        task.result();
        // Reached only if result didn't throw. Without this line the test would pass when the
        // missing login goes unnoticed.
        ADD_FAILURE();
    } catch (const platform::Error& error) {
        EXPECT_EQ(error.localizedDescription(), "Credentials not set. Please fill log in info");
    }
    // No request at the peer means the login is checked before anything is sent.
    EXPECT_EQ(fixture.peer.requestCount(), 0u);
}

} // namespace
} // namespace event_operations_tests
} // namespace kx
