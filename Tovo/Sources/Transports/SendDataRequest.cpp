/*
 * Keeps the state of one write while a transport sends it, waits for its answer and perhaps sends
 * it again. beginAttempt() stamps and numbers a try, startTimeout() arms a timer bound to that
 * number, and receive() gathers bytes until the check accepts them. Endings go to the transport's
 * finishRequest() together with the attempt number. The mutex guards the fields that change during
 * an attempt, and it is released before a timer, the check or the transport is called.
 */
#include "Tovo/Sources/Transports/SendDataRequest.hpp"

#include "Kx/CarrowinFoundation/TimeoutHandler.hpp"
#include "Platform/Dispatch/Clock.hpp"
#include "Platform/Dispatch/DispatchQueue.hpp"
#include "Tovo/Sources/TovoError.hpp"
#include "Tovo/Sources/Transports/Transport.hpp"
#include "Tovo/Sources/Util/TovoLog.hpp"

#include <atomic>

namespace tovo {

namespace {
std::atomic<uint64_t> requestCounter{0};
}  // namespace

std::shared_ptr<SendDataRequest> SendDataRequest::create(platform::Data data, int64_t attempts,
                                                         std::optional<double> timeout) {
    return std::make_shared<SendDataRequest>(std::move(data), attempts, timeout);
}

// Ids start at 1, since fetch_add returns the old count. The label is quoted from `data` before
// the move empties it; this relies on label_ being declared ahead of data_.
SendDataRequest::SendDataRequest(platform::Data data, int64_t attempts, std::optional<double> timeout)
    : thisId_(requestCounter.fetch_add(1) + 1),
      label_(logQuote(data)),
      data_(std::move(data)),
      timeout_(timeout),
      attempts_(attempts) {}

SendDataRequest::~SendDataRequest() {
    cancelTimeout();
}

void SendDataRequest::reset() {
    std::shared_ptr<carrowin::TimeoutHandler> handler;
    {
        std::lock_guard lock(mutex_);
        responseData_.clear();
        // A resend starts again at byte 0, and no bytes of the old answer may mix with the new
        // one.
        dataOffset_ = 0;
        sentDate_.reset();
        responseTime_.reset();
        handler = std::move(timeoutHandler_);
    }
    if (handler) {
        handler->cancel();
    }
}

void SendDataRequest::startTimeout() {
    if (!awaitsAnswer()) {
        return;
    }
    auto transport = transport_.lock();
    // The request's own time-out goes first, then the transport's; with neither, no timer is
    // armed.
    std::optional<double> seconds = timeout_;
    if (!seconds && transport) {
        seconds = transport->readWriteTimeout();
    }
    if (!seconds) {
        return;
    }
    const uint64_t attempt = attemptNumber();
    // Weak, because the request owns the handler: a strong reference would keep both alive in a
    // circle.
    std::weak_ptr<SendDataRequest> weakSelf = weak_from_this();
    auto handler = carrowin::TimeoutHandler::create(*seconds, platform::DispatchQueue::main(), [weakSelf, attempt] {
        // Bound to the attempt that armed it, so a late time-out never ends a
        // resend or the request behind this one; ends requests without a
        // completion too, which would otherwise block the queue for good.
        auto self = weakSelf.lock();
        if (!self) {
            return;
        }
        if (auto transport = self->transport()) {
            transport->finishRequest(self, attempt, TovoError::deviceOperationTimeout());
        }
    });
    std::shared_ptr<carrowin::TimeoutHandler> previous;
    {
        std::lock_guard lock(mutex_);
        previous = std::exchange(timeoutHandler_, std::move(handler));
    }
    if (previous) {
        previous->cancel();
    }
}

void SendDataRequest::write() {
    log("[tovo] [Req] write not implemented");
}

void SendDataRequest::receive(const platform::Data& data) {
    if (checksEachDelivery) {
        if (check && check(data)) {
            finish();
        }
        return;
    }
    platform::Data collected;
    uint64_t attempt = 0;
    std::optional<std::string> overflow;
    {
        std::lock_guard lock(mutex_);
        responseData_.append(data);
        overflow = responseBound_.dropRun(responseData_);
        // The check gets a copy outside the lock, so it may call this request's getters, which
        // take the same mutex.
        collected = responseData_;
        // Read together with the bytes: if a resend begins while the check runs, the ending still
        // names the attempt these bytes belong to.
        attempt = attempt_;
    }
    auto transport = this->transport();
    if (overflow) {
        // An answer cut to its newest bytes could pass the check and be
        // taken for the whole one.
        log(*overflow);
        if (transport) {
            transport->finishRequest(shared_from_this(), attempt,
                                     TovoError::deviceBadResponse("Answer over " +
                                                                  std::to_string(responseBound_.limit()) + " bytes"));
        }
        return;
    }
    // A refused answer stays collected: "OK" followed by "\r\n" is checked first as "OK", then as
    // "OK\r\n".
    if (check && check(collected)) {
        if (transport) {
            transport->finishRequest(shared_from_this(), attempt, std::nullopt);
        }
    }
}

void SendDataRequest::finish(std::optional<platform::Error> error) {
    if (auto transport = this->transport()) {
        transport->finishRequest(shared_from_this(), attemptNumber(), std::move(error));
    }
}

std::optional<platform::Date> SendDataRequest::sentDate() const {
    std::lock_guard lock(mutex_);
    return sentDate_;
}

std::optional<double> SendDataRequest::responseTime() const {
    std::lock_guard lock(mutex_);
    return responseTime_;
}

void SendDataRequest::setResponseTime(std::optional<double> seconds) {
    std::lock_guard lock(mutex_);
    responseTime_ = seconds;
}

int64_t SendDataRequest::attempts() const {
    std::lock_guard lock(mutex_);
    return attempts_;
}

int64_t SendDataRequest::dataOffset() const {
    std::lock_guard lock(mutex_);
    return dataOffset_;
}

void SendDataRequest::setDataOffset(int64_t offset) {
    std::lock_guard lock(mutex_);
    dataOffset_ = offset;
}

void SendDataRequest::setResponseData(platform::Data data) {
    std::lock_guard lock(mutex_);
    responseData_ = std::move(data);
}

platform::Data SendDataRequest::responseData() const {
    std::lock_guard lock(mutex_);
    return responseData_;
}

// One counter falls while the other rises: a request made with 3 attempts has 2 left after the
// first call, which returns 1.
uint64_t SendDataRequest::beginAttempt() {
    std::lock_guard lock(mutex_);
    sentDate_ = platform::Date(platform::Clock::current()->wallNow());
    --attempts_;
    return ++attempt_;
}

uint64_t SendDataRequest::attemptNumber() const {
    std::lock_guard lock(mutex_);
    return attempt_;
}

void SendDataRequest::cancelTimeout() {
    std::shared_ptr<carrowin::TimeoutHandler> handler;
    {
        std::lock_guard lock(mutex_);
        // Moved out under the lock, so two callers cannot both cancel the same handler.
        handler = std::move(timeoutHandler_);
    }
    if (handler) {
        handler->cancel();
    }
}

}  // namespace tovo
