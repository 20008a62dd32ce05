#pragma once

#include <memory>
#include <optional>
#include <string>

namespace platform {

class BleCentralManager;
class BleCentralManagerDelegate;
class DispatchQueue;

// A Bluetooth LE backend. The process uses one, chosen at run time: the
// simulated world unless another is installed.
class BleStack {
public:
    virtual ~BleStack() = default;

    // `queue` absent: the main queue. `restoreIdentifier` is passed on to
    // backends that keep state across launches.
    virtual std::shared_ptr<BleCentralManager> makeCentralManager(std::weak_ptr<BleCentralManagerDelegate> delegate,
                                                                  std::shared_ptr<DispatchQueue> queue,
                                                                  const std::optional<std::string>& restoreIdentifier) = 0;

    static std::shared_ptr<BleStack> current();
    // nullptr restores the default (an empty simulated world, powered on).
    static void setCurrent(std::shared_ptr<BleStack> stack);

protected:
    BleStack() = default;
};

} // namespace platform
