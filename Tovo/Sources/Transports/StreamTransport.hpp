#pragma once

#include "Tovo/Sources/Internal/Streams/StreamDelegate.hpp"
#include "Tovo/Sources/Transports/SendDataRequest.hpp"
#include "Tovo/Sources/Transports/Transport.hpp"

#include <atomic>
#include <mutex>

namespace carrowin {
class TimeoutHandler;
}

namespace platform {
class ReadBackpressure;
}

namespace tovo {

class ByteStream;
class InputByteStream;
class OutputByteStream;

// The link over a pair of byte streams (a socket, or an accessory session).
// A connection attempt ends when both streams are open and the output
// stream has accepted data once; the transport serves one connection.
class StreamTransport : public Transport, public StreamDelegate {
public:
    struct ConnectionStateFlags {
        int rawValue = 0;
        static constexpr int input = 1;
        static constexpr int output = 2;
        static constexpr int accept = 4;
        static constexpr int setup = 8;
        static constexpr int done = 16;
        bool contains(int bits) const { return (rawValue & bits) == bits; }
        std::string description() const;
    };

    // The most one read takes from the input stream.
    static constexpr size_t readChunk = 1024;

    static std::shared_ptr<StreamTransport> create(std::shared_ptr<InputByteStream> input,
                                                   std::shared_ptr<OutputByteStream> output);
    ~StreamTransport() override;

    const std::shared_ptr<InputByteStream>& inputStream() const { return inputStream_; }
    const std::shared_ptr<OutputByteStream>& outputStream() const { return outputStream_; }
    ConnectionStateFlags stateFlags() const { return ConnectionStateFlags{stateFlags_.load()}; }

    void connect(Completion complete) override;
    void disconnect(Completion complete) override;
    void stream(ByteStream& stream, int events) override;

    virtual void openStreams();
    virtual void connectingFinished(platform::Result<void> result);
    virtual void readInputData();

protected:
    StreamTransport(std::shared_ptr<InputByteStream> input, std::shared_ptr<OutputByteStream> output);
    std::shared_ptr<SendDataRequest> makeRequest(platform::Data data, int64_t attempts,
                                                 std::optional<double> timeout) override;
    void closeStreams();

private:
    void testForConnectCompleted();
    void addFlags(int bits) { stateFlags_.fetch_or(bits); }
    void linkLost(std::optional<platform::Error> error);

    std::shared_ptr<InputByteStream> inputStream_;
    std::shared_ptr<OutputByteStream> outputStream_;
    std::mutex mutex_;
    std::shared_ptr<carrowin::TimeoutHandler> connectionTimeoutHandler_;
    Completion connectionComplete_;
    std::atomic<int> stateFlags_{0};
    // Made with the streams' opening; main queue.
    std::shared_ptr<platform::ReadBackpressure> backpressure_;
};

// Writes as much of its bytes as the output stream takes; the rest goes out
// when the stream reports room again.
class StreamSendDataRequest : public SendDataRequest {
public:
    using SendDataRequest::SendDataRequest;
    void write() override;
};

} // namespace tovo
