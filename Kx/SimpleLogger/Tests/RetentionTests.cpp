/*
 * Checks which old logs are removed, first as pure selection by age and by total size, then on
 * real folders through a SimpleLogger. The selection tests pass made-up items and compare the
 * returned paths, order included. The tests on disk create real files, whose creation dates come
 * from the system, and move a manual clock ahead of them to make them look old. Log writes are
 * queued, so each of these tests flushes the logger before it looks at the folder or the log text.
 */
#include "Kx/SimpleLogger/LogRetention.hpp"
#include "Kx/SimpleLogger/SimpleLogger.hpp"
#include "Kx/SimpleLogger/Tests/TemporaryFolder.hpp"
#include "Platform/Dispatch/DispatchTesting.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

namespace kx {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Ages and dates are in seconds, as the clock gives them.
constexpr double kDay = 86'400;

std::vector<std::string> paths(const std::vector<LogRetention::Item>& items) {
    std::vector<std::string> result;
    for (const auto& item : items) {
        result.push_back(item.path.string());
    }
    return result;
}

// The limit is inclusive: an item exactly three days old goes, while one a single second younger
// stays. The result runs from the newest removed item to the oldest, whatever the order of the
// input.
TEST(LogRetentionSelection, RemovesWhatReachedTheAgeNewestFirst) {
    const double now = 100 * kDay;
    std::vector<LogRetention::Item> items = {
        {"/l/two-days", now - 2 * kDay},
        {"/l/four-days", now - 4 * kDay},
        {"/l/exactly-three", now - 3 * kDay},
        {"/l/just-under", now - 3 * kDay + 1},
        {"/l/ten-days", now - 10 * kDay},
    };
    EXPECT_THAT(paths(LogRetention::expired(items, now, 3 * kDay)),
                ElementsAre("/l/exactly-three", "/l/four-days", "/l/ten-days"));
}

TEST(LogRetentionSelection, NothingOldNothingRemoved) {
    const double now = 100 * kDay;
    std::vector<LogRetention::Item> items = {{"/l/a", now}, {"/l/b", now - kDay}};
    EXPECT_TRUE(LogRetention::expired(items, now, 3 * kDay).empty());
    EXPECT_TRUE(LogRetention::expired({}, now, 3 * kDay).empty());
}

TEST(LogRetentionSelection, EqualDatesAreOrderedByPathSoTheSortIsStable) {
    const double now = 100 * kDay;
    std::vector<LogRetention::Item> items;
    for (int i = 0; i < 64; ++i) {
        // The running number makes each path unique, while its last digit in front makes the input
        // order differ from the path order.
        items.push_back({"/l/" + std::to_string(i % 10) + "-" + std::to_string(i), now - 5 * kDay});
    }
    auto removed = paths(LogRetention::expired(items, now, 3 * kDay));
    ASSERT_EQ(removed.size(), items.size());
    // Read backwards the paths must ascend, so items of equal date come out in descending path
    // order.
    EXPECT_TRUE(std::is_sorted(removed.rbegin(), removed.rend()));
}

struct SizeCase {
    const char* name;
    uint64_t maxTotalSize;
    std::vector<std::string> removed;
};

// GoogleTest finds this overload by argument lookup and prints the case's name instead of its raw
// bytes.
void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.name; }

class LogRetentionBySize : public ::testing::TestWithParam<SizeCase> {};

// Sizes are added up from the newest item to the oldest. The first item that takes the sum over
// the limit goes, and so does everything older, even if it would fit by itself.
TEST_P(LogRetentionBySize, RemovesTheOldestItemsPastTheTotal) {
    std::vector<LogRetention::Item> items = {
        {"/l/middle", 20, 400},
        {"/l/newest", 30, 500},
        {"/l/oldest", 10, 300},
        {"/l/empty-folder", 15, 0},
    };
    EXPECT_EQ(paths(LogRetention::overSize(items, GetParam().maxTotalSize)), GetParam().removed);
}

// By age the sizes are 500, 400, 0 and 300, which gives running sums of 500, 900, 900 and 1200. A
// limit of 900 therefore loses just the oldest item. At 899 the middle one no longer fits, and the
// empty folder goes with it despite its size of 0.
INSTANTIATE_TEST_SUITE_P(
    Table, LogRetentionBySize,
    ::testing::Values(SizeCase{"EverythingFits", 1200, {}},
                      SizeCase{"TheOldestGoesFirst", 1199, {"/l/oldest"}},
                      SizeCase{"AnEmptyItemStillFits", 900, {"/l/oldest"}},
                      SizeCase{"EverythingOlderThanTheFirstMisfitGoes", 899,
                               {"/l/middle", "/l/empty-folder", "/l/oldest"}},
                      SizeCase{"ExactlyTheNewestStays", 500, {"/l/middle", "/l/empty-folder", "/l/oldest"}},
                      SizeCase{"ANewestItemOverTheLimitGoesToo", 499,
                               {"/l/newest", "/l/middle", "/l/empty-folder", "/l/oldest"}},
                      SizeCase{"NoLimit", UINT64_MAX, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// Files made by a test get their creation date from the system and not from the manual clock, so
// the manual clock has to be set relative to the real time.
double realNow() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Fills the folder with four entries: two text files, a hidden file and a subfolder with a file
// inside. names() does not descend, so the inner file is not counted.
class RetentionOnDisk : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* name : {"2026-01-01 00-00-00-000.txt", "devices.txt", ".hidden"}) {
            std::ofstream(folder_.path() / name) << "old";
        }
        std::filesystem::create_directory(folder_.path() / "subfolder");
        std::ofstream(folder_.path() / "subfolder" / "inner.txt") << "inner";
    }
    // Runs before folder_ is destroyed, so the shared logger is let go while its folder still
    // exists, and it does not carry over into the next test.
    void TearDown() override { setSharedLogger(nullptr); }

    std::set<std::string> names() const {
        std::set<std::string> result;
        for (const auto& entry : std::filesystem::directory_iterator(folder_.path())) {
            result.insert(entry.path().filename().string());
        }
        return result;
    }

    testing::TemporaryFolder folder_;
};

TEST_F(RetentionOnDisk, ItemsOlderThanTheRetentionGoWhenAFileOpens) {
    // Seen from four days ahead, the files just created are past the three days kept.
    platform::testing::ManualClockScope clock(realNow() + 4 * kDay);
    auto logger = std::make_shared<SimpleLogger>(folder_.path());
    logger->setDaysToKeepLogFiles(3);
    // LogRetention is given no logger; its lines reach this file through the shared one.
    setSharedLogger(logger);
    logger->write("first\n");
    logger->flushCurrentFile();
    logger->flushCurrentFile();  // the removal lines queue behind the first write

    auto left = names();
    // What is left is the hidden file, which retention passes over, and the log file just opened.
    ASSERT_EQ(left.size(), 2u);
    EXPECT_TRUE(left.count(".hidden"));
    auto current = logger->currentFilePath();
    ASSERT_TRUE(current);
    std::ifstream in(*current);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_THAT(text.str(), HasSubstr("removed: devices.txt"));
    EXPECT_THAT(text.str(), HasSubstr("removed: subfolder"));
    EXPECT_THAT(text.str(), HasSubstr(" | removeFilesInFolder (LogRetention.cpp: "));
}

TEST_F(RetentionOnDisk, ItemsYoungerThanTheRetentionStay) {
    platform::testing::ManualClockScope clock(realNow() + 2 * kDay);
    auto logger = std::make_shared<SimpleLogger>(folder_.path());
    logger->setDaysToKeepLogFiles(3);
    logger->write("first\n");
    logger->flushCurrentFile();
    // The four entries from SetUp and the new log file.
    EXPECT_EQ(names().size(), 5u);
}

TEST_F(RetentionOnDisk, MissingFolderIsReportedAsALogLineAndRemovesNothing) {
    platform::testing::ManualClockScope clock(realNow());
    auto logger = std::make_shared<SimpleLogger>(folder_.path());
    setSharedLogger(logger);
    auto missing = folder_.path() / "missing";
    // A missing folder is no error to the caller: the result still tests as true, and the log line
    // is the sole sign of it.
    ASSERT_TRUE(LogRetention::removeFilesInFolder(missing, 0, realNow()));
    logger->flushCurrentFile();
    std::ifstream in(*logger->currentFilePath());
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_THAT(text.str(), HasSubstr("Not exist or not directory: " + missing.string()));
}

TEST(LogRetentionOnDisk, TheFolderIsKeptUnderItsTotalSizeOldestFirst) {
    testing::TemporaryFolder folder;
    for (const char* name : {"1-oldest.txt", "2-older.txt", "3-newer.txt"}) {
        std::ofstream(folder.path() / name) << std::string(600, 'x');
        // Distinct birth times, so the order does not rest on the names.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // Created last and larger than the limit, this file would push out all the others if its size
    // were counted. It is neither counted nor removed.
    std::ofstream(folder.path() / ".hidden") << std::string(5000, 'h');
    platform::testing::ManualClockScope clock(realNow());
    auto logger = std::make_shared<SimpleLogger>(folder.path());
    EXPECT_EQ(logger->maxLogFolderSize(), 1'073'741'824u);
    // Two files of 600 bytes fit within 1300, and the third would make 1800, so the oldest goes.
    // The short log line fits in the 100 bytes to spare.
    logger->setMaxLogFolderSize(1300);
    logger->write("first\n");
    logger->flushCurrentFile();

    std::set<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
        left.insert(entry.path().filename().string());
    }
    ASSERT_TRUE(logger->currentFilePath());
    const auto current = logger->currentFilePath()->filename().string();
    EXPECT_EQ(left, (std::set<std::string>{".hidden", "2-older.txt", "3-newer.txt", current}));
}

TEST(LogRetentionDates, FilesHaveACreationDate) {
    testing::TemporaryFolder folder;
    std::ofstream(folder.path() / "a.txt") << "a";
    auto date = LogRetention::creationDate(folder.path() / "a.txt");
    ASSERT_TRUE(date);
    // The minute of slack allows for a slow machine and for file times coarser than the clock.
    EXPECT_NEAR(*date, realNow(), 60);
    EXPECT_FALSE(LogRetention::creationDate(folder.path() / "missing.txt"));
}

}  // namespace
}  // namespace kx
