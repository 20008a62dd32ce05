/*
 * Runs batches of database downloads against a scripted peer and checks what each leaves behind:
 * the file at tempUrl(), the entry's error, the requests sent, the progress and the log. The
 * fixture redirects TMPDIR and changes the login and zip setting of the shared manager, then puts
 * them back. A test scripts the peer's answers, builds entries and calls run(), or start() when it
 * must act while a download is open. Several tests run for both forms of the call, which
 * acknowledge at different points: the awaitable one before extracting the archive, the completion
 * one after it.
 */
#include "Kx/CarrowinFoundation/FileManager.hpp"
#include "Kx/CarrowinFoundation/Tests/KxLogCapture.hpp"
#include "Kx/Server/Operations/DownloadDatabases.hpp"
#include "Kx/Server/ServerText.hpp"
#include "Kx/Server/Tests/OLMServerTestSupport.hpp"

#include <gtest/gtest.h>

#include <zip.h>

#include <fstream>
#include <sstream>
#include <sys/stat.h>

namespace kx {
namespace database_batch_download_tests {
namespace {

using testing::KxServerPeerFixture;
using testing::ServicePeer;
using List = OLMServerManager::DatabaseList;

// Stored database bytes are no UTF-8, so the reply reads as a file.
const std::string kBatchDatabase = "\xff\xfeSQLite format 3";

// One entry to pack. With `link` set the entry is a symbolic link and `bytes` holds its target
// instead of file contents.
struct BatchZipEntry {
    std::string name;
    std::string bytes;
    bool link = false;
};

// A file that is missing or can't be opened reads as an empty string, so comparing the result with
// non-empty bytes also proves that the file exists.
std::string batchRead(const std::filesystem::path& path) {
    std::stringstream out;
    out << std::ifstream(path, std::ios::binary).rdbuf();
    return out.str();
}

// A zip archive built with libzip, entries stored uncompressed.
std::string batchZip(const std::vector<BatchZipEntry>& entries, const std::filesystem::path& scratch) {
    // Storing without compression keeps the entries' bytes readable in the archive, which
    // DamagedArchiveIsAnError needs to find the place it changes.
    int code = 0;
    zip_t* archive = zip_open(scratch.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    for (const auto& entry : entries) {
        // The last argument, 0, leaves the buffer with the caller. libzip reads it only when the
        // archive is closed, so `entries` has to stay alive and unchanged until then.
        zip_source_t* source = zip_source_buffer(archive, entry.bytes.data(), entry.bytes.size(), 0);
        const auto index = zip_file_add(archive, entry.name.c_str(), source, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
        zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0);
        if (entry.link) {
            // Unix keeps the file mode in the upper 16 bits of the attributes. S_IFLNK | 0777 is
            // 0xA1FF and becomes 0xA1FF0000, which doesn't fit a signed 32-bit int, hence the cast
            // before the shift.
            zip_file_set_external_attributes(archive, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX,
                                             static_cast<zip_uint32_t>(S_IFLNK | 0777) << 16);
        }
    }
    // libzip writes the archive file here, so the bytes can be read back only after this call.
    zip_close(archive);
    auto bytes = batchRead(scratch);
    std::filesystem::remove(scratch);
    return bytes;
}

// Lists folders as well as files, by their paths relative to `folder`, so a leftover empty
// extraction folder shows up too. Sorted, because directory iteration has no fixed order.
std::vector<std::string> batchFilesBelow(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& item : std::filesystem::recursive_directory_iterator(folder)) {
        names.push_back(std::filesystem::relative(item.path(), folder).string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The two ways to start a batch: one returns a task and takes an acknowledge flag, the other calls
// back when it is done and takes no such flag.
enum class BatchForm { awaitable, completion };

// Becomes part of a gtest test name, so each form needs its own text, made of letters, digits or
// underscores.
std::string batchFormName(BatchForm form) { return form == BatchForm::awaitable ? "Awaitable" : "Completion"; }

// A private temporary folder (TMPDIR) so that a file written outside the
// extraction folder would show; an account login.
class DatabaseBatchDownloadTest : public ::testing::Test {
protected:
    DatabaseBatchDownloadTest() {
        // An array and not a pointer to a literal, because mkdtemp() writes the name it chose over
        // the X's.
        char pattern[] = "/tmp/batch-download-test-XXXXXX";
        root = ::mkdtemp(pattern);
        temp = root / "tmp";
        std::filesystem::create_directories(temp);
        // Copied into a string, as setenv() may invalidate what getenv() returned. The optional
        // stays empty when TMPDIR was not set, so the destructor knows to unset it instead of
        // setting it to an empty text.
        if (const char* saved = std::getenv("TMPDIR")) savedTmp_ = saved;
        setenv("TMPDIR", temp.c_str(), 1);
        // The manager is shared by the whole process, so its login and zip setting are saved here
        // before they are changed; otherwise they would carry over into later tests.
        savedLogin_ = OLMServerManager::defaultManager().loginInfo();
        savedZipped_ = OLMServerManager::defaultManager().downloadZippedDatabases();
        OLMServerManager::defaultManager().setLoginInfo(
            OLMServerManager::LoginInfo::olmAccount("lena@example.com", "pa55"));
        OLMServerManager::defaultManager().setDownloadZippedDatabases(true);
    }
    ~DatabaseBatchDownloadTest() override {
        OLMServerManager::defaultManager().setLoginInfo(savedLogin_);
        OLMServerManager::defaultManager().setDownloadZippedDatabases(savedZipped_);
        if (savedTmp_) {
            setenv("TMPDIR", savedTmp_->c_str(), 1);
        } else {
            unsetenv("TMPDIR");
        }
        // The overload with an error code is used because an exception must not leave a
        // destructor.
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    }

    // An entry as the server's list would give it. The date is what expectStamped() looks for as
    // the file's modification time. The md5 has 16 digits, not the 32 of a real digest, and tests
    // still expect success: it is copied to the file, not compared with the bytes. `size` need not
    // match what the peer sends, and serves as the entry's weight in the progress.
    std::shared_ptr<OlmDatabaseInfo> entry(const std::string& name, int64_t size = 10) {
        auto info = OlmDatabaseInfo::create(name, "2026-01-02 03:04:05");
        info->md5 = ServerText("0cc175b9c0f1b6a8");
        info->fileSize = size;
        info->state = OlmDatabaseInfo::State::changed;
        info->changes = OlmDatabaseInfo::ChangesType::full;
        return info;
    }
    std::string zip(const std::vector<BatchZipEntry>& entries) { return batchZip(entries, root / "scratch.zip"); }
    // Downloads get `bytes`, acknowledgements "OK".
    void serving(std::string bytes) {
        // The bytes are captured by value, since the peer calls this handler long after serving()
        // has returned.
        fixture.peer.respondWith([bytes](const ServicePeer::Request& request) -> std::optional<ServicePeer::Reply> {
            if (request.methodName() == "quillbox.download") return ServicePeer::Reply{200, bytes};
            return ServicePeer::Reply{200, ServicePeer::stringReply("OK")};
        });
    }

    // Starts the batch without waiting, for tests that steer the peer while it runs. `ack` has an
    // effect in the awaitable form only. `list` is taken by reference, but the entries are shared
    // pointers, so a test sees errors appear in its own objects.
    void start(BatchForm form, const List& list, bool ack = true) {
        if (form == BatchForm::awaitable) {
            task_.emplace(OLMServerManager::download(list, "2.0", ack, [this](double value) { progress.push_back(value); }));
            task_->start();
        } else {
            OLMServerManager::download(
                list, "2.0", [this](double value) { progress.push_back(value); }, [this] { completed_ = true; });
        }
    }
    // Covers both forms: task_ is set only by the awaitable one, and completed_ only by the other
    // one's callback.
    bool finished() const { return task_ ? task_->isDone() : completed_; }
    // Starts the batch and waits until it is done and no request is left running. A failed ASSERT
    // in here ends this function only, and the calling test goes on.
    void run(BatchForm form, const List& list, bool ack = true) {
        start(form, list, ack);
        ASSERT_TRUE(fixture.waitFor([&] { return finished(); }));
        if (task_) {
            // An entry's failure belongs in its `error`; the task itself must end without an
            // exception, even when entries failed.
            EXPECT_NO_THROW(task_->result());
        }
        // The completion form does not wait for its acknowledgements.
        ASSERT_TRUE(fixture.waitFor([] { return OLMServerManager::defaultManager().runningRequestCount() == 0; }));
    }
    std::vector<ServicePeer::Request> requests(std::string_view method) {
        std::vector<ServicePeer::Request> out;
        for (auto& request : fixture.peer.requests()) {
            if (request.methodName() == method) out.push_back(request);
        }
        return out;
    }
    // Checks the two marks left on a finished file: the listed md5 as an extended attribute and
    // the listed date as modification time. It returns void because ASSERT_EQ needs that.
    static void expectStamped(const OlmDatabaseInfo& info) {
        EXPECT_EQ(carrowin::FileManager::extendedAttribute(info.tempUrl(), "com.carrowin.md5").utf8String(), info.md5);
        struct stat attributes {};
        ASSERT_EQ(::stat(info.tempUrl().c_str(), &attributes), 0);
        // 2026-01-02 03:04:05, the date given by entry(), read as UTC: 1767225600 for the start of
        // 2026, plus 86400 for one day, plus 11045 for 3 h 4 min 5 s.
        EXPECT_EQ(attributes.st_mtim.tv_sec, 1767323045);
    }

    KxServerPeerFixture fixture;
    std::filesystem::path root;
    std::filesystem::path temp;
    std::vector<double> progress;

private:
    // Declared after `fixture`, so it is destroyed first and the task is gone before the peer it
    // talks to.
    std::optional<platform::Task<void>> task_;
    bool completed_ = false;
    std::optional<std::string> savedTmp_;
    std::optional<OLMServerManager::LoginInfo> savedLogin_;
    bool savedZipped_ = true;
};

class DatabaseBatchDownloadFormTest : public DatabaseBatchDownloadTest,
                                      public ::testing::WithParamInterface<BatchForm> {};

// Follows one name through its three forms: Stock.db is listed, Stock.zip is asked for, and
// Stock.sql is taken out of the archive and ends at tempUrl(). The readme entry shows that other
// files in the archive are passed over.
TEST_P(DatabaseBatchDownloadFormTest, ZippedStockDbIsAskedAsZipAndItsSqlEndsAtTempUrlStamped) {
    serving(zip({{"Stock.sql", kBatchDatabase}, {"readme.txt", "\xff"}}));
    auto info = entry("Stock.db");
    run(GetParam(), {info});
    // The streamed part is evaluated only when the check fails, so the empty optional is not read
    // on success.
    EXPECT_FALSE(info->error.has_value()) << info->error->description();
    const auto downloads = requests("quillbox.download");
    ASSERT_EQ(downloads.size(), 1u);
    EXPECT_EQ(downloads[0].decodedParam(3), "Stock.zip");
    EXPECT_EQ(batchRead(info->tempUrl()), kBatchDatabase);
    expectStamped(*info);
    // The archive and the extraction folder are gone; the entry acknowledged.
    EXPECT_EQ(batchFilesBelow(temp), (std::vector<std::string>{info->tempUrl().filename().string()}));
    EXPECT_EQ(requests("quillbox.downloadACK").size(), 1u);
}

TEST_P(DatabaseBatchDownloadFormTest, UnzippedIsWrittenStraight) {
    OLMServerManager::defaultManager().setDownloadZippedDatabases(false);
    serving(kBatchDatabase);
    auto info = entry("Stock.db");
    run(GetParam(), {info});
    EXPECT_FALSE(info->error.has_value());
    // at() throws when no request came, which fails the test, where [] would read past the end.
    EXPECT_EQ(requests("quillbox.download").at(0).decodedParam(3), "Stock.db");
    EXPECT_EQ(batchRead(info->tempUrl()), kBatchDatabase);
    expectStamped(*info);
}

// The listed sizes add up to 1000, so each byte counts for 0.001. A is refused, B is held open and
// fed by hand, and C is answered at once.
TEST_P(DatabaseBatchDownloadFormTest, FractionCountsDoneEntriesFailedOnesToo) {
    OLMServerManager::defaultManager().setDownloadZippedDatabases(false);
    fixture.peer.respondWith([](const ServicePeer::Request& request) -> std::optional<ServicePeer::Reply> {
        if (request.methodName() != "quillbox.download") {
            return ServicePeer::Reply{200, ServicePeer::stringReply("OK")};
        }
        const auto name = request.decodedParam(3);
        if (name == "A.db") return ServicePeer::Reply{200, ServicePeer::stringReply("Error: not yours")};
        // No reply from the handler: the request stays open until the test sends the head and the
        // pieces itself.
        if (name == "B.db") return std::nullopt;
        return ServicePeer::Reply{200, kBatchDatabase};
    });
    auto a = entry("A.db", 100);
    auto b = entry("B.db", 200);
    auto c = entry("C.db", 700);
    start(GetParam(), {a, b, c});
    // The second request is B's download. A's was refused and gets no acknowledgement, which would
    // have counted as a request too.
    ASSERT_TRUE(fixture.waitFor([&] { return fixture.peer.requestCount() == 2; }));
    fixture.peer.sendHead(200, 200);
    fixture.peer.sendPiece("\xff" + std::string(49, 'b'));
    // The 50 bytes may arrive in more than one piece, so this waits for the last of them before
    // the exact check. A counts with its full 100 although it failed: (100 + 50) / 1000 = 0.15.
    ASSERT_TRUE(fixture.waitFor([&] { return !progress.empty() && progress.back() > 0.1499; }));
    EXPECT_DOUBLE_EQ(progress.back(), 0.15);
    fixture.peer.sendPiece(std::string(150, 'b'));
    fixture.peer.hangUp();
    ASSERT_TRUE(fixture.waitFor([&] { return finished(); }));
    ASSERT_TRUE(a->error.has_value());
    EXPECT_EQ(a->error->localizedDescription(), "Error: not yours");
    EXPECT_FALSE(b->error.has_value());
    EXPECT_FALSE(c->error.has_value());
    // A and B count with their listed 300. C adds the 17 bytes that really came and not its listed
    // 700, so the last report is 0.317.
    EXPECT_DOUBLE_EQ(progress.back(), 0.3 + static_cast<double>(kBatchDatabase.size()) / 1000);
    for (double value : progress) EXPECT_TRUE(std::isfinite(value));
    ASSERT_TRUE(fixture.waitFor([] { return OLMServerManager::defaultManager().runningRequestCount() == 0; }));
}

// With a listed total of 0 a plain division would give nan for 0 / 0 and inf for 17 / 0. The
// reported fraction has to stay 0 instead, and neither word may reach the log.
TEST_P(DatabaseBatchDownloadFormTest, ZeroListedBytesGiveFiniteFractions) {
    OLMServerManager::defaultManager().setDownloadZippedDatabases(false);
    serving(kBatchDatabase);
    carrowin::testing::KxLogCapture capture;
    auto info = entry("Stock.db", 0);
    run(GetParam(), {info});
    EXPECT_FALSE(info->error.has_value());
    ASSERT_FALSE(progress.empty());
    for (double value : progress) EXPECT_EQ(value, 0.0);
    EXPECT_EQ(capture.text().find("nan"), std::string::npos);
    EXPECT_EQ(capture.text().find("inf"), std::string::npos);
}

// Without entries the batch must still finish, or run() would wait in vain, and it reports no
// progress at all.
TEST_P(DatabaseBatchDownloadFormTest, EmptyBatchEndsWithoutRequests) {
    run(GetParam(), {});
    EXPECT_EQ(fixture.peer.requestCount(), 0u);
    EXPECT_TRUE(progress.empty());
}

TEST_P(DatabaseBatchDownloadFormTest, CancelMidBatchEndsThatEntryOnly) {
    OLMServerManager::defaultManager().setDownloadZippedDatabases(false);
    fixture.peer.respondWith([](const ServicePeer::Request& request) -> std::optional<ServicePeer::Reply> {
        if (request.methodName() == "quillbox.download") {
            // Holds A's download open so that the cancel meets a running request.
            if (request.decodedParam(3) == "A.db") return std::nullopt;
            return ServicePeer::Reply{200, kBatchDatabase};
        }
        return ServicePeer::Reply{200, ServicePeer::stringReply("OK")};
    });
    auto a = entry("A.db");
    auto b = entry("B.db");
    start(GetParam(), {a, b});
    ASSERT_TRUE(fixture.waitFor([&] { return fixture.peer.requestCount() == 1; }));
    OLMServerManager::cancelCheckForServerUpdates();
    // The connection is closed only after A has its error. Closed earlier, the lost connection
    // could set the error instead of the cancel.
    ASSERT_TRUE(fixture.waitFor([&] { return a->error.has_value(); }));
    fixture.peer.hangUp();
    ASSERT_TRUE(fixture.waitFor([&] { return finished(); }));
    EXPECT_TRUE(OLMError::is(*a->error, OLMError::Code::requestCancelled));
    // The cancel ends the request that is running, not the batch: B is asked for afterwards and
    // arrives whole.
    EXPECT_FALSE(b->error.has_value());
    EXPECT_EQ(batchRead(b->tempUrl()), kBatchDatabase);
    ASSERT_TRUE(fixture.waitFor([] { return OLMServerManager::defaultManager().runningRequestCount() == 0; }));
}

// A successful download does not clear an error that the entry already had, so a caller who reuses
// an entry has to reset it. The old error doesn't stop the download either.
TEST_P(DatabaseBatchDownloadFormTest, EarlierErrorStaysAfterASuccess) {
    serving(zip({{"Stock.sql", kBatchDatabase}}));
    auto info = entry("Stock.db");
    info->error = OLMError::requestTimedOut();
    run(GetParam(), {info});
    ASSERT_TRUE(info->error.has_value());
    EXPECT_TRUE(OLMError::is(*info->error, OLMError::Code::requestTimedOut));
    EXPECT_EQ(batchRead(info->tempUrl()), kBatchDatabase);
}

INSTANTIATE_TEST_SUITE_P(Forms, DatabaseBatchDownloadFormTest,
                         ::testing::Values(BatchForm::awaitable, BatchForm::completion),
                         [](const auto& info) { return batchFormName(info.param); });

// MARK: the changes flag

struct DatabaseBatchDownloadFlagCase {
    // Used as the test's name, so it must be unique among the cases and hold only letters, digits
    // or underscores.
    std::string name;
    OlmDatabaseInfo::State state;
    OlmDatabaseInfo::ChangesType changes;
    std::string flag;
};

// The flag is "1" only when changes are wanted and the state is changed or same. A new database
// has no local copy that changes could be applied to, so it is asked for whole, with "0", as are
// the full and unknown kinds.
class DatabaseBatchDownloadFlagTest : public DatabaseBatchDownloadTest,
                                      public ::testing::WithParamInterface<DatabaseBatchDownloadFlagCase> {};

TEST_P(DatabaseBatchDownloadFlagTest, AsksForChangesOnlyWhenThereIsALocalCopy) {
    OLMServerManager::defaultManager().setDownloadZippedDatabases(false);
    serving(kBatchDatabase);
    auto info = entry("Stock.db");
    info->state = GetParam().state;
    info->changes = GetParam().changes;
    run(BatchForm::awaitable, {info}, false);
    EXPECT_EQ(requests("quillbox.download").at(0).decodedParam(4), GetParam().flag);
}

using BatchState = OlmDatabaseInfo::State;
using BatchChanges = OlmDatabaseInfo::ChangesType;
INSTANTIATE_TEST_SUITE_P(
    Cases, DatabaseBatchDownloadFlagTest,
    ::testing::Values(DatabaseBatchDownloadFlagCase{"NewChangesOnlyIsFull", BatchState::new_, BatchChanges::changesOnly, "0"},
                      DatabaseBatchDownloadFlagCase{"ChangedChangesOnly", BatchState::changed, BatchChanges::changesOnly, "1"},
                      DatabaseBatchDownloadFlagCase{"SameChangesOnly", BatchState::same, BatchChanges::changesOnly, "1"},
                      DatabaseBatchDownloadFlagCase{"ChangedFull", BatchState::changed, BatchChanges::full, "0"},
                      DatabaseBatchDownloadFlagCase{"ChangedUnknown", BatchState::changed, BatchChanges::unknown, "0"}),
    [](const auto& info) { return info.param.name; });

// MARK: acknowledgements

TEST_F(DatabaseBatchDownloadTest, RosterLoginAcknowledgesNothingAndStillStamps) {
    // Replaces the account login set by the fixture. Although run() asks for acknowledgements,
    // none may be sent under this login, while extraction and stamping go on as usual.
    OLMServerManager::defaultManager().setLoginInfo(OLMServerManager::LoginInfo::rosterMember("org", "l@x.y", "dev"));
    serving(zip({{"Stock.sql", kBatchDatabase}}));
    auto info = entry("Stock.db");
    run(BatchForm::awaitable, {info}, true);
    EXPECT_FALSE(info->error.has_value());
    EXPECT_EQ(requests("quillbox.downloadACK").size(), 0u);
    EXPECT_EQ(batchRead(info->tempUrl()), kBatchDatabase);
    expectStamped(*info);
}

TEST_F(DatabaseBatchDownloadTest, FailingAcknowledgementLeavesItsErrorAndTheArchiveUnextracted) {
    const auto archive = zip({{"Stock.sql", kBatchDatabase}});
    fixture.peer.respondWith([archive](const ServicePeer::Request& request) -> std::optional<ServicePeer::Reply> {
        if (request.methodName() == "quillbox.download") return ServicePeer::Reply{200, archive};
        // Refuses every call but the download, so the archive arrives whole and only its
        // acknowledgement fails.
        return ServicePeer::Reply{200, ServicePeer::stringReply("Error: ack refused")};
    });
    auto info = entry("Stock.db");
    run(BatchForm::awaitable, {info}, true);
    ASSERT_TRUE(info->error.has_value());
    // Here the "Error: " prefix is gone from the message, while a refused download keeps it, as
    // the fraction test shows.
    EXPECT_EQ(info->error->localizedDescription(), "ack refused");
    EXPECT_FALSE(std::filesystem::exists(info->tempUrl()));
    // The awaitable form acknowledges first and extracts afterwards. A refused acknowledgement
    // therefore leaves the archive as it came, next to where the database would have been.
    EXPECT_EQ(batchRead(info->tempUrl().string() + ".zip"), archive);
}

TEST_F(DatabaseBatchDownloadTest, CompletionFormAcknowledgesNoEntryWhoseExtractionFailed) {
    // The archive is intact but has no Stock.sql, so the download succeeds and the extraction
    // fails. The completion form acknowledges after extracting, so the server must not be told
    // that this entry arrived.
    serving(zip({{"Other.sql", kBatchDatabase}}));
    auto info = entry("Stock.db");
    run(BatchForm::completion, {info});
    ASSERT_TRUE(info->error.has_value());
    EXPECT_EQ(requests("quillbox.download").size(), 1u);
    EXPECT_EQ(requests("quillbox.downloadACK").size(), 0u);
}

// `line` is the start of the log line with the total, which is worded differently in each form.
struct DatabaseBatchDownloadTotalCase {
    BatchForm form;
    std::string line;
};

class DatabaseBatchDownloadTotalTest : public DatabaseBatchDownloadTest,
                                       public ::testing::WithParamInterface<DatabaseBatchDownloadTotalCase> {};

TEST_P(DatabaseBatchDownloadTotalTest, TotalIsLoggedAsAWholeNumber) {
    OLMServerManager::defaultManager().setDownloadZippedDatabases(false);
    serving(kBatchDatabase);
    carrowin::testing::KxLogCapture capture;
    // The sum is 1234567897. It has ten digits, so a floating-point value printed with the usual
    // six significant digits would show as 1.23457e+09.
    run(GetParam().form, {entry("A.db", 1'234'567'890), entry("B.db", 7)});
    // The added space makes sure that the number ends there, without a decimal part or further
    // digits.
    EXPECT_NE(capture.text().find(GetParam().line + " "), std::string::npos) << capture.text();
}

INSTANTIATE_TEST_SUITE_P(
    Forms, DatabaseBatchDownloadTotalTest,
    ::testing::Values(DatabaseBatchDownloadTotalCase{BatchForm::awaitable, "[OLM] dl total bytes = 1234567897"},
                      DatabaseBatchDownloadTotalCase{BatchForm::completion, "[OLM] total bytes = 1234567897"}),
    [](const auto& info) { return batchFormName(info.param.form); });

// MARK: a long listed name in the log

// A listed name of about 1 MB, a secret first.
const std::string& longListedName() {
    // Built once and shared by the cases. The secret stands at the front so that it falls into the
    // part that is kept; further back it would be cut off and the masking would go untested.
    static const std::string name = [] {
        std::string out = R"({"PIN":"975312"} )";
        for (int part = 0; out.size() < 1'000'000; ++part) out += "part " + std::to_string(part) + " ";
        return out + ".db";
    }();
    return name;
}

// One download per row (a name that long takes a while to send) and the
// lines it writes that show the name.
struct DatabaseBatchDownloadLongNameCase {
    std::string name;
    BatchForm form;
    bool zipped;
    // Each stands in one line that shows the name.
    std::vector<std::string> markers;
};

// gtest prints a parameter with this when it reports a case; without it the struct would be dumped
// as raw bytes.
void PrintTo(const DatabaseBatchDownloadLongNameCase& row, std::ostream* out) { *out << row.name; }

class DatabaseBatchDownloadLongNameTest : public DatabaseBatchDownloadTest,
                                          public ::testing::WithParamInterface<DatabaseBatchDownloadLongNameCase> {};

// Each line that names the entry shows the first 64 KiB of what it prints,
// its whole length and no secret, however long the name the server listed:
// the progress lines come once per received piece.
TEST_P(DatabaseBatchDownloadLongNameTest, EachLineShowsTheNameCutAt64KiBWithItsLengthAndMasked) {
    OLMServerManager::defaultManager().setDownloadZippedDatabases(GetParam().zipped);
    // The zipped case packs a file of another name, so extraction fails and the line about the
    // unzip error gets written.
    serving(GetParam().zipped ? zip({{"Other.sql", kBatchDatabase}}) : kBatchDatabase);
    carrowin::testing::KxLogCapture capture;
    run(GetParam().form, {entry(longListedName())});
    const auto log = capture.text();
    for (const auto& marker : GetParam().markers) {
        SCOPED_TRACE(marker);
        const auto at = log.find(marker);
        ASSERT_NE(at, std::string::npos) << log.substr(0, 2000);
        // For the first line of the log rfind() gives npos, and adding 1 wraps it to 0, the start
        // of the text. A last line without a newline works too, as substr() stops at the end.
        const auto start = log.rfind('\n', at) + 1;
        const auto line = log.substr(start, log.find('\n', at) - start);
        // The allowance of 1024 bytes is for what stands around the cut text: the start of the log
        // line and the note with the length.
        EXPECT_LE(line.size(), loggedReplyLength + 1024);
        const auto cut = line.find("\u2026 (");
        ASSERT_NE(cut, std::string::npos) << line.substr(0, 300);
        EXPECT_LE(cut, loggedReplyLength + 512);
        // The ellipsis takes three bytes in UTF-8 and " (" two more, so the digits start at cut +
        // 5, and stoull() stops at the space before "bytes". The length may exceed the name's,
        // because it can cover words printed around the name.
        EXPECT_GE(std::stoull(line.substr(cut + 5)), longListedName().size()) << line.substr(cut, 40);
        EXPECT_NE(line.find(R"({"PIN":"*****"})"), std::string::npos) << line.substr(0, 300);
    }
    // Searches the whole log, so lines that no marker names must not show the secret either.
    EXPECT_EQ(log.find("975312"), std::string::npos);
}

// The markers are kept apart by their first characters: "[OLM] progress of " is the completion
// form's line, and ", progress of " stands in the middle of the awaitable form's.
INSTANTIATE_TEST_SUITE_P(
    Lines, DatabaseBatchDownloadLongNameTest,
    ::testing::Values(
        DatabaseBatchDownloadLongNameCase{"CompletionProgressAttributesAndDownload",
                                          BatchForm::completion,
                                          false,
                                          {"[OLM] progress of ", "[OLM] set attrs for ", "[OLM] dl: "}},
        DatabaseBatchDownloadLongNameCase{"AwaitableProgressAndAttributes",
                                          BatchForm::awaitable,
                                          false,
                                          {", progress of ", "[OLM] set attrs for "}},
        DatabaseBatchDownloadLongNameCase{"UnzipError", BatchForm::awaitable, true, {"[OLM] unzip error: "}}),
    [](const auto& info) { return info.param.name; });

// MARK: archives that must not be extracted

struct DatabaseBatchDownloadArchiveCase {
    // `name` is the test's name, while `fileName` is the name the server lists, from which the
    // wanted .sql name follows.
    std::string name;
    std::string fileName;
    std::vector<BatchZipEntry> entries;
};

class DatabaseBatchDownloadArchiveTest : public DatabaseBatchDownloadTest,
                                         public ::testing::WithParamInterface<DatabaseBatchDownloadArchiveCase> {};

// Covers archives with entries that would land outside the extraction folder, and archives without
// a usable database. Several of them also hold a good Stock.sql, before or after the bad entry,
// and are still refused as a whole.
TEST_P(DatabaseBatchDownloadArchiveTest, SetsTheErrorAndWritesNothingOutside) {
    serving(zip(GetParam().entries));
    auto info = entry(GetParam().fileName);
    run(BatchForm::awaitable, {info}, false);
    ASSERT_TRUE(info->error.has_value());
    EXPECT_FALSE(std::filesystem::exists(info->tempUrl()));
    // After a failed extraction both the archive and the extraction folder must be gone, unlike
    // after a refused acknowledgement, which keeps the archive.
    EXPECT_TRUE(batchFilesBelow(temp).empty()) << ::testing::PrintToString(batchFilesBelow(temp));
    EXPECT_FALSE(std::filesystem::exists("/abs-batch-download-test.sql"));
    // Catches an entry that climbs above the temporary folder. Only "tmp" may be left, as
    // batchZip() has already removed its scratch file.
    EXPECT_EQ(batchFilesBelow(root), (std::vector<std::string>{"tmp"}));
}

// In LinkOut the database itself is a link to a place outside. In LinkThenWriteThrough the first
// entry links to the parent folder and the second is written through it. In
// NameWithSlashFindsNothing the archive does hold a file at the listed path, yet a name with a
// folder in it must not match.
INSTANTIATE_TEST_SUITE_P(
    Cases, DatabaseBatchDownloadArchiveTest,
    ::testing::Values(
        DatabaseBatchDownloadArchiveCase{"DotDotName", "Stock.db",
                                         {{"Stock.sql", kBatchDatabase}, {"../x.sql", kBatchDatabase}}},
        DatabaseBatchDownloadArchiveCase{"DotDotInside", "Stock.db",
                                         {{"a/../../x.sql", kBatchDatabase}, {"Stock.sql", kBatchDatabase}}},
        DatabaseBatchDownloadArchiveCase{"AbsoluteName", "Stock.db",
                                         {{"/abs-batch-download-test.sql", kBatchDatabase},
                                          {"Stock.sql", kBatchDatabase}}},
        DatabaseBatchDownloadArchiveCase{"LinkOut", "Stock.db", {{"Stock.sql", "../../outside.sql", true}}},
        DatabaseBatchDownloadArchiveCase{"LinkThenWriteThrough", "Stock.db",
                                         {{"dir", "..", true}, {"dir/x.sql", kBatchDatabase},
                                          {"Stock.sql", kBatchDatabase}}},
        DatabaseBatchDownloadArchiveCase{"NameWithSlashFindsNothing", "sub/Stock.db",
                                         {{"sub/Stock.sql", kBatchDatabase}}},
        DatabaseBatchDownloadArchiveCase{"NoDatabaseInside", "Stock.db", {{"Other.sql", kBatchDatabase}}}),
    [](const auto& info) { return info.param.name; });

TEST_F(DatabaseBatchDownloadTest, DamagedArchiveIsAnError) {
    auto archive = zip({{"Stock.sql", kBatchDatabase}});
    const auto at = archive.find("SQLite format 3");
    ASSERT_NE(at, std::string::npos);
    // Changes one byte of the stored contents and leaves lengths and headers as they were. The
    // archive still opens, and only the CRC-32 recorded for the entry shows the damage, so the
    // error has to come from reading the entry to its end.
    archive[at] = 'X';
    serving(archive);
    auto info = entry("Stock.db");
    run(BatchForm::awaitable, {info}, false);
    ASSERT_TRUE(info->error.has_value());
    EXPECT_FALSE(std::filesystem::exists(info->tempUrl()));
    EXPECT_TRUE(batchFilesBelow(temp).empty());
}

} // namespace
} // namespace database_batch_download_tests
} // namespace kx
