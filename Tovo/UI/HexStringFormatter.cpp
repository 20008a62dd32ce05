/*
 * Rewrites text as upper-case hexadecimal digits and, as a Qt validator, puts the result into the
 * field while the user types. normalizedHexString does the work and the other methods wrap it for
 * display, storage and editing. Characters that are neither digits nor whitespace are dropped.
 */
#include "Tovo/UI/HexStringFormatter.hpp"

#include "Kx/CarrowinFoundation/StringHelpers.hpp"

#include <algorithm>
#include <cctype>

namespace tovo {

HexStringFormatter::HexStringFormatter(QObject* parent) : QValidator(parent) {}

std::string HexStringFormatter::normalizedHexString(const std::string& text) {
    std::string digits;
    bool hasWhitespace = false;
    // The character is unsigned because isxdigit and its kin are undefined for negative values,
    // which bytes of non-ASCII text can be.
    for (unsigned char c : text) {
        if (std::isxdigit(c)) {
            digits.push_back(static_cast<char>(std::toupper(c)));
        } else if (std::isspace(c)) {
            hasWhitespace = true;
        }
    }
    if (!hasWhitespace) {
        return digits;
    }
    if (digits.size() % 2 == 1) {
        // An odd count is padded in front so the single digit leads: "12 3" becomes " 123", then "
        // 1 23", and after trimming "1 23". Without whitespace "123" stays ungrouped.
        digits.insert(digits.begin(), ' ');
    }
    std::string grouped;
    for (const auto& piece : carrowin::split(digits, 2)) {
        if (!grouped.empty()) {
            grouped.push_back(' ');
        }
        grouped += piece;
    }
    const auto first = grouped.find_first_not_of(' ');
    if (first == std::string::npos) {
        return {};
    }
    return grouped.substr(first, grouped.find_last_not_of(' ') - first + 1);
}

std::optional<std::string> HexStringFormatter::string(const std::optional<std::string>& object) {
    if (!object) {
        return std::nullopt;
    }
    return normalizedHexString(*object);
}

std::string HexStringFormatter::objectValue(const std::string& text) {
    return normalizedHexString(text);
}

PartialStringCheck HexStringFormatter::isPartialStringValid(const std::string& partial) {
    PartialStringCheck check;
    check.newEditingString = normalizedHexString(partial);
    // Any rewrite counts as a correction, a change of case too: "ab" is answered with "AB".
    if (*check.newEditingString != partial && !partial.empty()) {
        check.valid = false;
        check.errorDescription = notHexError;
    }
    return check;
}

QValidator::State HexStringFormatter::validate(QString& input, int& position) const {
    const auto check = isPartialStringValid(input.toStdString());
    lastError_ = check.errorDescription;
    if (!check.valid && check.newEditingString) {
        // The field takes the cleaned text instead of refusing the edit.
        input = QString::fromStdString(*check.newEditingString);
        // The cleaned text may be shorter, so the cursor is held inside it: "1G" with the cursor
        // at 2 becomes "1" with it at 1.
        position = std::min(position, static_cast<int>(input.size()));
    }
    return Acceptable;
}

void HexStringFormatter::fixup(QString& input) const {
    input = QString::fromStdString(normalizedHexString(input.toStdString()));
}

}  // namespace tovo
