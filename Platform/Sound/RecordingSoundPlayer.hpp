#pragma once

#include "Platform/Sound/SoundPlayer.hpp"

#include <mutex>
#include <optional>
#include <vector>

namespace platform {

// Plays nothing and keeps every request, so tests can see what would have
// sounded and in which order. A file counts as playing until it is stopped,
// replaced or finished through finishPlaying().
class RecordingSoundPlayer final : public SoundPlayer {
public:
    struct Entry {
        enum class Kind { systemSound, file, stop };
        Kind kind;
        uint32_t identifier = 0;
        std::filesystem::path file;
        friend bool operator==(const Entry&, const Entry&) = default;
    };

    RecordingSoundPlayer() = default;

    void playSystemSound(uint32_t identifier) override;
    Result<void> playFile(const std::filesystem::path& file, Finished finished) override;
    void stop() override;
    bool isPlaying() const override;

    std::vector<Entry> entries() const;
    void clear();
    // The next playFile fails with cannotOpen (and is not recorded).
    void failNextFile();
    // Ends the playing file as the audio device would, calling its handler.
    void finishPlaying(bool successfully);

private:
    mutable std::mutex mutex_;
    std::vector<Entry> entries_;
    bool failNext_ = false;
    bool playing_ = false;
    Finished finished_;
};

} // namespace platform
