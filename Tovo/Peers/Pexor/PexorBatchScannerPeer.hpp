#pragma once

#include "Platform/Core/Data.hpp"
#include "Platform/Core/Error.hpp"
#include "Tovo/Peers/Ble/BleSerialPeer.hpp"

#include <memory>
#include <optional>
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
// Its fault switches cut the stored-readings answer short, put a reading
// into an answer and fail a notification.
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
    // The stored-readings answer stops after this many bytes, as a link
    // that breaks half-way leaves it.
    std::optional<size_t> downloadCutAfter;
    // Bytes that go with the next answer, `at` bytes into it (from its end
    // on: after it), as a reading that the scanner makes meanwhile.
    struct Insert {
        size_t at = 0;
        platform::Data bytes;
    };
    std::optional<Insert> insertIntoNextAnswer;

    // The commands the host sent, each without its ESC and CR.
    const std::vector<std::string>& commands() const { return commands_; }
    // A live reading, framed by STX and ETX.
    void sendFrame(const std::string& text);
    // Any bytes, in notifications of notificationSize.
    void sendRaw(const platform::Data& bytes) { ble_.send(bytes, notificationSize); }
    // A notification that fails, as a broken link reports one.
    void failNotification(const platform::Error& error);
    // The stored-readings answer for what is stored now.
    platform::Data storedAnswer() const;

private:
    void command(const std::string& text);

    BleSerialPeer ble_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    std::vector<std::string> commands_;
};

}  // namespace tovo::peers
