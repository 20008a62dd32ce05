/*
 * Maps a sound to and from its text form and finds the shipped file behind it. What is known of
 * the fixed sounds comes from fixedEntries, which from() searches by text and description() and
 * resource() index by kind; custom and system sounds carry a name instead. Hash and order use kind
 * and name, as equality does, so a sound can key hashed and ordered containers alike.
 */
#include "Tovo/Sources/Util/Sound.hpp"

#include <functional>

namespace tovo {

namespace {
// A row's place in the table must equal the number of its kind, as lookups index by the cast kind;
// an empty resource means the sound has no file.
struct FixedEntry {
    Sound::Kind kind;
    std::string_view text;
    std::string_view resource;
    std::string_view extension;
};

// Every sound but custom and system, in declaration order. The shipped
// files are the WAVs that Tovo/Sounds/MakeSounds.cpp synthesises.
constexpr std::array<FixedEntry, 14> fixedEntries{{
    {Sound::Kind::none, "None", {}, {}},
    {Sound::Kind::vibrate, "Vibrate", {}, {}},
    {Sound::Kind::tock, "Tock", "tock", "wav"},
    {Sound::Kind::beep, "Beep", "beep", "wav"},
    {Sound::Kind::click, "Click", "click", "wav"},
    {Sound::Kind::boing, "Boing", "Boing", "wav"},
    {Sound::Kind::beepDoub, "Beep doub", "Beep doub", "wav"},
    {Sound::Kind::beepDown, "Beep down", "Beep down", "wav"},
    {Sound::Kind::beepTinCan, "Beep tin can", "Beep tin can", "wav"},
    {Sound::Kind::deathStar, "Death Star alarm", "Death Star alarm", "wav"},
    {Sound::Kind::doorBell, "Door bell up-down", "Door bell up-down", "wav"},
    {Sound::Kind::dtmf, "DTMF doing", "Dtmf doing", "wav"},
    {Sound::Kind::pop, "Pop doing", "Pop doing", "wav"},
    {Sound::Kind::squeakyToy, "Squeaky toy", "Squeaky toy", "wav"},
}};
}  // namespace

Sound Sound::fixed(Kind kind) {
    // These two need a name, which a kind alone does not give, and have no row in the table.
    if (kind == Kind::custom || kind == Kind::system) {
        return none();
    }
    return Sound(kind, {});
}

Sound Sound::from(std::string_view text) {
    // Fixed texts win: "Beep" gives the beep, not a custom sound of that name. After them a
    // trailing mark makes a system sound, and the rest is custom.
    for (const auto& entry : fixedEntries) {
        if (entry.text == text) {
            return Sound(entry.kind, {});
        }
    }
    if (text.ends_with(systemMark)) {
        text.remove_suffix(systemMark.size());
        return system(std::string(text));
    }
    return custom(std::string(text));
}

const std::array<Sound, 12>& Sound::fixedSounds() {
    static const std::array<Sound, 12> sounds = [] {
        std::array<Sound, 12> result;
        for (size_t index = 0; index < result.size(); ++index) {
            // Skips none and vibrate: index 0 takes row 2, tock, and index 11 takes row 13,
            // squeakyToy.
            result[index] = Sound(fixedEntries[index + 2].kind, {});
        }
        return result;
    }();
    return sounds;
}

std::string Sound::description() const {
    switch (kind_) {
    case Kind::custom: return name_;
    case Kind::system: return name_ + std::string(systemMark);
    default: return std::string(fixedEntries[static_cast<size_t>(kind_)].text);
    }
}

std::optional<Sound::Resource> Sound::resource() const {
    if (kind_ == Kind::custom || kind_ == Kind::system) {
        return std::nullopt;
    }
    const auto& entry = fixedEntries[static_cast<size_t>(kind_)];
    if (entry.resource.empty()) {
        return std::nullopt;
    }
    return Resource{entry.resource, entry.extension};
}

size_t Sound::hash() const {
    // Adding the kind keeps a custom and a system sound of the same name apart.
    return std::hash<std::string>{}(name_) * 31 + static_cast<size_t>(kind_);
}

std::strong_ordering operator<=>(const Sound& lhs, const Sound& rhs) {
    if (auto order = lhs.kind_ <=> rhs.kind_; order != 0) {
        return order;
    }
    return lhs.name_.compare(rhs.name_) <=> 0;
}

}  // namespace tovo
