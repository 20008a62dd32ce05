#pragma once

#include "Platform/Core/Data.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace tovo {

// A text encoding of received bytes, identified by the raw values stored in
// device options ("dataEncoding").
class TextEncoding {
public:
    static constexpr uint64_t ascii = 1;
    static constexpr uint64_t utf8 = 4;
    static constexpr uint64_t isoLatin1 = 5;
    static constexpr uint64_t isoLatin2 = 9;
    static constexpr uint64_t utf16 = 10;
    static constexpr uint64_t windowsCP1251 = 11;
    static constexpr uint64_t windowsCP1252 = 12;
    static constexpr uint64_t windowsCP1253 = 13;
    static constexpr uint64_t windowsCP1254 = 14;
    static constexpr uint64_t windowsCP1250 = 15;
    static constexpr uint64_t big5 = 0x80000A03;
    static constexpr uint64_t utf16BigEndian = 0x90000100;
    static constexpr uint64_t utf16LittleEndian = 0x94000100;
    static constexpr uint64_t utf32 = 0x8c000100;
    static constexpr uint64_t utf32BigEndian = 0x98000100;
    static constexpr uint64_t utf32LittleEndian = 0x9c000100;

    constexpr TextEncoding() = default;
    constexpr explicit TextEncoding(uint64_t rawValue) : rawValue_(rawValue) {}

    constexpr uint64_t rawValue() const { return rawValue_; }
    // "Unicode (UTF-8)", "Windows-1251", ...; "#" and the raw value otherwise.
    std::string displayName() const;
    // The bytes as UTF-8 text; absent when they are not valid in this
    // encoding (or the encoding is not known).
    std::optional<std::string> decode(const platform::Data& bytes) const;

    friend constexpr bool operator==(TextEncoding, TextEncoding) = default;

private:
    uint64_t rawValue_ = utf8;
};

}  // namespace tovo
