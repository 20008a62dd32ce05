/*
 * Converts a key combination between its settings dictionary, its in-memory form and the label
 * shown to the user. Range checks happen only in fromDictionary(); the constructor takes its
 * values as given.
 */
#include "Kx/UI/HotKey/Shortcut.hpp"

#include <array>
#include <cstdio>
#include <utility>

namespace kx {

namespace {

// Keysyms are 29-bit values; 0 is NoSymbol.
constexpr uint32_t maxKeySym = 0x1fffffff;

// Function keys are consecutive, so the number follows from the distance: 0xffc2 - 0xffbe + 1 = 5
// gives "F5".
constexpr uint32_t keySymF1 = 0xffbe;
constexpr uint32_t keySymF35 = 0xffe0;

constexpr std::array<std::pair<uint32_t, const char*>, 18> namedKeys{{
    {0x0020, "Space"},
    {0xff08, "Backspace"},
    {0xff09, "Tab"},
    {0xff0d, "Return"},
    {0xff13, "Pause"},
    {0xff14, "Scroll Lock"},
    {0xff1b, "Esc"},
    {0xff50, "Home"},
    {0xff51, "Left"},
    {0xff52, "Up"},
    {0xff53, "Right"},
    {0xff54, "Down"},
    {0xff55, "PgUp"},
    {0xff56, "PgDown"},
    {0xff57, "End"},
    {0xff61, "Print"},
    {0xff63, "Ins"},
    {0xff8d, "Enter"},
}};

constexpr uint32_t keySymDelete = 0xffff;

// The type is checked before asInt() is dereferenced. The range is compared in 64 bits before
// narrowing, otherwise 0x100000001 would pass as 1.
std::optional<uint32_t> integerEntry(const platform::Value::Dictionary& dictionary, const char* key,
                                     uint32_t maximum) {
    const auto found = dictionary.find(key);
    if (found == dictionary.end() || found->second.type() != platform::Value::Type::integer) {
        return std::nullopt;
    }
    const int64_t value = *found->second.asInt();
    if (value < 0 || value > static_cast<int64_t>(maximum)) {
        return std::nullopt;
    }
    return static_cast<uint32_t>(value);
}

}  // namespace

Shortcut::Shortcut(uint32_t keyCode, uint32_t modifierFlags) : keyCode_(keyCode), modifierFlags_(modifierFlags) {}

std::optional<Shortcut> Shortcut::fromDictionary(const std::optional<platform::Value::Dictionary>& dictionary) {
    if (!dictionary) {
        return std::nullopt;
    }
    const auto keyCode = integerEntry(*dictionary, keyCodeKey, maxKeySym);
    const auto modifiers = integerEntry(*dictionary, modifierFlagsKey, allModifiers);
    // Modifiers may be 0, a key code may not. The known bits are contiguous and allModifiers is
    // 15, so the range check alone rejects unknown bits: 16 fails.
    if (!keyCode || *keyCode == 0 || !modifiers) {
        return std::nullopt;
    }
    return Shortcut(*keyCode, *modifiers);
}

platform::Value::Dictionary Shortcut::dictionary() const {
    return {{keyCodeKey, platform::Value(static_cast<int64_t>(keyCode_))},
            {modifierFlagsKey, platform::Value(static_cast<int64_t>(modifierFlags_))}};
}

std::string Shortcut::keyName(uint32_t keyCode) {
    // Printable ASCII without the space, which gets its name from the table. The stored 0x6b "k"
    // is shown as "K".
    if (keyCode > 0x20 && keyCode < 0x7f) {
        char key = static_cast<char>(keyCode);
        if (key >= 'a' && key <= 'z') {
            key = static_cast<char>(key - 'a' + 'A');
        }
        return std::string(1, key);
    }
    if (keyCode >= keySymF1 && keyCode <= keySymF35) {
        return "F" + std::to_string(keyCode - keySymF1 + 1);
    }
    if (keyCode == keySymDelete) {
        return "Del";
    }
    for (const auto& [code, name] : namedKeys) {
        if (code == keyCode) {
            return name;
        }
    }
    // The longest result, "0x" with eight digits and the terminator, takes 11 of the 16 bytes.
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%X", static_cast<unsigned>(keyCode));
    return hex;
}

// The modifier order is fixed here and does not follow the bit order: control | shift with 0x6b
// gives "Ctrl+Shift+K".
std::string Shortcut::description() const {
    std::string text;
    if (modifierFlags_ & control) {
        text += "Ctrl+";
    }
    if (modifierFlags_ & alt) {
        text += "Alt+";
    }
    if (modifierFlags_ & shift) {
        text += "Shift+";
    }
    if (modifierFlags_ & super) {
        text += "Super+";
    }
    return text + keyName(keyCode_);
}

}  // namespace kx
