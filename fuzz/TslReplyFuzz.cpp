// The TSL 1128 reader's answers: reply lines into the key table, and the
// error and read results taken from it.

#include "fuzz/FuzzTarget.hpp"

#include "Tovo/Sources/Internal/Tsl/TslProtocol.hpp"

#include <cstdint>
#include <string_view>

BRINDLE_FUZZ_TARGET(tsl_reply)(const uint8_t* bytes, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(bytes), size);
    const auto reply = tovo::TslProtocol::parse(text);
    (void)tovo::TslProtocol::replyError(reply);
    (void)tovo::TslProtocol::readResult(reply);
    (void)tovo::TslProtocol::writeResult(reply);
    (void)tovo::TslProtocol::describe(reply);
    (void)tovo::TslProtocol::frame(text);
    return 0;
}
