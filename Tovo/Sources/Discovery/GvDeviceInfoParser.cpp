/*
 * Combines the advertised name with a model number taken from the manufacturer data to settle on
 * one meter name. The number leads through the model table to a model name, which replaces the
 * advertised name if it is a listed model. The name tests of BoschDeviceIdentifier then decide
 * whether there is a result and whether it carries a serial number.
 */
#include "Tovo/Sources/Discovery/GvDeviceInfoParser.hpp"

#include "Tovo/Sources/Discovery/BoschDeviceIdentifier.hpp"

#include <algorithm>
#include <cctype>

namespace tovo {

namespace gv_device_info_parser_detail {
namespace {

std::string asciiLowercased(std::string_view text) {
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower;
}

}  // namespace
}  // namespace gv_device_info_parser_detail

// The map is filled from the same table that deviceName searches. With emplace, the first row for
// a number wins over later ones.
GvDeviceInfoParser::GvDeviceInfoParser(std::optional<platform::Data> data) : manufacturingData(std::move(data)) {
    for (const auto& row : baretoolNumberTable()) {
        baretoolNumberWithDeviceName.emplace(row.number, std::string(row.modelName));
    }
}

std::optional<std::string> GvDeviceInfoParser::baretoolNumber(const platform::Data& data) const {
    if (data.size() >= 19) {
        return data.subdata(8, 10).utf8String();
    }
    const std::string text = gv_device_info_parser_detail::asciiLowercased(data.utf8String());
    for (const auto& row : baretoolNumberTable()) {
        if (text.find(gv_device_info_parser_detail::asciiLowercased(row.rawValue)) != std::string::npos) {
            return std::string(row.rawValue);
        }
    }
    return std::nullopt;
}

// Two steps: the text must equal a row's raw value exactly, letter case included, and that row's
// number then keys the map. Text cut from long data may match no row and so give none.
std::optional<std::string> GvDeviceInfoParser::deviceName(std::string_view number) const {
    for (const auto& row : baretoolNumberTable()) {
        if (row.rawValue == number) {
            auto found = baretoolNumberWithDeviceName.find(row.number);
            if (found != baretoolNumberWithDeviceName.end()) {
                return found->second;
            }
        }
    }
    return std::nullopt;
}

// The four bytes sit at 12 in data of 16 to 22 bytes and at 19 from 23 bytes on; each limit is the
// least length that holds its slice.
std::optional<std::string> GvDeviceInfoParser::serialNumber(const platform::Data& data) const {
    if (data.size() <= 15) {
        return std::nullopt;
    }
    return data.size() <= 22 ? data.subdata(12, 4).utf8String() : data.subdata(19, 4).utf8String();
}

std::optional<GvDeviceInfoParser::Resolved> GvDeviceInfoParser::resolveDeviceName(
    const std::optional<std::string>& advertisedName, const std::optional<platform::Data>& manufacturerData) {
    const GvDeviceInfoParser parser(manufacturerData);
    std::optional<std::string> name = advertisedName;
    const std::optional<std::string> number =
        manufacturerData ? parser.baretoolNumber(*manufacturerData) : std::nullopt;
    const std::optional<std::string> model = number ? parser.deviceName(*number) : std::nullopt;
    if (model && BoschDeviceIdentifier::isListedModel(*model)) {
        name = model;
    }
    // This test comes first and wins: a name that passes it is returned without a serial number,
    // even when the data would yield one.
    if (name && BoschDeviceIdentifier::isBoschMeter(*name)) {
        return Resolved{*name, std::nullopt};
    }
    // A number exists only if manufacturer data was given, so the dereference below is valid. The
    // model may be unlisted here while the advertised name is listed; the model still supplies the
    // resulting name.
    if (number && name && BoschDeviceIdentifier::isListedModel(*name)) {
        return Resolved{model.value_or(*name), parser.serialNumber(*manufacturerData)};
    }
    return std::nullopt;
}

}  // namespace tovo
