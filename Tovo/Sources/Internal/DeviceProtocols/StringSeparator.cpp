/*
 * Keeps one table with a description and a text per separator, and uses an enumerator's raw value
 * as its row number. stringSeparator() checks a raw number before it becomes an enumerator, and
 * description() and value() then index the table with it.
 */
#include "Tovo/Sources/Internal/DeviceProtocols/StringSeparator.hpp"

namespace tovo {

namespace string_separator_detail {
namespace {

struct Row {
    std::string_view description;
    std::string_view value;
};

// Row order must follow the enumerator order: crlf has raw value 6 and must find its text at index
// 6.
constexpr std::array<Row, 8> rows{{
    {"Nothing", ""},
    {"Comma", ","},
    {"Comma and space", ", "},
    {"Space", " "},
    {"CR", "\r"},
    {"LF", "\n"},
    {"CRLF", "\r\n"},
    {"TAB", "\t"},
}};

}  // namespace
}  // namespace string_separator_detail

std::optional<StringSeparator> stringSeparator(int64_t rawValue) {
    if (rawValue < 0 || rawValue >= static_cast<int64_t>(string_separator_detail::rows.size())) {
        return std::nullopt;
    }
    return static_cast<StringSeparator>(rawValue);
}

std::string_view description(StringSeparator separator) {
    // A value cast from outside 0 to 7 makes at() throw std::out_of_range.
    return string_separator_detail::rows.at(static_cast<size_t>(separator)).description;
}

std::string_view value(StringSeparator separator) {
    return string_separator_detail::rows.at(static_cast<size_t>(separator)).value;
}

const std::array<StringSeparator, 8>& allStringSeparators() {
    static const std::array<StringSeparator, 8> all{
        StringSeparator::nothing, StringSeparator::comma, StringSeparator::commaAndSpace, StringSeparator::space,
        StringSeparator::cr,      StringSeparator::lf,    StringSeparator::crlf,          StringSeparator::tab,
    };
    return all;
}

}  // namespace tovo
