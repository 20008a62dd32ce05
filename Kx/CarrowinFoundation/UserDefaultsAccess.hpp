#pragma once

#include "Platform/Core/Data.hpp"
#include "Platform/UserDefaults/UserDefaults.hpp"
#include "Platform/Core/Json.hpp"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace carrowin {

// Stored forms on the user-defaults store beyond plain values: points and
// sizes as whole numbers under derived keys, values as JSON text, and text
// AES-128 encrypted under a caller's pass key.
class UserDefaultsAccess {
public:
    struct Point {
        double x = 0;
        double y = 0;
        friend bool operator==(const Point&, const Point&) = default;
    };
    struct Size {
        double width = 0;
        double height = 0;
        friend bool operator==(const Size&, const Size&) = default;
    };

    // <key>X and <key>Y (whole numbers); absent unless both are numbers.
    static std::optional<Point> point(const platform::UserDefaults& store, std::string_view key);
    // Coordinates are cut toward zero. Absent removes both keys. A coordinate
    // that is not finite or lies beyond the 64-bit range writes nothing and
    // gives false.
    static bool setPoint(platform::UserDefaults& store, std::optional<Point> point, std::string_view key);
    // <key>Width and <key>Height.
    static std::optional<Size> size(const platform::UserDefaults& store, std::string_view key);
    static bool setSize(platform::UserDefaults& store, std::optional<Size> size, std::string_view key);

    // A value kept as its JSON text; absent when missing or not decodable.
    template <class T>
    static std::optional<T> object(const platform::UserDefaults& store, std::string_view key);
    // Absent, or a value that cannot be encoded, removes the key.
    template <class T>
    static void setObject(platform::UserDefaults& store, const std::optional<T>& value, std::string_view key);

    // Text zero-padded to whole 16-byte blocks, encrypted with the pass key
    // (exactly 16 bytes, used as it is) and a zero vector, kept as bytes.
    // Reading cuts the text before its first zero byte.
    static std::optional<std::string> encryptedString(const platform::UserDefaults& store, std::string_view key,
                                                      const platform::Data& passKey);
    // Absent removes the key. When encryption fails (logged) the stored
    // value stays as it was and the result is false.
    static bool setEncryptedString(platform::UserDefaults& store, const std::optional<std::string>& text,
                                   std::string_view key, const platform::Data& passKey);

private:
    static std::optional<int64_t> wholeNumber(const platform::UserDefaults& store, const std::string& key);
    static bool setPair(platform::UserDefaults& store, std::optional<std::pair<double, double>> pair,
                        const std::string& firstKey, const std::string& secondKey);
};

template <class T>
std::optional<T> UserDefaultsAccess::object(const platform::UserDefaults& store, std::string_view key) {
    auto text = store.string(key);
    if (!text) {
        return std::nullopt;
    }
    try {
        return platform::parseJson(*text).get<T>();
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}

template <class T>
void UserDefaultsAccess::setObject(platform::UserDefaults& store, const std::optional<T>& value,
                                   std::string_view key) {
    if (!value) {
        store.removeObject(key);
        return;
    }
    try {
        store.set(key, platform::Value(nlohmann::json(*value).dump()));
    } catch (const nlohmann::json::exception&) {
        store.removeObject(key);
    }
}

} // namespace carrowin
