#pragma once

#include "Platform/Core/Error.hpp"

#include <nlohmann/json_fwd.hpp>

#include <array>
#include <cstdint>
#include <string>

namespace tovo {

// The keep-awake setting: off, a number of minutes, or always on.
class KeepiOSAwake {
public:
    enum class Kind { off, minutes, alwaysOn };

    static constexpr KeepiOSAwake off() { return KeepiOSAwake(Kind::off, 0); }
    static constexpr KeepiOSAwake minutes(int64_t value) { return KeepiOSAwake(Kind::minutes, value); }
    static constexpr KeepiOSAwake alwaysOn() { return KeepiOSAwake(Kind::alwaysOn, 0); }
    // The presets the settings offer, in order.
    static const std::array<KeepiOSAwake, 6>& allCases();

    Kind kind() const { return kind_; }
    int64_t value() const { return value_; }
    std::string description() const;

    // {"off": {}}, {"minutes": {"value": n}}, {"alwaysOn": {}}.
    nlohmann::json json() const;
    // Exactly one of the three keys (others are ignored).
    static platform::Result<KeepiOSAwake> fromJson(const nlohmann::json& json);

    friend constexpr bool operator==(const KeepiOSAwake&, const KeepiOSAwake&) = default;

private:
    constexpr KeepiOSAwake(Kind kind, int64_t value) : kind_(kind), value_(value) {}

    Kind kind_;
    int64_t value_;
};

}  // namespace tovo
