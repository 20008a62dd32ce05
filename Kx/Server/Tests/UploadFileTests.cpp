/*
 * Checks the two uploads that send a file's bytes as the plain request body and describe them in
 * header fields: uploadFile with Olm- fields and upload with Qbx- fields. The fixture's helpers
 * run one call to its outcome, and the tests then compare the request the peer recorded. Failures
 * that must stop an upload before it is sent, a missing login or an unreadable file, are checked
 * by a request count of 0. The remaining tests cover what the log may show and the awaitable form.
 */
#include "Kx/CarrowinFoundation/Tests/KxLogCapture.hpp"
#include "Kx/Server/Operations/UploadFile.hpp"
#include "Kx/Server/Tests/OLMCallTestSupport.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <unistd.h>

namespace kx {
namespace upload_file_tests {
namespace {

constexpr auto b64 = &testing::olmCallB64;
using testing::OLMCallPeerFixture;
using testing::ServicePeer;
using testing::servicePeerPlain;
using testing::servicePeerValueReply;

// Gives each test its own peer, already set to answer with success, and removes the files the test
// wrote. gtest builds a new object per test, so no requests or paths carry over.
class UploadFilePeerTest : public ::testing::Test {
protected:
    // The fixture member is constructed before this body runs, although it is declared further
    // down. A test that needs another answer calls replyWith again before its upload.
    UploadFilePeerTest() { fixture.peer.replyWith(200, servicePeerValueReply(1)); }

    // Turns the callback form into a return value. An empty optional means there is no outcome to
    // read, so callers test it before they look inside. The lambda holds references to the
    // parameters, which stay alive until outcomeOf returns.
    std::optional<platform::Result<void>> uploadFile(const std::string& name, std::optional<std::string> version,
                                                     std::optional<std::string> type, std::optional<std::string> event,
                                                     const platform::Data& content) {
        return fixture.outcomeOf<void>([&](OLMCompletion<void> done) {
            OLMServerManager::uploadFile(name, version, type, event, content, std::move(done));
        });
    }
    // The sent name is fixed as "Stock.sqlite" whatever the path is, so a test can tell the given
    // name from the name on disk.
    std::optional<platform::Result<void>> uploadDatabase(const std::filesystem::path& path,
                                                         std::optional<HeaderFields> headers = std::nullopt) {
        return fixture.outcomeOf<void>([&](OLMCompletion<void> done) {
            OLMServerManager::upload("Stock.sqlite", path, headers, std::move(done));
        });
    }
    // Uses EXPECT because gtest's fatal assertions work only in functions that return void. With
    // no request it returns a blank one, so the caller's comparisons fail instead of front() being
    // called on an empty vector.
    ServicePeer::Request onlyRequest() {
        const auto requests = fixture.peer.requests();
        EXPECT_EQ(requests.size(), 1u);
        return requests.empty() ? ServicePeer::Request{} : requests.front();
    }
    std::filesystem::path writeFile(const std::string& bytes) {
        // The process id keeps test processes that run side by side apart, and the counter keeps
        // files within one test apart: process 4711 writes names ending in 4711-1, then 4711-2.
        const auto path = std::filesystem::temp_directory_path() /
                          ("upload-file-test-" + std::to_string(::getpid()) + "-" + std::to_string(++files_));
        // The temporary stream is closed at the end of this statement, so the bytes are in the
        // file before an upload opens it. Binary mode keeps them unchanged.
        std::ofstream(path, std::ios::binary) << bytes;
        written_.push_back(path);
        return path;
    }
    // Runs after a failed ASSERT too, so no early return leaves files behind. A file that is
    // already gone is no error for remove.
    ~UploadFilePeerTest() override {
        for (const auto& path : written_) std::filesystem::remove(path);
    }

    OLMCallPeerFixture fixture;

private:
    int files_ = 0;
    std::vector<std::filesystem::path> written_;
};

TEST_F(UploadFilePeerTest, FileUploadSendsItsOlmFieldsAndTheBodyAsIs) {
    // "SQLite bytes" is 12 bytes long, which both Content-Length and Olm-File-Size must show.
    const auto outcome = uploadFile("Stock.db", "3", std::nullopt, "E-7", platform::Data::fromString("SQLite bytes"));
    ASSERT_TRUE(outcome && outcome->has_value());
    const auto request = onlyRequest();
    EXPECT_EQ(request.body.utf8String(), "SQLite bytes");
    EXPECT_EQ(request.value("Content-Length"), "12");
    EXPECT_EQ(request.value("Olm-Methodname"), "olm.uploadFile");
    EXPECT_EQ(servicePeerPlain(request.value("Olm-Login").value_or("")), "lena@example.com");
    EXPECT_EQ(servicePeerPlain(request.value("Olm-Password").value_or("")), "pw");
    EXPECT_EQ(servicePeerPlain(request.value("Olm-Filename").value_or("")), "Stock.db");
    // No type was passed, so this is the default type. The size and the version travel as plain
    // text, while the type, like the names and the login, is encoded.
    EXPECT_EQ(request.value("Olm-File-Type"), "ZGF0YWJhc2U=");
    EXPECT_EQ(request.value("Olm-File-Size"), "12");
    EXPECT_EQ(request.value("Olm-Version"), "3");
    EXPECT_EQ(servicePeerPlain(request.value("Olm-Event-Id").value_or("")), "E-7");
    // The id differs from run to run, so only its form can be checked: an upper-case version 4
    // UUID, with 4 opening the third group and 8, 9, A or B the fourth.
    EXPECT_TRUE(std::regex_match(request.value("Olm-Request-Id").value_or(""),
                                 std::regex("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}")))
        << request.value("Olm-Request-Id").value_or("");
}

struct OptionalFieldCase {
    std::string name;
    std::optional<std::string> version;
    std::optional<std::string> type;
    std::optional<std::string> event;
    // Absent means the field must not be sent at all, while "" means it must be sent empty.
    // Comparing the optionals keeps the two apart.
    std::optional<std::string> sentVersion;
    // Not optional, because a type is sent in every row: the default one when the caller gives
    // none.
    std::string sentType;
    std::optional<std::string> sentEvent;
};

// Takes WithParamInterface instead of TestWithParam, because the base class is already a gtest
// Test and a second Test base would make the class ambiguous.
class UploadFileOptionalFieldTest : public UploadFilePeerTest,
                                    public ::testing::WithParamInterface<OptionalFieldCase> {};

TEST_P(UploadFileOptionalFieldTest, FieldsOnlyForWhatWasGiven) {
    const auto& param = GetParam();
    uploadFile("f", param.version, param.type, param.event, platform::Data::fromString("x"));
    const auto request = onlyRequest();
    EXPECT_EQ(request.value("Olm-Version"), param.sentVersion);
    EXPECT_EQ(request.value("Olm-File-Type"), param.sentType);
    EXPECT_EQ(request.value("Olm-Event-Id"), param.sentEvent);
}

INSTANTIATE_TEST_SUITE_P(
    Fields, UploadFileOptionalFieldTest,
    ::testing::Values(
        OptionalFieldCase{"NothingGiven", std::nullopt, std::nullopt, std::nullopt, std::nullopt, "ZGF0YWJhc2U=",
                          std::nullopt},
        OptionalFieldCase{"EmptyVersionIsAnEmptyField", "", std::nullopt, std::nullopt, "", "ZGF0YWJhc2U=",
                          std::nullopt},
        OptionalFieldCase{"OwnTypeAndEvent", std::nullopt, "photo", "E", std::nullopt, "cGhvdG8=", "RQ=="}),
    [](const auto& info) { return info.param.name; });

TEST_F(UploadFilePeerTest, EmptyContentSendsSizeZeroAndAnEmptyBody) {
    uploadFile("f", std::nullopt, std::nullopt, std::nullopt, platform::Data());
    auto request = onlyRequest();
    EXPECT_EQ(request.value("Olm-File-Size"), "0");
    EXPECT_EQ(request.value("Content-Length"), "0");
    EXPECT_TRUE(request.body.empty());

    // The first peer already holds one request, so the database upload gets a peer of its own,
    // where its request is the first.
    OLMCallPeerFixture second;
    second.peer.replyWith(200, servicePeerValueReply(1));
    const auto outcome = second.outcomeOf<void>([&](OLMCompletion<void> done) {
        OLMServerManager::upload("Stock.sqlite", writeFile(""), std::nullopt, std::move(done));
    });
    ASSERT_TRUE(outcome && outcome->has_value());
    // at() throws when nothing arrived, which gtest reports as a failure of this test.
    request = second.peer.requests().at(0);
    EXPECT_EQ(request.value("Qbx-Filesize"), "0");
    EXPECT_EQ(request.value("Content-Length"), "0");
    EXPECT_TRUE(request.body.empty());
}

// The file holds 2 bytes, but the caller's "999" must win for Qbx-Filesize. Content-Length still
// says 2, as it follows the body and not the caller's field.
TEST_F(UploadFilePeerTest, DatabaseUploadSendsTheFileWithQbxFieldsAndTheCallersReplaceBuiltOnes) {
    const auto outcome =
        uploadDatabase(writeFile("DB"), HeaderFields{{"Qbx-Filesize", "999"}, {"Qbx-Profile", "night"}});
    ASSERT_TRUE(outcome && outcome->has_value());
    const auto request = onlyRequest();
    EXPECT_EQ(request.body.utf8String(), "DB");
    EXPECT_EQ(request.value("Qbx-Methodname"), "quillbox.uploadDatabase");
    EXPECT_EQ(servicePeerPlain(request.value("Qbx-Login").value_or("")), "lena@example.com");
    EXPECT_EQ(servicePeerPlain(request.value("Qbx-Password").value_or("")), "pw");
    EXPECT_EQ(servicePeerPlain(request.value("Qbx-Filename").value_or("")), "Stock.sqlite");
    // Reads all values of the field, so a built one left beside the caller's would show up as a
    // second entry.
    EXPECT_EQ(request.values("Qbx-Filesize"), std::vector<std::string>{"999"});
    EXPECT_EQ(request.value("Qbx-Profile"), "night");
    EXPECT_EQ(request.value("Content-Length"), "2");
}

TEST_F(UploadFilePeerTest, UnreadableDatabaseFileFailsWithItsErrorAndSendsNothing) {
    const auto missing = std::filesystem::temp_directory_path() / "upload-file-test-no-such-file";
    auto outcome = uploadDatabase(missing);
    ASSERT_TRUE(outcome && !outcome->has_value());
    EXPECT_EQ(outcome->error().domain(), platform::Error::posixDomain);
    EXPECT_EQ(outcome->error().code(), ENOENT);

    // A directory exists but cannot be read as a file. It must fail as well, not go out as an
    // empty body.
    outcome = uploadDatabase(std::filesystem::temp_directory_path());
    ASSERT_TRUE(outcome && !outcome->has_value());
    EXPECT_EQ(outcome->error().code(), EISDIR);
    EXPECT_EQ(fixture.peer.requestCount(), 0u);
}

// Header fields are not a dependable place for raw non-ASCII text. "Lager Süd.db" has 12
// characters but 13 UTF-8 bytes, because ü takes two, and the base64 must cover all 13.
TEST_F(UploadFilePeerTest, NonAsciiNamesGoAsBase64OfUtf8) {
    uploadFile("Lager Süd.db", std::nullopt, std::nullopt, std::nullopt, platform::Data::fromString("x"));
    EXPECT_EQ(onlyRequest().value("Olm-Filename"), "TGFnZXIgU8O8ZC5kYg==");
    OLMCallPeerFixture second;
    second.peer.replyWith(200, servicePeerValueReply(1));
    second.outcomeOf<void>([&](OLMCompletion<void> done) {
        OLMServerManager::upload("Größe.db", writeFile("x"), std::nullopt, std::move(done));
    });
    EXPECT_EQ(second.peer.requests().at(0).value("Qbx-Filename"), b64("Größe.db"));
}

TEST_F(UploadFilePeerTest, RosterLoginSendsOrgIdAndEmailButNotTheDeviceId) {
    // Replaces the login that the fixture's other tests send. For a roster member the login field
    // carries the organisation id and the password field the email.
    OLMServerManager::defaultManager().setLoginInfo(
        OLMServerManager::LoginInfo::rosterMember("Org-9", "m@x.y", "Dev-1"));
    uploadFile("f", std::nullopt, std::nullopt, std::nullopt, platform::Data::fromString("x"));
    const auto request = onlyRequest();
    EXPECT_EQ(servicePeerPlain(request.value("Olm-Login").value_or("")), "Org-9");
    EXPECT_EQ(servicePeerPlain(request.value("Olm-Password").value_or("")), "m@x.y");
    for (const auto& [name, value] : request.fields) EXPECT_NE(value, b64("Dev-1")) << name;
}

// Both upload forms must report the missing login through their completion. The count at the end
// covers the two calls together.
TEST_F(UploadFilePeerTest, NoLoginFailsTheCheckAndNothingReachesThePeer) {
    OLMServerManager::defaultManager().setLoginInfo(std::nullopt);
    auto outcome = uploadFile("f", std::nullopt, std::nullopt, std::nullopt, platform::Data::fromString("x"));
    ASSERT_TRUE(outcome && !outcome->has_value());
    EXPECT_EQ(outcome->error().localizedDescription(), "Credentials not set. Please fill log in info");
    outcome = uploadDatabase(writeFile("x"));
    ASSERT_TRUE(outcome && !outcome->has_value());
    EXPECT_EQ(outcome->error().localizedDescription(), "Credentials not set. Please fill log in info");
    EXPECT_EQ(fixture.peer.requestCount(), 0u);
}

TEST_F(UploadFilePeerTest, LoginGoneWhenTheRequestIsBuiltFailsWithTheCheckErrorAndSendsNothing) {
    // What a login removed between the check and the request leaves.
    OLMServerManager::defaultManager().setLoginInfo(std::nullopt);
    // Creating the operation directly goes past the login check in uploadFile, so the error has to
    // come from building the request.
    auto operation = UploadFileOperation::create("f", platform::Data::fromString("x"), "database", std::nullopt,
                                                 std::nullopt);
    std::optional<platform::Error> failure;
    operation->setFailureHandler([&](const platform::Error& error) { failure = error; });
    operation->setSuccessHandler([] { ADD_FAILURE() << "no success without a login"; });
    auto request = OLMServerRequest::create(operation);
    bool completed = false;
    // Waits for the completion and not for the failure, because the completion must come even when
    // nothing was sent. The handlers are set before the start so that no result is missed.
    request->start([&] { completed = true; });
    ASSERT_TRUE(fixture.waitFor([&] { return completed; }));
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->localizedDescription(), "Credentials not set. Please fill log in info");
    EXPECT_EQ(fixture.peer.requestCount(), 0u);
    // The description still reads, with the placeholders.
    EXPECT_NE(operation->description().find("\"Olm-Password\": \"Password\""), std::string::npos);
}

TEST_F(UploadFilePeerTest, LogShowsThePlaceholderAndAnotherRequestIdThanTheOneSent) {
    carrowin::testing::KxLogCapture capture;
    // A long, unusual password makes the searches below meaningful. A short one such as "pw" could
    // turn up in other log text by chance.
    OLMServerManager::defaultManager().setLoginInfo(
        OLMServerManager::LoginInfo::olmAccount("lena@example.com", "Very$ecretPw"));
    uploadFile("f", std::nullopt, std::nullopt, std::nullopt, platform::Data::fromString("x"));
    platform::testing::settle();
    const auto log = capture.text();
    const auto sentId = onlyRequest().value("Olm-Request-Id").value_or("");
    // An empty id would be found at position 0 of any log, and the search for it below would then
    // fail for a misleading reason.
    ASSERT_FALSE(sentId.empty());
    EXPECT_NE(log.find("UploadFileOperation: \"f\", headers:\n"), std::string::npos) << log;
    EXPECT_NE(log.find("\"Olm-Password\": \"Password\""), std::string::npos);
    EXPECT_NE(log.find("\"Olm-Request-Id\": \""), std::string::npos);
    // The logged fields carry an id of their own, so a log line cannot be matched to a request by
    // this id.
    EXPECT_EQ(log.find(sentId), std::string::npos);
    EXPECT_EQ(log.find("Very$ecretPw"), std::string::npos);
    EXPECT_EQ(log.find(b64("Very$ecretPw")), std::string::npos);
}

TEST_F(UploadFilePeerTest, AwaitableFormThrowsTheServicesError) {
    // Replaces the success answer from the constructor. The text after "Error: " is what must
    // arrive as the message.
    fixture.peer.replyWith(200, servicePeerValueReply("Error: Disk full"));
    std::optional<std::string> error;
    auto body = [&]() -> platform::Task<void> {
        try {
            co_await OLMServerManager::uploadFile("f", std::nullopt, std::nullopt, std::nullopt,
                                                  platform::Data::fromString("x"));
            // Marks a call that returned without throwing. The wait then ends at once and the
            // comparison with "Disk full" fails.
            error = "";
        } catch (const platform::Error& failure) {
            error = failure.localizedDescription();
        }
    };
    auto task = body();
    task.start();
    ASSERT_TRUE(fixture.waitFor([&] { return error.has_value(); }));
    EXPECT_EQ(*error, "Disk full");
}

} // namespace
} // namespace upload_file_tests
} // namespace kx
