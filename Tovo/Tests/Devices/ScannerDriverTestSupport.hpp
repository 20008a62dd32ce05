#pragma once

#include "Platform/Dispatch/DispatchTesting.hpp"
#include "Tovo/Sources/DeviceInfo.hpp"
#include "Tovo/Sources/Devices/Device.hpp"
#include "Tovo/Tests/TestManager.hpp"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tovo::testing::scanner_drivers {

// A found device of a family with no link of its own, for the factory.
class DriverFactoryInfo : public DeviceInfo {
public:
    explicit DriverFactoryInfo(DeviceType type)
        : DeviceInfo(DeviceIdentifier::unknown("driver"), type, "driver", "Driver", "SN") {}
    void makeTransport(TransportCompletion complete) override { complete(std::shared_ptr<Transport>()); }
    using DeviceInfo::makeTransport;
};

// Opens an already built link, then runs the device's connect sequence
// (its 0.5 s start on the manual clock, the link's and the driver's
// set-up).
inline platform::Result<void> openAndConnect(const std::shared_ptr<Transport>& link,
                                             const std::shared_ptr<Device>& device,
                                             platform::testing::ManualClockScope& clock) {
    const platform::Result<void> missing = std::unexpected(platform::Error("test", 0, "no completion"));
    std::optional<platform::Result<void>> opened;
    link->connect([&](platform::Result<void> r) { opened = std::move(r); });
    if (!platform::testing::runMainQueueUntil([&] { return opened.has_value(); }) || !opened->has_value()) {
        return opened.value_or(missing);
    }
    std::optional<platform::Result<void>> connected;
    device->connect([&](platform::Result<void> r) { connected = std::move(r); });
    clock.advance(0.5);
    platform::testing::runMainQueueUntil([&] { return connected.has_value(); });
    return connected.value_or(missing);
}

// The texts of the scans the post-scan queue delivered so far.
inline std::vector<std::string> deliveredTexts(const TestManager& manager) {
    std::vector<std::string> texts;
    for (const auto& [scan, device] : manager.delivered) {
        texts.push_back(scan->data().value_or("<none>"));
    }
    return texts;
}

// Closes a link at the end of a test and lets its completion run.
inline void closeLink(const std::shared_ptr<Transport>& link) {
    bool closed = false;
    link->disconnect([&](platform::Result<void>) { closed = true; });
    platform::testing::runMainQueueUntil([&] { return closed; });
}

}  // namespace tovo::testing::scanner_drivers
