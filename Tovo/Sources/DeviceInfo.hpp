#pragma once

#include "Platform/Core/Error.hpp"
#include "Platform/Core/Value.hpp"
#include "Platform/Dispatch/Task.hpp"
#include "Tovo/Sources/DeviceIdentifier.hpp"
#include "Tovo/Sources/DeviceType.hpp"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace tovo {

class Transport;

// A device that discovery found and that is not connected: its identity, its
// type, the names to show and the options it will be created with. Each link
// kind opens its own transport.
class DeviceInfo : public std::enable_shared_from_this<DeviceInfo> {
public:
    using TransportResult = platform::Result<std::shared_ptr<Transport>>;
    using TransportCompletion = std::function<void(TransportResult)>;

    virtual ~DeviceInfo() = default;
    DeviceInfo(const DeviceInfo&) = delete;
    DeviceInfo& operator=(const DeviceInfo&) = delete;

    const DeviceIdentifier& identifier() const { return identifier_; }
    DeviceType deviceType = DeviceType::unknown;
    std::string displayName;
    std::string deviceName;
    std::string serialNumber;
    bool optionsExists = false;
    platform::Value::Dictionary options;
    std::optional<bool> constantModeEnabled;
    bool skipSetup = false;
    bool isConnecting = false;
    std::map<std::string, std::string> additionalInfo;

    // Opens a new transport for the device: the completion gets it once it
    // is connected, or the error.
    virtual void makeTransport(TransportCompletion complete) = 0;
    platform::Task<TransportResult> makeTransport();

    bool operator==(const DeviceInfo& other) const { return identifier_ == other.identifier_; }
    virtual std::string description() const;

protected:
    // `bleIdentifier`: the peripheral identifier under which a Bluetooth LE
    // device's options are stored.
    DeviceInfo(DeviceIdentifier identifier, DeviceType deviceType, std::string deviceName, std::string displayName,
               std::string serialNumber, std::optional<std::string> bleIdentifier = std::nullopt);

    // Hands a new transport's connect result to the completion.
    static void open(const std::shared_ptr<Transport>& transport, TransportCompletion complete);

private:
    DeviceIdentifier identifier_;
};

}  // namespace tovo
