/*
 * Judges a device name by substring search alone, in two independent ways: case-sensitively
 * against full model names, or lower-cased against fragments of series names. Neither result
 * implies the other: "Bosch GLM 50-27 C" is listed but fails the series test.
 */
#include "Tovo/Sources/Discovery/BoschDeviceIdentifier.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>

namespace tovo {

bool BoschDeviceIdentifier::isListedModel(std::string_view name) {
    static constexpr std::array<std::string_view, 8> models{
        "Bosch GLM 120 C",    "Bosch GLM 150 C",    "Bosch GLM400C",      "Bosch GLM400CL",
        "Bosch GLM 50-27 C",  "Bosch Blaze165-27C", "Bosch GLM 100-25 C", "Bosch GLM 150-27 C"};
    return std::any_of(models.begin(), models.end(),
                       [&](std::string_view model) { return name.find(model) != std::string_view::npos; });
}

bool BoschDeviceIdentifier::isBoschMeter(std::string_view name) {
    if (name.empty()) {
        return false;
    }
    std::string lower(name);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    const auto has = [&](std::string_view part) { return lower.find(part) != std::string::npos; };
    if (!has("bosch")) {
        return false;
    }
    // The digits must follow "glm" directly: "Bosch GLM100C" holds both "glm1" and "100" and
    // passes, while "Bosch GLM 120 C" holds no "glm1".
    const bool glmSeries = (has("glm1") || has("glm5")) && (has("100") || has("50") || has("100-25") || has("150-27"));
    return glmSeries || (has("gis") && has("1000")) || has("plr");
}

}  // namespace tovo
