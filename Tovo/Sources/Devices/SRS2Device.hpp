#pragma once

#include "Tovo/Sources/Devices/Device.hpp"

namespace tovo {

// The livestock EID stick readers: text lines through the base receive path,
// with a shorter answer time and no duplicate-scan prompt.
class SRS2Device : public Device {
public:
    static constexpr double readWriteTimeout = 1.0;

    SRS2Device(std::string deviceName, std::optional<std::string> name, std::shared_ptr<Transport> transport);

    bool canPromptScanFiltering() const override { return false; }
    bool supportsTriggerOptions() const override { return false; }
};

}  // namespace tovo
