#include "Kx/Server/ServerText.hpp"

#include <algorithm>
#include <cctype>

namespace kx {

std::string firstCharacters(std::string_view text, size_t count) {
    size_t index = 0;
    size_t seen = 0;
    while (index < text.size() && seen < count) {
        ++index;
        while (index < text.size() && (static_cast<unsigned char>(text[index]) & 0xC0) == 0x80) ++index;
        ++seen;
    }
    return std::string(text.substr(0, index));
}

bool sameFieldName(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

} // namespace kx
