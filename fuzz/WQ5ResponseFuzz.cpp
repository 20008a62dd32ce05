// The WQ5 readers' "$:" answers and tag reports: one answer line decoded, and
// the tag report lines cut out of a receive buffer.

#include "fuzz/FuzzTarget.hpp"

#include "Tovo/Sources/Transports/ParsedWQ5Response.hpp"

#include <cstdint>

BRINDLE_FUZZ_TARGET(wq5_response)(const uint8_t* bytes, size_t size) {
    platform::Data buffer(bytes, size);
    (void)tovo::printedWQ5response(tovo::parsedWQ5response(buffer));
    const auto lines = tovo::splitWQ5TagLines(buffer);
    for (const auto& line : lines) {
        (void)tovo::parsedWQ5response(line);
    }
    return 0;
}
