/*
 * Runs loggers into fatal signals and uncaught exceptions and checks the crash text left in their
 * files. Each crash happens in a child process started by EXPECT_EXIT. CrashFolder puts parent and
 * child on the same folder, so once the child has died the parent reads its files with folderText.
 * The children have to end by SIGKILL whatever signal was raised, so a crash that simply took the
 * signal's default action fails the test. The last two tests need no child: one writes to a closed
 * pipe, the other calls CrashReporter's text functions directly.
 */
#include "Kx/SimpleLogger/CrashReporter.hpp"
#include "Kx/SimpleLogger/SimpleLogger.hpp"
#include "Kx/SimpleLogger/Tests/TemporaryFolder.hpp"
#include "Platform/Core/Error.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <thread>
#include <sstream>

namespace kx {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Every file of the folder, concatenated.
std::string folderText(const std::filesystem::path& folder) {
    std::string text;
    // The iteration order is unspecified, so a check on how the text starts or on its order holds
    // only while the folder has a single file.
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        std::ifstream in(entry.path(), std::ios::binary);
        std::stringstream content;
        content << in.rdbuf();
        text += content.str();
    }
    return text;
}

// The crashing child re-runs the test from the start in a fresh process, so
// it must find the parent's folder rather than make one of its own: the
// parent hands the path over in the environment.
class CrashFolder {
public:
    CrashFolder() {
        // googletest sets this flag only in the child it starts for a death test, which is how the
        // two processes tell themselves apart.
        if (!GTEST_FLAG_GET(internal_run_death_test).empty()) {
            path_ = std::getenv(kVariable);
            return;
        }
        // Only the parent fills owned_. The variable is overwritten each time, because one process
        // may make several of these folders and the next child must get the newest. The object
        // therefore has to exist before EXPECT_EXIT starts the child.
        owned_.emplace();
        path_ = owned_->path();
        ::setenv(kVariable, path_.c_str(), 1);
    }
    const std::filesystem::path& path() const { return path_; }

private:
    static constexpr const char* kVariable = "KXLOG_TEST_CRASH_FOLDER";
    std::optional<testing::TemporaryFolder> owned_;
    std::filesystem::path path_;
};

// The volatile store can't be optimized away, noinline keeps the caller's constant null out of the
// compiler's sight, and without the attribute an undefined-behavior sanitizer could report the
// null store ahead of the real fault.
__attribute__((no_sanitize("undefined"), noinline)) void storeThrough(volatile int* pointer) {
    *pointer = 1;
}

class CrashCapture : public ::testing::Test {
protected:
    // The "threadsafe" style runs the binary anew for the child instead of continuing in a bare
    // fork. CrashFolder relies on that, since its constructor must run again in the child.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

struct SignalCase {
    int signal;
    const char* header;
};

TEST_F(CrashCapture, FatalSignalsLeaveTheirTextInTheFile) {
    const SignalCase cases[] = {
        // Each case re-runs the test binary; the names of the others are in
        // CrashTexts.
        {SIGSEGV, "Signal SIGSEGV(11) was raised.\nCallstack:\n"},
        {SIGBUS, "Signal SIGBUS(7) was raised.\nCallstack:\n"},
    };
    for (const auto& c : cases) {
        CrashFolder folder;
        EXPECT_EXIT(
            {
                auto logger = std::make_shared<SimpleLogger>(folder.path());
                logger->write("before the crash\n");
                logger->flushCurrentFile();
                ::raise(c.signal);
            },
            ::testing::KilledBySignal(SIGKILL), "");
        auto text = folderText(folder.path());
        // The crash text continues the file straight after the flushed line, with no second start
        // marker between them.
        EXPECT_THAT(text, StartsWith(std::string("*** START *** before the crash\n") + c.header)) << c.header;
        // The call stack follows, one frame a line.
        EXPECT_GT(std::count(text.begin(), text.end(), '\n'), 3);
    }
}

// Here the processor raises the fault, unlike with raise(). A handler that merely returned would
// run the same store again, so the process has to be ended from the handling itself.
TEST_F(CrashCapture, RealSegmentationFaultIsCaptured) {
    CrashFolder folder;
    EXPECT_EXIT(
        {
            auto logger = std::make_shared<SimpleLogger>(folder.path());
            logger->write("line\n");
            logger->flushCurrentFile();
            storeThrough(nullptr);
        },
        ::testing::KilledBySignal(SIGKILL), "");
    EXPECT_THAT(folderText(folder.path()), HasSubstr("Signal SIGSEGV(11) was raised.\nCallstack:\n"));
}

// The exception is thrown on a thread of its own because googletest can catch what leaves the test
// body. Leaving a std::thread it reaches std::terminate, whose abort then adds the SIGABRT text
// after the exception's.
TEST_F(CrashCapture, UncaughtExceptionWritesItsTextThenTheAbort) {
    CrashFolder folder;
    EXPECT_EXIT(
        {
            auto logger = std::make_shared<SimpleLogger>(folder.path());
            logger->write("line\n");
            logger->flushCurrentFile();
            std::thread([] { throw platform::Error("Domain", 3, "went wrong", {{"a", 1}}); }).join();
        },
        ::testing::KilledBySignal(SIGKILL), "");
    auto text = folderText(folder.path());
    EXPECT_THAT(text, HasSubstr("Exception: platform::Error, reason: went wrong\nuserInfo: [a=1]\nCallstack:\n"));
    auto exception = text.find("Exception: ");
    auto abort = text.find("Signal SIGABRT(6) was raised.\nCallstack:\n");
    // npos is the largest value, so a missing abort text would pass the comparison below if it
    // weren't ruled out first.
    ASSERT_NE(abort, std::string::npos);
    EXPECT_LT(exception, abort);
}

// An int carries neither a message nor user info, so both are printed as nil, but its type is
// still named.
TEST_F(CrashCapture, ForeignExceptionHasNoReasonAndNoUserInfo) {
    CrashFolder folder;
    EXPECT_EXIT(
        {
            auto logger = std::make_shared<SimpleLogger>(folder.path());
            logger->write("line\n");
            logger->flushCurrentFile();
            std::thread([] { throw 42; }).join();
        },
        ::testing::KilledBySignal(SIGKILL), "");
    EXPECT_THAT(folderText(folder.path()), HasSubstr("Exception: int, reason: nil\nuserInfo: nil\nCallstack:\n"));
}

// Both loggers are alive and flushed at the crash. The one constructed second is the target, so
// the signal text must be in its folder alone.
TEST_F(CrashCapture, OnlyTheLoggerInitializedLastReceivesTheText) {
    CrashFolder folder;
    EXPECT_EXIT(
        {
            auto a = std::make_shared<SimpleLogger>(folder.path() / "first");
            auto b = std::make_shared<SimpleLogger>(folder.path() / "second");
            a->write("a\n");
            b->write("b\n");
            a->flushCurrentFile();
            b->flushCurrentFile();
            ::raise(SIGSEGV);
        },
        ::testing::KilledBySignal(SIGKILL), "");
    EXPECT_THAT(folderText(folder.path() / "first"), ::testing::Not(HasSubstr("Signal")));
    EXPECT_THAT(folderText(folder.path() / "second"), HasSubstr("Signal SIGSEGV(11)"));
}

// Dropping the only reference destroys the logger before the signal comes. Ending the process must
// not depend on there being a file to write to.
TEST_F(CrashCapture, DestroyedTargetGetsNothingAndTheProcessStillEnds) {
    CrashFolder folder;
    EXPECT_EXIT(
        {
            auto logger = std::make_shared<SimpleLogger>(folder.path());
            logger->write("a\n");
            logger.reset();
            ::raise(SIGSEGV);
        },
        ::testing::KilledBySignal(SIGKILL), "");
    EXPECT_THAT(folderText(folder.path()), ::testing::Not(HasSubstr("Signal")));
}

// By default SIGPIPE ends a process that writes to a pipe without a reader. Once a logger has been
// constructed, the write must return -1 with EPIPE instead. It runs in the test process itself, so
// a plain temporary folder is enough.
TEST_F(CrashCapture, ClosedPeerGivesEpipeInsteadOfKillingTheProcess) {
    testing::TemporaryFolder folder;
    auto logger = std::make_shared<SimpleLogger>(folder.path());
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ::close(fds[0]);
    errno = 0;
    EXPECT_EQ(::write(fds[1], "x", 1), -1);
    EXPECT_EQ(errno, EPIPE);
    ::close(fds[1]);
}

TEST(CrashTexts, NamesAndExceptionHeader) {
    const std::pair<int, const char*> names[] = {{SIGABRT, "SIGABRT"}, {SIGILL, "SIGILL"}, {SIGSEGV, "SIGSEGV"},
                                                 {SIGFPE, "SIGFPE"},   {SIGBUS, "SIGBUS"}, {SIGPIPE, "SIGPIPE"},
                                                 {SIGUSR1, "OTHER"}};
    for (auto [number, name] : names) {
        EXPECT_STREQ(CrashReporter::signalName(number), name);
    }
    // A null pointer is printed as nil, while given text is printed as it is, so empty user info
    // stays distinct from none.
    std::string empty = "[]";
    EXPECT_EQ(CrashReporter::exceptionHeader("E", nullptr, nullptr), "Exception: E, reason: nil\nuserInfo: nil\nCallstack:\n");
    EXPECT_EQ(CrashReporter::exceptionHeader("E", nullptr, &empty), "Exception: E, reason: nil\nuserInfo: []\nCallstack:\n");
}

}  // namespace
}  // namespace kx
