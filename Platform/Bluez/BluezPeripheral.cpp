/*
 * Presents one BlueZ device to the layers above as a BLE peripheral: discovery reads the objects
 * the bus already lists, while reads, writes and subscriptions become D-Bus calls whose replies
 * come later. Requests on attributes take their path back from the attribute's handle, go out
 * through callOnLink(), and end in conclude() and answer(), which queue the delegate call on the
 * manager's queue. A generation counter, raised by setState() when a link starts or ends, makes
 * replies and queued answers of an earlier link fall away; values queued before a drop are the
 * exception. Notifications come either through an acquired socket or as Value property changes,
 * and the per-characteristic state in notifications_ keeps the two apart and sorts out the echoes
 * of reads. The order inside setState() matters, since waiting values must be queued while the old
 * link still counts as connected.
 */
#include "Platform/Bluez/BluezPeripheral.hpp"

#include "Platform/Core/LogSink.hpp"
#include "Platform/BleStack/BleCharacteristic.hpp"
#include "Platform/BleStack/BleDescriptor.hpp"
#include "Platform/BleStack/BleService.hpp"
#include "Platform/BleStack/SimulatedDevice.hpp"
#include "Platform/Bluez/BluezCentralManager.hpp"
#include "Platform/Dispatch/DispatchQueue.hpp"
#include "Platform/Dispatch/ReadSource.hpp"

#include <systemd/sd-bus.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <utility>

namespace platform {

namespace bluez_peripheral_detail {
namespace {

void logLine(const std::string& line) { platformLog(line, __FILE__, "BluezPeripheral", __LINE__); }

bool wanted(const std::optional<std::vector<BleUuid>>& uuids, const BleUuid& uuid) {
    // No list means no filter, while an empty list matches nothing.
    return !uuids || std::find(uuids->begin(), uuids->end(), uuid) != uuids->end();
}

// Told when an attribute is null, belongs to another peripheral, or is not the object this
// peripheral made for that path.
Error unknownAttribute() {
    return SimulatedDevice::makeError(SimulatedDevice::notPermitted, "The attribute is not one of this peripheral.");
}

// Logs as a side effect, with the D-Bus error name; the Error that goes to the delegate carries
// the message text alone.
Error failure(SimulatedDevice::ErrorCode code, const BluezCallError& error) {
    logLine("[BlueZ] " + error.name + ": " + error.message);
    return SimulatedDevice::makeError(code, error.message);
}

// An empty result means success to conclude(), so a call without an error logs nothing and lets
// the apply step run.
std::optional<Error> failureOf(SimulatedDevice::ErrorCode code, const std::optional<BluezCallError>& error) {
    return error ? std::optional<Error>(failure(code, *error)) : std::nullopt;
}

// Turns BlueZ's flag strings into a bit set: "read" and "notify" give BleProperty::read |
// BleProperty::notify. Strings outside the table add nothing, and a missing or non-array property
// gives 0, a characteristic that setNotifyValue() will refuse.
BleCharacteristicProperties propertiesOf(const Value* flags) {
    static const std::array<std::pair<std::string_view, BleCharacteristicProperties>, 8> names = {{
        {"broadcast", BleProperty::broadcast},
        {"read", BleProperty::read},
        {"write-without-response", BleProperty::writeWithoutResponse},
        {"write", BleProperty::write},
        {"notify", BleProperty::notify},
        {"indicate", BleProperty::indicate},
        {"authenticated-signed-writes", BleProperty::authenticatedSignedWrites},
        {"extended-properties", BleProperty::extendedProperties},
    }};
    BleCharacteristicProperties properties = 0;
    if (!flags || !flags->array()) {
        return properties;
    }
    for (const auto& flag : *flags->array()) {
        const auto text = flag.asString().value_or("");
        for (const auto& [name, bit] : names) {
            if (text == name) {
                properties |= bit;
            }
        }
    }
    return properties;
}

// A null reply or one without a byte array gives empty Data, the same as a value of no bytes.
// Callers must therefore tell failure by the call's error, not by the size of the result.
Data readBytes(sd_bus_message* reply) {
    const void* bytes = nullptr;
    size_t size = 0;
    if (!reply || sd_bus_message_read_array(reply, 'y', &bytes, &size) < 0) {
        return Data();
    }
    return Data(bytes, size);
}

// ReadValue and AcquireNotify both take an options dictionary, so an empty one has to be appended
// even with nothing to ask for.
int noOptions(sd_bus_message* message) { return BluezBus::appendOptions(message, {}); }

enum class SocketRead { drained, ended };

// Hands on each datagram waiting in an acquired notify socket; `ended` once
// BlueZ closed its end (or the socket failed).
SocketRead readDatagrams(int fd, const std::function<void(Data)>& each) {
    // An attribute value is at most 512 bytes, so one notification fits the buffer whole.
    std::array<uint8_t, 1024> buffer{};
    for (;;) {
        // MSG_DONTWAIT keeps this from blocking when the queue is empty, whatever mode the
        // descriptor is in.
        const ssize_t got = ::recv(fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
        if (got > 0) {
            each(Data(buffer.data(), static_cast<size_t>(got)));
            continue;
        }
        // An interrupted call counts as drained rather than ended, so that a signal does not tear
        // down the subscription.
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
            return SocketRead::drained;
        }
        return SocketRead::ended;
    }
}

// WriteValue takes the bytes first and the options second. A negative sd-bus result is handed back
// at once, without appending the rest.
int appendValueAndOptions(sd_bus_message* message, const Data& value, const Value::Dictionary& options) {
    int result = sd_bus_message_append_array(message, 'y', value.data(), value.size());
    return result < 0 ? result : BluezBus::appendOptions(message, options);
}

} // namespace
} // namespace bluez_peripheral_detail

namespace detail = bluez_peripheral_detail;

// The manager is held weakly because it keeps its peripherals in a map of shared pointers: a
// strong pointer back would keep both alive for good. Each use has to lock it and cope with its
// being gone.
BluezPeripheral::BluezPeripheral(std::weak_ptr<BluezCentralManager> manager, std::string path, BleUuid identifier)
    : manager_(std::move(manager)),
      path_(std::move(path)),
      identifier_(identifier) {}

// Cancels the read sources, whose cancel handlers close the acquired sockets.
BluezPeripheral::~BluezPeripheral() { stopNotifications(); }

// An empty name is treated like a missing one, so callers get either usable text or nothing.
std::optional<std::string> BluezPeripheral::name() const {
    auto manager = manager_.lock();
    auto* name = manager ? manager->bus().property(path_, BluezBus::deviceInterface, "Name") : nullptr;
    auto text = name ? name->asString() : std::nullopt;
    return text && !text->empty() ? text : std::nullopt;
}

// Nothing at all means that discovery has not been answered yet; an empty list means that it was
// and found no service.
std::optional<std::vector<std::shared_ptr<BleService>>> BluezPeripheral::services() const {
    if (!servicesDiscovered_) {
        return std::nullopt;
    }
    std::vector<std::shared_ptr<BleService>> list;
    for (const auto& [path, service] : primaryServices_) {
        list.push_back(service);
    }
    // Handles are numbered by first sight, so the list keeps a steady order and services found
    // later go to the end.
    std::sort(list.begin(), list.end(),
              [](const auto& lhs, const auto& rhs) { return lhs->backendHandle() < rhs->backendHandle(); });
    return list;
}

// BlueZ gives the MTU on characteristics rather than on the device, so the largest one found below
// this device counts. An MTU of 247 gives 244 bytes; with none known, 23 gives 20.
size_t BluezPeripheral::maximumWriteValueLength(BleWriteType type) const {
    // BlueZ splits a write with response itself; without one, a write must
    // fit the link's MTU less the ATT header.
    if (type == BleWriteType::withResponse) {
        return 512;
    }
    auto manager = manager_.lock();
    // 23 is the smallest ATT MTU of an LE link. Starting from it and only taking larger values
    // keeps the subtraction below from going negative.
    int64_t mtu = 23;
    if (manager) {
        for (const auto& [path, interfaces] : manager->bus().objects()) {
            // The slash keeps out a device whose path merely begins with the same text: "/dev_1/"
            // does not match "/dev_12/service".
            if (path.starts_with(path_ + "/")) {
                if (auto* value = manager->bus().property(path, BluezBus::characteristicInterface, "MTU")) {
                    mtu = std::max(mtu, value->asInt().value_or(23));
                }
            }
        }
    }
    return static_cast<size_t>(mtu - 3);
}

// Every step but the one to connected starts a new generation, so a new link's generation begins
// with connecting. If a link of generation 4 drops, droppedGeneration_ becomes 4 and generation_
// 5. If the host disconnects, disconnecting gives 5 and disconnected 6, and no dropped generation
// is kept. Setting the current state again does nothing, so it cannot raise the counter twice.
void BluezPeripheral::setState(BlePeripheralState state) {
    if (state == state_) {
        return;
    }
    if (state == BlePeripheralState::disconnected || state == BlePeripheralState::disconnecting ||
        state == BlePeripheralState::connecting) {
        // Only a link that ends without the host asking: the host's own
        // disconnect passes through disconnecting, and once it asked, what
        // the link still brings is of no use to it.
        const bool dropped = state_ == BlePeripheralState::connected && state == BlePeripheralState::disconnected;
        // This must come before the counter is raised and before state_ changes: answer() queues
        // only while connected, and stamps each value with the generation that droppedGeneration_
        // will name.
        if (dropped) {
            takeWaitingNotifications();
        }
        droppedGeneration_ = dropped ? std::optional<uint64_t>(generation_) : std::nullopt;
        ++generation_;
        // Only after the waiting values were taken, as this throws away what is still held and
        // cancels the sockets.
        stopNotifications();
        auto manager = manager_.lock();
        if (dropped && manager) {
            // The layer above takes a notification only of a characteristic
            // that notifies: they stop with the link's end as the delegate
            // hears of it, behind the values.
            const uint64_t generation = generation_;
            auto self = std::static_pointer_cast<BluezPeripheral>(shared_from_this());
            manager->deliver([self, generation](BluezCentralManager&) {
                // If a new connection attempt began before this block ran, setState() has already
                // cleared the flags itself, and the block must not touch those of the newer link.
                if (self->generation_ == generation) {
                    self->clearNotifying();
                }
            });
        } else {
            // No values are let through in these cases, so the flags can go at once.
            clearNotifying();
        }
    }
    // Set last, because the steps above depend on the state the link is leaving.
    state_ = state;
}

// The characteristic objects are kept from one link to the next, so their flag has to be reset by
// hand; the subscription behind it ended with the link.
void BluezPeripheral::clearNotifying() {
    for (const auto& [path, characteristic] : characteristicObjects_) {
        characteristic->setNotifying(false);
    }
}

// Queues what arrived before a drop but was not yet handed on: values held behind a read, and
// datagrams still in acquired sockets. The values are only queued here, so the delegate cannot
// change notifications_ during the loop. The held lists are emptied as they are taken, so
// stopNotifications() does not count them as dropped.
void BluezPeripheral::takeWaitingNotifications() {
    for (auto& [path, state] : notifications_) {
        auto object = characteristicObjects_.find(path);
        if (object == characteristicObjects_.end()) {
            continue;
        }
        const auto characteristic = object->second;
        // BlueZ sends a read's answer next to the Value change it makes of
        // it: what a read still holds when the link ends are notifications.
        for (auto& held : std::exchange(state.heldChanges, {})) {
            notificationArrived(characteristic, std::move(held));
        }
        // A cancelled source may already have closed its descriptor, and the number could by then
        // belong to something else. Whether the socket has ended does not matter here, as the link
        // is going anyway.
        if (state.acquired && state.source && !state.source->isCancelled()) {
            detail::readDatagrams(state.source->fd(),
                                  [&](Data value) { notificationArrived(characteristic, std::move(value)); });
        }
    }
}

void BluezPeripheral::stopNotifications() {
    size_t held = 0;
    for (auto& [path, state] : notifications_) {
        if (state.source) {
            // The descriptor is closed by the cancel handler set in acquired(), not here.
            state.source->cancel();
        }
        for (const auto& value : state.heldChanges) {
            held += value.size();
        }
    }
    // This also forgets the reads in flight and the expected echoes. Their replies belong to an
    // older generation and never reach the code that would count them down, so the next link has
    // to start from zero.
    notifications_.clear();
    // A link the host ends keeps no notification held behind a read.
    if (held > 0) {
        detail::logLine("[BlueZ] dropped " + std::to_string(held) +
                        " notified bytes held behind a read as the link ends");
    }
}

// The way to the peripheral's delegate: the body runs on a later turn of the manager's queue, so a
// method has returned its call id before the answer to it arrives. The link is checked both when
// queuing and when running, and if either check fails the body is dropped without a word. A
// request made without a link thus gets no answer of its own.
void BluezPeripheral::answer(std::function<void(const std::shared_ptr<BlePeripheralDelegate>&)> body,
                             AnswerKind kind) {
    auto manager = manager_.lock();
    if (!manager || !connected()) {
        return;
    }
    const uint64_t generation = generation_;
    // A strong pointer keeps the peripheral alive until the queued block has run.
    auto self = std::static_pointer_cast<BluezPeripheral>(shared_from_this());
    manager->deliver([self, generation, kind, body = std::move(body)](BluezCentralManager&) {
        if (self->reaches(generation, kind)) {
            body(self->delegate());
        }
    });
}

// With a link of generation 4 that dropped, generation_ is 5 and droppedGeneration_ 4: a value
// queued under 4 still arrives, but the answer to a write does not. Once connecting raises the
// counter to 6 and clears droppedGeneration_, the value is left behind too.
bool BluezPeripheral::reaches(uint64_t generation, AnswerKind kind) const {
    if (generation == generation_) {
        return connected();
    }
    // The drop is told behind the values queued before it; any later change
    // of the link starts another generation and leaves them behind.
    return kind == AnswerKind::value && droppedGeneration_ == generation;
}

// Calls BlueZ and runs the reply only if the peripheral still exists and the link is of the same
// generation. A reply that comes after a drop is therefore ignored, even one that carries a read
// value; only answers already queued can outlast the link.
void BluezPeripheral::callOnLink(const std::string& objectPath, const char* interface, const char* member,
                                 const BluezBus::Appender& append, LinkReply reply) {
    auto manager = manager_.lock();
    if (!manager) {
        return;
    }
    const uint64_t generation = generation_;
    // Weak, unlike in answer(), so that a call BlueZ is slow to answer does not keep the
    // peripheral alive.
    std::weak_ptr<BluezPeripheral> weak = std::static_pointer_cast<BluezPeripheral>(shared_from_this());
    manager->bus().call(objectPath, interface, member, append,
                        [weak, generation, reply = std::move(reply)](sd_bus_message* message,
                                                                     const std::optional<BluezCallError>& error) {
                            auto self = weak.lock();
                            if (self && self->generation_ == generation) {
                                reply(*self, message, error);
                            }
                        });
}

// Handles are the position in handles_ plus one, so the third path seen gets 3 and 0 stays free to
// mean none. Paths are only ever appended here: removing or reordering them would make existing
// attributes point to other objects.
uint64_t BluezPeripheral::handleFor(const std::string& objectPath) {
    auto found = std::find(handles_.begin(), handles_.end(), objectPath);
    if (found != handles_.end()) {
        return static_cast<uint64_t>(found - handles_.begin()) + 1;
    }
    handles_.push_back(objectPath);
    return handles_.size();
}

// The pointer leads into handles_ and may be invalid once handleFor() adds a path, so use or copy
// the string before creating further attributes.
const std::string* BluezPeripheral::pathOf(uint64_t handle) const {
    return handle == 0 || handle > handles_.size() ? nullptr : &handles_[handle - 1];
}

// The handle alone proves nothing, because each peripheral counts from 1: another device's
// characteristic can carry the same number. The attribute must also be the very object stored here
// under that path.
template <class T>
const std::string* BluezPeripheral::ownPath(const std::map<std::string, std::shared_ptr<T>, std::less<>>& objects,
                                            const std::shared_ptr<T>& attribute) const {
    auto* path = attribute ? pathOf(attribute->backendHandle()) : nullptr;
    if (!path) {
        return nullptr;
    }
    auto found = objects.find(*path);
    return found != objects.end() && found->second == attribute ? path : nullptr;
}

// Gives null in two ways. Without a manager or a link it stays silent, as answer() would; for an
// attribute that is not this peripheral's it reports the error through tell. An empty tell keeps
// the second case silent as well.
template <class T>
const std::string* BluezPeripheral::callTarget(const std::map<std::string, std::shared_ptr<T>, std::less<>>& objects,
                                               const std::shared_ptr<T>& attribute, const Outcome& tell) {
    auto manager = manager_.lock();
    if (!manager || !connected()) {
        return nullptr;
    }
    auto* path = ownPath(objects, attribute);
    if (!path && tell) {
        conclude(detail::unknownAttribute(), nullptr, tell);
    }
    return path;
}

// Finds children by the property in which they name their parent, such as a characteristic's
// "Service", and not by their path. Each call goes through all objects on the bus, those of other
// devices included; objects without the property are passed over.
std::vector<std::string> BluezPeripheral::childrenOf(const std::string& parentPath, const char* interface,
                                                     const char* parentProperty) const {
    std::vector<std::string> children;
    auto manager = manager_.lock();
    if (!manager) {
        return children;
    }
    for (const auto& [path, interfaces] : manager->bus().objects()) {
        auto* parent = manager->bus().property(path, interface, parentProperty);
        if (parent && parent->asString() == parentPath) {
            children.push_back(path);
        }
    }
    return children;
}

// Discovery of services and characteristics relies on the empty result to leave out objects
// without a UUID.
std::optional<BleUuid> BluezPeripheral::uuidOf(const std::string& objectPath, const char* interface) const {
    auto manager = manager_.lock();
    auto* uuid = manager ? manager->bus().property(objectPath, interface, "UUID") : nullptr;
    return uuid ? BleUuid::fromString(uuid->asString().value_or("")) : std::nullopt;
}

// Makes one object per path and returns it ever after. ownPath() and the duplicate checks compare
// pointers, so a second object for the same path would be refused as unknown.
std::shared_ptr<BleService> BluezPeripheral::serviceObject(const std::string& servicePath) {
    auto& slot = serviceObjects_[servicePath];
    if (!slot) {
        auto manager = manager_.lock();
        // A service that does not say whether it is primary counts as primary, here and in
        // discoverServices().
        auto* primary = manager ? manager->bus().property(servicePath, BluezBus::serviceInterface, "Primary") : nullptr;
        slot = BleService::create(uuidOf(servicePath, BluezBus::serviceInterface).value_or(BleUuid()),
                                  !primary || primary->asBool().value_or(true), handleFor(servicePath));
    }
    return slot;
}

// The service and the flags are taken when the object is first made; later calls return it
// unchanged, whatever is passed in.
std::shared_ptr<BleCharacteristic> BluezPeripheral::characteristicObject(const std::string& characteristicPath,
                                                                         const std::shared_ptr<BleService>& service) {
    auto& slot = characteristicObjects_[characteristicPath];
    if (!slot) {
        auto manager = manager_.lock();
        auto* flags =
            manager ? manager->bus().property(characteristicPath, BluezBus::characteristicInterface, "Flags") : nullptr;
        slot =
            BleCharacteristic::create(uuidOf(characteristicPath, BluezBus::characteristicInterface).value_or(BleUuid()),
                                      detail::propertiesOf(flags), service, handleFor(characteristicPath));
    }
    return slot;
}

// Cached per path like the other attributes, so discovering again hands out the same objects.
std::shared_ptr<BleDescriptor>
BluezPeripheral::descriptorObject(const std::string& descriptorPath,
                                  const std::shared_ptr<BleCharacteristic>& characteristic) {
    auto& slot = descriptorObjects_[descriptorPath];
    if (!slot) {
        slot = BleDescriptor::create(uuidOf(descriptorPath, BluezBus::descriptorInterface).value_or(BleUuid()),
                                     characteristic, handleFor(descriptorPath));
    }
    return slot;
}

// Takes the signal strength BlueZ last published for the device, without asking the radio. It is
// read at the time of the call, so a change before the answer is delivered does not show in it.
BleCallId BluezPeripheral::readRSSI() {
    const BleCallId id = nextCallId();
    auto manager = manager_.lock();
    auto* rssi = manager ? manager->bus().property(path_, BluezBus::deviceInterface, "RSSI") : nullptr;
    std::optional<int> value;
    if (rssi && rssi->asInt()) {
        value = static_cast<int>(*rssi->asInt());
    }
    answer([self = shared_from_this(), id, value](const auto& delegate) {
        if (!delegate) {
            return;
        }
        if (value) {
            delegate->peripheralDidReadRSSI(self, *value, std::nullopt, id);
        } else {
            // The number goes out with an error, and the error is what tells callers that there is
            // no reading.
            delegate->peripheralDidReadRSSI(
                self, 127, SimulatedDevice::makeError(SimulatedDevice::readFailed, "No signal strength is known."), id);
        }
    });
    return id;
}

// Makes no bus call: it picks from the service objects BlueZ already lists, at the time the answer
// runs rather than when it was asked for.
BleCallId BluezPeripheral::discoverServices(const std::optional<std::vector<BleUuid>>& uuids) {
    const BleCallId id = nextCallId();
    answer([this, self = shared_from_this(), id, uuids](const auto& delegate) {
        // Not checked for null, since deliver() runs its blocks only while the manager exists.
        auto manager = manager_.lock();
        for (const auto& path : childrenOf(path_, BluezBus::serviceInterface, "Device")) {
            auto* primary = manager->bus().property(path, BluezBus::serviceInterface, "Primary");
            auto uuid = uuidOf(path, BluezBus::serviceInterface);
            if ((!primary || primary->asBool().value_or(true)) && uuid && detail::wanted(uuids, *uuid)) {
                // Results add up over calls: discovering one UUID and then another leaves both in
                // services().
                primaryServices_[path] = serviceObject(path);
            }
        }
        // Set even if nothing matched, so that services() then gives an empty list instead of
        // none.
        servicesDiscovered_ = true;
        if (delegate) {
            delegate->peripheralDidDiscoverServices(self, std::nullopt, id);
        }
    });
    return id;
}

// An included service may be a secondary one. It gets an object in serviceObjects_, so its
// characteristics can be discovered, but it is not added to primaryServices_ and does not show up
// in services().
BleCallId BluezPeripheral::discoverIncludedServices(const std::optional<std::vector<BleUuid>>& uuids,
                                                    const std::shared_ptr<BleService>& service) {
    const BleCallId id = nextCallId();
    answer([this, self = shared_from_this(), id, uuids, service](const auto& delegate) {
        std::optional<Error> error;
        if (auto* path = ownPath(serviceObjects_, service)) {
            auto manager = manager_.lock();
            auto* includes = manager->bus().property(*path, BluezBus::serviceInterface, "Includes");
            // Starts from what earlier calls found, since a call with a filter brings only a part.
            std::vector<std::shared_ptr<BleService>> found =
                service->includedServices().value_or(std::vector<std::shared_ptr<BleService>>{});
            if (includes && includes->array()) {
                for (const auto& included : *includes->array()) {
                    const auto includedPath = included.asString().value_or("");
                    auto uuid = uuidOf(includedPath, BluezBus::serviceInterface);
                    if (uuid && detail::wanted(uuids, *uuid)) {
                        auto object = serviceObject(includedPath);
                        if (std::find(found.begin(), found.end(), object) == found.end()) {
                            found.push_back(object);
                        }
                    }
                }
            }
            service->setIncludedServices(std::move(found));
        } else {
            error = detail::unknownAttribute();
        }
        if (delegate) {
            delegate->peripheralDidDiscoverIncludedServices(self, service, error, id);
        }
    });
    return id;
}

BleCallId BluezPeripheral::discoverCharacteristics(const std::optional<std::vector<BleUuid>>& uuids,
                                                   const std::shared_ptr<BleService>& service) {
    const BleCallId id = nextCallId();
    answer([this, self = shared_from_this(), id, uuids, service](const auto& delegate) {
        std::optional<Error> error;
        // The path is used up before characteristicObject() can add handles and move the strings
        // it points into.
        if (auto* path = ownPath(serviceObjects_, service)) {
            std::vector<std::shared_ptr<BleCharacteristic>> found =
                service->characteristics().value_or(std::vector<std::shared_ptr<BleCharacteristic>>{});
            for (const auto& child : childrenOf(*path, BluezBus::characteristicInterface, "Service")) {
                auto uuid = uuidOf(child, BluezBus::characteristicInterface);
                if (uuid && detail::wanted(uuids, *uuid)) {
                    auto object = characteristicObject(child, service);
                    if (std::find(found.begin(), found.end(), object) == found.end()) {
                        found.push_back(object);
                    }
                }
            }
            // Newly found characteristics were appended behind earlier ones; sorting by handle
            // gives one order however many calls it took.
            std::sort(found.begin(), found.end(),
                      [](const auto& lhs, const auto& rhs) { return lhs->backendHandle() < rhs->backendHandle(); });
            service->setCharacteristics(std::move(found));
        } else {
            error = detail::unknownAttribute();
        }
        if (delegate) {
            delegate->peripheralDidDiscoverCharacteristics(self, service, error, id);
        }
    });
    return id;
}

// There is no filter here, so each call sees the full set and replaces the list instead of merging
// into it.
BleCallId BluezPeripheral::discoverDescriptors(const std::shared_ptr<BleCharacteristic>& characteristic) {
    const BleCallId id = nextCallId();
    answer([this, self = shared_from_this(), id, characteristic](const auto& delegate) {
        std::optional<Error> error;
        if (auto* path = ownPath(characteristicObjects_, characteristic)) {
            std::vector<std::shared_ptr<BleDescriptor>> found;
            for (const auto& child : childrenOf(*path, BluezBus::descriptorInterface, "Characteristic")) {
                found.push_back(descriptorObject(child, characteristic));
            }
            characteristic->setDescriptors(std::move(found));
        } else {
            error = detail::unknownAttribute();
        }
        if (delegate) {
            delegate->peripheralDidDiscoverDescriptors(self, characteristic, error, id);
        }
    });
    return id;
}

// BlueZ answers a read and also publishes the same bytes as a Value change, which looks just like
// a notification. Changes that come during a read are held back; the reply then tells which one is
// the echo. With 05 and 07 held and a reply of 05, 05 is dropped and 07 goes out as a
// notification, ahead of the read's own answer.
BleCallId BluezPeripheral::readValue(const std::shared_ptr<BleCharacteristic>& characteristic) {
    const BleCallId id = nextCallId();
    Outcome tell = [characteristic, id](auto& delegate, const auto& self, const auto& failure) {
        delegate.peripheralDidUpdateValue(self, characteristic, failure, id);
    };
    auto* known = callTarget(characteristicObjects_, characteristic, tell);
    if (!known) {
        return id;
    }
    // Copied, because the reply needs the path long after the pointer into handles_ may have gone
    // stale.
    const std::string path = *known;
    // Counted before the call goes out, so that a change arriving ahead of the reply is already
    // held.
    ++notifications_[path].readsInFlight;
    callOnLink(path, BluezBus::characteristicInterface, "ReadValue", detail::noOptions,
               [path, characteristic, tell](BluezPeripheral& peripheral, sd_bus_message* reply,
                                            const std::optional<BluezCallError>& error) {
                   auto value = detail::readBytes(reply);
                   auto& state = peripheral.notifications_[path];
                   state.readsInFlight = std::max(0, state.readsInFlight - 1);
                   // A failed read changed no value, so there is no echo to look for.
                   if (!error) {
                       auto echo = std::find(state.heldChanges.begin(), state.heldChanges.end(), value);
                       if (echo != state.heldChanges.end()) {
                           state.heldChanges.erase(echo);
                       } else if (characteristic->isNotifying()) {
                           // The echo has not come yet, so valueChanged() is to swallow it. This
                           // is noted only while notifying, since otherwise changes are ignored
                           // anyway and the mark would linger.
                           state.echoToDrop = value;
                       }
                   }
                   // With two reads in flight the first reply leaves the count at 1 and the rest
                   // stays held, as the second read's echo may be among it. The last reply lets go
                   // of what remains, in the order it arrived.
                   if (state.readsInFlight == 0) {
                       for (auto& held : std::exchange(state.heldChanges, {})) {
                           peripheral.notificationArrived(characteristic, std::move(held));
                       }
                   }
                   // The value kind lets this answer through if the link drops after it was
                   // queued.
                   peripheral.conclude(
                       detail::failureOf(SimulatedDevice::readFailed, error),
                       [characteristic, value] { characteristic->setValue(value); }, tell, AnswerKind::value);
               });
    return id;
}

// Needs no echo handling, because only characteristic values are watched for notifications. The
// decoded value is stored only if the read succeeded.
BleCallId BluezPeripheral::readValue(const std::shared_ptr<BleDescriptor>& descriptor) {
    const BleCallId id = nextCallId();
    Outcome tell = [descriptor, id](auto& delegate, const auto& self, const auto& failure) {
        delegate.peripheralDidUpdateValue(self, descriptor, failure, id);
    };
    auto* known = callTarget(descriptorObjects_, descriptor, tell);
    if (!known) {
        return id;
    }
    callOnLink(*known, BluezBus::descriptorInterface, "ReadValue", detail::noOptions,
               [descriptor, tell](BluezPeripheral& peripheral, sd_bus_message* reply,
                                  const std::optional<BluezCallError>& error) {
                   auto value = decodeDescriptor(descriptor->uuid(), detail::readBytes(reply));
                   peripheral.conclude(
                       detail::failureOf(SimulatedDevice::readFailed, error),
                       [descriptor, value] { descriptor->setValue(value); }, tell);
               });
    return id;
}

BleCallId BluezPeripheral::writeValue(const Data& value, const std::shared_ptr<BleCharacteristic>& characteristic,
                                      BleWriteType type) {
    const BleCallId id = nextCallId();
    // A write without response is never answered, not even when it fails.
    const bool answered = type == BleWriteType::withResponse;
    Outcome tell = [characteristic, id](auto& delegate, const auto& self, const auto& failure) {
        delegate.peripheralDidWriteValue(self, characteristic, failure, id);
    };
    // An empty tell makes callTarget() refuse a foreign attribute without reporting it, in keeping
    // with a write that gets no answer.
    auto* known = callTarget(characteristicObjects_, characteristic, answered ? tell : nullptr);
    if (!known) {
        return id;
    }
    Value::Dictionary options;
    // "request" has BlueZ wait for the peripheral's response; "command" sends without one.
    options.emplace("type", Value(answered ? "request" : "command"));
    callOnLink(
        *known, BluezBus::characteristicInterface, "WriteValue",
        [value, options](sd_bus_message* message) { return detail::appendValueAndOptions(message, value, options); },
        [answered, tell](BluezPeripheral& peripheral, sd_bus_message*, const std::optional<BluezCallError>& error) {
            // Evaluated for unanswered writes too, because this is what puts their failure in the
            // log.
            auto failure = detail::failureOf(SimulatedDevice::writeFailed, error);
            if (answered) {
                peripheral.conclude(std::move(failure), nullptr, tell);
            }
        });
    return id;
}

// Once BlueZ confirms the write, the descriptor takes on the written bytes in decoded form, just
// as if they had been read back. A characteristic's stored value is not changed by writing.
BleCallId BluezPeripheral::writeValue(const Data& value, const std::shared_ptr<BleDescriptor>& descriptor) {
    const BleCallId id = nextCallId();
    Outcome tell = [descriptor, id](auto& delegate, const auto& self, const auto& failure) {
        delegate.peripheralDidWriteValue(self, descriptor, failure, id);
    };
    auto* known = callTarget(descriptorObjects_, descriptor, tell);
    if (!known) {
        return id;
    }
    callOnLink(
        *known, BluezBus::descriptorInterface, "WriteValue",
        [value](sd_bus_message* message) { return detail::appendValueAndOptions(message, value, {}); },
        [descriptor, value, tell](BluezPeripheral& peripheral, sd_bus_message*,
                                  const std::optional<BluezCallError>& error) {
            peripheral.conclude(
                detail::failureOf(SimulatedDevice::writeFailed, error),
                [descriptor, value] { descriptor->setValue(decodeDescriptor(descriptor->uuid(), value)); }, tell);
        });
    return id;
}

// Subscribes through a socket where BlueZ offers one and through StartNotify otherwise; a failed
// AcquireNotify also falls back to StartNotify, so an error is told only if that fails as well.
// Unsubscribing is answered without waiting for BlueZ.
BleCallId BluezPeripheral::setNotifyValue(bool enabled, const std::shared_ptr<BleCharacteristic>& characteristic) {
    const BleCallId id = nextCallId();
    auto manager = manager_.lock();
    if (!manager || !connected()) {
        return id;
    }
    Outcome tell = [characteristic, id](auto& delegate, const auto& self, const auto& failure) {
        delegate.peripheralDidUpdateNotificationState(self, characteristic, failure, id);
    };
    auto* known = ownPath(characteristicObjects_, characteristic);
    // A null characteristic has no path, so the first test keeps its properties from being read.
    if (!known || !(characteristic->properties() & (BleProperty::notify | BleProperty::indicate))) {
        auto error =
            known ? SimulatedDevice::makeError(SimulatedDevice::notPermitted, "The characteristic does not notify.")
                  : detail::unknownAttribute();
        conclude(std::move(error), nullptr, std::move(tell));
        return id;
    }
    const std::string path = *known;
    if (!enabled) {
        auto found = notifications_.find(path);
        const bool acquired = found != notifications_.end() && found->second.acquired;
        if (acquired) {
            // Closing our end is how an acquired subscription ends.
            found->second.source->cancel();
            found->second.source.reset();
            found->second.acquired = false;
        } else {
            // Called on the bus directly rather than through callOnLink(), so that a failure is
            // logged even if the link has changed by then.
            manager->bus().call(path, BluezBus::characteristicInterface, "StopNotify", nullptr,
                                [](sd_bus_message*, const std::optional<BluezCallError>& error) {
                                    if (error) {
                                        detail::logLine("[BlueZ] StopNotify: " + error->message);
                                    }
                                });
        }
        // Cleared now rather than with the queued answer, so that valueChanged() ignores whatever
        // arrives from here on.
        characteristic->setNotifying(false);
        conclude(std::nullopt, nullptr, std::move(tell));
        return id;
    }
    // BlueZ lists NotifyAcquired only on the characteristics it can hand a
    // socket for.
    if (!(characteristic->properties() & BleProperty::notify) ||
        !manager->bus().property(path, BluezBus::characteristicInterface, "NotifyAcquired")) {
        // Characteristics that can only indicate come this way too.
        startNotify(path, characteristic, std::move(tell));
        return id;
    }
    // One datagram per notification, with no property echo to tell apart.
    callOnLink(path, BluezBus::characteristicInterface, "AcquireNotify", detail::noOptions,
               [path, characteristic, tell](BluezPeripheral& peripheral, sd_bus_message* reply,
                                            const std::optional<BluezCallError>& error) {
                   // The reply holds a descriptor and an MTU. The MTU is read only to match the
                   // signature; datagrams carry their own length.
                   int fd = -1;
                   uint16_t mtu = 0;
                   if (error || sd_bus_message_read(reply, "hq", &fd, &mtu) < 0) {
                       peripheral.startNotify(path, characteristic, tell);
                       return;
                   }
                   // The descriptor in the message belongs to sd-bus and is closed with the
                   // message, so a duplicate is needed to keep the socket open. Numbers from 3 up
                   // stay clear of the standard streams, and close-on-exec keeps it out of child
                   // processes.
                   const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
                   if (own < 0) {
                       peripheral.startNotify(path, characteristic, tell);
                       return;
                   }
                   // From here on the read source's cancel handler is responsible for closing the
                   // descriptor.
                   peripheral.acquired(path, characteristic, own);
                   peripheral.conclude(std::nullopt, [characteristic] { characteristic->setNotifying(true); }, tell);
               });
    return id;
}

// The notifying flag is set only when the success is delivered. Until then valueChanged() passes
// over Value changes, so no notification is told before the subscription itself.
void BluezPeripheral::startNotify(const std::string& path, const std::shared_ptr<BleCharacteristic>& characteristic,
                                  Outcome tell) {
    callOnLink(path, BluezBus::characteristicInterface, "StartNotify", nullptr,
               [characteristic, tell = std::move(tell)](BluezPeripheral& peripheral, sd_bus_message*,
                                                        const std::optional<BluezCallError>& error) {
                   peripheral.conclude(detail::failureOf(SimulatedDevice::notPermitted, error),
                                       [characteristic] { characteristic->setNotifying(true); }, tell);
               });
}

// Runs apply and tell in the same turn, so the delegate finds the attribute already holding what
// it is being told about. A failure skips apply; a missing delegate skips only tell. If answer()
// drops the block, neither happens.
void BluezPeripheral::conclude(std::optional<Error> failure, std::function<void()> apply, Outcome tell,
                               AnswerKind kind) {
    answer(
        [self = shared_from_this(), failure = std::move(failure), apply = std::move(apply),
         tell = std::move(tell)](const auto& delegate) {
            if (!failure && apply) {
                apply();
            }
            if (delegate) {
                tell(*delegate, self, failure);
            }
        },
        kind);
}

// Takes ownership of the descriptor and reads it from a source on the main queue. A source left
// from an earlier subscription to the same characteristic is cancelled first, which closes its
// socket.
void BluezPeripheral::acquired(const std::string& path, const std::shared_ptr<BleCharacteristic>& characteristic,
                               int fd) {
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    auto& state = notifications_[path];
    if (state.source) {
        state.source->cancel();
    }
    state.acquired = true;
    state.source = ReadSource::create(fd, DispatchQueue::main());
    std::weak_ptr<BluezPeripheral> weak = std::static_pointer_cast<BluezPeripheral>(shared_from_this());
    // The source holds its event handler, so a strong pointer in there would keep the source alive
    // through itself.
    std::weak_ptr<ReadSource> weakSource = state.source;
    // Closing only on cancellation means that the source never watches a number that has been
    // closed or reused.
    state.source->setCancelHandler([fd] { ::close(fd); });
    state.source->setEventHandler([weak, weakSource, path, characteristic, fd] {
        auto self = weak.lock();
        // Datagrams are taken off the socket even if the peripheral is gone; otherwise it would
        // stay readable. Values that came before the end are queued before the end is dealt with.
        const auto read = detail::readDatagrams(fd, [&](Data value) {
            if (self) {
                self->notificationArrived(characteristic, std::move(value));
            }
        });
        if (read == detail::SocketRead::drained) {
            return;
        }
        // BlueZ closed the subscription: the link went, or the
        // characteristic did.
        if (auto source = weakSource.lock()) {
            source->cancel();
        }
        if (self) {
            self->notifySocketEnded(path, characteristic);
        }
    });
    // Started last, when both handlers are in place.
    state.source->resume();
}

void BluezPeripheral::notifySocketEnded(const std::string& characteristicPath,
                                        const std::shared_ptr<BleCharacteristic>& characteristic) {
    if (!connected()) {
        return;
    }
    // bluetoothd closes a link's sockets as the link ends, and tells of the
    // end on the bus on a turn of its own. Its answer to whether the device
    // is connected comes behind any word of the end it sent, and says no
    // once it knows: a socket that ended with the link leaves the drop to
    // the bus. One that ended while bluetoothd still holds the link ends the
    // link here: nothing would come through it any more, and a drop is what
    // the layers above recover from (the device is connected again and
    // subscribes anew), where acquiring the socket again would hide the
    // loss in here, for a characteristic that may be gone.
    callOnLink(
        path_, "org.freedesktop.DBus.Properties", "Get",
        [](sd_bus_message* message) {
            // Properties.Get takes the interface name and then the property name.
            return sd_bus_message_append(message, "ss", BluezBus::deviceInterface, "Connected");
        },
        [characteristicPath, characteristic](BluezPeripheral& peripheral, sd_bus_message* reply,
                                             const std::optional<BluezCallError>& error) {
            // A failed query leaves this empty, which counts as a link still up: only a clear no
            // leaves the drop to the bus. If the drop was heard first, the generation has changed
            // and this reply does not run at all.
            const auto linked = error ? std::nullopt : BluezBus::readValue(reply).asBool();
            if (linked && !*linked) {
                return;
            }
            detail::logLine("[BlueZ] notify socket of " + characteristicPath + " (" +
                            characteristic->uuid().uuidString() + ") ended while the link is up; ending the link");
            if (auto manager = peripheral.manager_.lock()) {
                manager->endLink(std::static_pointer_cast<BluezPeripheral>(peripheral.shared_from_this()));
            }
        });
}

// Decides whether a Value change is a notification. It is ignored if an acquired socket already
// brings the values or nobody subscribed, held while a read is in flight, and swallowed once if it
// is the late echo of a read.
void BluezPeripheral::valueChanged(const std::string& characteristicPath, const Data& value) {
    auto object = characteristicObjects_.find(characteristicPath);
    if (object == characteristicObjects_.end()) {
        return;
    }
    if (!connected()) {
        if (!value.empty()) {
            detail::logLine("[BlueZ] dropped " + std::to_string(value.size()) +
                            " notified bytes that came after the link's end");
        }
        return;
    }
    auto& state = notifications_[characteristicPath];
    if (state.acquired || !object->second->isNotifying()) {
        return;
    }
    if (state.readsInFlight > 0) {
        state.heldChanges.push_back(value);
        return;
    }
    // Only the first change after the read can be its echo, so the mark is used up by it.
    if (state.echoToDrop && *state.echoToDrop == value) {
        state.echoToDrop.reset();
        return;
    }
    // A different value clears the mark as well. After a read of 05, a change to 07 goes through,
    // and a later 05 is a real notification that must not be swallowed.
    state.echoToDrop.reset();
    notificationArrived(object->second, value);
}

// The value is stored when the delegate is called, not when it arrives. With 01 and 02 queued, the
// delegate finds 01 in the characteristic at the first call and 02 at the second. The unsolicited
// id sets these apart from the answer to a read.
void BluezPeripheral::notificationArrived(const std::shared_ptr<BleCharacteristic>& characteristic, Data value) {
    conclude(
        std::nullopt, [characteristic, value = std::move(value)] { characteristic->setValue(value); },
        [characteristic](auto& delegate, const auto& self, const auto& failure) {
            delegate.peripheralDidUpdateValue(self, characteristic, failure, unsolicitedCall);
        },
        AnswerKind::value);
}

// Goes through answer(), so a name change is told only while the link is up.
void BluezPeripheral::nameChanged() {
    answer([self = shared_from_this()](const auto& delegate) {
        if (delegate) {
            delegate->peripheralDidUpdateName(self);
        }
    });
}

// Gives the standard descriptors the type their content has: 0x2901 holds text, and 0x2900, 0x2902
// and 0x2903 hold 16-bit numbers. Anything else stays as raw bytes.
Value BluezPeripheral::decodeDescriptor(const BleUuid& uuid, const Data& bytes) {
    if (uuid == BleUuid::from16(0x2901)) {
        // The length comes from the data, as the text has no terminating zero to rely on.
        return Value(std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    }
    if (uuid == BleUuid::from16(0x2900) || uuid == BleUuid::from16(0x2902) || uuid == BleUuid::from16(0x2903)) {
        int64_t number = 0;
        // The low byte comes first: 02 00 gives 2, and 00 01 gives 256. Missing bytes count as
        // zero, and those after the second are ignored.
        for (size_t index = 0; index < bytes.size() && index < 2; ++index) {
            number |= static_cast<int64_t>(bytes.data()[index]) << (8 * index);
        }
        return Value(number);
    }
    return Value(bytes);
}

} // namespace platform
