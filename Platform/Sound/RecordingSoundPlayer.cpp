/*
 * Records sound requests under one mutex and keeps just enough state to act like a player with a
 * single current file. playFile stores the finish handler, and finishPlaying or stop ends the
 * file, with or without calling it.
 */
#include "Platform/Sound/RecordingSoundPlayer.hpp"

#include <system_error>

namespace platform {

void RecordingSoundPlayer::playSystemSound(uint32_t identifier) {
    std::lock_guard lock(mutex_);
    entries_.push_back({Entry::Kind::systemSound, identifier, {}});
}

Result<void> RecordingSoundPlayer::playFile(const std::filesystem::path& file, Finished finished) {
    std::lock_guard lock(mutex_);
    std::error_code error;
    // Either cause clears failNext_, so a missing file uses up the switch too. A file already
    // playing keeps its state and handler.
    if (failNext_ || !std::filesystem::is_regular_file(file, error)) {
        failNext_ = false;
        return std::unexpected(Error(std::string(errorDomain), cannotOpen, "cannot open " + file.string()));
    }
    entries_.push_back({Entry::Kind::file, 0, file});
    playing_ = true;
    // Overwrites the handler of a replaced file without calling it.
    finished_ = std::move(finished);
    return {};
}

void RecordingSoundPlayer::stop() {
    std::lock_guard lock(mutex_);
    entries_.push_back({Entry::Kind::stop, 0, {}});
    playing_ = false;
    finished_ = nullptr;
}

bool RecordingSoundPlayer::isPlaying() const {
    std::lock_guard lock(mutex_);
    return playing_;
}

std::vector<RecordingSoundPlayer::Entry> RecordingSoundPlayer::entries() const {
    std::lock_guard lock(mutex_);
    return entries_;
}

void RecordingSoundPlayer::clear() {
    std::lock_guard lock(mutex_);
    entries_.clear();
}

void RecordingSoundPlayer::failNextFile() {
    std::lock_guard lock(mutex_);
    failNext_ = true;
}

void RecordingSoundPlayer::finishPlaying(bool successfully) {
    Finished finished;
    {
        std::lock_guard lock(mutex_);
        if (!playing_) {
            return;
        }
        playing_ = false;
        finished = std::move(finished_);
    }
    // Called after the mutex is released, because a handler that starts the next file would
    // otherwise deadlock on it.
    if (finished) {
        finished(successfully);
    }
}

} // namespace platform
