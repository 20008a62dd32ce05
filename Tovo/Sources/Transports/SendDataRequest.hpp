#pragma once

#include "Platform/Core/Data.hpp"
#include "Platform/Core/Date.hpp"
#include "Platform/Core/Error.hpp"
#include "Tovo/Sources/Util/ReceiveBufferBound.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace carrowin {
class TimeoutHandler;
}

namespace tovo {

class AnswerRule;
class Transport;

// One write on a transport's send queue, with its answer check, time-out and
// attempts. Each link derives its own kind and overrides write().
class SendDataRequest : public std::enable_shared_from_this<SendDataRequest> {
public:
    using Check = std::function<bool(const platform::Data&)>;
    using Completion = std::function<void(platform::Result<platform::Data>)>;

    // timeout absent: the transport's readWriteTimeout.
    static std::shared_ptr<SendDataRequest> create(platform::Data data, int64_t attempts,
                                                   std::optional<double> timeout = std::nullopt);
    SendDataRequest(platform::Data data, int64_t attempts, std::optional<double> timeout);
    virtual ~SendDataRequest();
    SendDataRequest(const SendDataRequest&) = delete;
    SendDataRequest& operator=(const SendDataRequest&) = delete;

    // Prepares a resend; attempts stay as they are.
    virtual void reset();
    // Arms the answer time-out; a request without a check gets none.
    virtual void startTimeout();
    // Writes `data` to the link. Links end a request without a check once the
    // bytes are written (finish()), and any request with the write error.
    virtual void write();
    // Offers answer bytes; the check decides whether the answer is complete.
    virtual void receive(const platform::Data& data);

    // Ends this very attempt of the request: absent error means success. A
    // call that comes after the attempt was ended or resent does nothing, so
    // a late write result can never end another request.
    void finish(std::optional<platform::Error> error = std::nullopt);

    // Whether the request ends with an answer rather than once it is written.
    bool awaitsAnswer() const { return check != nullptr || answerRule != nullptr; }

    uint64_t thisId() const { return thisId_; }
    const std::string& label() const { return label_; }
    const platform::Data& data() const { return data_; }
    std::shared_ptr<Transport> transport() const { return transport_.lock(); }
    void setTransport(const std::shared_ptr<Transport>& transport) { transport_ = transport; }

    std::optional<platform::Date> sentDate() const;
    std::optional<double> responseTime() const;
    void setResponseTime(std::optional<double> seconds);
    int64_t attempts() const;
    int64_t dataOffset() const;
    void setDataOffset(int64_t offset);
    platform::Data responseData() const;
    std::optional<double> timeout() const { return timeout_; }

    Check check;
    // How the link takes this request's answer out of what arrives, instead
    // of the check: the answer is one frame, and every other byte goes on to
    // the reading path in its place (see AnswerRule).
    std::shared_ptr<AnswerRule> answerRule;
    Completion complete;
    // For answers of any size, which the requester collects itself: the
    // check sees each delivery on its own, and the request keeps none of
    // them (its answer is empty). Otherwise the check sees the answer so far,
    // and an answer past the receive cap fails the request.
    bool checksEachDelivery = false;

private:
    friend class Transport;

    // Called by the send queue when the request becomes the written one.
    uint64_t beginAttempt();
    uint64_t attemptNumber() const;
    void cancelTimeout();
    // The answer an AnswerRule took, for the completion.
    void setResponseData(platform::Data data);

    const uint64_t thisId_;
    const std::string label_;
    const platform::Data data_;
    const std::optional<double> timeout_;
    std::weak_ptr<Transport> transport_;

    mutable std::mutex mutex_;
    std::optional<platform::Date> sentDate_;
    std::optional<double> responseTime_;
    int64_t attempts_;
    int64_t dataOffset_ = 0;
    platform::Data responseData_;
    ReceiveBufferBound responseBound_{"response buffer"};
    uint64_t attempt_ = 0;
    std::shared_ptr<carrowin::TimeoutHandler> timeoutHandler_;
};

}  // namespace tovo
