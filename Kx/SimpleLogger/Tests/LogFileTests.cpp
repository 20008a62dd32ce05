/*
 * Drives SimpleLogger against a temporary folder and a hand-moved clock, then compares the names
 * and bytes of the files it leaves. The tests cover when a new file starts, how lines are laid
 * out, which folder is used when the given one fails, and how the process-wide shared logger
 * routes kxlog and platformLog. A text handed to write or log is sure to be in the file only after
 * flushCurrentFile, so tests flush before they read. The exit test relies on closing instead and
 * runs in a child process.
 */
#include "Kx/SimpleLogger/LogFileWriter.hpp"
#include "Kx/SimpleLogger/SimpleLogger.hpp"
#include "Platform/Core/LogSink.hpp"
#include "Kx/SimpleLogger/Tests/TemporaryFolder.hpp"
#include "Platform/Dispatch/DispatchQueue.hpp"
#include "Platform/Dispatch/DispatchTesting.hpp"

#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include <unistd.h>

namespace kx {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// 2026-03-04 23:59:00 UTC.
constexpr double kBeforeMidnight = 1'772'668'740.0;

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The time zone is fixed to UTC because file names and line stamps show local time. The clock
// starts one minute before midnight and stands still until a test moves it, so exact names can be
// expected.
class LogFiles : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("TZ", "UTC", 1);
        ::tzset();
    }
    // The shared logger outlives a test, so it is taken out here, while the fixture's folder still
    // exists.
    void TearDown() override { setSharedLogger(nullptr); }

    // Visible items of the folder, sorted by name.
    std::vector<std::string> names() const {
        std::vector<std::string> result;
        for (const auto& entry : std::filesystem::directory_iterator(folder_.path())) {
            result.push_back(entry.path().filename().string());
        }
        // The names run from year down to millisecond, so sorting by name also sorts by time, and
        // contents() returns the files from oldest to newest.
        std::sort(result.begin(), result.end());
        return result;
    }
    std::vector<std::string> contents() const {
        std::vector<std::string> result;
        for (const auto& name : names()) {
            // Dot files are skipped here but not in names(), so an empty names() also rules out
            // hidden leftovers.
            if (!name.starts_with('.')) {
                result.push_back(readFile(folder_.path() / name));
            }
        }
        return result;
    }

    testing::TemporaryFolder folder_;
    platform::testing::ManualClockScope clock_{kBeforeMidnight};
};

TEST_F(LogFiles, FirstLineOpensANamedFileAfterTheStartMarker) {
    auto logger = std::make_shared<SimpleLogger>(folder_.path());
    EXPECT_TRUE(names().empty()) << "initialization opens no file";
    logger->log("hello", "/a/b/File.cpp", "main", 12);
    logger->flushCurrentFile();
    EXPECT_THAT(names(), ElementsAre("2026-03-04 23-59-00-000.txt"));
    // The stamp, a space and "hello" take 20 characters, and 75 spaces bring them to 95 before the
    // call site. Of the source path only the last part is kept.
    EXPECT_EQ(contents()[0], "*** START *** [23:59:00.000] hello" + std::string(75, ' ') + " | main (File.cpp: 12)\n");
}

TEST_F(LogFiles, SuffixGoesBetweenStampAndExtension) {
    // An empty suffix isn't the same as none: it still adds its dot and gives "2026-03-04
    // 23-59-00-000..txt".
    for (std::optional<std::string> suffix : {std::optional<std::string>("scan"), std::optional<std::string>("")}) {
        testing::TemporaryFolder folder;
        auto logger = std::make_shared<SimpleLogger>(folder.path());
        logger->setFilenameSuffix(suffix);
        logger->write("x\n");
        logger->flushCurrentFile();
        ASSERT_TRUE(logger->currentFilePath());
        EXPECT_EQ(logger->currentFilePath()->filename().string(), "2026-03-04 23-59-00-000." + *suffix + ".txt");
    }
}

TEST_F(LogFiles, SizeLimitStartsANewFileBeforeTheNextText) {
    auto logger = std::make_shared<SimpleLogger>(folder_.path());
    // The limit is checked before a text is written, not after. The first file reaches 25 bytes
    // against a limit of 20 and is replaced only when "second" arrives, so no text is split.
    logger->setMaxLogFilesSize(20);
    logger->write("0123456789\n");  // 14 + 11 bytes: over the limit, still whole
    clock_.advance(0.001);
    logger->write("second\n");
    logger->flushCurrentFile();
    EXPECT_THAT(contents(), ElementsAre("*** START *** 0123456789\n", "*** START *** second\n"));
}

TEST_F(LogFiles, ZeroSizeLimitGivesEveryTextItsOwnFileWithoutOverwriting) {
    auto logger = std::make_shared<SimpleLogger>(folder_.path());
    // With a limit of 0 the start marker alone puts a file over, yet each new file must still take
    // the text it was opened for.
    logger->setMaxLogFilesSize(0);
    for (const char* text : {"a\n", "b\n", "c\n"}) {
        logger->write(text);
    }
    logger->flushCurrentFile();
    // The clock stands still, so the three files share one millisecond.
    EXPECT_THAT(names(), ElementsAre("2026-03-04 23-59-00-000.txt", "2026-03-04 23-59-00-001.txt",
                                     "2026-03-04 23-59-00-002.txt"));
    // All three texts survive, so a name already taken moves on to the next free millisecond
    // instead of reopening the older file.
    EXPECT_THAT(contents(), ElementsAre("*** START *** a\n", "*** START *** b\n", "*** START *** c\n"));
}

// The calendar day decides, not the age of the file: 30 seconds on it is 23:59:30 and the file
// stays, 60 more make it 00:00:30 on the 5th and a new one starts. Flushing before each clock step
// settles the text under the earlier time.
TEST_F(LogFiles, DayChangeStartsANewFile) {
    auto logger = std::make_shared<SimpleLogger>(folder_.path());
    logger->write("before\n");
    logger->flushCurrentFile();
    clock_.advance(30);
    logger->write("same day\n");
    logger->flushCurrentFile();
    clock_.advance(60);  // 00:00:30 next day
    logger->write("after\n");
    logger->flushCurrentFile();
    EXPECT_THAT(names(), ElementsAre("2026-03-04 23-59-00-000.txt", "2026-03-05 00-00-30-000.txt"));
    EXPECT_THAT(contents(), ElementsAre("*** START *** before\nsame day\n", "*** START *** after\n"));
}

TEST_F(LogFiles, ClockTurnedBackADayAlsoStartsANewFile) {
    auto logger = std::make_shared<SimpleLogger>(folder_.path());
    logger->write("today\n");
    logger->flushCurrentFile();
    // 86,400 seconds back is the same time of day on the 3rd. The new file shows that the days are
    // compared for being different, not for being later.
    clock_.clock().setWallTime(kBeforeMidnight - 86'400);
    logger->write("yesterday\n");
    logger->flushCurrentFile();
    EXPECT_EQ(names().size(), 2u);
}

// The start marker doesn't count as content, so a file holding nothing else is removed when its
// logger goes. The name is read beforehand, because the file is gone afterwards, and the captured
// message shows that the removal is done by the time reset() returns.
TEST_F(LogFiles, UntouchedFileIsDeletedOnClose) {
    auto logger = std::make_shared<SimpleLogger>(folder_.path());
    logger->cleanLogFolder();  // opens a fresh file and writes nothing into it
    EXPECT_EQ(names().size(), 1u);
    EXPECT_EQ(contents()[0], "*** START *** ");
    auto name = names()[0];
    ::testing::internal::CaptureStdout();
    logger.reset();
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "[LOG] remove isCurrentFileEmpty: " + name + "\n");
    EXPECT_TRUE(names().empty());
}

// Lines of different threads may mix in any way, but those of one thread must keep their order,
// and none may be lost or torn.
TEST_F(LogFiles, LinesFromManyThreadsKeepTheirHandOverOrderPerThread) {
    auto logger = std::make_shared<SimpleLogger>(folder_.path());
    constexpr int kThreads = 4;
    constexpr int kLines = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kLines; ++i) {
                logger->write(std::to_string(t) + ":" + std::to_string(i) + "\n");
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    logger->flushCurrentFile();
    // The start marker is 14 bytes long. Cutting it off lets the first line parse like the others,
    // as "thread:index".
    std::istringstream lines(contents().at(0).substr(14));
    std::vector<int> next(kThreads, 0);
    std::string line;
    int count = 0;
    while (std::getline(lines, line)) {
        auto colon = line.find(':');
        int thread = std::stoi(line.substr(0, colon));
        EXPECT_EQ(std::stoi(line.substr(colon + 1)), next[thread]++);
        ++count;
    }
    EXPECT_EQ(count, kThreads * kLines);
}

TEST_F(LogFiles, KxlogIsDroppedWithoutASharedLogger) {
    auto logger = std::make_shared<SimpleLogger>(folder_.path());
    ::testing::internal::CaptureStdout();
    // A live logger isn't enough: kxlog writes only through the one installed with
    // setSharedLogger, which comes further down.
    kxlog("nobody hears this", "f.cpp", "g", 1);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");

    setSharedLogger(logger);
    ::testing::internal::CaptureStdout();
    KXLOG("heard");
    std::fflush(stdout);
    auto echo = ::testing::internal::GetCapturedStdout();
    EXPECT_THAT(echo, StartsWith("[23:59:00.000] heard "));
    EXPECT_THAT(echo, HasSubstr(" | TestBody (LogFileTests.cpp: "));
    ::testing::internal::CaptureStdout();
    // Without explicit arguments the call site must be the caller's. TestBody is the function
    // googletest generates around this code.
    kxlog("call site by default");
    std::fflush(stdout);
    EXPECT_THAT(::testing::internal::GetCapturedStdout(), HasSubstr(" | TestBody (LogFileTests.cpp: "));
    // The layers below the logger write through it while it is installed.
    ::testing::internal::CaptureStdout();
    platform::platformLog("[BlueZ] from below", "BluezBus.cpp", "BluezBus", 21);
    std::fflush(stdout);
    EXPECT_THAT(::testing::internal::GetCapturedStdout(), HasSubstr("[BlueZ] from below"));
    // Taking the logger out closes both routes, kxlog and platformLog. The test still holds its
    // own reference, so the file can be flushed and read below.
    setSharedLogger(nullptr);
    kxlog("dropped again", "f.cpp", "g", 1);
    platform::platformLog("[BlueZ] dropped from below", "BluezBus.cpp", "BluezBus", 21);
    EXPECT_FALSE(platform::hasLogSink());
    logger->flushCurrentFile();
    EXPECT_EQ(contents().size(), 1u);
    EXPECT_THAT(contents()[0], HasSubstr("heard"));
    EXPECT_THAT(contents()[0], HasSubstr("| BluezBus (BluezBus.cpp: 21)"));
    EXPECT_THAT(contents()[0], ::testing::Not(HasSubstr("dropped again")));
    EXPECT_THAT(contents()[0], ::testing::Not(HasSubstr("dropped from below")));
}

TEST_F(LogFiles, DaysToKeepIsClampedToThree) {
    auto logger = std::make_shared<SimpleLogger>(folder_.path());
    EXPECT_EQ(logger->daysToKeepLogFiles(), 15);
    // Values below 3, zero and negative ones included, are raised to 3, and larger ones are kept.
    // The seconds follow the clamped value: asking for 2 days gives 3 * 86,400 = 259,200.
    const std::pair<int64_t, int64_t> cases[] = {{2, 3}, {0, 3}, {-5, 3}, {3, 3}, {30, 30}};
    for (auto [days, expected] : cases) {
        logger->setDaysToKeepLogFiles(days);
        EXPECT_EQ(logger->daysToKeepLogFiles(), expected) << days;
        EXPECT_EQ(logger->secondsToKeepLogFiles(), expected * 86'400.0);
    }
}

TEST_F(LogFiles, UncreatableFolderFallsBackToTheDefault) {
    // A regular file stands where a parent folder is needed, so "file/Logs" can't be created by
    // any user, root included.
    auto blocker = folder_.path() / "file";
    std::ofstream(blocker) << "x";
    ::testing::internal::CaptureStdout();
    auto logger = std::make_shared<SimpleLogger>(blocker / "Logs");
    auto output = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(logger->folderURL(), SimpleLogger::defaultFolder());
    EXPECT_THAT(output, StartsWith("[LOG] failt to create log folder: "));
    EXPECT_THAT(output, HasSubstr(", use default forlder: " + SimpleLogger::defaultFolder().string()));
}

// A folder that exists but takes no files: read-only for an ordinary user;
// the process file system, where not even root may create a file, otherwise.
TEST_F(LogFiles, UnwritableFolderFallsBackToTheDefaultWithOneLineOnStandardError) {
    std::filesystem::path readOnly = "/proc";
    if (::geteuid() != 0) {
        readOnly = folder_.path() / "read-only";
        std::filesystem::create_directory(readOnly);
        // The owner may still list and enter the folder but not create files in it, so the folder
        // passes as existing and only writing fails.
        std::filesystem::permissions(readOnly, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    }
    ::testing::internal::CaptureStderr();
    auto logger = std::make_shared<SimpleLogger>(readOnly);
    auto errors = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(logger->folderURL(), SimpleLogger::defaultFolder());
    EXPECT_THAT(errors, StartsWith("[LOG] cannot write into log folder: "));
    EXPECT_THAT(errors, HasSubstr("url: " + readOnly.string() + ", use default folder: " +
                                  SimpleLogger::defaultFolder().string() + "\n"));
    EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1);
    if (::geteuid() != 0) {
        std::filesystem::permissions(readOnly, std::filesystem::perms::owner_all);
    }
}

// exit() destroys the main thread's dispatch state before the static objects;
// loggers still alive then (one kept by a process-wide owner, one only
// installed as the shared logger) must close and write what they were handed
// without that state.
void logThenExit(const std::filesystem::path& kept, const std::filesystem::path& shared) {
    // A static object is destroyed inside std::exit, after the calling thread's thread-local
    // objects, and that is the order this test needs.
    static std::shared_ptr<SimpleLogger> processWideOwner;
    processWideOwner = std::make_shared<SimpleLogger>(kept);
    // The shared slot holds the only reference to this logger, so nothing but the end of the
    // process closes it.
    setSharedLogger(std::make_shared<SimpleLogger>(shared));
    processWideOwner->write("kept logger's last line\n");
    kxlog("shared logger's last line");
    // The main thread has run blocks, as an application's event loop does,
    // so its dispatch state holds memory when it goes.
    platform::DispatchQueue::main()->async([] {});
    // Runs the block just queued. Otherwise it would only wait in the queue and the main thread
    // would have run none.
    platform::testing::drainMainQueue();
    // No flush comes before this, so the loggers' closing has to bring both lines to their files.
    // std::exit runs the destructors of static objects, which _exit would skip.
    std::exit(0);
}

TEST_F(LogFiles, LoggersAliveAtExitWriteTheirLastLinesWithoutAFault) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child process runs this test from its start again; the folder
    // comes to it from this process through the environment.
    const char* inherited = std::getenv("KX_EXIT_TEST_FOLDER");
    // The child has a folder_ of its own but must use the inherited one, or the parent would find
    // nothing to read. The variable is unset after the child has ended, so that a repeated run in
    // this process doesn't take an old folder for an inherited one.
    const std::filesystem::path folder = inherited ? std::filesystem::path(inherited) : folder_.path();
    ::setenv("KX_EXIT_TEST_FOLDER", folder.c_str(), 1);
    // Exit code 0 rules out a signal during shutdown. The file checks below then show that the
    // lines were written as well.
    EXPECT_EXIT(logThenExit(folder / "kept", folder / "shared"), ::testing::ExitedWithCode(0), "");
    ::unsetenv("KX_EXIT_TEST_FOLDER");
    auto text = [](const std::filesystem::path& folder) {
        std::string all;
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            all += readFile(entry.path());
        }
        return all;
    };
    EXPECT_THAT(text(folder / "kept"), HasSubstr("kept logger's last line"));
    EXPECT_THAT(text(folder / "shared"), HasSubstr("shared logger's last line"));
}

TEST_F(LogFiles, AWritableFolderLeavesNoProbeBehind) {
    auto logger = std::make_shared<SimpleLogger>(folder_.path());
    EXPECT_EQ(logger->folderURL(), folder_.path());
    // Constructing a logger must leave the folder empty, hidden files included.
    EXPECT_TRUE(names().empty());
}

}  // namespace
}  // namespace kx

namespace kx {
namespace {

TEST_F(LogFiles, TextIsDroppedWhileNoFileCanBeMadeAndTheNextOneRetries) {
    auto logger = std::make_shared<SimpleLogger>(folder_.path());
    // The folder goes away after the constructor has accepted it, so the failure shows up only
    // when the first text needs a file.
    std::filesystem::remove_all(folder_.path());
    ::testing::internal::CaptureStdout();
    logger->write("lost\n");
    logger->flushCurrentFile();
    EXPECT_THAT(::testing::internal::GetCapturedStdout(), HasSubstr("[LOG] failed to create file\n"));
    EXPECT_FALSE(logger->currentFilePath());

    std::filesystem::create_directory(folder_.path());
    logger->write("kept\n");
    logger->flushCurrentFile();
    // The lost text is not kept for later: the new file holds only the text written after the
    // folder came back.
    EXPECT_THAT(contents(), ElementsAre("*** START *** kept\n"));
}

// Three threads log without pause while the main thread swaps the shared logger among none, first
// and second. There is no check on the text; an error in the swapping would show as a crash or a
// sanitizer report. Capturing standard output keeps the echoed lines out of the test's own output.
TEST_F(LogFiles, InstallingTheSharedLoggerWhileOthersLogIsSafe) {
    auto first = std::make_shared<SimpleLogger>(folder_.path() / "first");
    auto second = std::make_shared<SimpleLogger>(folder_.path() / "second");
    std::atomic<bool> done{false};
    std::vector<std::thread> loggers;
    ::testing::internal::CaptureStdout();
    for (int t = 0; t < 3; ++t) {
        loggers.emplace_back([&] {
            while (!done.load()) {
                kxlog("x", "f.cpp", "g", 1);
            }
        });
    }
    for (int i = 0; i < 500; ++i) {
        setSharedLogger(i % 3 == 0 ? nullptr : (i % 3 == 1 ? first : second));
    }
    // The threads use done by reference, so they are stopped and joined before it goes out of
    // scope.
    done.store(true);
    for (auto& thread : loggers) {
        thread.join();
    }
    // The last pass has i = 499, and 499 % 3 is 1, so first is still installed when the loop ends.
    setSharedLogger(nullptr);
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(sharedLogger(), nullptr);
}

}  // namespace
}  // namespace kx
