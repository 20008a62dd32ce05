#pragma once

#include <string>
#include <string_view>

namespace kx {

// The first `count` characters of UTF-8 text, never cutting inside one.
std::string firstCharacters(std::string_view text, size_t count);
// Header field names compare without regard to case.
bool sameFieldName(std::string_view a, std::string_view b);

} // namespace kx
