/*
 * Gives the two byte orders a number and a label and turns either one back into the enum. The text
 * lookup compares against the same labels that description() returns, so changing a label also
 * changes which text is accepted.
 */
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace tovo {

// The byte order in which a reader shows NFC identifiers and data.
enum class NFCDataFormat : int64_t { pexorNfcFormat = 0, littleEndian = 1 };

inline constexpr std::array<NFCDataFormat, 2> allNFCDataFormats{NFCDataFormat::pexorNfcFormat,
                                                                NFCDataFormat::littleEndian};

inline std::optional<NFCDataFormat> nfcDataFormat(int64_t rawValue) {
    // The bounds match the two enumerators; a new one needs this check, the list and description()
    // extended.
    if (rawValue < 0 || rawValue > 1) {
        return std::nullopt;
    }
    return static_cast<NFCDataFormat>(rawValue);
}

inline std::string_view description(NFCDataFormat format) {
    return format == NFCDataFormat::pexorNfcFormat ? "Pexor® NFC Format" : "Little-endian";
}

// Exact, case-sensitive.
inline std::optional<NFCDataFormat> nfcDataFormat(std::string_view text) {
    for (const auto format : allNFCDataFormats) {
        if (description(format) == text) {
            return format;
        }
    }
    return std::nullopt;
}

}  // namespace tovo
