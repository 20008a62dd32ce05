#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "Kx/CarrowinFoundation/DispatchHelpers.hpp"
#include "Kx/CarrowinFoundation/TimeoutHandler.hpp"
#include "Platform/Dispatch/DispatchQueue.hpp"
#include "Platform/Core/Data.hpp"
#include "Platform/Core/Error.hpp"
#include "Tovo/Sources/TovoError.hpp"
#include "Tovo/Sources/Transports/Transport.hpp"

namespace tovo {

// For a link whose answers carry nothing that tells which command they
// answer (a bare ACK or NAK, a line with a return code): after a command
// timed out, its answer may still come, and would pass for the next
// command's. So the next command goes out only once the link has been quiet
// for `quietTime`, or once `bound` seconds have gone by for a device that
// keeps talking; the late answer that comes meanwhile is the driver's to drop,
// and what breaks the quiet is what the driver counts with arrived(). The
// commands go out one at a time, in the order taken: the next only once the
// one before it was heard of, so that a command queued on the link behind
// one that times out is held like any other. Used on the main queue;
// arrived() may come from any thread.
class LateAnswerWait {
public:
    static constexpr double quietTime = 0.5;

    void timedOut() { owed_ = true; }
    void answered() { owed_ = false; }
    // What a command that beforeCommand() let out came to: an answer settles
    // what was owed, a time-out leaves its answer owed, another failure
    // changes nothing. Either way that command is over, and the next may go.
    static void heard(const std::shared_ptr<LateAnswerWait>& wait, const platform::Result<platform::Data>& result) {
        if (result) {
            wait->answered();
        } else if (TovoError::is(result.error(), TovoErrorCode::deviceOperationTimeout)) {
            wait->timedOut();
        }
        if (!wait->inFlight_) {
            return;
        }
        wait->inFlight_ = false;
        if (auto limit = std::exchange(wait->flightLimit_, nullptr)) {
            limit->cancel();
        }
        next(wait);
    }
    void arrived() { ++arrivals_; }
    // A command timed out and no wait for its answer has begun yet.
    bool owed() const { return owed_.load(); }
    // A wait runs: the answers that come are late ones.
    bool waiting() const { return waiting_.load(); }

    // Runs `then`, which sends one command whose outcome goes to heard(), at
    // once when no answer is owed, no wait runs and no command is out; else
    // after them, in its turn.
    static void beforeCommand(const std::shared_ptr<LateAnswerWait>& wait, double bound, std::function<void()> then) {
        wait->queued_.push_back(Command{bound, std::move(then)});
        next(wait);
    }

    // The whole turn of one command: once its turn comes, the device's link
    // as it is then (`link`; none: the caller hears "not connected"), the
    // request `make` builds for that link sent on it, and its outcome heard
    // before `complete` (main queue) is told. `bound`: how long the command
    // may take, its link's read/write time-out when none is given.
    using LinkNow = std::function<std::shared_ptr<Transport>()>;
    using MakeRequest = std::function<std::shared_ptr<SendDataRequest>(Transport& link)>;
    static void sendInTurn(const std::shared_ptr<LateAnswerWait>& wait, const LinkNow& link, MakeRequest make,
                           SendDataRequest::Completion complete, std::optional<double> bound = std::nullopt) {
        double limit = bound.value_or(0.0);
        if (!bound) {
            auto now = link();
            limit = now ? now->readWriteTimeout() : 0.0;
        }
        std::weak_ptr<LateAnswerWait> weakWait = wait;
        beforeCommand(wait, limit, [weakWait, link, make = std::move(make), complete = std::move(complete)]() mutable {
            auto current = link();
            if (!current) {
                const platform::Error error = TovoError::deviceNotConnected().error();
                if (auto wait = weakWait.lock()) {
                    heard(wait, std::unexpected(error));
                }
                platform::DispatchQueue::main()->async([complete = std::move(complete), error] {
                    if (complete) {
                        complete(std::unexpected(error));
                    }
                });
                return;
            }
            auto request = make(*current);
            request->complete = [weakWait, complete = std::move(complete)](platform::Result<platform::Data> result) {
                if (auto wait = weakWait.lock()) {
                    heard(wait, result);
                }
                if (complete) {
                    complete(std::move(result));
                }
            };
            current->send(request);
        });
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
    struct Command {
        double bound;
        std::function<void()> then;
    };

    static void next(const std::shared_ptr<LateAnswerWait>& wait) {
        if (wait->waiting_ || wait->inFlight_ || wait->queued_.empty()) {
            return;
        }
        if (wait->owed_) {
            wait->owed_ = false;
            wait->waiting_ = true;
            waitForQuiet(wait, wait->queued_.front().bound, 0.0);
            return;
        }
        Command command = std::move(wait->queued_.front());
        wait->queued_.pop_front();
        wait->inFlight_ = true;
        // A command whose end is never heard of, its link gone with it, holds
        // the others no longer than its bound and a quiet time.
        std::weak_ptr<LateAnswerWait> weakWait = wait;
        wait->flightLimit_ = carrowin::TimeoutHandler::create(
            command.bound + quietTime, platform::DispatchQueue::main(), [weakWait] {
                if (auto wait = weakWait.lock(); wait && wait->inFlight_) {
                    wait->inFlight_ = false;
                    wait->flightLimit_ = nullptr;
                    next(wait);
                }
            });
        command.then();
    }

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
            next(wait);
        });
    }

    std::atomic<bool> owed_{false};
    std::atomic<bool> waiting_{false};
    std::atomic<uint64_t> arrivals_{0};
    bool inFlight_ = false;
    std::shared_ptr<carrowin::TimeoutHandler> flightLimit_;
    std::deque<Command> queued_;
};

}  // namespace tovo
