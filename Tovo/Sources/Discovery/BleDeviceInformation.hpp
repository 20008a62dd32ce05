#pragma once

#include "Platform/BleStack/BleUuid.hpp"
#include "Platform/Core/Error.hpp"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace kx {
class Peripheral;
}

namespace tovo {

// The standard Device Information service of a peripheral that no
// advertisement rule identified: what it says about itself, and the name
// shown for it.
class BleDeviceInformation {
public:
    // Characteristic name to its readable text.
    using Entries = std::map<std::string, std::string>;

    // Reads every readable characteristic of the service, in discovery order.
    // A peripheral without the service gives no entries; any other failed
    // discovery or read ends the whole read with its error.
    static void read(const std::shared_ptr<kx::Peripheral>& peripheral,
                     std::function<void(platform::Result<Entries>)> completion);

    // The manufacturer, followed by the model when there is one; an Apple
    // model identifier gives the product's marketing name.
    static std::optional<std::string> name(const Entries& entries);

    // The platform's name of a standard characteristic of the service, the
    // UUID text for any other.
    static std::string characteristicName(const platform::BleUuid& uuid);
};

}  // namespace tovo
