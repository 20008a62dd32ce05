#pragma once

#include <unicode/unistr.h>

#include <string>
#include <string_view>

namespace carrowin::icutext {

// UTF-8 text to ICU's UTF-16 form and back.
inline icu::UnicodeString unicode(std::string_view text) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

inline std::string utf8(const icu::UnicodeString& text) {
    std::string result;
    text.toUTF8String(result);
    return result;
}

}  // namespace carrowin::icutext
