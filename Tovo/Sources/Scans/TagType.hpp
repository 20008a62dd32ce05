/*
 * Names the tag technologies and declares their conversions to raw number, display text and radio
 * band. The order of the enumerators matters, because TagType.cpp uses their values as table
 * indexes and as band limits.
 */
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace tovo {

// The tag or credential technology a reading came from.
enum class TagType : int64_t {
    unknown,
    measure,
    barcode,
    magStripe,
    epcGen2,
    iso14443A,
    iso14443B,
    iso14444A,
    iso15693,
    mifareClassic1k,
    mifareClassic4k,
    mifareUltralight,
    mifareUltralightC,
    mifarePlusS2K,
    hidIClass,
    mifareDesfire,
    ntag216,
    iClassSeos,
    legic,
    felica,
    srx,
    nfcPeerToPeer,
    bluetoothLowEnergy,
    topaz,
    cts256Cts512,
    hidProx,
    em4x02CasiRusco,
    hitag1HitagS,
    hitag2,
    em4x50,
    t55x7,
    isoFdxB,
    em4026,
    hitagMicro,
    em4305,
    isoHdxTiris,
    cotag,
    ioProx,
    indala,
    nexWatch,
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
};

// Has to equal the number of enumerators: isonas is 51, so the count is 52. It sizes the arrays
// and bounds the raw value check.
constexpr size_t tagTypeCount = 52;

// The radio band of a technology.
enum class Frequency : int64_t { unknown = 0, uhf, hf, lf };

// Empty for numbers outside 0 to 51.
std::optional<TagType> tagType(int64_t rawValue);
// Exact, case-sensitive match of the display texts.
std::optional<TagType> tagType(std::string_view displayText);
std::string_view description(TagType type);
Frequency frequency(TagType type);
const std::array<TagType, tagTypeCount>& allTagTypes();

}  // namespace tovo
