/*
 * Builds, prints and hashes the identity of a device on its link. The kind decides which payload
 * counts, a number for mfi and text for the others, and BLE UUIDs are put into one letter case at
 * creation because equality compares the text exactly.
 */
#include "Tovo/Sources/DeviceIdentifier.hpp"

#include <algorithm>
#include <cctype>

namespace tovo {

DeviceIdentifier DeviceIdentifier::ble(std::string uuid) {
    // The parameter is unsigned char because toupper is undefined for negative values.
    std::ranges::transform(uuid, uuid.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return DeviceIdentifier(Kind::ble, std::move(uuid));
}

DeviceIdentifier DeviceIdentifier::mfi(int64_t connectionId) {
    DeviceIdentifier identifier(Kind::mfi, {});
    identifier.connectionId_ = connectionId;
    return identifier;
}

DeviceTransportType DeviceIdentifier::transportType() const {
    switch (kind_) {
    case Kind::unknown: return DeviceTransportType::unknown;
    case Kind::ble: return DeviceTransportType::ble;
    case Kind::mfi: return DeviceTransportType::mfi;
    case Kind::dunlin: return DeviceTransportType::dunlin;
    case Kind::serial: return DeviceTransportType::serial;
    case Kind::rfcomm: return DeviceTransportType::rfcomm;
    }
    return DeviceTransportType::unknown;
}

// For example, ble("ab12") gives "B:AB12" and mfi(7) gives "M: 7"; only the mfi form has a space.
std::string DeviceIdentifier::description() const {
    switch (kind_) {
    case Kind::unknown: return "U:" + text_;
    case Kind::ble: return "B:" + text_;
    case Kind::mfi: return "M: " + std::to_string(connectionId_);
    case Kind::dunlin: return "W:" + text_;
    case Kind::serial: return "S:" + text_;
    case Kind::rfcomm: return "R:" + text_;
    }
    return text_;
}

size_t DeviceIdentifier::hash() const {
    if (kind_ == Kind::mfi) {
        return std::hash<int64_t>{}(connectionId_);
    }
    if (kind_ == Kind::ble) {
        // Equal identifiers still hash alike, since their stored text is already in one case
        // before it is lowered.
        std::string lower = text_;
        std::ranges::transform(lower, lower.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        return std::hash<std::string>{}(lower);
    }
    return std::hash<std::string>{}(text_);
}

}  // namespace tovo
