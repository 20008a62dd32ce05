#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace tovo {

class Device;
class Scan;

// The scans that arrive while the user is asked whether to filter fast
// scans. They are the user's readings, so they wait in arrival order for the
// answer instead of being lost; only what passes the bound is dropped, and
// counted. May be used from any thread.
class HeldScans {
public:
    using Pair = std::pair<std::shared_ptr<Scan>, std::shared_ptr<Device>>;
    struct Counts {
        size_t held = 0;
        size_t dropped = 0;
    };

    explicit HeldScans(size_t limit) : limit_(limit) {}

    size_t limit() const { return limit_; }
    bool isHolding() const;
    // Holds every later scan for a new question; returns the question's
    // number, which settle() takes.
    uint64_t start();
    // False when nothing is held: the caller delivers the scan itself. True
    // when the scan is held or, past the bound, counted as dropped.
    bool hold(Pair pair);
    // The question is settled: the counts when the hold was this question's
    // and was not settled before. Scans keep being held, behind the ones
    // already waiting, until next() has handed all of them back.
    std::optional<Counts> settle(uint64_t question);
    // The oldest waiting scan of a settled hold; none once all were handed
    // back, which ends the hold.
    std::optional<Pair> next();

private:
    const size_t limit_;
    mutable std::mutex mutex_;
    bool holding_ = false;
    bool settled_ = false;
    uint64_t question_ = 0;
    std::deque<Pair> scans_;
    Counts counts_;
};

}  // namespace tovo
