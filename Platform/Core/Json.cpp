#include "Platform/Core/Json.hpp"

#include "Platform/Core/Nesting.hpp"

#include <string>

namespace platform {

nlohmann::json::parse_error nestedTooDeeply() {
    return nlohmann::json::parse_error::create(
        101, 0, "arrays and objects nested more than " + std::to_string(maximumNesting) + " deep", nullptr);
}

nlohmann::json parseJson(std::string_view text, bool allowExceptions) {
    bool tooDeep = false;
    // The reader keeps its open arrays and objects on a heap stack of its
    // own; `depth` counts those around the one that starts.
    const auto limit = [&tooDeep](int depth, nlohmann::json::parse_event_t event, nlohmann::json&) {
        if ((event == nlohmann::json::parse_event_t::object_start ||
             event == nlohmann::json::parse_event_t::array_start) &&
            depth >= maximumNesting) {
            tooDeep = true;
        }
        return !tooDeep;
    };
    auto json = nlohmann::json::parse(text.begin(), text.end(), limit, allowExceptions);
    if (!tooDeep) return json;
    if (allowExceptions) throw nestedTooDeeply();
    return nlohmann::json(nlohmann::json::value_t::discarded);
}

} // namespace platform
