// A reply of the wrong shape shows in error messages and log lines cut after
// 64 KiB with its whole length, its secrets hidden, whatever its size.
#include "Kx/CarrowinFoundation/Tests/KxLogCapture.hpp"
#include "Kx/Server/Operations/DownloadDatabases.hpp"
#include "Kx/Server/Operations/GetPictureOperation.hpp"
#include "Kx/Server/Operations/OLMProfileInfo.hpp"
#include "Kx/Server/Operations/UploadPersistData.hpp"
#include "Kx/Server/ServerText.hpp"
#include "Kx/Server/Tests/OLMCallTestSupport.hpp"
#include "Kx/Server/Tests/Peer/ServicePeer.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

namespace kx {
namespace reply_text_tests {
namespace {

using platform::Value;
using testing::OLMCallPeerFixture;
using testing::ServicePeer;

// About 100 KB of text once written, a settings text with a PIN and a pass
// phrase first.
const Value& longReply() {
    static const Value value = [] {
        Value::Array items{Value(R"({"PIN":"975312","Password phrase":"Phr4seValue"})")};
        for (int item = 0; item < 7'000; ++item) items.emplace_back("entry " + std::to_string(item));
        return Value(std::move(items));
    }();
    return value;
}

const std::string& lengthNote() {
    static const std::string note = "\u2026 (" + std::to_string(longReply().compactJson().size()) + " bytes)";
    return note;
}

constexpr std::string_view kBadResponse = "Bad server response: ";

void expectBoundedMessage(const std::string& message) {
    ASSERT_TRUE(message.starts_with(kBadResponse)) << message.substr(0, 200);
    EXPECT_LE(message.size(), kBadResponse.size() + loggedReplyLength + lengthNote().size());
    EXPECT_TRUE(message.ends_with(lengthNote())) << message.substr(message.size() - std::min<size_t>(message.size(), 200));
    EXPECT_EQ(message.find("975312"), std::string::npos);
    EXPECT_EQ(message.find("Phr4seValue"), std::string::npos);
}

using Done = std::function<void(std::optional<platform::Error>)>;

template <class Result>
auto reporting(Done done) {
    return [done = std::move(done)](const Result& result) {
        done(result ? std::nullopt : std::optional<platform::Error>(result.error()));
    };
}

struct ReplyTextCase {
    std::string name;
    std::function<void(Done)> call;
    // The log line that shows the reply; the failure's message starts with
    // "Bad server response: " when it is not set.
    std::optional<std::string> logLine = {};
};

class ReplyTextTest : public ::testing::TestWithParam<ReplyTextCase> {};

TEST_P(ReplyTextTest, ALongReplyShowsItsFirst64KiBAndItsLength) {
    carrowin::testing::KxLogCapture capture;
    OLMCallPeerFixture fixture;
    fixture.peer.replyWith(200, ServicePeer::valueReply(longReply()));
    std::optional<std::optional<platform::Error>> outcome;
    GetParam().call([&](std::optional<platform::Error> error) { outcome = std::move(error); });
    ASSERT_TRUE(fixture.waitFor([&] { return outcome.has_value(); }));
    platform::testing::settle();
    const auto log = capture.text();
    if (!GetParam().logLine) {
        ASSERT_TRUE(*outcome);
        expectBoundedMessage((*outcome)->localizedDescription());
    } else {
        const auto line = log.find(*GetParam().logLine + "[\"{\\\"PIN\\\":");
        ASSERT_NE(line, std::string::npos);
        const auto end = log.find('\n', line);
        EXPECT_NE(log.substr(line, end - line).find(lengthNote()), std::string::npos);
        EXPECT_LE(end - line, 2 * loggedReplyLength);
    }
    EXPECT_EQ(log.find("975312"), std::string::npos);
    EXPECT_EQ(log.find("Phr4seValue"), std::string::npos);
    // The reply line of every operation (its text and its value, 64 KiB
    // each), the one line that shows the value or the failure, and the few
    // short lines of a call.
    EXPECT_LT(log.size(), 3 * loggedReplyLength + 16 * 1024);
}

INSTANTIATE_TEST_SUITE_P(
    Operations, ReplyTextTest,
    ::testing::Values(
        ReplyTextCase{"ValidUses",
                      [](Done done) {
                          OLMServerManager::checkValidUses("b1", reporting<std::expected<int64_t, platform::Error>>(done));
                      }},
        ReplyTextCase{"ProfileList",
                      [](Done done) {
                          OLMServerManager::downloadProfileList(
                              OLMProfileType::mobileGrid,
                              reporting<std::expected<std::vector<OLMProfileInfo>, platform::Error>>(done));
                      }},
        ReplyTextCase{"DatabaseList",
                      [](Done done) {
                          OLMServerManager::getDatabaseList(
                              "1.0", true, reporting<platform::Result<OLMServerManager::DatabaseList>>(done));
                      }},
        ReplyTextCase{"FileContent",
                      [](Done done) {
                          OLMServerManager::downloadFileContent("a.csv", "csv",
                                                                reporting<platform::Result<std::string>>(done));
                      }},
        ReplyTextCase{"GridList",
                      [](Done done) {
                          OLMServerManager::getGridList(reporting<platform::Result<OLMServerManager::GridList>>(done));
                      },
                      "[OLM] response: "},
        ReplyTextCase{"EmergencyEvent",
                      [](Done done) {
                          OLMServerManager::createEmergencyEvent(
                              "fire", OLMServerManager::EMAssignedMembers::checkedIn, std::nullopt,
                              reporting<std::expected<std::string, platform::Error>>(done));
                      },
                      "[OLM] response: "},
        ReplyTextCase{"Checkin",
                      [](Done done) {
                          OLMServerManager::uploadCheckin({{"Badge", "1"}}, "s1", "Badge",
                                                          reporting<platform::Result<UploadCheckinResponse>>(done));
                      },
                      "response: "}),
    [](const auto& info) { return info.param.name; });

// An error text of the server is the failure's message whole, and the log
// line of the failure shows it as a reply is shown.
TEST(ReplyText, ALongErrorTextIsLoggedCutAndMasked) {
    carrowin::testing::KxLogCapture capture;
    testing::KxServerPeerFixture fixture;
    std::string text = R"(Error: {"PIN":"975312","Password phrase":"Phr4seValue"})";
    for (int item = 0; item < 10'000; ++item) text += " entry " + std::to_string(item);
    fixture.peer.replyWith(200, ServicePeer::stringReply(text));
    auto operation = testing::KxServerTestOperation::create();
    OLMServerManager::defaultManager().execute(operation);
    ASSERT_TRUE(fixture.waitFor([&] { return operation->ended(); }));
    platform::testing::settle();
    ASSERT_EQ(operation->failures.size(), 1u);
    EXPECT_EQ(operation->failures.front().localizedDescription(), text.substr(7));
    const auto log = capture.text();
    const auto line = log.find("[OLM] failed: ");
    ASSERT_NE(line, std::string::npos);
    EXPECT_NE(log.find(" bytes), data = ", line), std::string::npos);
    EXPECT_EQ(log.find("975312"), std::string::npos);
    EXPECT_EQ(log.find("Phr4seValue"), std::string::npos);
    EXPECT_LT(log.size(), 3 * loggedReplyLength + 16 * 1024);
}

// Downloads take bytes only; any other value is refused the same way.
TEST(ReplyText, DownloadsRefuseALongValueWithABoundedMessage) {
    const std::vector<std::shared_ptr<OLMServerOperation>> operations{
        GetDatabaseOperation::create("2.0", "Stock.db", false, std::nullopt, "/tmp/reply-text-unused/Stock.db"),
        GetPictureOperation::create("p.jpg", "/tmp/reply-text-unused", nullptr)};
    for (const auto& operation : operations) {
        try {
            operation->storeServerResponse(longReply());
            ADD_FAILURE() << operation->typeName();
        } catch (const platform::Error& error) {
            expectBoundedMessage(error.localizedDescription());
        }
    }
    EXPECT_FALSE(std::filesystem::exists("/tmp/reply-text-unused"));
}

} // namespace
} // namespace reply_text_tests
} // namespace kx
