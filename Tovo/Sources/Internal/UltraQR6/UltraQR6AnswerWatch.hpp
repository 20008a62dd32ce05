#pragma once

#include "Platform/Core/Data.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

namespace tovo {

class Transport;

// What arrives while a Glacio Ultra-QR6 command waits for its answer line.
// With constant reading on, the reader sends its tag batches (a "$:" line for
// each tag, whose code is "22", closed by the line "$:080000") as it reads,
// also while a command waits. A tag line is no answer, and the closing line,
// which reads like a good answer, never is one: both go on to the link's
// receive buffer as they come, in their place, for the driver's reading path,
// and so does every byte that begins no "$:" line here (the rest of a line
// whose front the buffer holds, line ends between lines). The command's
// answer is the first other "$:" line that ends whole. A request that sees
// each delivery on its own hands them to take(). Thread-safe.
class UltraQR6AnswerWatch {
public:
    explicit UltraQR6AnswerWatch(std::weak_ptr<Transport> link);

    // Takes one delivery; true once the answer line has ended. What comes
    // after it goes on to the reading path.
    bool take(const platform::Data& delivered);
    // The answer line with its CR LF.
    platform::Data answer() const;
    // The "$:" line that was waiting here, neither answer nor batch line yet,
    // when the command ended without its answer.
    platform::Data unendedLine() const;

    // A tag line or the closing line of a batch, told by its front.
    static bool isBatchLine(const platform::Data& line);

private:
    enum class Place {
        // In front of a line, or between its line ends.
        lineStart,
        // Inside a line whose bytes go on as they come.
        goingOn,
        // Inside a "$:" line begun here, which waits until its LF.
        waiting,
    };

    // Sorts the bytes from `at` on, up to the next decision; returns where
    // it stopped. mutex_ held.
    size_t sort(const platform::Data& delivered, size_t at, platform::Data& onward);

    const std::weak_ptr<Transport> link_;
    mutable std::mutex mutex_;
    Place place_ = Place::lineStart;
    // The waiting line.
    platform::Data line_;
    bool done_ = false;
    platform::Data answer_;
};

}  // namespace tovo
