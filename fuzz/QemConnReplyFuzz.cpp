// The serial module's answers in command mode: a command's answer and the
// variables listing, from whatever bytes arrived so far.

#include "fuzz/FuzzTarget.hpp"

#include "Tovo/Sources/Transports/QemConnReply.hpp"

#include <cstdint>
#include <cstdlib>

BRINDLE_FUZZ_TARGET(qemconn_reply)(const uint8_t* bytes, size_t size) {
    const platform::Data received(bytes, size);
    if (auto result = tovo::QemConnReply::commandResult(received)) {
        // Bytes that are not UTF-8 each become U+FFFD, three bytes long.
        if (result->second.size() > 3 * size) std::abort();
    }
    (void)tovo::QemConnReply::variables(received);
    return 0;
}
