#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>

namespace platform {

// Holds a reader back while the main queue lags behind it. The bytes it
// hands on count as in flight until the main queue has run past the point
// where they were handed on; past the limit the reader stops reading, so the
// bytes wait in the link (whose own flow control holds the peer back)
// instead of in memory, until the main queue has caught up to half of it.
class ReadBackpressure : public std::enable_shared_from_this<ReadBackpressure> {
public:
    static constexpr size_t defaultLimit = 256 * 1024;

    // `resume` runs on the main queue once a reader that stopped may read
    // again.
    static std::shared_ptr<ReadBackpressure> create(std::function<void()> resume, size_t limit = defaultLimit);
    ReadBackpressure(const ReadBackpressure&) = delete;
    ReadBackpressure& operator=(const ReadBackpressure&) = delete;

    // Counts bytes just handed on towards the main queue; true when the
    // reader must stop reading now.
    bool handedOn(size_t count);
    // The reader stopped and waits for the main queue.
    bool isHoldingBack() const;
    size_t bytesInFlight() const;
    size_t limit() const { return limit_; }

private:
    ReadBackpressure(std::function<void()> resume, size_t limit);
    void taken(size_t count);

    const std::function<void()> resume_;
    const size_t limit_;
    mutable std::mutex mutex_;
    size_t inFlight_ = 0;
    bool holdingBack_ = false;
};

} // namespace platform
