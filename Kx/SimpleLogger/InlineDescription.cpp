/*
 * Renders a value tree as compact text for reading: of() describes each child by recursion,
 * enclosed() parenthesizes it where needed and joined() brackets the list. Strings and keys go in
 * without quotes or escapes, so the text cannot be reliably parsed back.
 */
#include "Kx/SimpleLogger/InlineDescription.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <ctime>

namespace kx {

namespace {

std::string realText(double value) {
    if (std::isnan(value)) {
        return "nan";
    }
    if (std::isinf(value)) {
        return value < 0 ? "-inf" : "inf";
    }
    char buffer[64];
    // Gives the shortest digits that read back as the same double, whatever the locale, and no
    // terminator, so the string is built from the end pointer.
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    std::string text(buffer, result.ptr);
    // Keeps a whole real apart from an integer: 3.0 comes out as "3" and becomes "3.0", while
    // "1e+20" stays as it is.
    if (text.find_first_of(".e") == std::string::npos) {
        text += ".0";
    }
    return text;
}

std::string dateText(const platform::Date& date) {
    // Rounds down before 1970 too: -0.5 becomes -1, shown as 1969-12-31 23:59:59, where the cast
    // alone would give 0.
    auto seconds = static_cast<std::time_t>(std::floor(date.timeIntervalSince1970()));
    std::tm tm{};
    gmtime_r(&seconds, &tm);
    char buffer[40];
    std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S +0000", &tm);
    return buffer;
}

std::string hexText(const platform::Data& data) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(data.size() * 2);
    for (uint8_t byte : data) {
        // High half first, so byte 10 gives "0A".
        text += digits[byte >> 4];
        text += digits[byte & 0x0F];
    }
    return text;
}

// A nested text holding a comma is parenthesized so the item boundaries
// stay readable.
std::string enclosed(std::string text) {
    return text.find(',') != std::string::npos ? "(" + text + ")" : text;
}

std::string joined(const std::vector<std::string>& items) {
    std::string text = "[";
    for (size_t i = 0; i < items.size(); ++i) {
        if (i > 0) {
            text += ", ";
        }
        text += items[i];
    }
    return text + "]";
}

}  // namespace

std::string InlineDescription::of(const platform::Value& value) {
    using Type = platform::Value::Type;
    switch (value.type()) {
        case Type::null:
            return "<null>";
        case Type::boolean:
            return *value.asBool() ? "true" : "false";
        case Type::integer:
            return std::to_string(*value.asInt());
        case Type::real:
            return realText(*value.asDouble());
        case Type::string:
            return *value.asString();
        case Type::data:
            return hexText(*value.asData());
        case Type::date:
            return dateText(*value.asDate());
        case Type::array: {
            std::vector<std::string> items;
            auto array = value.asArray();
            for (const auto& element : *array) {
                // An array of a and the array b, c reads [a, ([b, c])].
                items.push_back(enclosed(of(element)));
            }
            return joined(items);
        }
        case Type::dictionary: {
            std::vector<std::string> items;
            auto dictionary = value.asDictionary();
            for (const auto& [key, element] : *dictionary) {
                // Only the element is parenthesized; a comma in the key stays bare.
                items.push_back(key + "=" + enclosed(of(element)));
            }
            return joined(items);
        }
    }
    return {};
}

}  // namespace kx
