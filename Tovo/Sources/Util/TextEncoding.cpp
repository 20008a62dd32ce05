/*
 * Turns received bytes into UTF-8 text, using one table that ties a raw value to its display name
 * and its iconv name. UTF-8 and ASCII are checked here and copied unchanged, while the other
 * listed encodings go through a single iconv call. Bytes that do not convert as a whole give no
 * text rather than the part that did.
 */
#include "Tovo/Sources/Util/TextEncoding.hpp"

#include <iconv.h>

#include <array>
#include <cerrno>
#include <string_view>

namespace tovo {

namespace {

struct EncodingName {
    uint64_t rawValue;
    std::string_view displayName;
    const char* iconvName;
};

constexpr std::array<EncodingName, 16> encodings{{
    {TextEncoding::ascii, "ASCII", "ASCII"},
    {TextEncoding::utf8, "Unicode (UTF-8)", "UTF-8"},
    {TextEncoding::isoLatin1, "ISO/IEC 8859-1", "ISO-8859-1"},
    {TextEncoding::isoLatin2, "ISO/IEC 8859-2", "ISO-8859-2"},
    {TextEncoding::windowsCP1251, "Windows-1251", "CP1251"},
    {TextEncoding::windowsCP1252, "Windows-1252", "CP1252"},
    {TextEncoding::windowsCP1253, "Windows-1253", "CP1253"},
    {TextEncoding::windowsCP1254, "Windows-1254", "CP1254"},
    {TextEncoding::windowsCP1250, "Windows-1250", "CP1250"},
    {TextEncoding::big5, "Traditional Chinese (Big 5)", "BIG5"},
    {TextEncoding::utf16, "Unicode (UTF-16)", "UTF-16"},
    {TextEncoding::utf16BigEndian, "Unicode (UTF-16BE)", "UTF-16BE"},
    {TextEncoding::utf16LittleEndian, "Unicode (UTF-16LE)", "UTF-16LE"},
    {TextEncoding::utf32, "Unicode (UTF-32)", "UTF-32"},
    {TextEncoding::utf32BigEndian, "Unicode (UTF-32BE)", "UTF-32BE"},
    {TextEncoding::utf32LittleEndian, "Unicode (UTF-32LE)", "UTF-32LE"},
}};

const EncodingName* find(uint64_t rawValue) {
    for (const auto& encoding : encodings) {
        if (encoding.rawValue == rawValue) {
            return &encoding;
        }
    }
    return nullptr;
}

bool isValidUtf8(const platform::Data& bytes) {
    size_t i = 0;
    const size_t n = bytes.size();
    while (i < n) {
        const uint8_t lead = bytes[i];
        if (lead < 0x80) {
            ++i;
            continue;
        }
        size_t length = 0;
        uint32_t scalar = 0;
        // C0 and C1 are left out because they could only begin overlong two-byte forms of ASCII.
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
            scalar = lead & 0x1F;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3;
            scalar = lead & 0x0F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            scalar = lead & 0x07;
        } else {
            return false;
        }
        // A character cut off by the end of the buffer makes the whole input invalid; this also
        // keeps the loop below within bounds.
        if (i + length > n) {
            return false;
        }
        for (size_t k = 1; k < length; ++k) {
            if ((bytes[i + k] & 0xC0) != 0x80) {
                return false;
            }
            // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
            scalar = scalar << 6 | (bytes[i + k] & 0x3F);
        }
        // The lead byte alone does not rule these out: E0 80 80 is an overlong zero, ED A0 80
        // gives the surrogate 0xD800, and F4 90 80 80 gives 0x110000, past the last code point.
        if ((length == 3 && (scalar < 0x800 || (scalar >= 0xD800 && scalar <= 0xDFFF))) ||
            (length == 4 && (scalar < 0x10000 || scalar > 0x10FFFF))) {
            return false;
        }
        i += length;
    }
    return true;
}

}  // namespace

std::string TextEncoding::displayName() const {
    if (const auto* encoding = find(rawValue_)) {
        return std::string(encoding->displayName);
    }
    return "#" + std::to_string(rawValue_);
}

std::optional<std::string> TextEncoding::decode(const platform::Data& bytes) const {
    if (rawValue_ == utf8) {
        if (!isValidUtf8(bytes)) {
            return std::nullopt;
        }
        return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    }
    if (rawValue_ == ascii) {
        for (const uint8_t byte : bytes) {
            if (byte >= 0x80) {
                return std::nullopt;
            }
        }
        return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    }
    const auto* encoding = find(rawValue_);
    if (!encoding) {
        return std::nullopt;
    }
    iconv_t converter = iconv_open("UTF-8", encoding->iconvName);
    if (converter == reinterpret_cast<iconv_t>(-1)) {
        return std::nullopt;
    }
    // Four bytes is the longest UTF-8 character, so this holds one character per input byte with
    // eight to spare: 10 bytes get 48. Were it too small, iconv would fail and the result would be
    // absent.
    std::string output(bytes.size() * 4 + 8, '\0');
    auto* in = const_cast<char*>(reinterpret_cast<const char*>(bytes.data()));
    size_t inLeft = bytes.size();
    char* out = output.data();
    size_t outLeft = output.size();
    const size_t converted = iconv(converter, &in, &inLeft, &out, &outLeft);
    // Closed before the result is looked at, so the failing return below does not leak the
    // converter.
    iconv_close(converter);
    if (converted == static_cast<size_t>(-1) || inLeft != 0) {
        return std::nullopt;
    }
    // iconv has lowered outLeft by what it wrote; cutting the rest removes the zero padding.
    output.resize(output.size() - outLeft);
    return output;
}

}  // namespace tovo
