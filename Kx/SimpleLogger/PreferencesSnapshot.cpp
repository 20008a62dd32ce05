/*
 * Turns a preferences value into a file name and the bytes to store under it, leaving out entries
 * whose key looks secret. Filtering comes first and reaches dictionaries at any depth, also inside
 * arrays, so both output forms start from the same reduced settings. JSON is tried first; plain
 * text takes over when a value has no JSON form or the JSON writer throws.
 */
#include "Kx/SimpleLogger/PreferencesSnapshot.hpp"

#include "Kx/SimpleLogger/InlineDescription.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cctype>

namespace kx {

namespace {

// Passwords, pass keys, API secrets and tokens, PINs, key material and
// encrypted settings: any key naming one of these is left out.
constexpr std::array<std::string_view, 7> kSecretWords = {"password", "pass", "secret", "token", "key", "pin", "crypt"};

// Calls back into withoutSecrets for each dictionary it meets; only keys decide what is dropped,
// so other values pass unchanged.
platform::Value filtered(const platform::Value& value) {
    if (auto dictionary = value.asDictionary()) {
        return platform::Value(PreferencesSnapshot::withoutSecrets(*dictionary));
    }
    if (auto array = value.asArray()) {
        platform::Value::Array result;
        for (const auto& element : *array) {
            result.push_back(filtered(element));
        }
        return platform::Value(std::move(result));
    }
    return value;
}

// JSON has no form for dates and raw bytes; such settings go out as text.
bool jsonCanCarry(const platform::Value& value) {
    using Type = platform::Value::Type;
    switch (value.type()) {
        case Type::data:
        case Type::date:
            return false;
        case Type::array: {
            auto array = value.asArray();
            return std::all_of(array->begin(), array->end(), jsonCanCarry);
        }
        case Type::dictionary: {
            auto dictionary = value.asDictionary();
            // One date or byte buffer at any depth is enough to send the whole snapshot out as
            // text; empty collections pass.
            return std::all_of(dictionary->begin(), dictionary->end(),
                               [](const auto& entry) { return jsonCanCarry(entry.second); });
        }
        default:
            return true;
    }
}

platform::Data bytesOf(const std::string& text) {
    return platform::Data(std::vector<uint8_t>(text.begin(), text.end()));
}

}  // namespace

bool PreferencesSnapshot::isSecretKey(std::string_view key) {
    std::string lower(key);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // A match anywhere in the lowered key counts: "ApiToken" is caught by "token", and
    // "shippingCity" is left out too, because it contains "pin".
    return std::any_of(kSecretWords.begin(), kSecretWords.end(),
                       [&](std::string_view word) { return lower.find(word) != std::string::npos; });
}

platform::Value::Dictionary PreferencesSnapshot::withoutSecrets(const platform::Value::Dictionary& preferences) {
    platform::Value::Dictionary result;
    for (const auto& [key, value] : preferences) {
        // A secret key takes its whole value with it, nested collections included.
        if (!isSecretKey(key)) {
            result.emplace(key, filtered(value));
        }
    }
    return result;
}

std::pair<std::string, platform::Data> PreferencesSnapshot::make(const platform::Value& preferences) {
    platform::Value::Dictionary settings;
    // Anything other than a dictionary leaves the settings empty.
    if (auto dictionary = preferences.asDictionary()) {
        settings = withoutSecrets(*dictionary);
    }
    platform::Value value(settings);
    if (jsonCanCarry(value)) {
        try {
            // dump throws on invalid UTF-8, so the return is abandoned and control falls through
            // to the text form below.
            return {"preferences.json", bytesOf(value.toJson().dump(2))};
        } catch (const nlohmann::json::exception&) {
            // Text the JSON writer refuses (invalid UTF-8) goes out as text.
        }
    }
    std::string text;
    for (const auto& [key, entry] : settings) {
        if (!text.empty()) {
            text += '\n';
        }
        // Each top-level setting starts a new line, while nested collections stay inline within
        // it.
        text += key + " = " + InlineDescription::of(entry);
    }
    return {"preferences.txt", bytesOf(text)};
}

}  // namespace kx
