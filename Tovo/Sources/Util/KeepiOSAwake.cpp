/*
 * Turns a keep-awake setting into display text and JSON, and reads it back from JSON. The kind
 * decides each result, and value_ counts only for the minutes kind. json() writes one key holding
 * an object and fromJson() takes the same shape in, so that a setting survives the round trip;
 * missing, doubled or ill-typed input comes back as an error.
 */
#include "Tovo/Sources/Util/KeepiOSAwake.hpp"

#include "Tovo/Sources/Util/DecodingError.hpp"

#include <nlohmann/json.hpp>

namespace tovo {

const std::array<KeepiOSAwake, 6>& KeepiOSAwake::allCases() {
    static constexpr std::array<KeepiOSAwake, 6> presets{off(),      minutes(5),  minutes(15),
                                                         minutes(30), minutes(60), alwaysOn()};
    return presets;
}

std::string KeepiOSAwake::description() const {
    switch (kind_) {
    case Kind::off: return "Off";
    case Kind::alwaysOn: return "Always On";
    // The count picks the plural: 1 gives "1 minute", 5 gives "5 minutes".
    case Kind::minutes: return std::to_string(value_) + " minute" + (value_ >= 2 ? "s" : "");
    }
    return "Off";
}

nlohmann::json KeepiOSAwake::json() const {
    switch (kind_) {
    case Kind::off: return {{"off", nlohmann::json::object()}};
    case Kind::alwaysOn: return {{"alwaysOn", nlohmann::json::object()}};
    case Kind::minutes: return {{"minutes", {{"value", value_}}}};
    }
    return {};
}

platform::Result<KeepiOSAwake> KeepiOSAwake::fromJson(const nlohmann::json& json) {
    if (!json.is_object()) {
        return std::unexpected(DecodingError::typeMismatch("Expected to decode Dictionary but found another value."));
    }
    const char* found = nullptr;
    int count = 0;
    // The keys are counted rather than taken at the first match, so an object with both "off" and
    // "minutes" counts 2 and is refused, while an unknown key adds nothing.
    for (const char* key : {"off", "minutes", "alwaysOn"}) {
        if (json.contains(key)) {
            found = key;
            ++count;
        }
    }
    if (count != 1) {
        return std::unexpected(DecodingError::typeMismatch("Invalid number of keys found, expected one."));
    }
    const auto& nested = json.at(found);
    if (!nested.is_object()) {
        return std::unexpected(DecodingError::typeMismatch("Expected to decode Dictionary but found another value."));
    }
    const std::string key = found;
    if (key == "off") {
        return off();
    }
    if (key == "alwaysOn") {
        return alwaysOn();
    }
    const auto value = nested.find("value");
    // A null value is reported as a missing key, not as a wrong type.
    if (value == nested.end() || value->is_null()) {
        return std::unexpected(DecodingError::keyNotFound("value"));
    }
    // A float such as 5.0 is refused too.
    if (!value->is_number_integer()) {
        return std::unexpected(DecodingError::typeMismatch("Expected to decode Int for key \"value\"."));
    }
    return minutes(value->get<int64_t>());
}

}  // namespace tovo
