/*
 * Fills a found device's record and opens its transport. The constructor takes the options from
 * the first source that has them (global for the type, stored for the device, then the defaults)
 * and lets entries in them override the type, name and serial number that discovery passed in. The
 * coroutine makeTransport() wraps the callback form, and open() turns a connect result into the
 * transport or an error.
 */
#include "Tovo/Sources/DeviceInfo.hpp"

#include "Tovo/Sources/DeviceInfoOptionsSource.hpp"
#include "Tovo/Sources/Transports/Transport.hpp"

#include <sstream>

namespace tovo {

DeviceInfo::DeviceInfo(DeviceIdentifier identifier, DeviceType type, std::string deviceName_, std::string displayName_,
                       std::string serialNumber_, std::optional<std::string> bleIdentifier)
    : deviceType(type), deviceName(std::move(deviceName_)), identifier_(std::move(identifier)) {
    auto source = DeviceInfoOptionsSource::shared();
    std::optional<platform::Value::Dictionary> chosen;
    if (source->useGlobalOptions(type)) {
        chosen = source->globalOptions(type);
    }
    // Also reached when global options are switched on for the type but none exist.
    if (!chosen) {
        chosen = source->getDeviceOptions(deviceName, bleIdentifier);
    }
    if (chosen) {
        options = std::move(*chosen);
        // Defaults leave this false, and the device list does not connect such a record
        // automatically.
        optionsExists = true;
    } else {
        const auto defaults = source->defaultDeviceSettings();
        if (auto entry = defaults.find(tovo::description(type)); entry != defaults.end()) {
            options = entry->second.asDictionary().value_or(platform::Value::Dictionary{});
        }
    }
    auto text = [this](std::string_view key) -> std::optional<std::string> {
        auto found = options.find(key);
        return found == options.end() ? std::nullopt : found->second.asString();
    };
    if (auto stored = text("deviceType")) {
        // An unknown stored type name is ignored and the discovered type stays.
        if (auto known = tovo::deviceType(*stored)) {
            deviceType = *known;
        }
    }
    displayName = text("name").value_or(std::move(displayName_));
    serialNumber = text("serialNumber").value_or(std::move(serialNumber_));
}

platform::Task<DeviceInfo::TransportResult> DeviceInfo::makeTransport() {
    // Keeps the record alive while the coroutine waits; the record must already be owned by a
    // shared_ptr.
    auto self = shared_from_this();
    co_return co_await platform::awaitCallback<TransportResult>(
        [self](std::function<void(TransportResult)> done) { self->makeTransport(std::move(done)); });
}

void DeviceInfo::open(const std::shared_ptr<Transport>& transport, TransportCompletion complete) {
    // The callback holds the transport, so it lives until the result arrives.
    transport->connect([transport, complete](platform::Result<void> result) {
        if (!result) {
            complete(std::unexpected(result.error()));
            return;
        }
        complete(transport);
    });
}

std::string DeviceInfo::description() const {
    std::ostringstream address;
    address << static_cast<const void*>(this);
    std::string more = "[";
    for (const auto& [key, value] : additionalInfo) {
        more += (more.size() > 1 ? ", " : "") + std::string("\"") + key + "\": \"" + value + "\"";
    }
    // A size of 1 means that only the opening bracket was written, so an empty map prints as
    // "[:]".
    more += more.size() > 1 ? "]" : ":]";
    return "<" + address.str() + "> : " + std::string(tovo::description(deviceType)) + ", name: " + displayName +
           " [" + deviceName + "], serial: " + serialNumber + ", options: " + (optionsExists ? "true" : "false") +
           ", more: " + more;
}

}  // namespace tovo
