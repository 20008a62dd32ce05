#include "Platform/AccessoryStack/AccessorySession.hpp"
#include "Platform/AccessoryStack/SimulatedAccessoryStack.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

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
        AccessoryStack::setCurrent(nullptr);
        AccessoryStack::setDeclaredProtocols(std::nullopt);
    }
    Accessory accessory() const { return AccessoryStack::current()->connectedAccessories().at(0); }

    std::shared_ptr<SimulatedAccessoryStack> stack;
};

TEST_F(SimulatedAccessoryStackTest, SessionCarriesBytesBothWays) {
    auto session = AccessoryStack::current()->openSession(accessory(), "com.carrowin.qz");
    ASSERT_TRUE(session);
    EXPECT_EQ(session->protocolString(), "com.carrowin.qz");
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

    stack->closeFarEnd(7);
    EXPECT_EQ(::read(in, buffer, sizeof buffer), 0);
    ::close(in);
    ::close(out);
}

TEST_F(SimulatedAccessoryStackTest, RefusesUnknownProtocolsDetachedAccessoriesAndSwitchedFaults) {
    auto stack = AccessoryStack::current();
    EXPECT_FALSE(stack->openSession(accessory(), "com.unknown"));
    this->stack->refuseNextSession();
    EXPECT_FALSE(stack->openSession(accessory(), "com.carrowin.qz"));
    EXPECT_TRUE(stack->openSession(accessory(), "com.carrowin.qz"));

    this->stack->omitNextOutputStream();
    auto session = stack->openSession(accessory(), "com.other");
    ASSERT_TRUE(session);
    EXPECT_TRUE(session->hasInputStream());
    EXPECT_FALSE(session->hasOutputStream());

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

} // namespace
