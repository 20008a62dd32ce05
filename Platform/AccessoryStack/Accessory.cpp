/*
 * Formats an accessory's fields as one line of text, with the protocol strings joined into a
 * bracketed list.
 */
#include "Platform/AccessoryStack/Accessory.hpp"

namespace platform {

std::string Accessory::debugDescription() const {
    std::string protocols;
    for (const auto& protocol : protocolStrings) {
        // The separator is left out while nothing has been gathered, so the list does not start
        // with a comma.
        protocols += (protocols.empty() ? "" : ", ") + protocol;
    }
    return "<Accessory: connectionID=" + std::to_string(connectionId) + ", name=" + name + ", manufacturer=" +
           manufacturer + ", modelNumber=" + modelNumber + ", serialNumber=" + serialNumber + ", firmwareRevision=" +
           firmwareRevision + ", hardwareRevision=" + hardwareRevision + ", protocolStrings=[" + protocols + "]>";
}

} // namespace platform
