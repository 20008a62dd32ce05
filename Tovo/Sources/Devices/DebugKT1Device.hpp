#pragma once

#include "Tovo/Sources/Devices/KarvoKT1Device.hpp"
#include "Tovo/Sources/Internal/KT1/KT1Console.hpp"

#include <cstdint>
#include <vector>

namespace tovo {

// A stand-in for a KT1 reader during development: it answers the module's
// console requests from memory, 0.03 s later, instead of sending them. The
// plain send forms still go to the link.
class DebugKT1Device : public KarvoKT1Device {
public:
    static constexpr size_t slotCount = 4;
    static constexpr double replyDelay = 0.03;

    DebugKT1Device(std::string deviceName, std::optional<std::string> name, std::shared_ptr<Transport> transport);

    using Device::send;
    // The reply replaces the receive buffer before the check sees it; a
    // request that is not ASCII fails at once.
    void send(const platform::Data& data, Check checkResponse, DataCompletion complete) override;

    // One settings dictionary per slot, four empty ones at first.
    std::vector<KT1Console::Configuration> configurations;
    // 0-based; the console numbers slots from 1.
    int64_t configurationIndex = 0;

private:
    // The reply last put in the receive buffer.
    platform::Data lastReply_;
};

}  // namespace tovo
