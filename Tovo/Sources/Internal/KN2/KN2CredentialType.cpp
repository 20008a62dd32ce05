/*
 * Maps the module's tag-type codes to a name and a TagType and packs sets of them into search
 * masks. One constexpr table drives the lookups, and row() turns a code into a table index by
 * arithmetic instead of searching. This works only while the table keeps the enum's order and the
 * four range limits match the enum's two runs of codes. Numbers from outside should enter through
 * credentialType(), which admits only those two ranges.
 */
#include "Tovo/Sources/Internal/KN2/KN2CredentialType.hpp"

namespace tovo::kn2 {

namespace kn2_credential_type_detail {
namespace {

struct Row {
    CredentialType type;
    std::string_view name;
    TagType tagType;
};

// Position matters: row() computes the index from the code, so a new or moved entry must sit where
// its code falls, with the LF run first and the HF run straight after it.
constexpr std::array<Row, credentialTypeCount> rows{{
    {CredentialType::em4102, "em4102", TagType::em4x02CasiRusco},
    {CredentialType::hitag1S, "hitag1S", TagType::hitag1HitagS},
    {CredentialType::hitag2, "hitag2", TagType::hitag2},
    {CredentialType::em4150, "em4150", TagType::em4x50},
    {CredentialType::at5555, "at5555", TagType::t55x7},
    {CredentialType::isoFdx, "isoFdx", TagType::isoFdxB},
    {CredentialType::em4026, "em4026", TagType::em4026},
    {CredentialType::hitagU, "hitagU", TagType::hitagMicro},
    {CredentialType::em4305, "em4305", TagType::em4305},
    {CredentialType::hidProx, "hidProx", TagType::hidProx},
    {CredentialType::tiris, "tiris", TagType::isoHdxTiris},
    {CredentialType::cotag, "cotag", TagType::cotag},
    {CredentialType::ioProx, "ioProx", TagType::ioProx},
    {CredentialType::indiTag, "indiTag", TagType::indala},
    {CredentialType::honeyTag, "honeyTag", TagType::nexWatch},
    {CredentialType::awid, "awid", TagType::awid},
    {CredentialType::gProx, "gProx", TagType::gProx},
    {CredentialType::pyramid, "pyramid", TagType::pyramid},
    {CredentialType::keri, "keri", TagType::keri},
    {CredentialType::deister, "deister", TagType::deister},
    {CredentialType::cardax, "cardax", TagType::cardax},
    {CredentialType::nedap, "nedap", TagType::nedap},
    {CredentialType::pac, "pac", TagType::pac},
    {CredentialType::idteck, "idteck", TagType::idteck},
    {CredentialType::ultraProx, "ultraProx", TagType::ultraProx},
    {CredentialType::ict, "ict", TagType::ict},
    {CredentialType::isonas, "isonas", TagType::isonas},
    {CredentialType::iso14443a, "iso14443a", TagType::iso14443A},
    {CredentialType::iso14443b, "iso14443b", TagType::iso14443B},
    {CredentialType::iso15693, "iso15693", TagType::iso15693},
    {CredentialType::legic, "legic", TagType::legic},
    {CredentialType::iClassH10301, "iClassH10301", TagType::hidIClass},
    {CredentialType::felica, "felica", TagType::felica},
    {CredentialType::srx, "srx", TagType::srx},
    {CredentialType::nfcp2p, "nfcp2p", TagType::nfcPeerToPeer},
    {CredentialType::ble, "ble", TagType::bluetoothLowEnergy},
    {CredentialType::topaz, "topaz", TagType::topaz},
    {CredentialType::cts, "cts", TagType::cts256Cts512},
}};

// Both ranges are inclusive: 0x40 to 0x5A holds 27 codes and 0x80 to 0x8A holds 11, which together
// fill the 38 rows.
constexpr int64_t firstLf = 0x40;
constexpr int64_t lastLf = 0x5A;
constexpr int64_t firstHf = 0x80;
constexpr int64_t lastHf = 0x8A;

// The codes between the two runs have no rows, so HF codes are shifted down to follow the LF ones.
// For iso15693, 0x82 - 0x80 + 27 gives row 29. The argument must be a declared enumerator.
const Row& row(CredentialType type) {
    const auto raw = static_cast<int64_t>(type);
    const auto index = raw >= firstHf ? raw - firstHf + (lastLf - firstLf + 1) : raw - firstLf;
    return rows.at(static_cast<size_t>(index));
}

}  // namespace
}  // namespace kn2_credential_type_detail

const std::array<CredentialType, credentialTypeCount>& allCredentialTypes() {
    // Built once on first use and kept for the life of the program, so the returned reference
    // stays valid.
    static const auto all = [] {
        std::array<CredentialType, credentialTypeCount> types{};
        for (size_t index = 0; index < credentialTypeCount; ++index) {
            types[index] = kn2_credential_type_detail::rows[index].type;
        }
        return types;
    }();
    return all;
}

std::optional<CredentialType> credentialType(int64_t rawValue) {
    namespace detail = kn2_credential_type_detail;
    // The enum has no gaps inside either range, so the range test alone makes the cast land on a
    // declared enumerator.
    if ((rawValue >= detail::firstLf && rawValue <= detail::lastLf) ||
        (rawValue >= detail::firstHf && rawValue <= detail::lastHf)) {
        return static_cast<CredentialType>(rawValue);
    }
    return std::nullopt;
}

std::string_view name(CredentialType type) {
    return kn2_credential_type_detail::row(type).name;
}

std::string_view description(CredentialType type) {
    return tovo::description(tagType(type));
}

TagType tagType(CredentialType type) {
    return kn2_credential_type_detail::row(type).tagType;
}

// Each code's distance from the start of its run is its bit number. For em4102, hitag2 and
// iso15693 this gives lf 0x5 and hf 0x4; an empty set gives two zero masks.
CredentialMask credentialMask(const std::set<CredentialType>& types) {
    namespace detail = kn2_credential_type_detail;
    CredentialMask mask;
    for (const auto type : types) {
        const auto raw = static_cast<int64_t>(type);
        if (raw >= detail::firstHf) {
            mask.hf |= uint32_t{1} << (raw - detail::firstHf);
        } else {
            mask.lf |= uint32_t{1} << (raw - detail::firstLf);
        }
    }
    return mask;
}

}  // namespace tovo::kn2
