/*
 * Scripts one simulated device by handing blocks to the peer's run, so that the device's state is
 * changed and read on the peer's thread. The blocks capture parameters and locals by reference,
 * which holds only because run returns after the block has finished. Setters store what later
 * requests will meet, the drop, removal and advertising calls also emit on the bus, and the
 * getters copy a value out. A call that names an unknown characteristic, or needs a closed socket,
 * does nothing and reports nothing.
 */
#include "Platform/Bluez/Testing/BluezPeerDevice.hpp"

#include "Platform/Bluez/Testing/BluezPeerState.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <array>

namespace platform::testing {

// The handle shares ownership of the peer's state but holds the device by plain pointer: the
// peer's device list owns the entry, which must therefore stay in that list even after remove().
BluezPeerDevice::BluezPeerDevice(std::shared_ptr<BluezPeerState> peer, BluezPeerDeviceState* device)
    : peer_(std::move(peer)),
      device_(device) {}

// Hands out a reference without going through run, so the string must stay unchanged while a
// caller holds it.
const std::string& BluezPeerDevice::path() const { return device_->path; }
const std::string& BluezPeerDevice::address() const { return device_->address; }

void BluezPeerDevice::setConnectBehaviour(ConnectBehaviour behaviour) {
    peer_->run([&] { device_->connectBehaviour = behaviour; });
}

void BluezPeerDevice::setSilent(bool silent) {
    peer_->run([&] { device_->silent = silent; });
}

void BluezPeerDevice::failNextWrite(std::string message) {
    // One slot holds the failure, so a second call before the next write replaces the first
    // message.
    peer_->run([&] { device_->nextWriteFailure = message; });
}

void BluezPeerDevice::failNextConnectProfile(std::string errorName, std::string message) {
    peer_->run([&] { device_->nextConnectProfileFailure = std::make_pair(errorName, message); });
}

void BluezPeerDevice::dropConnection() {
    // With the default `announce` the state change and its bus signal happen in one block;
    // closeLinkSockets passes false and leaves the signal to announceDrop.
    peer_->run([&] { peer_->disconnectDevice(*device_); });
}

void BluezPeerDevice::closeLinkSockets() {
    peer_->run([&] { peer_->disconnectDevice(*device_, false); });
}

void BluezPeerDevice::announceDrop() {
    // Only property names are passed, no values, so the state must have changed before this call:
    // closeLinkSockets comes first.
    peer_->run([&] { peer_->emitChanged(device_->path, "org.bluez.Device1", {"ServicesResolved", "Connected"}); });
}

void BluezPeerDevice::remove() {
    peer_->run([&] {
        // The link ends while the objects are still exported, so its property changes can go out
        // before the objects vanish.
        peer_->disconnectDevice(*device_);
        device_->removed = true;
        // After stop() there is no bus to take the objects from; the flag set above still keeps
        // the device away when the peer restarts.
        if (peer_->bus) {
            peer_->unexportDevice(*device_, true);
        }
    });
}

void BluezPeerDevice::connectElsewhere() {
    peer_->run([&] {
        if (device_->connected) {
            return;
        }
        // Sets the state directly and leaves `connects` alone, so connectAttempts() goes on
        // counting the client's own calls.
        device_->connected = true;
        device_->servicesResolved = true;
        peer_->emitChanged(device_->path, "org.bluez.Device1", {"Connected", "UUIDs", "ServicesResolved"});
    });
}

void BluezPeerDevice::setName(std::optional<std::string> name) {
    peer_->run([&] {
        device_->spec.name = name;
        peer_->emitChanged(device_->path, "org.bluez.Device1", {"Name", "Alias"});
    });
}

void BluezPeerDevice::setRssi(int rssi) {
    // Stored only: nobody hears of the new strength until advertise(). It must fit 16 signed bits,
    // -32768 to 32767.
    peer_->run([&] { device_->rssi = static_cast<int16_t>(rssi); });
}

void BluezPeerDevice::setManufacturerData(uint16_t company, Data data) {
    // Data for the same company replaces the old entry, while another company adds one.
    peer_->run([&] { device_->manufacturerData[company] = data; });
}

void BluezPeerDevice::advertise() {
    peer_->run([&] {
        if (!peer_->discovering) {
            return;
        }
        // ManufacturerData is named as changed only when there is some to show.
        if (device_->manufacturerData.empty()) {
            peer_->hear(*device_, {"RSSI"});
        } else {
            peer_->hear(*device_, {"RSSI", "ManufacturerData"});
        }
    });
}

void BluezPeerDevice::notify(const BleUuid& service, const BleUuid& characteristic, const Data& value) {
    peer_->run([&] {
        if (auto* attribute = peer_->characteristic(*device_, service, characteristic)) {
            // The value is stored first because deliverNotification gets nothing but the attribute
            // to take it from.
            attribute->value = value;
            peer_->deliverNotification(*attribute);
        }
    });
}

void BluezPeerDevice::closeNotifySocket(const BleUuid& service, const BleUuid& characteristic) {
    peer_->run([&] {
        auto* attribute = peer_->characteristic(*device_, service, characteristic);
        if (attribute && attribute->notifyFd >= 0) {
            ::close(attribute->notifyFd);
            // Marks the socket as gone, so that a second call cannot close a number the system has
            // since given to another file. The link and `notifying` stay as they are.
            attribute->notifyFd = -1;
        }
    });
}

void BluezPeerDevice::setValue(const BleUuid& service, const BleUuid& characteristic, const Data& value) {
    peer_->run([&] {
        if (auto* attribute = peer_->characteristic(*device_, service, characteristic)) {
            attribute->value = value;
        }
    });
}

void BluezPeerDevice::setDescriptorValue(const BleUuid& service, const BleUuid& characteristic,
                                         const BleUuid& descriptor, Value value) {
    peer_->run([&] {
        for (auto& attribute : device_->attributes) {
            // All three UUIDs must match, since the same descriptor UUID may sit under several
            // characteristics.
            if (attribute->kind == BluezPeerAttribute::Kind::descriptor && attribute->uuid == descriptor &&
                attribute->serviceUuid == service && attribute->characteristicUuid == characteristic) {
                // Bytes are stored as they are and a string as its characters; a value that fits
                // none of the three branches leaves the old one in place.
                if (auto data = value.asData()) {
                    attribute->value = *data;
                } else if (value.type() == Value::Type::string) {
                    attribute->value = Data::fromString(*value.asString());
                } else if (auto number = value.asInt()) {
                    // Two bytes, low one first: 0x0102 becomes 02 01. Bits above the sixteenth are
                    // lost.
                    attribute->value = Data{static_cast<uint8_t>(*number & 0xFF), static_cast<uint8_t>(*number >> 8)};
                }
            }
        }
    });
}

void BluezPeerDevice::setWriteHandler(WriteHandler handler) {
    peer_->run([&] { device_->writeHandler = handler; });
}

std::vector<BluezPeerDevice::Write> BluezPeerDevice::writes() const {
    std::vector<Write> writes;
    peer_->run([&] { writes = device_->writes; });
    return writes;
}

bool BluezPeerDevice::isConnected() const {
    bool connected = false;
    peer_->run([&] { connected = device_->connected; });
    return connected;
}

size_t BluezPeerDevice::connectAttempts() const {
    size_t count = 0;
    peer_->run([&] { count = device_->connects; });
    return count;
}

size_t BluezPeerDevice::disconnects() const {
    size_t count = 0;
    peer_->run([&] { count = device_->disconnects; });
    return count;
}

size_t BluezPeerDevice::gattRequests() const {
    size_t count = 0;
    peer_->run([&] { count = device_->gattRequests; });
    return count;
}

size_t BluezPeerDevice::reads() const {
    size_t count = 0;
    peer_->run([&] { count = device_->reads; });
    return count;
}

size_t BluezPeerDevice::acquireNotifyAttempts() const {
    size_t count = 0;
    peer_->run([&] { count = device_->acquireNotifies; });
    return count;
}

bool BluezPeerDevice::hasSerialLink() const {
    bool open = false;
    // Tells that the peer holds a descriptor, not that the other end is still open.
    peer_->run([&] { open = device_->serialFd >= 0; });
    return open;
}

void BluezPeerDevice::sendSerial(const Data& bytes) {
    peer_->run([&] {
        size_t sent = 0;
        while (device_->serialFd >= 0 && sent < bytes.size()) {
            // send may take only part of the bytes, so the loop goes on from `sent`. MSG_NOSIGNAL
            // turns a closed other end into an error here instead of a SIGPIPE that would end the
            // test process.
            const ssize_t result = ::send(device_->serialFd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (result <= 0) {
                return;
            }
            sent += static_cast<size_t>(result);
        }
    });
}

Data BluezPeerDevice::serialReceived() {
    Data received;
    peer_->run([&] {
        std::array<uint8_t, 4096> buffer{};
        while (device_->serialFd >= 0) {
            const ssize_t got = ::recv(device_->serialFd, buffer.data(), buffer.size(), MSG_DONTWAIT);
            // Nothing waiting, a closed other end and an error all end the reading alike.
            if (got <= 0) {
                break;
            }
            device_->serialReceived.append(Data(buffer.data(), static_cast<size_t>(got)));
        }
        // The bytes gather in the device's state over all calls, so each call returns the whole
        // stream so far, also after the link has closed.
        received = device_->serialReceived;
    });
    return received;
}

void BluezPeerDevice::closeSerial() {
    peer_->run([&] {
        if (device_->serialFd >= 0) {
            ::close(device_->serialFd);
            device_->serialFd = -1;
        }
    });
}

} // namespace platform::testing
