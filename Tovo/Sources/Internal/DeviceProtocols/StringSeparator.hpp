#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace tovo {

// The separators that join the data of several tags into one scan.
enum class StringSeparator : int64_t {
    nothing = 0,
    comma,
    commaAndSpace,
    space,
    cr,
    lf,
    crlf,
    tab,
};

// Raw values 0 to 7 only.
std::optional<StringSeparator> stringSeparator(int64_t rawValue);
std::string_view description(StringSeparator separator);
// The separator text itself.
std::string_view value(StringSeparator separator);
const std::array<StringSeparator, 8>& allStringSeparators();

}  // namespace tovo
