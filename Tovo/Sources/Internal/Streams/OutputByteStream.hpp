#pragma once

#include "Tovo/Sources/Internal/Streams/ByteStream.hpp"

#include <sys/types.h>

#include <thread>

namespace tovo {

// The writing direction. It reports free space after opening and after each
// write; when the descriptor is full it waits for room on a helper thread.
class OutputByteStream : public ByteStream {
public:
    static std::shared_ptr<OutputByteStream> create(std::shared_ptr<StreamEndpoint> endpoint);
    ~OutputByteStream() override;

    bool hasSpaceAvailable() const;
    // Bytes written, 0 when there is no room, -1 on error (streamError()).
    ssize_t write(const uint8_t* bytes, size_t length);
    // Makes sure a room report follows: at once when there is room, else
    // when the descriptor drains.
    void waitForSpace();
    std::string description() const override;

protected:
    using ByteStream::ByteStream;
    void didOpen() override;
    void willClose() override;

private:
    void stopWaiter();

    std::mutex waiterMutex_;
    std::thread waiter_;
    int wakeFd_ = -1;
};

} // namespace tovo
