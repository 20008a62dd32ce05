/*
 * Holds the process-wide player behind a mutex and creates a recording one on first use. Setting
 * null empties the slot, so the next shared() call makes a fresh recording player; pointers handed
 * out earlier stay valid.
 */
#include "Platform/Sound/SoundPlayer.hpp"

#include "Platform/Sound/RecordingSoundPlayer.hpp"

#include <mutex>

namespace platform {

namespace {
std::mutex sharedMutex;
std::shared_ptr<SoundPlayer>& sharedSlot() {
    static std::shared_ptr<SoundPlayer> player;
    return player;
}
} // namespace

std::shared_ptr<SoundPlayer> SoundPlayer::shared() {
    std::lock_guard lock(sharedMutex);
    auto& slot = sharedSlot();
    if (!slot) {
        slot = std::make_shared<RecordingSoundPlayer>();
    }
    return slot;
}

void SoundPlayer::setShared(std::shared_ptr<SoundPlayer> player) {
    std::lock_guard lock(sharedMutex);
    sharedSlot() = std::move(player);
}

} // namespace platform
