/*
 * Runs a link over a pair of byte streams whose events arrive at stream(). connect() arms a
 * time-out and opens both; the link is up once both have reported open and room to write was
 * reported, which the state flags record. From then on, arriving bytes go to receive() within a
 * back-pressure limit, and room reports carry on partly written requests. An error or end fails
 * the connecting attempt or, once the done flag is set, takes down the link and its device.
 */
#include "Tovo/Sources/Transports/StreamTransport.hpp"

#include "Kx/CarrowinFoundation/TimeoutHandler.hpp"
#include "Platform/Dispatch/DispatchQueue.hpp"
#include "Platform/Dispatch/ReadBackpressure.hpp"
#include "Tovo/Sources/Devices/Device.hpp"
#include "Tovo/Sources/Internal/Streams/InputByteStream.hpp"
#include "Tovo/Sources/Internal/Streams/OutputByteStream.hpp"
#include "Tovo/Sources/TovoError.hpp"
#include "Tovo/Sources/Transports/BLETransportHooks.hpp"
#include "Tovo/Sources/Util/TovoLog.hpp"

namespace tovo {

using platform::DispatchQueue;
using Status = ByteStream::Status;

std::string StreamTransport::ConnectionStateFlags::description() const {
    auto mark = [&](int bit) { return std::string((rawValue & bit) ? "\u2713" : "\U00010102"); };
    return "In: " + mark(input) + ", Out: " + mark(output) + ", Accept: " + mark(accept) + ", Setup: " + mark(setup) +
           ", Done: " + mark(done);
}

std::shared_ptr<StreamTransport> StreamTransport::create(std::shared_ptr<InputByteStream> input,
                                                         std::shared_ptr<OutputByteStream> output) {
    return std::shared_ptr<StreamTransport>(new StreamTransport(std::move(input), std::move(output)));
}

StreamTransport::StreamTransport(std::shared_ptr<InputByteStream> input, std::shared_ptr<OutputByteStream> output)
    : inputStream_(std::move(input)), outputStream_(std::move(output)) {
    log("[tovo] [TRANSP] stream +");
}

StreamTransport::~StreamTransport() {
    inputStream_->close();
    outputStream_->close();
    log("[tovo] [TRANSP] stream -");
}

void StreamTransport::connect(Completion complete) {
    log("[tovo] starting");
    {
        std::lock_guard lock(mutex_);
        // Stored before the streams open, because the outcome can come from the checks below, a
        // stream event or the time-out; connectingFinished() picks it up from here.
        connectionComplete_ = std::move(complete);
    }
    setState(ConnectionState::connecting);
    std::weak_ptr<StreamTransport> weak = std::static_pointer_cast<StreamTransport>(shared_from_this());
    auto timeout = carrowin::TimeoutHandler::create(connectionTimeout(), DispatchQueue::main(), [weak] {
        if (auto self = weak.lock()) {
            self->connectingFinished(std::unexpected(TovoError::deviceOperationTimeout().error()));
        }
    });
    {
        std::lock_guard lock(mutex_);
        connectionTimeoutHandler_ = std::move(timeout);
    }
    try {
        openStreams();
    } catch (const platform::Error& error) {
        connectingFinished(std::unexpected(error));
        return;
    }
    auto input = inputStream_->status();
    // An error status is let through here, which leaves the outcome to the stream's error event or
    // the time-out.
    if (input != Status::opening && input != Status::open && input != Status::reading && input != Status::error) {
        connectingFinished(std::unexpected(TovoError::transportError("Input Stream open fails").error()));
        return;
    }
    // Still opening is no failure: later events or the time-out decide, and the output is not
    // judged yet.
    if (input == Status::opening) {
        return;
    }
    auto output = outputStream_->status();
    if (output != Status::open && output != Status::writing && output != Status::error) {
        connectingFinished(std::unexpected(TovoError::transportError("Output Stream open fails").error()));
    }
}

void StreamTransport::openStreams() {
    log("[tovo] [TRANSP] input: " + std::string(ByteStream::text(inputStream_->status())) +
        ", output: " + std::string(ByteStream::text(outputStream_->status())));
    // Both streams must be unopened. A second connect() over running streams throws here, and
    // connect() turns that into a failed result.
    if (inputStream_->status() != Status::notOpen || outputStream_->status() != Status::notOpen) {
        throw platform::Error(TovoError::deviceUnknownCommand());
    }
    // shared_from_this() yields the Transport base, so the pointer first goes down to this class
    // and then up to its delegate base.
    auto self = std::static_pointer_cast<StreamDelegate>(std::static_pointer_cast<StreamTransport>(shared_from_this()));
    std::weak_ptr<StreamTransport> weak = std::static_pointer_cast<StreamTransport>(shared_from_this());
    // Must exist before the first bytes are reported, since readInputData() reads nothing without
    // it. The callback is weak because the transport owns this object.
    backpressure_ = platform::ReadBackpressure::create([weak] {
        if (auto transport = weak.lock()) {
            transport->inputStream_->resumeEvents();
        }
    });
    // Delegates and run loop come before open(), so the open events have somewhere to go.
    inputStream_->setDelegate(self);
    outputStream_->setDelegate(self);
    inputStream_->scheduleInMainRunLoop();
    log("[tovo] [TRANSP] input stream scheduled: " + std::string(ByteStream::text(inputStream_->status())));
    outputStream_->scheduleInMainRunLoop();
    log("[tovo] [TRANSP] output stream scheduled: " + std::string(ByteStream::text(outputStream_->status())));
    inputStream_->open();
    log("[tovo] [TRANSP] input stream opened: " + std::string(ByteStream::text(inputStream_->status())));
    outputStream_->open();
    log("[tovo] [TRANSP] output stream opened: " + std::string(ByteStream::text(outputStream_->status())));
    // An error known straight after opening fails the attempt now, without waiting for its event.
    if (auto error = inputStream_->streamError()) {
        throw *error;
    }
    if (auto error = outputStream_->streamError()) {
        throw *error;
    }
    log("[tovo] in: " + inputStream_->description() + ", out: " + outputStream_->description());
}

// May run twice on the same streams, for example after a failed connect() that is followed by
// disconnect().
void StreamTransport::closeStreams() {
    for (ByteStream* stream : {static_cast<ByteStream*>(inputStream_.get()), static_cast<ByteStream*>(outputStream_.get())}) {
        stream->close();
        stream->removeFromMainRunLoop();
        stream->setDelegate({});
    }
}

// `events` is a set of bits, so one call can carry several; they are handled in the order open,
// room, error, end, bytes.
void StreamTransport::stream(ByteStream& stream, int events) {
    const bool isInput = &stream == inputStream_.get();
    using Event = ByteStream::Event;
    // Past the bound on quoted arrivals, a flood's events go unlogged with
    // its bytes.
    const auto eventLine = [&] {
        return "[tovo] [STREAM] " + std::string(isInput ? "in" : "out") + ", event: " + ByteStream::eventText(events) +
               ", stateFlags: " + stateFlags().description();
    };
    if (events != Event::hasBytesAvailable) {
        log(eventLine());
    } else {
        logWhileQuoting(eventLine);
    }
    if (events & Event::openCompleted) {
        if (!stateFlags().contains(ConnectionStateFlags::done)) {
            addFlags(isInput ? ConnectionStateFlags::input : ConnectionStateFlags::output);
            // The flags can arrive in different orders. With input, output, then room, the branch
            // below completes the set; with input, room, then output, this one does. The setup
            // flag lets only the first of them finish the connection.
            if (stateFlags().contains(ConnectionStateFlags::input | ConnectionStateFlags::output |
                                      ConnectionStateFlags::accept) &&
                !stateFlags().contains(ConnectionStateFlags::setup)) {
                // Set before finishing, because readInputData() ignores bytes until this flag is
                // there.
                addFlags(ConnectionStateFlags::setup);
                testForConnectCompleted();
            }
        }
    }
    if (events & Event::hasSpaceAvailable) {
        if (!stateFlags().contains(ConnectionStateFlags::setup | ConnectionStateFlags::done)) {
            addFlags(ConnectionStateFlags::accept);
            if (stateFlags().contains(ConnectionStateFlags::input | ConnectionStateFlags::output) &&
                !stateFlags().contains(ConnectionStateFlags::setup)) {
                addFlags(ConnectionStateFlags::setup);
                testForConnectCompleted();
            }
        }
        if (auto head = currentRequest()) {
            // For a 100-byte request with offset 60 the rest is written; at offset 100 it ends
            // here, unless it awaits an answer, which receive() or the time-out then settles.
            bool written = head->dataOffset() >= static_cast<int64_t>(head->data().size());
            if (written && !head->awaitsAnswer()) {
                head->finish();
            } else if (!written) {
                // The stream took only part of the request; the rest follows
                // now that there is room again.
                dispatchQueue()->async([head] {
                    // The transport may be gone by the time this block runs.
                    if (head->transport()) {
                        head->write();
                    }
                });
            }
        }
    }
    if (events & Event::errorOccurred) {
        auto error = stream.streamError().value_or(TovoError::transportError("Unknown streams error").error());
        if (stateFlags().contains(ConnectionStateFlags::done)) {
            linkLost(error);
        } else {
            connectingFinished(std::unexpected(error));
        }
    }
    if (events & Event::endEncountered) {
        if (stateFlags().contains(ConnectionStateFlags::done)) {
            // An end without an error tears the link down but posts no failure to observers.
            linkLost(std::nullopt);
        } else {
            connectingFinished(std::unexpected(
                stream.streamError().value_or(TovoError::transportError("Unknown streams error").error())));
        }
    }
    if (events & Event::hasBytesAvailable) {
        readInputData();
    }
}

void StreamTransport::linkLost(std::optional<platform::Error> error) {
    if (error) {
        log("[tovo] [STREAM] link failed: " + error->localizedDescription());
    }
    // Read before disconnect() changes it. When the second stream reports the same loss, this is
    // false and nothing is told twice.
    bool wasConnected = state() == ConnectionState::connected;
    disconnect([](platform::Result<void>) {});
    auto device = delegate();
    // Both streams of a failed link may report the error: the device's
    // observers hear of it once, before it is disconnected.
    if (error && wasConnected && device) {
        BLETransportHooks::shared()->postFailure(*error, device);
    }
    // The device must not stay connected to a link that is gone.
    if (device && wasConnected && device->state() != ConnectionState::disconnected) {
        device->disconnect([](platform::Result<void>) {});
    }
}

void StreamTransport::testForConnectCompleted() {
    connectingFinished({});
    addFlags(ConnectionStateFlags::done);
    log("[tovo] Connected: " + stateFlags().description());
    // Bytes that came before the link was set up were left waiting.
    inputStream_->resumeEvents();
}

// Success, failure and time-out all end here, so each of them disarms the timer and hands over the
// completion.
void StreamTransport::connectingFinished(platform::Result<void> result) {
    setState(result ? ConnectionState::connected : ConnectionState::disconnected);
    std::shared_ptr<carrowin::TimeoutHandler> timeout;
    {
        std::lock_guard lock(mutex_);
        timeout = std::move(connectionTimeoutHandler_);
    }
    if (timeout) {
        timeout->cancel();
    }
    if (!result) {
        closeStreams();
    }
    std::weak_ptr<StreamTransport> weak = std::static_pointer_cast<StreamTransport>(shared_from_this());
    // The completion runs in a later turn of the main queue, so a failure found inside connect()
    // does not call back before connect() returns.
    DispatchQueue::main()->async([weak, result] {
        log("[tovo] connect: " + (result ? std::string("success") : "failure(" + result.error().description() + ")"));
        auto self = weak.lock();
        if (!self) {
            return;
        }
        Completion complete;
        {
            std::lock_guard lock(self->mutex_);
            complete = std::move(self->connectionComplete_);
            // A moved-from std::function has no guaranteed state. Clearing it makes sure a second
            // outcome, such as an error after the time-out, finds no completion to call.
            self->connectionComplete_ = nullptr;
        }
        if (complete) {
            complete(result);
        }
    });
}

void StreamTransport::readInputData() {
    if (!stateFlags().contains(ConnectionStateFlags::setup)) {
        log("[tovo] [!!!] incoming data before setup started - ignore it");
        return;
    }
    // A peer that sends faster than the main queue takes its bytes would
    // otherwise keep this turn, and the main thread, to itself, with the
    // bytes in memory. Reading nothing now stops the stream's events until
    // the main queue has caught up.
    if (!backpressure_ || backpressure_->isHoldingBack()) {
        return;
    }
    platform::Data collected;
    // The limit counts bytes handed on earlier as well as those of this turn. It is tested before
    // each read, so a turn can pass it by at most one chunk.
    while (collected.size() + backpressure_->bytesInFlight() <= backpressure_->limit() &&
           inputStream_->hasBytesAvailable()) {
        uint8_t buffer[readChunk];
        auto count = inputStream_->read(buffer, sizeof buffer);
        // Stops the loop only; what was collected before is still handed on below.
        if (count <= 0) {
            break;
        }
        collected.append(buffer, static_cast<size_t>(count));
    }
    const auto bufferLine = [&] { return "[tovo] buffer = " + logQuote(collected); };
    if (collected.empty()) {
        logLazily(bufferLine);
        return;
    }
    logArrival(collected.size(), bufferLine);
    // One turn's bytes go on as a single delivery, and the same count is then reported to the
    // back-pressure, whose tally the next turn reads.
    receive(collected);
    backpressure_->handedOn(collected.size());
}

void StreamTransport::disconnect(Completion complete) {
    endUnquotedArrivals();
    log("[tovo] disconnect " + description());
    // A command sent just before still has to go out over the open streams.
    flushQueuedSends();
    setState(ConnectionState::disconnected);
    closeStreams();
    // The streams close within this call, so the completion runs before it returns, unlike that of
    // connect().
    if (complete) {
        complete({});
    }
}

std::shared_ptr<SendDataRequest> StreamTransport::makeRequest(platform::Data data, int64_t attempts,
                                                              std::optional<double> timeout) {
    return std::make_shared<StreamSendDataRequest>(std::move(data), attempts, timeout);
}

// Writes until the bytes are out, the stream is full or the transport is gone. The offset lives in
// the request, so a later call carries on: if 60 of 100 bytes were taken, the next write starts at
// byte 60 with 40 to go.
void StreamSendDataRequest::write() {
    const auto size = static_cast<int64_t>(data().size());
    bool wroteNow = false;
    for (;;) {
        auto stream = std::dynamic_pointer_cast<StreamTransport>(transport());
        if (!stream) {
            break;
        }
        auto offset = dataOffset();
        if (offset >= size) {
            break;
        }
        if (!stream->outputStream()->hasSpaceAvailable()) {
            // Asks for a room report, on which stream() calls write() again.
            stream->outputStream()->waitForSpace();
            break;
        }
        auto count = stream->outputStream()->write(data().data() + offset, static_cast<size_t>(size - offset));
        if (count < 0) {
            auto error = stream->outputStream()->streamError();
            // A negative count is a failure and ends the request, even when part of it is already
            // out.
            finish(error.value_or(TovoError::transportError("unknown output error").error()));
            return;
        }
        if (count > 0) {
            wroteNow = true;
            setDataOffset(offset + count);
        }
    }
    // A write started by a room report that finds every byte already out
    // (the report raced the last write) ends the request itself.
    if (!wroteNow && !awaitsAnswer() && dataOffset() >= size && transport()) {
        finish();
    }
}

} // namespace tovo
