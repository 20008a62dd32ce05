// KPX poll answers of any length and content, whole or not: the check never
// reads outside the bytes, and a card number comes from inside the answer.

#include "fuzz/FuzzTarget.hpp"

#include "Tovo/Sources/Internal/KPX/KPXPoll.hpp"

#include <cstdint>
#include <cstdlib>

BRINDLE_FUZZ_TARGET(kpx_poll)(const uint8_t* bytes, size_t size) {
    const platform::Data answer(bytes, size);
    tovo::KPXPoll::isComplete(answer);
    const auto number = tovo::KPXPoll::cardNumber(answer);
    if (number && number->size() > 2 * answer.size()) std::abort();
    return 0;
}
