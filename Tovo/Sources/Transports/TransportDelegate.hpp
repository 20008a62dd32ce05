#pragma once

namespace tovo {

// How a part of a link (the battery client) reports to its device.
class TransportDelegate {
public:
    virtual ~TransportDelegate() = default;
    virtual void transportDidUpdateBattery() = 0;

protected:
    TransportDelegate() = default;
};

}  // namespace tovo
