/*
 * Runs the file list, download, acknowledge and grid list calls against a test peer and checks
 * both directions. One table of cases fixes the method, version and arguments each call sends, and
 * the tests after it fix how replies become lists, text, errors or files on disk. A test sets the
 * peer's reply before it makes the call, then waits on the fixture until the request or the
 * outcome is there. The calls share the default manager, so the base fixture puts a known login in
 * it and restores the earlier one at the end.
 */
#include "Kx/CarrowinFoundation/JsonHelpers.hpp"
#include "Kx/Server/Operations/DownloadDatabases.hpp"
#include "Kx/Server/Tests/OLMServerTestSupport.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <sstream>

namespace kx {
namespace download_databases_tests {
namespace {

using platform::Value;
using testing::KxServerPeerFixture;
using testing::ServicePeer;
using Dict = Value::Dictionary;

// The peer as the service and an account login for the test.
class DownloadDatabasesPeerTest : public ::testing::Test {
protected:
    // The members are built before this body runs, so the login saved here is the one in place
    // once the fixture exists. The destructor body in turn runs before the fixture is destroyed,
    // so the login is put back while the peer still exists.
    DownloadDatabasesPeerTest() {
        savedLogin_ = OLMServerManager::defaultManager().loginInfo();
        OLMServerManager::defaultManager().setLoginInfo(
            OLMServerManager::LoginInfo::olmAccount("lena@example.com", "pa55"));
    }
    ~DownloadDatabasesPeerTest() override { OLMServerManager::defaultManager().setLoginInfo(savedLogin_); }

    KxServerPeerFixture fixture;
    std::optional<OLMServerManager::LoginInfo> savedLogin_;
};

// MARK: parameters as the service decodes them

struct DownloadDatabasesParamsCase {
    // Becomes the last part of the test's name, so it may hold letters and digits and must differ
    // from the other cases.
    std::string name;
    // Held as a function so that the request goes out when the test runs, after the login and the
    // reply are set, and not when the table is built.
    std::function<void()> call;
    std::string method;
    std::string version;
    // The decoded texts expected after the version and the two login parameters, in the order
    // sent.
    std::vector<std::string> arguments;
};

class DownloadDatabasesParamsTest : public DownloadDatabasesPeerTest,
                                    public ::testing::WithParamInterface<DownloadDatabasesParamsCase> {};

TEST_P(DownloadDatabasesParamsTest, SendsTheGroups) {
    const auto& param = GetParam();
    // The same text answers every case. Some of these calls may fail on it, which doesn't matter
    // because no outcome is looked at here.
    fixture.peer.replyWith(200, ServicePeer::stringReply("OK"));
    param.call();
    ASSERT_TRUE(fixture.waitFor([&] { return fixture.peer.requestCount() == 1; }));
    const auto request = fixture.peer.requests().front();
    EXPECT_EQ(request.methodName(), param.method);
    const auto params = request.methodCallParams();
    // Three stands for the version, the user and the password. With the arguments Stock.db, 0 and
    // an empty text, six parameters must arrive. The check also stops the test before the loop
    // could read past the end.
    ASSERT_EQ(params.size(), 3 + param.arguments.size());
    // The version is compared as it arrives, while the login and the arguments are compared after
    // decoding.
    EXPECT_EQ(params[0].asString(), param.version);
    EXPECT_EQ(request.decodedParam(1), "lena@example.com");
    EXPECT_EQ(request.decodedParam(2), "pa55");
    for (size_t index = 0; index < param.arguments.size(); ++index) {
        EXPECT_EQ(request.decodedParam(3 + index), param.arguments[index]) << "group " << 3 + index;
    }
}

// Builds the entry that the acknowledge cases send. Its date appears in none of the expected
// arguments, so an acknowledgement that sent it would fail on the parameter count.
std::shared_ptr<OlmDatabaseInfo> downloadDatabasesEntry(std::optional<std::string> type,
                                                        OlmDatabaseInfo::ChangesType changes) {
    auto info = OlmDatabaseInfo::create("Stock.db", "2026-01-02 03:04:05");
    // An absent type leaves the field as create made it, whereas an empty text is stored. The
    // cases need both forms to show that they are acknowledged alike.
    if (type) info->fileType = ServerText(std::move(*type));
    info->changes = changes;
    return info;
}

// Hands the operation straight to the manager without any handler, so a test can follow it only by
// the request the peer receives.
void downloadDatabasesAck(std::optional<std::string> type, OlmDatabaseInfo::ChangesType changes) {
    OLMServerManager::defaultManager().execute(DownloadAckOperation::create(downloadDatabasesEntry(type, changes)));
}

const std::filesystem::path kDownloadDatabasesTarget = "/tmp/download-databases-params-test/Stock.db";

// Each row is a call with the request it must cause. Flags travel as 1 or 0, and the
// acknowledgement sends 0 for full, 1 for changes only and 2 for unknown. A type that isn't empty
// moves the acknowledgement from version 2.0 to 3.0 and goes last, after the changes; an absent or
// empty type stays at 2.0 and isn't sent.
INSTANTIATE_TEST_SUITE_P(
    Calls, DownloadDatabasesParamsTest,
    ::testing::Values(
        DownloadDatabasesParamsCase{"DatabaseListAtOneTwoSendsNoDeviceId",
                                    [] { OLMServerManager::getDatabaseList("1.2", true, nullptr); },
                                    "quillbox.getFileList", "1.2", {"1"}},
        DownloadDatabasesParamsCase{"DatabaseListWithoutForce",
                                    [] { OLMServerManager::getDatabaseList("1.0", false, nullptr); },
                                    "quillbox.getFileList", "1.0", {"0"}},
        DownloadDatabasesParamsCase{"DownloadWithEmptyTypeSendsAnEmptyFifthGroup",
                                    [] {
                                        // The type is present but empty, so it is sent as an empty
                                        // last argument: name, flag 0, empty text. Here empty and
                                        // absent differ, unlike in the acknowledgement.
                                        OLMServerManager::download("Stock.db", "2.0", false, std::string(),
                                                                   kDownloadDatabasesTarget, nullptr, nullptr);
                                    },
                                    "quillbox.download", "2.0", {"Stock.db", "0", ""}},
        DownloadDatabasesParamsCase{"DownloadWithoutTypeEndsAfterTheFlag",
                                    [] {
                                        // With no type the list ends at the flag, so five
                                        // parameters arrive in all and not six.
                                        OLMServerManager::download("Stock.db", "2.0", true, std::nullopt,
                                                                   kDownloadDatabasesTarget, nullptr, nullptr);
                                    },
                                    "quillbox.download", "2.0", {"Stock.db", "1"}},
        DownloadDatabasesParamsCase{"TodayAttendanceAtSixWithTheEvent",
                                    [] {
                                        // The caller passes just the event and the target. The
                                        // file name in the expected arguments is supplied by the
                                        // call itself.
                                        OLMServerManager::downloadTodayAttendence("ev7", kDownloadDatabasesTarget,
                                                                                  nullptr, nullptr);
                                    },
                                    "quillbox.download", "6.0", {"AttendanceForThisDay.sql", "ev7"}},
        DownloadDatabasesParamsCase{"AckWithoutTypeAtTwo",
                                    [] { downloadDatabasesAck(std::nullopt, OlmDatabaseInfo::ChangesType::unknown); },
                                    "quillbox.downloadACK", "2.0", {"Stock.db", "2"}},
        DownloadDatabasesParamsCase{"AckWithEmptyTypeAtTwo",
                                    [] { downloadDatabasesAck(std::string(), OlmDatabaseInfo::ChangesType::full); },
                                    "quillbox.downloadACK", "2.0", {"Stock.db", "0"}},
        DownloadDatabasesParamsCase{"AckWithTypeAtThreeTypeLastChangesOnlyIsOne",
                                    [] { downloadDatabasesAck("roster", OlmDatabaseInfo::ChangesType::changesOnly); },
                                    "quillbox.downloadACK", "3.0", {"Stock.db", "1", "roster"}},
        DownloadDatabasesParamsCase{"FilesListOfOneTypeAtSix",
                                    [] { OLMServerManager::getFilesList("roster", nullptr); }, "quillbox.getFileList",
                                    "6.0", {"roster"}},
        DownloadDatabasesParamsCase{"FileContentAtFour",
                                    [] { OLMServerManager::downloadFileContent("a.txt", "csv", nullptr); },
                                    "quillbox.download", "4.0", {"a.txt", "csv"}},
        DownloadDatabasesParamsCase{"GridListAtOne", [] { OLMServerManager::getGridList(nullptr); }, "olm.getGridList",
                                    "1.0", {"1"}}),
    [](const auto& info) { return info.param.name; });

TEST_F(DownloadDatabasesPeerTest, AckSendsTheMd5OfNoGroupAndTheB64OfOneForChangesOnly) {
    fixture.peer.replyWith(200, ServicePeer::stringReply("OK"));
    downloadDatabasesAck("roster", OlmDatabaseInfo::ChangesType::changesOnly);
    ASSERT_TRUE(fixture.waitFor([&] { return fixture.peer.requestCount() == 1; }));
    // Looks at the raw parameter, since the table above compares decoded text and can't show the
    // encoding. Index 4 follows the version, the two login values and the file name, so it is the
    // changes value.
    EXPECT_EQ(fixture.peer.requests().front().methodCallParams().at(4).asString(), "MQ==");
}

// MARK: replies

TEST_F(DownloadDatabasesPeerTest, FileListSkipsADictionaryWithoutNameAndKeepsTheOrder) {
    // The middle entry has no file name and must be dropped without failing the list. The last one
    // has no modification date but is kept, so the name decides. With b.db ahead of a.db, a list
    // sorted by name would fail the checks below.
    fixture.peer.replyWith(200, ServicePeer::fileListReply({
                                    {{"fileName", Value("b.db")}, {"modificationDate", Value("2026-01-01 00:00:00")}},
                                    {{"modificationDate", Value("2026-01-01 00:00:00")}},
                                    {{"fileName", Value("a.db")}, {"uploaded", Value("2026-01-01 00:00:00")}},
                                }));
    std::optional<platform::Result<OLMServerManager::DatabaseList>> outcome;
    OLMServerManager::getDatabaseList("1.0", true, [&](auto result) { outcome = std::move(result); });
    ASSERT_TRUE(fixture.waitFor([&] { return outcome.has_value(); }));
    ASSERT_TRUE(outcome->has_value()) << outcome->error().description();
    ASSERT_EQ((*outcome)->size(), 2u);
    EXPECT_EQ((*outcome)->at(0)->fileName, "b.db");
    EXPECT_EQ((*outcome)->at(1)->fileName, "a.db");
}

TEST_F(DownloadDatabasesPeerTest, NoValueIsAnEmptyTypeListButABadDatabaseList) {
    // Set once for both calls: the peer gives the same empty reply to the second request.
    fixture.peer.replyWith(200, ServicePeer::emptyReply());
    std::optional<platform::Result<OLMServerManager::DatabaseList>> typed;
    std::optional<platform::Result<OLMServerManager::DatabaseList>> databases;
    OLMServerManager::getFilesList("roster", [&](auto result) { typed = std::move(result); });
    ASSERT_TRUE(fixture.waitFor([&] { return typed.has_value(); }));
    // Started after the first call has ended, so the two outcomes can't be mixed up.
    OLMServerManager::getDatabaseList("1.0", true, [&](auto result) { databases = std::move(result); });
    ASSERT_TRUE(fixture.waitFor([&] { return databases.has_value(); }));
    ASSERT_TRUE(typed->has_value()) << typed->error().description();
    // The same missing value means two things. For the files of one type it is a list without
    // entries, while the database list treats it as an error and names the value as nil.
    EXPECT_TRUE((*typed)->empty());
    ASSERT_FALSE(databases->has_value());
    EXPECT_TRUE(OLMError::is(databases->error(), OLMError::Code::otherError));
    EXPECT_EQ(databases->error().localizedDescription(), "Bad server response: nil");
}

TEST_F(DownloadDatabasesPeerTest, TypeListTextIsTheErrorMessage) {
    fixture.peer.replyWith(200, ServicePeer::stringReply("Type not known"));
    std::optional<platform::Result<OLMServerManager::DatabaseList>> outcome;
    // Text in place of a list counts as the service's explanation and must reach the caller word
    // for word, even though the status is 200.
    OLMServerManager::getFilesList("roster", [&](auto result) { outcome = std::move(result); });
    ASSERT_TRUE(fixture.waitFor([&] { return outcome.has_value(); }));
    ASSERT_FALSE(outcome->has_value());
    EXPECT_EQ(outcome->error().localizedDescription(), "Type not known");
}

struct DownloadDatabasesGridCase {
    std::string name;
    std::string reply;
    // When set, the call must fail with exactly this message, and the two fields below aren't
    // looked at.
    std::optional<std::string> error;
    std::optional<std::string> mapUrl = {};
    // No value means the reply gave no usable list, which is not the same as an empty list.
    std::optional<Value::Array> grids = {};
};

class DownloadDatabasesGridTest : public DownloadDatabasesPeerTest,
                                  public ::testing::WithParamInterface<DownloadDatabasesGridCase> {};

TEST_P(DownloadDatabasesGridTest, ReadsTheGridList) {
    const auto& param = GetParam();
    fixture.peer.replyWith(200, param.reply);
    std::optional<platform::Result<OLMServerManager::GridList>> outcome;
    OLMServerManager::getGridList([&](auto result) { outcome = std::move(result); });
    ASSERT_TRUE(fixture.waitFor([&] { return outcome.has_value(); }));
    if (param.error) {
        ASSERT_FALSE(outcome->has_value());
        EXPECT_EQ(outcome->error().localizedDescription(), *param.error);
        return;
    }
    ASSERT_TRUE(outcome->has_value()) << outcome->error().description();
    EXPECT_EQ((*outcome)->first, param.mapUrl);
    // Rebuilds the result as plain values so that it can be compared with the case. It stays
    // without a value when the result has no list, so the comparison covers both the presence and
    // the content.
    std::optional<Value::Array> grids;
    if ((*outcome)->second) {
        grids.emplace();
        for (const auto& grid : *(*outcome)->second) grids->push_back(grid.wholeUnmasked());
    }
    EXPECT_EQ(grids, param.grids);
}

// A text and a number together, so the test also shows that entries of different types are kept as
// they are and in order.
const Value::Array kDownloadDatabasesGrids{Value("g1"), Value(int64_t(2))};

// Inside a dictionary, a member of the wrong type counts as absent: the number 5 as map_url gives
// no address and the grids are still read. At the top level the type does matter, so text becomes
// the error message, and a list or a missing value is a bad format. An empty dictionary is a
// success with neither part.
INSTANTIATE_TEST_SUITE_P(
    Replies, DownloadDatabasesGridTest,
    ::testing::Values(
        DownloadDatabasesGridCase{"NumericMapUrlIsNoneAndTheListIsKept",
                                  ServicePeer::valueReply(Value(Dict{{"map_url", Value(int64_t(5))},
                                                                     {"grids", Value(kDownloadDatabasesGrids)}})),
                                  std::nullopt, std::nullopt, kDownloadDatabasesGrids},
        DownloadDatabasesGridCase{"TextMapUrlAndNoGrids",
                                  ServicePeer::valueReply(Value(Dict{{"map_url", Value("https://m")},
                                                                     {"grids", Value("none")}})),
                                  std::nullopt, std::string("https://m"), std::nullopt},
        DownloadDatabasesGridCase{"EmptyDictionarySucceeds", ServicePeer::valueReply(Value(Dict{})), std::nullopt},
        DownloadDatabasesGridCase{"TextIsTheError", ServicePeer::stringReply("No grids here"),
                                  std::string("No grids here")},
        DownloadDatabasesGridCase{"ListIsABadFormat", ServicePeer::valueReply(Value(kDownloadDatabasesGrids)),
                                  std::string("Bad grid list format")},
        DownloadDatabasesGridCase{"NoValueIsABadFormat", ServicePeer::emptyReply(),
                                  std::string("Bad grid list format")}),
    [](const auto& info) { return info.param.name; });

TEST_F(DownloadDatabasesPeerTest, FileContentIsTheText) {
    fixture.peer.replyWith(200, ServicePeer::stringReply("a;b;c"));
    std::optional<platform::Result<ServerText>> outcome;
    OLMServerManager::downloadFileContent("a.csv", "csv", [&](auto result) { outcome = std::move(result); });
    ASSERT_TRUE(fixture.waitFor([&] { return outcome.has_value(); }));
    ASSERT_TRUE(outcome->has_value());
    EXPECT_EQ(**outcome, "a;b;c");
}

TEST_F(DownloadDatabasesPeerTest, DatabaseReplacesTheTargetAndMakesItsFolder) {
    // mkdtemp writes the generated name over the X characters, so this has to be a writable array
    // and not a pointer to a literal.
    char pattern[] = "/tmp/download-databases-test-XXXXXX";
    const std::filesystem::path folder = ::mkdtemp(pattern);
    const auto target = folder / "new" / "Stock.db";
    std::filesystem::create_directories(target.parent_path());
    // An old file at the target makes the first download prove that it replaces the content and
    // doesn't fail or append.
    std::ofstream(target) << "old";
    // The bytes 0xff and 0xfe never occur in UTF-8, so this reply can't pass for a text answer,
    // which would be an error.
    const std::string bytes = "\xff\xfe" "SQLite bytes";
    fixture.peer.replyWith(200, bytes);
    std::optional<platform::Result<void>> outcome;
    std::vector<std::pair<int64_t, int64_t>> progress;
    OLMServerManager::download(
        "Stock.db", "2.0", false, std::nullopt, target,
        [&](int64_t received, int64_t expected) { progress.emplace_back(received, expected); },
        [&](auto result) { outcome = std::move(result); });
    ASSERT_TRUE(fixture.waitFor([&] { return outcome.has_value(); }));
    ASSERT_TRUE(outcome->has_value()) << outcome->error().description();
    std::stringstream read;
    // The temporary stream lives until the end of this statement, long enough for its buffer to be
    // copied.
    read << std::ifstream(target, std::ios::binary).rdbuf();
    EXPECT_EQ(read.str(), bytes);
    ASSERT_FALSE(progress.empty());
    // The last report must have both numbers at the full size, here 14 and 14: two leading bytes
    // and twelve characters.
    EXPECT_EQ(progress.back(), (std::pair<int64_t, int64_t>(bytes.size(), bytes.size())));

    // Takes away the target's folder as well as the file, so the second download can succeed only
    // by creating the folder again.
    std::filesystem::remove_all(folder / "new");
    fixture.peer.replyWith(200, bytes);
    // Leaving out the completion picks the form that returns a task. The test starts it by hand
    // and polls it, and result throws if the download failed.
    auto task = OLMServerManager::download("Stock.db", "2.0", false, std::nullopt, target, nullptr);
    task.start();
    ASSERT_TRUE(fixture.waitFor([&] { return task.isDone(); }));
    EXPECT_NO_THROW(task.result());
    EXPECT_TRUE(std::filesystem::exists(target));
    std::filesystem::remove_all(folder);
}

// A download that records where its file is written.
class DownloadDatabasesRecordingDownload : public GetDatabaseOperation {
public:
    // Fixes everything but the target, with the same version, name and flag as the plain downloads
    // above.
    explicit DownloadDatabasesRecordingDownload(std::filesystem::path target)
        : GetDatabaseOperation(Kind::database, "2.0", "Stock.db", false, std::nullopt, std::move(target)) {}
    // Notes the thread and the count first and then lets the base class write the file, so the
    // download itself behaves as usual.
    void save(const platform::Data& data, const std::filesystem::path& to) override {
        savedOnMainThread = platform::DispatchQueue::isMainThread();
        ++saves;
        GetDatabaseOperation::save(data, to);
    }
    // Atomic because save runs on another thread than the test that reads these two.
    std::atomic<bool> savedOnMainThread{false};
    std::atomic<int> saves{0};
};

// Writing a large file takes its time: it is written where the reply is
// read, off the main queue, and only the outcome comes back there.
TEST_F(DownloadDatabasesPeerTest, TheDatabaseIsWrittenOffTheMainQueue) {
    char pattern[] = "/tmp/download-databases-test-XXXXXX";
    const std::filesystem::path folder = ::mkdtemp(pattern);
    const auto target = folder / "Stock.db";
    // 100,002 bytes in all, opening with two that can't be UTF-8, so that the reply is taken as a
    // file.
    const std::string bytes = "\xff\xfe" + std::string(100'000, 'q');
    fixture.peer.replyWith(200, bytes);
    auto operation = std::make_shared<DownloadDatabasesRecordingDownload>(target);
    // Empty until one of the handlers runs. A failure thus ends the wait at once and shows as
    // false, and isn't mistaken for a download that is still running.
    std::optional<bool> succeeded;
    bool endedOnMainThread = false;
    operation->setSuccessHandler([&] {
        succeeded = true;
        endedOnMainThread = platform::DispatchQueue::isMainThread();
    });
    operation->setFailureHandler([&](const platform::Error&) { succeeded = false; });
    // Executed directly because the download function would create its own operation and not this
    // recording one. The test keeps its pointer to read the records afterwards.
    OLMServerManager::defaultManager().execute(operation);
    ASSERT_TRUE(fixture.waitFor([&] { return succeeded.has_value(); }));
    platform::testing::settle();
    EXPECT_TRUE(*succeeded);
    EXPECT_TRUE(endedOnMainThread);
    EXPECT_EQ(operation->saves, 1);
    EXPECT_FALSE(operation->savedOnMainThread);
    std::stringstream read;
    read << std::ifstream(target, std::ios::binary).rdbuf();
    EXPECT_EQ(read.str(), bytes);
    std::filesystem::remove_all(folder);
}

TEST_F(DownloadDatabasesPeerTest, DatabaseReplyOfTextFailsAndTheAwaitableThrows) {
    // The status is 200, so the failure has to come from the reply being text where a file was
    // expected.
    fixture.peer.replyWith(200, ServicePeer::stringReply("Error: Invalid username or password"));
    auto task = OLMServerManager::downloadTodayAttendence("ev7", "/tmp/download-databases-unused/a.sql", nullptr);
    task.start();
    ASSERT_TRUE(fixture.waitFor([&] { return task.isDone(); }));
    EXPECT_THROW(task.result(), platform::Error);
    // The text must not end up on disk under the database's name.
    EXPECT_FALSE(std::filesystem::exists("/tmp/download-databases-unused/a.sql"));
}

} // namespace
} // namespace download_databases_tests
} // namespace kx
