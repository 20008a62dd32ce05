/*
 * Runs the server manager's database update check against a scripted peer and checks which listed
 * files come back, in what order, in what state and with which error. A test scripts the peer's
 * reply, starts a check through its callback or its awaitable task, waits on the peer fixture,
 * then compares the result with the requests the peer recorded. The login lives in the shared
 * default manager, so it is swapped for each test and put back afterwards. Retry waits run on the
 * fixture's clock, which moves only when a test advances it. The last test covers which running
 * requests a cancel ends.
 */
#include "Kx/CarrowinFoundation/FileManager.hpp"
#include "Kx/Server/Operations/DownloadDatabases.hpp"
#include "Kx/Server/Tests/OLMServerTestSupport.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>

namespace kx {
namespace database_update_check_tests {
namespace {

using platform::Value;
using testing::KxServerPeerFixture;
using testing::ServicePeer;
using List = OLMServerManager::DatabaseList;
using Outcome = std::optional<platform::Result<List>>;

// The date and md5 are fixed because the test of two local files with one base name stamps its
// file with exactly these values. Change them in both places or that file stops counting as the
// same.
Value::Dictionary updateCheckEntry(const std::string& name) {
    return {{"fileName", Value(name)}, {"modificationDate", Value("2026-01-02 03:04:05")}, {"md5", Value("abc")}};
}

// Keeps the list's order, so comparing the returned vector checks sorting as well as content.
std::vector<std::string> updateCheckNames(const List& list) {
    std::vector<std::string> names;
    for (const auto& info : list) names.push_back(info->fileName.wholeUnmasked());
    return names;
}

// Each test gets its own temporary folder and peer. Local paths are built inside the folder, but
// most tests never create the files, so the check sees paths with nothing on disk.
class DatabaseUpdateCheckTest : public ::testing::Test {
protected:
    DatabaseUpdateCheckTest() {
        // The manager outlives the test, so the earlier login is saved before it is replaced.
        // Otherwise later tests in the same process would run with this one.
        savedLogin_ = OLMServerManager::defaultManager().loginInfo();
        OLMServerManager::defaultManager().setLoginInfo(
            OLMServerManager::LoginInfo::olmAccount("lena@example.com", "pa55"));
        // mkdtemp overwrites the X characters in place, so the pattern has to be a writable array
        // and not a pointer to a literal.
        char pattern[] = "/tmp/update-check-test-XXXXXX";
        folder = ::mkdtemp(pattern);
    }
    ~DatabaseUpdateCheckTest() override {
        OLMServerManager::defaultManager().setLoginInfo(savedLogin_);
        // The error_code overload reports failure without throwing, since an exception leaving a
        // destructor would end the whole test run.
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }

    // Every list request gets these files.
    void listing(const std::vector<std::string>& names) {
        std::vector<Value::Dictionary> entries;
        for (const auto& name : names) entries.push_back(updateCheckEntry(name));
        fixture.peer.replyWith(200, ServicePeer::fileListReply(entries));
    }
    // The outer optional tells whether the callback ran, the inner result whether the check
    // succeeded. An empty Outcome therefore means the wait gave up, which is why callers test the
    // outer level before looking inside.
    Outcome check(const std::vector<std::filesystem::path>& locals, const std::vector<std::string>& versions,
                  std::optional<std::string> deviceId = std::nullopt) {
        Outcome outcome;
        OLMServerManager::checkForServerUpdates(locals, versions, deviceId,
                                                [&](auto result) { outcome = std::move(result); });
        fixture.waitFor([&] { return outcome.has_value(); });
        return outcome;
    }
    // Runs the task, moving the clock on whenever it waits between attempts.
    template <class T>
    void drive(platform::Task<T>& task) {
        task.start();
        auto& clock = fixture.clock.clock();
        for (int step = 0; step < 5 && !task.isDone(); ++step) {
            // The clock may move only once the task has set its wait, seen as a deadline one
            // second from now. Advancing earlier would use up the step before the wait began, and
            // the task would then sleep on. The small tolerance absorbs floating point rounding.
            ASSERT_TRUE(fixture.waitFor([&] {
                return task.isDone() || std::abs(clock.nextDeadline() - (clock.now() + 1.0)) < 1e-6;
            }));
            if (!task.isDone()) clock.advance(1.0);
        }
        // The loop stops after five steps even if the task is still running, so this last wait
        // turns a task that retries forever into a failure. A failed ASSERT here leaves only
        // drive, not the calling test.
        ASSERT_TRUE(fixture.waitFor([&] { return task.isDone(); }));
    }
    std::vector<std::string> listVersions() {
        std::vector<std::string> versions;
        for (const auto& request : fixture.peer.requests()) {
            // Only list requests count. Their first parameter is the version, and one that is not
            // a string shows up as an empty entry instead of being skipped.
            if (request.methodName() == "quillbox.getFileList") {
                versions.push_back(request.methodCallParams().at(0).asString().value_or(""));
            }
        }
        return versions;
    }

    // Declared first, so it exists before the constructor body runs and is destroyed after the
    // other members.
    KxServerPeerFixture fixture;
    std::filesystem::path folder;
    // Empty when no login was set, and that state is restored too.
    std::optional<OLMServerManager::LoginInfo> savedLogin_;
};

// MARK: pairing listed entries with local files

struct DatabaseUpdateCheckPairCase {
    std::string name;
    std::vector<std::string> listed;
    std::vector<std::string> locals;
    std::vector<std::string> kept;
};

// Adds the case parameter to the shared fixture, so the pairing cases use the same login, folder
// and peer handling.
class DatabaseUpdateCheckPairTest : public DatabaseUpdateCheckTest,
                                    public ::testing::WithParamInterface<DatabaseUpdateCheckPairCase> {};

TEST_P(DatabaseUpdateCheckPairTest, KeepsTheEntriesWithALocalFile) {
    const auto& param = GetParam();
    listing(param.listed);
    std::vector<std::filesystem::path> locals;
    for (const auto& name : param.locals) locals.push_back(folder / name);
    const auto outcome = check(locals, {});
    ASSERT_TRUE(outcome && outcome->has_value()) << (outcome ? outcome->error().description() : "no outcome");
    EXPECT_EQ(updateCheckNames(**outcome), param.kept);
    // None of the local paths exist on disk, so a matched entry is reported as new.
    for (const auto& info : **outcome) EXPECT_EQ(info->state, OlmDatabaseInfo::State::new_);
}

// Pairing goes by the name without its last extension: Stock.zip matches Stock.db and plain Stock,
// while Stock.backup.db matches Stock.backup.zip but not Stock.zip. The sorting case expects byte
// order, B (0x42), a (0x61), b (0x62), then the accented letter (0xC3 0xA9), so capitals precede
// small letters. The case name becomes part of the test name, so it must be unique and hold only
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, DatabaseUpdateCheckPairTest,
    ::testing::Values(
        DatabaseUpdateCheckPairCase{"ZipListedDbLocal", {"Stock.zip"}, {"Stock.db"}, {"Stock.zip"}},
        DatabaseUpdateCheckPairCase{"BackupBelongsToBackupOnly",
                                    {"Stock.zip", "Stock.backup.zip"},
                                    {"Stock.backup.db"},
                                    {"Stock.backup.zip"}},
        DatabaseUpdateCheckPairCase{"LocalWithoutExtension", {"Stock.zip"}, {"Stock"}, {"Stock.zip"}},
        DatabaseUpdateCheckPairCase{"NothingMatches", {"Other.zip"}, {"Stock.db"}, {}},
        DatabaseUpdateCheckPairCase{"SortedByCodePoints",
                                    {"b.zip", "\xC3\xA9.zip", "a.zip", "B.zip"},
                                    {"a.db", "b.db", "B.db", "\xC3\xA9.db"},
                                    {"B.zip", "a.zip", "b.zip", "\xC3\xA9.zip"}}),
    [](const auto& info) { return info.param.name; });

// Stock.db and Stock.sqlite share the base name Stock, and only Stock.db exists. Listed first it
// gives the state same; with the order reversed the missing Stock.sqlite is judged and the state
// is new.
TEST_F(DatabaseUpdateCheckTest, TheFirstOfTwoLocalFilesWithOneBaseNameIsJudged) {
    listing({"Stock.zip"});
    const auto stamped = folder / "Stock.db";
    std::ofstream(stamped) << "db";
    carrowin::FileManager::setExtendedAttribute(stamped, "com.carrowin.md5", platform::Data::fromString("abc"));
    // 1767323045 is 2026-01-02 03:04:05 UTC, the date in the listed entry. UTIME_OMIT leaves the
    // access time alone and changes only the modification time.
    timespec times[2] = {{0, UTIME_OMIT}, {1767323045, 0}};
    ::utimensat(AT_FDCWD, stamped.c_str(), times, 0);
    auto outcome = check({stamped, folder / "Stock.sqlite"}, {});
    ASSERT_TRUE(outcome && outcome->has_value());
    ASSERT_EQ((*outcome)->size(), 1u);
    EXPECT_EQ((*outcome)->front()->state, OlmDatabaseInfo::State::same);
    outcome = check({folder / "Stock.sqlite", stamped}, {});
    ASSERT_TRUE(outcome && outcome->has_value());
    EXPECT_EQ((*outcome)->front()->state, OlmDatabaseInfo::State::new_);
}

// There is deliberately no wait here: the callback must have run before the call returns, and the
// peer must have seen no request.
TEST_F(DatabaseUpdateCheckTest, NoLocalFilesFailsAtOnceOnTheCallingThread) {
    Outcome outcome;
    OLMServerManager::checkForServerUpdates({}, {}, std::nullopt, [&](auto result) { outcome = std::move(result); });
    ASSERT_TRUE(outcome.has_value());
    ASSERT_FALSE(outcome->has_value());
    EXPECT_EQ(outcome->error().localizedDescription(), "Failed to check server databases");
    EXPECT_EQ(fixture.peer.requestCount(), 0u);
}

// MARK: versions and merged lists

TEST_F(DatabaseUpdateCheckTest, NoVersionsAskOnceAtOneZero) {
    listing({"Stock.zip"});
    ASSERT_TRUE(check({folder / "Stock.db"}, {}, "dev-1"));
    EXPECT_EQ(listVersions(), (std::vector<std::string>{"1.0"}));
    // The device id goes only with the versions that take it.
    EXPECT_EQ(fixture.peer.requests().front().methodCallParams().size(), 4u);
}

// Of 1.2, 1.1 and 9.9 the last is never asked. The request for 1.2 carries the device id as a
// fifth parameter, index 4, while the one for 1.1 stops at four.
TEST_F(DatabaseUpdateCheckTest, ThreeVersionsAskTheFirstTwoAndTheDeviceIdGoesWithTheFirst) {
    listing({"Stock.zip"});
    const auto outcome = check({folder / "Stock.db"}, {"1.2", "1.1", "9.9"}, "dev-1");
    ASSERT_TRUE(outcome && outcome->has_value());
    EXPECT_EQ(listVersions(), (std::vector<std::string>{"1.2", "1.1"}));
    const auto requests = fixture.peer.requests();
    EXPECT_EQ(requests[0].decodedParam(4), "dev-1");
    EXPECT_EQ(requests[1].methodCallParams().size(), 4u);
    // Both lists name the file: both entries are kept.
    EXPECT_EQ((*outcome)->size(), 2u);
}

// One failed list does not fail the check. The surviving list arrives as b, a and must still come
// out as a, b.
TEST_F(DatabaseUpdateCheckTest, FirstListFailingLeavesTheSecondSorted) {
    fixture.peer.respondWith([](const ServicePeer::Request& request) -> std::optional<ServicePeer::Reply> {
        if (request.methodCallParams().at(0).asString() == "1.0") {
            return ServicePeer::Reply{200, ServicePeer::stringReply("Error: first")};
        }
        return ServicePeer::Reply{200, ServicePeer::fileListReply({updateCheckEntry("b.zip"), updateCheckEntry("a.zip")})};
    });
    const auto outcome = check({folder / "a.db", folder / "b.db"}, {"1.0", "3.0"});
    ASSERT_TRUE(outcome && outcome->has_value());
    EXPECT_EQ(updateCheckNames(**outcome), (std::vector<std::string>{"a.zip", "b.zip"}));
}

// The reply depends on the version asked for, not on arrival order, so each error stays tied to
// its list however the two requests are timed. Status 200 with an Error: body makes these failures
// reported by the service, not by HTTP.
ServicePeer::Responder updateCheckFailingBoth() {
    return [](const ServicePeer::Request& request) -> std::optional<ServicePeer::Reply> {
        const bool first = request.methodCallParams().at(0).asString() == "1.0";
        return ServicePeer::Reply{200, ServicePeer::stringReply(first ? "Error: first" : "Error: second")};
    };
}

TEST_F(DatabaseUpdateCheckTest, BothListsFailingCompletionReportsTheSecond) {
    fixture.peer.respondWith(updateCheckFailingBoth());
    const auto outcome = check({folder / "a.db"}, {"1.0", "3.0"});
    ASSERT_TRUE(outcome && !outcome->has_value());
    EXPECT_EQ(outcome->error().localizedDescription(), "second");
}

// With the same replies as the callback test, the awaitable form surfaces the other error: first
// instead of second. Callers of the two forms see different messages.
TEST_F(DatabaseUpdateCheckTest, BothListsFailingAwaitableThrowsTheFirst) {
    fixture.peer.respondWith(updateCheckFailingBoth());
    auto task = OLMServerManager::getDatabaseInfo({"1.0", "3.0"}, std::nullopt);
    task.start();
    ASSERT_TRUE(fixture.waitFor([&] { return task.isDone(); }));
    try {
        task.result();
        FAIL() << "no error";
    } catch (const platform::Error& error) {
        EXPECT_EQ(error.localizedDescription(), "first");
    }
}

// MARK: the awaitable check's attempts

TEST_F(DatabaseUpdateCheckTest, TwoFailuresThenTheThirdListAfterTwoSecondsOfClock) {
    auto& peer = fixture.peer;
    peer.respondWith([&peer](const ServicePeer::Request&) -> std::optional<ServicePeer::Reply> {
        // The count does not yet include the request being answered: the first sees 0 and the
        // second 1, so both fail, and the third sees 2 and gets the list.
        if (peer.requestCount() < 2) return ServicePeer::Reply{500, ""};
        return ServicePeer::Reply{200, ServicePeer::fileListReply({updateCheckEntry("Stock.zip")})};
    });
    const double start = fixture.clock.clock().now();
    auto task = OLMServerManager::checkForServerUpdates({folder / "Stock.db"}, {}, std::nullopt);
    drive(task);
    const auto list = task.result();
    EXPECT_EQ(updateCheckNames(list), (std::vector<std::string>{"Stock.zip"}));
    EXPECT_EQ(peer.requestCount(), 3u);
    // Three attempts have two one-second waits between them, hence exactly 2.0 on the test clock.
    EXPECT_DOUBLE_EQ(fixture.clock.clock().now() - start, 2.0);
}

TEST_F(DatabaseUpdateCheckTest, ThreeFailuresThrowTheThird) {
    auto& peer = fixture.peer;
    peer.respondWith([&peer](const ServicePeer::Request&) -> std::optional<ServicePeer::Reply> {
        // Numbering the errors shows which attempt's failure is thrown. The third request sees a
        // count of 2 and so answers with attempt 3.
        return ServicePeer::Reply{200,
                                  ServicePeer::stringReply("Error: attempt " + std::to_string(peer.requestCount() + 1))};
    });
    const double start = fixture.clock.clock().now();
    auto task = OLMServerManager::checkForServerUpdates({folder / "Stock.db"}, {}, std::nullopt);
    drive(task);
    try {
        task.result();
        FAIL() << "no error";
    } catch (const platform::Error& error) {
        EXPECT_EQ(error.localizedDescription(), "attempt 3");
    }
    EXPECT_EQ(peer.requestCount(), 3u);
    EXPECT_GE(fixture.clock.clock().now() - start, 2.0);
}

TEST_F(DatabaseUpdateCheckTest, CancelledWaitBetweenAttemptsThrows) {
    fixture.peer.replyWith(500, "");
    auto task = OLMServerManager::checkForServerUpdates({folder / "Stock.db"}, {}, std::nullopt);
    task.start();
    auto& clock = fixture.clock.clock();
    // Cancelling only after the retry deadline appears makes sure the task is in its wait and not
    // in the first request. The clock is never advanced, so only the cancel can end that wait.
    ASSERT_TRUE(fixture.waitFor([&] { return std::abs(clock.nextDeadline() - (clock.now() + 1.0)) < 1e-6; }));
    task.cancel();
    ASSERT_TRUE(fixture.waitFor([&] { return task.isDone(); }));
    try {
        task.result();
        FAIL() << "no error";
    } catch (const platform::Error& error) {
        // The cancellation replaces the server's 500 as the reported error, and the single request
        // shows that no second attempt was made.
        EXPECT_EQ(error.domain(), "CancellationError");
    }
    EXPECT_EQ(fixture.peer.requestCount(), 1u);
}

// The service's plain text answer that there is nothing to update arrives as the noFilesToDownload
// error, not as an empty list.
TEST_F(DatabaseUpdateCheckTest, CustomCheckAsksVersionThreeOnce) {
    fixture.peer.replyWith(200, ServicePeer::stringReply("No files to update."));
    Outcome outcome;
    OLMServerManager::checkForServerCustomDBUpdates({folder / "a.db"}, [&](auto result) { outcome = std::move(result); });
    ASSERT_TRUE(fixture.waitFor([&] { return outcome.has_value(); }));
    ASSERT_FALSE(outcome->has_value());
    EXPECT_TRUE(OLMError::is(outcome->error(), OLMError::Code::noFilesToDownload));
    EXPECT_EQ(listVersions(), (std::vector<std::string>{"3.0"}));
}

// MARK: cancellation

TEST_F(DatabaseUpdateCheckTest, CancelEndsListAndDatabaseRequestsOnly) {
    // Clears checks left running by earlier tests and lets them settle, so the running count below
    // covers only the five requests started here.
    OLMServerManager::cancelCheckForServerUpdates();
    ASSERT_TRUE(platform::testing::settle());
    // An empty optional means no reply, which keeps the requests open until they are cancelled or
    // the peer hangs up.
    fixture.peer.respondWith([](const ServicePeer::Request&) { return std::optional<ServicePeer::Reply>(); });

    Outcome list;
    Outcome perType;
    std::optional<platform::Result<void>> database;
    std::optional<platform::Result<void>> attendance;
    std::optional<platform::Error> ackFailure;
    bool ackDone = false;
    OLMServerManager::checkForServerUpdates({folder / "Stock.db"}, {}, std::nullopt,
                                            [&](auto result) { list = std::move(result); });
    OLMServerManager::download("Stock.db", "2.0", false, std::nullopt, folder / "Stock.db", nullptr,
                               [&](auto result) { database = std::move(result); });
    OLMServerManager::downloadTodayAttendence("ev7", folder / "today.sql", nullptr,
                                              [&](auto result) { attendance = std::move(result); });
    OLMServerManager::getFilesList("roster", [&](auto result) { perType = std::move(result); });
    auto ack = DownloadAckOperation::create(OlmDatabaseInfo::create("Stock.db", "2026-01-02 03:04:05"));
    ack->setSuccessHandler([&] { ackDone = true; });
    ack->setFailureHandler([&](const platform::Error& error) {
        ackDone = true;
        ackFailure = error;
    });
    OLMServerManager::defaultManager().execute(ack);
    // All five must be running before the cancel, or a request started late could escape it and
    // the test would prove nothing.
    ASSERT_TRUE(fixture.waitFor([&] {
        return OLMServerManager::defaultManager().runningRequestCount() == 5 && fixture.peer.requestCount() >= 1;
    }));

    OLMServerManager::cancelCheckForServerUpdates();
    ASSERT_TRUE(fixture.waitFor([&] { return list.has_value() && database.has_value(); }));
    ASSERT_FALSE(list->has_value());
    EXPECT_TRUE(OLMError::is(list->error(), OLMError::Code::requestCancelled));
    ASSERT_FALSE(database->has_value());
    EXPECT_TRUE(OLMError::is(database->error(), OLMError::Code::requestCancelled));
    // Gives a wrongly cancelled request time to report before the checks that nothing else has
    // finished. Of five running, the list and the database download are gone, leaving three.
    ASSERT_TRUE(platform::testing::settle());
    EXPECT_FALSE(attendance.has_value());
    EXPECT_FALSE(perType.has_value());
    EXPECT_FALSE(ackDone);
    EXPECT_EQ(OLMServerManager::defaultManager().runningRequestCount(), 3u);

    // The rest end on their own, none of them cancelled.
    fixture.peer.replyWith(200, ServicePeer::stringReply("OK"));
    fixture.peer.hangUp();
    // The callbacks write to locals of this test, so all of them must have run before it returns.
    ASSERT_TRUE(fixture.waitFor([&] { return attendance.has_value() && perType.has_value() && ackDone; }));
    // No error counts as not cancelled, so the remaining three may succeed or fail in some other
    // way.
    const auto cancelled = [](const std::optional<platform::Error>& error) {
        return error && OLMError::is(*error, OLMError::Code::requestCancelled);
    };
    EXPECT_FALSE(cancelled(attendance->has_value() ? std::nullopt : std::optional(attendance->error())));
    EXPECT_FALSE(cancelled(perType->has_value() ? std::nullopt : std::optional(perType->error())));
    EXPECT_FALSE(cancelled(ackFailure));
}

} // namespace
} // namespace database_update_check_tests
} // namespace kx
