/*
 * Checks the simulated accessory stack through the process-wide AccessoryStack interface. The
 * fixture installs a fresh stack with one accessory, and the tests open sessions on it, move bytes
 * through file descriptors and watch attach and detach reports. Reports travel over the main
 * queue, so a test has to drain that queue before it looks at what an observer saw. The installed
 * stack and the declared protocols are shared by the whole process and are put back after each
 * test.
 */
#include "Platform/AccessoryStack/AccessorySession.hpp"
#include "Platform/AccessoryStack/SimulatedAccessoryStack.hpp"
#include "Platform/Dispatch/DispatchTesting.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

using namespace platform;

namespace {

class SimulatedAccessoryStackTest : public ::testing::Test {
protected:
    void SetUp() override {
        stack = std::make_shared<SimulatedAccessoryStack>();
        stack->attach({.connectionId = 7, .name = "Pexor-a", .protocolStrings = {"com.carrowin.qz", "com.other"}});
        AccessoryStack::setCurrent(stack);
    }
    void TearDown() override {
        // Attachments and detachments are reported on the main queue.
        platform::testing::drainMainQueue();
        // Both settings outlive the fixture. Without this reset DeclaredProtocolsAreProcessWide,
        // which expects no declared protocols at its start, would depend on test order.
        AccessoryStack::setCurrent(nullptr);
        AccessoryStack::setDeclaredProtocols(std::nullopt);
    }
    // at(0) throws when nothing is connected, so call this before accessory 7 is detached.
    Accessory accessory() const { return AccessoryStack::current()->connectedAccessories().at(0); }

    std::shared_ptr<SimulatedAccessoryStack> stack;
};

TEST_F(SimulatedAccessoryStackTest, SessionCarriesBytesBothWays) {
    auto session = AccessoryStack::current()->openSession(accessory(), "com.carrowin.qz");
    ASSERT_TRUE(session);
    EXPECT_EQ(session->protocolString(), "com.carrowin.qz");
    // The test closes both descriptors itself at the end, once it has taken them from the session.
    int in = session->takeInputFd();
    int out = session->takeOutputFd();
    ASSERT_GE(in, 0);
    ASSERT_GE(out, 0);
    int far = stack->farEnd(7);
    ASSERT_GE(far, 0);

    ASSERT_EQ(::write(out, "ping", 4), 4);
    char buffer[8] = {};
    ASSERT_EQ(::read(far, buffer, sizeof buffer), 4);
    EXPECT_EQ(std::string(buffer, 4), "ping");
    ASSERT_EQ(::write(far, "pong", 4), 4);
    ASSERT_EQ(::read(in, buffer, sizeof buffer), 4);
    EXPECT_EQ(std::string(buffer, 4), "pong");

    // With the far end closed, the session's input reports end of file, which is a read of 0 bytes
    // and not an error.
    stack->closeFarEnd(7);
    EXPECT_EQ(::read(in, buffer, sizeof buffer), 0);
    ::close(in);
    ::close(out);
}

TEST_F(SimulatedAccessoryStackTest, RefusesUnknownProtocolsDetachedAccessoriesAndSwitchedFaults) {
    // This local hides the fixture's member of the same name; the simulator's own switches are
    // reached through this->stack.
    auto stack = AccessoryStack::current();
    EXPECT_FALSE(stack->openSession(accessory(), "com.unknown"));
    this->stack->refuseNextSession();
    EXPECT_FALSE(stack->openSession(accessory(), "com.carrowin.qz"));
    // The refusal was used up by the failed attempt before, so the same request now succeeds.
    EXPECT_TRUE(stack->openSession(accessory(), "com.carrowin.qz"));

    this->stack->omitNextOutputStream();
    auto session = stack->openSession(accessory(), "com.other");
    ASSERT_TRUE(session);
    EXPECT_TRUE(session->hasInputStream());
    EXPECT_FALSE(session->hasOutputStream());

    // Copied before the detach, since accessory() would have no element to return afterwards.
    auto gone = accessory();
    this->stack->detach(7);
    EXPECT_TRUE(stack->connectedAccessories().empty());
    EXPECT_FALSE(stack->openSession(gone, "com.carrowin.qz"));
}

TEST_F(SimulatedAccessoryStackTest, DeclaredProtocolsAreProcessWide) {
    EXPECT_FALSE(AccessoryStack::declaredProtocols());
    AccessoryStack::setDeclaredProtocols(std::vector<std::string>{"com.carrowin.qz"});
    EXPECT_EQ(AccessoryStack::declaredProtocols(), (std::vector<std::string>{"com.carrowin.qz"}));
}

TEST_F(SimulatedAccessoryStackTest, AttachAndDetachReachObserversOnTheMainQueueUntilTheTokenGoes) {
    // Clears the report of the attach in SetUp, so that seen holds just the changes made below.
    platform::testing::drainMainQueue();
    std::vector<std::pair<AccessoryStack::Change, uint32_t>> seen;
    std::vector<bool> onMain;
    const auto mainThread = std::this_thread::get_id();
    auto token = stack->observeAccessories([&](AccessoryStack::Change change, const Accessory& accessory) {
        seen.emplace_back(change, accessory.connectionId);
        onMain.push_back(std::this_thread::get_id() == mainThread);
    });
    // The changes come from a second thread that has finished before seen is checked. That shows
    // that reports wait for the main queue and then run on the main thread. Connection 99 was not
    // attached, so its detach must add no report.
    std::thread([&] {
        stack->attach({.connectionId = 8, .name = "Second"});
        stack->detach(7);
        stack->detach(99);
    }).join();
    EXPECT_TRUE(seen.empty());
    platform::testing::drainMainQueue();
    using Change = AccessoryStack::Change;
    EXPECT_EQ(seen, (std::vector<std::pair<Change, uint32_t>>{{Change::attached, 8}, {Change::detached, 7}}));
    EXPECT_EQ(onMain, (std::vector<bool>{true, true}));

    // A report already on its way is dropped once the token is released.
    stack->detach(8);
    token.reset();
    platform::testing::drainMainQueue();
    EXPECT_EQ(seen.size(), 2u);
}

} // namespace
