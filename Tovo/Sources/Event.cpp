/*
 * Builds events, one factory per kind, each setting the kind and just the fields that belong to
 * it. A reader must look at the kind first to know which fields carry meaning. The factories take
 * their arguments by value and move them into the event. They check nothing, so a null device or
 * scan is stored as given.
 */
#include "Tovo/Sources/Event.hpp"

#include <utility>

namespace tovo {

namespace {
// Fields other than the kind keep the defaults of Event, so a factory has to set only what its
// kind carries.
Event make(Event::Kind kind) {
    Event event;
    event.kind = kind;
    return event;
}
// Common start for the kinds that concern a device; factories with more to carry add their fields
// to the returned event.
Event withDevice(Event::Kind kind, std::shared_ptr<Device> device) {
    auto event = make(kind);
    event.device = std::move(device);
    return event;
}
}  // namespace

Event Event::changedBluetoothState(platform::BleManagerState state) {
    auto event = make(Kind::changedBluetoothState);
    event.state = state;
    return event;
}

// Carries a DeviceInfo in deviceInfo, not a Device in device, so code handling this kind must read
// the former.
Event Event::foundDevice(std::shared_ptr<DeviceInfo> device) {
    auto event = make(Kind::foundDevice);
    event.deviceInfo = std::move(device);
    return event;
}

// The one kind that reports several devices at once, through the plural field deviceInfos; the
// single deviceInfo stays at its default. The list may be empty, as nothing here tests it.
Event Event::lostDevices(std::vector<std::shared_ptr<DeviceInfo>> devices) {
    auto event = make(Kind::lostDevices);
    event.deviceInfos = std::move(devices);
    return event;
}

Event Event::updateDevice(std::shared_ptr<DeviceInfo> device) {
    auto event = make(Kind::updateDevice);
    event.deviceInfo = std::move(device);
    return event;
}

Event Event::connecting(std::shared_ptr<Device> device) { return withDevice(Kind::connecting, std::move(device)); }
Event Event::connected(std::shared_ptr<Device> device) { return withDevice(Kind::connected, std::move(device)); }
Event Event::disconnected(std::shared_ptr<Device> device) { return withDevice(Kind::disconnected, std::move(device)); }

// The tag is stored beside the device, so a reader can tell which kind of tag was met and on which
// device.
Event Event::detected(TagType tag, std::shared_ptr<Device> device) {
    auto event = withDevice(Kind::detected, std::move(device));
    event.tag = tag;
    return event;
}

Event Event::lost(TagType tag, std::shared_ptr<Device> device) {
    auto event = withDevice(Kind::lost, std::move(device));
    event.tag = tag;
    return event;
}

// Fills the same fields as filtered, so only the kind tells the two outcomes of a scan apart.
Event Event::recieved(std::shared_ptr<Scan> scan, std::shared_ptr<Device> device) {
    auto event = withDevice(Kind::recieved, std::move(device));
    event.scan = std::move(scan);
    return event;
}

Event Event::filtered(std::shared_ptr<Scan> scan, std::shared_ptr<Device> device) {
    auto event = withDevice(Kind::filtered, std::move(device));
    event.scan = std::move(scan);
    return event;
}

// The bytes are moved in unparsed, with no scan set.
Event Event::newTransportData(platform::Data data, std::shared_ptr<Device> device) {
    auto event = withDevice(Kind::newTransportData, std::move(device));
    event.data = std::move(data);
    return event;
}

// Has no battery values of its own: the event names the device, and a listener has to ask that
// device for them.
Event Event::updatedBatteryInfo(std::shared_ptr<Device> device) {
    return withDevice(Kind::updatedBatteryInfo, std::move(device));
}

// The message is required here, unlike in the two progress kinds below, where either text may be
// absent.
Event Event::notify(std::string message, std::optional<std::string> details) {
    auto event = make(Kind::notify);
    event.message = std::move(message);
    event.details = std::move(details);
    return event;
}

Event Event::notifyIndeterminate(std::optional<std::string> message, std::optional<std::string> details) {
    auto event = make(Kind::notifyIndeterminate);
    event.message = std::move(message);
    event.details = std::move(details);
    return event;
}

// Progress is stored as given, without clamping, so keeping it in the range the display expects is
// up to the caller.
Event Event::notifyDeterminate(std::optional<std::string> message, std::optional<std::string> details,
                               float progress) {
    auto event = make(Kind::notifyDeterminate);
    event.message = std::move(message);
    event.details = std::move(details);
    event.progress = progress;
    return event;
}

// The device may be passed as null, so a listener should test it before use.
Event Event::failure(platform::Error error, std::shared_ptr<Device> device) {
    auto event = withDevice(Kind::failure, std::move(device));
    event.error = std::move(error);
    return event;
}

Event Event::deviceOptionsUpdate(std::shared_ptr<Device> device) {
    return withDevice(Kind::deviceOptionsUpdate, std::move(device));
}

// These two carry nothing but their kind.
Event Event::notifyHide() { return make(Kind::notifyHide); }
Event Event::viewControllerClosed() { return make(Kind::viewControllerClosed); }

// Each string repeats its enumerator letter for letter, "recieved" included, so code that compares
// names must use that spelling. The views point at string literals and stay valid for the whole
// run.
std::string_view Event::name(Kind kind) {
    switch (kind) {
    case Kind::changedBluetoothState: return "changedBluetoothState";
    case Kind::foundDevice: return "foundDevice";
    case Kind::lostDevices: return "lostDevices";
    case Kind::updateDevice: return "updateDevice";
    case Kind::connecting: return "connecting";
    case Kind::connected: return "connected";
    case Kind::disconnected: return "disconnected";
    case Kind::detected: return "detected";
    case Kind::lost: return "lost";
    case Kind::recieved: return "recieved";
    case Kind::filtered: return "filtered";
    case Kind::newTransportData: return "newTransportData";
    case Kind::updatedBatteryInfo: return "updatedBatteryInfo";
    case Kind::notify: return "notify";
    case Kind::notifyIndeterminate: return "notifyIndeterminate";
    case Kind::notifyDeterminate: return "notifyDeterminate";
    case Kind::failure: return "failure";
    case Kind::deviceOptionsUpdate: return "deviceOptionsUpdate";
    case Kind::notifyHide: return "notifyHide";
    case Kind::viewControllerClosed: return "viewControllerClosed";
    }
    // With no default label in the switch, a compiler can warn about an enumerator without a case;
    // this line then serves only values outside the enumeration.
    return "unknown";
}

}  // namespace tovo
