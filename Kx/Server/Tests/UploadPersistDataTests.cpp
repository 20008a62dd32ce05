/*
 * Checks the parameters that the record uploads of OLMServerManager put on the wire, the replies
 * they accept, and what reaches the caller and the log. Typically a test sets a canned reply on
 * the fixture's peer, makes a call in its completion or coroutine form, then reads back the
 * parameters sent. The expected values are written out here, so a changed version number, order or
 * encoding shows up as a mismatch.
 */
#include "Kx/CarrowinFoundation/Tests/KxLogCapture.hpp"
#include "Kx/Server/Operations/UploadPersistData.hpp"
#include "Kx/Server/Tests/OLMCallTestSupport.hpp"

#include <gtest/gtest.h>

namespace kx {
namespace upload_persist_data_tests {
namespace {

constexpr auto b64 = &testing::olmCallB64;
using testing::OLMCallPeerFixture;
using testing::servicePeerPlain;
using testing::servicePeerRecord;
using testing::servicePeerValueReply;

// The repeated "Name" would be lost if the record were ever held as a map, and "Zoë" shows whether
// Base64 is taken of the UTF-8 bytes.
const PersistDataRecord kPersistRecord{{"Name", "Zoë"}, {"Badge", "42"}, {"Name", "again"}};

// Builds the expected wire form: one dictionary per pair, in the record's order, with plain keys
// and Base64 texts. An empty record gives an empty array.
platform::Value persistWireArray(const PersistDataRecord& record) {
    platform::Value::Array pairs;
    for (const auto& [header, value] : record) {
        pairs.emplace_back(platform::Value::Dictionary{{"header", b64(header)}, {"value", b64(value)}});
    }
    return pairs;
}

// Runs a completion-style call through the fixture. The outer optional is separate from the call's
// own result, so tests check it before they look inside.
template <class Call>
std::optional<platform::Result<void>> persistOutcome(OLMCallPeerFixture& fixture, Call call) {
    return fixture.outcomeOf<void>([&](OLMCompletion<void> done) { call(std::move(done)); });
}

TEST(UploadPersistDataParams, NoSessionSendsVersionTwoZeroAndTheRecordWithRepeatsInOrder) {
    OLMCallPeerFixture fixture;
    fixture.peer.replyWith(200, servicePeerValueReply("OK"));
    const auto outcome = persistOutcome(fixture, [](auto done) {
        OLMServerManager::uploadPersistData("Scans", kPersistRecord, "", std::move(done));
    });
    ASSERT_TRUE(outcome && outcome->has_value());
    const auto params = fixture.paramsWithoutLogin();
    // A fatal check, because params[2] is read next and is sure to exist only if the three
    // expected entries are there.
    ASSERT_EQ(params, (std::vector<platform::Value>{"2.0", b64("Scans"), persistWireArray(kPersistRecord)}));
    EXPECT_EQ(servicePeerRecord(params[2]), kPersistRecord);
}

// The session name goes between the version and "Scans"; "UzE=" is the Base64 of "S1".
TEST(UploadPersistDataParams, NamedSessionSendsVersionTwoTwoWithItsName) {
    OLMCallPeerFixture fixture;
    fixture.peer.replyWith(200, servicePeerValueReply("OK"));
    persistOutcome(fixture, [](auto done) {
        OLMServerManager::uploadPersistData("Scans", kPersistRecord, "S1", std::move(done));
    });
    EXPECT_EQ(fixture.paramsWithoutLogin(),
              (std::vector<platform::Value>{"2.2", "UzE=", b64("Scans"), persistWireArray(kPersistRecord)}));
}

TEST(UploadPersistDataParams, EmptyRecordIsAnEmptyArrayAndEmptyTextsStayEmpty) {
    OLMCallPeerFixture fixture;
    fixture.peer.replyWith(200, servicePeerValueReply("OK"));
    persistOutcome(fixture, [](auto done) { OLMServerManager::uploadPersistData("H", {}, "", std::move(done)); });
    EXPECT_EQ(fixture.paramsWithoutLogin().back(), platform::Value(platform::Value::Array{}));

    OLMCallPeerFixture second;
    second.peer.replyWith(200, servicePeerValueReply("OK"));
    persistOutcome(second, [](auto done) {
        OLMServerManager::uploadPersistData("H", PersistDataRecord{{"", ""}, {"é", "é"}}, "", std::move(done));
    });
    // Base64 of no bytes is the empty text, and "é" is the two UTF-8 bytes C3 A9, which encode to
    // "w6k=".
    EXPECT_EQ(second.paramsWithoutLogin().back(),
              platform::Value(platform::Value::Array{
                  platform::Value::Dictionary{{"header", ""}, {"value", ""}},
                  platform::Value::Dictionary{{"header", "w6k="}, {"value", "w6k="}}}));
}

TEST(UploadPersistDataParams, EmployeeCallsDifferOnlyInTheAction) {
    for (const auto& [action, encoded] : {std::pair{"add", "YWRk"}, std::pair{"edit", "ZWRpdA=="}}) {
        OLMCallPeerFixture fixture;
        fixture.peer.replyWith(200, servicePeerValueReply(1));
        // Stays empty until the coroutine ends one way or the other, which is what the wait below
        // looks for.
        std::optional<bool> succeeded;
        // The coroutine reads its captures from the closure: it must outlive the task.
        auto body = [&]() -> platform::Task<void> {
            try {
                // action is a character pointer, so it is made a string to compare the text rather
                // than the address.
                if (std::string(action) == "add") {
                    co_await OLMServerManager::uploadNewEmployee(kPersistRecord);
                } else {
                    co_await OLMServerManager::updateEmployee(kPersistRecord);
                }
                succeeded = true;
            } catch (const platform::Error&) {
                succeeded = false;
            }
        };
        auto task = body();
        task.start();
        ASSERT_TRUE(fixture.waitFor([&] { return succeeded.has_value(); }));
        EXPECT_TRUE(*succeeded) << action;
        // The one record is still wrapped in an array, inside a dictionary that pairs it with its
        // action; the entries before it are the same for both actions.
        EXPECT_EQ(fixture.paramsWithoutLogin(),
                  (std::vector<platform::Value>{"2.1", "aXRlbQ==", "RW1wbG95ZWVfREJfVGltZVRyYWNrLnNxbA==", "bWFpbg==",
                                                "QmFkZ2VfSUQ=", "MA==",
                                                platform::Value::Array{platform::Value::Dictionary{
                                                    {"action", encoded}, {"item", persistWireArray(kPersistRecord)}}}}))
            << action;
    }
}

// An empty record among several keeps its place as an empty array instead of being dropped.
TEST(UploadPersistDataParams, SeveralRecordsGoAsAnArrayOfArrays) {
    OLMCallPeerFixture fixture;
    fixture.peer.replyWith(200, servicePeerValueReply(1));
    const auto outcome = persistOutcome(fixture, [](auto done) {
        OLMServerManager::uploadPersistData("Scans", std::vector<PersistDataRecord>{kPersistRecord, {}},
                                            std::move(done));
    });
    ASSERT_TRUE(outcome && outcome->has_value());
    EXPECT_EQ(fixture.paramsWithoutLogin(),
              (std::vector<platform::Value>{
                  "2.3", b64("Scans"),
                  platform::Value::Array{persistWireArray(kPersistRecord), platform::Value::Array{}}}));
}

struct PersistReplyCase {
    // Becomes part of the test's name, so GoogleTest needs it unique in the suite and free of
    // spaces and punctuation.
    std::string name;
    KxXMLRPCValue reply;
    bool versionTwoSucceeds;
};

class UploadPersistDataReplyTest : public ::testing::TestWithParam<PersistReplyCase> {};

// The reply is set once and meets three calls in turn: the "2.0" upload, whose result depends on
// the reply's kind, then the employee and the several-record uploads, which must succeed with the
// same reply.
TEST_P(UploadPersistDataReplyTest, VersionTwoChecksTheKindAndTheOthersTakeAnyReply) {
    const auto& param = GetParam();
    OLMCallPeerFixture fixture;
    fixture.peer.replyWith(200, servicePeerValueReply(param.reply));
    auto outcome = persistOutcome(fixture, [](auto done) {
        OLMServerManager::uploadPersistData("H", kPersistRecord, "", std::move(done));
    });
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->has_value(), param.versionTwoSucceeds);
    if (!param.versionTwoSucceeds) {
        EXPECT_EQ(outcome->error().localizedDescription(), "Unexpected server response");
    }
    outcome = persistOutcome(
        fixture, [](auto done) { OLMServerManager::uploadNewEmployee(kPersistRecord, std::move(done)); });
    EXPECT_TRUE(outcome && outcome->has_value());
    outcome = persistOutcome(fixture, [](auto done) {
        OLMServerManager::uploadPersistData("H", std::vector<PersistDataRecord>{kPersistRecord}, std::move(done));
    });
    EXPECT_TRUE(outcome && outcome->has_value());
}

// A text and an array pass the "2.0" check; an integer and a struct fail it, even the 1 that the
// employee test above takes as success.
INSTANTIATE_TEST_SUITE_P(
    Replies, UploadPersistDataReplyTest,
    ::testing::Values(PersistReplyCase{"TextOK", "OK", true},
                      PersistReplyCase{"AnArray", KxXMLRPCValue::Array{"a"}, true},
                      PersistReplyCase{"TheInteger1", 1, false},
                      PersistReplyCase{"AStruct", KxXMLRPCValue::Members{{"a", "b"}}, false}),
    [](const auto& info) { return info.param.name; });

TEST(UploadPersistDataErrors, NoLoginReachesTheAwaitingTaskAndSendsNothing) {
    OLMCallPeerFixture fixture;
    OLMServerManager::defaultManager().setLoginInfo(std::nullopt);
    std::optional<std::string> error;
    // The coroutine reads its captures from the closure: it must outlive the task.
    auto body = [&]() -> platform::Task<void> {
        try {
            co_await OLMServerManager::uploadPersistData("H", kPersistRecord, "S1");
        } catch (const platform::Error& failure) {
            error = failure.localizedDescription();
        }
    };
    auto task = body();
    task.start();
    // Only the catch block sets error, so an upload that finished without throwing would fail
    // here.
    ASSERT_TRUE(fixture.waitFor([&] { return error.has_value(); }));
    EXPECT_EQ(*error, "Credentials not set. Please fill log in info");
    EXPECT_EQ(fixture.peer.requestCount(), 0u);
}

TEST(UploadPersistDataLog, ParamsLineHidesTheLogin) {
    // Declared before the fixture, so it is destroyed after it and covers the whole call.
    carrowin::testing::KxLogCapture capture;
    OLMCallPeerFixture fixture;
    fixture.peer.replyWith(200, servicePeerValueReply("OK"));
    persistOutcome(fixture, [](auto done) {
        OLMServerManager::uploadPersistData("H", kPersistRecord, "", std::move(done));
    });
    const auto log = capture.text();
    // The placeholders stand where the login values would, right after the version, and "SA==" is
    // the Base64 of "H".
    EXPECT_NE(log.find("params: [\"2.0\", \"Login\", \"Password\", \"SA==\""), std::string::npos) << log;
    EXPECT_EQ(log.find(b64("pw")), std::string::npos);
}

} // namespace
} // namespace upload_persist_data_tests
} // namespace kx
