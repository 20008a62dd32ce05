/*
 * Reports the state of a device's scanners to the service as an olm.deviceStatus call. The
 * manager's sendDeviceStatus builds an operation, attaches the completion and hands it to the
 * default manager, while getParams turns the stored device id and scanners into parameters. No
 * reply value is read here, so the caller learns of success or failure alone.
 */
#include "Kx/Server/Operations/DeviceStatus.hpp"

#include "Kx/CarrowinFoundation/JsonHelpers.hpp"
#include "Kx/Server/OLMServerManager.hpp"
#include "Kx/Server/Operations/OLMCallForms.hpp"
#include "Kx/Server/Operations/OLMParams.hpp"

namespace kx {

std::shared_ptr<DeviceStatusOperation> DeviceStatusOperation::create(std::string deviceId,
                                                                     std::vector<OlmDeviceStatus> scanners) {
    return std::shared_ptr<DeviceStatusOperation>(new DeviceStatusOperation(std::move(deviceId), std::move(scanners)));
}

DeviceStatusOperation::DeviceStatusOperation(std::string deviceId, std::vector<OlmDeviceStatus> scanners)
    : OLMServerOperation("olm.deviceStatus", AcceptType::xml),
      deviceId_(std::move(deviceId)),
      scanners_(std::move(scanners)) {}

std::vector<KxXMLRPCValue> DeviceStatusOperation::getParams(bool hidePasswordValue) const {
    using carrowin::base64;
    // XML-RPC parameters go by position, so the order must hold: version and login, device id,
    // platform, scanners.
    auto params = olmVersionAndLogin("1.0", hidePasswordValue);
    params.emplace_back(base64(std::string_view(deviceId_)));
    // The service knows the platform by this name alone.
    params.emplace_back(base64(std::string_view("iOS")));
    KxXMLRPCValue::Array scanners;
    for (const auto& scanner : scanners_) {
        // connected true is sent as "1", false as "0". An absent error becomes an empty string, so
        // the "error" key is present either way.
        scanners.emplace_back(KxXMLRPCValue::Members{
            {"type", base64(std::string_view(scanner.scannerType))},
            {"id", base64(std::string_view(scanner.scannerId))},
            {"status", base64(std::string_view(scanner.connected ? "1" : "0"))},
            {"error", scanner.error ? base64(std::string_view(*scanner.error)) : std::string()},
        });
    }
    // Added even without scanners, as an empty array.
    params.emplace_back(std::move(scanners));
    return params;
}

void OLMServerManager::sendDeviceStatus(const std::string& deviceId, const std::vector<OlmDeviceStatus>& scanners,
                                        OLMCompletion<void> complete) {
    auto operation = DeviceStatusOperation::create(deviceId, scanners);
    installOLMHandlers(operation, std::move(complete));
    defaultManager().execute(operation);
}

} // namespace kx
