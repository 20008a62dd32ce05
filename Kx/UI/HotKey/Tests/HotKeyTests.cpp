/*
 * Drives HotKey through a simulated keyboard and checks when its actions run and when its
 * registration ends. The simulated press calls the backend handler at once, but the action is only
 * queued, so the tests drain the main queue before they expect journal entries.
 */
#include "Kx/UI/HotKey/HotKey.hpp"
#include "Kx/UI/HotKey/SimulatedHotKeyBackend.hpp"
#include "Kx/UI/HotKey/UnavailableHotKeyBackend.hpp"
#include "Platform/Dispatch/DispatchTesting.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace kx {
namespace {

class HotKeyTests : public ::testing::Test {
protected:
    void SetUp() override { HotKeyBackend::setCurrent(backend); }
    void TearDown() override {
        // Runs leftover blocks while the fixture and its journal still exist, so none carries over
        // into the next test.
        platform::testing::drainMainQueue();
        HotKeyBackend::setCurrent(nullptr);
    }

    std::shared_ptr<SimulatedHotKeyBackend> backend = std::make_shared<SimulatedHotKeyBackend>();
    std::vector<std::string> journal;
    // 0x6b is the lower-case "k" keysym, the form in which letters are stored.
    const Shortcut ctrlAltK{0x6b, Shortcut::control | Shortcut::alt};
};

TEST_F(HotKeyTests, ActionsRunOnTheMainQueueForPressAndRelease) {
    HotKey hotKey(ctrlAltK, [this] { journal.push_back("down"); }, [this] { journal.push_back("up"); });
    EXPECT_TRUE(hotKey.isRegistered());

    // The count is of backend handlers called, not of actions run.
    EXPECT_EQ(backend->press(ctrlAltK), 1u);
    EXPECT_TRUE(journal.empty()) << "the action waits for the main queue";
    platform::testing::drainMainQueue();
    EXPECT_EQ(journal, std::vector<std::string>{"down"});

    backend->release(ctrlAltK);
    platform::testing::drainMainQueue();
    EXPECT_EQ(journal, (std::vector<std::string>{"down", "up"}));
}

// The backend still calls the handler on release; HotKey finds the keyUp action empty and queues
// nothing.
TEST_F(HotKeyTests, WithoutKeyUpActionAReleaseDoesNothing) {
    HotKey hotKey(ctrlAltK, [this] { journal.push_back("down"); });
    backend->press(ctrlAltK);
    backend->release(ctrlAltK);
    platform::testing::drainMainQueue();
    EXPECT_EQ(journal, std::vector<std::string>{"down"});
}

TEST_F(HotKeyTests, ReleasingTheHotKeyUnregistersIt) {
    {
        HotKey hotKey(ctrlAltK, [this] { journal.push_back("down"); });
        EXPECT_EQ(backend->registeredShortcuts(), std::vector<Shortcut>{ctrlAltK});
    }
    // The scope's end destroyed the hot key, so a press now finds no handler at all, unlike a
    // press queued beforehand.
    EXPECT_TRUE(backend->registeredShortcuts().empty());
    EXPECT_EQ(backend->press(ctrlAltK), 0u);
    platform::testing::drainMainQueue();
    EXPECT_TRUE(journal.empty());
}

// The queued block keeps the actions in memory after the hot key is gone, but finds `alive` false
// and runs nothing.
TEST_F(HotKeyTests, PressQueuedBeforeReleaseDoesNotRunItsAction) {
    auto hotKey = std::make_unique<HotKey>(ctrlAltK, [this] { journal.push_back("down"); });
    backend->press(ctrlAltK);
    hotKey.reset();
    platform::testing::drainMainQueue();
    EXPECT_TRUE(journal.empty());
}

TEST_F(HotKeyTests, TwoHotKeysOnOneCombinationBothFireAndLeaveSeparately) {
    HotKey first(ctrlAltK, [this] { journal.push_back("first"); });
    auto second = std::make_unique<HotKey>(ctrlAltK, [this] { journal.push_back("second"); });
    backend->press(ctrlAltK);
    platform::testing::drainMainQueue();
    // The order is dependable because the simulated backend calls handlers in registration order
    // and the main queue runs blocks first in, first out.
    EXPECT_EQ(journal, (std::vector<std::string>{"first", "second"}));

    second.reset();
    journal.clear();
    backend->press(ctrlAltK);
    platform::testing::drainMainQueue();
    EXPECT_EQ(journal, std::vector<std::string>{"first"});
}

// HotKey holds on to the backend it registered with, so replacing the current one in between must
// not send the unregistration to the wrong place.
TEST_F(HotKeyTests, UnregistersFromTheBackendItRegisteredWith) {
    auto hotKey = std::make_unique<HotKey>(ctrlAltK, [] {});
    auto other = std::make_shared<SimulatedHotKeyBackend>();
    HotKeyBackend::setCurrent(other);
    hotKey.reset();
    EXPECT_TRUE(backend->registeredShortcuts().empty());
}

TEST_F(HotKeyTests, DefaultBackendRefusesEveryCombination) {
    // Undoes SetUp() so that current() falls back to the unavailable backend.
    HotKeyBackend::setCurrent(nullptr);
    EXPECT_NE(std::dynamic_pointer_cast<UnavailableHotKeyBackend>(HotKeyBackend::current()), nullptr);
    HotKey hotKey(ctrlAltK, [this] { journal.push_back("down"); });
    EXPECT_FALSE(hotKey.isRegistered());
}

}  // namespace
}  // namespace kx
