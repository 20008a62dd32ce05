// The beacon a Wi-Fi serial module broadcasts over UDP: any datagram decodes
// or is refused by its length.

#include "fuzz/FuzzTarget.hpp"

#include "Tovo/Sources/Discovery/DunlinUdpPacket.hpp"

#include <cstdint>
#include <cstdlib>

BRINDLE_FUZZ_TARGET(dunlin_beacon)(const uint8_t* bytes, size_t size) {
    const auto packet = tovo::DunlinUdpPacket::decode(platform::Data(bytes, size));
    if (packet.has_value() != (size >= tovo::DunlinUdpPacket::minimumLength)) std::abort();
    return 0;
}
