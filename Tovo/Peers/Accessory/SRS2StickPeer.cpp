/*
 * Presents a stick reader to the simulated stack by passing the base class a fixed accessory
 * description, in which only the connection id and serial number vary; the session itself and its
 * traffic are left to the base class.
 */
#include "Tovo/Peers/Accessory/SRS2StickPeer.hpp"

namespace tovo::peers {

SRS2StickPeer::SRS2StickPeer(std::shared_ptr<platform::SimulatedAccessoryStack> stack, uint32_t connectionId,
                             std::string serialNumber)
    : AccessoryPeer(std::move(stack), platform::Accessory{.connectionId = connectionId,
                                                          .name = "SRS2",
                                                          .manufacturer = "Tru-Test",
                                                          .modelNumber = "SRS2",
                                                          .serialNumber = std::move(serialNumber),
                                                          .protocolStrings = {std::string(protocol)}}) {}

}  // namespace tovo::peers
