/*
 * Hands each new central the stack's own bus together with the caller's delegate and queue, so all
 * centrals of one stack work from the same connection.
 */
#include "Platform/Bluez/BluezBleStack.hpp"

#include "Platform/Bluez/BluezCentralManager.hpp"

namespace platform {

std::shared_ptr<BleCentralManager> BluezBleStack::makeCentralManager(std::weak_ptr<BleCentralManagerDelegate> delegate,
                                                                     std::shared_ptr<DispatchQueue> queue,
                                                                     const std::optional<std::string>&) {
    return BluezCentralManager::create(bus_, std::move(delegate), std::move(queue));
}

} // namespace platform
