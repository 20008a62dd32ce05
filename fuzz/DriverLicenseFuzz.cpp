// Barcode text from a licence: the decoder takes any input, never reads
// outside it, and every item it keeps is a three-character ID.

#include "fuzz/FuzzTarget.hpp"

#include "Tovo/Sources/Scans/DriverLicenseDecoder.hpp"

#include <cstdint>
#include <cstdlib>
#include <string_view>

BRINDLE_FUZZ_TARGET(driver_license)(const uint8_t* bytes, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(bytes), size);
    if (const auto decoder = tovo::DriverLicenseDecoder::create(input)) {
        for (const auto& item : decoder->fields()) {
            if (item.abbr().size() != 3 || item.value().size() > size) std::abort();
            if ((*decoder)[item.abbr()] == std::nullopt) std::abort();
        }
        (void)decoder->firstName();
    }
    return 0;
}
