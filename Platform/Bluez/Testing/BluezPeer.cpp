/*
 * Plays the BlueZ service on a bus for tests: it owns the org.bluez name, exports an adapter,
 * devices and GATT attributes, and answers calls from the client under test. State and bus
 * connection belong to one thread; public methods pass blocks to it through run and wait for them.
 * Method handlers run on that thread too, change the state, emit signals and reply. Devices
 * outlive a bus connection, so stop and restart can drop the service and export the same devices
 * again. Serial links and acquired notifications use socket pairs, with one end kept here and the
 * other sent to the client.
 */
#include "Platform/Bluez/Testing/BluezPeer.hpp"

#include "Platform/BleStack/BleCentralManager.hpp"
#include "Platform/Bluez/BluezBus.hpp"
#include "Platform/Bluez/Testing/BluezPeerState.hpp"
#include "Platform/Dispatch/DispatchTesting.hpp"

#include <systemd/sd-bus.h>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>

namespace platform::testing {

namespace bluez_peer_detail {
namespace {

constexpr const char* serialPortUuid = "00001101-0000-1000-8000-00805f9b34fb";

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

std::string uuidText(const BleUuid& uuid) { return lower(uuid.fullString()); }

// Turns a descriptor value into the bytes a remote device would send. Data passes through, strings
// give their characters, and numbers give the low 16 bits in little-endian order: 258 becomes 02
// 01. Other types give no bytes.
Data encodeDescriptor(const Value& value) {
    if (auto data = value.asData()) {
        return *data;
    }
    if (value.type() == Value::Type::string) {
        return Data::fromString(*value.asString());
    }
    if (auto number = value.asInt()) {
        return Data{static_cast<uint8_t>(*number & 0xFF), static_cast<uint8_t>((*number >> 8) & 0xFF)};
    }
    return Data();
}

// Translates the property bits into BlueZ's flag names. A characteristic with read and notify set
// yields "read" and "notify", in table order.
std::vector<std::string> flagsOf(BleCharacteristicProperties properties) {
    std::vector<std::string> flags;
    const std::pair<BleCharacteristicProperties, const char*> names[] = {
        {BleProperty::broadcast, "broadcast"},
        {BleProperty::read, "read"},
        {BleProperty::writeWithoutResponse, "write-without-response"},
        {BleProperty::write, "write"},
        {BleProperty::notify, "notify"},
        {BleProperty::indicate, "indicate"},
        {BleProperty::authenticatedSignedWrites, "authenticated-signed-writes"},
        {BleProperty::extendedProperties, "extended-properties"},
    };
    for (const auto& [bit, name] : names) {
        if (properties & bit) {
            flags.emplace_back(name);
        }
    }
    return flags;
}

// Appends an array of strings, or of object paths when type is 'o'. After the first failure the
// remaining steps are skipped and that error is returned, so sd-bus sees the original cause.
int appendStrings(sd_bus_message* reply, const std::vector<std::string>& strings, char type = 's') {
    int result = sd_bus_message_open_container(reply, 'a', type == 'o' ? "o" : "s");
    for (const auto& text : strings) {
        if (result >= 0) {
            result = sd_bus_message_append_basic(reply, type, text.c_str());
        }
    }
    return result < 0 ? result : sd_bus_message_close_container(reply);
}

int appendBytes(sd_bus_message* reply, const Data& data) {
    return sd_bus_message_append_array(reply, 'y', data.data(), data.size());
}

// The userdata is whatever pointer was given when the object's vtable was added: the peer state
// for the adapter, the device state for a device, the attribute for a GATT object. These casts
// hold only while exportDevice keeps to that pairing.
BluezPeerDeviceState& deviceOf(void* userdata) { return *static_cast<BluezPeerDeviceState*>(userdata); }
BluezPeerAttribute& attributeOf(void* userdata) { return *static_cast<BluezPeerAttribute*>(userdata); }

using Getter = sd_bus_property_get_t;

// Adapter1 and ProfileManager1.
struct Adapter {
    static int address(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* userdata,
                       sd_bus_error*) {
        return sd_bus_message_append(reply, "s", static_cast<BluezPeerState*>(userdata)->adapterAddress.c_str());
    }
    static int powered(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* userdata,
                       sd_bus_error*) {
        return sd_bus_message_append(reply, "b", static_cast<BluezPeerState*>(userdata)->powered ? 1 : 0);
    }
    static int discovering(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* userdata,
                           sd_bus_error*) {
        return sd_bus_message_append(reply, "b", static_cast<BluezPeerState*>(userdata)->discovering ? 1 : 0);
    }
    // Emits Discovering before the reply, and reports devices after it, so a client sees the state
    // change, then the answer, then the devices. Only devices that advertise and are not removed
    // are reported, and none when the quiet setting is on.
    static int startDiscovery(sd_bus_message* message, void* userdata, sd_bus_error*) {
        auto& peer = *static_cast<BluezPeerState*>(userdata);
        if (!peer.powered) {
            return sd_bus_reply_method_errorf(message, "org.bluez.Error.NotReady", "Resource Not Ready");
        }
        peer.discovering = true;
        peer.emitChanged(BluezPeer::adapterPath, "org.bluez.Adapter1", {"Discovering"});
        const int result = sd_bus_reply_method_return(message, "");
        // Devices that advertise now are heard at once.
        for (const auto& device : peer.devices) {
            if (device->spec.advertising && !device->removed && !peer.quietAtDiscoveryStart) {
                peer.hear(*device, {"RSSI"});
            }
        }
        return result;
    }
    static int stopDiscovery(sd_bus_message* message, void* userdata, sd_bus_error*) {
        auto& peer = *static_cast<BluezPeerState*>(userdata);
        peer.discovering = false;
        peer.emitChanged(BluezPeer::adapterPath, "org.bluez.Adapter1", {"Discovering"});
        return sd_bus_reply_method_return(message, "");
    }
    // The filter's keys and the types the API gives their values.
    static bool filterTyped(sd_bus_message* message) {
        static const std::pair<const char*, const char*> types[] = {
            {"UUIDs", "as"}, {"RSSI", "n"},          {"Pathloss", "q"},     {"Transport", "s"},
            {"DuplicateData", "b"}, {"Discoverable", "b"}, {"Pattern", "s"},
        };
        // Walks the dictionary and compares each value's signature with the table. An unknown key
        // or a wrong type ends the walk with false: RSSI given as "i" instead of "n" is refused.
        // An empty filter passes, because there is no entry to object to.
        bool typed = sd_bus_message_enter_container(message, 'a', "{sv}") > 0;
        while (typed && sd_bus_message_enter_container(message, 'e', "sv") > 0) {
            const char* key = nullptr;
            char kind = 0;
            const char* contents = nullptr;
            typed = sd_bus_message_read(message, "s", &key) > 0 &&
                    sd_bus_message_peek_type(message, &kind, &contents) > 0 && contents;
            const auto* known = std::find_if(std::begin(types), std::end(types),
                                             [&](const auto& entry) { return key && entry.first == std::string(key); });
            typed = typed && known != std::end(types) && known->second == std::string(contents);
            sd_bus_message_skip(message, "v");
            sd_bus_message_exit_container(message);
        }
        // Back to the start of the message, since setDiscoveryFilter reads the same dictionary
        // again to record it.
        sd_bus_message_rewind(message, 1);
        return typed;
    }
    static int setDiscoveryFilter(sd_bus_message* message, void* userdata, sd_bus_error*) {
        auto& peer = *static_cast<BluezPeerState*>(userdata);
        if (!filterTyped(message)) {
            return sd_bus_reply_method_errorf(message, "org.bluez.Error.InvalidArguments", "Invalid arguments");
        }
        peer.filters.push_back(BluezBus::readProperties(message));
        return sd_bus_reply_method_return(message, "");
    }
    // Remembers who registered the profile and at which path, as connectProfile later calls
    // NewConnection there. A UUID can be registered once, whoever asks; a second attempt gets
    // AlreadyExists, which the serial stack takes as registered.
    static int registerProfile(sd_bus_message* message, void* userdata, sd_bus_error*) {
        auto& peer = *static_cast<BluezPeerState*>(userdata);
        const char* path = nullptr;
        const char* uuid = nullptr;
        if (sd_bus_message_read(message, "os", &path, &uuid) < 0) {
            return sd_bus_reply_method_errorf(message, "org.bluez.Error.InvalidArguments", "Invalid arguments");
        }
        for (const auto& profile : peer.profiles) {
            if (profile.uuid == lower(uuid)) {
                return sd_bus_reply_method_errorf(message, "org.bluez.Error.AlreadyExists", "Already Exists");
            }
        }
        peer.profiles.push_back({sd_bus_message_get_sender(message), path, lower(uuid)});
        return sd_bus_reply_method_return(message, "");
    }
    // Removes by path alone and replies with success even when nothing matched.
    static int unregisterProfile(sd_bus_message* message, void* userdata, sd_bus_error*) {
        auto& peer = *static_cast<BluezPeerState*>(userdata);
        const char* path = nullptr;
        if (sd_bus_message_read(message, "o", &path) >= 0) {
            std::erase_if(peer.profiles, [&](const auto& profile) { return profile.path == path; });
        }
        return sd_bus_reply_method_return(message, "");
    }
    // sd-bus keeps a pointer to the table instead of copying it, so the table must outlive each
    // slot made from it. That is why this and the other tables are static.
    static const sd_bus_vtable* adapterTable() {
        static const sd_bus_vtable table[] = {
            SD_BUS_VTABLE_START(0),
            SD_BUS_PROPERTY("Address", "s", &Adapter::address, 0, SD_BUS_VTABLE_PROPERTY_CONST),
            SD_BUS_PROPERTY("Powered", "b", &Adapter::powered, 0, SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
            SD_BUS_PROPERTY("Discovering", "b", &Adapter::discovering, 0, SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
            SD_BUS_METHOD("StartDiscovery", "", "", &Adapter::startDiscovery, 0),
            SD_BUS_METHOD("StopDiscovery", "", "", &Adapter::stopDiscovery, 0),
            SD_BUS_METHOD("SetDiscoveryFilter", "a{sv}", "", &Adapter::setDiscoveryFilter, 0),
            SD_BUS_VTABLE_END,
        };
        return table;
    }
    static const sd_bus_vtable* profileManagerTable() {
        static const sd_bus_vtable table[] = {
            SD_BUS_VTABLE_START(0),
            SD_BUS_METHOD("RegisterProfile", "osa{sv}", "", &Adapter::registerProfile, 0),
            SD_BUS_METHOD("UnregisterProfile", "o", "", &Adapter::unregisterProfile, 0),
            SD_BUS_VTABLE_END,
        };
        return table;
    }
};

// Device1.
struct Device {
    static int address(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* userdata,
                       sd_bus_error*) {
        return sd_bus_message_append(reply, "s", deviceOf(userdata).address.c_str());
    }
    static int name(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* userdata,
                    sd_bus_error*) {
        // The property is declared for each device, so a device without a name reports an empty
        // string.
        return sd_bus_message_append(reply, "s", deviceOf(userdata).spec.name.value_or("").c_str());
    }
    static int alias(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* userdata,
                     sd_bus_error*) {
        auto& device = deviceOf(userdata);
        // Unlike Name, the alias falls back to the address and is therefore filled in for unnamed
        // devices too.
        return sd_bus_message_append(reply, "s", device.spec.name.value_or(device.address).c_str());
    }
    static int adapter(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*) {
        return sd_bus_message_append(reply, "o", BluezPeer::adapterPath);
    }
    static int paired(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* userdata,
                      sd_bus_error*) {
        return sd_bus_message_append(reply, "b", deviceOf(userdata).paired ? 1 : 0);
    }
    static int connected(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* userdata,
                         sd_bus_error*) {
        return sd_bus_message_append(reply, "b", deviceOf(userdata).connected ? 1 : 0);
    }
    static int resolved(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* userdata,
                        sd_bus_error*) {
        return sd_bus_message_append(reply, "b", deviceOf(userdata).servicesResolved ? 1 : 0);
    }
    static int uuids(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* userdata,
                     sd_bus_error*) {
        return appendStrings(reply, deviceOf(userdata).uuids());
    }
    static int rssi(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* userdata,
                    sd_bus_error*) {
        return sd_bus_message_append(reply, "n", deviceOf(userdata).rssi);
    }
    // Builds a{qv}: each company id maps to a variant holding a byte array. The variant is closed
    // before its dictionary entry, and once a step fails the rest are passed over so the first
    // error is returned.
    static int manufacturerData(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* userdata,
                                sd_bus_error*) {
        int result = sd_bus_message_open_container(reply, 'a', "{qv}");
        for (const auto& [company, data] : deviceOf(userdata).manufacturerData) {
            if (result >= 0) {
                result = sd_bus_message_open_container(reply, 'e', "qv");
            }
            if (result >= 0) {
                result = sd_bus_message_append(reply, "q", company);
            }
            if (result >= 0) {
                result = sd_bus_message_open_container(reply, 'v', "ay");
            }
            if (result >= 0) {
                result = appendBytes(reply, data);
            }
            if (result >= 0) {
                result = sd_bus_message_close_container(reply);
            }
            if (result >= 0) {
                result = sd_bus_message_close_container(reply);
            }
        }
        return result < 0 ? result : sd_bus_message_close_container(reply);
    }

    // Counts each attempt, refused ones included. An unpowered adapter refuses first, then an
    // existing connection is answered as the device's behaviour says, and only then does that
    // behaviour decide whether a new connection is made.
    static int connect(sd_bus_message* message, void* userdata, sd_bus_error*) {
        auto& device = deviceOf(userdata);
        auto& peer = *device.peer;
        ++device.connects;
        if (!peer.powered) {
            return sd_bus_reply_method_errorf(message, "org.bluez.Error.NotReady", "Resource Not Ready");
        }
        if (device.connected) {
            return device.connectBehaviour == BluezPeerDevice::ConnectBehaviour::answerAlreadyConnected
                       ? sd_bus_reply_method_errorf(message, "org.bluez.Error.AlreadyConnected", "Already Connected")
                       : sd_bus_reply_method_return(message, "");
        }
        switch (device.connectBehaviour) {
        case BluezPeerDevice::ConnectBehaviour::stayPending:
            // The reply is withheld by keeping a reference to the request; returning 1 tells
            // sd-bus the call is handled. A newer pending request replaces the older one.
            // disconnectDevice answers a request still held here with an error.
            sd_bus_message_unref(device.pendingConnect);
            device.pendingConnect = sd_bus_message_ref(message);
            return 1;
        case BluezPeerDevice::ConnectBehaviour::fail:
            return sd_bus_reply_method_errorf(message, "org.bluez.Error.Failed", "Host is down");
        case BluezPeerDevice::ConnectBehaviour::accept:
        case BluezPeerDevice::ConnectBehaviour::answerAlreadyConnected:
            break;
        }
        // Connected is announced before the reply and ServicesResolved after it, so the client
        // passes through a connected but unresolved stage. UUIDs is announced along with it
        // because resolving adds the device's own services to that list.
        device.connected = true;
        peer.emitChanged(device.path, "org.bluez.Device1", {"Connected"});
        const int result = sd_bus_reply_method_return(message, "");
        device.servicesResolved = true;
        peer.emitChanged(device.path, "org.bluez.Device1", {"UUIDs", "ServicesResolved"});
        return result;
    }
    static int disconnect(sd_bus_message* message, void* userdata, sd_bus_error*) {
        auto& device = deviceOf(userdata);
        ++device.disconnects;
        device.peer->disconnectDevice(device);
        return sd_bus_reply_method_return(message, "");
    }
    static int connectProfile(sd_bus_message* message, void* userdata, sd_bus_error*);
    // Ends the serial link alone; the device stays connected.
    static int disconnectProfile(sd_bus_message* message, void* userdata, sd_bus_error*) {
        auto& device = deviceOf(userdata);
        if (device.serialFd >= 0) {
            ::close(device.serialFd);
            device.serialFd = -1;
        }
        return sd_bus_reply_method_return(message, "");
    }
    static const sd_bus_vtable* table() {
        static const sd_bus_vtable table[] = {
            SD_BUS_VTABLE_START(0),
            SD_BUS_PROPERTY("Address", "s", &Device::address, 0, SD_BUS_VTABLE_PROPERTY_CONST),
            SD_BUS_PROPERTY("Name", "s", &Device::name, 0, SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
            SD_BUS_PROPERTY("Alias", "s", &Device::alias, 0, SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
            SD_BUS_PROPERTY("Adapter", "o", &Device::adapter, 0, SD_BUS_VTABLE_PROPERTY_CONST),
            SD_BUS_PROPERTY("Paired", "b", &Device::paired, 0, SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
            SD_BUS_PROPERTY("Connected", "b", &Device::connected, 0, SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
            SD_BUS_PROPERTY("ServicesResolved", "b", &Device::resolved, 0, SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
            SD_BUS_PROPERTY("UUIDs", "as", &Device::uuids, 0, SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
            SD_BUS_PROPERTY("ManufacturerData", "a{qv}", &Device::manufacturerData, 0,
                            SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
            SD_BUS_METHOD("Connect", "", "", &Device::connect, 0),
            SD_BUS_METHOD("Disconnect", "", "", &Device::disconnect, 0),
            SD_BUS_METHOD("ConnectProfile", "s", "", &Device::connectProfile, 0),
            SD_BUS_METHOD("DisconnectProfile", "s", "", &Device::disconnectProfile, 0),
            SD_BUS_VTABLE_END,
        };
        return table;
    }
    // The rest of org.bluez.Device1, once the device was heard.
    static const sd_bus_vtable* signalTable() {
        // Kept apart from the main table so that RSSI can be missing from a device that has not
        // been heard yet. exportSignal adds it to the same interface later.
        static const sd_bus_vtable table[] = {
            SD_BUS_VTABLE_START(0),
            SD_BUS_PROPERTY("RSSI", "n", &Device::rssi, 0, SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
            SD_BUS_VTABLE_END,
        };
        return table;
    }
};

// Carries a ConnectProfile request across the asynchronous NewConnection call. It owns a reference
// to the request and the peer's socket end until newConnectionReplied settles both.
struct PendingProfile {
    BluezPeerDeviceState* device;
    sd_bus_message* request;
    int peerEnd;
};

// Answers the original ConnectProfile once the client has accepted or refused its socket. A
// refusal is passed on as Failed with the client's own text: "No channel is waiting" returns under
// that name, which the serial stack maps to its general error.
int newConnectionReplied(sd_bus_message* reply, void* userdata, sd_bus_error*) {
    auto* pending = static_cast<PendingProfile*>(userdata);
    auto& device = *pending->device;
    if (sd_bus_message_is_method_error(reply, nullptr)) {
        ::close(pending->peerEnd);
        const sd_bus_error* error = sd_bus_message_get_error(reply);
        sd_bus_reply_method_errorf(pending->request, "org.bluez.Error.Failed", "%s",
                                   error && error->message ? error->message : "Rejected");
    } else {
        // A device has one serial link. Closing the earlier end makes the client of the old link
        // see it end before the new one takes its place.
        if (device.serialFd >= 0) {
            ::close(device.serialFd);
        }
        device.serialFd = pending->peerEnd;
        // A profile connection also brings the device up, but the change is announced only if it
        // was not connected before.
        if (!device.connected) {
            device.connected = true;
            device.peer->emitChanged(device.path, "org.bluez.Device1", {"Connected"});
        }
        sd_bus_reply_method_return(pending->request, "");
    }
    sd_bus_message_unref(pending->request);
    delete pending;
    return 0;
}

// Makes a socket pair, sends one end to the registered profile in NewConnection, and keeps the
// other. The caller's reply waits for the answer to that call, so by the time ConnectProfile
// succeeds the client already has its socket.
int Device::connectProfile(sd_bus_message* message, void* userdata, sd_bus_error*) {
    auto& device = deviceOf(userdata);
    auto& peer = *device.peer;
    ++device.connects;
    const char* uuid = nullptr;
    if (sd_bus_message_read(message, "s", &uuid) < 0) {
        return sd_bus_reply_method_errorf(message, "org.bluez.Error.InvalidArguments", "Invalid arguments");
    }
    // A planned failure is used up by the first well-formed request and comes before the checks on
    // power and profile. The text goes through "%s", so a percent sign in it is not read as a
    // format.
    if (auto failure = std::exchange(device.nextConnectProfileFailure, std::nullopt)) {
        return sd_bus_reply_method_errorf(message, failure->first.c_str(), "%s", failure->second.c_str());
    }
    if (!peer.powered) {
        return sd_bus_reply_method_errorf(message, "org.bluez.Error.NotReady", "Resource Not Ready");
    }
    auto profile = std::find_if(peer.profiles.begin(), peer.profiles.end(),
                                [&](const auto& entry) { return entry.uuid == lower(uuid); });
    // All three are needed: a device with a serial port, the serial port UUID, and a client that
    // registered a profile for it. Otherwise the error is NotAvailable, which the serial stack
    // maps to ioNoDevice.
    if (!device.serialPort || lower(uuid) != serialPortUuid || profile == peer.profiles.end()) {
        return sd_bus_reply_method_errorf(message, "org.bluez.Error.NotAvailable", "Operation currently not available");
    }
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
        return sd_bus_reply_method_errorf(message, "org.bluez.Error.Failed", "%s", std::strerror(errno));
    }
    sd_bus_message* call = nullptr;
    int result = sd_bus_message_new_method_call(peer.bus, &call, profile->owner.c_str(), profile->path.c_str(),
                                                "org.bluez.Profile1", "NewConnection");
    if (result >= 0) {
        result = sd_bus_message_append(call, "oh", device.path.c_str(), ends[1]);
    }
    if (result >= 0) {
        result = sd_bus_message_append(call, "a{sv}", 0);
    }
    // Created before the result is checked, so that one cleanup path below serves a message that
    // could not be built as well as a call that could not be sent.
    auto* pending = new PendingProfile{&device, sd_bus_message_ref(message), ends[0]};
    if (result >= 0) {
        result = sd_bus_call_async(peer.bus, nullptr, call, &newConnectionReplied, pending, 0);
    }
    sd_bus_message_unref(call);
    // The message holds its own copy of the client's end.
    ::close(ends[1]);
    // No reply will ever arrive for a call that was not sent, so newConnectionReplied cannot clean
    // up. The peer's end, the extra reference and the record are released here, and the caller is
    // answered at once.
    if (result < 0) {
        ::close(ends[0]);
        sd_bus_message_unref(pending->request);
        delete pending;
        return sd_bus_reply_method_errorf(message, "org.bluez.Error.Failed", "%s", std::strerror(-result));
    }
    // Handled, but not yet answered; newConnectionReplied sends the reply through the reference
    // kept in pending.
    return 1;
}

// GattService1, GattCharacteristic1, GattDescriptor1.
struct Gatt {
    static int uuid(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* userdata,
                    sd_bus_error*) {
        return sd_bus_message_append(reply, "s", uuidText(attributeOf(userdata).uuid).c_str());
    }
    static int parent(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* userdata,
                      sd_bus_error*) {
        return sd_bus_message_append(reply, "o", attributeOf(userdata).parentPath.c_str());
    }
    static int primary(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* userdata,
                       sd_bus_error*) {
        return sd_bus_message_append(reply, "b", attributeOf(userdata).primary ? 1 : 0);
    }
    static int includes(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* userdata,
                        sd_bus_error*) {
        return appendStrings(reply, attributeOf(userdata).includes, 'o');
    }
    static int value(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* userdata,
                     sd_bus_error*) {
        return appendBytes(reply, attributeOf(userdata).value);
    }
    static int notifying(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* userdata,
                         sd_bus_error*) {
        return sd_bus_message_append(reply, "b", attributeOf(userdata).notifying ? 1 : 0);
    }
    static int flags(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* userdata,
                     sd_bus_error*) {
        return appendStrings(reply, attributeOf(userdata).flags);
    }
    static int mtu(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* userdata,
                   sd_bus_error*) {
        // The MTU counts the three-byte ATT header that a write without response carries, so a
        // write limit of 182 is reported as 185. acquireNotify returns the same sum.
        const auto length = attributeOf(userdata).device->spec.maximumWriteLengthWithoutResponse;
        return sd_bus_message_append(reply, "q", static_cast<uint16_t>(length + 3));
    }

    // 0: go on; 1: answered or silent.
    static int gate(sd_bus_message* message, BluezPeerAttribute& attribute) {
        // Runs before each GATT operation and counts it, even when it goes no further. A silent
        // device leaves the request without a reply, so the client's call stays open until it
        // times out; a disconnected one answers with an error. On 1 the caller must return without
        // replying again.
        auto& device = *attribute.device;
        ++device.gattRequests;
        if (device.silent) {
            return 1;
        }
        if (!device.connected) {
            sd_bus_reply_method_errorf(message, "org.bluez.Error.Failed", "Not connected");
            return 1;
        }
        return 0;
    }
    static int readValue(sd_bus_message* message, void* userdata, sd_bus_error*) {
        auto& attribute = attributeOf(userdata);
        if (gate(message, attribute)) {
            return 1;
        }
        ++attribute.device->reads;
        // BlueZ keeps the value it read as the Value property, and says so.
        if (attribute.kind == BluezPeerAttribute::Kind::characteristic) {
            // Sent ahead of the reply, so a client gets the value twice: first as a property
            // change, then as the result of its read. Descriptors skip the signal.
            attribute.device->peer->emitChanged(attribute.path, "org.bluez.GattCharacteristic1", {"Value"});
        }
        sd_bus_message* reply = nullptr;
        int result = sd_bus_message_new_method_return(message, &reply);
        if (result >= 0) {
            result = appendBytes(reply, attribute.value);
        }
        if (result >= 0) {
            result = sd_bus_send(nullptr, reply, nullptr);
        }
        sd_bus_message_unref(reply);
        return result;
    }
    // Stores the bytes as the attribute's value, records the write for the test to inspect,
    // replies, and then runs the test's handler.
    static int writeValue(sd_bus_message* message, void* userdata, sd_bus_error*) {
        auto& attribute = attributeOf(userdata);
        if (gate(message, attribute)) {
            return 1;
        }
        auto& device = *attribute.device;
        const void* bytes = nullptr;
        size_t size = 0;
        if (sd_bus_message_read_array(message, 'y', &bytes, &size) < 0) {
            return sd_bus_reply_method_errorf(message, "org.bluez.Error.InvalidArguments", "Invalid arguments");
        }
        Data value(bytes, size);
        auto options = BluezBus::readProperties(message);
        // Used up by one write. That write is neither stored nor recorded, though gate has already
        // counted the request.
        if (auto failure = std::exchange(device.nextWriteFailure, std::nullopt)) {
            return sd_bus_reply_method_errorf(message, "org.bluez.Error.Failed", "%s", failure->c_str());
        }
        BluezPeerDevice::Write write;
        // A descriptor write names its characteristic as well, since descriptor UUIDs repeat
        // across characteristics. A characteristic write leaves the descriptor unset.
        if (attribute.kind == BluezPeerAttribute::Kind::descriptor) {
            write.characteristic = attribute.characteristicUuid;
            write.descriptor = attribute.uuid;
        } else {
            write.characteristic = attribute.uuid;
        }
        write.value = value;
        if (auto type = options.find("type"); type != options.end()) {
            write.type = type->second.asString().value_or("");
        }
        attribute.value = value;
        device.writes.push_back(write);
        const int result = sd_bus_reply_method_return(message, "");
        // Runs after the reply was queued, so a notification sent by the handler reaches the
        // client behind the answer to its write. It is skipped when nobody holds the device handle
        // any longer, as the state refers to it weakly.
        if (auto handle = device.handle.lock(); handle && device.writeHandler) {
            device.writeHandler(*handle, write);
        }
        return result;
    }
    static int startNotify(sd_bus_message* message, void* userdata, sd_bus_error*) {
        auto& attribute = attributeOf(userdata);
        if (gate(message, attribute)) {
            return 1;
        }
        // Starting twice is accepted, but Notifying is announced only when it changes. stopNotify
        // follows the same rule.
        if (!attribute.notifying) {
            attribute.notifying = true;
            attribute.device->peer->emitChanged(attribute.path, "org.bluez.GattCharacteristic1", {"Notifying"});
        }
        return sd_bus_reply_method_return(message, "");
    }
    static int stopNotify(sd_bus_message* message, void* userdata, sd_bus_error*) {
        auto& attribute = attributeOf(userdata);
        if (gate(message, attribute)) {
            return 1;
        }
        if (attribute.notifying) {
            attribute.notifying = false;
            attribute.device->peer->emitChanged(attribute.path, "org.bluez.GattCharacteristic1", {"Notifying"});
        }
        return sd_bus_reply_method_return(message, "");
    }
    static int notifyAcquired(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply,
                              void* userdata, sd_bus_error*) {
        // True while the peer holds its end of an acquired socket; it turns false when the device
        // disconnects or a failed send closes that end.
        return sd_bus_message_append(reply, "b", attributeOf(userdata).notifyFd >= 0 ? 1 : 0);
    }
    // BlueZ marks the characteristics AcquireNotify serves with NotifyAcquired.
    static bool offersAcquireNotify(const BluezPeerAttribute& attribute) {
        // Needs both the peer-wide setting and the "notify" flag; a characteristic that only
        // indicates does not qualify.
        return attribute.device->peer->acquireNotify &&
               std::find(attribute.flags.begin(), attribute.flags.end(), "notify") != attribute.flags.end();
    }
    // Hands the client a socket on which notifications arrive instead of property changes.
    // Attempts are counted before gate, so silent and disconnected devices count too. A
    // characteristic already notifying through StartNotify is refused, keeping the two ways of
    // delivery apart.
    static int acquireNotify(sd_bus_message* message, void* userdata, sd_bus_error*) {
        auto& attribute = attributeOf(userdata);
        ++attribute.device->acquireNotifies;
        if (gate(message, attribute)) {
            return 1;
        }
        auto& device = *attribute.device;
        if (!offersAcquireNotify(attribute)) {
            return sd_bus_reply_method_errorf(message, "org.bluez.Error.NotSupported", "Not Supported");
        }
        if (attribute.notifying) {
            return sd_bus_reply_method_errorf(message, "org.bluez.Error.InProgress", "Notify already enabled");
        }
        int ends[2];
        // SOCK_SEQPACKET keeps message boundaries, so one send is one notification on the other
        // side. The non-blocking mode keeps a client that does not read from stalling the bus
        // thread in deliverNotification.
        if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, ends) != 0) {
            return sd_bus_reply_method_errorf(message, "org.bluez.Error.Failed", "%s", std::strerror(errno));
        }
        attribute.notifyFd = ends[0];
        // The message takes its own duplicate of the client's end, so the local copy is closed
        // afterwards. Were it left open, the peer would not notice the client closing its side.
        const int result = sd_bus_reply_method_return(
            message, "hq", ends[1], static_cast<uint16_t>(device.spec.maximumWriteLengthWithoutResponse + 3));
        ::close(ends[1]);
        return result;
    }
    static const sd_bus_vtable* serviceTable() {
        static const sd_bus_vtable table[] = {
            SD_BUS_VTABLE_START(0),
            SD_BUS_PROPERTY("UUID", "s", &Gatt::uuid, 0, SD_BUS_VTABLE_PROPERTY_CONST),
            SD_BUS_PROPERTY("Device", "o", &Gatt::parent, 0, SD_BUS_VTABLE_PROPERTY_CONST),
            SD_BUS_PROPERTY("Primary", "b", &Gatt::primary, 0, SD_BUS_VTABLE_PROPERTY_CONST),
            SD_BUS_PROPERTY("Includes", "ao", &Gatt::includes, 0, SD_BUS_VTABLE_PROPERTY_CONST),
            SD_BUS_VTABLE_END,
        };
        return table;
    }
// Shared by the two tables below, which must agree on all members except NotifyAcquired. A macro
// is used because the entries have to stand inside a static initializer.
#define BLUEZ_PEER_CHARACTERISTIC_MEMBERS                                                                     \
    SD_BUS_PROPERTY("UUID", "s", &Gatt::uuid, 0, SD_BUS_VTABLE_PROPERTY_CONST),                                \
        SD_BUS_PROPERTY("Service", "o", &Gatt::parent, 0, SD_BUS_VTABLE_PROPERTY_CONST),                       \
        SD_BUS_PROPERTY("Value", "ay", &Gatt::value, 0, SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),                  \
        SD_BUS_PROPERTY("Notifying", "b", &Gatt::notifying, 0, SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),           \
        SD_BUS_PROPERTY("Flags", "as", &Gatt::flags, 0, SD_BUS_VTABLE_PROPERTY_CONST),                         \
        SD_BUS_PROPERTY("MTU", "q", &Gatt::mtu, 0, SD_BUS_VTABLE_PROPERTY_CONST),                              \
        SD_BUS_METHOD("ReadValue", "a{sv}", "ay", &Gatt::readValue, 0),                                       \
        SD_BUS_METHOD("WriteValue", "aya{sv}", "", &Gatt::writeValue, 0),                                     \
        SD_BUS_METHOD("StartNotify", "", "", &Gatt::startNotify, 0),                                          \
        SD_BUS_METHOD("StopNotify", "", "", &Gatt::stopNotify, 0),                                            \
        SD_BUS_METHOD("AcquireNotify", "a{sv}", "hq", &Gatt::acquireNotify, 0)
    // NotifyAcquired is there only where AcquireNotify is offered.
    static const sd_bus_vtable* characteristicTable(const BluezPeerAttribute& attribute) {
        static const sd_bus_vtable plain[] = {
            SD_BUS_VTABLE_START(0),
            BLUEZ_PEER_CHARACTERISTIC_MEMBERS,
            SD_BUS_VTABLE_END,
        };
        static const sd_bus_vtable acquirable[] = {
            SD_BUS_VTABLE_START(0),
            BLUEZ_PEER_CHARACTERISTIC_MEMBERS,
            SD_BUS_PROPERTY("NotifyAcquired", "b", &Gatt::notifyAcquired, 0, 0),
            SD_BUS_VTABLE_END,
        };
        // The choice is made at export. A later change of the setting does not swap the table of
        // an object that is already on the bus.
        return offersAcquireNotify(attribute) ? acquirable : plain;
    }
#undef BLUEZ_PEER_CHARACTERISTIC_MEMBERS
    static const sd_bus_vtable* descriptorTable() {
        static const sd_bus_vtable table[] = {
            SD_BUS_VTABLE_START(0),
            SD_BUS_PROPERTY("UUID", "s", &Gatt::uuid, 0, SD_BUS_VTABLE_PROPERTY_CONST),
            SD_BUS_PROPERTY("Characteristic", "o", &Gatt::parent, 0, SD_BUS_VTABLE_PROPERTY_CONST),
            SD_BUS_PROPERTY("Value", "ay", &Gatt::value, 0, SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
            SD_BUS_METHOD("ReadValue", "a{sv}", "ay", &Gatt::readValue, 0),
            SD_BUS_METHOD("WriteValue", "aya{sv}", "", &Gatt::writeValue, 0),
            SD_BUS_VTABLE_END,
        };
        return table;
    }
};

// Flattens one service into the device's attribute list, parents before children, which
// exportDevice and unexportDevice rely on for their order. The counter is shared by all kinds, so
// a first service with one characteristic and one descriptor gets service0001, char0002 and
// desc0003, and the next service is service0004. A non-null includedPaths marks a service that
// another one includes.
void addAttributes(BluezPeerDeviceState& device, const SimulatedService& service, int& next,
                   std::vector<std::string>* includedPaths) {
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, "/service%04x", next++);
    auto serviceObject = std::make_unique<BluezPeerAttribute>();
    serviceObject->kind = BluezPeerAttribute::Kind::service;
    serviceObject->device = &device;
    serviceObject->path = device.path + suffix;
    serviceObject->parentPath = device.path;
    serviceObject->uuid = service.uuid;
    // An included service is exported as secondary whatever its own setting says.
    serviceObject->primary = includedPaths == nullptr && service.primary;
    // The list owns the objects through unique_ptr, so this pointer stays valid while the vector
    // grows during the calls below.
    auto* serviceRaw = serviceObject.get();
    device.attributes.push_back(std::move(serviceObject));
    if (includedPaths) {
        includedPaths->push_back(serviceRaw->path);
    }
    for (const auto& characteristic : service.characteristics) {
        std::snprintf(suffix, sizeof suffix, "/char%04x", next++);
        auto object = std::make_unique<BluezPeerAttribute>();
        object->kind = BluezPeerAttribute::Kind::characteristic;
        object->device = &device;
        object->path = serviceRaw->path + suffix;
        object->parentPath = serviceRaw->path;
        object->uuid = characteristic.uuid;
        object->flags = flagsOf(characteristic.properties);
        object->value = characteristic.value;
        object->serviceUuid = service.uuid;
        // Copied before the object is moved into the list, because the descriptors need it for
        // their own paths.
        const std::string characteristicPath = object->path;
        device.attributes.push_back(std::move(object));
        for (const auto& descriptor : characteristic.descriptors) {
            std::snprintf(suffix, sizeof suffix, "/desc%04x", next++);
            auto entry = std::make_unique<BluezPeerAttribute>();
            entry->kind = BluezPeerAttribute::Kind::descriptor;
            entry->device = &device;
            entry->path = characteristicPath + suffix;
            entry->parentPath = characteristicPath;
            entry->uuid = descriptor.uuid;
            entry->value = encodeDescriptor(descriptor.value);
            entry->serviceUuid = service.uuid;
            entry->characteristicUuid = characteristic.uuid;
            device.attributes.push_back(std::move(entry));
        }
    }
    // Included services become objects directly under the device, not under the service that
    // includes them; the link between them is the list of paths each recursive call adds to.
    std::vector<std::string> included;
    for (const auto& inner : service.includedServices) {
        addAttributes(device, inner, next, &included);
    }
    serviceRaw->includes = std::move(included);
}

} // namespace
} // namespace bluez_peer_detail

namespace peer_detail = bluez_peer_detail;

// Builds the UUIDs property. Before the services are resolved it holds what is advertised and, if
// present, the serial port. Afterwards the device's services are added, leaving out those already
// listed.
std::vector<std::string> BluezPeerDeviceState::uuids() const {
    std::vector<std::string> list;
    for (const auto& uuid : spec.advertisedServices) {
        list.push_back(peer_detail::uuidText(uuid));
    }
    // A device's own services join what it advertises once BlueZ resolved
    // them.
    for (const auto& service : servicesResolved ? spec.services : std::vector<SimulatedService>{}) {
        auto text = peer_detail::uuidText(service.uuid);
        if (std::find(list.begin(), list.end(), text) == list.end()) {
            list.push_back(text);
        }
    }
    if (serialPort) {
        list.emplace_back(peer_detail::serialPortUuid);
    }
    return list;
}

// Runs a block on the bus thread and returns when it is done. Called from that thread, as by a
// write handler, it runs the block directly, since waiting there would mean waiting for itself.
// Either way the bus is flushed, so signals the block emitted have been sent before the caller
// goes on.
void BluezPeerState::run(const std::function<void()>& block) {
    if (std::this_thread::get_id() == threadId) {
        block();
        if (bus) {
            sd_bus_flush(bus);
        }
        return;
    }
    bool finished = false;
    std::unique_lock lock(mutex);
    // The task refers to the caller's locals, which last because the caller waits below. The block
    // runs without the mutex; only the finished flag is set under it, so the wake-up cannot fall
    // between the caller's check and its wait.
    tasks.push_back([&] {
        block();
        if (bus) {
            sd_bus_flush(bus);
        }
        std::lock_guard inner(mutex);
        finished = true;
        done.notify_all();
    });
    const uint64_t one = 1;
    // Wakes the loop from poll. The eventfd stays readable until it is read, so a wake-up written
    // just before the loop goes to sleep is not lost.
    [[maybe_unused]] auto written = ::write(wakeFd, &one, sizeof one);
    done.wait(lock, [&] { return finished; });
}

// The body of the bus thread: take the queued tasks, run them, process the bus until it has
// nothing more to do, then sleep until a task or bus traffic arrives. The thread id is stored
// first, as run compares against it.
void BluezPeerState::loop() {
    threadId = std::this_thread::get_id();
    for (;;) {
        std::deque<std::function<void()>> batch;
        {
            std::lock_guard lock(mutex);
            if (stopping) {
                return;
            }
            // Taken as a batch so that the tasks run with the mutex free; run needs it to queue
            // more, and each task takes it again to report its end.
            batch.swap(tasks);
        }
        for (auto& task : batch) {
            task();
        }
        // Tasks can close the bus, so the pointer is looked at again after each batch. Messages
        // that sd-bus has already read into memory would not wake poll, which is why the queue is
        // drained first.
        while (bus && sd_bus_process(bus, nullptr) > 0) {
        }
        pollfd fds[2] = {{wakeFd, POLLIN, 0}, {-1, 0, 0}};
        int timeout = -1;
        if (bus) {
            fds[1].fd = sd_bus_get_fd(bus);
            fds[1].events = static_cast<short>(sd_bus_get_events(bus));
            uint64_t until = 0;
            // With a deadline pending, such as the timeout of an asynchronous call, the loop wakes
            // every 100 ms and lets sd_bus_process decide whether it has passed. Without one it
            // sleeps with no limit.
            if (sd_bus_get_timeout(bus, &until) > 0 && until != UINT64_MAX) {
                timeout = 100;
            }
        }
        ::poll(fds, bus ? 2 : 1, timeout);
        if (fds[0].revents & POLLIN) {
            uint64_t count = 0;
            [[maybe_unused]] auto got = ::read(wakeFd, &count, sizeof count);
        }
    }
}

bool BluezPeerState::connectBus() {
    if (BluezBus::connect(busAddress, &bus) < 0) {
        return false;
    }
    exportAll();
    return sd_bus_request_name(bus, "org.bluez", 0) >= 0;
}

// Leaves the bus the way a service that dies does: links are closed, but no property changes or
// removals are announced. Slots are released before the connection they belong to. Registered
// profiles and discovery are forgotten, while the devices stay for a later connectBus.
void BluezPeerState::closeBus() {
    for (auto& device : devices) {
        disconnectDevice(*device, false);
    }
    for (auto& device : devices) {
        unexportDevice(*device, false);
    }
    for (auto* slot : adapterSlots) {
        sd_bus_slot_unref(slot);
    }
    adapterSlots.clear();
    for (auto* slot : slots) {
        sd_bus_slot_unref(slot);
    }
    slots.clear();
    profiles.clear();
    discovering = false;
    if (bus) {
        sd_bus_flush_close_unref(bus);
        bus = nullptr;
    }
}

// The object manager sits at the root, so it covers the adapter and everything below it. The
// profile manager belongs to the service and remains when the adapter is taken away, which is why
// its slot is kept in a separate list.
void BluezPeerState::exportAll() {
    sd_bus_slot* slot = nullptr;
    sd_bus_add_object_manager(bus, &slot, "/");
    slots.push_back(slot);
    slot = nullptr;
    sd_bus_add_object_vtable(bus, &slot, "/org/bluez", "org.bluez.ProfileManager1",
                             peer_detail::Adapter::profileManagerTable(), this);
    slots.push_back(slot);
    if (adapterPresent) {
        exportAdapter(false);
    }
}

// The adapter goes first because the devices live below its path. Announcing it is optional, as
// connectBus exports before the service has its name; devices marked as removed are left out.
void BluezPeerState::exportAdapter(bool announce) {
    sd_bus_slot* slot = nullptr;
    sd_bus_add_object_vtable(bus, &slot, BluezPeer::adapterPath, "org.bluez.Adapter1",
                             peer_detail::Adapter::adapterTable(), this);
    adapterSlots.push_back(slot);
    if (announce) {
        sd_bus_emit_interfaces_added(bus, BluezPeer::adapterPath, "org.bluez.Adapter1", nullptr);
    }
    for (auto& device : devices) {
        if (!device->removed) {
            exportDevice(*device);
        }
    }
}

// Walks the attributes backwards so that descriptors are announced as removed before their
// characteristics, and those before their services, with the device last. The signals are sent
// while the slots still exist. A device with no slots was not on the bus and is not announced.
void BluezPeerState::unexportDevice(BluezPeerDeviceState& device, bool announce) {
    if (announce && !device.slots.empty()) {
        for (auto attribute = device.attributes.rbegin(); attribute != device.attributes.rend(); ++attribute) {
            const char* interface = (*attribute)->kind == BluezPeerAttribute::Kind::service
                                        ? "org.bluez.GattService1"
                                        : (*attribute)->kind == BluezPeerAttribute::Kind::characteristic
                                              ? "org.bluez.GattCharacteristic1"
                                              : "org.bluez.GattDescriptor1";
            sd_bus_emit_interfaces_removed(bus, (*attribute)->path.c_str(), interface, nullptr);
        }
        sd_bus_emit_interfaces_removed(bus, device.path.c_str(), "org.bluez.Device1", nullptr);
    }
    for (auto* slot : device.slots) {
        sd_bus_slot_unref(slot);
    }
    device.slots.clear();
    // The RSSI slot went with the others, so the next export has to add it again.
    device.signalExported = false;
}

// All devices are disconnected before any is withdrawn, so their property changes are emitted
// while the objects are still exported. Only then is the adapter itself removed.
void BluezPeerState::unexportAdapter(bool announce) {
    for (auto& device : devices) {
        disconnectDevice(*device, announce);
    }
    discovering = false;
    for (auto& device : devices) {
        unexportDevice(*device, announce);
    }
    if (announce) {
        sd_bus_emit_interfaces_removed(bus, BluezPeer::adapterPath, "org.bluez.Adapter1", nullptr);
    }
    for (auto* slot : adapterSlots) {
        sd_bus_slot_unref(slot);
    }
    adapterSlots.clear();
}

// Puts the device and its attributes on the bus, each announced right after its vtable was added,
// since sd-bus reads the announced properties through that vtable. Devices come before services,
// services before characteristics, and characteristics before descriptors.
void BluezPeerState::exportDevice(BluezPeerDeviceState& device) {
    sd_bus_slot* slot = nullptr;
    sd_bus_add_object_vtable(bus, &slot, device.path.c_str(), "org.bluez.Device1", peer_detail::Device::table(),
                             &device);
    device.slots.push_back(slot);
    // Added before the announcement, so that RSSI is part of the first properties a client sees
    // for a device already heard.
    if (device.heard) {
        exportSignal(device);
    }
    sd_bus_emit_interfaces_added(bus, device.path.c_str(), "org.bluez.Device1", nullptr);
    for (auto& attribute : device.attributes) {
        const char* interface = nullptr;
        const sd_bus_vtable* table = nullptr;
        switch (attribute->kind) {
        case BluezPeerAttribute::Kind::service:
            interface = "org.bluez.GattService1";
            table = peer_detail::Gatt::serviceTable();
            break;
        case BluezPeerAttribute::Kind::characteristic:
            interface = "org.bluez.GattCharacteristic1";
            table = peer_detail::Gatt::characteristicTable(*attribute);
            break;
        case BluezPeerAttribute::Kind::descriptor:
            interface = "org.bluez.GattDescriptor1";
            table = peer_detail::Gatt::descriptorTable();
            break;
        }
        slot = nullptr;
        sd_bus_add_object_vtable(bus, &slot, attribute->path.c_str(), interface, table, attribute.get());
        device.slots.push_back(slot);
        sd_bus_emit_interfaces_added(bus, attribute->path.c_str(), interface, nullptr);
    }
}

// Does nothing for a device that is not on the bus, as exportDevice adds the property itself once
// the device is heard, and nothing when it was added before. The flag is set only on success, so a
// failed attempt is repeated the next time.
void BluezPeerState::exportSignal(BluezPeerDeviceState& device) {
    if (device.slots.empty() || device.signalExported) {
        return;
    }
    sd_bus_slot* slot = nullptr;
    if (sd_bus_add_object_vtable(bus, &slot, device.path.c_str(), "org.bluez.Device1",
                                 peer_detail::Device::signalTable(), &device) >= 0) {
        device.slots.push_back(slot);
        device.signalExported = true;
    }
}

// The order matters: RSSI must be exported before it can be named in a change signal, because
// sd-bus looks up each named property.
void BluezPeerState::hear(BluezPeerDeviceState& device, std::vector<const char*> names) {
    device.heard = true;
    exportSignal(device);
    emitChanged(device.path, "org.bluez.Device1", std::move(names));
}

// sd-bus fetches the new values through the getters during this call, so the state must be changed
// before it. Without a bus there is nobody to tell, and the changed state is simply what the next
// export shows.
void BluezPeerState::emitChanged(const std::string& path, const char* interface, std::vector<const char*> names) {
    if (!bus) {
        return;
    }
    // The strv call reads names up to a null pointer, so the list must end with one.
    names.push_back(nullptr);
    sd_bus_emit_properties_changed_strv(bus, path.c_str(), interface, const_cast<char**>(names.data()));
}

// Ends everything that hangs on the connection: a pending Connect is answered with an error,
// notification and serial sockets are closed so that the client sees their end, and subscriptions
// are reset. The announce flag controls the property signals alone; the sockets are closed in any
// case.
void BluezPeerState::disconnectDevice(BluezPeerDeviceState& device, bool announce) {
    if (device.pendingConnect) {
        sd_bus_reply_method_errorf(device.pendingConnect, "org.bluez.Error.Failed", "Operation already in progress");
        sd_bus_message_unref(device.pendingConnect);
        device.pendingConnect = nullptr;
    }
    for (auto& attribute : device.attributes) {
        if (attribute->notifyFd >= 0) {
            ::close(attribute->notifyFd);
            attribute->notifyFd = -1;
        }
        if (attribute->notifying) {
            attribute->notifying = false;
            if (announce) {
                emitChanged(attribute->path, "org.bluez.GattCharacteristic1", {"Notifying"});
            }
        }
    }
    if (device.serialFd >= 0) {
        ::close(device.serialFd);
        device.serialFd = -1;
    }
    // Announced as one change, and only if there was something to end, so disconnecting twice
    // emits one signal.
    if (device.connected || device.servicesResolved) {
        device.connected = false;
        device.servicesResolved = false;
        if (announce) {
            emitChanged(device.path, "org.bluez.Device1", {"ServicesResolved", "Connected"});
        }
    }
}

// Matches the service as well, because the same characteristic UUID can occur in several services.
// With duplicates inside one service the first wins; null means there is none.
BluezPeerAttribute* BluezPeerState::characteristic(BluezPeerDeviceState& device, const BleUuid& service,
                                                   const BleUuid& uuid) {
    for (auto& attribute : device.attributes) {
        if (attribute->kind == BluezPeerAttribute::Kind::characteristic && attribute->uuid == uuid &&
            attribute->serviceUuid == service) {
            return attribute.get();
        }
    }
    return nullptr;
}

// Sends the attribute's current value by the way the client chose. An acquired socket takes
// precedence over the Value signal; with neither in use, or with the device disconnected, nothing
// is sent.
void BluezPeerState::deliverNotification(BluezPeerAttribute& attribute) {
    if (!attribute.device->connected) {
        return;
    }
    if (attribute.notifyFd >= 0) {
        // A full socket drops this notification but keeps the subscription. MSG_NOSIGNAL turns a
        // closed client end into an error code instead of a SIGPIPE for the whole process.
        if (::send(attribute.notifyFd, attribute.value.data(), attribute.value.size(), MSG_NOSIGNAL) < 0 &&
            errno != EAGAIN) {
            // The subscriber let go of its end.
            ::close(attribute.notifyFd);
            attribute.notifyFd = -1;
        }
        return;
    }
    if (attribute.notifying) {
        emitChanged(attribute.path, "org.bluez.GattCharacteristic1", {"Value"});
    }
}

BluezPeer::BluezPeer(std::string busAddress, std::string adapterAddress)
    : adapterAddress_(std::move(adapterAddress)),
      state_(std::make_shared<BluezPeerState>()) {
    state_->busAddress = std::move(busAddress);
    state_->adapterAddress = adapterAddress_;
    // Must exist before the thread starts, as the loop polls it from its first round.
    state_->wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    state_->thread = std::thread([state = state_.get()] { state->loop(); });
    auto* state = state_.get();
    // Blocks until the connection attempt is over, so isReady gives a final answer as soon as the
    // constructor returns.
    state_->run([state] { state->ready = state->connectBus(); });
}

// The bus is closed on its own thread first, as the loop runs no more tasks once stopping is set.
// Stopping is set under the mutex and followed by a wake-up, so a sleeping loop sees it. The
// eventfd is closed after the join, when nothing polls it any more.
BluezPeer::~BluezPeer() {
    auto* state = state_.get();
    state_->run([state] {
        state->closeBus();
        for (auto& device : state->devices) {
            sd_bus_message_unref(device->pendingConnect);
            device->pendingConnect = nullptr;
        }
    });
    {
        std::lock_guard lock(state_->mutex);
        state_->stopping = true;
    }
    const uint64_t one = 1;
    [[maybe_unused]] auto written = ::write(state_->wakeFd, &one, sizeof one);
    state_->thread.join();
    ::close(state_->wakeFd);
}

// Like the other getters, it copies the value out inside run. Capturing a local by reference works
// because run returns only after the block has finished.
bool BluezPeer::isReady() const {
    bool ready = false;
    run([&] { ready = state_->ready && state_->bus; });
    return ready;
}

// Builds the device state and its attributes on the bus thread and exports them if the service and
// adapter are present; otherwise the next export picks them up. The list owns the state, and the
// returned handle is remembered only weakly.
std::shared_ptr<BluezPeerDevice> BluezPeer::addDevice(SimulatedDeviceSpec spec, DeviceOptions options) {
    std::shared_ptr<BluezPeerDevice> handle;
    auto* state = state_.get();
    run([&] {
        auto device = std::make_unique<BluezPeerDeviceState>();
        device->peer = state;
        device->address = options.address;
        std::string path = std::string(adapterPath) + "/dev_" + options.address;
        // BlueZ's object path form: object paths cannot hold colons, so an address a:b gives
        // dev_a_b.
        std::replace(path.begin(), path.end(), ':', '_');
        device->path = path;
        device->serialPort = options.serialPort;
        // A device offering a serial port always counts as paired, as pairedDevices of the serial
        // stack would otherwise skip it.
        device->paired = options.paired || options.serialPort;
        device->rssi = static_cast<int16_t>(spec.rssi);
        device->heard = spec.advertising;
        if (auto found = spec.advertisementData.find(BleAdvertisementKey::manufacturerData);
            found != spec.advertisementData.end()) {
            auto bytes = found->second.asData().value_or(Data());
            if (bytes.size() >= 2) {
                // The first two bytes are the company id, low byte first, and the rest is its
                // data: 34 12 AA gives id 0x1234 with the single byte AA. Shorter data has no id
                // and is ignored.
                const auto company = static_cast<uint16_t>(bytes.data()[0] | (bytes.data()[1] << 8));
                device->manufacturerData[company] = Data(bytes.data() + 2, bytes.size() - 2);
            }
        }
        // Moved only now, since the lines above still read the spec. From here on the device's own
        // copy is used.
        device->spec = std::move(spec);
        int next = 1;
        for (const auto& service : device->spec.services) {
            peer_detail::addAttributes(*device, service, next, nullptr);
        }
        // Made before the export, so the handle is in place by the time a client's calls can reach
        // the device.
        handle = std::make_shared<BluezPeerDevice>(state_, device.get());
        device->handle = handle;
        auto* raw = device.get();
        state->devices.push_back(std::move(device));
        if (state->bus && state->adapterPresent) {
            state->exportDevice(*raw);
        }
    });
    return handle;
}

void BluezPeer::setQuietAtDiscoveryStart(bool quiet) {
    auto* state = state_.get();
    run([state, quiet] { state->quietAtDiscoveryStart = quiet; });
}

// Setting the present value again emits nothing. On power off, Powered is announced first and the
// devices are disconnected after it, so a client learns the cause before its effects.
void BluezPeer::setPowered(bool powered) {
    auto* state = state_.get();
    run([state, powered] {
        if (state->powered == powered) {
            return;
        }
        state->powered = powered;
        state->emitChanged(adapterPath, "org.bluez.Adapter1", {"Powered"});
        if (!powered) {
            // Reset without a Discovering signal of its own.
            state->discovering = false;
            for (auto& device : state->devices) {
                state->disconnectDevice(*device);
            }
        }
    });
}

// The absence is recorded even while the service is stopped; exportAll checks it, so a restart
// comes up without an adapter until addAdapter is called.
void BluezPeer::removeAdapter() {
    auto* state = state_.get();
    run([state] {
        if (!state->adapterPresent) {
            return;
        }
        state->adapterPresent = false;
        if (state->bus) {
            state->unexportAdapter(true);
        }
    });
}

void BluezPeer::addAdapter() {
    auto* state = state_.get();
    run([state] {
        if (state->adapterPresent) {
            return;
        }
        state->adapterPresent = true;
        if (state->bus) {
            // Announced, because clients are already watching a running service; the devices below
            // are exported again along with it.
            state->exportAdapter(true);
        }
    });
}

// New AcquireNotify calls obey the setting at once, but NotifyAcquired is fixed when a
// characteristic is exported. Set it before adding the device if both should agree.
void BluezPeer::setAcquireNotifySupported(bool supported) {
    auto* state = state_.get();
    run([state, supported] { state->acquireNotify = supported; });
}

// The name disappears from the bus along with the connection, which is how clients notice that the
// service is lost. Devices and the power setting are kept.
void BluezPeer::stop() {
    auto* state = state_.get();
    run([state] {
        state->closeBus();
        state->ready = false;
    });
}

void BluezPeer::restart() {
    auto* state = state_.get();
    run([state] {
        // A running service is left alone. After a stop the devices come back disconnected, and
        // clients have to register their profiles again.
        if (!state->bus) {
            state->ready = state->connectBus();
        }
    });
}

bool BluezPeer::isDiscovering() const {
    bool discovering = false;
    run([&] { discovering = state_->discovering; });
    return discovering;
}

std::vector<Value::Dictionary> BluezPeer::discoveryFilters() const {
    std::vector<Value::Dictionary> filters;
    run([&] { filters = state_->filters; });
    return filters;
}

std::vector<std::string> BluezPeer::registeredProfiles() const {
    std::vector<std::string> profiles;
    run([&] {
        for (const auto& profile : state_->profiles) {
            // One string per profile: its object path, a space, and the UUID in lower case.
            profiles.push_back(profile.path + " " + profile.uuid);
        }
    });
    return profiles;
}

void BluezPeer::run(const std::function<void()>& block) const { state_->run(block); }

// Runs rounds until client and peer have nothing more to say to each other. Each round sends a
// Ping and counts what came in. From 10 received messages, 11 means only the reply arrived and the
// exchange is quiet; 13 means two more came, which may cause new calls, so another round follows.
// It gives up after 100 rounds.
void BluezPeer::pump(BluezBus& client) {
    for (int round = 0; round < 100; ++round) {
        settle();
        const uint64_t before = client.receivedMessages();
        bool answered = false;
        // The peer answers in order: once the ping comes back, everything it
        // sent before is in.
        client.call("/", "org.freedesktop.DBus.Peer", "Ping", nullptr,
                    [&answered](sd_bus_message*, const std::optional<BluezCallError>&) { answered = true; });
        runMainQueueUntil([&] { return answered; }, 5.0);
        // Lets the client finish work set off by messages that came in with the reply, before the
        // count is judged.
        settle();
        if (client.receivedMessages() <= before + 1) {
            return;
        }
    }
}

bool BluezPeer::receiveUnhandled(BluezBus& client) {
    // A synchronous call queues what comes ahead of its reply, unhandled;
    // the peer answers in order.
    sd_bus_error error = SD_BUS_ERROR_NULL;
    // The reply itself is not wanted, only the fact that it came. Messages read while waiting stay
    // in the client's queue, so a test can act before the client has handled them. False means the
    // Ping failed, for instance with the service stopped.
    const int result = sd_bus_call_method(client.bus(), BluezBus::service, "/", "org.freedesktop.DBus.Peer", "Ping",
                                          &error, nullptr, "");
    sd_bus_error_free(&error);
    return result >= 0;
}

} // namespace platform::testing
