/*
 * Plays feedback sounds by looking up their files in two maps: one for the shipped and system
 * sounds, filled at construction, and one for the user's sound folder. A watcher on that folder
 * calls handleFolderEvent(), which refreshes the second map and, when a file was moved or removed,
 * updates the sound options that named it through the functions given to setSoundsAccess(). mutex_
 * guards the maps, the folder path, the watcher and those functions; it is released before the
 * player, the functions or notification observers are called. Managers are made with create(), as
 * the watcher needs a shared owner.
 */
#include "Tovo/Sources/Util/SoundManager.hpp"

#include "Kx/CarrowinFoundation/FileManager.hpp"
#include "Platform/NotificationCenter/NotificationCenter.hpp"
#include "Tovo/Sources/Util/TovoLog.hpp"

#include <algorithm>
#include <cstdlib>
#include <set>
#include <system_error>

namespace tovo {

namespace {
// An empty XDG_DATA_HOME counts as unset. HOME is tried next, and /tmp stands in when there is no
// HOME either.
std::filesystem::path defaultSoundFolder() {
    if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data) {
        return std::filesystem::path(data) / "Brindle" / "Sounds";
    }
    const char* home = std::getenv("HOME");
    return std::filesystem::path(home ? home : "/tmp") / ".local" / "share" / "Brindle" / "Sounds";
}

// Only the last extension goes: "a.b.wav" gives "a.b". This is the name a custom sound is known
// by.
std::string baseName(const std::filesystem::path& file) { return file.stem().string(); }

std::optional<std::filesystem::path> firstFolder(const std::vector<std::filesystem::path>& candidates) {
    for (const auto& folder : candidates) {
        // With an error code the check does not throw; a folder that is missing or cannot be
        // examined is passed over, and the next candidate is tried.
        std::error_code error;
        if (std::filesystem::is_directory(folder, error)) {
            return folder;
        }
    }
    return std::nullopt;
}
}  // namespace

// Only clear counterparts by the theme's naming: completions, failures,
// warnings, attention and message sounds. The rest stay without a file and log
// "not found" when played.
const std::array<SoundManager::SystemSoundCounterpart, 30>& SoundManager::systemSoundCounterparts() {
    // The left name is the one a system sound carries, the right one the theme's file without its
    // extension. An empty right side marks a sound without a counterpart, which the constructor
    // skips.
    static const std::array<SystemSoundCounterpart, 30> table{{
        {"3rd_party_critical", "dialog-warning"},
        {"DeviceShutdown", ""},
        {"Doorbell", "bell"},
        {"Earinteraction_Complete", "complete"},
        {"NFCCardComplete", "complete"},
        {"NavigationGenericManeuver", ""},
        {"PINSubmit_AX", ""},
        {"PaymentReceived", "complete"},
        {"PaymentReceivedFailure", "dialog-error"},
        {"RemoteAttentionRequest_Alert", "window-attention"},
        {"SIMToolkitCallDropped", ""},
        {"SIMToolkitGeneralBeep", "bell"},
        {"SIMToolkitNegativeACK", "dialog-error"},
        {"SIMToolkitPositiveACK", "complete"},
        {"Swish", ""},
        {"WebcamStart", ""},
        {"acknowledgment_received", "complete"},
        {"ct-keytone2", ""},
        {"health_notification", "dialog-information"},
        {"jbl_ambiguous", ""},
        {"jbl_no_match", ""},
        {"multiway_invitation", "phone-incoming-call"},
        {"nfc_scan_complete", "complete"},
        {"nfc_scan_failure", "dialog-error"},
        {"payment_success", "complete"},
        {"shake", ""},
        {"short_low_high", ""},
        {"sms-received4", "message-new-instant"},
        {"sms-received5", "message-new-instant"},
        {"tweet_sent", ""},
    }};
    return table;
}

std::vector<std::filesystem::path> SoundManager::resourceFolderCandidates(const std::filesystem::path& executable) {
    // The folder beside the program's own bin comes first, so it wins over the system's:
    // /opt/app/bin/tool looks under /opt/app/share before the system data folders.
    std::vector<std::filesystem::path> folders{executable.parent_path().parent_path() / "share" / "brindle" / "sounds"};
    for (const auto& data : carrowin::FileManager::systemDataFolders()) {
        folders.push_back(data / "brindle" / "sounds");
    }
    return folders;
}

std::optional<std::filesystem::path> SoundManager::defaultResourceFolder(
    const std::optional<std::filesystem::path>& executable) {
    if (executable) {
        return firstFolder(resourceFolderCandidates(*executable));
    }
    std::error_code error;
    // On Linux this link names the running program's file. Where it cannot be read there is no
    // starting point, so no folder is returned.
    const auto running = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) {
        return std::nullopt;
    }
    return firstFolder(resourceFolderCandidates(running));
}

std::optional<std::filesystem::path> SoundManager::defaultSystemSoundFolder() {
    std::vector<std::filesystem::path> candidates;
    for (const auto& data : carrowin::FileManager::systemDataFolders()) {
        candidates.push_back(data / "sounds" / "freedesktop" / "stereo");
    }
    return firstFolder(candidates);
}

// The watcher's callback needs weak_from_this(), which yields nothing until a shared_ptr owns the
// object, so loading and watching start here and not in the constructor.
std::shared_ptr<SoundManager> SoundManager::create(Configuration configuration) {
    auto manager = std::shared_ptr<SoundManager>(new SoundManager(std::move(configuration)));
    manager->reloadCustomSounds();
    manager->startWatchingSoundFolder();
    return manager;
}

std::shared_ptr<SoundManager> SoundManager::shared() {
    // Built once, on first use, even when several threads ask at the same time. Only the two
    // read-only folders are set here; the constructor has fallbacks for the player and the user's
    // folder.
    static const auto manager = [] {
        Configuration configuration;
        configuration.resourceFolder = defaultResourceFolder();
        configuration.systemSoundFolder = defaultSystemSoundFolder();
        return create(std::move(configuration));
    }();
    return manager;
}

void SoundManager::play(const std::optional<Sound>& sound) {
    // Without a sound nothing happens, and the shared manager is not even created.
    if (sound) {
        shared()->play(*sound);
    }
}

SoundManager::SoundManager(Configuration configuration)
    : player_(configuration.player ? configuration.player : platform::SoundPlayer::shared()),
      soundFolderUrl_(configuration.soundFolder.value_or(defaultSoundFolder())) {
    std::error_code error;
    if (configuration.resourceFolder) {
        for (const auto& sound : Sound::fixedSounds()) {
            const auto resource = sound.resource();
            // resource is used unchecked because each of the twelve fixed sounds has a file in its
            // table row. Example: the tock becomes "tock.wav" in the resource folder.
            const auto file = *configuration.resourceFolder /
                              (std::string(resource->name) + "." + std::string(resource->extension));
            // Only files that exist are entered, so a sound without one ends in play()'s "not
            // found" line.
            if (std::filesystem::exists(file, error)) {
                fixedPlaySoundFiles_[sound] = file;
            }
        }
    }
    if (configuration.systemSoundFolder) {
        for (const auto& [name, themeSound] : systemSoundCounterparts()) {
            if (themeSound.empty()) {
                continue;
            }
            const auto file = *configuration.systemSoundFolder / (std::string(themeSound) + ".oga");
            if (std::filesystem::exists(file, error)) {
                // The key is the system sound's name, not the theme's: "Doorbell" leads to
                // bell.oga. Several names may share one file, as "sms-received4" and
                // "sms-received5" do.
                fixedPlaySoundFiles_[Sound::system(std::string(name))] = file;
            }
        }
    }
}

void SoundManager::play(const Sound& sound) {
    // Stopping comes before the kind is looked at, so a new sound replaces the running one and
    // playing none simply silences it.
    if (player_->isPlaying()) {
        player_->stop();
    }
    if (sound.kind() == Sound::Kind::none) {
        return;
    }
    if (sound.kind() == Sound::Kind::vibrate) {
        player_->playSystemSound(vibrateSystemSound);
        return;
    }
    std::optional<std::filesystem::path> file;
    {
        // The path is copied out under the lock, so the file check, the player and the log run
        // without it. A reload may then replace the map without touching this call's path.
        std::lock_guard lock(mutex_);
        if (auto found = fixedPlaySoundFiles_.find(sound); found != fixedPlaySoundFiles_.end()) {
            file = found->second;
        } else if (auto custom = customPlaySoundFiles_.find(sound); custom != customPlaySoundFiles_.end()) {
            file = custom->second;
        }
    }
    if (!file) {
        log("[tovo] sound " + sound.description() + " not found");
        return;
    }
    std::error_code error;
    // The file may have gone since the map was filled.
    if (!std::filesystem::exists(*file, error)) {
        log("[tovo] sound file " + file->string() + " not found");
        return;
    }
    // The player's callback holds the manager weakly, so a sound still playing does not keep it
    // alive; if the manager is gone by the end, the outcome is not logged.
    std::weak_ptr<SoundManager> weakSelf = weak_from_this();
    auto played = player_->playFile(*file, [weakSelf, path = *file](bool successfully) {
        if (auto self = weakSelf.lock()) {
            self->playerFinished(path, successfully);
        }
    });
    if (!played) {
        log("[tovo] failed to play " + sound.description() + " (" + file->string() + "): " + played.error().message());
    }
}

void SoundManager::playerFinished(const std::filesystem::path& file, bool successfully) {
    log("[tovo] [sound] " + file.filename().string() + ": played = " + (successfully ? "true" : "false"));
}

std::filesystem::path SoundManager::soundFolderUrl() const {
    std::lock_guard lock(mutex_);
    return soundFolderUrl_;
}

void SoundManager::setSoundFolderUrl(std::filesystem::path folder) {
    {
        // The lock covers only the assignment, as both calls below take mutex_ themselves. The new
        // path must be stored first, because each of them reads it back through soundFolderUrl().
        std::lock_guard lock(mutex_);
        soundFolderUrl_ = std::move(folder);
    }
    reloadCustomSounds();
    startWatchingSoundFolder();
}

// Lists the folder without the lock, then compares the paths with those held and swaps the map
// only if they differ. Called at creation, on a folder change and on each folder event.
void SoundManager::reloadCustomSounds() {
    const auto folder = soundFolderUrl();
    std::error_code error;
    std::filesystem::directory_iterator entries(folder, error);
    if (error) {
        return;
    }
    std::set<std::string> fixedNames;
    std::vector<std::filesystem::path> taken;
    {
        std::lock_guard lock(mutex_);
        for (const auto& [sound, file] : fixedPlaySoundFiles_) {
            // These include the theme files behind system sounds. With beep.wav in the resource
            // folder, a user's beep.mp3 is left out of the custom sounds.
            fixedNames.insert(baseName(file));
        }
    }
    for (const auto& entry : entries) {
        const auto& path = entry.path();
        // Hidden files are not offered as sounds.
        if (path.filename().string().starts_with(".")) {
            continue;
        }
        if (!fixedNames.contains(baseName(path))) {
            taken.push_back(path);
        }
    }
    std::vector<std::string> newFiles;
    for (const auto& file : taken) {
        newFiles.push_back(file.string());
    }
    // Directory order is unspecified and the map runs by sound name, so both lists are sorted
    // before they are compared.
    std::sort(newFiles.begin(), newFiles.end());
    {
        std::lock_guard lock(mutex_);
        std::vector<std::string> currentFiles;
        for (const auto& [sound, file] : customPlaySoundFiles_) {
            currentFiles.push_back(file.string());
        }
        std::sort(currentFiles.begin(), currentFiles.end());
        // The same paths again mean nothing to announce, so events that leave the list as it was
        // cause no notification.
        if (currentFiles == newFiles) {
            return;
        }
        // Clearing and refilling happen under the lock that also covered the comparison, so play()
        // cannot see a half-filled map.
        customPlaySoundFiles_.clear();
        for (const auto& file : taken) {
            customPlaySoundFiles_[Sound::custom(baseName(file))] = file;
        }
    }
    // Posted after the lock is released, so an observer may ask for customPlaySoundFiles()
    // straight away.
    platform::NotificationCenter::defaultCenter().post(std::string(soundFolderContentChanged));
}

void SoundManager::startWatchingSoundFolder() {
    // The manager holds the watcher, so a strong capture here would make a cycle and neither would
    // be freed.
    std::weak_ptr<SoundManager> weakSelf = weak_from_this();
    auto watcher = carrowin::FolderWatcher::create(soundFolderUrl(), [weakSelf](const carrowin::FolderWatcher::Event& event) {
        if (auto self = weakSelf.lock()) {
            self->handleFolderEvent(event);
        }
    });
    std::lock_guard lock(mutex_);
    soundFolderWatcher_ = std::move(watcher);
}

void SoundManager::setSoundsAccess(std::function<SoundMap()> read, std::function<void(const SoundMap&)> write) {
    // Both functions change under one lock, so handleFolderEvent() copies out a matching pair.
    std::lock_guard lock(mutex_);
    readSounds_ = std::move(read);
    writeSounds_ = std::move(write);
}

void SoundManager::handleFolderEvent(const carrowin::FolderWatcher::Event& event) {
    using Kind = carrowin::FolderWatcher::Event::Kind;
    // Each event refreshes the map; only a move or a removal goes on to the options, since other
    // changes leave the stored names valid.
    reloadCustomSounds();
    if (event.kind != Kind::moved && event.kind != Kind::removed) {
        return;
    }
    std::function<SoundMap()> read;
    std::function<void(const SoundMap&)> write;
    std::filesystem::path folder;
    {
        // Copied out so that read and write run without the lock and may call back into the
        // manager.
        std::lock_guard lock(mutex_);
        read = readSounds_;
        write = writeSounds_;
        folder = soundFolderUrl_;
    }
    if (!read || !write) {
        return;
    }
    const auto oldName = baseName(event.url);
    for (const auto option : allSoundOptions()) {
        // Read afresh for each option, so each pass builds on what the one before it wrote.
        auto sounds = read();
        const auto found = sounds.find(option);
        // The kind is compared as well as the name, so a system sound with the same name as the
        // file is left alone.
        if (found == sounds.end() || found->second.kind() != Sound::Kind::custom || found->second.name() != oldName) {
            continue;
        }
        // Renamed within the folder, ding.wav to dong.wav, the option follows to the custom sound
        // "dong". Moved elsewhere or removed, the option loses its entry.
        if (event.kind == Kind::moved && event.to && event.to->parent_path() == folder) {
            found->second = Sound::custom(baseName(*event.to));
        } else {
            sounds.erase(found);
        }
        write(sounds);
        // Sent once per changed option: two options that used the file give two writes and two
        // notifications.
        platform::NotificationCenter::defaultCenter().post(std::string(soundOptionsChanged));
    }
}

void SoundManager::importSoundFiles(const std::vector<std::filesystem::path>& files) {
    const auto folder = soundFolderUrl();
    std::error_code error;
    // Creates missing parents too; an existing folder is no error.
    std::filesystem::create_directories(folder, error);
    for (const auto& file : files) {
        // An existing file of the same name is kept, as copy_options::none refuses to overwrite.
        // The error is not reported, and the remaining files are still tried. The map is not
        // touched here; it changes at the next reloadCustomSounds().
        std::filesystem::copy_file(file, folder / file.filename(), std::filesystem::copy_options::none, error);
    }
}

std::map<Sound, std::filesystem::path> SoundManager::fixedPlaySoundFiles() const {
    // The copy is made under the lock, so the caller can walk it freely while the manager goes on
    // working.
    std::lock_guard lock(mutex_);
    return fixedPlaySoundFiles_;
}

std::map<Sound, std::filesystem::path> SoundManager::customPlaySoundFiles() const {
    // A snapshot: a later reload does not change the map the caller holds.
    std::lock_guard lock(mutex_);
    return customPlaySoundFiles_;
}

}  // namespace tovo
