/*
 * Checks a registry that files notification blocks under a name and an optional sender, and
 * unregisters them on request or when it is released itself. The fixture gives it a private
 * center; record() makes a block that logs a label, and post() sends a notification and returns
 * the labels logged meanwhile. Blocks bound to the main queue run only when it is drained, so
 * those tests read calls directly afterwards. The later tests cover blocks whose release changes
 * the registry or destroys it.
 */
#include "Kx/CarrowinFoundation/NotificationObserver.hpp"

#include "Platform/Dispatch/DispatchQueue.hpp"
#include "Platform/Dispatch/DispatchTesting.hpp"

#include <gtest/gtest.h>

#include <optional>

namespace carrowin {
namespace {

using platform::Notification;

class NotificationObserverTest : public ::testing::Test {
protected:
    std::function<void(const Notification&)> record(std::string label) {
        return [this, label = std::move(label)](const Notification&) { calls.push_back(label); };
    }
    // The log is cleared first, so the result holds only what ran during this post. A block queued
    // for later is not in it.
    std::vector<std::string> post(const std::string& name, const void* sender = nullptr) {
        calls.clear();
        center.post(name, sender);
        return calls;
    }

    platform::NotificationCenter center;
    // Declared after center, so it is destroyed before it. The optional lets a test end the
    // registry's life with reset() while center and calls live on.
    std::optional<NotificationObserver> registry{std::in_place, center};
    std::vector<std::string> calls;
    // Only the addresses of these two serve, as sender identities; their equal values do not
    // matter.
    const int senderA = 0;
    const int senderB = 0;
};

using Calls = std::vector<std::string>;

TEST_F(NotificationObserverTest, NewRegistryHoldsNothing) {
    EXPECT_FALSE(registry->exists("n", nullptr));
    EXPECT_FALSE(registry->exists("n", &senderA));
    // No expectation follows: removing an unknown entry and emptying an empty registry just have
    // to return normally.
    registry->remove("n", nullptr);
    registry->removeAll();
}

TEST_F(NotificationObserverTest, AddingAgainReplacesTheEarlierObserver) {
    registry->add("n", nullptr, nullptr, record("first"));
    registry->add("n", nullptr, nullptr, record("second"));
    EXPECT_EQ(post("n"), Calls{"second"});
    registry->add("n", &senderA, nullptr, record("A1"));
    registry->add("n", &senderA, nullptr, record("A2"));
    // The entry without a sender and the one for senderA are separate, so replacing one leaves the
    // other. A post from senderA reaches both, in the order they were added.
    EXPECT_EQ(post("n", &senderA), (Calls{"second", "A2"}));
}

TEST_F(NotificationObserverTest, DifferentSendersKeepTheirOwnObservers) {
    registry->add("n", &senderA, nullptr, record("A"));
    registry->add("n", &senderB, nullptr, record("B"));
    EXPECT_TRUE(registry->exists("n", &senderA));
    EXPECT_TRUE(registry->exists("n", &senderB));
    // A null sender asks for the entry made without a sender, not for an entry of any sender.
    EXPECT_FALSE(registry->exists("n", nullptr));
    EXPECT_EQ(post("n", &senderA), Calls{"A"});
    EXPECT_EQ(post("n", &senderB), Calls{"B"});

    registry->remove("n", &senderA);
    EXPECT_FALSE(registry->exists("n", &senderA));
    EXPECT_EQ(post("n", &senderA), Calls{});
    EXPECT_EQ(post("n", &senderB), Calls{"B"});
}

TEST_F(NotificationObserverTest, RemovingWithoutSenderPrefersTheEntryWithoutSender) {
    registry->add("n", nullptr, nullptr, record("any"));
    registry->add("n", &senderA, nullptr, record("A"));
    // An entry without a sender exists, so only that one goes. The next test has none, and there
    // the same call takes every sender of the name.
    registry->remove("n", nullptr);
    EXPECT_FALSE(registry->exists("n", nullptr));
    EXPECT_TRUE(registry->exists("n", &senderA));
    EXPECT_EQ(post("n", &senderA), Calls{"A"});
}

TEST_F(NotificationObserverTest, RemovingWithoutSenderTakesEverySenderOfThatExactName) {
    registry->add("n", &senderA, nullptr, record("A"));
    registry->add("n", &senderB, nullptr, record("B"));
    registry->add("nx", nullptr, nullptr, record("nx"));
    registry->add("nx", &senderA, nullptr, record("nxA"));
    registry->add("m", &senderA, nullptr, record("m"));
    registry->remove("n", nullptr);
    EXPECT_FALSE(registry->exists("n", &senderA));
    EXPECT_FALSE(registry->exists("n", &senderB));
    EXPECT_EQ(post("n", &senderA), Calls{});
    EXPECT_EQ(post("n", &senderB), Calls{});
    // Names that merely start with the removed one stay.
    EXPECT_EQ(post("nx", &senderA), (Calls{"nx", "nxA"}));
    EXPECT_EQ(post("m", &senderA), Calls{"m"});
}

TEST_F(NotificationObserverTest, RemovingWithSenderLeavesTheEntryWithoutSender) {
    registry->add("n", nullptr, nullptr, record("any"));
    // The fallback does not work the other way: a sender with no entry of its own removes nothing,
    // although the general block does hear that sender.
    registry->remove("n", &senderA);
    EXPECT_TRUE(registry->exists("n", nullptr));
    EXPECT_EQ(post("n", &senderA), Calls{"any"});
}

TEST_F(NotificationObserverTest, RemoveAllAndReleaseUnregisterEverything) {
    registry->add("n", nullptr, nullptr, record("n"));
    registry->add("m", &senderA, nullptr, record("m"));
    registry->removeAll();
    EXPECT_FALSE(registry->exists("n", nullptr));
    EXPECT_EQ(post("n"), Calls{});
    EXPECT_EQ(post("m", &senderA), Calls{});

    registry->add("n", nullptr, nullptr, record("n"));
    registry->add("m", &senderA, platform::DispatchQueue::main(), record("m"));
    center.post("m", &senderA);  // queued on the main queue
    registry.reset();
    EXPECT_EQ(post("n"), Calls{});
    // The block for "m" was queued before the registry was released. Draining now shows that a
    // block already queued is not run after its registry is gone.
    platform::testing::drainMainQueue();
    EXPECT_EQ(calls, Calls{});
}

// Runs an action when the last block holding it is released.
struct OnRelease {
    std::function<void()> action;
    ~OnRelease() {
        // Calling an empty std::function would throw, so a guard without an action is let go
        // quietly.
        if (action) {
            action();
        }
    }
};

TEST_F(NotificationObserverTest, ReleasingABlockMayChangeTheRegistry) {
    auto guard = std::make_shared<OnRelease>();
    registry->add("a", nullptr, nullptr, [guard](const Notification&) {});
    registry->add("b", nullptr, nullptr, record("b"));
    registry->add("c", nullptr, nullptr, record("c"));
    guard->action = [this] {
        registry->remove("b", nullptr);
        registry->add("d", nullptr, nullptr, record("d"));
    };
    // The registered block is now the guard's last holder, so the action runs when the registry
    // lets go of that block.
    guard.reset();
    // The action removes "b" and adds "d" while removeAll() is at work. Entries present at the
    // start must all be gone and "d" must survive, so the registry must not release blocks while
    // iterating over its live entries.
    registry->removeAll();
    EXPECT_EQ(post("b"), Calls{});
    EXPECT_EQ(post("c"), Calls{});
    EXPECT_EQ(post("d"), Calls{"d"});
    EXPECT_TRUE(registry->exists("d", nullptr));

    guard = std::make_shared<OnRelease>();
    registry->add("a", nullptr, nullptr, [guard](const Notification&) {});
    guard->action = [this] { registry->remove("d", nullptr); };
    guard.reset();
    registry->add("a", nullptr, nullptr, record("a"));  // replaces, releasing the first block
    EXPECT_EQ(post("a"), Calls{"a"});
    EXPECT_EQ(post("d"), Calls{});
}

TEST_F(NotificationObserverTest, AnOwnerKeptAliveOnlyByItsBlockMayGoWithIt) {
    // An owner whose block holds it strongly lives until the block goes; the
    // registry that releases the block is the owner's own.
    struct Owner {
        explicit Owner(platform::NotificationCenter& center) : registry(center) {}
        NotificationObserver registry;
    };
    // Tries the three calls that release a block: emptying the registry, removing the entry and
    // replacing it.
    for (int way = 0; way < 3; ++way) {
        auto owner = std::make_shared<Owner>(center);
        // Closes a cycle: the owner holds the registry, the registry holds the block and the block
        // holds the owner. Only letting go of the block breaks it.
        owner->registry.add("n", nullptr, nullptr, [owner](const Notification&) {});
        std::weak_ptr<Owner> watch = owner;
        // Stays valid after owner.reset() because the block still holds the owner. After the call
        // in the switch it dangles and must not be used.
        Owner* raw = owner.get();
        owner.reset();
        switch (way) {
        case 0: raw->registry.removeAll(); break;
        case 1: raw->registry.remove("n", nullptr); break;
        default: raw->registry.add("n", nullptr, nullptr, record("replacement")); break;
        }
        EXPECT_TRUE(watch.expired()) << way;
    }
    // The last round registered "replacement" in a registry that died during that same call, so
    // its block must be unregistered too.
    EXPECT_EQ(post("n"), Calls{});
}

TEST_F(NotificationObserverTest, BlockRunsOnTheGivenQueue) {
    registry->add("n", nullptr, platform::DispatchQueue::main(), record("main"));
    EXPECT_EQ(post("n"), Calls{});
    platform::testing::drainMainQueue();
    EXPECT_EQ(calls, Calls{"main"});
}

}  // namespace
}  // namespace carrowin
