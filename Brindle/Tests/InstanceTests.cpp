// The application as a process: one instance per user, and an orderly quit
// on the signals a session or a terminal sends.
#include "Brindle/AppDelegate.hpp"
#include "Brindle/SingleInstance.hpp"
#include "Brindle/TerminationSignals.hpp"
#include "Brindle/Tests/BrindleProcess.hpp"
#include "Brindle/Tests/TestSupport.hpp"
#include "Platform/Dispatch/DispatchTesting.hpp"
#include "Platform/UserDefaults/UserDefaults.hpp"
#include "Tovo/Tests/DeviceList/PrivateBus.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <csignal>
#include <sstream>
#include <sys/stat.h>

namespace {

using namespace std::chrono_literals;
using brindle::AppDelegate;
using brindle::TerminationSignals;
using namespace brindle::testing;

// False also for an empty status, that is, for a process still running when its wait ran out, and
// for one ended by a signal.
bool exitedWithZero(const std::optional<int>& status) {
    return status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
}

// Words a wait status for failure messages. The signal case is tested first, because an exit code
// can be read from the status just for a process that exited by itself.
std::string describe(const std::optional<int>& status) {
    if (!status) {
        return "still running";
    }
    if (WIFSIGNALED(*status)) {
        return "killed by signal " + std::to_string(WTERMSIG(*status));
    }
    return "exit status " + std::to_string(WEXITSTATUS(*status));
}

// The mode is set in a second step because create_directories leaves it to the umask, which
// commonly lets others read and enter. The path is returned so that the call can stand inside an
// initializer.
std::filesystem::path privateFolder(const std::filesystem::path& path) {
    std::filesystem::create_directories(path);
    ::chmod(path.c_str(), 0700);
    return path;
}

// Log files are named after the time they were begun; the folder also holds
// the device lists' files.
size_t logFileCount(const std::filesystem::path& folder) {
    // With an error code the iterator of a missing folder is simply at its end, so the count is 0
    // before the first log exists.
    std::error_code ignored;
    size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ignored)) {
        const auto name = entry.path().filename().string();
        // A leading digit marks a log file. The cast is needed because isdigit is undefined for
        // negative char values.
        count += !name.empty() && std::isdigit(static_cast<unsigned char>(name[0])) ? 1 : 0;
    }
    return count;
}

// The message of the log's last line ("[time] message | function (file: line)").
std::string lastMessage(const std::string& text) {
    // Keeps the last line that is not empty, so a trailing line break does not hide the message.
    std::istringstream lines(text);
    std::string line, last;
    while (std::getline(lines, line)) {
        if (!line.empty()) {
            last = line;
        }
    }
    // Takes the first "] " and the last " | ", so a message that contains " | " itself stays
    // whole. A line without this shape is returned as it is.
    const auto start = last.find("] ");
    const auto end = last.rfind(" | ");
    if (start == std::string::npos || end == std::string::npos || end < start) {
        return last;
    }
    // For "[12:00] Run  | f (a: 3)" start is 6 and end is 12, so 4 characters from position 8 give
    // "Run ", and the trim leaves "Run". For a message of blanks find_last_not_of gives npos,
    // which plus 1 is 0, and the whole text is erased.
    auto message = last.substr(start + 2, end - start - 2);
    message.erase(message.find_last_not_of(' ') + 1);
    return message;
}

// How the two starts can find each other.
enum class Channel { sessionBus, localSocket };

// GoogleTest finds this by its name and prints the words in place of the enumerator's raw value.
void PrintTo(Channel channel, std::ostream* out) {
    *out << (channel == Channel::sessionBus ? "a private session bus" : "the local socket");
}

class SecondStartTest : public ::testing::TestWithParam<Channel> {};

// Runs a second start as a full process and then the bare request in a forked child, which can be
// timed without the loading of the executable. Both have to make the first instance log "Reopen".
TEST_P(SecondStartTest, ExitsAtOnceAndTheFirstShowsItsWindows) {
    TemporaryFolder home;
    std::optional<tovo::testing::PrivateBus> bus;
    BrindleProcess::Environment first{home.path(), {}, privateFolder(home.path() / "run"), {}};
    // Copied while both still share the runtime folder. The socket case keeps it so; the bus case
    // separates them below.
    auto second = first;
    if (GetParam() == Channel::sessionBus) {
        bus.emplace();
        if (!bus->address()) {
            GTEST_SKIP() << "dbus-daemon is not available";
        }
        first.sessionBus = second.sessionBus = *bus->address();
        // Runtime folders apart: only the bus joins the two.
        second.runtimeFolder = privateFolder(home.path() / "run-second");
    }
    const auto logs = BrindleProcess::logsFolder(home.path());
    BrindleProcess running(first, "first.out");
    ASSERT_TRUE(running.isStarted());
    // The second start has to meet an instance that is already up, otherwise the two would race,
    // which is the subject of the simultaneous test below.
    ASSERT_TRUE(waitForLogLine(logs, "activity")) << readFile(home.path() / "first.out");

    BrindleProcess later(second, "second.out");
    // Loading the sanitized executable alone can take seconds on a busy
    // machine; the time the request takes is measured below.
    const auto status = later.waitForExit(30s);
    EXPECT_TRUE(exitedWithZero(status)) << describe(status) << "\n" << readFile(home.path() / "second.out");
    EXPECT_TRUE(waitForLogLine(logs, "Reopen", 10s)) << "the first shows its windows";
    EXPECT_EQ(readFile(home.path() / "second.out"), "") << "the second logged nothing";
    EXPECT_EQ(logFileCount(logs), 1u);
    // The state folder lies in the home the starts share, so its absence speaks for both of them.
    EXPECT_FALSE(std::filesystem::exists(home.path() / "state")) << "no logger of the second";

    // What main() does first, in a process of its own.
    const auto start = std::chrono::steady_clock::now();
    // The child changes its own copy of the environment, so the test process keeps its variables.
    const pid_t third = ::fork();
    if (third == 0) {
        second.sessionBus.empty() ? ::unsetenv("DBUS_SESSION_BUS_ADDRESS")
                                  : ::setenv("DBUS_SESSION_BUS_ADDRESS", second.sessionBus.c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", second.runtimeFolder.c_str(), 1);
        // _Exit skips the destructors. A normal return in the child would run the one of
        // `running`, which kills the first instance.
        std::_Exit(brindle::SingleInstance::askRunningInstance() ? 0 : 1);
    }
    int thirdStatus = -1;
    ASSERT_EQ(::waitpid(third, &thirdStatus, 0), third);
    EXPECT_TRUE(exitedWithZero(thirdStatus)) << describe(thirdStatus);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    // The log is read from its beginning each time, so the second request is recognised by a total
    // of two lines.
    EXPECT_TRUE(waitForLogLine(logs, "Reopen", 10s, 2));

    // Ended by a signal instead of the destructor's SIGKILL, so that the first instance's orderly
    // exit is checked too.
    running.signal(SIGTERM);
    EXPECT_TRUE(exitedWithZero(running.waitForExit(30s)));
}

INSTANTIATE_TEST_SUITE_P(Over, SecondStartTest, ::testing::Values(Channel::sessionBus, Channel::localSocket),
                         [](const auto& info) {
                             return info.param == Channel::sessionBus ? "APrivateSessionBus"
                                                                      : "TheLocalSocketWithoutABus";
                         });

// Starts two processes back to back without waiting for either, so both can reach the claim at
// about the same time. It does not matter which of them wins.
TEST(SimultaneousStartTest, LeavesOneRunning) {
    TemporaryFolder home;
    const BrindleProcess::Environment environment{home.path(), {}, privateFolder(home.path() / "run"), {}};
    std::vector<std::unique_ptr<BrindleProcess>> starts;
    starts.push_back(std::make_unique<BrindleProcess>(environment, "a.out"));
    starts.push_back(std::make_unique<BrindleProcess>(environment, "b.out"));
    std::vector<std::optional<int>> statuses(2);
    const auto end = std::chrono::steady_clock::now() + 30s;
    // Polls both in turn for 5 ms each until one has ended or 30 seconds are over. A status once
    // seen is kept by BrindleProcess, so asking again gives the same answer.
    while (!statuses[0] && !statuses[1] && std::chrono::steady_clock::now() < end) {
        for (size_t i = 0; i < 2; ++i) {
            statuses[i] = starts[i]->waitForExit(5ms);
        }
    }
    // If neither has ended, this picks index 1, whose empty status fails the next assertion with
    // "still running".
    const size_t ended = statuses[0] ? 0 : 1;
    ASSERT_TRUE(exitedWithZero(statuses[ended])) << describe(statuses[ended]);
    auto& running = *starts[1 - ended];
    const auto logs = BrindleProcess::logsFolder(home.path());
    ASSERT_TRUE(waitForLogLine(logs, "activity"));
    // A zero limit looks at the process without really waiting; an empty result means it has not
    // ended.
    EXPECT_FALSE(running.waitForExit(0ms)) << "the other runs on";
    EXPECT_EQ(logFileCount(logs), 1u);
    running.signal(SIGTERM);
    EXPECT_TRUE(exitedWithZero(running.waitForExit(30s)));
}

// Folders another user could enter or replace: no lock and no socket go
// there, and the start goes on as the only one it can know of.
struct UnsafeFolder {
    const char* name;
    // Creates the folder inside the given home and returns the path to hand to the instance.
    std::function<std::filesystem::path(const std::filesystem::path&)> make;
};

void PrintTo(const UnsafeFolder& folder, std::ostream* out) {
    *out << folder.name;
}

class UnsafeFolderTest : public ::testing::TestWithParam<UnsafeFolder> {};

// The claim has to succeed although the folder is refused, and neither the lock nor the socket may
// appear in it.
TEST_P(UnsafeFolderTest, IsNotUsed) {
    application();
    TemporaryFolder home;
    const auto folder = GetParam().make(home.path());
    brindle::SingleInstance instance({{}, folder});
    EXPECT_TRUE(instance.claim());
    EXPECT_FALSE(std::filesystem::exists(folder / "instance.lock"));
    EXPECT_FALSE(std::filesystem::exists(folder / "instance"));
}

INSTANTIATE_TEST_SUITE_P(
    Folder, UnsafeFolderTest,
    ::testing::Values(UnsafeFolder{"OpenToOthers",
                                   [](const std::filesystem::path& home) {
                                       // Mode 0755 lets others enter and read, which is enough for
                                       // the folder to be refused.
                                       std::filesystem::create_directories(home / "open");
                                       ::chmod((home / "open").c_str(), 0755);
                                       return home / "open";
                                   }},
                      UnsafeFolder{"ASymbolicLink",
                                   [](const std::filesystem::path& home) {
                                       // The target has mode 0700, so the link itself is the one
                                       // thing that can cause the refusal.
                                       privateFolder(home / "elsewhere");
                                       std::filesystem::create_directory_symlink(home / "elsewhere", home / "link");
                                       return home / "link";
                                   }}),
    [](const auto& info) { return std::string(info.param.name); });

// A launch whose settings open some windows, then a signal.
struct SignalCase {
    // Also becomes the test's name, so it may hold just letters, digits and underscores.
    const char* name;
    int signal;
    // Settings written before the start; none is a first launch.
    std::vector<std::pair<const char*, bool>> settings;
    // The state expected in the settings after the quit, which the next start would use to restore
    // the windows.
    bool deviceManagerOpen;
    bool scriptManagerOpen;
};

void PrintTo(const SignalCase& c, std::ostream* out) {
    *out << c.name;
}

class SignalQuitTest : public ::testing::TestWithParam<SignalCase> {};
// Starts the application with prepared settings, sends the signal once it is fully up, and then
// reads what it left behind: exit status, stored window state and the last log line.
TEST_P(SignalQuitTest, QuitsInOrderWithStatusZero) {
    const auto& c = GetParam();
    TemporaryFolder home;
    const auto settingsFolder = BrindleProcess::configFolder(home.path()) / "Brindle";
    // With no settings the store is left unwritten, so the process takes its start for a first
    // launch.
    if (!c.settings.empty()) {
        auto settings = platform::UserDefaults::persistent("Brindle", settingsFolder);
        settings->set(AppDelegate::firstLaunchKey, platform::Value(false));
        for (const auto& [key, value] : c.settings) {
            settings->set(key, platform::Value(value));
        }
        // Has to be written out before the process starts, because that process reads the settings
        // from the folder and not from this object.
        settings->synchronize();
    }
    const auto logs = BrindleProcess::logsFolder(home.path());
    BrindleProcess running({home.path(), {}, privateFolder(home.path() / "run"), {}}, "out");
    ASSERT_TRUE(waitForLogLine(logs, c.settings.empty() ? "activity" : "Run")) << readFile(home.path() / "out");
    // Discovery's first scan period is logged once the Bluetooth stack is up;
    // on a busy machine that can come after the windows, and the signal is
    // meant for a started application.
    ASSERT_TRUE(waitForLogLine(logs, "[tovo] [DL] STARTED")) << readFile(home.path() / "out");

    running.signal(c.signal);
    const auto status = running.waitForExit(30s);
    ASSERT_TRUE(exitedWithZero(status)) << describe(status) << "\n" << readFile(home.path() / "out");
    // Opened anew after the exit, so that the values are those the process stored.
    auto settings = platform::UserDefaults::persistent("Brindle", settingsFolder);
    // The fallback is the opposite of the expected value: where true is expected, a missing key
    // reads as false and fails. An unwritten setting therefore cannot pass by chance.
    EXPECT_EQ(settings->value<bool>(AppDelegate::restoreDeviceManagerOnStartKey, !c.deviceManagerOpen),
              c.deviceManagerOpen);
    EXPECT_EQ(settings->value<bool>(AppDelegate::restoreScriptManagerOnStartKey, !c.scriptManagerOpen),
              c.scriptManagerOpen);
    // Being last matters: a line logged after this message would mean that work went on after the
    // quit was reported.
    EXPECT_EQ(lastMessage(logText(logs)), std::string("Quit on ") + TerminationSignals::name(c.signal));
}

INSTANTIATE_TEST_SUITE_P(
    Signal, SignalQuitTest,
    ::testing::Values(SignalCase{"TermOnTheFirstLaunch", SIGTERM, {}, true, true},
                      SignalCase{"HupWithTheScriptManagerOpen",
                                 SIGHUP,
                                 {{AppDelegate::restoreScriptManagerOnStartKey, true},
                                  {AppDelegate::showDeviceManagerOnStartKey, false}},
                                 false,
                                 true}),
    [](const auto& info) { return std::string(info.param.name); });

class TerminationSignalsTest : public ::testing::TestWithParam<int> {};

// Raises the signal in the test process itself. The handler must be installed by then, since the
// default action of these signals would end the test run.
TEST_P(TerminationSignalsTest, TheFirstReachesTheHandlerOnTheMainQueue) {
    application();
    std::vector<int> received;
    {
        TerminationSignals terminationSignals([&](int signal) { received.push_back(signal); });
        ::raise(GetParam());
        // Delivery may take both an event-loop pass and a block on the main queue, so the two are
        // run in turn. The bound of 100 rounds lets a lost signal fail the check below instead of
        // hanging.
        for (int i = 0; i < 100 && received.empty(); ++i) {
            QCoreApplication::processEvents();
            platform::testing::drainMainQueue();
        }
    }
    EXPECT_EQ(received, std::vector<int>{GetParam()});
}

INSTANTIATE_TEST_SUITE_P(Signal, TerminationSignalsTest, ::testing::Values(SIGTERM, SIGINT, SIGHUP),
                         [](const auto& info) { return std::string(TerminationSignals::name(info.param)); });

// The first signal is taken by the object; the second has to end the process with that signal. The
// event loop does not run between them, as in an application that hangs in its quit. Should both
// be survived, the exit with status 0 makes the expectation fail.
TEST(TerminationSignalsDeathTest, ASecondSignalEndsTheProcessAtOnce) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            application();
            TerminationSignals terminationSignals([](int) {});
            ::raise(SIGTERM);
            ::raise(SIGTERM);
            std::_Exit(0);
        },
        ::testing::KilledBySignal(SIGTERM), "");
}

}  // namespace
