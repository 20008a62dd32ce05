/*
 * Limits a field to the digits 0 to 9 and strips leading zeros as the user types. Unlike the
 * hexadecimal formatter it refuses an edit with a foreign character instead of cleaning it. The
 * value is never converted to a number, so its length has no limit here.
 */
#include "Tovo/UI/IntStringFormatter.hpp"

#include <algorithm>

namespace tovo {

namespace int_string_formatter_detail {
namespace {

std::string withoutLeadingZeros(std::string text) {
    // The last character is always kept: "007" gives "7" and "000" gives "0". For empty text
    // size() - 1 wraps round, but the length check below keeps that value from being used.
    const auto firstKept = std::min(text.find_first_not_of('0'), text.size() - 1);
    if (text.size() > 1) {
        text.erase(0, firstKept);
    }
    return text;
}

}  // namespace
}  // namespace int_string_formatter_detail

IntStringFormatter::IntStringFormatter(QObject* parent) : QValidator(parent) {}

std::string IntStringFormatter::digits(const std::string& text) {
    std::string kept;
    std::copy_if(text.begin(), text.end(), std::back_inserter(kept), [](char c) { return c >= '0' && c <= '9'; });
    return kept;
}

std::string IntStringFormatter::string(const std::optional<std::string>& object) {
    if (!object) {
        return "0";
    }
    // Text without any digit gives an empty string, not "0".
    return int_string_formatter_detail::withoutLeadingZeros(digits(*object));
}

std::string IntStringFormatter::objectValue(const std::string& text) {
    // Leading zeros stay here, unlike in string().
    return digits(text);
}

PartialStringCheck IntStringFormatter::isPartialStringValid(const std::string& partial) {
    PartialStringCheck check;
    const auto kept = digits(partial);
    if (kept != partial && !partial.empty()) {
        check.valid = false;
        check.errorDescription = notIntError;
        return check;
    }
    check.newEditingString = int_string_formatter_detail::withoutLeadingZeros(kept);
    return check;
}

QValidator::State IntStringFormatter::validate(QString& input, int& position) const {
    const auto check = isPartialStringValid(input.toStdString());
    lastError_ = check.errorDescription;
    if (!check.valid) {
        return Invalid;
    }
    if (check.newEditingString) {
        input = QString::fromStdString(*check.newEditingString);
        // "07" with the cursor at 2 becomes "7", so the cursor moves back to 1.
        position = std::min(position, static_cast<int>(input.size()));
    }
    return Acceptable;
}

}  // namespace tovo
