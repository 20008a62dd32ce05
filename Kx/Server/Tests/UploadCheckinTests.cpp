/*
 * Runs check-in uploads against a scripted peer and checks both directions: the parameters that go
 * out, and the status, count and remains that come back. Each peer test builds an
 * OLMCallPeerFixture, sets how the peer answers before it starts the call, and then looks at the
 * outcome, the received parameters or both. Two call forms are covered, one sending version 2.4
 * and one sending 2.5. The reply table runs through the 2.4 form and the timeout through the 2.5
 * form.
 */
#include "Kx/Server/Operations/UploadPersistData.hpp"
#include "Kx/Server/Tests/OLMCallTestSupport.hpp"

#include <gtest/gtest.h>

namespace kx {
namespace upload_checkin_tests {
namespace {

constexpr auto b64 = &testing::olmCallB64;
using testing::OLMCallPeerFixture;
using testing::servicePeerRecord;
using testing::servicePeerValueReply;
using Status = UploadCheckinResponse::Status;

// The parameter tests compare this whole record with what servicePeerRecord reads from the fourth
// parameter, so a lost or renamed key fails them.
const PersistDataRecord kCheckinRecord{{"CardID", "0451"}, {"Time", "08:00"}};

struct CheckinVerdictCase {
    // Becomes the last part of the gtest name, so it must be unique within its table and hold no
    // spaces or dashes.
    std::string name;
    KxXMLRPCValue reply;
    // Absent: the call fails with "Unexpected server response".
    std::optional<Status> status;
    // Absent and 0 differ: an object without a count member gives 0, while a count of "x" gives
    // none.
    std::optional<int64_t> count;
    std::optional<std::string> remains;
};

class UploadCheckinVerdictTest : public ::testing::TestWithParam<CheckinVerdictCase> {};

TEST_P(UploadCheckinVerdictTest, ReplyBecomesTheBadgesState) {
    const auto& param = GetParam();
    OLMCallPeerFixture fixture;
    fixture.peer.replyWith(200, servicePeerValueReply(param.reply));
    const auto outcome = fixture.outcomeOf<UploadCheckinResponse>([](auto done) {
        OLMServerManager::uploadCheckin(kCheckinRecord, "7", "CardID", std::move(done));
    });
    ASSERT_TRUE(outcome);
    // A row without a status expects an error. The return keeps the checks below from reading a
    // value that is not there.
    if (!param.status) {
        ASSERT_FALSE(outcome->has_value());
        EXPECT_EQ(outcome->error().localizedDescription(), "Unexpected server response");
        return;
    }
    // gtest evaluates the streamed text only when the assertion fails, so error() is not called on
    // an outcome that holds a value.
    ASSERT_TRUE(outcome->has_value()) << outcome->error().description();
    EXPECT_EQ((*outcome)->status(), *param.status) << (*outcome)->status().description();
    EXPECT_EQ((*outcome)->count(), param.count);
    EXPECT_EQ((*outcome)->remains(), param.remains);
}

// The rows mark the edges of reading a reply. 9223372036854775808 is one above the int64 maximum
// and gives no count, while "+12" gives 12. In {"count":3} the member is a number instead of a
// text, and the whole reply then becomes an other status. Matching is exact: "checked-in" and a
// status of "Success" both end up as other. An array leaves unknown with count 0, but an integer
// or a struct is an error.
INSTANTIATE_TEST_SUITE_P(
    Verdicts, UploadCheckinVerdictTest,
    ::testing::Values(
        CheckinVerdictCase{"CheckedInTextHasNoCount", "Checked-in", Status::checkedIn(), std::nullopt, std::nullopt},
        CheckinVerdictCase{"CheckedOutText", "Checked-out", Status::checkedOut(), std::nullopt, std::nullopt},
        CheckinVerdictCase{"ObjectWithStatusAndCount", R"({"status":"Checked-out","count":"3"})",
                           Status::checkedOut(), 3, std::nullopt},
        CheckinVerdictCase{"MissingCountReadsAsZero", R"({"status":"Checked-in"})", Status::checkedIn(), 0,
                           std::nullopt},
        CheckinVerdictCase{"CountThatIsNoNumberWithoutStatus", R"({"count":"x"})", Status::unknown(), std::nullopt,
                           std::nullopt},
        CheckinVerdictCase{"RemainsAndSignedCount", R"({"status":"Checked-in","count":"+12","remains":"5 min"})",
                           Status::checkedIn(), 12, "5 min"},
        CheckinVerdictCase{"LoneSignIsNoCount", R"({"count":"-"})", Status::unknown(), std::nullopt, std::nullopt},
        CheckinVerdictCase{"CountBeyondInt64IsNone", R"({"count":"9223372036854775808"})", Status::unknown(),
                           std::nullopt, std::nullopt},
        CheckinVerdictCase{"NumericMemberMakesTheWholeTextTheStatus", R"({"count":3})",
                           Status::other(ServerText(R"({"count":3})")), std::nullopt, std::nullopt},
        CheckinVerdictCase{"LowerCaseIsAnotherText", "checked-in", Status::other(ServerText("checked-in")), std::nullopt,
                           std::nullopt},
        CheckinVerdictCase{"SuccessStatusIsOtherNotTheCase", R"({"status":"Success"})", Status::other(ServerText("Success")), 0,
                           std::nullopt},
        CheckinVerdictCase{"ArrayKeepsTheInitialState", KxXMLRPCValue::Array{"a"}, Status::unknown(), 0,
                           std::nullopt},
        CheckinVerdictCase{"IntegerIsUnexpected", 1, std::nullopt, std::nullopt, std::nullopt},
        CheckinVerdictCase{"StructIsUnexpected", KxXMLRPCValue::Members{{"status", "Checked-in"}}, std::nullopt,
                           std::nullopt, std::nullopt}),
    [](const auto& info) { return info.param.name; });

TEST(UploadCheckinStatus, DescriptionsAndEquality) {
    EXPECT_EQ(Status::checkedIn().description(), "checked in");
    EXPECT_EQ(Status::checkedOut().label(), "checked out");
    EXPECT_EQ(Status::unknown().description(), "Unknown");
    EXPECT_EQ(Status::success().description(), "Success");
    EXPECT_EQ(Status::saved().description(), "saved");
    EXPECT_EQ(Status::other(ServerText("Late")).description(), "Late");
    EXPECT_EQ(Status::other(ServerText("a")), Status::other(ServerText("a")));
    EXPECT_NE(Status::other(ServerText("a")), Status::other(ServerText("b")));
    // Without a status the response falls back to unknown. One built from a status alone has no
    // count, which is not the same as 0.
    EXPECT_EQ(UploadCheckinResponse(std::optional<Status>()).status(), Status::unknown());
    EXPECT_EQ(UploadCheckinResponse(std::optional<Status>(Status::saved())).count(), std::nullopt);
}

TEST(UploadCheckinParams, VersionTwoFourSendsSessionHeaderAndRecord) {
    OLMCallPeerFixture fixture;
    fixture.peer.replyWith(200, servicePeerValueReply("Checked-in"));
    fixture.outcomeOf<UploadCheckinResponse>([](auto done) {
        OLMServerManager::uploadCheckin(kCheckinRecord, "7", "CardID", std::move(done));
    });
    const auto params = fixture.paramsWithoutLogin();
    // This has to be fatal, because the indexing below needs all four entries.
    ASSERT_EQ(params.size(), 4u);
    EXPECT_EQ(params[0], platform::Value("2.4"));
    EXPECT_EQ(params[1], platform::Value(b64("7")));
    EXPECT_EQ(params[2], platform::Value(b64("CardID")));
    EXPECT_EQ(servicePeerRecord(params[3]), kCheckinRecord);
}

struct CheckinSessionCase {
    std::string name;
    // Absent and empty are separate inputs: nullopt leaves four parameters, while "" adds a fifth
    // that is empty.
    std::optional<std::string> sessionID;
    // Expected parameters after the four fixed ones, already encoded. For "s-9" it holds "cy05",
    // so five parameters must arrive.
    std::vector<std::string> tail;
};

class UploadCheckinSessionTest : public ::testing::TestWithParam<CheckinSessionCase> {};

TEST_P(UploadCheckinSessionTest, VersionTwoFiveEndsWithTheSessionIdOnlyWhenThereIsOne) {
    const auto& param = GetParam();
    OLMCallPeerFixture fixture;
    fixture.peer.replyWith(200, servicePeerValueReply("Checked-in"));
    std::optional<UploadCheckinResponse> response;
    // The coroutine reads its captures from the closure: it must outlive the task.
    auto body = [&]() -> platform::Task<void> {
        response = co_await OLMServerManager::uploadCheckinBySessionName(kCheckinRecord, "Morning", param.sessionID);
    };
    auto task = body();
    // The test is no coroutine and cannot await the task, so it starts it and waits until the body
    // has stored its response.
    task.start();
    ASSERT_TRUE(fixture.waitFor([&] { return response.has_value(); }));
    EXPECT_EQ(response->status(), Status::checkedIn());
    const auto params = fixture.paramsWithoutLogin();
    ASSERT_EQ(params.size(), 4u + param.tail.size());
    EXPECT_EQ(params[0], platform::Value("2.5"));
    EXPECT_EQ(params[1], platform::Value(b64("Morning")));
    // The caller passes no header name in this form, so the call itself has to supply this
    // parameter.
    EXPECT_EQ(params[2], platform::Value("Q2FyZElE"));
    EXPECT_EQ(servicePeerRecord(params[3]), kCheckinRecord);
    for (size_t i = 0; i < param.tail.size(); ++i) EXPECT_EQ(params[4 + i], platform::Value(param.tail[i]));
}

INSTANTIATE_TEST_SUITE_P(
    Sessions, UploadCheckinSessionTest,
    ::testing::Values(CheckinSessionCase{"NoSessionIdEndsWithTheRecord", std::nullopt, {}},
                      CheckinSessionCase{"EmptySessionIdAddsAnEmptyText", "", {""}},
                      CheckinSessionCase{"SessionIdAddsItsBase64", "s-9", {"cy05"}}),
    [](const auto& info) { return info.param.name; });

TEST(UploadCheckinTimeout, VersionTwoFiveGivesUpAfterTenSecondsNotBefore) {
    OLMCallPeerFixture fixture;
    fixture.peer.replyManually();
    std::optional<platform::Result<UploadCheckinResponse>> outcome;
    OLMServerManager::uploadCheckinBySessionName(kCheckinRecord, "Morning", std::nullopt,
                                                 [&](auto result) { outcome = std::move(result); });
    // The clock may move only after the request has reached the peer. Otherwise the time could
    // pass before the call is under way.
    ASSERT_TRUE(fixture.waitFor([&] { return fixture.peer.requestCount() == 1; }));
    platform::testing::settle();
    fixture.clock.advance(9.9);
    // Lets a timeout that fired too early arrive first, so that the check at 9.9 seconds can catch
    // it.
    platform::testing::settle();
    EXPECT_FALSE(outcome.has_value());
    // 9.9 + 0.1 completes the ten seconds.
    fixture.clock.advance(0.1);
    ASSERT_TRUE(fixture.waitFor([&] { return outcome.has_value(); }));
    ASSERT_FALSE(outcome->has_value());
    EXPECT_TRUE(OLMError::is(outcome->error(), OLMError::Code::requestTimedOut));
    // The peer was set to manual replies and has left this request open, so the test ends it here.
    fixture.peer.hangUp();
}

} // namespace
} // namespace upload_checkin_tests
} // namespace kx
