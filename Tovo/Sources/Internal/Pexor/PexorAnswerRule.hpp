#pragma once

#include "Platform/Core/Data.hpp"
#include "Tovo/Sources/Transports/AnswerRule.hpp"

#include <functional>

namespace tovo {

// How a Pexor scanner's command answer stands among its readings. The
// scanner sends a reading, framed by STX and ETX, whenever it reads, also
// while a command waits: a reading is a frame of the reading path. The other
// bytes are the answer, once the command's own test (`Accepts`) takes them
// as they stand so far; a run of them that a reading cuts before that goes on
// to the reading path too.
class PexorAnswerRule : public AnswerRule {
public:
    using Accepts = std::function<bool(const platform::Data& answer)>;
    // Whether the reading path holds, ahead of the link's buffer, the front
    // of a reading that has not ended: for a driver that takes the link's
    // bytes into its own. Asked once, as the first bytes for the command
    // come.
    using ReadingOpen = std::function<bool()>;

    explicit PexorAnswerRule(Accepts accepts, ReadingOpen readingOpen = nullptr);

    std::optional<size_t> frameLength(std::span<const uint8_t> bytes) override;
    bool answers(const platform::Data& frame) override;
    bool cannotAnswer(std::span<const uint8_t> front) override;
    size_t openFrameStart(const platform::Data& buffer) override;

    // Whether bytes, read in order, end inside a reading: an STX came after
    // the last ETX. `before`: whether the stretch ahead of them did; bytes
    // without STX and ETX leave that as it was.
    static bool endsInsideReading(const platform::Data& bytes, bool before = false);

private:
    const Accepts accepts_;
    const ReadingOpen readingOpen_;
    // The first frame is the rest of a reading begun ahead of the link's
    // buffer: it ends with the first ETX.
    bool continuing_ = false;
    // The frame whose length was told last is a reading.
    bool reading_ = false;
};

}  // namespace tovo
