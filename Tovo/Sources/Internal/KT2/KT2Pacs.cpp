/*
 * Cuts card numbers out of reader answers and turns an iCLASS serial number into decimal text.
 * parsePACS gives hexadecimal when there is no 0x03 byte and otherwise relies on cardNumber, which
 * takes the first such byte, reads the length and unused-bit count behind it, and applies a mask
 * and shift chosen by the format. Nothing is kept between calls.
 */
#include "Tovo/Sources/Internal/KT2/KT2Pacs.hpp"

#include <algorithm>
#include <charconv>

namespace tovo::kt2 {

using platform::Data;

namespace kt2_pacs_detail {
namespace {

constexpr uint8_t bitStringTag = 0x03;

struct KT2PacsField {
    uint64_t mask;
    unsigned shift;
};

KT2PacsField kt2PacsField(CredentialType format, uint8_t unusedBits) {
    switch (format) {
    case CredentialType::corporate1000Bit35: return {0x1FFFFF, 1};
    case CredentialType::corporate1000Bit48: return {0xFFFFFF, 1};
    case CredentialType::h10301Bit26: return {0x1FFFF, 1};
    case CredentialType::hid37Bit40BitIClassCsn:
        return unusedBits == 3 ? KT2PacsField{0x7FFFFF, 5} : KT2PacsField{0xFFFFFF, 8};
    case CredentialType::csn: break;
    }
    return {0, 0};
}

}  // namespace
}  // namespace kt2_pacs_detail

std::optional<uint64_t> KT2Pacs::cardNumber(const Data& data, CredentialType format) {
    namespace detail = kt2_pacs_detail;
    if (data.size() < 4 || format == CredentialType::csn) {
        return std::nullopt;
    }
    size_t at = 0;
    while (at < data.size() && data[at] != detail::bitStringTag) {
        ++at;
    }
    if (at == data.size()) {
        return std::nullopt;
    }
    // The length byte and the unused-bit count, and every content byte the
    // length names, must lie inside the answer.
    if (at + 2 >= data.size()) {
        return std::nullopt;
    }
    const size_t length = data[at + 1];
    const uint8_t unusedBits = data[at + 2];
    if (length == 0 || at + 2 + length > data.size()) {
        return std::nullopt;
    }
    uint64_t bits = 0;
    for (size_t i = 0; i < length; ++i) {
        bits = bits << 8 | data[at + 2 + i];
    }
    const auto field = detail::kt2PacsField(format, unusedBits);
    // Drops the padding bits, masks, then drops the bits below the number. For h10301Bit26, 03 05
    // 06 00 00 00 80 gives 0x600000080, which shifted by 6 is 0x18000002, masked is 2 and shifted
    // by 1 is card number 1. The cap of 63 keeps the shift defined, since the count byte can be as
    // high as 255.
    return ((bits >> std::min<unsigned>(unusedBits, 63)) & field.mask) >> field.shift;
}

std::string KT2Pacs::parsePACS(const Data& data, CredentialType format) {
    if (!data.contains(Data{kt2_pacs_detail::bitStringTag})) {
        return data.hexString();
    }
    const auto number = cardNumber(data, format);
    return number ? std::to_string(*number) : std::string();
}

std::string KT2Pacs::iClassCsnText(const Data& csn) {
    Data reversed;
    for (size_t i = csn.size(); i > 0; --i) {
        reversed.append(csn[i - 1]);
    }
    std::string text = reversed.hexString();
    // Two digits per byte, so this needs at least seven bytes. The last 14 digits are the first
    // seven CSN bytes, lowest first: 01 02 00 00 00 00 00 E0 gives 513.
    if (text.size() > 13) {
        const std::string last = text.substr(text.size() - 14);
        uint64_t value = 0;
        const auto parsed = std::from_chars(last.data(), last.data() + last.size(), value, 16);
        if (parsed.ec == std::errc() && parsed.ptr == last.data() + last.size()) {
            return std::to_string(value);
        }
        text = csn.hexString();
    }
    return text;
}

}  // namespace tovo::kt2
