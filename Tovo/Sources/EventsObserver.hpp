#pragma once

#include "Tovo/Sources/Event.hpp"

namespace tovo {

// A client of the device manager's events. The manager holds observers
// weakly and calls them on the main thread.
class EventsObserver {
public:
    virtual ~EventsObserver() = default;

    virtual void handleSerialDeviceManager(const Event& event) = 0;
    // Whether `recieved` events of scans without text are wanted.
    virtual bool allowsEmptyDataScans() const { return false; }

protected:
    EventsObserver() = default;
};

}  // namespace tovo
