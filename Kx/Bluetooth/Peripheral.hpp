/*
 * Declares the handle that callers keep for one remote peripheral, in two styles: callback forms
 * that do the work and awaitable forms built on top of them. The handle owns a PeripheralProxy,
 * which runs the requests and posts the notifications named here with the handle as their sender.
 * Attributes can be named by UUID path, innermost first, or by an object the stack gave out.
 * Handles are made by create() and live in a shared_ptr, which the awaitable forms need to keep
 * them alive while they wait.
 */
#pragma once

#include "Kx/Bluetooth/CBUUIDConvertible.hpp"
#include "Kx/Bluetooth/DescriptorValue.hpp"
#include "Kx/Bluetooth/PeripheralRequests.hpp"
#include "Platform/BleStack/BleTypes.hpp"
#include "Platform/Core/Data.hpp"
#include "Platform/Dispatch/Task.hpp"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace kx {

// A forward declaration is enough, because a shared_ptr can be held and copied without the
// complete type; code that calls into the proxy includes its header.
class PeripheralProxy;

// The handle of one remote peripheral. Every operation checks the handle's
// validity, connects through the shared Central, discovers what its UUID
// path needs and then acts; its completion is called exactly once. Each
// operation also has an awaitable form that raises the completion's error.
class Peripheral : public std::enable_shared_from_this<Peripheral> {
public:
    // Posted when the stack reports a new name. The user info holds it under "name", and lacks
    // that key when the peripheral has none.
    static constexpr std::string_view PeripheralNameUpdate = "PeripheralNameUpdate";
    // Posted with the invalidated services under "invalidatedServices"; objects a caller kept from
    // those services may no longer be current.
    static constexpr std::string_view PeripheralModifedServices = "PeripheralModifedServices";
    // Posted for values the device sends unasked while the characteristic is notifying, not for
    // answers to readValue(). The user info holds "characteristic" and, on failure, also "error".
    static constexpr std::string_view PeripheralCharacteristicValueUpdate = "PharacteristicValueUpdate";

    // The one way to get a handle: it creates the proxy and links it back to the handle.
    static std::shared_ptr<Peripheral> create(std::shared_ptr<platform::BlePeripheral> peripheral);
    Peripheral(const Peripheral&) = delete;
    Peripheral& operator=(const Peripheral&) = delete;

    const std::shared_ptr<PeripheralProxy>& peripheralProxy() const { return peripheralProxy_; }

    // Read through to the stack's peripheral; nothing talks to the device.
    platform::BleUuid identifier() const;
    std::optional<std::string> name() const;
    platform::BlePeripheralState state() const;
    // Absent and empty are different answers, both taken from the stack as they are.
    std::optional<Services> services() const;
    // The three lookups give null when the attribute, or a parent on its path, isn't among those
    // already discovered.
    std::shared_ptr<platform::BleService> service(const CBUUIDConvertible& withUUID) const;
    std::shared_ptr<platform::BleCharacteristic> characteristic(const CBUUIDConvertible& withUUID,
                                                                const CBUUIDConvertible& ofServiceWithUUID) const;
    std::shared_ptr<platform::BleDescriptor> descriptor(const CBUUIDConvertible& withUUID,
                                                        const CBUUIDConvertible& ofCharacWithUUID,
                                                        const CBUUIDConvertible& fromServiceWithUUID) const;
    size_t maximumWriteValueLength(platform::BleWriteType type) const;

    // Callback forms.
    // Absent time-out: the attempt never times out.
    void connect(std::optional<double> withTimeout, Completion<void> completion);
    void disconnect(Completion<void> completion);
    // Has no completion, so the caller isn't told of the outcome; use disconnect() to wait for it.
    void cancelConnection();
    void readRSSI(Completion<int> completion);
    // The UUID arguments are converted before the callback forms return, so references to
    // temporaries are fine here.
    void discoverServices(const std::optional<CBUUIDConvertibles>& withUUIDs, Completion<Services> completion);
    void discoverIncludedServices(const std::optional<CBUUIDConvertibles>& withUUIDs,
                                  const CBUUIDConvertible& ofServiceWithUUID, Completion<Services> completion);
    void discoverCharacteristics(const std::optional<CBUUIDConvertibles>& withUUIDs,
                                 const CBUUIDConvertible& ofServiceWithUUID, Completion<Characteristics> completion);
    void discoverDescriptors(const CBUUIDConvertible& ofCharacWithUUID, const CBUUIDConvertible& fromServiceWithUUID,
                             Completion<Descriptors> completion);
    // The object must be non-null. If it has lost its service, the completion gets an error before
    // the call returns.
    void discoverDescriptors(const std::shared_ptr<platform::BleCharacteristic>& ofCharac,
                             Completion<Descriptors> completion);
    void readValue(const CBUUIDConvertible& ofCharacWithUUID, const CBUUIDConvertible& fromServiceWithUUID,
                   Completion<platform::Data> completion);
    void readValue(const std::shared_ptr<platform::BleCharacteristic>& ofCharac, Completion<platform::Data> completion);
    void readValue(const CBUUIDConvertible& ofDescriptorWithUUID, const CBUUIDConvertible& fromCharacUUID,
                   const CBUUIDConvertible& ofServiceUUID, Completion<DescriptorValue> completion);
    void readValue(const std::shared_ptr<platform::BleDescriptor>& ofDescriptor, Completion<DescriptorValue> completion);
    void writeValue(const CBUUIDConvertible& ofCharacWithUUID, const CBUUIDConvertible& fromServiceWithUUID,
                    const platform::Data& value, platform::BleWriteType type, Completion<void> completion);
    // For any type but withResponse, success means handed to the stack, not received by the
    // device.
    void writeValue(const std::shared_ptr<platform::BleCharacteristic>& ofCharac, const platform::Data& value,
                    platform::BleWriteType type, Completion<void> completion);
    void writeValue(const CBUUIDConvertible& ofDescriptorWithUUID, const CBUUIDConvertible& fromCharacWithUUID,
                    const CBUUIDConvertible& ofServiceWithUUID, const platform::Data& value,
                    Completion<void> completion);
    void writeValue(const std::shared_ptr<platform::BleDescriptor>& ofDescriptor, const platform::Data& value,
                    Completion<void> completion);
    // Completes with the notifying state the characteristic has afterwards, so compare it with
    // toEnabled if the difference matters.
    void setNotifyValue(bool toEnabled, const CBUUIDConvertible& forCharacWithUUID,
                        const CBUUIDConvertible& ofServiceWithUUID, Completion<bool> completion);
    void setNotifyValue(bool toEnabled, const std::shared_ptr<platform::BleCharacteristic>& ofCharac,
                        Completion<bool> completion);

    // Awaitable forms: each runs its callback twin and raises its error.
    platform::Task<void> connect(std::optional<double> timeout);
    platform::Task<void> disconnect();
    platform::Task<int> readRssi();
    platform::Task<Services> discoverServices(std::optional<CBUUIDConvertibles> uuids);
    platform::Task<Services> discoverIncludedServices(std::optional<CBUUIDConvertibles> uuids,
                                                      CBUUIDConvertible service);
    platform::Task<Characteristics> discoverCharacteristics(std::optional<CBUUIDConvertibles> uuids,
                                                            CBUUIDConvertible ofService);
    platform::Task<Descriptors> discoverDescriptors(CBUUIDConvertible of, CBUUIDConvertible fromService);
    platform::Task<Descriptors> discoverDescriptors(std::shared_ptr<platform::BleCharacteristic> of);
    platform::Task<platform::Data> readValue(CBUUIDConvertible of, CBUUIDConvertible fromService);
    platform::Task<platform::Data> readValue(std::shared_ptr<platform::BleCharacteristic> of);
    platform::Task<DescriptorValue> readValue(CBUUIDConvertible of, CBUUIDConvertible from, CBUUIDConvertible ofService);
    platform::Task<DescriptorValue> readValue(std::shared_ptr<platform::BleDescriptor> of);
    // The value comes first here, but after the attribute in writeValue().
    platform::Task<void> write(platform::Data value, CBUUIDConvertible of, CBUUIDConvertible fromService,
                               platform::BleWriteType type);
    platform::Task<void> write(platform::Data value, std::shared_ptr<platform::BleCharacteristic> of,
                               platform::BleWriteType type);
    platform::Task<void> write(platform::Data value, CBUUIDConvertible of, CBUUIDConvertible fromCharac,
                               CBUUIDConvertible ofService);
    platform::Task<void> write(platform::Data value, std::shared_ptr<platform::BleDescriptor> of);
    platform::Task<bool> setNotify(bool enabled, CBUUIDConvertible for_, CBUUIDConvertible ofService);
    platform::Task<bool> setNotify(bool enabled, std::shared_ptr<platform::BleCharacteristic> of);

private:
    // Leaves the proxy null until create() fills it, which is why it is private.
    Peripheral() = default;

    // Set once by create() and used without a null check by the other methods. The proxy may
    // outlive the handle, as its pending requests and timers hold it too.
    std::shared_ptr<PeripheralProxy> peripheralProxy_;
};

} // namespace kx
