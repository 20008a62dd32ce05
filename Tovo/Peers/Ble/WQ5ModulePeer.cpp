/*
 * Answers the fixed "$:" commands of a reader's Bluetooth module. The base delivers CR-ended
 * lines, the handler trims them, and answerReaderLine() gets the first chance so that a derived
 * peer can reply for the reader itself. What is left is matched against the known commands, which
 * read or change the public name, address and pairing strings. The layouts differ just in their
 * identifiers.
 */
#include "Tovo/Peers/Ble/WQ5ModulePeer.hpp"

#include <cstdio>

namespace tovo::peers {

using platform::BleUuid;
using platform::Data;

namespace wq5_module_peer_detail {
namespace {

// The module's service with its notify (…03) and write (…02) characteristics.
BleSerialPeer::Layout layoutOf(std::string name, std::string_view service, std::string_view notify,
                               std::string_view write) {
    BleSerialPeer::Layout layout;
    layout.name = std::move(name);
    layout.service = *BleUuid::fromString(service);
    layout.notifyCharacteristic = *BleUuid::fromString(notify);
    layout.writeCharacteristic = *BleUuid::fromString(write);
    return layout;
}

}  // namespace
}  // namespace wq5_module_peer_detail

BleSerialPeer::Layout WQ5ModulePeer::nfcLayout(std::string name) {
    return wq5_module_peer_detail::layoutOf(std::move(name), "3cc30001-cb91-4947-bd12-80d2f0535a30",
                                            "3cc30003-cb91-4947-bd12-80d2f0535a30",
                                            "3cc30002-cb91-4947-bd12-80d2f0535a30");
}

BleSerialPeer::Layout WQ5ModulePeer::ultraLayout(std::string name) {
    return wq5_module_peer_detail::layoutOf(std::move(name), "D7080001-052C-46C4-9978-C0977BEBF328",
                                            "D7080003-052C-46C4-9978-C0977BEBF328",
                                            "D7080002-052C-46C4-9978-C0977BEBF328");
}

BleSerialPeer::Layout WQ5ModulePeer::zv7Layout(std::string name) {
    return wq5_module_peer_detail::layoutOf(std::move(name), "c1ff0001-c47e-424d-9495-fb504404b8f5",
                                            "c1ff0003-c47e-424d-9495-fb504404b8f5",
                                            "c1ff0002-c47e-424d-9495-fb504404b8f5");
}

Data WQ5ModulePeer::answer(uint8_t resultCode, const std::string& payload) {
    char head[16];
    // The length counts the characters after "$:" without the line end: two each for length, "04"
    // and result code, plus the payload. Payload "00" with code 0 gives "$:08040000". The mask
    // keeps it at two digits, so it wraps to 00 at 250 payload characters.
    std::snprintf(head, sizeof head, "$:%02X04%02X", static_cast<unsigned>(6 + payload.size()) & 0xFFu, resultCode);
    Data line = Data::fromString(std::string(head) + payload);
    line.append(std::string_view("\r\n"));
    return line;
}

WQ5ModulePeer::WQ5ModulePeer(const std::shared_ptr<platform::SimulatedBleWorld>& world, Layout layout)
    : BleSerialPeer(world, std::move(layout)) {
    // Commands end in CR; an LF after it would begin the next line.
    setLineHandler(Data{0x0D}, [this](BleSerialPeer& peer, const Data& raw) {
        // Comes before answerReaderLine(), so silence covers the reader's replies too.
        if (silent) {
            return;
        }
        std::string line(raw.begin(), raw.end());
        // Removes the LF left by a CR LF ended command before; otherwise the exact comparisons
        // below would fail.
        while (!line.empty() && line.front() == '\n') {
            line.erase(line.begin());
        }
        while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) {
            line.pop_back();
        }
        if (answerReaderLine(line)) {
            return;
        }
        if (line == "$:08000401") {
            peer.send(answer(0, nameHex));
        } else if (line == "$:08000406") {
            peer.send(answer(0, address));
        } else if (line == "$:08000402") {
            // The "08" form reads the pairing mode, while the "0A" form below carries two more
            // digits and sets it.
            peer.send(answer(0, pairing));
        } else if (line.starts_with("$:0A000402") && line.size() == 12) {
            // "$:0A00040201" has 12 characters, and the last two, "01", become the pairing mode.
            // They are stored unchecked and returned by the next read.
            pairing = line.substr(10, 2);
            peer.send(answer(0, ""));
        } else {
            // An empty line ends here as well and is answered with "$:06040E".
            peer.send(answer(0x0E, ""));
        }
    });
}

}  // namespace tovo::peers
