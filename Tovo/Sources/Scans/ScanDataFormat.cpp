/*
 * Maps output formats to their raw numbers and display texts, using one table in both directions.
 */
#include "Tovo/Sources/Scans/ScanDataFormat.hpp"

#include <array>
#include <cctype>
#include <string>

namespace tovo {

namespace {

// The position is the raw value of the enum case, so both must change together: index 3 is "DEC"
// and ScanDataFormat::dec.
constexpr std::array<std::string_view, 9> displayTexts{
    "OFF", "ASCII", "HEX", "DEC", "DEC BYTEWISE", "RFID JOURNAL 2013", "NDEF", "HEX (lowercase)", "Unchanged",
};

std::string upper(std::string_view text) {
    std::string result(text);
    for (char& c : result) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return result;
}

}  // namespace

// Numbers outside 0 to 8 give no value, which keeps the cast within the named cases.
std::optional<ScanDataFormat> scanDataFormat(int64_t rawValue) {
    if (rawValue < 0 || rawValue >= static_cast<int64_t>(displayTexts.size())) {
        return std::nullopt;
    }
    return static_cast<ScanDataFormat>(rawValue);
}

std::optional<ScanDataFormat> scanDataFormat(std::string_view text) {
    const std::string wanted = upper(text);
    for (size_t i = 0; i < displayTexts.size(); ++i) {
        if (upper(displayTexts[i]) == wanted) {
            return static_cast<ScanDataFormat>(i);
        }
    }
    return std::nullopt;
}

std::string_view description(ScanDataFormat format) {
    const auto index = static_cast<size_t>(format);
    // A format outside the table shows as "OFF".
    return index < displayTexts.size() ? displayTexts[index] : displayTexts[0];
}

}  // namespace tovo
