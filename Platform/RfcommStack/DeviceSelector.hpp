#pragma once

#include "Platform/RfcommStack/RfcommDevice.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// What the selector's own inquiry looks for.
struct DeviceSearchAttributes {
    static constexpr uint32_t alwaysStartInquiry = 1;
    static constexpr uint32_t discardCachedResults = 2;

    uint32_t options = 0;
    // 0: no limit.
    uint32_t maxResults = 0;

    bool operator==(const DeviceSearchAttributes&) const = default;
};

// The system's panel in which the user looks for, and picks, a Bluetooth
// Classic device. Used on the main queue only; runModal() blocks it.
class DeviceSelector {
public:
    static constexpr int32_t chosenResult = -1000;
    static constexpr int32_t cancelledResult = -1001;

    virtual ~DeviceSelector() = default;

    virtual void setTitle(std::string title) = 0;
    virtual void setDescriptionText(std::string text) = 0;
    // Only devices offering one of the added 16- or 32-bit SDP service UUIDs
    // can be picked.
    virtual void addAllowedServiceUuid(uint32_t uuid32) = 0;
    virtual void setSearchAttributes(DeviceSearchAttributes attributes) = 0;

    // chosenResult when the user picked a device.
    virtual int32_t runModal() = 0;
    // The picked devices; none before a run or when the panel has nothing to
    // give. An element may be null: the panel gave something that is not a
    // device.
    virtual std::optional<std::vector<std::shared_ptr<RfcommDevice>>> results() const = 0;

protected:
    DeviceSelector() = default;
};

} // namespace platform
