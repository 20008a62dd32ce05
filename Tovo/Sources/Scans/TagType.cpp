/*
 * Converts tag technologies to and from raw numbers and display texts, and maps them to a radio
 * band. The functions rely on enumerator values running from 0 without gaps, so that a value
 * doubles as an index into the text table. The band limits are plain numbers, so inserting an
 * enumerator means changing the table and the limits with it.
 */
#include "Tovo/Sources/Scans/TagType.hpp"

namespace tovo {

namespace {

// Entries stand in enumerator order: index 9 is the text of mifareClassic1k. A missing entry would
// still compile and leave an empty text at the end.
constexpr std::array<std::string_view, tagTypeCount> tagTypeDisplayTexts{
    "Unknown",
    "Measure",
    "Barcode",
    "Mag Stripe",
    "EPC Gen II",
    "ISO 14443A",
    "ISO 14443B",
    "ISO 14444A",
    "ISO 15693",
    "MIFARE® Classic 1k",
    "MIFARE® Classic 4k",
    "MIFARE® Ultralight",
    "MIFARE® Ultralight C",
    "MIFARE Plus® S 2K",
    "HID iClass",
    "Mifare® Desfire®",
    "NTAG216",
    "iClass Seos",
    "LEGIC",
    "FeliCa",
    "SRX",
    "NFC Peer-to-Peer",
    "Bluetooth Low Energy",
    "Topaz",
    "CTS256 / CTS512",
    "HID Prox",
    "EM4x02/CASI-RUSCO",
    "HITAG 1/HITAG S",
    "HITAG 2",
    "EM4x50",
    "T55x7",
    "ISO FDX-B",
    "EM4026",
    "HITAG µ",
    "EM4305",
    "ISO HDX/TIRIS",
    "Cotag",
    "ioProx",
    "Indala",
    "NexWatch",
    "AWID",
    "G-Prox",
    "Pyramid",
    "Keri",
    "Deister",
    "Cardax",
    "Nedap",
    "PAC",
    "IDTECK",
    "UltraProx",
    "ICT",
    "Isonas",
};

}  // namespace

std::optional<TagType> tagType(int64_t rawValue) {
    // Checked before the cast, so -1 or 52 gives no value instead of an unnamed enumerator.
    if (rawValue < 0 || rawValue >= static_cast<int64_t>(tagTypeCount)) {
        return std::nullopt;
    }
    return static_cast<TagType>(rawValue);
}

std::optional<TagType> tagType(std::string_view displayText) {
    for (size_t i = 0; i < tagTypeDisplayTexts.size(); ++i) {
        if (tagTypeDisplayTexts[i] == displayText) {
            return static_cast<TagType>(i);
        }
    }
    return std::nullopt;
}

std::string_view description(TagType type) {
    const auto index = static_cast<size_t>(type);
    // A value cast from outside the range gets the text of unknown instead of reading past the
    // table.
    return index < tagTypeDisplayTexts.size() ? tagTypeDisplayTexts[index] : tagTypeDisplayTexts[0];
}

Frequency frequency(TagType type) {
    const auto raw = static_cast<int64_t>(type);
    if (raw == 4) {
        return Frequency::uhf;
    }
    if (raw >= 5 && raw <= 24) {
        return Frequency::hf;
    }
    // From hidProx (25) to isonas (51); what is left, 0 to 3, has no band.
    if (raw >= 25 && raw <= 51) {
        return Frequency::lf;
    }
    return Frequency::unknown;
}

const std::array<TagType, tagTypeCount>& allTagTypes() {
    // Built on the first call and kept, so the returned reference stays valid.
    static const auto all = [] {
        std::array<TagType, tagTypeCount> types{};
        for (size_t i = 0; i < types.size(); ++i) {
            types[i] = static_cast<TagType>(i);
        }
        return types;
    }();
    return all;
}

}  // namespace tovo
