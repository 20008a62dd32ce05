#pragma once

#include "Tovo/Sources/Internal/Streams/ByteStream.hpp"

#include <sys/types.h>

#include <atomic>

namespace platform {
class ReadSource;
}

namespace tovo {

// The reading direction. Like the platform's input stream it tells about
// waiting bytes once: when the delegate leaves them unread, it waits for
// resumeEvents() before telling again.
class InputByteStream : public ByteStream {
public:
    static std::shared_ptr<InputByteStream> create(std::shared_ptr<StreamEndpoint> endpoint);
    ~InputByteStream() override;

    bool hasBytesAvailable() const;
    // Up to `length` bytes; -1 on error, 0 when nothing is waiting.
    ssize_t read(uint8_t* buffer, size_t length);
    void resumeEvents();
    std::string description() const override;

protected:
    using ByteStream::ByteStream;
    void didOpen() override;
    void willClose() override;

private:
    void readable();
    void stopWatching();
    size_t waiting() const;

    std::atomic<size_t> consumed_{0};

    std::mutex sourceMutex_;
    std::shared_ptr<platform::ReadSource> source_;
};

} // namespace tovo
