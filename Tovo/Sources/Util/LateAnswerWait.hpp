#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "Kx/CarrowinFoundation/DispatchHelpers.hpp"
#include "Platform/Core/Data.hpp"
#include "Platform/Core/Error.hpp"
#include "Tovo/Sources/TovoError.hpp"

namespace tovo {

// For a scanner whose answer is a bare ACK or NAK, with nothing that tells
// which command it answers: after a command timed out, its answer may still
// come, and would pass for the next command's. So the next command goes out
// only once the link has been quiet for `quietTime`, or once `bound` seconds
// have gone by for a scanner that keeps talking; the ACK and NAK bytes that
// come meanwhile are the late answer, and the driver drops them. Commands
// taken meanwhile go out after it, in their order. Used on the main queue;
// arrived() may come from any thread.
class LateAnswerWait {
public:
    static constexpr double quietTime = 0.5;

    void timedOut() { owed_ = true; }
    void answered() { owed_ = false; }
    // What a command came to: an answer settles what was owed, a time-out
    // leaves its answer owed, another failure changes nothing.
    void heard(const platform::Result<platform::Data>& result) {
        if (result) {
            answered();
        } else if (TovoError::is(result.error(), TovoErrorCode::deviceOperationTimeout)) {
            timedOut();
        }
    }
    void arrived() { ++arrivals_; }
    // A command timed out and no wait for its answer has begun yet.
    bool owed() const { return owed_.load(); }
    // A wait runs: the ACK and NAK bytes that come are late answers.
    bool waiting() const { return waiting_.load(); }

    // Runs `then` at once when no answer is owed and no wait runs, else once
    // the wait is over.
    static void beforeCommand(const std::shared_ptr<LateAnswerWait>& wait, double bound, std::function<void()> then) {
        if (wait->waiting_) {
            wait->queued_.push_back(std::move(then));
            return;
        }
        if (!wait->owed_) {
            then();
            return;
        }
        wait->owed_ = false;
        wait->waiting_ = true;
        wait->queued_.push_back(std::move(then));
        waitForQuiet(wait, bound, 0.0);
    }

    // Takes the ACK and NAK bytes out of `bytes` where they stand outside a
    // reading framed by STX and ETX (anywhere, unless `framed`); `inReading`
    // tells whether the bytes begin inside one. Returns how many were taken.
    static size_t dropAnswerBytes(platform::Data& bytes, bool framed, bool inReading) {
        platform::Data kept;
        size_t dropped = 0;
        for (const uint8_t byte : bytes) {
            if (framed && byte == 0x02) {
                inReading = true;
            } else if (framed && byte == 0x03) {
                inReading = false;
            } else if (!inReading && (byte == 0x06 || byte == 0x15)) {
                ++dropped;
                continue;
            }
            kept.append(byte);
        }
        if (dropped > 0) {
            bytes = std::move(kept);
        }
        return dropped;
    }

private:
    static void waitForQuiet(const std::shared_ptr<LateAnswerWait>& wait, double bound, double waited) {
        std::weak_ptr<LateAnswerWait> weakWait = wait;
        const uint64_t heard = wait->arrivals_;
        carrowin::after(quietTime, [weakWait, heard, bound, waited] {
            auto wait = weakWait.lock();
            if (!wait) {
                return;
            }
            const double total = waited + quietTime;
            if (wait->arrivals_ != heard && total < bound) {
                waitForQuiet(wait, bound, total);
                return;
            }
            wait->waiting_ = false;
            for (auto& then : std::exchange(wait->queued_, {})) {
                then();
            }
        });
    }

    std::atomic<bool> owed_{false};
    std::atomic<bool> waiting_{false};
    std::atomic<uint64_t> arrivals_{0};
    std::vector<std::function<void()>> queued_;
};

}  // namespace tovo
