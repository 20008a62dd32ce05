/*
 * Turns asynchronous Bluetooth stack calls into operations that each take UUIDs and a completion.
 * A public call goes through connected(), then through the discovery steps its UUID path needs,
 * and ends as a request in the queue for its kind. The matching stack callback carries a call id,
 * which takeHead() uses to pair the reply with the waiting request. The queues are the shared
 * state between both halves, so they must be touched on the main queue alone. A caller has to
 * create the proxy first and link its Peripheral afterwards.
 */
#pragma once

#include "Kx/Bluetooth/PeripheralRequests.hpp"
#include "Platform/BleStack/BlePeripheralDelegate.hpp"
#include "Platform/NotificationCenter/NotificationCenter.hpp"

#include <deque>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

namespace kx {

// A forward declaration is enough here because the class is held only through smart pointers; code
// that uses the result of peripheral() needs the full type.
class Peripheral;

// The engine behind one Peripheral: every operation connects through the
// shared Central, discovers what its UUID path needs and then queues its
// request. Requests of a kind run one at a time (per attribute for reads,
// writes and notification changes), each bounded by a 10 s timer. The proxy
// is the stack peripheral's delegate while it works. Main queue only.
class PeripheralProxy : public platform::BlePeripheralDelegate, public std::enable_shared_from_this<PeripheralProxy> {
public:
    // The connect step of every operation and every request timer.
    static constexpr double requestTimeout = 10.0;

    // The way to obtain a proxy, since shared_from_this() works only once a shared_ptr owns the
    // object.
    static std::shared_ptr<PeripheralProxy> create(std::shared_ptr<platform::BlePeripheral> cbPeripheral);
    ~PeripheralProxy() override;
    PeripheralProxy(const PeripheralProxy&) = delete;
    PeripheralProxy& operator=(const PeripheralProxy&) = delete;

    // Returns a reference to the member, so copy the pointer if it must outlive the proxy.
    const std::shared_ptr<platform::BlePeripheral>& cbPeripheral() const { return cbPeripheral_; }
    // Null before setPeripheral() has been called and again once the Peripheral is gone, so check
    // the result before use.
    std::shared_ptr<Peripheral> peripheral() const { return peripheral_.lock(); }
    void setPeripheral(std::weak_ptr<Peripheral> peripheral) { peripheral_ = std::move(peripheral); }
    // Cleared for good when the shared central reports Bluetooth powered off.
    bool valid() const { return valid_; }
    void setValid(bool valid) { valid_ = valid; }

    using UuidList = std::optional<std::vector<platform::BleUuid>>;
    using BleUuid = platform::BleUuid;

    void connect(double timeout, Completion<void> completion);
    void readRSSI(Completion<int> completion);
    // The UUIDs come by reference while the work can finish after this returns, so whatever a
    // later step needs must be copied. A nullopt list and an empty one are different values; keep
    // them apart when passing them on.
    void discoverServices(const UuidList& withUUIDs, Completion<Services> completion);
    void discoverIncludedServices(const UuidList& withUUIDs, const BleUuid& ofServiceWithUUID,
                                  Completion<Services> completion);
    void discoverCharacteristics(const UuidList& withUUIDs, const BleUuid& ofServiceWithUUID,
                                 Completion<Characteristics> completion);
    void discoverDescriptors(const BleUuid& ofCharacWithUUID, const BleUuid& fromServiceWithUUID,
                             Completion<Descriptors> completion);
    void readValue(const BleUuid& ofCharacWithUUID, const BleUuid& fromServiceWithUUID,
                   Completion<platform::Data> completion);
    // UUIDs run from the innermost attribute outwards, and their number picks the overload: two
    // read a characteristic, three a descriptor. They share one type, so the compiler can't catch
    // a swapped pair.
    void readValue(const BleUuid& ofDescriptorWithUUID, const BleUuid& fromCharacWithUUID,
                   const BleUuid& ofServiceWithUUID, Completion<DescriptorValue> completion);
    void writeValue(const BleUuid& ofCharacWithUUID, const BleUuid& fromServiceWithUUID, platform::Data value,
                    platform::BleWriteType type, Completion<void> completion);
    void writeValue(const BleUuid& ofDescriptorWithUUID, const BleUuid& fromCharacWithUUID,
                    const BleUuid& ofServiceWithUUID, platform::Data value, Completion<void> completion);
    void setNotifyValue(bool toEnabled, const BleUuid& forCharacWithUUID, const BleUuid& ofServiceWithUUID,
                        Completion<bool> completion);

    // Requests waiting or in flight, for tests and diagnostics.
    size_t pendingRequestCount() const;

    // Stack callbacks.
    void peripheralDidReadRSSI(PeripheralRef, int rssi, ErrorRef, platform::BleCallId) override;
    // This callback and the next carry neither error nor call id, so they can't be matched to a
    // queued request.
    void peripheralDidUpdateName(PeripheralRef) override;
    void peripheralDidModifyServices(PeripheralRef, const std::vector<std::shared_ptr<platform::BleService>>&) override;
    void peripheralDidDiscoverServices(PeripheralRef, ErrorRef, platform::BleCallId) override;
    void peripheralDidDiscoverIncludedServices(PeripheralRef, const std::shared_ptr<platform::BleService>&, ErrorRef,
                                               platform::BleCallId) override;
    void peripheralDidDiscoverCharacteristics(PeripheralRef, const std::shared_ptr<platform::BleService>&, ErrorRef,
                                              platform::BleCallId) override;
    void peripheralDidDiscoverDescriptors(PeripheralRef, const std::shared_ptr<platform::BleCharacteristic>&, ErrorRef,
                                          platform::BleCallId) override;
    void peripheralDidUpdateValue(PeripheralRef, const std::shared_ptr<platform::BleCharacteristic>&, ErrorRef,
                                  platform::BleCallId) override;
    void peripheralDidWriteValue(PeripheralRef, const std::shared_ptr<platform::BleCharacteristic>&, ErrorRef,
                                 platform::BleCallId) override;
    void peripheralDidUpdateNotificationState(PeripheralRef, const std::shared_ptr<platform::BleCharacteristic>&,
                                              ErrorRef, platform::BleCallId) override;
    void peripheralDidUpdateValue(PeripheralRef, const std::shared_ptr<platform::BleDescriptor>&, ErrorRef,
                                  platform::BleCallId) override;
    void peripheralDidWriteValue(PeripheralRef, const std::shared_ptr<platform::BleDescriptor>&, ErrorRef,
                                 platform::BleCallId) override;

    template <class R>
    using ListQueue = std::optional<std::deque<std::shared_ptr<R>>>;
    template <class R>
    using KeyedQueue = std::optional<std::unordered_map<CBUUIDPath, std::deque<std::shared_ptr<R>>>>;

private:
    // Runs before any shared_ptr owns the object, so shared_from_this() would throw here; work
    // that needs it belongs after construction.
    explicit PeripheralProxy(std::shared_ptr<platform::BlePeripheral> cbPeripheral);

    void becomeDelegate();
    // Entry and connect step; `next` runs only after a successful connect.
    template <class T>
    void connected(Completion<T> completion, std::function<void()> next, bool rssi = false);
    void serviceStep(const UuidList& uuids, Completion<Services> completion);
    void characteristicStep(const UuidList& uuids, const BleUuid& serviceUuid, Completion<Characteristics> completion);
    void characteristicOf(const BleUuid& characteristicUuid, const BleUuid& serviceUuid,
                          Completion<std::shared_ptr<platform::BleCharacteristic>> completion);
    // Resolves the longest path: to read a descriptor, the service is found first, then its
    // characteristic, then the descriptor, and only then is the read queued. The result comes
    // through the completion because a step may have to wait for the stack.
    void descriptorOf(const BleUuid& descriptorUuid, const BleUuid& characteristicUuid, const BleUuid& serviceUuid,
                      Completion<std::shared_ptr<platform::BleDescriptor>> completion);

    template <class R>
    void enqueue(ListQueue<R>& queue, std::shared_ptr<R> request);
    // No key is passed, so the path has to come from the request itself and must equal the one
    // later given to issue() and takeHead().
    template <class R>
    void enqueue(KeyedQueue<R>& queue, std::shared_ptr<R> request);
    template <class R>
    void issue(ListQueue<R>& queue);
    template <class R>
    void issue(KeyedQueue<R>& queue, const CBUUIDPath& key);
    // R can't be deduced from a lambda, so callers name it explicitly or pass a ready
    // std::function. The tick receives the request it was set for, not whichever is at the head by
    // then.
    template <class R>
    void scheduleTimer(std::shared_ptr<R> request, std::function<void(const std::shared_ptr<R>&)> tick);
    // The id separates replies of one kind, such as a late answer to a request that ran out of its
    // 10 s and the answer to the next in line.
    template <class R>
    std::shared_ptr<R> takeHead(ListQueue<R>& queue, platform::BleCallId callId);
    template <class R>
    std::shared_ptr<R> takeHead(KeyedQueue<R>& queue, const CBUUIDPath& key, platform::BleCallId callId);
    void post(std::string_view name, platform::UserInfo userInfo);

    // One line per kind: discovering characteristics of two services happens one after the other,
    // even though the services differ.
    ListQueue<ReadRSSIRequest> readRSSIRequests_;
    ListQueue<ServiceRequest> serviceRequests_;
    ListQueue<IncludedServicesRequest> includedServicesRequests_;
    ListQueue<CharacteristicRequest> characteristicRequests_;
    ListQueue<DescriptorRequest> descriptorRequests_;
    // One line per path: two reads of the same characteristic wait for each other, while reads of
    // different ones can overlap. Reads and writes have separate queues, so neither kind holds up
    // the other.
    KeyedQueue<ReadCharacteristicRequest> readCharacteristicRequests_;
    KeyedQueue<ReadDescriptorRequest> readDescriptorRequests_;
    KeyedQueue<WriteCharacteristicValueRequest> writeCharacteristicValueRequests_;
    KeyedQueue<WriteDescriptorValueRequest> writeDescriptorValueRequests_;
    KeyedQueue<UpdateNotificationStateRequest> updateNotificationStateRequests_;
    std::weak_ptr<Peripheral> peripheral_;
    std::shared_ptr<platform::BlePeripheral> cbPeripheral_;
    bool valid_ = true;
    // Declared last and so destroyed first, while the queues and the stack peripheral still exist.
    platform::NotificationCenter::Token stateChangeNotification_;
};

} // namespace kx
