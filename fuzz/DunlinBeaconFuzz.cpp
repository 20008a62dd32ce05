// The beacon a Wi-Fi serial module broadcasts over UDP: any datagram decodes
// or is refused by its length.

#include "Tovo/Sources/Discovery/DunlinUdpPacket.hpp"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    const auto packet = tovo::DunlinUdpPacket::decode(platform::Data(bytes, size));
    if (packet.has_value() != (size >= tovo::DunlinUdpPacket::minimumLength)) std::abort();
    return 0;
}
