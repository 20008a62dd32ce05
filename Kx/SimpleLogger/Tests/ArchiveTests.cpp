/*
 * Exercises the logger's archive building, appending and folder cleaning on real temporary
 * folders, and the preferences snapshot on its own. A typical LogArchive test puts files or data
 * sources in place, asks the logger for archive bytes and reads them back with libzip, which gives
 * names, contents and compression methods to compare. RecordingSource notes its prepare and clean
 * calls in the fixture's journal, so their order can be checked as well. The budget cases depend
 * on data that barely compresses, with limits chosen around the logger's 1 MiB reserve.
 */
#include "Kx/SimpleLogger/PreferencesSnapshot.hpp"
#include "Kx/SimpleLogger/SimpleLogger.hpp"
#include "Kx/SimpleLogger/Tests/TemporaryFolder.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <zip.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>

namespace kx {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

struct Entry {
    std::string name;
    std::string content;
    uint16_t method;
};

// The entries of archive bytes, in the archive's order.
std::vector<Entry> entries(const platform::Data& bytes) {
    std::vector<Entry> result;
    zip_error_t error;
    zip_error_init(&error);
    // The 0 leaves the buffer with the caller, so the bytes must outlive the archive opened on
    // them. ZIP_CHECKCONS below adds consistency checks, so damaged bytes count as unreadable.
    zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
    zip_t* archive = source ? zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error) : nullptr;
    zip_error_fini(&error);
    if (!archive) {
        // A successful open hands the source to the archive; after a failed one it is still ours
        // to free.
        if (source) {
            zip_source_free(source);
        }
        ADD_FAILURE() << "not a readable archive";
        return result;
    }
    for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
        zip_stat_t stat;
        zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &stat);
        std::string content(stat.size, '\0');
        zip_file_t* file = zip_fopen_index(archive, static_cast<zip_uint64_t>(i), 0);
        zip_fread(file, content.data(), content.size());
        zip_fclose(file);
        result.push_back({stat.name, content, stat.comp_method});
    }
    zip_discard(archive);
    return result;
}

std::vector<std::string> names(const std::vector<Entry>& list) {
    std::vector<std::string> result;
    for (const auto& entry : list) {
        result.push_back(entry.name);
    }
    return result;
}

// The fixed seed makes every run use the same bytes. Random bytes hardly shrink when deflated, so
// an entry's compressed size stays close to count, which the budget tests build on.
std::string randomBytes(size_t count, unsigned seed) {
    std::mt19937 generator(seed);
    std::string bytes(count, '\0');
    for (auto& byte : bytes) {
        byte = static_cast<char>(generator() & 0xFF);
    }
    return bytes;
}

platform::Data dataOf(const std::string& text) {
    return platform::Data(std::vector<uint8_t>(text.begin(), text.end()));
}

// Serves fixed entries and notes its prepare and clean calls in a journal it does not own, which
// must therefore outlive it. The two lists are stored as given, so a test can pass unequal lengths
// to see how the logger pairs them.
class RecordingSource : public SimpleLoggerDataSource {
public:
    RecordingSource(std::vector<std::string> names, std::vector<std::string> datas, std::vector<std::string>* journal,
                    std::string label)
        : names_(std::move(names)), journal_(journal), label_(std::move(label)) {
        for (const auto& data : datas) {
            datas_.push_back(dataOf(data));
        }
    }
    void simpleLoggerPrepareData() override {
        journal_->push_back("prepare " + label_);
        if (onPrepare) {
            onPrepare();
        }
    }
    std::vector<platform::Data> simpleLoggerZipData() override { return datas_; }
    std::vector<std::string> simpleLoggerZipName() override { return names_; }
    void simpleLoggerClean() override { journal_->push_back("clean " + label_); }

    // Runs in the middle of a build, after the writer has been held, so a test can log from there.
    std::function<void()> onPrepare;

private:
    std::vector<std::string> names_;
    std::vector<platform::Data> datas_;
    std::vector<std::string>* journal_;
    std::string label_;
};

// Gives each test a logger on its own folder and a second folder as TMPDIR, where the build makes
// its temporary archive. Keeping them apart lets temporaryFolderEmpty show whether a build left
// anything behind. TMPDIR belongs to the whole process, so TearDown takes it away again.
class LogArchive : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("TMPDIR", temporary_.path().c_str(), 1);
        logger_ = std::make_shared<SimpleLogger>(folder_.path());
    }
    void TearDown() override { ::unsetenv("TMPDIR"); }

    void writeLogFile(const std::string& name, const std::string& content) {
        std::ofstream(folder_.path() / name, std::ios::binary) << content;
    }
    bool temporaryFolderEmpty() const { return std::filesystem::is_empty(temporary_.path()); }

    testing::TemporaryFolder folder_;
    testing::TemporaryFolder temporary_;
    std::shared_ptr<SimpleLogger> logger_;
    std::vector<std::string> journal_;
};

// Expects the fixed order of an archive along with three exclusions: the hidden file, the name
// e.bin that has no data beside it, and the second registration of first. The journal confirms
// that each hook runs once for each source, all prepares before the cleans.
TEST_F(LogArchive, HoldsPreferencesThenSourcesThenLogFilesNewestFirst) {
    writeLogFile("2026-01-01 10-00-00-000.txt", "*** START *** older");
    writeLogFile("2026-01-02 10-00-00-000.txt", "*** START *** newer");
    writeLogFile(".hidden", "never archived");
    auto first = std::make_shared<RecordingSource>(std::vector<std::string>{"a.bin", "b.bin"},
                                                   std::vector<std::string>{"A", "B"}, &journal_, "first");
    auto second = std::make_shared<RecordingSource>(std::vector<std::string>{"c.bin", "d.bin", "e.bin"},
                                                    std::vector<std::string>{"C", "D"}, &journal_, "second");
    logger_->addDataSource(first);
    logger_->addDataSource(second);
    logger_->addDataSource(first);  // already there

    auto archive = entries(logger_->makeZippedData(0));
    EXPECT_THAT(names(archive), ElementsAre("preferences.json", "a.bin", "b.bin", "c.bin", "d.bin",
                                            "2026-01-02 10-00-00-000.txt", "2026-01-01 10-00-00-000.txt"));
    EXPECT_EQ(archive[1].content, "A");
    EXPECT_EQ(archive[5].content, "*** START *** newer");
    EXPECT_EQ(archive[5].method, ZIP_CM_DEFLATE);
    EXPECT_THAT(journal_, ElementsAre("prepare first", "prepare second", "clean first", "clean second"));
    EXPECT_TRUE(temporaryFolderEmpty());
}

TEST_F(LogArchive, GoneAndRemovedSourcesAreSkipped) {
    auto kept = std::make_shared<RecordingSource>(std::vector<std::string>{"kept"}, std::vector<std::string>{"k"},
                                                  &journal_, "kept");
    auto removed = std::make_shared<RecordingSource>(std::vector<std::string>{"removed"},
                                                     std::vector<std::string>{"r"}, &journal_, "removed");
    auto gone = std::make_shared<RecordingSource>(std::vector<std::string>{"gone"}, std::vector<std::string>{"g"},
                                                  &journal_, "gone");
    logger_->addDataSource(gone);
    logger_->addDataSource(removed);
    logger_->addDataSource(kept);
    logger_->removeDataSource(removed);
    // The logger holds sources weakly, so dropping the last reference is enough to take this one
    // out; removed goes although its object still lives.
    gone.reset();
    EXPECT_THAT(names(entries(logger_->makeZippedData(0))), ElementsAre("preferences.json", "kept"));
}

TEST_F(LogArchive, SmallBudgetLeavesOnlyThePreferences) {
    writeLogFile("2026-01-01 10-00-00-000.txt", "log");
    auto source = std::make_shared<RecordingSource>(std::vector<std::string>{"a"}, std::vector<std::string>{"A"},
                                                    &journal_, "s");
    logger_->addDataSource(source);
    // 500,000 is below the 1,048,576 kept in reserve, so even one-byte entries are refused. The
    // preferences stay because they are not counted.
    EXPECT_THAT(names(entries(logger_->makeZippedData(500'000))), ElementsAre("preferences.json"));
}

TEST_F(LogArchive, BudgetStopsAtTheFirstLogFileThatBreaksIt) {
    for (int day = 1; day <= 4; ++day) {
        writeLogFile("2026-01-0" + std::to_string(day) + " 10-00-00-000.txt", randomBytes(900'000, day));
    }
    // The limit leaves 3,145,728 - 1,048,576 = 2,097,152 bytes. Two files of about 900,000 fit; a
    // third would bring the sum to about 2,700,000, so 2 January is taken out again and 1 January
    // is not tried.
    auto archive = entries(logger_->makeZippedData(3'145'728));
    EXPECT_THAT(names(archive), ElementsAre("preferences.json", "2026-01-04 10-00-00-000.txt",
                                            "2026-01-03 10-00-00-000.txt"));
}

TEST_F(LogArchive, SourceEntryOverBudgetEndsThatSourceOnly) {
    auto first = std::make_shared<RecordingSource>(
        std::vector<std::string>{"small", "big", "after"},
        std::vector<std::string>{"s", randomBytes(1'500'000, 7), "a"}, &journal_, "first");
    auto second = std::make_shared<RecordingSource>(std::vector<std::string>{"next"}, std::vector<std::string>{"n"},
                                                    &journal_, "second");
    logger_->addDataSource(first);
    logger_->addDataSource(second);
    // Here 1,048,576 bytes are left: big, at about 1,500,000, is refused. The one-byte after would
    // still fit but is skipped with the rest of its source, while next from the other source goes
    // in.
    EXPECT_THAT(names(entries(logger_->makeZippedData(2'097'152))), ElementsAre("preferences.json", "small", "next"));
}

TEST_F(LogArchive, FailedBuildReturnsEmptyRemovesItsTemporaryFileAndStillCleans) {
    // The repeated name makes the second add fail, which fails the build as a whole rather than
    // costing one entry. The caller sees only empty data; the reason goes to standard output,
    // hence the capture.
    auto source = std::make_shared<RecordingSource>(std::vector<std::string>{"same", "same"},
                                                    std::vector<std::string>{"1", "2"}, &journal_, "s");
    logger_->addDataSource(source);
    ::testing::internal::CaptureStdout();
    auto bytes = logger_->makeZippedData(0);
    EXPECT_THAT(::testing::internal::GetCapturedStdout(), HasSubstr("[LOG] Failed to create zipped log data: "));
    EXPECT_TRUE(bytes.empty());
    EXPECT_TRUE(temporaryFolderEmpty());
    EXPECT_THAT(journal_, ElementsAre("prepare s", "clean s"));
}

TEST_F(LogArchive, NoTemporaryFolderGivesEmptyDataAndANewLogFile) {
    ::setenv("TMPDIR", (folder_.path() / "missing").c_str(), 1);
    // TMPDIR now names a folder that does not exist, so the build fails before there is an
    // archive. The sources are prepared and cleaned all the same.
    auto source = std::make_shared<RecordingSource>(std::vector<std::string>{"a"}, std::vector<std::string>{"A"},
                                                    &journal_, "s");
    logger_->addDataSource(source);
    logger_->write("line\n");
    EXPECT_TRUE(logger_->makeZippedData(0).empty());
    EXPECT_TRUE(logger_->currentFilePath().has_value());
    EXPECT_THAT(journal_, ElementsAre("prepare s", "clean s"));
}

TEST_F(LogArchive, LinesLoggedDuringTheBuildGoToTheNextFile) {
    logger_->write("before\n");
    auto source = std::make_shared<RecordingSource>(std::vector<std::string>{}, std::vector<std::string>{},
                                                    &journal_, "s");
    // Prepare runs while the writer is held, so this line waits and is written only after the
    // archive is finished.
    source->onPrepare = [&] { logger_->write("during\n"); };
    logger_->addDataSource(source);
    auto archive = entries(logger_->makeZippedData(0));
    ASSERT_EQ(archive.size(), 2u);
    EXPECT_EQ(archive[1].content, "*** START *** before\n");
    logger_->flushCurrentFile();
    std::ifstream in(*logger_->currentFilePath());
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), "*** START *** during\n");
}

TEST_F(LogArchive, ProgressCountsSourcesAndFilesIntoTheParent) {
    writeLogFile("2026-01-01 10-00-00-000.txt", "a");
    writeLogFile("2026-01-02 10-00-00-000.txt", "b");
    auto source = std::make_shared<RecordingSource>(std::vector<std::string>{"a"}, std::vector<std::string>{"A"},
                                                    &journal_, "s");
    logger_->addDataSource(source);
    // The build takes one of these two units, so the parent ends at 0.5; one source and two files
    // make the three units of the build itself.
    auto parent = Progress::create(2);
    std::vector<double> reports;
    parent->setObserver([&](double fraction) { reports.push_back(fraction); });
    logger_->makeZippedData(0, parent);

    auto overall = logger_->overallProgress();
    EXPECT_EQ(overall->totalUnitCount(), 3);
    EXPECT_EQ(overall->completedUnitCount(), 3);
    EXPECT_DOUBLE_EQ(parent->fractionCompleted(), 0.5);
    ASSERT_FALSE(reports.empty());
    // Reports must not step back, not even when a finished file's child hands its units over to
    // the build.
    EXPECT_TRUE(std::is_sorted(reports.begin(), reports.end()));
    EXPECT_DOUBLE_EQ(reports.back(), 0.5);
}

TEST_F(LogArchive, AppendAddsAStoredEntryAndKeepsTheOthers) {
    writeLogFile("2026-01-01 10-00-00-000.txt", "log text");
    auto built = logger_->makeZippedData(0);
    auto appended = logger_->appendComment("what happened", built);
    auto archive = entries(appended);
    EXPECT_THAT(names(archive), ElementsAre("preferences.json", "2026-01-01 10-00-00-000.txt", "description.txt"));
    EXPECT_EQ(archive[1].content, "log text");
    EXPECT_EQ(archive[2].content, "what happened");
    EXPECT_EQ(archive[2].method, ZIP_CM_STORE);
}

// No archive yet: the entry makes one of its own. The leak check at the
// end of the run catches a buffer left behind.
TEST_F(LogArchive, AppendToNoBytesMakesAnArchiveOfTheEntryAlone) {
    auto appended = logger_->appendComment("what happened", platform::Data());
    auto archive = entries(appended);
    EXPECT_THAT(names(archive), ElementsAre("description.txt"));
    ASSERT_EQ(archive.size(), 1u);
    EXPECT_EQ(archive[0].content, "what happened");
}

TEST_F(LogArchive, AppendToBytesThatAreNoArchiveGivesThemBack) {
    auto garbage = dataOf("not a zip archive");
    ::testing::internal::CaptureStdout();
    auto result = logger_->appendComment("x", garbage);
    EXPECT_THAT(::testing::internal::GetCapturedStdout(), StartsWith("[LOG] Failed to add comment: "));
    EXPECT_EQ(result, garbage);
}

TEST_F(LogArchive, CleaningLeavesOneFreshFileAndTheHiddenItems) {
    writeLogFile("2026-01-01 10-00-00-000.txt", "old");
    writeLogFile(".hidden", "kept");
    std::filesystem::create_directory(folder_.path() / "sub");
    logger_->write("line\n");
    logger_->cleanLogFolder();
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(folder_.path())) {
        left.push_back(entry.path().filename().string());
    }
    // Directory order is unspecified. Once sorted, .hidden comes first, as a dot sorts before the
    // digits of a dated file name, and left[1] is the file opened after the clean-up.
    std::sort(left.begin(), left.end());
    ASSERT_EQ(left.size(), 2u);
    EXPECT_EQ(left[0], ".hidden");
    std::ifstream in(folder_.path() / left[1]);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), "*** START *** ");
}

TEST_F(LogArchive, PreferencesLeaveOutEverySecretLookingKey) {
    logger_->setPreferencesProvider([] {
        return platform::Value(platform::Value::Dictionary{
            {"Password", "a"},
            {"accountPASSWORD", "b"},
            {"passKey", "c"},
            {"apiToken", "d"},
            {"clientSecret", "e"},
            {"readerPin", "f"},
            {"licenseKey", "g"},
            {"encryptedSettings", "h"},
            {"scanner", platform::Value(platform::Value::Dictionary{{"password", "i"}, {"port", 4}})},
            {"volume", 3},
        });
    });
    // Keys match in mixed case and inside nested dictionaries: password goes from inside scanner
    // while port stays. What is left comes out sorted and indented by two spaces.
    auto archive = entries(logger_->makeZippedData(0));
    ASSERT_FALSE(archive.empty());
    EXPECT_EQ(archive[0].name, "preferences.json");
    EXPECT_EQ(archive[0].content, "{\n  \"scanner\": {\n    \"port\": 4\n  },\n  \"volume\": 3\n}");
}

TEST(PreferencesSnapshotForm, ValuesJsonCannotCarryGoOutAsSortedText) {
    auto [name, bytes] = PreferencesSnapshot::make(platform::Value(platform::Value::Dictionary{
        {"zeta", platform::Value(platform::Date(0))},
        {"alpha", platform::Value(platform::Data{0x0A, 0xFF})},
        {"list", platform::Value(platform::Value::Array{1, 2})},
        {"userPassword", "x"},
    }));
    // The date and the raw bytes have no JSON form, so the snapshot turns to text: bytes 0A FF
    // print as 0AFF, date 0 as the start of 1970. zeta was given first but sorts last, and
    // userPassword is left out here too.
    EXPECT_EQ(name, "preferences.txt");
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()),
              "alpha = 0AFF\nlist = [1, 2]\nzeta = 1970-01-01 00:00:00 +0000");
}

TEST(PreferencesSnapshotForm, SecretKeys) {
    // The rule goes by the look of a key, not its use: hotKey counts as secret just as password
    // does.
    for (const char* key : {"password", "PassCode", "TOKEN", "mySecret", "pin", "hotKey", "encryptedText"}) {
        EXPECT_TRUE(PreferencesSnapshot::isSecretKey(key)) << key;
    }
    for (const char* key : {"volume", "lastScanDate", "deviceName"}) {
        EXPECT_FALSE(PreferencesSnapshot::isSecretKey(key)) << key;
    }
}

}  // namespace
}  // namespace kx

namespace kx {
namespace {

// Throws when asked for its data, after its name was given, so the exception strikes with the
// temporary archive already open and the writer held.
class ThrowingSource : public SimpleLoggerDataSource {
public:
    void simpleLoggerPrepareData() override {}
    std::vector<platform::Data> simpleLoggerZipData() override { throw std::runtime_error("source failed"); }
    std::vector<std::string> simpleLoggerZipName() override { return {"x"}; }
    void simpleLoggerClean() override {}
};

TEST_F(LogArchive, ThrowingSourceLeavesTheLogWritingAndNoTemporaryFile) {
    auto source = std::make_shared<ThrowingSource>();
    logger_->addDataSource(source);
    EXPECT_THROW(logger_->makeZippedData(0), std::runtime_error);
    EXPECT_TRUE(temporaryFolderEmpty());
    // Reaches the file only if the unwinding resumed the writer. write just queues the line, so
    // the flush has to come before the file is read.
    logger_->write("still logging\n");
    logger_->flushCurrentFile();
    std::ifstream in(*logger_->currentFilePath());
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), "*** START *** still logging\n");
}

}  // namespace
}  // namespace kx
