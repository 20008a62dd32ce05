// The KQV/KQB/Wex readers' messages: one message at a time out of a receive
// buffer, and bare pairs, as the driver's receive path reads them.

#include "fuzz/FuzzTarget.hpp"

#include "Tovo/Sources/Internal/Wex/WexMessage.hpp"

#include <cstdint>
#include <cstdlib>

BRINDLE_FUZZ_TARGET(wex_message)(const uint8_t* bytes, size_t size) {
    platform::Data buffer(bytes, size);
    // Every step consumes bytes or stops: the loop ends.
    for (size_t steps = 0; steps <= size; ++steps) {
        auto parsed = tovo::WexMessage::parse(buffer);
        if (parsed.data.size() > buffer.size()) std::abort();
        if (!parsed.message) {
            break;
        }
        for (const auto& avp : parsed.message->avps) {
            (void)avp->debugDescription();
        }
        (void)parsed.message->bytes();
        if (parsed.data.size() == buffer.size()) std::abort();
        buffer = std::move(parsed.data);
    }
    auto bare = tovo::WexMessage::parseAVPs(platform::Data(bytes, size));
    if (bare.data.size() > size) std::abort();
    return 0;
}
