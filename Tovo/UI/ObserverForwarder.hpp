#pragma once

#include "Tovo/Sources/EventsObserver.hpp"

#include <QPointer>

namespace tovo {

// The manager holds its observers weakly and a widget is owned by Qt: a
// widget observes through one of these, kept by the widget, which passes
// each event on while the widget lives.
template <class Owner>
class ObserverForwarder : public EventsObserver {
public:
    explicit ObserverForwarder(Owner* owner) : owner_(owner) {}
    void handleSerialDeviceManager(const Event& event) override {
        if (owner_) {
            owner_->handleSerialDeviceManager(event);
        }
    }

private:
    QPointer<Owner> owner_;
};

}  // namespace tovo
