#pragma once

#include "Platform/AccessoryStack/AccessoryStack.hpp"

#include <map>
#include <mutex>

namespace platform {

// In-process accessories. A session is a socket pair: the host end becomes
// the session's two streams, the far end is kept here for the test or peer
// that plays the accessory.
class SimulatedAccessoryStack : public AccessoryStack {
public:
    ~SimulatedAccessoryStack() override;

    std::vector<Accessory> connectedAccessories() const override;
    std::shared_ptr<AccessorySession> openSession(const Accessory& accessory, const std::string& protocol) override;

    void attach(Accessory accessory);
    void detach(uint32_t connectionId);

    // Fault switches for the next session only.
    void refuseNextSession();
    void omitNextInputStream();
    void omitNextOutputStream();

    // The far end of the newest session with the accessory; -1 when none.
    int farEnd(uint32_t connectionId) const;
    // The accessory hangs up its end of the session.
    void closeFarEnd(uint32_t connectionId);
    std::optional<std::string> lastOpenedProtocol() const;

private:
    mutable std::mutex mutex_;
    std::vector<Accessory> accessories_;
    std::map<uint32_t, int> farEnds_;
    bool refuseNext_ = false;
    bool omitInput_ = false;
    bool omitOutput_ = false;
    std::optional<std::string> lastProtocol_;
};

} // namespace platform
