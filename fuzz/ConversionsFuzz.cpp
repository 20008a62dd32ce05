// Scan-data conversions: any identifier or typed text converts in every
// format without failing.

#include "fuzz/FuzzTarget.hpp"

#include "Tovo/Sources/Scans/ScanDataConversions.hpp"

#include <cstdint>
#include <string_view>

BRINDLE_FUZZ_TARGET(conversions)(const uint8_t* bytes, size_t size) {
    if (size == 0) return 0;
    const auto format = tovo::scanDataFormat(bytes[0] % 9);
    const std::string_view text(reinterpret_cast<const char*>(bytes) + 1, size - 1);
    (void)tovo::convertedHexTo(text, *format);
    if (tovo::conformsTo(text, *format)) (void)tovo::convertedToHexFrom(text, *format);
    return 0;
}
