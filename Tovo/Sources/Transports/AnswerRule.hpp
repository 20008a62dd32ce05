#pragma once

#include "Platform/Core/Data.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace tovo {

// How a family's bytes cut into frames, and which frame answers the command
// in flight. A request that carries one leaves the rest to its link: the link
// hands the answering frame to the request and every other byte, ahead of it
// and behind it, in this arrival and later ones, to the reading path in its
// place (see Transport::receive()). A rule belongs to one request and may
// keep what it learnt of the frames it was shown.
class AnswerRule {
public:
    virtual ~AnswerRule() = default;

    // The length of the frame that `bytes` begins with, once it is whole;
    // none while more bytes must come. Bytes that begin no frame make a frame
    // of their own (up to where the next one may begin), so that every byte
    // lands in one. Never 0.
    virtual std::optional<size_t> frameLength(std::span<const uint8_t> bytes) = 0;
    // Whether `frame`, whole, is the command's answer.
    virtual bool answers(const platform::Data& frame) = 0;
    // Whether the front of a frame still arriving tells already that it is no
    // answer: its bytes then go on as they come instead of waiting for its
    // end.
    virtual bool cannotAnswer(std::span<const uint8_t> /*front*/) { return false; }
    // Where the frame that `buffer`, the reading path's bytes, ends inside
    // begins: its size when the buffer ends between frames. The rest of that
    // frame, when it comes, goes on to the reading path and is never the
    // answer. By default the buffer is cut into frames from its front.
    virtual size_t openFrameStart(const platform::Data& buffer);
    // Whether the frames cut here are the reading path's own: without them a
    // frame whose front the buffer held may still be the answer. False for a
    // rule whose frames are only its answers (and each other byte a frame
    // of one).
    virtual bool continuesOpenFrame() const { return true; }

    AnswerRule() = default;
    AnswerRule(const AnswerRule&) = delete;
    AnswerRule& operator=(const AnswerRule&) = delete;
};

// Sorts what arrives for one attempt of a request by its rule: the bytes the
// reading path gets, in order, and the answer once it came. Not thread-safe:
// its link holds one under a lock.
class AnswerTaker {
public:
    // `buffer`: the reading path's bytes as the attempt takes its first
    // arrival.
    AnswerTaker(AnswerRule& rule, const platform::Data& buffer);

    // Takes one arrival; what goes on to the reading path is appended to
    // `onward`. True once the answer has come: every byte after it is in
    // `onward` then, and the taker takes no more.
    bool take(const platform::Data& arrival, platform::Data& onward);
    // The attempt ends without its answer: the bytes held here go on.
    void end(platform::Data& onward);
    bool answered() const { return answered_; }
    const platform::Data& answer() const { return answer_; }
    // Bytes held, waiting for the end of their frame.
    size_t held() const { return pending_.size() - passed_; }

private:
    AnswerRule& rule_;
    // Bytes from the front of the frame still arriving on; the first
    // `passed_` of them are on the reading path already.
    platform::Data pending_;
    size_t passed_ = 0;
    bool answered_ = false;
    platform::Data answer_;
};

}  // namespace tovo
