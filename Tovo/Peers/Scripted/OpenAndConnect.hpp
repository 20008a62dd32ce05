#pragma once

#include "Platform/Core/Error.hpp"

#include <functional>
#include <memory>

namespace tovo {
class Device;
class Transport;
}  // namespace tovo

namespace tovo::peers {

// Opens the link, then runs the device's connect sequence with its 0.5 s
// start; `advance` moves the clock the connection waits on, and `pump` lets
// a peer that answers only when asked take the set-up.
platform::Result<void> openAndConnect(const std::shared_ptr<Transport>& link, const std::shared_ptr<Device>& device,
                                      const std::function<void(double)>& advance,
                                      const std::function<void()>& pump = nullptr);

}  // namespace tovo::peers
