#pragma once

#include "Tovo/Sources/Devices/CipherLab1800Command.hpp"
#include "Tovo/Sources/Transports/BLETransport.hpp"

#include <mutex>
#include <optional>
#include <string>

namespace tovo {

// The Bluetooth LE link of the CipherLab 1800 readers: one characteristic
// carries Big5 command lines both ways. Its set-up reads the reader's
// identity into the device; cipherSend() writes one command line and waits
// briefly for its reply. Main queue.
class CipherLab1800Transport : public BLETransport {
public:
    static constexpr double commandTimeout = 0.5;
    static constexpr double defaultTimeout = 2.0;

    static const platform::BleUuid& cipherServiceUUID();
    static const platform::BleUuid& cipherCharacteristicUUID();

    using BLETransport::BLETransport;

    platform::BleUuid serviceUUID() const override { return cipherServiceUUID(); }
    std::optional<platform::BleUuid> receiveCharacteristicUUID() const override { return cipherCharacteristicUUID(); }
    std::optional<platform::BleUuid> sendCharacteristicUUID() const override { return cipherCharacteristicUUID(); }

    // The identity exchange.
    void setup(Completion complete) override;
    // Always completes with success: a missing or odd reply is only logged,
    // so that a configuration chain never stops halfway. Only the reply line
    // answers the command; the tag lines that come before and behind it go
    // on to the receive buffer, in their place.
    void cipherSend(const CipherLab1800Command& command, Completion complete);

    // Whether the bytes hold the whole identity reply.
    static bool isCompleteIdentity(const platform::Data& bytes);

protected:
    void takeArrival(const platform::Data& value, const std::shared_ptr<SendDataRequest>& head) override;

private:
    // The start of a reply whose command timed out: the bytes that end it
    // may still come, to the next command or to the buffer, and must not
    // come out as a tag line. Empty when none waits.
    platform::Data replyRest_;
    // The bytes of arrivals taken into replyRest_ so far.
    size_t replyRestTaken_ = 0;
    std::mutex replyRestMutex_;
};

}  // namespace tovo
