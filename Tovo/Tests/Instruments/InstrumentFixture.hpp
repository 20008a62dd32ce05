#pragma once

#include "Tovo/Sources/Devices/Device.hpp"
#include "Tovo/Tests/BleTransports/BleTestFixture.hpp"
#include "Tovo/Tests/TestManager.hpp"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tovo::testing {

// A simulated Bluetooth LE world with a stand-in manager that keeps the
// delivered scans and counts the option saves.
class InstrumentFixture : public BleTestFixture {
protected:
    void SetUp() override {
        BleTestFixture::SetUp();
        // After the manual clock is in, so that the post-scan queue's timer
        // runs on it.
        scope_ = std::make_unique<TestManagerScope>();
    }
    void TearDown() override {
        devices_.clear();
        scope_.reset();
        BleTestFixture::TearDown();
    }

    const std::shared_ptr<TestManager>& manager() const { return scope_->manager; }

    // Builds the driver on the transport and runs its connection to the end.
    template <class D>
    std::shared_ptr<D> connectDevice(const std::shared_ptr<Transport>& transport, std::string name = "meter") {
        auto device = Device::make<D>(std::move(name), std::nullopt, transport);
        devices_.push_back(device);
        auto connected = results<void>();
        device->connect(sink(connected));
        advance(0.5);
        EXPECT_TRUE(runUntil([&] { return connected->done(); }));
        EXPECT_TRUE(connected->done() && connected->first().has_value());
        return device;
    }

    // The texts the post-scan queue delivered so far.
    std::vector<std::string> scans() {
        advance(0.2);
        std::vector<std::string> texts;
        for (const auto& [scan, device] : manager()->delivered) {
            texts.push_back(scan->data().value_or(""));
        }
        return texts;
    }

private:
    std::unique_ptr<TestManagerScope> scope_;
    std::vector<std::shared_ptr<Device>> devices_;
};

}  // namespace tovo::testing
