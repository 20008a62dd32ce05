#pragma once

#include "Kx/CarrowinFoundation/FolderWatcher.hpp"
#include "Platform/Sound/SoundPlayer.hpp"
#include "Tovo/Sources/Util/Sound.hpp"
#include "Tovo/Sources/Util/SoundOption.hpp"

#include <array>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace tovo {

// Plays sounds through the platform player, knows the file behind every
// sound and watches the user's sounds folder, keeping the manager's sound
// slots pointed at custom files that are renamed, moved away or deleted.
class SoundManager : public std::enable_shared_from_this<SoundManager> {
public:
    using SoundMap = std::map<SoundOption, Sound>;

    struct Configuration {
        // Nullptr: the process's player.
        std::shared_ptr<platform::SoundPlayer> player;
        // Where the shipped sounds lie; none: no fixed sound has a file.
        std::optional<std::filesystem::path> resourceFolder;
        // The sound theme's folder of counterparts of the system sounds;
        // none: no system sound has a file.
        std::optional<std::filesystem::path> systemSoundFolder;
        // Absent: <XDG_DATA_HOME>/Brindle/Sounds.
        std::optional<std::filesystem::path> soundFolder;
    };

    // A system sound and the file of the freedesktop sound theme that plays
    // for it (without ".oga"); empty where the theme has no clear counterpart.
    struct SystemSoundCounterpart {
        std::string_view name;
        std::string_view themeSound;
    };

    static constexpr uint32_t vibrateSystemSound = 1352;
    static constexpr std::string_view soundFolderContentChanged = "soundFolderContentChanged";
    static constexpr std::string_view soundOptionsChanged = "soundOptionsChanged";
    static const std::array<SystemSoundCounterpart, 30>& systemSoundCounterparts();

    // Where the shipped sounds are looked for, in order: share/brindle/sounds
    // in the parent of the executable's folder (an installed prefix, and the
    // build tree, which has the same layout), then brindle/sounds in every
    // system data folder.
    static std::vector<std::filesystem::path> resourceFolderCandidates(const std::filesystem::path& executable);
    // The first candidate folder of `executable` that exists; by default of
    // the running executable.
    static std::optional<std::filesystem::path> defaultResourceFolder(
        const std::optional<std::filesystem::path>& executable = std::nullopt);
    // The freedesktop theme's sounds/freedesktop/stereo in the first system
    // data folder that has it.
    static std::optional<std::filesystem::path> defaultSystemSoundFolder();

    static std::shared_ptr<SoundManager> create(Configuration configuration);
    // Created with the default resource and system sound folders.
    static std::shared_ptr<SoundManager> shared();
    // Plays nothing for no sound.
    static void play(const std::optional<Sound>& sound);

    SoundManager(const SoundManager&) = delete;
    SoundManager& operator=(const SoundManager&) = delete;

    // Ends the sound before it in every case.
    void play(const Sound& sound);

    std::filesystem::path soundFolderUrl() const;
    // Moves the watch to the new folder and re-reads it.
    void setSoundFolderUrl(std::filesystem::path folder);
    void reloadCustomSounds();
    void startWatchingSoundFolder();
    void importSoundFiles(const std::vector<std::filesystem::path>& files);

    // The manager's sound slots, read and written by the folder watcher.
    void setSoundsAccess(std::function<SoundMap()> read, std::function<void(const SoundMap&)> write);
    // One report of the folder watcher (public so the steps can be driven
    // without the file system's timing).
    void handleFolderEvent(const carrowin::FolderWatcher::Event& event);

    std::map<Sound, std::filesystem::path> fixedPlaySoundFiles() const;
    std::map<Sound, std::filesystem::path> customPlaySoundFiles() const;
    const std::shared_ptr<platform::SoundPlayer>& player() const { return player_; }

private:
    explicit SoundManager(Configuration configuration);
    void playerFinished(const std::filesystem::path& file, bool successfully);

    std::shared_ptr<platform::SoundPlayer> player_;
    mutable std::mutex mutex_;
    std::filesystem::path soundFolderUrl_;
    std::shared_ptr<carrowin::FolderWatcher> soundFolderWatcher_;
    std::map<Sound, std::filesystem::path> fixedPlaySoundFiles_;
    std::map<Sound, std::filesystem::path> customPlaySoundFiles_;
    std::function<SoundMap()> readSounds_;
    std::function<void(const SoundMap&)> writeSounds_;
};

}  // namespace tovo
