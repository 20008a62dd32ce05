/*
 * Runs a small state machine under one mutex: start() opens a hold, hold() queues scans, settle()
 * marks the question answered and next() drains the queue until it finds it empty. The question
 * number ties an answer to the latest start(), so a late answer to an older question changes
 * nothing.
 */
#include "Tovo/Sources/HeldScans.hpp"

namespace tovo {

bool HeldScans::isHolding() const {
    std::lock_guard lock(mutex_);
    return holding_;
}

uint64_t HeldScans::start() {
    std::lock_guard lock(mutex_);
    // A hold still handing back its scans goes on under the new question:
    // the order of the scans is kept either way.
    if (!holding_ || settled_) {
        counts_ = {};
    }
    holding_ = true;
    settled_ = false;
    return ++question_;
}

bool HeldScans::hold(Pair pair) {
    std::lock_guard lock(mutex_);
    if (!holding_) {
        return false;
    }
    if (scans_.size() >= limit_) {
        // Still true: the caller must not deliver this scan, or it would overtake those waiting.
        ++counts_.dropped;
        return true;
    }
    scans_.push_back(std::move(pair));
    ++counts_.held;
    return true;
}

std::optional<HeldScans::Counts> HeldScans::settle(uint64_t question) {
    std::lock_guard lock(mutex_);
    if (!holding_ || settled_ || question != question_) {
        return std::nullopt;
    }
    settled_ = true;
    const auto counts = counts_;
    counts_ = {};
    return counts;
}

std::optional<HeldScans::Pair> HeldScans::next() {
    std::lock_guard lock(mutex_);
    if (!settled_) {
        return std::nullopt;
    }
    if (scans_.empty()) {
        // The empty check and the end of the hold share one lock, so no scan can be queued between
        // them and left behind.
        holding_ = false;
        settled_ = false;
        return std::nullopt;
    }
    auto pair = std::move(scans_.front());
    scans_.pop_front();
    return pair;
}

}  // namespace tovo
