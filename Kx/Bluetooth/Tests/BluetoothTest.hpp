/*
 * Gives the Bluetooth tests a running stack, a shared Central on top of it and helpers that
 * collect what comes back. Completions made by sink append to an Outcome, and NotificationRecorder
 * does the same for posted notifications; a test moves things on with drain or advance and then
 * looks at what was collected. A suite derives from BluetoothTest and is named in
 * KX_BLUETOOTH_STACKS, which runs its bodies once per stack.
 */
#pragma once

#include "Kx/Bluetooth/BluetoothError.hpp"
#include "Kx/Bluetooth/Central.hpp"
#include "Kx/Bluetooth/Peripheral.hpp"
#include "Kx/Bluetooth/Tests/BleStackFixture.hpp"
#include "Platform/BleStack/SimulatedScenarios.hpp"
#include "Platform/Dispatch/DispatchTesting.hpp"
#include "Platform/NotificationCenter/NotificationCenter.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace kx::testing {

// Every completion a test hands out, in arrival order.
template <class T>
struct Outcome {
    // Kept as a list, so a test can also see a completion that was called twice.
    std::vector<platform::Result<T>> results;

    bool done() const { return !results.empty(); }
    const platform::Result<T>& result() const { return results.at(0); }
    // Only for a result that failed. An error of another kind is recorded as a test failure, but
    // ADD_FAILURE does not stop the test, so a value still has to be returned.
    BluetoothError error() const {
        auto error = BluetoothError::from(result().error());
        if (!error) {
            ADD_FAILURE() << "not a Bluetooth error: " << result().error().description();
            return BluetoothError::other("");
        }
        return *error;
    }
};

template <class T>
std::shared_ptr<Outcome<T>> outcome() {
    return std::make_shared<Outcome<T>>();
}

template <class T>
Completion<T> sink(const std::shared_ptr<Outcome<T>>& outcome) {
    // Shared ownership lets a completion that arrives after the test has dropped its outcome still
    // write to a live object.
    return [outcome](platform::Result<T> result) { outcome->results.push_back(std::move(result)); };
}

// Notifications of one name and sender, kept with their user info.
class NotificationRecorder {
public:
    NotificationRecorder(std::string_view name, const void* sender) {
        token_ = platform::NotificationCenter::defaultCenter().addObserver(
            std::string(name), sender, nullptr,
            [this](const platform::Notification& notification) { received.push_back(notification); });
    }
    ~NotificationRecorder() { platform::NotificationCenter::defaultCenter().removeObserver(token_); }
    // The observer holds this object's address, so a copy would not receive anything itself and
    // would remove the original's observer when destroyed.
    NotificationRecorder(const NotificationRecorder&) = delete;
    NotificationRecorder& operator=(const NotificationRecorder&) = delete;

    std::vector<platform::Notification> received;

private:
    platform::NotificationCenter::Token token_;
};

// Test bodies run against any stack fixture: the simulated world and BlueZ
// with its scripted peer.
class BluetoothTest : public ::testing::TestWithParam<BleStackKind> {
protected:
    void SetUp() override {
        start(platform::BleManagerState::poweredOn);
        // The stack stays up, so that the set-up of derived fixtures runs
        // as usual; only the body is skipped.
        const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
        // Parameterised names carry a prefix and a suffix, as in
        // Stacks/CentralTest.SomeBody/bluez, so a fixture has to search this text and not compare
        // it whole.
        if (auto reason = stack_->cannotRun(std::string(test->test_suite_name()) + "." + test->name())) {
            GTEST_SKIP() << *reason;
        }
    }
    void TearDown() override { stack_->tearDown(); }

    // May be called again inside a test to begin in another radio state; the old stack is torn
    // down before the next is made. The Central is created only after setUp has installed the
    // stack it is to use.
    void start(platform::BleManagerState initial) {
        if (stack_) {
            stack_->tearDown();
        }
        stack_ = GetParam().make();
        stack_->setUp(initial);
        central_ = Central::setSharedInstanceWith(std::nullopt, nullptr);
        drain();
    }

    void drain() { stack_->settle(); }
    void advance(double seconds) { stack_->advance(seconds); }
    BleStackFixture& stack() { return *stack_; }
    Central& central() { return *central_; }

    std::shared_ptr<BleTestDevice> addHeartRateMonitor() {
        return stack_->addDevice(platform::SimulatedScenarios::heartRateMonitor());
    }
    std::shared_ptr<Peripheral> peripheralOf(const BleTestDevice& device) {
        auto found = central_->retrievePeripherals({device.identifier()});
        EXPECT_EQ(found.size(), 1u);
        return found.empty() ? nullptr : found.front();
    }
    // Runs a task until it finishes, moving the clock when asked.
    template <class T>
    void run(platform::Task<T>& task, double advanceBy = 0) {
        task.start();
        // Draining first lets the task reach its wait, so that the clock moves with its timers
        // already set; the second drain runs what came due.
        drain();
        if (advanceBy > 0) {
            advance(advanceBy);
        }
        drain();
    }

    std::unique_ptr<BleStackFixture> stack_;
    std::shared_ptr<Central> central_;
};

inline std::string fixtureName(const ::testing::TestParamInfo<BleStackKind>& info) {
    return info.param.name;
}

#define KX_BLUETOOTH_STACKS(suite)                                                                            \
    INSTANTIATE_TEST_SUITE_P(                                                                                  \
        Stacks, suite,                                                                                         \
        ::testing::Values(::kx::testing::BleStackKind{"Simulated", ::kx::testing::makeSimulatedStackFixture},   \
                          ::kx::testing::BleStackKind{"bluez", ::kx::testing::makeBluezStackFixture}),         \
        ::kx::testing::fixtureName)

} // namespace kx::testing
