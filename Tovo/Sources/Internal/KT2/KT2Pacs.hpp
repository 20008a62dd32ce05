#pragma once

#include "Platform/Core/Data.hpp"
#include "Tovo/Sources/Internal/KT2/KT2Command.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace tovo::kt2 {

// The credential numbers a KT2 reader's answers carry: the card number cut
// out of a PACS answer's first DER BIT STRING, and the iCLASS serial number
// in decimal. Pure functions of the reader's bytes, which are never trusted
// to be complete.
class KT2Pacs {
public:
    // No BIT STRING tag (0x03): the answer in hexadecimal. Otherwise the card
    // number of the format in decimal; the empty text for `csn` and when no
    // number can be cut (fewer than 4 bytes, or a length or unused-bit byte
    // past the end of the data).
    static std::string parsePACS(const platform::Data& data, CredentialType format);
    // The number N of the steps above, none when it cannot be cut.
    static std::optional<uint64_t> cardNumber(const platform::Data& data, CredentialType format);
    // The CSN bytes reversed in hexadecimal; when that has more than 13
    // digits, its last 14 read as one number in decimal. Upper case.
    static std::string iClassCsnText(const platform::Data& csn);
};

}  // namespace tovo::kt2
