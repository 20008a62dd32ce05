#pragma once

#include "Tovo/Peers/Accessory/AccessoryPeer.hpp"

#include <string>

namespace tovo::peers {

// A livestock EID stick reader: each tag it reads goes to the host as a line
// ended by CR.
class SRS2StickPeer : public AccessoryPeer {
public:
    static constexpr std::string_view protocol = "com.tru-test.scp";

    SRS2StickPeer(std::shared_ptr<platform::SimulatedAccessoryStack> stack, uint32_t connectionId,
                  std::string serialNumber = "SRS2-1");

    bool readTag(const std::string& eid) { return send(platform::Data::fromString(eid + "\r")); }
};

}  // namespace tovo::peers
