#pragma once

#include "Platform/BleStack/BlePeripheral.hpp"
#include "Platform/Bluez/BluezBus.hpp"
#include "Platform/Core/Value.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace platform {

class BluezCentralManager;
class ReadSource;

// One central's view of a BlueZ device object. Services, characteristics and
// descriptors come from the object tree BlueZ resolved on connecting.
class BluezPeripheral final : public BlePeripheral {
public:
    BluezPeripheral(std::weak_ptr<BluezCentralManager> manager, std::string path, BleUuid identifier);
    ~BluezPeripheral() override;

    BleUuid identifier() const override { return identifier_; }
    std::optional<std::string> name() const override;
    BlePeripheralState state() const override { return state_; }
    std::optional<std::vector<std::shared_ptr<BleService>>> services() const override;
    size_t maximumWriteValueLength(BleWriteType type) const override;

    BleCallId readRSSI() override;
    BleCallId discoverServices(const std::optional<std::vector<BleUuid>>& uuids) override;
    BleCallId discoverIncludedServices(const std::optional<std::vector<BleUuid>>& uuids,
                                       const std::shared_ptr<BleService>& service) override;
    BleCallId discoverCharacteristics(const std::optional<std::vector<BleUuid>>& uuids,
                                      const std::shared_ptr<BleService>& service) override;
    BleCallId discoverDescriptors(const std::shared_ptr<BleCharacteristic>& characteristic) override;
    BleCallId readValue(const std::shared_ptr<BleCharacteristic>& characteristic) override;
    BleCallId readValue(const std::shared_ptr<BleDescriptor>& descriptor) override;
    BleCallId writeValue(const Data& value, const std::shared_ptr<BleCharacteristic>& characteristic,
                         BleWriteType type) override;
    BleCallId writeValue(const Data& value, const std::shared_ptr<BleDescriptor>& descriptor) override;
    BleCallId setNotifyValue(bool enabled, const std::shared_ptr<BleCharacteristic>& characteristic) override;

    const std::string& path() const { return path_; }
    // Every change of the link starts a new generation; answers of an older
    // one are dropped. When the link ends without the host asking, the
    // values BlueZ gave while it was up still reach the delegate first: a
    // device that sends its last reading and then ends the link.
    void setState(BlePeripheralState state);
    uint64_t generation() const { return generation_; }
    // Link bookkeeping of the central manager.
    bool connectReplied = false;
    bool hostCancelled = false;

    // A characteristic's Value changed on the bus.
    void valueChanged(const std::string& characteristicPath, const Data& value);
    void nameChanged();

    // The text for a descriptor's bytes, as the layer decodes descriptors.
    static Value decodeDescriptor(const BleUuid& uuid, const Data& bytes);

private:
    struct Notifications {
        std::shared_ptr<ReadSource> source;
        bool acquired = false;
        int readsInFlight = 0;
        // Value changes seen while a read was in flight: one of them is the
        // read's own echo.
        std::vector<Data> heldChanges;
        std::optional<Data> echoToDrop;
    };

    // What an answer belongs to: the link's current generation only, or, for
    // a value BlueZ gave, the generation whose link the peripheral ended
    // after it, until the delegate hears of that end (queued behind it).
    enum class AnswerKind { link, value };

    using LinkReply =
        std::function<void(BluezPeripheral& self, sd_bus_message* reply, const std::optional<BluezCallError>& error)>;
    // A call to one of the device's objects whose reply is dropped when the
    // link changed meanwhile.
    void callOnLink(const std::string& objectPath, const char* interface, const char* member,
                    const BluezBus::Appender& append, LinkReply reply);
    // Runs the answer on the manager's queue unless the link changed first.
    void answer(std::function<void(const std::shared_ptr<BlePeripheralDelegate>&)> body,
                AnswerKind kind = AnswerKind::link);
    bool reaches(uint64_t generation, AnswerKind kind) const;
    bool connected() const { return state_ == BlePeripheralState::connected; }
    uint64_t handleFor(const std::string& objectPath);
    const std::string* pathOf(uint64_t handle) const;
    template <class T>
    const std::string* ownPath(const std::map<std::string, std::shared_ptr<T>, std::less<>>& objects,
                               const std::shared_ptr<T>& attribute) const;
    std::shared_ptr<BleService> serviceObject(const std::string& servicePath);
    std::shared_ptr<BleCharacteristic> characteristicObject(const std::string& characteristicPath,
                                                            const std::shared_ptr<BleService>& service);
    std::shared_ptr<BleDescriptor> descriptorObject(const std::string& descriptorPath,
                                                    const std::shared_ptr<BleCharacteristic>& characteristic);
    std::vector<std::string> childrenOf(const std::string& parentPath, const char* interface,
                                        const char* parentProperty) const;
    std::optional<BleUuid> uuidOf(const std::string& objectPath, const char* interface) const;
    // Tells the delegate how one call ended.
    using Outcome = std::function<void(BlePeripheralDelegate& delegate, const std::shared_ptr<BlePeripheral>& self,
                                       const std::optional<Error>& failure)>;
    // Answers a finished call: its effect on the attribute (`apply`) lands
    // only when it worked, and before the delegate hears of it, so the
    // delegate reads the new state.
    void conclude(std::optional<Error> failure, std::function<void()> apply, Outcome tell,
                  AnswerKind kind = AnswerKind::link);
    // The path of the attribute a call acts on, or null when the call cannot
    // go out; an attribute that is not this peripheral's is answered through
    // `tell` (unless it is empty) with the error.
    template <class T>
    const std::string* callTarget(const std::map<std::string, std::shared_ptr<T>, std::less<>>& objects,
                                  const std::shared_ptr<T>& attribute, const Outcome& tell);
    void startNotify(const std::string& characteristicPath, const std::shared_ptr<BleCharacteristic>& characteristic,
                     Outcome tell);
    void acquired(const std::string& characteristicPath, const std::shared_ptr<BleCharacteristic>& characteristic,
                  int fd);
    void notificationArrived(const std::shared_ptr<BleCharacteristic>& characteristic, Data value);
    // The values that wait to be told as the link ends: changes held for a
    // read's answer and datagrams in the acquired sockets.
    void takeWaitingNotifications();
    void clearNotifying();
    void notifySocketEnded(const std::string& characteristicPath,
                           const std::shared_ptr<BleCharacteristic>& characteristic);
    void stopNotifications();

    std::weak_ptr<BluezCentralManager> manager_;
    std::string path_;
    BleUuid identifier_;
    BlePeripheralState state_ = BlePeripheralState::disconnected;
    uint64_t generation_ = 0;
    // The generation before this one, when its link ended without the host
    // asking (the peripheral, the adapter or bluetoothd ended it).
    std::optional<uint64_t> droppedGeneration_;
    bool servicesDiscovered_ = false;
    std::vector<std::string> handles_;
    std::map<std::string, std::shared_ptr<BleService>, std::less<>> primaryServices_;
    std::map<std::string, std::shared_ptr<BleService>, std::less<>> serviceObjects_;
    std::map<std::string, std::shared_ptr<BleCharacteristic>, std::less<>> characteristicObjects_;
    std::map<std::string, std::shared_ptr<BleDescriptor>, std::less<>> descriptorObjects_;
    std::map<std::string, Notifications, std::less<>> notifications_;
};

} // namespace platform
