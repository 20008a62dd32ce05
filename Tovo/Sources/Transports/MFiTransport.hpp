#pragma once

#include "Platform/AccessoryStack/Accessory.hpp"
#include "Tovo/Sources/Transports/StreamTransport.hpp"

#include <optional>

namespace platform {
class AccessorySession;
}

namespace tovo {

// The link to an attached accessory: a session for the first of its protocol
// strings that the application declares, carried by the stream transport.
class MFiTransport : public StreamTransport {
public:
    // nullptr (after logging why) when there is no accessory, no protocol in
    // common, or no session with both streams.
    static std::shared_ptr<MFiTransport> create(const std::optional<platform::Accessory>& accessory);
    ~MFiTransport() override;

    // The protocol to open for an accessory, in the accessory's letter case.
    static std::optional<std::string> supportedProtocolString(const platform::Accessory& accessory);

    const std::optional<platform::Accessory>& accessory() const { return accessory_; }
    const std::shared_ptr<platform::AccessorySession>& session() const { return session_; }
    const DeviceIdentifier& connectionId() const { return connectionId_; }

    DeviceTransportType transportType() const override { return DeviceTransportType::mfi; }
    std::optional<DeviceIdentifier> identifier() const override { return connectionId_; }

    void disconnect(Completion complete) override;
    std::string description() const override;

private:
    MFiTransport(std::shared_ptr<InputByteStream> input, std::shared_ptr<OutputByteStream> output,
                 platform::Accessory accessory, std::shared_ptr<platform::AccessorySession> session);

    std::optional<platform::Accessory> accessory_;
    std::shared_ptr<platform::AccessorySession> session_;
    DeviceIdentifier connectionId_;
};

} // namespace tovo
