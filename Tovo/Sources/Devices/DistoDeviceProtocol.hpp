#pragma once

#include <string>

namespace tovo {

// What the laser meter's link hands its device: the distances and the model
// name the meter notifies.
class DistoDeviceProtocol {
public:
    virtual ~DistoDeviceProtocol() = default;
    virtual void didReceiveNewDistance(float value) = 0;
    virtual void didReceiveDeviceType(const std::string& value) = 0;

protected:
    DistoDeviceProtocol() = default;
};

}  // namespace tovo
