#pragma once

#include "Tovo/Sources/Transports/StreamTransport.hpp"

#include <optional>

namespace tovo {

// The TCP link to the Wi-Fi serial module. In data mode bytes pass through
// to the attached device; in command mode the module answers text commands.
class DunlinTransport : public StreamTransport {
public:
    enum class Mode { command = 0, data = 1 };
    enum class Command { exit = 0, getE = 1, getMac = 2 };
    enum class Response { cmd = 0, exit = 1, prompt = 2 };
    using ReplyCompletion = std::function<void(platform::Result<platform::Data>)>;

    // `address` is a host, or host:port whose port wins over `port`.
    static std::shared_ptr<DunlinTransport> create(const std::string& address, int64_t port);
    ~DunlinTransport() override;

    // Host and port as read from an address text.
    static std::pair<std::string, int64_t> parseAddress(const std::string& address, int64_t port);
    // Whether a reply holds the module's version prompt "<x.yz>" with a
    // version of at least 0.1.
    static bool promptMatches(const platform::Data& reply);
    static platform::Data commandBytes(Command command);
    // "Dunlin" + 16 characters + rest becomes "Dunlin-" + rest.
    static std::string shortenedDeviceId(const std::string& deviceId);

    const std::string& ip() const { return ip_; }
    int64_t port() const { return port_; }
    std::optional<std::string> firmware() const;
    std::optional<std::string> deviceId() const;
    std::optional<std::string> deviceMac() const;
    Mode currentMode() const { return currentMode_.load(); }

    DeviceTransportType transportType() const override { return DeviceTransportType::dunlin; }
    std::optional<DeviceIdentifier> identifier() const override { return DeviceIdentifier::dunlin(ip_); }

    virtual void setMode(Mode mode, Completion complete);
    virtual void send(Command command, Response response, Completion complete);
    void readDeviceInfo(Completion complete);
    void didLeaveCommandMode(platform::Result<void> result, Completion complete);

    // Reads the settings listing of "get e" and the "get mac" reply.
    void parseSettings(const std::string& reply);
    void parseMac(const std::string& reply);

    std::string description() const override;
    using StreamTransport::send;

private:
    DunlinTransport(std::shared_ptr<InputByteStream> input, std::shared_ptr<OutputByteStream> output, std::string ip,
                    int64_t port);
    void sendCommand(Command command, Response response, ReplyCompletion complete);
    void sendEscape(uint8_t byte, Completion complete);

    const std::string ip_;
    const int64_t port_;
    mutable std::mutex fieldsMutex_;
    std::optional<std::string> firmware_;
    std::optional<std::string> deviceId_;
    std::optional<std::string> deviceMac_;
    std::atomic<Mode> currentMode_{Mode::data};
};

} // namespace tovo
