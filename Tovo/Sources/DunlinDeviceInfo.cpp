/*
 * Carries a module's host and port from discovery to connection: they are stored at construction
 * and used to create the transport on request.
 */
#include "Tovo/Sources/DunlinDeviceInfo.hpp"

#include "Tovo/Sources/TovoError.hpp"
#include "Tovo/Sources/Transports/DunlinTransport.hpp"

namespace tovo {

// The base class is initialised before the members, so the identifier is built from host before
// host is moved from.
DunlinDeviceInfo::DunlinDeviceInfo(DeviceType deviceType, std::string deviceName, std::string displayName, std::string serialNumber, std::string host, int64_t port, std::string version)
    : DeviceInfo(DeviceIdentifier::dunlin(host), deviceType, std::move(deviceName), std::move(displayName), std::move(serialNumber)), host(std::move(host)), port(port), version(std::move(version)) {}

void DunlinDeviceInfo::makeTransport(TransportCompletion complete) {
    auto transport = DunlinTransport::create(host, port);
    // Failure to create the transport reaches the caller through the completion, not as a return
    // value.
    if (!transport) {
        complete(std::unexpected(TovoError::transportError("Failed to create Dunlin transport").error()));
        return;
    }
    open(transport, std::move(complete));
}

}  // namespace tovo
