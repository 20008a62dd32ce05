#pragma once

#include "Platform/Core/Data.hpp"
#include "Tovo/Sources/Discovery/BaretoolNumber.hpp"

#include <map>
#include <optional>
#include <string>

namespace tovo {

// Decides from an advertisement whether a peripheral is a Bosch laser meter,
// and its model name and serial number.
class GvDeviceInfoParser {
public:
    struct Resolved {
        std::string name;
        std::optional<std::string> serialNumber;
        friend bool operator==(const Resolved&, const Resolved&) = default;
    };

    explicit GvDeviceInfoParser(std::optional<platform::Data> manufacturingData);

    // None: not a Bosch meter.
    static std::optional<Resolved> resolveDeviceName(const std::optional<std::string>& advertisedName,
                                                     const std::optional<platform::Data>& manufacturerData);

    // Long data: the ten bytes at 8, known or not. Short data: the first
    // model number of the table that its text contains in any ASCII letter
    // case.
    std::optional<std::string> baretoolNumber(const platform::Data& data) const;
    std::optional<std::string> deviceName(std::string_view baretoolNumber) const;
    std::optional<std::string> serialNumber(const platform::Data& data) const;

    std::optional<platform::Data> manufacturingData;
    std::map<BaretoolNumber, std::string> baretoolNumberWithDeviceName;
};

}  // namespace tovo
