#pragma once

#include "Platform/Core/Data.hpp"
#include "Tovo/Peers/Ble/BleSerialPeer.hpp"

#include <memory>
#include <string>
#include <vector>

namespace platform {
class SimulatedBleWorld;
}

namespace tovo::peers {

// A batch scanner with the T71 service in a simulated Bluetooth LE world. It
// acknowledges every escape command, keeps stored readings, sends them as
// "barcode,yyyy-MM-dd HH:mm:ss" CR records between ACKs in 20-byte
// notifications when asked ("+-MDLD-+"), and forgets them on "+-MCLR-+".
// Main queue.
class PexorBatchScannerPeer {
public:
    struct Reading {
        std::string barcode;
        std::string date;
    };

    static BleSerialPeer::Layout layout();

    explicit PexorBatchScannerPeer(const std::shared_ptr<platform::SimulatedBleWorld>& world);

    const std::shared_ptr<platform::SimulatedDevice>& device() const { return ble_.device(); }

    // Answer nothing at all.
    bool silent = false;
    // The stored-readings notifications spread evenly over this many seconds
    // of the dispatch clock (0: all at once).
    double downloadSeconds = 0;
    // The bytes of one notification (a link with a larger MTU sends more).
    size_t notificationSize = 20;
    std::vector<Reading> stored;

    // The commands the host sent, each without its ESC and CR.
    const std::vector<std::string>& commands() const { return commands_; }
    // A live reading, framed by STX and ETX.
    void sendFrame(const std::string& text);
    // Any bytes, in notifications of notificationSize.
    void sendRaw(const platform::Data& bytes) { ble_.send(bytes, notificationSize); }
    // The stored-readings answer for what is stored now.
    platform::Data storedAnswer() const;

private:
    void command(const std::string& text);

    BleSerialPeer ble_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    std::vector<std::string> commands_;
};

}  // namespace tovo::peers
