#pragma once

#include "Platform/Core/Data.hpp"
#include "Platform/Core/Error.hpp"
#include "Tovo/Sources/Transports/Transport.hpp"

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace tovo::peers {

// An in-memory link for driver tests. It records every write, answers the
// writes it was told to expect with scripted chunks (delivered on the main
// queue, as real links deliver bytes), and lets a test push bytes as if the
// device sent them on its own. The send queue itself is the real one.
class ScriptedTransport : public Transport {
public:
    struct Step {
        // The bytes a write must carry for this step to answer it; absent:
        // any write.
        std::optional<platform::Data> expected;
        // The answer, chunk by chunk; none: the device stays silent.
        std::vector<platform::Data> answer;
        // The link reports the write as failed with this error.
        std::optional<platform::Error> writeError;
    };

    static std::shared_ptr<ScriptedTransport> create();

    // Steps answer the writes in order, one step per write.
    void expect(platform::Data written, std::vector<platform::Data> answer);
    void expectSilence(platform::Data written);
    void failNextWrite(platform::Error error);

    // Answers, chunk by chunk, every write that no queued step takes: a
    // simulated device behind the link. Called on the writing thread.
    using Responder = std::function<std::vector<platform::Data>(const platform::Data& written)>;
    void setResponder(Responder responder);

    // Bytes the device sends unasked, delivered on the main queue.
    void push(platform::Data bytes);

    std::vector<platform::Data> written() const;
    size_t pendingSteps() const;

    void setLink(DeviceTransportType type, std::optional<DeviceIdentifier> identifier);
    DeviceTransportType transportType() const override;
    std::optional<DeviceIdentifier> identifier() const override;

    // Results of the link steps; success unless set.
    void setSetupResult(platform::Result<void> result);
    void setDisconnectResult(platform::Result<void> result);
    // Hold the disconnect completion until releaseDisconnect().
    void holdDisconnect(bool hold);
    void releaseDisconnect();
    int connectCount() const;
    int disconnectCount() const;
    int setupCount() const;

    void connect(Completion complete) override;
    void disconnect(Completion complete) override;
    void setup(Completion complete) override;

    std::shared_ptr<SendDataRequest> makeRequest(platform::Data data, int64_t attempts,
                                                 std::optional<double> timeout) override;

protected:
    ScriptedTransport() = default;

private:
    class Request;
    void written(const std::shared_ptr<SendDataRequest>& request);

    mutable std::mutex mutex_;
    std::vector<platform::Data> written_;
    std::deque<Step> steps_;
    Responder responder_;
    DeviceTransportType transportType_ = DeviceTransportType::unknown;
    std::optional<DeviceIdentifier> identifier_;
    platform::Result<void> setupResult_;
    platform::Result<void> disconnectResult_;
    bool holdDisconnect_ = false;
    Completion heldDisconnect_;
    int connectCount_ = 0;
    int disconnectCount_ = 0;
    int setupCount_ = 0;
};

}  // namespace tovo::peers
