#pragma once

#include "Platform/AccessoryStack/Accessory.hpp"
#include "Platform/Core/Data.hpp"

#include <memory>

namespace platform {
class SimulatedAccessoryStack;
}

namespace tovo::peers {

// An accessory attached to a simulated accessory stack, playing the far end
// of the session the host opens. It reads the host's bytes only when pumped,
// so a test decides when the accessory answers: pump it in the condition it
// waits for.
class AccessoryPeer {
public:
    AccessoryPeer(std::shared_ptr<platform::SimulatedAccessoryStack> stack, platform::Accessory accessory);
    virtual ~AccessoryPeer() = default;
    AccessoryPeer(const AccessoryPeer&) = delete;
    AccessoryPeer& operator=(const AccessoryPeer&) = delete;

    const platform::Accessory& accessory() const { return accessory_; }
    // Takes what the host wrote since the last pump and answers it; false
    // while no session is open.
    bool pump();
    // Bytes to the host; false while no session is open.
    bool send(const platform::Data& bytes);
    // Everything the host wrote so far.
    const platform::Data& received() const { return received_; }

protected:
    virtual void receivedBytes(const platform::Data& /*bytes*/) {}

private:
    int farEnd() const;

    std::shared_ptr<platform::SimulatedAccessoryStack> stack_;
    platform::Accessory accessory_;
    platform::Data received_;
};

}  // namespace tovo::peers
