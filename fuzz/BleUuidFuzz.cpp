// Bluetooth UUID texts from settings and peers: what reads prints a text that
// reads back to the same UUID.

#include "fuzz/FuzzTarget.hpp"

#include "Platform/BleStack/BleUuid.hpp"

#include <cstdint>
#include <cstdlib>
#include <string_view>

using platform::BleUuid;

BRINDLE_FUZZ_TARGET(ble_uuid)(const uint8_t* bytes, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(bytes), size);
    if (auto uuid = BleUuid::fromString(text)) {
        if (BleUuid::fromString(uuid->uuidString()) != uuid) std::abort();
        if (BleUuid::fromFullString(uuid->fullString()) != uuid) std::abort();
    }
    if (auto uuid = BleUuid::fromFullString(text); uuid && BleUuid::fromString(text) != uuid) std::abort();
    return 0;
}
