/*
 * Checks the log upload: its header fields and their order, the generated archive name, how
 * failures are reported, and that the password stays out of the log. The peer tests point the
 * manager at a development address first and confirm after an upload that it still points there,
 * because the upload itself goes to the live server. Two further tests use an UploadLogOperation
 * alone, without a peer.
 */
#include "Kx/CarrowinFoundation/AppInfo.hpp"
#include "Kx/CarrowinFoundation/JsonHelpers.hpp"
#include "Kx/CarrowinFoundation/Tests/KxLogCapture.hpp"
#include "Kx/Server/Tests/OLMServerTestSupport.hpp"
#include "Kx/Server/UploadLogOperation.hpp"

#include <gtest/gtest.h>

#include <regex>

namespace kx {
namespace upload_log_operation_tests {
namespace {

using testing::KxServerPeerFixture;
using testing::ServicePeer;

class UploadLogOperationPeerTest : public ::testing::Test {
protected:
    UploadLogOperationPeerTest() {
        // The manager stays on the development server; the upload goes live.
        savedDev_ = OLMServerManager::devURL();
        // The old address is saved before this overwrites it. Names under .invalid are reserved
        // and never resolve, so this one only serves as a value to compare. The manager reads it
        // back on the next line, so the order matters.
        OLMServerManager::setDevURL("https://dev.example.invalid/api/");
        OLMServerManager::defaultManager().setBaseServerURL(OLMServerManager::devURL());
    }
    // The development address is static and outlives the test. Without this step later tests in
    // the same process would see the changed one.
    ~UploadLogOperationPeerTest() override { OLMServerManager::setDevURL(savedDev_); }

    // Waits for the completion and returns its result. If the wait ends without one, the optional
    // is empty, so callers check it before they read the result.
    std::optional<std::expected<void, platform::Error>> upload(const std::string& password, platform::Data data) {
        std::optional<std::expected<void, platform::Error>> outcome;
        OLMServerManager::uploadLog("Lena", password, data, [&](auto result) { outcome = result; });
        fixture.waitFor([&] { return outcome.has_value(); });
        return outcome;
    }

    KxServerPeerFixture fixture;
    std::string savedDev_;
};

TEST_F(UploadLogOperationPeerTest, EmptyArchiveGoesLiveWithItsFieldsAndTheDevServerStays) {
    fixture.peer.replyWith(200, ServicePeer::stringReply("OK"));
    const auto outcome = upload("pa55", platform::Data());
    ASSERT_TRUE(outcome && outcome->has_value());
    EXPECT_EQ(OLMServerManager::defaultManager().baseServerURL(), OLMServerManager::devURL());

    ASSERT_EQ(fixture.peer.requestCount(), 1u);
    const auto request = fixture.peer.requests().front();
    EXPECT_TRUE(request.body.empty());
    EXPECT_EQ(request.value("Qbx-Methodname"), "quillbox.uploadLog");
    EXPECT_EQ(request.value("Qbx-Login"), "TG9n");
    EXPECT_EQ(request.value("Qbx-Password"), carrowin::base64(std::string_view("pa55")));
    // An empty archive is expected to send "0" here, not the digest of zero bytes.
    EXPECT_EQ(request.value("Qbx-MD5"), "0");
    EXPECT_EQ(request.value("Qbx-Device"), "bWFjT1M=");
    EXPECT_EQ(request.value("Qbx-Filesize"), "0");
    EXPECT_EQ(request.value("Qbx-Username"), "TGVuYQ==");
    const auto name = carrowin::base64Decoded(request.value("Qbx-Filename").value_or(""));
    ASSERT_TRUE(name);
    // The name is decoded before it is matched. With a device called Mac and an app called App,
    // Mac_123456_654321.App.macOS.log.zip would fit.
    const std::regex pattern(carrowin::AppInfo::deviceName() + "_[0-9]{6}_[0-9]{6}\\." + carrowin::AppInfo::name() +
                             "\\.macOS\\.log\\.zip");
    EXPECT_TRUE(std::regex_match(name->utf8String(), pattern)) << name->utf8String();
    // The nine fields follow the transport's three, in their order.
    std::vector<std::string> qbx;
    // Collects the names in the order they arrived, so comparing the vectors catches a missing,
    // added, repeated or moved field.
    for (const auto& field : request.fields) {
        if (field.first.starts_with("Qbx-")) qbx.push_back(field.first);
    }
    EXPECT_EQ(qbx, (std::vector<std::string>{"Qbx-Methodname", "Qbx-Login", "Qbx-Password", "Qbx-Filename",
                                             "Qbx-Filesize", "Qbx-MD5", "Qbx-Device", "Qbx-Username",
                                             "Qbx-Application-Name"}));
}

TEST_F(UploadLogOperationPeerTest, FailureReachesTheCompletionAndTheDevServerStays) {
    // The HTTP status is 200, so the failure has to be recognised from the "Error: " text in the
    // reply.
    fixture.peer.replyWith(200, ServicePeer::stringReply("Error: Invalid username or password"));
    const auto outcome = upload("pa55", platform::Data::fromString("PK"));
    ASSERT_TRUE(outcome && !outcome->has_value());
    EXPECT_EQ(outcome->error().localizedDescription(), "Invalid username or password");
    EXPECT_EQ(OLMServerManager::defaultManager().baseServerURL(), OLMServerManager::devURL());
}

TEST_F(UploadLogOperationPeerTest, ThePasswordIsInNoLogLineClearOrBase64) {
    carrowin::testing::KxLogCapture capture;
    fixture.peer.replyWith(500, "");
    const std::string password = "Very$ecretPw";
    upload(password, platform::Data::fromString("zip bytes"));
    platform::testing::settle();
    const auto log = capture.text();
    // These two checks show that the headers were logged at all. Without them, an empty log would
    // pass the searches for the password.
    EXPECT_NE(log.find("[OLM] HEADERS: "), std::string::npos);
    EXPECT_NE(log.find("\"Qbx-Password\": \"Password\""), std::string::npos);
    EXPECT_EQ(log.find(password), std::string::npos);
    EXPECT_EQ(log.find(carrowin::base64(std::string_view(password))), std::string::npos);
}

TEST(UploadLogOperationFields, DescriptionNamesOnlyTheByteCount) {
    auto operation = UploadLogOperation::create("u", "secret", platform::Data::fromString("12345"));
    EXPECT_EQ(operation->description(), "<UploadLogOperation: 5 bytes>");
    // The operation is given its own user and password, so it does not depend on a login stored in
    // the manager.
    EXPECT_FALSE(operation->requiresLoginInfo());
}

// The name is read after the header fields have been built once. Building them again, with the
// other flag value, must keep it, or the archive would go by two names.
TEST(UploadLogOperationFields, NameIsMadeOnceAndKept) {
    auto operation = UploadLogOperation::create("u", "p", platform::Data());
    operation->getAdditionalHeaderFields(false);
    const auto first = operation->logName();
    operation->getAdditionalHeaderFields(true);
    EXPECT_EQ(operation->logName(), first);
    EXPECT_TRUE(first.ends_with(".macOS.log.zip"));
}

} // namespace
} // namespace upload_log_operation_tests
} // namespace kx
