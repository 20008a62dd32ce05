#pragma once

#include "Platform/Core/Data.hpp"

#include <functional>
#include <vector>

namespace tovo::peers {

// Where a peer's sends go when its own link does not carry them. A caller
// that drives the peer by hand (its receive()) gets back what the peer sent
// meanwhile, one entry per send; otherwise the peer's `output`, when set,
// carries them over another link, also what the peer sends unasked.
class PeerSends {
public:
    using Output = std::function<void(const platform::Data&)>;

    // Runs `feed` and returns what the peer sent while it ran.
    template <typename Feed>
    std::vector<platform::Data> collect(Feed&& feed) {
        std::vector<platform::Data> answers;
        Collecting collecting{answers_, &answers};
        feed();
        return answers;
    }

    // Takes the bytes for the collecting caller, else for `output` when there
    // is one; false: the peer's own link carries them.
    bool divert(const platform::Data& bytes, const Output* output) {
        if (answers_) {
            answers_->push_back(bytes);
            return true;
        }
        if (output && *output) {
            (*output)(bytes);
            return true;
        }
        return false;
    }

private:
    // Restores the caller collecting before, should `feed` throw too.
    struct Collecting {
        Collecting(std::vector<platform::Data>*& slot, std::vector<platform::Data>* answers)
            : slot(slot), outer(slot) {
            slot = answers;
        }
        ~Collecting() { slot = outer; }
        Collecting(const Collecting&) = delete;
        Collecting& operator=(const Collecting&) = delete;
        std::vector<platform::Data>*& slot;
        std::vector<platform::Data>* outer;
    };

    std::vector<platform::Data>* answers_ = nullptr;
};

}  // namespace tovo::peers
