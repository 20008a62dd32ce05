// The Wi-Fi serial module's command-mode replies: the version prompt, the
// settings listing of "get e" and the "get mac" reply, and address texts.

#include "fuzz/FuzzTarget.hpp"

#include "Tovo/Sources/Transports/DunlinTransport.hpp"

#include <cstdint>
#include <cstdlib>
#include <string>

BRINDLE_FUZZ_TARGET(dunlin_reply)(const uint8_t* bytes, size_t size) {
    static const auto transport = tovo::DunlinTransport::create("127.0.0.1", 2000);
    const std::string text(reinterpret_cast<const char*>(bytes), size);
    (void)tovo::DunlinTransport::promptMatches(platform::Data(bytes, size));
    (void)tovo::DunlinTransport::parseAddress(text, 2000);
    (void)tovo::DunlinTransport::shortenedDeviceId(text);
    transport->parseSettings(text);
    transport->parseMac(text);
    (void)transport->firmware();
    (void)transport->deviceId();
    (void)transport->deviceMac();
    return 0;
}
