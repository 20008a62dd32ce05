/*
 * Offers the operations on one remote peripheral: plain reads pass through to the stack's object,
 * while requests go to the proxy, which queues and runs them. UUID arguments are converted to the
 * stack's BleUuid here, before the call returns. Forms that take a characteristic or descriptor
 * object first reduce it to its UUID path and then share the proxy call of the UUID forms.
 * disconnect() and cancelConnection() go straight to the shared Central instead. A handle has to
 * come from create(), which ties it and its proxy together.
 */
#include "Kx/Bluetooth/Peripheral.hpp"

#include "Kx/Bluetooth/CBExtensions.hpp"
#include "Kx/Bluetooth/Central.hpp"
#include "Kx/Bluetooth/PeripheralProxy.hpp"

#include <limits>

namespace kx {
namespace {

using platform::BleCharacteristic;
using platform::BleDescriptor;
using platform::BleUuid;

// Used by disconnect() alone; connect() takes its limit from the caller.
constexpr double disconnectTimeout = 0.5;

// Runs the completion inside the caller's own call, so a caller of an object form must be ready
// for its answer before that call returns.
template <class T>
void fail(const Completion<T>& completion, const BluetoothError& error) {
    completion(std::unexpected(platform::Error(error)));
}

// The UUID path of a characteristic object, or absent when it has lost its
// service.
std::optional<std::pair<BleUuid, BleUuid>> pathOf(const BleCharacteristic& characteristic) {
    auto service = characteristic.service();
    if (!service) {
        return std::nullopt;
    }
    // Service first, characteristic second, whereas the proxy's methods take the characteristic
    // first. Callers therefore pass path->second and then path->first; both are BleUuid, so the
    // compiler can't notice a swap.
    return std::pair{service->uuid(), characteristic.uuid()};
}

// Three UUIDs of one type, told apart by field name because their order alone would be easy to mix
// up.
struct DescriptorPath {
    BleUuid service;
    BleUuid characteristic;
    BleUuid descriptor;
};

// Climbs from the descriptor to its characteristic and on to the service. A break at either level
// gives an absent path, so callers never see a partly filled one.
std::optional<DescriptorPath> pathOf(const BleDescriptor& descriptor) {
    auto characteristic = descriptor.characteristic();
    auto service = characteristic ? characteristic->service() : nullptr;
    if (!service) {
        return std::nullopt;
    }
    return DescriptorPath{service->uuid(), characteristic->uuid(), descriptor.uuid()};
}

// Texts for an absent path. The characteristic forms report the first; the descriptor forms report
// the second, whichever of the two levels is gone.
const char* const serviceMissing = "Service isn't presented";
const char* const characteristicMissing = "Characteristic isn't presented";

} // namespace

std::shared_ptr<Peripheral> Peripheral::create(std::shared_ptr<platform::BlePeripheral> peripheral) {
    // The constructor is private and out of reach for std::make_shared, hence the plain new.
    auto handle = std::shared_ptr<Peripheral>(new Peripheral());
    handle->peripheralProxy_ = PeripheralProxy::create(std::move(peripheral));
    // Has to follow the creation of the handle, since the proxy refers back to its shared owner.
    // That reference is weak, so handle and proxy don't keep each other alive; without it the
    // proxy drops its notifications.
    handle->peripheralProxy_->setPeripheral(handle);
    return handle;
}

BleUuid Peripheral::identifier() const {
    return peripheralProxy_->cbPeripheral()->identifier();
}

std::optional<std::string> Peripheral::name() const {
    return peripheralProxy_->cbPeripheral()->name();
}

platform::BlePeripheralState Peripheral::state() const {
    return peripheralProxy_->cbPeripheral()->state();
}

std::optional<Services> Peripheral::services() const {
    return peripheralProxy_->cbPeripheral()->services();
}

// Searches what the stack's object already holds and starts no discovery. characteristic() relies
// on null standing for a service that isn't there.
std::shared_ptr<platform::BleService> Peripheral::service(const CBUUIDConvertible& withUUID) const {
    return serviceWithUUID(*peripheralProxy_->cbPeripheral(), withUUID.CBUUIDRepresentation());
}

std::shared_ptr<BleCharacteristic> Peripheral::characteristic(const CBUUIDConvertible& withUUID,
                                                              const CBUUIDConvertible& ofServiceWithUUID) const {
    // A missing service ends the search with null, so the parent is never dereferenced when
    // absent. descriptor() builds on this in the same way, one level deeper.
    auto parent = service(ofServiceWithUUID);
    return parent ? characteristicWithUUID(*parent, withUUID.CBUUIDRepresentation()) : nullptr;
}

std::shared_ptr<BleDescriptor> Peripheral::descriptor(const CBUUIDConvertible& withUUID,
                                                      const CBUUIDConvertible& ofCharacWithUUID,
                                                      const CBUUIDConvertible& fromServiceWithUUID) const {
    auto parent = characteristic(ofCharacWithUUID, fromServiceWithUUID);
    return parent ? descriptorWithUUID(*parent, withUUID.CBUUIDRepresentation()) : nullptr;
}

size_t Peripheral::maximumWriteValueLength(platform::BleWriteType type) const {
    return peripheralProxy_->cbPeripheral()->maximumWriteValueLength(type);
}

void Peripheral::connect(std::optional<double> withTimeout, Completion<void> completion) {
    // An absent limit becomes infinity, so the proxy and the Central deal with one plain number:
    // 5.0 stays 5.0, std::nullopt turns into infinity.
    peripheralProxy_->connect(withTimeout.value_or(std::numeric_limits<double>::infinity()), std::move(completion));
}

void Peripheral::disconnect(Completion<void> completion) {
    // Goes round the proxy and thus round its validity check, so a handle that a power-off made
    // invalid can still ask for a disconnect.
    Central::sharedInstance()->disconnect(peripheralProxy_->cbPeripheral(), disconnectTimeout, std::move(completion));
}

void Peripheral::cancelConnection() {
    Central::sharedInstance()->cancelConnection(peripheralProxy_->cbPeripheral());
}

void Peripheral::readRSSI(Completion<int> completion) {
    peripheralProxy_->readRSSI(std::move(completion));
}

// With no list the completion gets all services the stack reports; with a list, one UUID that
// stays missing fails the whole call.
void Peripheral::discoverServices(const std::optional<CBUUIDConvertibles>& withUUIDs, Completion<Services> completion) {
    peripheralProxy_->discoverServices(CBUUIDRepresentations(withUUIDs), std::move(completion));
}

void Peripheral::discoverIncludedServices(const std::optional<CBUUIDConvertibles>& withUUIDs,
                                          const CBUUIDConvertible& ofServiceWithUUID, Completion<Services> completion) {
    peripheralProxy_->discoverIncludedServices(CBUUIDRepresentations(withUUIDs),
                                               ofServiceWithUUID.CBUUIDRepresentation(), std::move(completion));
}

void Peripheral::discoverCharacteristics(const std::optional<CBUUIDConvertibles>& withUUIDs,
                                         const CBUUIDConvertible& ofServiceWithUUID,
                                         Completion<Characteristics> completion) {
    peripheralProxy_->discoverCharacteristics(CBUUIDRepresentations(withUUIDs),
                                              ofServiceWithUUID.CBUUIDRepresentation(), std::move(completion));
}

void Peripheral::discoverDescriptors(const CBUUIDConvertible& ofCharacWithUUID,
                                     const CBUUIDConvertible& fromServiceWithUUID, Completion<Descriptors> completion) {
    peripheralProxy_->discoverDescriptors(ofCharacWithUUID.CBUUIDRepresentation(),
                                          fromServiceWithUUID.CBUUIDRepresentation(), std::move(completion));
}

void Peripheral::discoverDescriptors(const std::shared_ptr<BleCharacteristic>& ofCharac,
                                     Completion<Descriptors> completion) {
    // The pointer must not be null, as it is dereferenced before any check. Only its path goes on:
    // the proxy looks the characteristic up again by UUID and acts on what it finds.
    auto path = pathOf(*ofCharac);
    if (!path) {
        // Answers and leaves in one step; going on would dereference the empty optional.
        return fail(completion, BluetoothError::other(serviceMissing));
    }
    peripheralProxy_->discoverDescriptors(path->second, path->first, std::move(completion));
}

void Peripheral::readValue(const CBUUIDConvertible& ofCharacWithUUID, const CBUUIDConvertible& fromServiceWithUUID,
                           Completion<platform::Data> completion) {
    peripheralProxy_->readValue(ofCharacWithUUID.CBUUIDRepresentation(), fromServiceWithUUID.CBUUIDRepresentation(),
                                std::move(completion));
}

void Peripheral::readValue(const std::shared_ptr<BleCharacteristic>& ofCharac, Completion<platform::Data> completion) {
    auto path = pathOf(*ofCharac);
    if (!path) {
        return fail(completion, BluetoothError::other(serviceMissing));
    }
    peripheralProxy_->readValue(path->second, path->first, std::move(completion));
}

// Three UUIDs select the descriptor read, two the characteristic read. The order runs from the
// innermost attribute outwards.
void Peripheral::readValue(const CBUUIDConvertible& ofDescriptorWithUUID, const CBUUIDConvertible& fromCharacUUID,
                           const CBUUIDConvertible& ofServiceUUID, Completion<DescriptorValue> completion) {
    peripheralProxy_->readValue(ofDescriptorWithUUID.CBUUIDRepresentation(), fromCharacUUID.CBUUIDRepresentation(),
                                ofServiceUUID.CBUUIDRepresentation(), std::move(completion));
}

void Peripheral::readValue(const std::shared_ptr<BleDescriptor>& ofDescriptor, Completion<DescriptorValue> completion) {
    // The descriptor must still know both its characteristic and its service, because the proxy
    // starts again from the service.
    auto path = pathOf(*ofDescriptor);
    if (!path) {
        return fail(completion, BluetoothError::other(characteristicMissing));
    }
    peripheralProxy_->readValue(path->descriptor, path->characteristic, path->service, std::move(completion));
}

// The type decides when the completion runs: a write with response waits for the stack's
// acknowledgement, any other counts as done once it is handed over.
void Peripheral::writeValue(const CBUUIDConvertible& ofCharacWithUUID, const CBUUIDConvertible& fromServiceWithUUID,
                            const platform::Data& value, platform::BleWriteType type, Completion<void> completion) {
    peripheralProxy_->writeValue(ofCharacWithUUID.CBUUIDRepresentation(), fromServiceWithUUID.CBUUIDRepresentation(),
                                 value, type, std::move(completion));
}

void Peripheral::writeValue(const std::shared_ptr<BleCharacteristic>& ofCharac, const platform::Data& value,
                            platform::BleWriteType type, Completion<void> completion) {
    auto path = pathOf(*ofCharac);
    if (!path) {
        return fail(completion, BluetoothError::other(serviceMissing));
    }
    peripheralProxy_->writeValue(path->second, path->first, value, type, std::move(completion));
}

// Takes no write type: a descriptor write waits for the stack's answer or its time-out.
void Peripheral::writeValue(const CBUUIDConvertible& ofDescriptorWithUUID, const CBUUIDConvertible& fromCharacWithUUID,
                            const CBUUIDConvertible& ofServiceWithUUID, const platform::Data& value,
                            Completion<void> completion) {
    peripheralProxy_->writeValue(ofDescriptorWithUUID.CBUUIDRepresentation(),
                                 fromCharacWithUUID.CBUUIDRepresentation(), ofServiceWithUUID.CBUUIDRepresentation(),
                                 value, std::move(completion));
}

void Peripheral::writeValue(const std::shared_ptr<BleDescriptor>& ofDescriptor, const platform::Data& value,
                            Completion<void> completion) {
    auto path = pathOf(*ofDescriptor);
    if (!path) {
        return fail(completion, BluetoothError::other(characteristicMissing));
    }
    peripheralProxy_->writeValue(path->descriptor, path->characteristic, path->service, value, std::move(completion));
}

// The completion receives the characteristic's notifying state after the answer, not an echo of
// toEnabled.
void Peripheral::setNotifyValue(bool toEnabled, const CBUUIDConvertible& forCharacWithUUID,
                                const CBUUIDConvertible& ofServiceWithUUID, Completion<bool> completion) {
    peripheralProxy_->setNotifyValue(toEnabled, forCharacWithUUID.CBUUIDRepresentation(),
                                     ofServiceWithUUID.CBUUIDRepresentation(), std::move(completion));
}

void Peripheral::setNotifyValue(bool toEnabled, const std::shared_ptr<BleCharacteristic>& ofCharac,
                                Completion<bool> completion) {
    auto path = pathOf(*ofCharac);
    if (!path) {
        return fail(completion, BluetoothError::other(serviceMissing));
    }
    peripheralProxy_->setNotifyValue(toEnabled, path->second, path->first, std::move(completion));
}

} // namespace kx
