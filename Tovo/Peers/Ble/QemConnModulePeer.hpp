#pragma once

#include "Tovo/Peers/Ble/BleSerialPeer.hpp"

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tovo::peers {

// The maker's Bluetooth serial module. Its mode characteristic takes a mode
// byte and notifies the mode it is in. In remote command mode it answers
// each CR LF ended command with its echo, a result line "R<code><length>"
// and the value line; "get al" lists every variable and ends with "#END".
// In stream mode written bytes go to the attached device: its stream handler
// answers them, and without one they are kept, not answered.
class QemConnModulePeer : public BleSerialPeer {
public:
    // The attached device's answer to the host's bytes, sent back chunk by
    // chunk.
    using StreamHandler = std::function<std::vector<platform::Data>(const platform::Data& bytes)>;
    static constexpr uint8_t streamMode = 1;

    static Layout moduleLayout(std::string name = "Scanner (0000)", bool withModeCharacteristic = true);

    QemConnModulePeer(const std::shared_ptr<platform::SimulatedBleWorld>& world, Layout layout);

    // Variables by their name after "get "/"set " ("sy v", "bl a", ...).
    std::map<std::string, std::string> variables{
        {"sy v", "QC-ABC-2.6.0.14, 2021"}, {"bl a", "0011223344AA"}, {"us v", "A.B-1234.C"},
        {"ua b", "9600"},  {"sy a t", "300"},  {"sy pin", "0000"},  {"sy d n", "Module"},
        {"sy h k", "1"},
    };
    // The raw answer to a command (after the echo), replacing the framing.
    std::map<std::string, platform::Data> scripted;
    // The byte it reports after a mode write; absent: the mode written.
    std::optional<uint8_t> reportedMode;
    uint8_t mode = 1;
    // The session keys it was sent.
    std::vector<std::string> sessionKeys;

    static platform::Data framed(const std::string& command, char code, const std::string& value);

    void setStreamHandler(StreamHandler handler) { streamHandler_ = std::move(handler); }

protected:
    void otherWrite(const platform::SimulatedDevice::Write& write) override;
    void received(const platform::SimulatedDevice::Write& write) override;

private:
    void answer(const std::string& command);

    StreamHandler streamHandler_;
};

}  // namespace tovo::peers
