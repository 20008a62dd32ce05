#pragma once

namespace tovo {

class ByteStream;

// Receives a stream's events on the main queue while the stream is scheduled.
class StreamDelegate {
public:
    virtual ~StreamDelegate() = default;
    // `events` is a set of ByteStream::Event bits.
    virtual void stream(ByteStream& stream, int events) = 0;

protected:
    StreamDelegate() = default;
};

} // namespace tovo
