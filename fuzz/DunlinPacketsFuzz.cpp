// The Wi-Fi module's packet cutting: any bytes under any pair of marks. A
// packet is never empty and never holds a line end, and the bytes a cut uses
// up are never more than it was given.

#include "fuzz/FuzzTarget.hpp"

#include "Tovo/Sources/Devices/DunlinDevice.hpp"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <string>

BRINDLE_FUZZ_TARGET(dunlin_packets)(const uint8_t* bytes, size_t size) {
    using tovo::DunlinDevice;
    FuzzedDataProvider input(bytes, size);
    const auto prefixes = DunlinDevice::allPacketPrefixes();
    const auto suffixes = DunlinDevice::allPacketSuffixes();
    const auto prefix = prefixes[input.ConsumeIntegralInRange<size_t>(0, prefixes.size() - 1)];
    const auto suffix = suffixes[input.ConsumeIntegralInRange<size_t>(0, suffixes.size() - 1)];
    const auto rest = input.ConsumeRemainingBytes<uint8_t>();
    const platform::Data data(rest.data(), rest.size());
    const auto cut = DunlinDevice::cut(
        data, prefix == DunlinDevice::PacketPrefix::empty ? std::nullopt
                                                          : std::optional<std::string>(DunlinDevice::rawValue(prefix)),
        std::string(DunlinDevice::rawValue(suffix)));
    if (cut.consumed > data.size()) std::abort();
    for (const auto& packet : cut.packets) {
        if (packet.empty() || packet.find_first_of("\r\n") != std::string::npos) std::abort();
    }
    return 0;
}
