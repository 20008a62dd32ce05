#include "Kx/Server/Operations/OLMProfileInfo.hpp"

namespace kx {

std::optional<OLMProfileInfo> OLMProfileInfo::fromDictionary(const platform::Value::Dictionary& dictionary) {
    OLMProfileInfo info;
    for (auto [key, field] : {std::pair<const char*, std::string*>{"name", &info.name},
                              {"appVersion", &info.appVersion},
                              {"version", &info.version},
                              {"platform", &info.platform}}) {
        const auto found = dictionary.find(key);
        if (found == dictionary.end() || found->second.type() != platform::Value::Type::string) return std::nullopt;
        *field = *found->second.asString();
    }
    return info;
}

std::map<std::string, std::string> OLMProfileInfo::dictionary() const {
    return {{"name", name}, {"appVersion", appVersion}, {"version", version}, {"platform", platform}};
}

std::optional<OLMProfileType> OLMProfileInfo::type(int64_t rawValue) {
    if (rawValue < 1 || rawValue > 3) return std::nullopt;
    return static_cast<OLMProfileType>(rawValue);
}

} // namespace kx
