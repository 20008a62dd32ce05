/*
 * Converts sound slots to and from their text names and lists them in declaration order; names
 * match exactly, case included, and any other text gives no slot.
 */
#include "Tovo/Sources/Util/SoundOption.hpp"

namespace tovo {

std::string_view rawValue(SoundOption option) {
    return option == SoundOption::scan ? "scan" : "tagPresented";
}

std::optional<SoundOption> soundOption(std::string_view rawValue) {
    if (rawValue == "scan") {
        return SoundOption::scan;
    }
    if (rawValue == "tagPresented") {
        return SoundOption::tagPresented;
    }
    return std::nullopt;
}

const std::array<SoundOption, 2>& allSoundOptions() {
    static const std::array<SoundOption, 2> all{SoundOption::scan, SoundOption::tagPresented};
    return all;
}

}  // namespace tovo
