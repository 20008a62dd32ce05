/*
 * Plays the device's end of a link in memory. Each request's write() leads to the private
 * written(), which logs the bytes, takes the front step or asks the responder, finishes the
 * request where due and queues the answer chunks on the main queue. One mutex guards the script,
 * the settings and the counters. It is not recursive, so completions, state changes and the
 * responder run after it is released and may call back into this object.
 */
#include "Tovo/Peers/Scripted/ScriptedTransport.hpp"

#include "Platform/Dispatch/DispatchQueue.hpp"

namespace tovo::peers {

using platform::Data;
using platform::DispatchQueue;

class ScriptedTransport::Request : public SendDataRequest {
public:
    using SendDataRequest::SendDataRequest;

    // Passes the request itself on, so that written() can finish it. If the cast gives null, the
    // bytes are not logged and the request is not finished here.
    void write() override {
        auto transport = std::dynamic_pointer_cast<ScriptedTransport>(this->transport());
        if (transport) {
            transport->written(shared_from_this());
        }
    }
};

std::shared_ptr<ScriptedTransport> ScriptedTransport::create() {
    // The constructor is protected, which rules out std::make_shared here. Ownership must be
    // shared because push() relies on weak_from_this().
    return std::shared_ptr<ScriptedTransport>(new ScriptedTransport());
}

std::shared_ptr<SendDataRequest> ScriptedTransport::makeRequest(Data data, int64_t attempts,
                                                                std::optional<double> timeout) {
    return std::make_shared<Request>(std::move(data), attempts, timeout);
}

void ScriptedTransport::expect(Data written, std::vector<Data> answer) {
    std::lock_guard lock(mutex_);
    steps_.push_back(Step{std::move(written), std::move(answer), std::nullopt});
}

void ScriptedTransport::expectSilence(Data written) {
    expect(std::move(written), {});
}

void ScriptedTransport::failNextWrite(platform::Error error) {
    std::lock_guard lock(mutex_);
    // Without expected bytes the step takes any write, but only once it reaches the front: queued
    // after one expect(), it fails the write that follows the expected one.
    steps_.push_back(Step{std::nullopt, {}, std::move(error)});
}

void ScriptedTransport::setResponder(Responder responder) {
    std::lock_guard lock(mutex_);
    responder_ = std::move(responder);
}

void ScriptedTransport::push(Data bytes) {
    // Held weakly, so that a queued chunk does not keep the link alive; if the link has gone by
    // delivery, the chunk is dropped.
    std::weak_ptr<Transport> weakSelf = weak_from_this();
    DispatchQueue::main()->async([weakSelf, bytes = std::move(bytes)] {
        if (auto self = weakSelf.lock()) {
            self->receive(bytes);
        }
    });
}

void ScriptedTransport::written(const std::shared_ptr<SendDataRequest>& request) {
    std::optional<Step> step;
    Responder responder;
    {
        std::lock_guard lock(mutex_);
        written_.push_back(request->data());
        // Only the front step is compared, and a mismatch leaves it queued. With steps A and B,
        // writing B first goes to the responder and pendingSteps() stays 2; writing A then takes
        // the first step.
        if (!steps_.empty() && (!steps_.front().expected || *steps_.front().expected == request->data())) {
            step = std::move(steps_.front());
            steps_.pop_front();
        } else {
            responder = responder_;
        }
    }
    if (!step && responder) {
        // Called without the lock, so a responder may itself call expect() or push().
        step = Step{std::nullopt, responder(request->data()), std::nullopt};
    }
    // A failed write ends here: the request gets the error and no answer chunk is sent.
    if (step && step->writeError) {
        request->finish(step->writeError);
        return;
    }
    // A real link ends a request without a check once its bytes are out.
    if (!request->awaitsAnswer()) {
        request->finish();
    }
    if (step) {
        // Each chunk is a separate delivery, so an answer scripted in two pieces reaches receive()
        // in two calls, in that order.
        for (auto& chunk : step->answer) {
            push(std::move(chunk));
        }
    }
}

std::vector<Data> ScriptedTransport::written() const {
    std::lock_guard lock(mutex_);
    return written_;
}

size_t ScriptedTransport::pendingSteps() const {
    std::lock_guard lock(mutex_);
    return steps_.size();
}

void ScriptedTransport::setLink(DeviceTransportType type, std::optional<DeviceIdentifier> identifier) {
    std::lock_guard lock(mutex_);
    transportType_ = type;
    identifier_ = std::move(identifier);
}

DeviceTransportType ScriptedTransport::transportType() const {
    std::lock_guard lock(mutex_);
    return transportType_;
}

std::optional<DeviceIdentifier> ScriptedTransport::identifier() const {
    std::lock_guard lock(mutex_);
    return identifier_;
}

void ScriptedTransport::setSetupResult(platform::Result<void> result) {
    std::lock_guard lock(mutex_);
    setupResult_ = std::move(result);
}

void ScriptedTransport::setDisconnectResult(platform::Result<void> result) {
    std::lock_guard lock(mutex_);
    disconnectResult_ = std::move(result);
}

void ScriptedTransport::holdDisconnect(bool hold) {
    std::lock_guard lock(mutex_);
    holdDisconnect_ = hold;
}

void ScriptedTransport::releaseDisconnect() {
    Completion complete;
    platform::Result<void> result;
    {
        std::lock_guard lock(mutex_);
        complete = std::move(heldDisconnect_);
        // Read at release time, so a result set while the disconnect was held still counts. The
        // hold itself stays on for later disconnects until holdDisconnect(false).
        result = disconnectResult_;
    }
    if (complete) {
        setState(ConnectionState::disconnected);
        complete(std::move(result));
    }
}

int ScriptedTransport::connectCount() const {
    std::lock_guard lock(mutex_);
    return connectCount_;
}

int ScriptedTransport::disconnectCount() const {
    std::lock_guard lock(mutex_);
    return disconnectCount_;
}

int ScriptedTransport::setupCount() const {
    std::lock_guard lock(mutex_);
    return setupCount_;
}

void ScriptedTransport::connect(Completion complete) {
    {
        std::lock_guard lock(mutex_);
        ++connectCount_;
    }
    // The state changes before the completion runs, so code in the completion already finds the
    // link connected.
    setState(ConnectionState::connected);
    if (complete) {
        complete({});
    }
}

void ScriptedTransport::disconnect(Completion complete) {
    platform::Result<void> result;
    {
        std::lock_guard lock(mutex_);
        ++disconnectCount_;
        // A held disconnect is counted, but the state stays as it was until releaseDisconnect().
        if (holdDisconnect_) {
            heldDisconnect_ = std::move(complete);
            return;
        }
        result = disconnectResult_;
    }
    setState(ConnectionState::disconnected);
    if (complete) {
        complete(std::move(result));
    }
}

void ScriptedTransport::setup(Completion complete) {
    platform::Result<void> result;
    {
        std::lock_guard lock(mutex_);
        ++setupCount_;
        result = setupResult_;
    }
    if (complete) {
        complete(std::move(result));
    }
}

}  // namespace tovo::peers
