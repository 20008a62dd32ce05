/*
 * Decodes UTF-8 into Unicode scalars, encodes scalars back, and cuts text into user-perceived
 * characters. The decoder and the encoder use the same lead and continuation bit patterns.
 * Segmentation takes a short path for ASCII and hands other text to ICU. Its results are views
 * into the caller's bytes, so those bytes must outlive them.
 */
#include "Tovo/Sources/Util/Utf8.hpp"

#include <unicode/ubrk.h>
#include <unicode/utext.h>

#include <algorithm>
#include <memory>

namespace tovo::utf8 {

std::u32string scalars(std::string_view text) {
    std::u32string result;
    result.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        size_t length = 0;
        char32_t scalar = 0;
        if (lead < 0x80) {
            length = 1;
            scalar = lead;
        } else if ((lead & 0xE0) == 0xC0) {
            length = 2;
            scalar = lead & 0x1F;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3;
            scalar = lead & 0x0F;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4;
            scalar = lead & 0x07;
        }
        // The length test comes first, so the loop cannot read past the end: a final E2 82 claims
        // three bytes and is refused before 82 is looked at.
        bool valid = length > 0 && i + length <= text.size();
        for (size_t k = 1; valid && k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            valid = (next & 0xC0) == 0x80;
            // Each continuation byte adds six bits: C3 A9 starts as 3, then (3 << 6) | 0x29 gives
            // U+00E9.
            scalar = (scalar << 6) | (next & 0x3F);
        }
        if (!valid) {
            result.push_back(U'\uFFFD');
            // One byte is skipped, not the claimed length, so the next byte is tried as a lead; a
            // final E2 82 gives two U+FFFD.
            ++i;
            continue;
        }
        result.push_back(scalar);
        i += length;
    }
    return result;
}

// Adds to the end of the text and keeps what is there. U+20AC takes the three-byte branch and
// becomes E2 82 AC.
void append(std::string& text, char32_t scalar) {
    if (scalar < 0x80) {
        text.push_back(static_cast<char>(scalar));
    } else if (scalar < 0x800) {
        text.push_back(static_cast<char>(0xC0 | (scalar >> 6)));
        text.push_back(static_cast<char>(0x80 | (scalar & 0x3F)));
    } else if (scalar < 0x10000) {
        text.push_back(static_cast<char>(0xE0 | (scalar >> 12)));
        text.push_back(static_cast<char>(0x80 | ((scalar >> 6) & 0x3F)));
        text.push_back(static_cast<char>(0x80 | (scalar & 0x3F)));
    } else {
        text.push_back(static_cast<char>(0xF0 | (scalar >> 18)));
        text.push_back(static_cast<char>(0x80 | ((scalar >> 12) & 0x3F)));
        text.push_back(static_cast<char>(0x80 | ((scalar >> 6) & 0x3F)));
        text.push_back(static_cast<char>(0x80 | (scalar & 0x3F)));
    }
}

bool isAscii(std::string_view text) {
    return std::ranges::all_of(text, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

std::vector<std::string_view> characters(std::string_view text) {
    std::vector<std::string_view> result;
    if (text.empty()) {
        return result;
    }
    // CR LF is the only ASCII pair that forms one character.
    if (isAscii(text)) {
        for (size_t i = 0; i < text.size(); ++i) {
            const size_t length = text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n' ? 2 : 1;
            result.push_back(text.substr(i, length));
            // Steps over the LF already taken with its CR; for a length of 1 this adds nothing.
            i += length - 1;
        }
        return result;
    }
    UErrorCode status = U_ZERO_ERROR;
    // Declared before the iterator that reads from it, so it is closed after it.
    std::unique_ptr<UText, decltype(&utext_close)> utext(
        utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status), &utext_close);
    std::unique_ptr<UBreakIterator, decltype(&ubrk_close)> breaks(
        ubrk_open(UBRK_CHARACTER, "", nullptr, 0, &status), &ubrk_close);
    if (U_SUCCESS(status)) {
        ubrk_setUText(breaks.get(), utext.get(), &status);
    }
    // Without ICU the text is split byte by byte, so the pieces still join up to the whole text.
    if (U_FAILURE(status)) {
        for (size_t i = 0; i < text.size(); ++i) {
            result.push_back(text.substr(i, 1));
        }
        return result;
    }
    int32_t start = ubrk_first(breaks.get());
    for (int32_t end = ubrk_next(breaks.get()); end != UBRK_DONE; end = ubrk_next(breaks.get())) {
        // ICU reports boundaries in the native index of the UText, which for UTF-8 is a byte
        // offset, so they fit substr directly.
        result.push_back(text.substr(static_cast<size_t>(start), static_cast<size_t>(end - start)));
        start = end;
    }
    return result;
}

}  // namespace tovo::utf8
