#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tovo::utf8 {

// The Unicode scalars of UTF-8 text; a malformed byte reads as U+FFFD.
std::u32string scalars(std::string_view text);
void append(std::string& text, char32_t scalar);
// The user-perceived characters (extended grapheme clusters) of the text,
// each as its own UTF-8 text.
std::vector<std::string_view> characters(std::string_view text);
// Whether every byte is below 0x80; ASCII text needs no segmentation.
bool isAscii(std::string_view text);

}  // namespace tovo::utf8
