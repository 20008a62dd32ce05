/*
 * Plays one central's side of a BLE link to a simulated device: a request returns a call id, and
 * its result reaches the delegate later on the manager's queue. Each request hands answerLater() a
 * closure, which reads or changes the device's attribute table only when the answer falls due.
 * Discovery creates one object per attribute handle and caches it, and later requests accept only
 * those cached objects, so a client discovers services, then characteristics, then descriptors
 * before it uses them. The generation counter ties pending answers and notifications to the link
 * they were made on.
 */
#include "Platform/BleStack/SimulatedPeripheral.hpp"

#include "Platform/BleStack/BleCharacteristic.hpp"
#include "Platform/BleStack/BleDescriptor.hpp"
#include "Platform/BleStack/BleService.hpp"
#include "Platform/BleStack/SimulatedBleWorld.hpp"
#include "Platform/BleStack/SimulatedCentralManager.hpp"
#include "Platform/BleStack/SimulatedDevice.hpp"

#include <algorithm>

namespace platform {
namespace {

using Call = SimulatedDevice::Call;

// An absent filter accepts every UUID, while a present but empty one accepts none, since the
// search then ends at once without a match.
bool wanted(const std::optional<std::vector<BleUuid>>& uuids, const BleUuid& uuid) {
    return !uuids || std::find(uuids->begin(), uuids->end(), uuid) != uuids->end();
}

// Adds the new attributes to what is known already, keeping the objects that
// are known and the table order.
template <class T>
std::vector<std::shared_ptr<T>> merged(const std::optional<std::vector<std::shared_ptr<T>>>& known,
                                       const std::vector<std::shared_ptr<T>>& found) {
    // A discovery with a filter adds to earlier results and never removes any. With handles 5 and
    // 9 known and 7 and 9 found, the result holds 5, 7 and 9.
    std::vector<std::shared_ptr<T>> result = known.value_or(std::vector<std::shared_ptr<T>>{});
    for (const auto& attribute : found) {
        // Compares pointers, not UUIDs. This finds duplicates because the object caches hand out
        // the same object for the same handle, and it keeps two attributes that share a UUID
        // apart.
        if (std::find(result.begin(), result.end(), attribute) == result.end()) {
            result.push_back(attribute);
        }
    }
    // Handles stand for table order here, so characteristics found by a later, differently
    // filtered call still land in their place between the known ones.
    std::sort(result.begin(), result.end(),
              [](const auto& lhs, const auto& rhs) { return lhs->backendHandle() < rhs->backendHandle(); });
    return result;
}

// Tells whether this peripheral itself handed out the object. The handle alone is not enough:
// another central's view of the same device has objects with equal handles, so the cached pointer
// must match too. The attribute must not be null.
template <class Map, class T>
bool owns(const Map& objects, const std::shared_ptr<T>& attribute) {
    auto found = objects.find(attribute->backendHandle());
    return found != objects.end() && found->second == attribute;
}

// The error for requests whose attribute object is not in this peripheral's cache, such as one
// obtained from another peripheral.
Error unknownAttribute() {
    return SimulatedDevice::makeError(SimulatedDevice::notPermitted, "The attribute is not one of this peripheral.");
}

} // namespace

// The device must not be null, as its identifier is copied here. Both links are weak, so a
// peripheral keeps neither the device nor the manager alive, and identifier() still answers once
// the device is gone.
SimulatedPeripheral::SimulatedPeripheral(std::shared_ptr<SimulatedDevice> device,
                                         std::weak_ptr<SimulatedCentralManager> manager)
    : device_(device), manager_(std::move(manager)), identifier_(device->identifier()) {}

// Read from the device on each call, so a rename shows at once. Absent both when the device has no
// name and when it no longer exists.
std::optional<std::string> SimulatedPeripheral::name() const {
    auto device = device_.lock();
    return device ? device->name() : std::nullopt;
}

std::optional<std::vector<std::shared_ptr<BleService>>> SimulatedPeripheral::services() const {
    // Keeps "not discovered yet" apart from "discovered, nothing found": the first gives no list,
    // the second an empty one.
    if (!servicesDiscovered_) {
        return std::nullopt;
    }
    std::vector<std::shared_ptr<BleService>> list;
    // The map is keyed by handle, so the list comes out in ascending handle order. Included
    // services live only in serviceObjects_ and do not appear here unless they are found as
    // top-level services too.
    for (const auto& [handle, service] : primaryServices_) {
        list.push_back(service);
    }
    return list;
}

// The limits come from the device's spec and do not depend on the link state; a device that is
// gone gives 0.
size_t SimulatedPeripheral::maximumWriteValueLength(BleWriteType type) const {
    auto device = device_.lock();
    if (!device) {
        return 0;
    }
    return type == BleWriteType::withResponse ? device->spec().maximumWriteLengthWithResponse
                                              : device->spec().maximumWriteLengthWithoutResponse;
}

void SimulatedPeripheral::setState(BlePeripheralState state) {
    // Repeating the current state must not count as a new link, or answers still due on it would
    // be dropped.
    if (state == state_) {
        return;
    }
    // Only leaving the link advances the generation; connecting and connected keep it. Going from
    // connected through disconnecting to disconnected adds two, so an answer requested in
    // generation 3 meets 5 and is dropped, even if the link is up again by then.
    if (state == BlePeripheralState::disconnected || state == BlePeripheralState::disconnecting) {
        ++generation_;
        // Subscriptions end with the link, so a client has to subscribe again after reconnecting.
        // The attribute objects themselves stay cached and remain valid arguments on the next
        // link.
        for (const auto& [handle, characteristic] : characteristicObjects_) {
            characteristic->setNotifying(false);
        }
    }
    state_ = state;
}

// Returns 0 on every path; callers take their id from nextCallId() beforehand and return that. A
// request that cannot be answered produces no delegate call and no error, just silence.
BleCallId SimulatedPeripheral::answerLater(
    int call, std::function<void(const std::shared_ptr<BlePeripheralDelegate>&)> answer) {
    auto device = device_.lock();
    auto manager = manager_.lock();
    if (!device || !manager) {
        return 0;
    }
    // Counted before the link and silence checks, so callCount() also includes requests that never
    // get an answer. The call travels as an int because the header only forward-declares
    // SimulatedDevice and cannot name its nested enum.
    device->countCall(static_cast<Call>(call));
    // Silence is looked at when the request is made: switching it on later does not hold back
    // answers already scheduled.
    if (state_ != BlePeripheralState::connected || device->isSilent()) {
        return 0;
    }
    const uint64_t generation = generation_;
    // Holding a strong reference keeps the peripheral alive until the answer runs, which the
    // callers' closures rely on when they use their captured this.
    auto self = std::static_pointer_cast<SimulatedPeripheral>(shared_from_this());
    SimulatedBleWorld::deliver(manager->queue(), device->responseDelay(), [self, generation, answer] {
        // The generation catches a link that dropped and came back during the delay, which the
        // state alone would miss. The device check comes before the answer because the closures
        // dereference device() without testing it.
        if (self->generation_ != generation || self->state_ != BlePeripheralState::connected || !self->device()) {
            return;
        }
        // The delegate is fetched at delivery, so one set during the delay gets the answer. It may
        // be null; the answer still runs, and so discovery results and values are stored without a
        // delegate.
        answer(self->delegate());
    });
    return 0;
}

// One object per handle for the life of this peripheral. owns() and merged() compare pointers, so
// creating a second object for a handle would make valid requests fail and lists hold duplicates.
std::shared_ptr<BleService> SimulatedPeripheral::serviceObject(const SimulatedService& service) {
    auto& slot = serviceObjects_[service.handle];
    if (!slot) {
        slot = BleService::create(service.uuid, service.primary, service.handle);
    }
    return slot;
}

// The handle must exist in the device's table, as the lookup result is used unchecked; discovery
// passes handles taken from that table. The service is used only when the object is first created.
std::shared_ptr<BleCharacteristic> SimulatedPeripheral::characteristicObject(
    uint64_t handle, const std::shared_ptr<BleService>& service) {
    auto& slot = characteristicObjects_[handle];
    if (!slot) {
        auto* spec = device()->characteristicByHandle(handle);
        slot = BleCharacteristic::create(spec->uuid, spec->properties, service, handle);
    }
    return slot;
}

// Same rules as characteristicObject(): a handle from the device's table, one cached object, and a
// parent that counts only on creation.
std::shared_ptr<BleDescriptor> SimulatedPeripheral::descriptorObject(
    uint64_t handle, const std::shared_ptr<BleCharacteristic>& characteristic) {
    auto& slot = descriptorObjects_[handle];
    if (!slot) {
        auto* spec = device()->descriptorByHandle(handle);
        slot = BleDescriptor::create(spec->uuid, characteristic, handle);
    }
    return slot;
}

BleCallId SimulatedPeripheral::readRSSI() {
    const BleCallId id = nextCallId();
    auto self = std::static_pointer_cast<BlePeripheral>(shared_from_this());
    answerLater(static_cast<int>(Call::readRSSI), [this, self, id](const auto& delegate) {
        // Read when the answer runs, so a setRssi() made during the response delay is what the
        // delegate sees.
        const int rssi = device()->rssi();
        if (delegate) {
            delegate->peripheralDidReadRSSI(self, rssi, std::nullopt, id);
        }
    });
    return id;
}

BleCallId SimulatedPeripheral::discoverServices(const std::optional<std::vector<BleUuid>>& uuids) {
    const BleCallId id = nextCallId();
    auto self = std::static_pointer_cast<BlePeripheral>(shared_from_this());
    answerLater(static_cast<int>(Call::discoverServices), [this, self, id, uuids](const auto& delegate) {
        // Walks the top-level services only. Each one that passes the filter enters
        // primaryServices_, whatever its primary flag says, and those found by earlier calls stay.
        for (const auto& service : device()->spec().services) {
            if (wanted(uuids, service.uuid)) {
                primaryServices_[service.handle] = serviceObject(service);
            }
        }
        // Set even when the filter matched nothing, which turns services() from absent into an
        // empty list.
        servicesDiscovered_ = true;
        if (delegate) {
            delegate->peripheralDidDiscoverServices(self, std::nullopt, id);
        }
    });
    return id;
}

BleCallId SimulatedPeripheral::discoverIncludedServices(const std::optional<std::vector<BleUuid>>& uuids,
                                                        const std::shared_ptr<BleService>& service) {
    const BleCallId id = nextCallId();
    auto self = std::static_pointer_cast<BlePeripheral>(shared_from_this());
    answerLater(static_cast<int>(Call::discoverIncludedServices), [this, self, id, uuids, service](const auto& delegate) {
        // Checks against serviceObjects_ rather than primaryServices_, so an included service can
        // itself be searched for further included services.
        auto* spec = owns(serviceObjects_, service) ? device()->serviceByHandle(service->backendHandle())
                                                                           : nullptr;
        std::optional<Error> error;
        if (!spec) {
            error = unknownAttribute();
        } else {
            std::vector<std::shared_ptr<BleService>> found;
            for (const auto& included : spec->includedServices) {
                if (wanted(uuids, included.uuid)) {
                    // Caching the object here is what makes the included service acceptable to
                    // discoverCharacteristics() later.
                    found.push_back(serviceObject(included));
                }
            }
            service->setIncludedServices(merged(service->includedServices(), found));
        }
        if (delegate) {
            delegate->peripheralDidDiscoverIncludedServices(self, service, error, id);
        }
    });
    return id;
}

BleCallId SimulatedPeripheral::discoverCharacteristics(const std::optional<std::vector<BleUuid>>& uuids,
                                                       const std::shared_ptr<BleService>& service) {
    const BleCallId id = nextCallId();
    auto self = std::static_pointer_cast<BlePeripheral>(shared_from_this());
    answerLater(static_cast<int>(Call::discoverCharacteristics), [this, self, id, uuids, service](const auto& delegate) {
        // The ownership test comes first, so a foreign service object is never resolved to this
        // device's service with the same handle.
        auto* spec = owns(serviceObjects_, service) ? device()->serviceByHandle(service->backendHandle())
                                                                           : nullptr;
        std::optional<Error> error;
        if (!spec) {
            error = unknownAttribute();
        } else {
            std::vector<std::shared_ptr<BleCharacteristic>> found;
            for (const auto& characteristic : spec->characteristics) {
                if (wanted(uuids, characteristic.uuid)) {
                    found.push_back(characteristicObject(characteristic.handle, service));
                }
            }
            // Characteristics found by earlier calls on this service are kept, so discovering one
            // UUID after another builds up the full list.
            service->setCharacteristics(merged(service->characteristics(), found));
        }
        if (delegate) {
            delegate->peripheralDidDiscoverCharacteristics(self, service, error, id);
        }
    });
    return id;
}

BleCallId SimulatedPeripheral::discoverDescriptors(const std::shared_ptr<BleCharacteristic>& characteristic) {
    const BleCallId id = nextCallId();
    auto self = std::static_pointer_cast<BlePeripheral>(shared_from_this());
    answerLater(static_cast<int>(Call::discoverDescriptors), [this, self, id, characteristic](const auto& delegate) {
        const uint64_t handle = characteristic->backendHandle();
        auto* spec = owns(characteristicObjects_, characteristic) ? device()->characteristicByHandle(handle) : nullptr;
        std::optional<Error> error;
        if (!spec) {
            error = unknownAttribute();
        } else {
            std::vector<std::shared_ptr<BleDescriptor>> found;
            for (const auto& descriptor : spec->descriptors) {
                found.push_back(descriptorObject(descriptor.handle, characteristic));
            }
            // Replaces the list instead of merging: there is no filter, so each call finds the
            // complete set, and the cache supplies the same objects as before.
            characteristic->setDescriptors(std::move(found));
        }
        if (delegate) {
            delegate->peripheralDidDiscoverDescriptors(self, characteristic, error, id);
        }
    });
    return id;
}

BleCallId SimulatedPeripheral::readValue(const std::shared_ptr<BleCharacteristic>& characteristic) {
    const BleCallId id = nextCallId();
    auto self = std::static_pointer_cast<BlePeripheral>(shared_from_this());
    answerLater(static_cast<int>(Call::readCharacteristic), [this, self, id, characteristic](const auto& delegate) {
        const uint64_t handle = characteristic->backendHandle();
        auto* spec = owns(characteristicObjects_, characteristic) ? device()->characteristicByHandle(handle) : nullptr;
        // The scripted failure is asked for only when the attribute is known, so a request with a
        // foreign object leaves it for the next valid read. Characteristic and descriptor reads
        // draw on the same one.
        std::optional<Error> error = spec ? device()->takeReadFailure() : unknownAttribute();
        // On an error the characteristic keeps its last value; the delegate must look at the error
        // before using it.
        if (!error) {
            characteristic->setValue(spec->value);
        }
        if (delegate) {
            // Notifications arrive through this same delegate method; a read carries its own id, a
            // notification unsolicitedCall.
            delegate->peripheralDidUpdateValue(self, characteristic, error, id);
        }
    });
    return id;
}

BleCallId SimulatedPeripheral::readValue(const std::shared_ptr<BleDescriptor>& descriptor) {
    const BleCallId id = nextCallId();
    auto self = std::static_pointer_cast<BlePeripheral>(shared_from_this());
    answerLater(static_cast<int>(Call::readDescriptor), [this, self, id, descriptor](const auto& delegate) {
        const uint64_t handle = descriptor->backendHandle();
        auto* spec = owns(descriptorObjects_, descriptor) ? device()->descriptorByHandle(handle) : nullptr;
        // Shares the scripted read failure with characteristic reads, so whichever valid read is
        // answered first takes it.
        std::optional<Error> error = spec ? device()->takeReadFailure() : unknownAttribute();
        if (!error) {
            descriptor->setValue(spec->value);
        }
        if (delegate) {
            delegate->peripheralDidUpdateValue(self, descriptor, error, id);
        }
    });
    return id;
}

BleCallId SimulatedPeripheral::writeValue(const Data& value, const std::shared_ptr<BleCharacteristic>& characteristic,
                                          BleWriteType type) {
    const BleCallId id = nextCallId();
    auto self = std::static_pointer_cast<BlePeripheral>(shared_from_this());
    // The value is captured by copy, so the caller may change or free its buffer during the delay,
    // and the device receives the bytes as they were at the call.
    answerLater(static_cast<int>(Call::writeCharacteristic), [this, self, id, value, characteristic,
                                                               type](const auto& delegate) {
        const uint64_t handle = characteristic->backendHandle();
        auto* spec = owns(characteristicObjects_, characteristic) ? device()->characteristicByHandle(handle) : nullptr;
        std::optional<Error> error = spec ? device()->takeWriteFailure() : unknownAttribute();
        if (!error) {
            // The device gets the write before the delegate hears of it, and a failed write does
            // not reach the device. Storing the bytes as the readable value is not done here,
            // unlike for descriptors.
            device()->received(SimulatedDevice::Write{device()->serviceOf(handle)->uuid, spec->uuid, std::nullopt,
                                                      value, type});
        }
        // Without a response the delegate hears nothing, neither success nor an unknown attribute
        // nor a scripted failure, although the caller still gets an id.
        if (type == BleWriteType::withResponse && delegate) {
            delegate->peripheralDidWriteValue(self, characteristic, error, id);
        }
    });
    return id;
}

BleCallId SimulatedPeripheral::writeValue(const Data& value, const std::shared_ptr<BleDescriptor>& descriptor) {
    const BleCallId id = nextCallId();
    auto self = std::static_pointer_cast<BlePeripheral>(shared_from_this());
    answerLater(static_cast<int>(Call::writeDescriptor), [this, self, id, value, descriptor](const auto& delegate) {
        const uint64_t handle = descriptor->backendHandle();
        auto* spec = owns(descriptorObjects_, descriptor) ? device()->descriptorByHandle(handle) : nullptr;
        std::optional<Error> error = spec ? device()->takeWriteFailure() : unknownAttribute();
        if (!error) {
            // Stored in the device's table, so a later descriptor read returns it, from any
            // central's peripheral. The descriptor object given by the caller keeps its old value
            // until it is read again.
            spec->value = Value(value);
            // The recorded write names the whole path of service, characteristic and descriptor;
            // both parents are looked up from the descriptor's handle.
            device()->received(SimulatedDevice::Write{device()->serviceOf(handle)->uuid,
                                                      device()->characteristicOf(handle)->uuid, spec->uuid, value,
                                                      BleWriteType::withResponse});
        }
        if (delegate) {
            delegate->peripheralDidWriteValue(self, descriptor, error, id);
        }
    });
    return id;
}

BleCallId SimulatedPeripheral::setNotifyValue(bool enabled, const std::shared_ptr<BleCharacteristic>& characteristic) {
    const BleCallId id = nextCallId();
    auto self = std::static_pointer_cast<BlePeripheral>(shared_from_this());
    answerLater(static_cast<int>(Call::setNotify), [this, self, id, enabled, characteristic](const auto& delegate) {
        const uint64_t handle = characteristic->backendHandle();
        auto* spec = owns(characteristicObjects_, characteristic) ? device()->characteristicByHandle(handle) : nullptr;
        std::optional<Error> error;
        // This test must come first, as the next branch reads the properties through the pointer.
        if (!spec) {
            error = unknownAttribute();
        } else if (!(spec->properties & (BleProperty::notify | BleProperty::indicate))) {
            error = SimulatedDevice::makeError(SimulatedDevice::notPermitted,
                                               "The characteristic does not notify or indicate.");
        } else {
            // This flag is the whole subscription: deliverNotification() consults it, and
            // setState() clears it when the link goes. Turning notifications off passes the same
            // property check as turning them on.
            characteristic->setNotifying(enabled);
        }
        if (delegate) {
            delegate->peripheralDidUpdateNotificationState(self, characteristic, error, id);
        }
    });
    return id;
}

void SimulatedPeripheral::deliverNotification(uint64_t characteristicHandle, const Data& value,
                                              std::optional<Error> error) {
    // A characteristic this central has not discovered has no object, so it cannot be subscribed
    // and the event is dropped. The end test must precede the isNotifying() test, which goes
    // through the iterator.
    auto found = characteristicObjects_.find(characteristicHandle);
    auto manager = manager_.lock();
    if (!manager || state_ != BlePeripheralState::connected || found == characteristicObjects_.end() ||
        !found->second->isNotifying()) {
        return;
    }
    auto characteristic = found->second;
    auto self = std::static_pointer_cast<SimulatedPeripheral>(shared_from_this());
    const uint64_t generation = generation_;
    // Sent with no delay: the response delay and the silent switch govern answers to requests, not
    // events from the device.
    SimulatedBleWorld::deliver(manager->queue(), 0, [self, generation, characteristic, value, error] {
        // Checked again on delivery, since the link may have dropped or the client unsubscribed
        // after the event was queued. The state needs no test of its own, as leaving the connected
        // state for disconnecting or disconnected changes the generation.
        if (self->generation_ != generation || !characteristic->isNotifying()) {
            return;
        }
        if (!error) {
            characteristic->setValue(value);
        }
        if (auto delegate = self->delegate()) {
            delegate->peripheralDidUpdateValue(self, characteristic, error, unsolicitedCall);
        }
    });
}

// Carries no name; the delegate asks name(), which gives the device's current one. The link is
// checked only when the event is queued, not on delivery.
void SimulatedPeripheral::deliverNameUpdate() {
    auto manager = manager_.lock();
    if (!manager || state_ != BlePeripheralState::connected) {
        return;
    }
    auto self = std::static_pointer_cast<SimulatedPeripheral>(shared_from_this());
    SimulatedBleWorld::deliver(manager->queue(), 0, [self] {
        if (auto delegate = self->delegate()) {
            delegate->peripheralDidUpdateName(self);
        }
    });
}

void SimulatedPeripheral::deliverModifiedServices() {
    auto manager = manager_.lock();
    if (!manager || state_ != BlePeripheralState::connected) {
        return;
    }
    auto self = std::static_pointer_cast<SimulatedPeripheral>(shared_from_this());
    SimulatedBleWorld::deliver(manager->queue(), 0, [self] {
        // Taken on delivery, so it includes services discovered while the event was waiting. It
        // names every service in services(), or none if discovery has not been answered yet, and
        // the cached objects are left in place.
        const auto invalidated = self->services().value_or(std::vector<std::shared_ptr<BleService>>{});
        if (auto delegate = self->delegate()) {
            delegate->peripheralDidModifyServices(self, invalidated);
        }
    });
}

} // namespace platform
