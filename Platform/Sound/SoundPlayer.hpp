#pragma once

#include "Platform/Core/Error.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>

namespace platform {

// Plays short feedback sounds: numbered system sounds and audio files. The
// application installs a backend on the desktop's audio; tests and headless
// runs keep the recording backend, which plays nothing.
class SoundPlayer {
public:
    static constexpr std::string_view errorDomain = "platform.SoundPlayer";
    enum ErrorCode : int64_t {
        // The file is missing or not an audio file the backend can decode.
        cannotOpen = 1,
    };

    // Called once when a file finishes (true) or fails while playing (false),
    // not when it is stopped.
    using Finished = std::function<void(bool successfully)>;

    virtual ~SoundPlayer() = default;
    SoundPlayer(const SoundPlayer&) = delete;
    SoundPlayer& operator=(const SoundPlayer&) = delete;

    virtual void playSystemSound(uint32_t identifier) = 0;
    // Starts the file; one file plays at a time, a new one replaces the last.
    virtual Result<void> playFile(const std::filesystem::path& file, Finished finished) = 0;
    virtual void stop() = 0;
    virtual bool isPlaying() const = 0;

    // The process's player: the recording backend until another is set.
    static std::shared_ptr<SoundPlayer> shared();
    static void setShared(std::shared_ptr<SoundPlayer> player);

protected:
    SoundPlayer() = default;
};

} // namespace platform
