#pragma once

#include "Platform/Core/Value.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace kx {

// A key combination for a global hot key, kept in the settings as
//   {"keyCode": <X11 keysym>, "modifierFlags": <Shortcut::Modifier bits>}.
// The key is an X11 keysym so that the stored form does not depend on the
// keyboard's hardware codes: letters are stored as their lower-case keysym
// (0x61 "a" ... 0x7a "z"), digits and ASCII punctuation as their code point,
// function keys as XK_F1 (0xffbe) onwards, and so on. Modifier bits map to
// X11 masks: shift → ShiftMask, control → ControlMask, alt → Mod1Mask,
// super → Mod4Mask.
class Shortcut {
public:
    enum Modifier : uint32_t {
        shift = 1u << 0,
        control = 1u << 1,
        alt = 1u << 2,
        super = 1u << 3,
    };
    static constexpr uint32_t allModifiers = shift | control | alt | super;

    static constexpr const char* keyCodeKey = "keyCode";
    static constexpr const char* modifierFlagsKey = "modifierFlags";

    Shortcut(uint32_t keyCode, uint32_t modifierFlags);

    // None for an absent dictionary, a missing or non-integer entry, a key
    // code outside the keysym range, or modifier bits we do not know.
    static std::optional<Shortcut> fromDictionary(const std::optional<platform::Value::Dictionary>& dictionary);
    platform::Value::Dictionary dictionary() const;

    uint32_t keyCode() const { return keyCode_; }
    uint32_t modifierFlags() const { return modifierFlags_; }

    // What the user sees, e.g. "Ctrl+Alt+K" or "Shift+F5".
    std::string description() const;
    // The key alone, e.g. "K", "F5", "Space"; a hex code for keys without a
    // name of ours.
    static std::string keyName(uint32_t keyCode);

    friend bool operator==(const Shortcut&, const Shortcut&) = default;

private:
    uint32_t keyCode_;
    uint32_t modifierFlags_;
};

}  // namespace kx
