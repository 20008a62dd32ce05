#pragma once

#include "Tovo/Peers/Accessory/AccessoryPeer.hpp"

#include <string>

namespace tovo::peers {

// An Allflex animal-ID reader. The GPR+ model answers the unit
// identification request "id" CR LF with its echo, CR, the identification
// and CR LF; the LPR model has no such exchange. Tags go to the host as
// lines ended by CR.
class AllflexReaderPeer : public AccessoryPeer {
public:
    enum class Model { gprPlus, lpr };

    AllflexReaderPeer(std::shared_ptr<platform::SimulatedAccessoryStack> stack, uint32_t connectionId, Model model,
                      std::string serialNumber = "1234");

    static std::string_view protocol(Model model);

    bool readTag(const std::string& eid) { return send(platform::Data::fromString(eid + "\r")); }

    std::string identification = "UNITID(GPR+)";
    // Off: the request gets no answer.
    bool answersIdentification = true;

protected:
    void receivedBytes(const platform::Data& bytes) override;

private:
    Model model_;
    platform::Data pending_;
};

}  // namespace tovo::peers
