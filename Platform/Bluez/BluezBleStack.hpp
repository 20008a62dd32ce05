#pragma once

#include "Platform/BleStack/BleStack.hpp"

#include <memory>

namespace platform {

class BluezBus;

// Bluetooth LE through BlueZ: every central shares the bus and its mirror.
class BluezBleStack final : public BleStack {
public:
    explicit BluezBleStack(std::shared_ptr<BluezBus> bus) : bus_(std::move(bus)) {}

    std::shared_ptr<BleCentralManager> makeCentralManager(std::weak_ptr<BleCentralManagerDelegate> delegate,
                                                          std::shared_ptr<DispatchQueue> queue,
                                                          const std::optional<std::string>& restoreIdentifier) override;
    const std::shared_ptr<BluezBus>& bus() const { return bus_; }

private:
    std::shared_ptr<BluezBus> bus_;
};

} // namespace platform
