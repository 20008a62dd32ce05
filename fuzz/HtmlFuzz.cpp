// The attributed-text HTML reader: any text reads, and what it reads writes
// HTML that reads back to the same characters.

#include "fuzz/FuzzTarget.hpp"

#include "Kx/CarrowinFoundation/AttributedString.hpp"

#include <cstdint>
#include <cstdlib>
#include <string_view>

using carrowin::AttributedString;

BRINDLE_FUZZ_TARGET(html)(const uint8_t* bytes, size_t size) {
    const std::string_view html(reinterpret_cast<const char*>(bytes), size);
    const auto text = AttributedString::fromHtml(html);
    if (auto written = text.toHtml()) {
        if (AttributedString::fromHtml(*written).string() != text.string()) std::abort();
    }
    return 0;
}
