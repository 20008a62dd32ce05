// The Wi-Fi module's packet cutting: any bytes under any pair of marks, fed
// whole and in pieces the input chooses. A packet is never empty, never holds
// a line end and never passes the bound, and the packets do not depend on how
// the bytes were split.

#include "fuzz/FuzzTarget.hpp"

#include "Tovo/Sources/Devices/DunlinDevice.hpp"
#include "Tovo/Sources/Internal/Dunlin/DunlinPacketCutter.hpp"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

BRINDLE_FUZZ_TARGET(dunlin_packets)(const uint8_t* bytes, size_t size) {
    using tovo::DunlinDevice;
    using tovo::DunlinPacketCutter;
    FuzzedDataProvider input(bytes, size);
    const auto prefixes = DunlinDevice::allPacketPrefixes();
    const auto suffixes = DunlinDevice::allPacketSuffixes();
    const auto prefix = prefixes[input.ConsumeIntegralInRange<size_t>(0, prefixes.size() - 1)];
    const auto suffix = suffixes[input.ConsumeIntegralInRange<size_t>(0, suffixes.size() - 1)];
    const auto limit = input.ConsumeIntegralInRange<size_t>(1, 64);
    const auto piece = input.ConsumeIntegralInRange<size_t>(1, 16);
    const auto rest = input.ConsumeRemainingBytes<uint8_t>();
    const auto raw = std::string(DunlinDevice::rawValue(prefix));
    const auto prefixByte = raw.empty() ? std::nullopt : std::optional<uint8_t>(static_cast<uint8_t>(raw.front()));
    const std::string end(DunlinDevice::rawValue(suffix));

    const auto packetsOf = [](std::vector<DunlinPacketCutter::Piece> pieces, std::vector<std::string>& into) {
        for (auto& one : pieces) {
            if (one.kind == DunlinPacketCutter::Piece::Kind::packet) {
                into.push_back(std::move(one.text));
            }
        }
    };
    std::vector<std::string> whole;
    DunlinPacketCutter once(prefixByte, end, limit);
    packetsOf(once.feed(platform::Data(rest.data(), rest.size())), whole);

    std::vector<std::string> split;
    DunlinPacketCutter stepwise(prefixByte, end, limit);
    for (size_t at = 0; at < rest.size(); at += piece) {
        const size_t count = std::min(piece, rest.size() - at);
        packetsOf(stepwise.feed(platform::Data(rest.data() + at, count)), split);
    }
    if (whole != split) std::abort();
    for (const auto& packet : whole) {
        if (packet.empty() || packet.size() > limit || packet.find_first_of("\r\n") != std::string::npos) std::abort();
    }
    return 0;
}
