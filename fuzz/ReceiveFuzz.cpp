// The whole receive path of a device: options as a stored settings file could
// hold them, then bytes arriving in chunks, cut into frames, decoded and
// formatted into scans.

#include "fuzz/FuzzTarget.hpp"

#include "Platform/Core/Value.hpp"
#include "Platform/Dispatch/DispatchTesting.hpp"
#include "Tovo/Peers/Scripted/ScriptedTransport.hpp"
#include "Tovo/Sources/Devices/Device.hpp"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <string>

using platform::Value;

namespace {

// Mostly values a user could pick, sometimes anything at all.
int64_t someInteger(FuzzedDataProvider& input) {
    // One draw picks the kind of number, so each of the four cases is reachable whatever options
    // were set before.
    switch (input.ConsumeIntegralInRange<int>(0, 3)) {
    case 0: return input.ConsumeIntegralInRange<int64_t>(-4, 40);
    case 1: return input.ConsumeIntegral<int64_t>();
    // Edges for arithmetic and narrowing: INT64_MIN has no positive counterpart, and 2^62
    // overflows once doubled.
    case 2: return input.PickValueInArray<int64_t>({INT64_MIN, INT64_MAX, int64_t{1} << 62, -1, 0x0D, 0x0A, 0x03});
    default: return input.ConsumeIntegral<uint8_t>();
    }
}

Value::Dictionary someOptions(FuzzedDataProvider& input) {
    Value::Dictionary options;
    // A key left out stays absent from the dictionary, so partly filled settings are covered too.
    for (const char* key : {"startFlag", "endFlag", "scanDataPostFormat", "fixedSymbolsCount", "clipAtStart", "clipAtEnd",
                            "dataEncoding"}) {
        if (input.ConsumeBool()) options.emplace(key, Value(someInteger(input)));
    }
    for (const char* key : {"fixedSymbolsEnabled", "clipEnabled", "clipLeadingZeros", "postScanTriggerOnly"}) {
        if (input.ConsumeBool()) options.emplace(key, Value(input.ConsumeBool()));
    }
    for (const char* key : {"scanPrefix", "scanPostfix", "triggerCommand"}) {
        // Up to 16 arbitrary bytes, so a string may be empty, hold NUL or not be UTF-8.
        if (input.ConsumeBool()) options.emplace(key, Value(input.ConsumeRandomLengthString(16)));
    }
    return options;
}

}  // namespace

BRINDLE_FUZZ_TARGET(receive)(const uint8_t* bytes, size_t size) {
    FuzzedDataProvider input(bytes, size);
    auto transport = tovo::peers::ScriptedTransport::create();
    auto device = tovo::Device::make<tovo::Device>("Scanner-1", std::nullopt, transport);
    // Set before the first push, so all chunks are cut under the same options.
    device->setOptions(someOptions(input));
    while (input.remaining_bytes() > 0) {
        // The length takes one byte off the input's end, which guarantees the loop ends: 0x41
        // gives 1 + 65 % 64 = 2. ConsumeBytes returns fewer bytes when fewer remain, even none.
        const auto chunk = input.ConsumeBytes<uint8_t>(input.ConsumeIntegralInRange<size_t>(1, 64));
        transport->push(platform::Data(chunk));
        platform::testing::drainMainQueue();
    }
    // Bytes that never complete a frame may fill the buffer up to the limit, not past it.
    if (transport->receivedData().size() > tovo::Device::receiveBufferLimit) std::abort();
    return 0;
}
