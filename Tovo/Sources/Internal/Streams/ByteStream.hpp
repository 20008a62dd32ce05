#pragma once

#include "Platform/Core/Error.hpp"

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace tovo {

class StreamDelegate;
class StreamEndpoint;

// One direction of a byte stream on a descriptor (socket, pipe, socket pair),
// in the manner of the platform's streams: opened once, events to a delegate
// on the main queue while scheduled, closed for good.
class ByteStream : public std::enable_shared_from_this<ByteStream> {
public:
    enum class Status { notOpen, opening, open, reading, writing, atEnd, closed, error };
    enum Event : int {
        openCompleted = 1,
        hasBytesAvailable = 2,
        hasSpaceAvailable = 4,
        errorOccurred = 8,
        endEncountered = 16,
    };

    static std::string_view text(Status status);
    static std::string eventText(int events);

    virtual ~ByteStream();
    ByteStream(const ByteStream&) = delete;
    ByteStream& operator=(const ByteStream&) = delete;

    void setDelegate(std::weak_ptr<StreamDelegate> delegate);
    // Events reach the delegate only while the stream is scheduled.
    void scheduleInMainRunLoop();
    void removeFromMainRunLoop();

    void open();
    void close();
    Status status() const { return status_.load(); }
    std::optional<platform::Error> streamError() const;
    virtual std::string description() const;

protected:
    explicit ByteStream(std::shared_ptr<StreamEndpoint> endpoint);

    // The descriptor is there; start watching it (main queue).
    virtual void didOpen() = 0;
    virtual void willClose() = 0;

    int fd() const { return fd_.load(); }
    bool isSocket() const;
    // Hands events to the delegate on the main queue.
    void post(int events);
    // Same, when already on the main queue.
    void deliver(int events);
    void failWith(platform::Error error);
    // Keeps the error for streamError() without telling the delegate yet.
    void recordError(platform::Error error);
    void setStatus(Status status) { status_.store(status); }

private:
    void opened(platform::Result<int> result);

    const std::shared_ptr<StreamEndpoint> endpoint_;
    std::atomic<Status> status_{Status::notOpen};
    std::atomic<int> fd_{-1};
    std::atomic<bool> scheduled_{false};
    mutable std::mutex mutex_;
    std::weak_ptr<StreamDelegate> delegate_;
    std::optional<platform::Error> error_;
};

} // namespace tovo
