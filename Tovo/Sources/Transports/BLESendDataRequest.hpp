#pragma once

#include "Platform/Core/Data.hpp"
#include "Tovo/Sources/Transports/SendDataRequest.hpp"

#include <cstdint>
#include <memory>
#include <optional>

namespace platform {
class BleCharacteristic;
}

namespace tovo {

// A queued write of a Bluetooth LE link, cut into chunks of at most 20 bytes
// and at most what the peripheral takes in one write.
class BLESendDataRequest : public SendDataRequest {
public:
    // `shown`: the bytes the queue logs and labels the request with, when
    // they must differ from what goes over the air (a secret argument).
    static std::shared_ptr<BLESendDataRequest> create(platform::Data payload, int64_t attempts,
                                                      std::optional<double> timeout = std::nullopt,
                                                      std::optional<platform::Data> shown = std::nullopt);
    BLESendDataRequest(platform::Data payload, int64_t attempts, std::optional<double> timeout,
                       std::optional<platform::Data> shown);

    static constexpr int64_t defaultChunkLength = 20;

    std::weak_ptr<platform::BleCharacteristic> txCh;
    std::weak_ptr<platform::BleCharacteristic> rxCh;
    int64_t dataChunkLength = defaultChunkLength;

    // The bytes written to the peripheral.
    const platform::Data& payload() const { return payload_; }
    // True when the logged bytes are not the written ones, so nothing that
    // echoes them may be logged either.
    bool isMasked() const { return masked_; }

    // The next slice to write, advancing the offset; absent at the end.
    std::optional<platform::Data> nextChunk();

    void write() override;

private:
    void writeWithoutResponse();
    void writeNextWithResponse();

    const platform::Data payload_;
    const bool masked_;
};

}  // namespace tovo
