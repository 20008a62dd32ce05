/*
 * Simulates a barcode scanner by framing each barcode as a binary packet and sending one packet or
 * several joined ones through the base class.
 */
#include "Tovo/Peers/Accessory/SocketMobileScannerPeer.hpp"

namespace tovo::peers {

// The serial number follows from the connection id, so scanners with different ids stay distinct:
// id 7 gives "SM-7".
SocketMobileScannerPeer::SocketMobileScannerPeer(std::shared_ptr<platform::SimulatedAccessoryStack> stack,
                                                 uint32_t connectionId)
    : AccessoryPeer(std::move(stack), platform::Accessory{.connectionId = connectionId,
                                                          .name = "Socket CHS",
                                                          .manufacturer = "Socket Mobile",
                                                          .modelNumber = "7Ci",
                                                          .serialNumber = "SM-" + std::to_string(connectionId),
                                                          .firmwareRevision = "3.9",
                                                          .hardwareRevision = "2",
                                                          .protocolStrings = {std::string(protocol)}}) {}

platform::Data SocketMobileScannerPeer::packet(const std::string& barcode) {
    // The length byte leaves out two of the packet's bytes: "ABC" gives 3 + 5 = 8 in a packet of 5
    // + 3 + 2 = 10. It is a single byte, so a barcode may have at most 250 characters.
    platform::Data bytes{static_cast<uint8_t>(barcode.size() + 5), 0xF3, 0x00, 0x00, 0x00};
    bytes.append(std::string_view(barcode));
    bytes.append(uint8_t{0x00});
    bytes.append(uint8_t{0x00});
    return bytes;
}

bool SocketMobileScannerPeer::scanTogether(const std::vector<std::string>& barcodes) {
    // Joined before sending, so the host has to split the packets by their length bytes.
    platform::Data bytes;
    for (const auto& barcode : barcodes) {
        bytes.append(packet(barcode));
    }
    return send(bytes);
}

}  // namespace tovo::peers
