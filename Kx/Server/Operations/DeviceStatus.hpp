/*
 * Declares the request that reports a device and its scanners; the private constructor sends
 * callers through create, so a shared_ptr owns the operation from the start.
 */
#pragma once

#include "Kx/Server/OLMServerOperation.hpp"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kx {

// One scanner of the reporting device.
struct OlmDeviceStatus {
    std::string scannerType;
    std::string scannerId;
    bool connected = false;
    // When absent, getParams sends an empty string in its place.
    std::optional<std::string> error;
};

class DeviceStatusOperation : public OLMServerOperation {
public:
    static std::shared_ptr<DeviceStatusOperation> create(std::string deviceId, std::vector<OlmDeviceStatus> scanners);
    std::vector<KxXMLRPCValue> getParams(bool hidePasswordValue) const override;

private:
    DeviceStatusOperation(std::string deviceId, std::vector<OlmDeviceStatus> scanners);
    std::string deviceId_;
    std::vector<OlmDeviceStatus> scanners_;
};

} // namespace kx
