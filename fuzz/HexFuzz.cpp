// Hex text from settings and devices: any text reads as bytes, and the bytes'
// own hex forms read back to the same bytes.

#include "fuzz/FuzzTarget.hpp"

#include "Platform/Core/Data.hpp"

#include <cstdint>
#include <cstdlib>
#include <string_view>

using platform::Data;

BRINDLE_FUZZ_TARGET(hex)(const uint8_t* bytes, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(bytes), size);
    const Data data = Data::fromHex(text);
    if (data.size() > size / 2 + 1) std::abort();
    if (Data::fromHex(data.hexString()) != data) std::abort();
    if (Data::fromHex(data.hexStringWithSpaces()) != data) std::abort();
    const Data raw(bytes, size);
    (void)raw.readableString(true);
    (void)raw.subdata(static_cast<int64_t>(size / 3) - 1, static_cast<int64_t>(size) - 2);
    return 0;
}
