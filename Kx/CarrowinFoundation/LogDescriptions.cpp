/*
 * Renders single values, dates and buffers as log text and supplies the joining helpers that the
 * header's collection templates use. A Value is sorted by its kind: buffers, arrays and
 * dictionaries go to their own overloads, and the rest to ordinaryText. Elements that are Values
 * come back through the same functions, so nesting is handled by recursion.
 */
#include "Kx/CarrowinFoundation/LogDescriptions.hpp"

#include <charconv>
#include <cmath>
#include <ctime>

namespace carrowin {
namespace detail {

// A comma separates items in the one-line form, so an item containing one is bracketed: a nested
// "[b, c]" becomes "([b, c])" and still reads as one item.
std::string wrapIfComma(std::string text) {
    return text.find(',') == std::string::npos ? text : "(" + text + ")";
}

// The separator goes before each item but the first, so an empty list gives "[]".
std::string joinOneLine(const std::vector<std::string>& items) {
    std::string text = "[";
    for (size_t i = 0; i < items.size(); ++i) {
        text += (i ? ", " : "") + items[i];
    }
    return text + "]";
}

std::string joinLines(const std::vector<std::string>& lines) {
    std::string text = "[";
    for (size_t i = 0; i < lines.size(); ++i) {
        text += (i ? "\n" : "") + lines[i];
    }
    return text + "]";
}

} // namespace detail

// NaN and infinities are handled first because their texts may lack both "." and "e" and would get
// ".0" added below.
std::string ordinaryText(double value) {
    if (std::isnan(value)) {
        return "nan";
    }
    if (std::isinf(value)) {
        return value < 0 ? "-inf" : "inf";
    }
    char buffer[64];
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
    std::string text(buffer, error == std::errc() ? end : buffer);
    // Whole reals keep a fraction digit so they never read as integers.
    if (text.find_first_of(".e") == std::string::npos) {
        // to_chars without a format gives the shortest text that reads back as the same value, so
        // 2.0 arrives as "2" and leaves as "2.0". A text like "1e+30" already shows that it is a
        // real.
        text += ".0";
    }
    return text;
}

std::string ordinaryText(platform::Date date) {
    // Rounds down rather than toward zero, so times before 1970 stay in the right second: -0.5
    // becomes -1, shown as 23:59:59 on 1969-12-31.
    const auto seconds = static_cast<time_t>(std::floor(date.timeIntervalSince1970()));
    std::tm parts{};
    gmtime_r(&seconds, &parts);
    char buffer[48];
    std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S +0000", &parts);
    return buffer;
}

// Hands buffers and collections to inlineDescription, whose default case hands the other kinds
// back here. The two switches must stay complementary; a kind forwarded by both would recurse
// without end.
std::string ordinaryText(const platform::Value& value) {
    using Type = platform::Value::Type;
    switch (value.type()) {
        case Type::null: return "<null>";
        case Type::boolean: return *value.asBool() ? "true" : "false";
        case Type::integer: return std::to_string(*value.asInt());
        case Type::real: return ordinaryText(*value.asDouble());
        case Type::string: return *value.asString();
        case Type::date: return ordinaryText(*value.asDate());
        case Type::data:
        case Type::array:
        case Type::dictionary: return inlineDescription(value);
    }
    return {};
}

std::string typeName(const platform::Value& value) {
    using Type = platform::Value::Type;
    switch (value.type()) {
        case Type::null: return "NSNull";
        case Type::boolean: return "Bool";
        case Type::integer: return "Int";
        case Type::real: return "Double";
        case Type::string: return "String";
        case Type::data: return "Data";
        case Type::date: return "Date";
        case Type::array: return "Array<Any>";
        case Type::dictionary: return "Dictionary<String, Any>";
    }
    return {};
}

std::string inlineDescription(const platform::Data& data) {
    return data.hexString() + " (" + data.readableString() + ")";
}

// A buffer has no multi-line layout, so it stays on one line even inside the indexed form.
std::string fullDebugDescription(const platform::Data& data) {
    return inlineDescription(data);
}

std::string inlineDescription(const platform::Value& value) {
    using Type = platform::Value::Type;
    switch (value.type()) {
        case Type::data: return inlineDescription(*value.asData());
        case Type::array: return inlineDescription(*value.asArray());
        case Type::dictionary: return inlineDescription(*value.asDictionary());
        default: return ordinaryText(value);
    }
}

// Follows the same split as the one-line form but calls the full overloads, so that nested
// collections keep their indexes and type names.
std::string fullDebugDescription(const platform::Value& value) {
    using Type = platform::Value::Type;
    switch (value.type()) {
        case Type::data: return fullDebugDescription(*value.asData());
        case Type::array: return fullDebugDescription(*value.asArray());
        case Type::dictionary: return fullDebugDescription(*value.asDictionary());
        default: return ordinaryText(value);
    }
}

} // namespace carrowin
