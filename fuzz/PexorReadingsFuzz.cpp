// The Pexor scanners' readings: arrivals of a trigger scanner cut into
// frames and lines, and a batch scanner's stored-readings answer walked into
// time-stamped scans.

#include "fuzz/FuzzTarget.hpp"

#include "Platform/Dispatch/DispatchTesting.hpp"
#include "Tovo/Peers/Scripted/ScriptedTransport.hpp"
#include "Tovo/Sources/Devices/PexorGQ3Device.hpp"
#include "Tovo/Sources/Devices/PexorT71Device.hpp"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>

BRINDLE_FUZZ_TARGET(pexor_readings)(const uint8_t* bytes, size_t size) {
    FuzzedDataProvider input(bytes, size);
    if (input.ConsumeBool()) {
        auto batch = tovo::Device::make<tovo::PexorT71Device>("T71", std::nullopt, nullptr);
        batch->keepBatchTimestamp = input.ConsumeBool();
        const auto answer = input.ConsumeRemainingBytes<uint8_t>();
        const auto scans = batch->storedScans(platform::Data(answer.data(), answer.size()));
        // Each record takes at least a barcode character, a comma and a date character.
        if (scans.size() * 3 > answer.size()) std::abort();
        return 0;
    }
    auto transport = tovo::peers::ScriptedTransport::create();
    auto trigger = tovo::Device::make<tovo::PexorGQ3Device>("GQ3", std::nullopt, transport);
    while (input.remaining_bytes() > 0) {
        const auto chunk = input.ConsumeBytes<uint8_t>(input.ConsumeIntegralInRange<size_t>(1, 64));
        transport->push(platform::Data(chunk));
        platform::testing::drainMainQueue();
    }
    if (trigger->pendingBytes().size() > tovo::Device::receiveBufferLimit) std::abort();
    return 0;
}
