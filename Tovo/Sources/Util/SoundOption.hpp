/*
 * Declares the sound slots with their conversion to text, the fallible conversion back and their
 * list.
 */
#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace tovo {

// The manager's sound slots.
enum class SoundOption { scan, tagPresented };

std::string_view rawValue(SoundOption option);
std::optional<SoundOption> soundOption(std::string_view rawValue);
const std::array<SoundOption, 2>& allSoundOptions();

}  // namespace tovo
