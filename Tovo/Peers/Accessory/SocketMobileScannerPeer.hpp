#pragma once

#include "Tovo/Peers/Accessory/AccessoryPeer.hpp"

#include <string>
#include <vector>

namespace tovo::peers {

// A Socket Mobile barcode scanner: each barcode goes to the host as one
// binary packet (length, F3 00 00, a byte, the barcode, two bytes). Packets
// can be sent whole, cut in two, or several in one write.
class SocketMobileScannerPeer : public AccessoryPeer {
public:
    static constexpr std::string_view protocol = "com.socketmobile.chs";

    SocketMobileScannerPeer(std::shared_ptr<platform::SimulatedAccessoryStack> stack, uint32_t connectionId);

    static platform::Data packet(const std::string& barcode);

    bool scan(const std::string& barcode) { return send(packet(barcode)); }
    // All packets in one write.
    bool scanTogether(const std::vector<std::string>& barcodes);
};

}  // namespace tovo::peers
