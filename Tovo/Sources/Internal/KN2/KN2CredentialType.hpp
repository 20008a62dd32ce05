#pragma once

#include "Tovo/Sources/Scans/TagType.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <string_view>

namespace tovo::kn2 {

// The technologies a TWN4 module searches for; the raw value is the
// module's tag-type code, which its search answer starts with.
enum class CredentialType : int64_t {
    em4102 = 0x40,
    hitag1S,
    hitag2,
    em4150,
    at5555,
    isoFdx,
    em4026,
    hitagU,
    em4305,
    hidProx,
    tiris,
    cotag,
    ioProx,
    indiTag,
    honeyTag,
    awid,
    gProx,
    pyramid,
    keri,
    deister,
    cardax,
    nedap,
    pac,
    idteck,
    ultraProx,
    ict,
    isonas,
    iso14443a = 0x80,
    iso14443b,
    iso15693,
    legic,
    iClassH10301,
    felica,
    srx,
    nfcp2p,
    ble,
    topaz,
    cts,
};

inline constexpr size_t credentialTypeCount = 38;

// The 38 types, em4102 first and cts last.
const std::array<CredentialType, credentialTypeCount>& allCredentialTypes();
// Exactly the 38 codes; any other number gives none.
std::optional<CredentialType> credentialType(int64_t rawValue);
// The case name, for the command texts of log lines.
std::string_view name(CredentialType type);
// The display text of the type's tag type.
std::string_view description(CredentialType type);
TagType tagType(CredentialType type);

struct CredentialMask {
    uint32_t lf = 0;
    uint32_t hf = 0;
};
// The module's two search masks: 125 kHz types on LF bits 0 to 26, the
// 13.56 MHz ones on HF bits 0 to 10, in code order.
CredentialMask credentialMask(const std::set<CredentialType>& types);

}  // namespace tovo::kn2
