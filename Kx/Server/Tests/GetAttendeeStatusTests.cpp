/*
 * Checks both versions of the attendee status call: version 1.0 asks by badge and gets a list of
 * records, version 2.0 adds a session id and gets one pair of times. The service answers with JSON
 * inside a text value, so a reply can fail at two levels, either by not being text or by JSON that
 * doesn't fit. The tests tell these failures apart by the error they cause. A last test covers
 * writing a record back to JSON.
 */
#include "Kx/Server/Operations/GetAttendeeStatus.hpp"
#include "Kx/Server/Tests/OLMCallTestSupport.hpp"

#include <gtest/gtest.h>

namespace kx {
namespace get_attendee_status_tests {
namespace {

constexpr auto b64 = &testing::olmCallB64;
using testing::OLMCallPeerFixture;
using testing::servicePeerValueReply;

using Records = std::vector<AttendeeStatus>;

struct AttendeeStatusReplyCase {
    std::string name;
    KxXMLRPCValue reply;
    // Either the records or the error's text.
    std::optional<Records> records;
    // A part of the expected message, searched for and not compared as a whole. It is used when
    // there are no records.
    std::string error;
};

class GetAttendeeStatusReplyTest : public ::testing::TestWithParam<AttendeeStatusReplyCase> {
protected:
    OLMCallPeerFixture fixture;
};

TEST_P(GetAttendeeStatusReplyTest, ReplyBecomesTheRecordsOrTheError) {
    const auto& param = GetParam();
    fixture.peer.replyWith(200, servicePeerValueReply(param.reply));
    const auto outcome = fixture.outcomeOf<Records>(
        [](auto done) { OLMServerManager::getAttendeeStatus("B-1", std::move(done)); });
    // Stops here if no outcome came, before the checks below read it.
    ASSERT_TRUE(outcome);
    if (param.records) {
        ASSERT_TRUE(outcome->has_value()) << outcome->error().description();
        EXPECT_EQ(**outcome, *param.records);
    } else {
        ASSERT_FALSE(outcome->has_value());
        EXPECT_NE(outcome->error().localizedDescription().find(param.error), std::string::npos)
            << outcome->error().description();
    }
}

// A time that is missing and one that is null both become no value. A session id of "7" in quotes
// isn't converted to a number, and the decoder's message must name the field. A struct or an
// integer never gets as far as the JSON and is reported as a bad response.
INSTANTIATE_TEST_SUITE_P(
    Replies, GetAttendeeStatusReplyTest,
    ::testing::Values(
        AttendeeStatusReplyCase{"EmptyJsonArrayIsNoRecords", "[]", Records{}, {}},
        AttendeeStatusReplyCase{"RecordWithoutCheckoutHasNone",
                                R"([{"session_id":7,"lastCheckin":"2024-05-01 08:00"},)"
                                R"({"session_id":8,"lastCheckin":null,"lastCheckout":"x"}])",
                                Records{{7, ServerText("2024-05-01 08:00"), std::nullopt}, {8, std::nullopt, ServerText("x")}}, {}},
        AttendeeStatusReplyCase{"SessionIdAsTextIsTheDecodersError", R"([{"session_id":"7"}])", std::nullopt,
                                "session_id"},
        AttendeeStatusReplyCase{"TextThatIsNoJsonIsTheParsersError", "not json", std::nullopt, "parse error"},
        AttendeeStatusReplyCase{"StructIsABadResponse", KxXMLRPCValue::Members{{"a", "b"}}, std::nullopt,
                                "Server response is bad (1)"},
        AttendeeStatusReplyCase{"IntegerIsABadResponse", 3, std::nullopt, "Server response is bad (1)"}),
    [](const auto& info) { return info.param.name; });

TEST(GetAttendeeStatusErrors, TheDecodersTextReachesTheCallerUnchanged) {
    OLMCallPeerFixture fixture;
    fixture.peer.replyWith(200, servicePeerValueReply(R"([{"session_id":"7"}])"));
    const auto outcome = fixture.outcomeOf<Records>(
        [](auto done) { OLMServerManager::getAttendeeStatus("B-1", std::move(done)); });
    ASSERT_TRUE(outcome && !outcome->has_value());
    EXPECT_EQ(outcome->error().domain(), "NSCocoaErrorDomain");
    // The error carries no OLMError code, so the decoder's error was passed on and not wrapped in
    // one of the server's own.
    EXPECT_FALSE(OLMError::code(outcome->error()));
}

TEST(GetAttendeeStatusParams, VersionOneSendsTheBadgeInBase64) {
    OLMCallPeerFixture fixture;
    fixture.peer.replyWith(200, servicePeerValueReply("[]"));
    // The outcome is ignored; waiting for it makes sure the request has reached the peer before
    // its parameters are read.
    fixture.outcomeOf<Records>([](auto done) { OLMServerManager::getAttendeeStatus("B-1", std::move(done)); });
    EXPECT_EQ(fixture.paramsWithoutLogin(), (std::vector<platform::Value>{"1.0", b64("B-1")}));
}

TEST(GetAttendeeStatusParams, VersionTwoSendsTheSessionIdInPlainText) {
    OLMCallPeerFixture fixture;
    fixture.peer.replyWith(200, servicePeerValueReply("{}"));
    const auto outcome = fixture.outcomeOf<AttendanceTimes>(
        [](auto done) { OLMServerManager::getAttendeeStatus("B-1", "12", std::move(done)); });
    ASSERT_TRUE(outcome && outcome->has_value());
    // An empty object is a success with both times missing, not an error.
    EXPECT_EQ(**outcome, AttendanceTimes(std::nullopt, std::nullopt));
    EXPECT_EQ(fixture.paramsWithoutLogin(), (std::vector<platform::Value>{"2.0", b64("B-1"), "12"}));
    // Searches the whole body, so the encoded session id can't be hiding in any other place of the
    // request either.
    EXPECT_EQ(fixture.peer.requests().front().body.utf8String().find(b64("12")), std::string::npos);
}

TEST(GetAttendeeStatusReplies, VersionTwoReadsBothTimesAndRefusesAnArray) {
    OLMCallPeerFixture fixture;
    fixture.peer.replyWith(200, servicePeerValueReply(R"({"lastCheckin":"a","lastCheckout":"b"})"));
    auto outcome = fixture.outcomeOf<AttendanceTimes>(
        [](auto done) { OLMServerManager::getAttendeeStatus("B-1", "12", std::move(done)); });
    ASSERT_TRUE(outcome && outcome->has_value());
    EXPECT_EQ(**outcome, AttendanceTimes(ServerText("a"), ServerText("b")));

    // The empty array is a good reply for version 1.0, but this version expects an object and must
    // report a decoding error.
    fixture.peer.replyWith(200, servicePeerValueReply("[]"));
    outcome = fixture.outcomeOf<AttendanceTimes>(
        [](auto done) { OLMServerManager::getAttendeeStatus("B-1", "12", std::move(done)); });
    ASSERT_TRUE(outcome && !outcome->has_value());
    EXPECT_EQ(outcome->error().domain(), "NSCocoaErrorDomain");
}

TEST(AttendeeStatusCoding, EncodingWritesOnlyPresentTimes) {
    // The missing check-in is left out and not written as null, and the keys come in alphabetical
    // order.
    EXPECT_EQ(carrowin::encodeToJson(AttendeeStatus{7, std::nullopt, ServerText("b")}),
              R"({"lastCheckout":"b","session_id":7})");
}

} // namespace
} // namespace get_attendee_status_tests
} // namespace kx
