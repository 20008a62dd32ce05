/*
 * Gives each BLE test a simulated Bluetooth world, a central over it, a manual clock and a record
 * of the log. Time stands still until a test advances it, and queued work runs when the test
 * drains or pumps the main queue. Opening a transport connects the peripheral first and then the
 * transport, and returns once the outcome is known. The result helpers at the end collect what
 * completions deliver, so that a test can wait for it and check it.
 */
#pragma once

#include "Kx/Bluetooth/Central.hpp"
#include "Kx/Bluetooth/Peripheral.hpp"
#include "Platform/BleStack/BleStack.hpp"
#include "Platform/BleStack/SimulatedBleWorld.hpp"
#include "Platform/BleStack/SimulatedDevice.hpp"
#include "Platform/Dispatch/DispatchTesting.hpp"
#include "Tovo/Sources/Devices/Device.hpp"
#include "Tovo/Sources/Transports/BLETransport.hpp"
#include "Tovo/Sources/Transports/BLETransportHooks.hpp"
#include "Tovo/Sources/Util/TovoLog.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tovo::testing {

// A simulated Bluetooth LE world on a manual clock, the shared central over
// it, and every framework log line.
class BleTestFixture : public ::testing::Test {
protected:
    // The order matters: the clock is in place before anything can set a timer, and the world is
    // the current stack before the central is built over it.
    void SetUp() override {
        clock_ = std::make_unique<platform::testing::ManualClockScope>();
        world = platform::SimulatedBleWorld::create();
        platform::BleStack::setCurrent(world);
        central = kx::Central::setSharedInstanceWith(std::nullopt, nullptr);
        setLogObserver([this](std::string_view line) {
            // Log lines may come from another thread, so the list is locked. The view is copied
            // because it need not outlive the call.
            std::lock_guard lock(logMutex_);
            logs_.emplace_back(line);
        });
        drain();
    }

    // Pending work runs first, while the world and the observer still exist. The observer captures
    // this fixture, so it is removed before the fixture goes. The clock goes last, after a final
    // drain of what the teardown itself queued.
    void TearDown() override {
        drain();
        setLogObserver(nullptr);
        BLETransportHooks::setShared(nullptr);
        central.reset();
        kx::Central::setSharedInstanceWith(std::nullopt, nullptr);
        platform::BleStack::setCurrent(nullptr);
        world.reset();
        drain();
        clock_.reset();
    }

    void drain() { platform::testing::drainMainQueue(); }
    // A timer that fires may leave work on the main queue, so the queue is drained after the clock
    // has moved.
    void advance(double seconds) {
        clock_->advance(seconds);
        drain();
    }
    // Returns whether the predicate came true before the limit; callers need to check this, since
    // running out of time raises no failure here.
    bool runUntil(const std::function<bool()>& predicate, double limit = 10.0) {
        return platform::testing::runMainQueueUntil(predicate, limit);
    }

    // Closes the device's link, when it has one, and waits for the close.
    void disconnectDevice(const std::shared_ptr<Device>& device) {
        if (!device || !device->transport()) {
            return;
        }
        // Shared with the completion, which may still run after the wait has given up.
        auto closed = std::make_shared<bool>(false);
        device->disconnect([closed](platform::Result<void>) { *closed = true; });
        runUntil([closed] { return *closed; });
    }

    std::vector<std::string> logs() const {
        // Returns a copy, so callers can search the lines without holding the lock.
        std::lock_guard lock(logMutex_);
        return logs_;
    }
    bool logged(std::string_view text) const {
        auto lines = logs();
        return std::any_of(lines.begin(), lines.end(), [&](const auto& line) { return line.find(text) != line.npos; });
    }

    std::shared_ptr<kx::Peripheral> peripheralOf(const platform::SimulatedDevice& device) {
        auto found = central->retrievePeripherals({device.identifier()});
        // A fatal assertion cannot be used in a function that returns a value, so a failed lookup
        // is recorded and null returned.
        EXPECT_EQ(found.size(), 1u);
        return found.empty() ? nullptr : found.front();
    }

    // Connects the peripheral (as the transport factory does) and runs the
    // transport's connect sequence; the result is in *result.
    template <class T>
    std::shared_ptr<T> open(const platform::SimulatedDevice& device,
                            std::shared_ptr<std::optional<platform::Result<void>>> result = nullptr) {
        auto peripheral = peripheralOf(device);
        bool connected = false;
        peripheral->connect(5.0, [&](platform::Result<void> outcome) {
            EXPECT_TRUE(outcome.has_value());
            connected = true;
        });
        EXPECT_TRUE(runUntil([&] { return connected; }));
        auto transport = BLETransport::create<T>(peripheral);
        if (!result) {
            result = std::make_shared<std::optional<platform::Result<void>>>();
        }
        transport->connect([result](platform::Result<void> outcome) { *result = outcome; });
        // Checks only that an outcome arrived, not that it is a success; a test that expects a
        // failure passes its own result and looks inside.
        EXPECT_TRUE(runUntil([&] { return result->has_value(); }));
        return transport;
    }

    std::shared_ptr<platform::SimulatedBleWorld> world;
    std::shared_ptr<kx::Central> central;

private:
    std::unique_ptr<platform::testing::ManualClockScope> clock_;
    mutable std::mutex logMutex_;
    std::vector<std::string> logs_;
};

// Every result a completion was handed, in order.
template <class T>
struct Results {
    std::vector<platform::Result<T>> values;
    bool done() const { return !values.empty(); }
    // Throws when nothing has arrived, so wait for done() first.
    const platform::Result<T>& first() const { return values.at(0); }
};

// The type cannot be deduced and has to be written out, as in results<Data>().
template <class T>
std::shared_ptr<Results<T>> results() {
    return std::make_shared<Results<T>>();
}

// Holds the results, so a late completion never writes into a finished test.
template <class T>
std::function<void(platform::Result<T>)> sink(const std::shared_ptr<Results<T>>& results) {
    return [results](platform::Result<T> value) { results->values.push_back(std::move(value)); };
}

}  // namespace tovo::testing
