#pragma once

#include <array>
#include <compare>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tovo {

// A feedback sound: nothing, the vibration, one of the twelve sounds shipped
// with the framework, a file of the user's sounds folder, or a system sound.
// Stored as its text form.
class Sound {
public:
    // Declaration order is the order of comparison.
    enum class Kind {
        none,
        vibrate,
        tock,
        beep,
        click,
        boing,
        beepDoub,
        beepDown,
        beepTinCan,
        deathStar,
        doorBell,
        dtmf,
        pop,
        squeakyToy,
        custom,
        system,
    };

    // The shipped file of a fixed sound.
    struct Resource {
        std::string_view name;
        std::string_view extension;
    };

    // The mark that tells a system sound's text form from a custom one.
    static constexpr std::string_view systemMark = "\u200B";

    Sound() = default;
    static Sound none() { return Sound(Kind::none, {}); }
    static Sound fixed(Kind kind);
    static Sound custom(std::string name) { return Sound(Kind::custom, std::move(name)); }
    static Sound system(std::string name) { return Sound(Kind::system, std::move(name)); }
    static Sound from(std::string_view text);
    // tock to squeakyToy.
    static const std::array<Sound, 12>& fixedSounds();

    Kind kind() const { return kind_; }
    // The name of a custom or system sound; empty otherwise.
    const std::string& name() const { return name_; }
    std::string description() const;
    std::optional<Resource> resource() const;
    size_t hash() const;

    friend bool operator==(const Sound&, const Sound&) = default;
    friend std::strong_ordering operator<=>(const Sound& lhs, const Sound& rhs);

private:
    Sound(Kind kind, std::string name) : kind_(kind), name_(std::move(name)) {}

    Kind kind_ = Kind::none;
    std::string name_;
};

}  // namespace tovo

template <>
struct std::hash<tovo::Sound> {
    size_t operator()(const tovo::Sound& sound) const { return sound.hash(); }
};
