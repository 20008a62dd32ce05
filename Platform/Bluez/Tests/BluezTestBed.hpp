/*
 * Gives each test its own bus, a scripted peer on it and a client connected to the same address.
 * SetUp builds them in that order and stops at the first failed assertion, in which case the test
 * body does not run, so tests may use peer and client without checking them.
 */
#pragma once

#include "Platform/Bluez/BluezBus.hpp"
#include "Platform/Bluez/Testing/BluezPeer.hpp"
#include "Platform/Dispatch/DispatchTesting.hpp"
#include "Platform/Testing/PrivateBus.hpp"

#include <gtest/gtest.h>

#include <memory>

namespace platform::testing {

// A private bus with the scripted bluetoothd on it, a client connection
// and the manual clock.
class BluezTestBed : public ::testing::Test {
protected:
    void SetUp() override {
        auto address = bus_.address();
        ASSERT_TRUE(address.has_value()) << "dbus-daemon did not start";
        address_ = *address;
        peer = std::make_unique<BluezPeer>(address_);
        ASSERT_TRUE(peer->isReady());
        client = BluezBus::open(address_);
        ASSERT_TRUE(client);
        ASSERT_TRUE(client->isServiceRunning());
    }
    // Runs even after SetUp stopped early, so client and peer may still be null here.
    void TearDown() override {
        drainMainQueue();
        client.reset();
        peer.reset();
    }

    void pump() { BluezPeer::pump(*client); }
    const std::string& busAddress() const { return address_; }

    ManualClockScope clock;
    std::unique_ptr<BluezPeer> peer;
    std::shared_ptr<BluezBus> client;

private:
    PrivateBus bus_;
    std::string address_;
};

} // namespace platform::testing
