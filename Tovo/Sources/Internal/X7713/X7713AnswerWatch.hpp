#pragma once

#include "Platform/Core/Data.hpp"
#include "Tovo/Sources/Internal/X7713/FrameX7713.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace tovo {

class Transport;

// What arrives while a command to an X7713 module waits for its answer. The
// module sends frames of its own (its tag reports) whenever it reads, also
// while a command waits: only the first frame with the command's code that
// begins here answers it. Every other frame goes on to the link's receive
// buffer as it comes, in its place, for the driver's reading path: first the
// rest of a frame whose front the buffer held, then each frame once it is
// whole, or as soon as its command code tells that it is no answer. What
// follows the answer goes on as it is. Bytes here that begin no frame are
// dropped and counted. A request that sees each delivery on its own hands
// them to take(). Thread-safe.
class X7713AnswerWatch {
public:
    // The link's receive buffer, read once, at the first delivery.
    using ReadBuffer = std::function<platform::Data()>;

    X7713AnswerWatch(std::weak_ptr<Transport> link, uint8_t code, ReadBuffer readBuffer);

    // Takes one delivery; true once the answer has come.
    bool take(const platform::Data& delivered);
    std::optional<FrameX7713> answer() const;
    // The bytes dropped here that begin no frame.
    size_t dropped() const;
    // The front of a frame that may still be the answer, kept here: lost
    // when the command ends without its answer.
    size_t waiting() const;

    // Where the frame that `buffer` ends inside begins: its size when it
    // ends with a whole frame or bytes that begin none.
    static size_t openFrameStart(const platform::Data& buffer);

private:
    const std::weak_ptr<Transport> link_;
    const uint8_t code_;
    ReadBuffer readBuffer_;
    mutable std::mutex mutex_;
    bool asked_ = false;
    // The bytes not sorted yet, from the frame still arriving on; the first
    // `passed_` of them are in the receive buffer already.
    platform::Data pending_;
    size_t passed_ = 0;
    size_t dropped_ = 0;
    bool done_ = false;
    std::optional<FrameX7713> answer_;
};

}  // namespace tovo
