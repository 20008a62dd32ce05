/*
 * Reads a profile from a server dictionary, all or nothing, and maps raw numbers to the profile
 * type.
 */
#include "Kx/Server/Operations/OLMProfileInfo.hpp"

namespace kx {

std::optional<OLMProfileInfo> OLMProfileInfo::fromValue(const ServerValue& value) {
    OLMProfileInfo info;
    for (auto [key, field] : {std::pair<const char*, ServerText*>{"name", &info.name},
                              {"appVersion", &info.appVersion},
                              {"version", &info.version},
                              {"platform", &info.platform}}) {
        auto text = value.member(key);
        if (!text || !text->isText()) return std::nullopt;
        *field = *text->text();
    }
    return info;
}

std::optional<OLMProfileType> OLMProfileInfo::type(int64_t rawValue) {
    // The range check must come before the cast, which would accept any number: 0 and 4 give no
    // type.
    if (rawValue < 1 || rawValue > 3) return std::nullopt;
    return static_cast<OLMProfileType>(rawValue);
}

} // namespace kx
