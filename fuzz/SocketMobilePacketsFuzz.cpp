// The Socket Mobile scanner's packets: any bytes are cut into barcodes, and
// what is left is a possible start of a packet that has not arrived whole.

#include "fuzz/FuzzTarget.hpp"

#include "Tovo/Sources/Devices/SocketMobileDevice.hpp"

#include <cstdint>
#include <cstdlib>

BRINDLE_FUZZ_TARGET(socket_mobile_packets)(const uint8_t* bytes, size_t size) {
    platform::Data buffer(bytes, size);
    const auto barcodes = tovo::SocketMobileDevice::barcodes(buffer);
    if (buffer.size() > size) std::abort();
    if (!buffer.empty() && (buffer[0] < 6 || buffer.size() >= size_t{buffer[0]} + 2)) std::abort();
    // Every packet takes at least eight bytes.
    if (barcodes.size() * 8 > size) std::abort();
    return 0;
}
