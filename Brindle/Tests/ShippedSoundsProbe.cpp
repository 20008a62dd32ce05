// Prints the file that each shipped sound resolves to for an executable at
// the given path, one "<text form><TAB><file>" line per sound ("-" when
// nothing resolves), so the install test can check the lookup the
// application makes without copying the application.
#include "Platform/Sound/RecordingSoundPlayer.hpp"
#include "Tovo/Sources/Util/SoundManager.hpp"

#include <iostream>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: " << argv[0] << " <executable path>\n";
        return 2;
    }
    const auto sounds = tovo::SoundManager::create({std::make_shared<platform::RecordingSoundPlayer>(),
                                                    tovo::SoundManager::defaultResourceFolder(argv[1]), std::nullopt,
                                                    "/nonexistent"});
    const auto files = sounds->fixedPlaySoundFiles();
    for (const auto& sound : tovo::Sound::fixedSounds()) {
        const auto found = files.find(sound);
        std::cout << sound.description() << '\t' << (found == files.end() ? "-" : found->second.string()) << '\n';
    }
    return 0;
}
