#pragma once

#include "Platform/Core/Error.hpp"

#include <atomic>
#include <string>

namespace tovo {

// A reader family whose keys cannot be read from the keyring (no secret
// service, a locked collection) falls back to a well-known key; without a
// word the user would see only a card that refuses it. The reason goes to
// the log once per start, not once per card: every card reads the keys again.
class UnreadableKeyringLog {
public:
    // `head` opens the line ("[tovo] [KT2]"), `fallback` names the key used
    // instead ("the factory key").
    UnreadableKeyringLog(std::string head, std::string fallback);

    // Logs the failure the first time; never a key, only the keyring's reason.
    void note(const platform::Error& error);
    // Logs the next failure again, as a new start would.
    void reset();

private:
    const std::string head_;
    const std::string fallback_;
    std::atomic<bool> logged_{false};
};

}  // namespace tovo
