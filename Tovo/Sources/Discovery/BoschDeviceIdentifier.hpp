#pragma once

#include <string_view>

namespace tovo {

// Tells Bosch laser meters by their names.
class BoschDeviceIdentifier {
public:
    // The name contains one of the listed model names (case-sensitive).
    static bool isListedModel(std::string_view name);
    // The name, in any letter case, reads as a Bosch meter of a known series.
    static bool isBoschMeter(std::string_view name);
};

}  // namespace tovo
