// The KT2 reader's credential answers: the card number cut out of a PACS
// answer in every format, and the iCLASS serial number text.

#include "fuzz/FuzzTarget.hpp"

#include "Tovo/Sources/Internal/KT2/KT2Pacs.hpp"

#include <cstdint>
#include <cstdlib>

BRINDLE_FUZZ_TARGET(kt2_pacs)(const uint8_t* bytes, size_t size) {
    if (size == 0) {
        return 0;
    }
    using tovo::kt2::KT2Pacs;
    const platform::Data answer(bytes + 1, size - 1);
    const auto format = static_cast<tovo::kt2::CredentialType>(bytes[0] % tovo::kt2::credentialTypeCount);
    (void)KT2Pacs::parsePACS(answer, format);
    (void)KT2Pacs::iClassCsnText(answer);
    return 0;
}
