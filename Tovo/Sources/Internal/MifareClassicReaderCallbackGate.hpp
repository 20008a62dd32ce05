#pragma once

#include <mutex>

namespace tovo {

// Lets one call of an operation's completion through: a driver that answers
// twice has effect once.
class MifareClassicReaderCallbackGate {
public:
    // True the first time only; any thread.
    bool pass() {
        std::lock_guard guard(lock_);
        if (hasCompleted_) {
            return false;
        }
        hasCompleted_ = true;
        return true;
    }

private:
    std::mutex lock_;
    bool hasCompleted_ = false;
};

}  // namespace tovo
