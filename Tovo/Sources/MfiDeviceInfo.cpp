/*
 * Turns a stored connection id back into a live transport: makeTransport() looks the id up among
 * the accessories connected at that moment, so a session that has ended since is not found.
 */
#include "Tovo/Sources/MfiDeviceInfo.hpp"

#include "Tovo/Sources/TovoError.hpp"
#include "Platform/AccessoryStack/AccessoryStack.hpp"
#include "Tovo/Sources/Transports/MFiTransport.hpp"

namespace tovo {

MfiDeviceInfo::MfiDeviceInfo(DeviceType deviceType, std::string deviceName, std::string displayName, std::string serialNumber, int64_t connectionId)
    : DeviceInfo(DeviceIdentifier::mfi(connectionId), deviceType, std::move(deviceName), std::move(displayName), std::move(serialNumber)), connectionId(connectionId) {}

void MfiDeviceInfo::makeTransport(TransportCompletion complete) {
    std::optional<platform::Accessory> accessory;
    for (const auto& candidate : platform::AccessoryStack::current()->connectedAccessories()) {
        if (static_cast<int64_t>(candidate.connectionId) == connectionId) {
            accessory = candidate;
            break;
        }
    }
    // No matching accessory and a failed create() both end in the null check below, which
    // completes with the same error before this method returns.
    auto transport = accessory ? MFiTransport::create(accessory) : nullptr;
    if (!transport) {
        complete(std::unexpected(TovoError::transportError("Failed to create MFi transport").error()));
        return;
    }
    open(transport, std::move(complete));
}

}  // namespace tovo
