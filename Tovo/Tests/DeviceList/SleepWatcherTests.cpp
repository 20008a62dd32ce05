/*
 * Runs a sleep watcher on a private message bus and checks which sleep signals reach its handler.
 * The fixture skips the test when no bus could be started; otherwise the handler appends each
 * report to a list, and the tests send signals from other clients and run the main queue until the
 * list holds them. The last test gives the watcher an address with no bus.
 */
#include "Platform/Dispatch/DispatchTesting.hpp"
#include "Tovo/Sources/Internal/SleepWatcher.hpp"
#include "Tovo/Sources/Util/TovoLog.hpp"
#include "Tovo/Tests/DeviceList/PrivateBus.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace tovo::testing {
namespace {

namespace dt = platform::testing;

class SleepWatcherTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!bus.address()) {
            GTEST_SKIP() << "no dbus-daemon could be started";
        }
        watcher = SleepWatcher::create(*bus.address(), [this](bool sleeping) { seen.push_back(sleeping); });
        ASSERT_TRUE(watcher->isWatching());
    }
    void TearDown() override {
        // The handler writes to this fixture, so the watcher ends before the queue is drained, and
        // both happen while the list still exists.
        watcher.reset();
        dt::drainMainQueue();
    }

    PrivateBus bus;
    std::unique_ptr<SleepWatcher> watcher;
    std::vector<bool> seen;
};

TEST_F(SleepWatcherTest, TheLoginManagersSleepAndWakeReachTheHandlerInOrder) {
    SleepSignalSender login(*bus.address(), true);
    ASSERT_TRUE(login.ready());
    ASSERT_TRUE(login.send(true));
    ASSERT_TRUE(login.send(false));
    ASSERT_TRUE(dt::runMainQueueUntil([&] { return seen.size() == 2; }));
    EXPECT_EQ(seen, (std::vector<bool>{true, false}));
}

TEST_F(SleepWatcherTest, AnyOtherClientSayingTheSystemSleepsIsIgnored) {
    SleepSignalSender impostor(*bus.address(), false);
    ASSERT_TRUE(impostor.ready());
    ASSERT_TRUE(impostor.send(true));
    // The login manager's signal, sent after the impostor's, marks when the
    // impostor's would have arrived.
    SleepSignalSender login(*bus.address(), true);
    ASSERT_TRUE(login.ready());
    ASSERT_TRUE(login.send(false));
    ASSERT_TRUE(dt::runMainQueueUntil([&] { return !seen.empty(); }));
    // One more drain lets a late second report show; if the first signal were accepted too, the
    // list would be {true, false}.
    dt::drainMainQueue();
    EXPECT_EQ(seen, std::vector<bool>{false});
}

TEST(SleepWatcherWithoutBus, DoesNothingAndSaysSoOnce) {
    std::vector<std::string> lines;
    setLogObserver([&](std::string_view line) { lines.emplace_back(line); });
    auto watcher = SleepWatcher::create("unix:path=/nonexistent/bus", [](bool) { ADD_FAILURE(); });
    setLogObserver(nullptr);
    EXPECT_FALSE(watcher->isWatching());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].starts_with("[tovo] [DL] sleep/wake: no system bus")) << lines[0];
    dt::drainMainQueue();
}

}  // namespace
}  // namespace tovo::testing
