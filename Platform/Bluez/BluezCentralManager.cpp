/*
 * Presents the Bluetooth devices in BluezBus's mirror of org.bluez as a central manager with
 * scanning, connecting and delegate events. Bus changes enter through one listener, are sorted by
 * interface in changed(), and update the peripherals kept by object path. Delegate calls go
 * through deliver(), which queues a block on the manager's queue, so state can move on before the
 * block runs; several blocks therefore check it again. Two copies of the manager state follow from
 * this: knownState_ moves with the bus, reportedState_ when the delegate is about to be told, and
 * scan and connection requests are ignored until reportedState_ is poweredOn.
 */
#include "Platform/Bluez/BluezCentralManager.hpp"

#include "Platform/Core/LogSink.hpp"
#include "Platform/BleStack/SimulatedDevice.hpp"
#include "Platform/Bluez/BluezPeripheral.hpp"
#include "Platform/Dispatch/DispatchQueue.hpp"
#include "Platform/Dispatch/TimerSource.hpp"

#include <openssl/evp.h>
#include <systemd/sd-bus.h>

#include <algorithm>
#include <array>

namespace platform {

namespace bluez_central_detail {
namespace {

// Names of devices on this machine's adapters hash into their own space.
constexpr BleUuid::Bytes identifierNamespace = {0x5b, 0x0e, 0x4c, 0x21, 0x8f, 0x3a, 0x4d, 0x5e,
                                                0x9c, 0x61, 0x27, 0xd8, 0x40, 0xb3, 0x11, 0x7a};

void logLine(const std::string& line) { platformLog(line, __FILE__, "BluezCentralManager", __LINE__); }

// A missing property and one that is not text both come back as an empty string, so callers test
// for empty instead of for null.
std::string text(const Value* value) { return value ? value->asString().value_or("") : std::string(); }

// A missing property or one that is not a bool counts as false.
bool flag(const Value* value) { return value && value->asBool().value_or(false); }

// Picks out the device properties whose change counts as hearing the device. A change of Name or
// UUIDs alone is not among them, so it produces no discovery report by itself.
bool isAdvertisementProperty(std::string_view name) {
    return name == "RSSI" || name == "ManufacturerData" || name == "ServiceData" || name == "AdvertisingData" ||
           name == "TxPower";
}

} // namespace
} // namespace bluez_central_detail

// A null queue means the main queue. Construction and start() are separate steps because start()
// takes a weak reference to the manager, which exists once a shared_ptr owns it and not yet inside
// the constructor.
std::shared_ptr<BluezCentralManager> BluezCentralManager::create(std::shared_ptr<BluezBus> bus,
                                                                 std::weak_ptr<BleCentralManagerDelegate> delegate,
                                                                 std::shared_ptr<DispatchQueue> queue) {
    std::shared_ptr<BluezCentralManager> manager(
        new BluezCentralManager(std::move(bus), std::move(delegate), queue ? std::move(queue) : DispatchQueue::main()));
    manager->start();
    return manager;
}

BluezCentralManager::BluezCentralManager(std::shared_ptr<BluezBus> bus,
                                         std::weak_ptr<BleCentralManagerDelegate> delegate,
                                         std::shared_ptr<DispatchQueue> queue)
    : bus_(std::move(bus)),
      delegate_(std::move(delegate)),
      queue_(std::move(queue)) {}

// The listener and the timer handler hold weak references, so neither keeps the manager alive;
// both are still taken down here so that the bus and the timer do not go on calling handlers with
// nothing left to serve.
BluezCentralManager::~BluezCentralManager() {
    bus_->removeListener(listener_);
    stopSteadyReports();
}

// Subscribes before the first updateState(), which queues the initial state for the delegate if it
// differs from knownState_. Callers need that report, since reportedState_ gates their requests.
void BluezCentralManager::start() {
    std::weak_ptr<BluezCentralManager> weak = weak_from_this();
    listener_ = bus_->addListener([weak](const BluezBus::Change& change) {
        if (auto self = weak.lock()) {
            self->changed(change);
        }
    });
    updateState();
}

// Queues a block that gets the manager as its argument instead of capturing it. If the manager is
// destroyed before the block runs, the block is dropped. Blocks should test any state they depend
// on when they run, not just when they are queued.
void BluezCentralManager::deliver(std::function<void(BluezCentralManager&)> block) {
    std::weak_ptr<BluezCentralManager> weak = weak_from_this();
    queue_->async([weak, block = std::move(block)] {
        if (auto self = weak.lock()) {
            block(*self);
        }
    });
}

// Derives a stable identifier from the two addresses, so the same device on the same adapter gets
// the same one in every run without anything being stored. The adapter is part of the name, so one
// device seen through two adapters has two identifiers. Changing the separator, the case folding
// or the namespace would change every identifier that callers may have saved.
BleUuid BluezCentralManager::identifierFor(std::string_view adapterAddress, std::string_view deviceAddress) {
    std::string name(adapterAddress);
    name += '/';
    name += deviceAddress;
    // Folding to upper case makes the result independent of how the addresses are spelled: aa:01
    // and AA:01 give the same identifier.
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::toupper(c); });
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    EVP_DigestInit_ex(context, EVP_sha1(), nullptr);
    // The namespace bytes must be hashed before the name; the order is part of the result.
    EVP_DigestUpdate(context, bluez_central_detail::identifierNamespace.data(),
                     bluez_central_detail::identifierNamespace.size());
    EVP_DigestUpdate(context, name.data(), name.size());
    EVP_DigestFinal_ex(context, digest.data(), &length);
    EVP_MD_CTX_free(context);
    BleUuid::Bytes bytes{};
    // SHA-1 yields 20 bytes and a UUID holds 16, so the last four are dropped.
    std::copy_n(digest.begin(), bytes.size(), bytes.begin());
    // These two bytes mark a name-based UUID, version 5, with the standard variant. Byte 6 keeps
    // its low four bits, so 0xAB becomes 0x5B; byte 8 keeps its low six, so 0xFF becomes 0xBF.
    bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0F) | 0x50);
    bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80);
    return BleUuid(bytes);
}

// Works from the mirror alone, in order: service, then adapter, then power. An adapter whose
// Powered property is missing reads as poweredOff.
BleManagerState BluezCentralManager::currentState() const {
    // Without bluetoothd there is no radio to use, for as long as it stays
    // away: a settled state, so that nothing waits on it and links end now.
    if (!bus_->isServiceRunning()) {
        return BleManagerState::poweredOff;
    }
    auto adapter = bus_->adapterPath();
    if (!adapter) {
        return BleManagerState::unsupported;
    }
    return bluez_central_detail::flag(bus_->property(*adapter, BluezBus::adapterInterface, "Powered"))
               ? BleManagerState::poweredOn
               : BleManagerState::poweredOff;
}

// Called after anything that might affect the state; an unchanged result ends here, so the
// delegate is not told the same state twice in a row.
void BluezCentralManager::updateState() {
    const auto state = currentState();
    if (state == knownState_) {
        return;
    }
    // Recorded at once, while reportedState_ waits for the queued block. Between the two, requests
    // are still judged by the state the delegate last heard.
    knownState_ = state;
    if (state != BleManagerState::poweredOn) {
        // As the platform does: the state is all callers hear; links and
        // scans end without events of their own.
        scanning_ = false;
        stopSteadyReports();
        // Peripherals stay in the map, so callers' objects remain valid and are reused when the
        // device is seen again. Scanning does not resume by itself after power returns; callers
        // have to scan again.
        for (const auto& [path, peripheral] : peripherals_) {
            peripheral->setState(BlePeripheralState::disconnected);
        }
    }
    deliver([state](BluezCentralManager& self) {
        // Set before the delegate call so that a delegate which starts a scan or a connection from
        // inside the callback passes the reportedState_ check.
        self.reportedState_ = state;
        if (auto delegate = self.delegate()) {
            delegate->centralManagerDidUpdateState(self);
        }
    });
}

// Routes one change of the mirror. Adapter changes lead to a new look at the state, device changes
// to links and advertisements, and characteristic changes to the peripheral that owns the
// characteristic.
void BluezCentralManager::changed(const BluezBus::Change& change) {
    using Kind = BluezBus::Change::Kind;
    switch (change.kind) {
    case Kind::serviceLost:
    case Kind::serviceLoaded:
        updateState();
        return;
    case Kind::interfaceAdded:
    case Kind::interfaceRemoved:
        if (change.interface == BluezBus::adapterInterface) {
            updateState();
        } else if (change.interface == BluezBus::deviceInterface) {
            if (change.kind == Kind::interfaceAdded) {
                deviceChanged(change.path, change.changed, true);
                return;
            }
            if (auto peripheral = existingPeripheral(change.path)) {
                // The erase comes first, so the path is forgotten whatever the link state. A loss
                // is reported for a device that had been heard and has no link; a connected one
                // gets its disconnect from linkLost() below instead.
                if (heard_.erase(change.path) && peripheral->state() == BlePeripheralState::disconnected) {
                    deliver([peripheral](BluezCentralManager& self) {
                        if (auto delegate = self.delegate()) {
                            delegate->centralManagerDidLosePeripheral(self, peripheral);
                        }
                    });
                }
                linkLost(peripheral);
            }
            // Also covers a device that scanForPeripherals() put in heard_ without a peripheral
            // ever being made for it.
            heard_.erase(change.path);
        }
        return;
    case Kind::propertiesChanged:
        if (change.interface == BluezBus::adapterInterface) {
            updateState();
        } else if (change.interface == BluezBus::deviceInterface) {
            deviceChanged(change.path, change.changed, false);
        } else if (change.interface == BluezBus::characteristicInterface) {
            // Other characteristic properties can change too; without a Value that holds data
            // there is nothing to pass on.
            auto value = change.changed.find("Value");
            if (value == change.changed.end() || !value->second.asData()) {
                return;
            }
            // A characteristic names its service and the service names its device, so two lookups
            // lead from the changed path to the peripheral. The data itself comes from the change,
            // not from the mirror.
            const auto service =
                bluez_central_detail::text(bus_->property(change.path, BluezBus::characteristicInterface, "Service"));
            const auto device =
                bluez_central_detail::text(bus_->property(service, BluezBus::serviceInterface, "Device"));
            if (auto peripheral = existingPeripheral(device)) {
                peripheral->valueChanged(change.path, *value->second.asData());
            }
        }
        return;
    }
}

// Handles new devices (added is true) and changed ones. The loss of a link is dealt with before
// finishConnect(), and advertisements come last because they may concern a device that has no
// peripheral yet.
void BluezCentralManager::deviceChanged(const std::string& path, const Value::Dictionary& changed, bool added) {
    auto peripheral = existingPeripheral(path);
    if (peripheral) {
        // A Connected value that is not a bool is read as true here, so it cannot end a link by
        // mistake.
        if (auto connected = changed.find("Connected");
            connected != changed.end() && !connected->second.asBool().value_or(true)) {
            linkLost(peripheral);
        }
        // This is the second way into finishConnect(): the Connect reply may come before the
        // services are resolved, and then this change completes the connection.
        if (changed.contains("ServicesResolved") || changed.contains("Connected")) {
            finishConnect(peripheral);
        }
        if (changed.contains("Name") && peripheral->state() == BlePeripheralState::connected) {
            peripheral->nameChanged();
        }
    }
    const bool advertisement = std::any_of(changed.begin(), changed.end(), [&](const auto& entry) {
        return bluez_central_detail::isAdvertisementProperty(entry.first);
    });
    // BlueZ also adds objects for devices it merely remembers, and those carry no RSSI. A new
    // object with ManufacturerData alone is therefore not reported, one with RSSI is, and a later
    // change of ManufacturerData on a listed device is.
    if (advertisement && (!added || changed.contains("RSSI"))) {
        advertised(path);
    }
}

// Builds the advertisement from the mirror's current values, not from the change that triggered
// the report, so a report caused by RSSI alone still carries the name and services. Absent or
// empty entries are left out.
Value::Dictionary BluezCentralManager::advertisementOf(const std::string& path) const {
    Value::Dictionary advertisement;
    if (auto* name = bus_->property(path, BluezBus::deviceInterface, "Name");
        name && !name->asString().value_or("").empty()) {
        advertisement.emplace(std::string(BleAdvertisementKey::localName), *name);
    }
    if (auto* uuids = bus_->property(path, BluezBus::deviceInterface, "UUIDs"); uuids && uuids->array()) {
        Value::Array list;
        for (const auto& uuid : *uuids->array()) {
            // Entries that do not parse as UUIDs are skipped, and the rest are written in
            // BleUuid's own spelling.
            if (auto parsed = BleUuid::fromString(uuid.asString().value_or(""))) {
                list.emplace_back(parsed->uuidString());
            }
        }
        if (!list.empty()) {
            advertisement.emplace(std::string(BleAdvertisementKey::serviceUuids), Value(std::move(list)));
        }
    }
    // The company identifier goes first, little-endian, as the air carries it.
    if (auto* data = bus_->property(path, BluezBus::deviceInterface, "ManufacturerData"); data && data->dictionary()) {
        for (const auto& [company, bytes] : *data->dictionary()) {
            // The key is the company identifier as decimal text. Key 258 is 0x0102 and gives the
            // bytes 02 01, followed by the payload; a payload that is not data leaves just those
            // two bytes. The loop stops after the first company, as the advertisement has room for
            // one value.
            const auto id = static_cast<uint16_t>(std::stoul(company));
            std::vector<uint8_t> joined = {static_cast<uint8_t>(id & 0xFF), static_cast<uint8_t>(id >> 8)};
            auto payload = bytes.asData().value_or(Data());
            joined.insert(joined.end(), payload.data(), payload.data() + payload.size());
            advertisement.emplace(std::string(BleAdvertisementKey::manufacturerData), Value(Data(std::move(joined))));
            break;
        }
    }
    if (auto* power = bus_->property(path, BluezBus::deviceInterface, "TxPower")) {
        advertisement.emplace(std::string(BleAdvertisementKey::txPowerLevel), *power);
    }
    return advertisement;
}

// Reports one device to the delegate if a scan is on and the device matches it. Both live changes
// and reportHeard() end here, so the service filter applies to both.
void BluezCentralManager::advertised(const std::string& path) {
    if (!scanning_ || reportedState_ != BleManagerState::poweredOn) {
        return;
    }
    // The filter is checked again because the mirror holds every device BlueZ knows, including
    // ones found for other programs. No list, or an empty one, accepts all devices.
    if (scanServices_ && !scanServices_->empty() && !offersAny(path, *scanServices_)) {
        return;
    }
    auto peripheral = peripheralFor(path);
    // A device without an address has no identifier and cannot be reported.
    if (!peripheral) {
        return;
    }
    heard_.insert(path);
    auto advertisement = advertisementOf(path);
    auto* rssiValue = bus_->property(path, BluezBus::deviceInterface, "RSSI");
    // 127 stands in when the mirror has no RSSI, for example when TxPower changed on a device that
    // has no signal strength listed.
    const int rssi = rssiValue ? static_cast<int>(rssiValue->asInt().value_or(127)) : 127;
    deliver([peripheral, advertisement, rssi](BluezCentralManager& self) {
        // stopScan() may have run since the block was queued; this keeps discoveries from arriving
        // after it.
        if (!self.scanning_) {
            return;
        }
        if (auto delegate = self.delegate()) {
            delegate->centralManagerDidDiscover(self, peripheral, advertisement, rssi);
        }
    });
}

void BluezCentralManager::reportHeard() {
    // Iterates over a copy because the loop erases from heard_ and advertised() inserts into it.
    const auto heard = heard_;
    for (const auto& path : heard) {
        // Without an RSSI the device is no longer in range, or its object is gone, so it is
        // dropped until it is heard again.
        if (!bus_->property(path, BluezBus::deviceInterface, "RSSI")) {
            heard_.erase(path);
            continue;
        }
        // A connected device no longer advertises; its RSSI is the link's.
        if (!bluez_central_detail::flag(bus_->property(path, BluezBus::deviceInterface, "Connected"))) {
            advertised(path);
        }
    }
}

// May be called with no timer running.
void BluezCentralManager::stopSteadyReports() {
    if (steadyReports_) {
        steadyReports_->cancel();
        steadyReports_.reset();
    }
}

// Starts a scan, or changes the filter of one already running. A call is ignored unless the
// delegate has been told poweredOn and an adapter exists.
void BluezCentralManager::scanForPeripherals(const std::optional<std::vector<BleUuid>>& services,
                                             const std::optional<Value::Dictionary>& options) {
    auto adapter = bus_->adapterPath();
    if (reportedState_ != BleManagerState::poweredOn || !adapter) {
        return;
    }
    const bool wasScanning = scanning_;
    // Must be set before reportHeard() below, because advertised() reports nothing while it is
    // false.
    scanning_ = true;
    scanServices_ = services;
    Value::Dictionary filter;
    filter.emplace("Transport", Value("le"));
    bool duplicates = false;
    if (options) {
        if (auto found = options->find(BleScanOption::allowDuplicates); found != options->end()) {
            duplicates = found->second.asBool().value_or(false);
        }
    }
    // Duplicates are off unless the option is present and holds a true bool.
    filter.emplace("DuplicateData", Value(duplicates));
    duplicates_ = duplicates;
    if (services && !services->empty()) {
        Value::Array uuids;
        for (const auto& uuid : *services) {
            uuids.emplace_back(uuid.fullString());
        }
        filter.emplace("UUIDs", Value(std::move(uuids)));
    }
    // Sent before StartDiscovery so that discovery begins with the filter in place. A refusal is
    // logged and the scan goes on, with advertised() still filtering by service.
    bus_->call(
        *adapter, BluezBus::adapterInterface, "SetDiscoveryFilter",
        [filter](sd_bus_message* message) { return BluezBus::appendOptions(message, filter); },
        [](sd_bus_message*, const std::optional<BluezCallError>& error) {
            if (error) {
                bluez_central_detail::logLine("[BlueZ] discovery filter refused: " + error->message);
            }
        });
    // A repeated scan sends the new filter without starting discovery a second time.
    if (!wasScanning) {
        bus_->call(*adapter, BluezBus::adapterInterface, "StartDiscovery", nullptr,
                   [](sd_bus_message*, const std::optional<BluezCallError>& error) {
                       if (error) {
                           bluez_central_detail::logLine("[BlueZ] discovery not started: " + error->message);
                       }
                   });
    }
    // The timer of an earlier scan goes first: the new options may not want one, and otherwise two
    // could be created for one scan.
    stopSteadyReports();
    // BlueZ tells of a device only when one of its values changes: one it
    // lists with a signal strength from before this scan (or this process)
    // and whose signal stays the same would never be heard otherwise.
    for (const auto& [path, interfaces] : bus_->objects()) {
        const auto device = interfaces.find(BluezBus::deviceInterface);
        if (device != interfaces.end() && device->second.contains("RSSI")) {
            heard_.insert(path);
        }
    }
    if (duplicates_) {
        // Devices still in range when the scan (re)starts are there at once.
        reportHeard();
        // The manager owns the timer and the timer owns its handler, so a strong reference here
        // would keep all of them alive for good.
        std::weak_ptr<BluezCentralManager> weak = weak_from_this();
        steadyReports_ = TimerSource::create(queue_);
        steadyReports_->setEventHandler([weak] {
            if (auto self = weak.lock(); self && self->scanning_) {
                self->reportHeard();
            }
        });
        steadyReports_->schedule(steadyReportInterval, steadyReportInterval);
        steadyReports_->resume();
    }
}

void BluezCentralManager::stopScan() {
    if (!scanning_) {
        return;
    }
    // Cleared before the bus call, so discovery blocks already queued are dropped when they run.
    // After a power loss updateState() has cleared it already, and no StopDiscovery is sent.
    scanning_ = false;
    stopSteadyReports();
    if (auto adapter = bus_->adapterPath()) {
        bus_->call(*adapter, BluezBus::adapterInterface, "StopDiscovery", nullptr,
                   [](sd_bus_message*, const std::optional<BluezCallError>&) {});
    }
}

// Starts a connection that needs two things to complete, in either order: the reply to Connect and
// ServicesResolved in the mirror. Targets that are not BluezPeripheral objects are ignored. One
// already connected is confirmed again, and one still connecting keeps its first request.
void BluezCentralManager::connect(const std::shared_ptr<BlePeripheral>& target) {
    auto peripheral = std::dynamic_pointer_cast<BluezPeripheral>(target);
    if (!peripheral || reportedState_ != BleManagerState::poweredOn) {
        return;
    }
    if (peripheral->state() == BlePeripheralState::connected) {
        deliver([peripheral](BluezCentralManager& self) {
            if (auto delegate = self.delegate()) {
                delegate->centralManagerDidConnect(self, peripheral);
            }
        });
        return;
    }
    if (peripheral->state() == BlePeripheralState::connecting) {
        return;
    }
    peripheral->setState(BlePeripheralState::connecting);
    // Both flags are left over from the previous link and must be reset before the call: a stale
    // connectReplied would let finishConnect() succeed early, and a stale hostCancelled would
    // silence linkLost().
    peripheral->connectReplied = false;
    peripheral->hostCancelled = false;
    // Taken after the state change, so the reply can be matched to this attempt and one belonging
    // to an earlier attempt is ignored.
    const uint64_t generation = peripheral->generation();
    std::weak_ptr<BluezCentralManager> weak = weak_from_this();
    bus_->call(peripheral->path(), BluezBus::deviceInterface, "Connect", nullptr,
               [weak, peripheral, generation](sd_bus_message*, const std::optional<BluezCallError>& error) {
                   auto self = weak.lock();
                   // A cancelled connect was reported when it was cancelled.
                   if (!self || peripheral->generation() != generation ||
                       peripheral->state() != BlePeripheralState::connecting) {
                       return;
                   }
                   // Another program, or bluetoothd itself, holds the link
                   // already: it serves this central as well.
                   if (error && error->name != "org.bluez.Error.AlreadyConnected") {
                       bluez_central_detail::logLine("[BlueZ] connect failed: " + error->message);
                       peripheral->setState(BlePeripheralState::disconnected);
                       auto failure = SimulatedDevice::makeError(SimulatedDevice::connectionFailed, error->message);
                       self->deliver([peripheral, failure](BluezCentralManager& manager) {
                           if (auto delegate = manager.delegate()) {
                               delegate->centralManagerDidFailToConnect(manager, peripheral, failure);
                           }
                       });
                       return;
                   }
                   // If the services are not resolved yet, finishConnect() returns and the
                   // peripheral stays connecting until deviceChanged() tries again.
                   peripheral->connectReplied = true;
                   self->finishConnect(peripheral);
               });
}

// Completes a connection once both conditions hold. It may be called at any time; the move to
// connected makes later calls return at the first check, so a connection is announced once.
void BluezCentralManager::finishConnect(const std::shared_ptr<BluezPeripheral>& peripheral) {
    if (peripheral->state() != BlePeripheralState::connecting || !peripheral->connectReplied) {
        return;
    }
    // Services come from the tree, which is complete once BlueZ says so.
    if (!bluez_central_detail::flag(
            bus_->property(peripheral->path(), BluezBus::deviceInterface, "ServicesResolved"))) {
        return;
    }
    peripheral->setState(BlePeripheralState::connected);
    const uint64_t generation = peripheral->generation();
    deliver([peripheral, generation](BluezCentralManager& self) {
        // The link may have ended or been replaced while the block waited; a connect event for it
        // would then be out of date.
        if (peripheral->generation() != generation) {
            return;
        }
        if (auto delegate = self.delegate()) {
            delegate->centralManagerDidConnect(self, peripheral);
        }
    });
}

// Ends a link or gives up a pending connect. Leaving the connecting state makes the reply handler
// in connect() return without reporting, so the caller hears of the disconnect alone.
void BluezCentralManager::cancelPeripheralConnection(const std::shared_ptr<BlePeripheral>& target) {
    auto peripheral = std::dynamic_pointer_cast<BluezPeripheral>(target);
    if (!peripheral || reportedState_ != BleManagerState::poweredOn ||
        peripheral->state() == BlePeripheralState::disconnected ||
        peripheral->state() == BlePeripheralState::disconnecting) {
        return;
    }
    peripheral->setState(BlePeripheralState::disconnecting);
    // Keeps linkLost() quiet when Connected turns false, so the requested disconnect is not also
    // reported as a lost link.
    peripheral->hostCancelled = true;
    const uint64_t generation = peripheral->generation();
    std::weak_ptr<BluezCentralManager> weak = weak_from_this();
    bus_->call(peripheral->path(), BluezBus::deviceInterface, "Disconnect", nullptr,
               [weak, peripheral, generation](sd_bus_message*, const std::optional<BluezCallError>& error) {
                   auto self = weak.lock();
                   if (!self || peripheral->generation() != generation) {
                       return;
                   }
                   // An error is logged but not passed on: the peripheral becomes disconnected
                   // either way, and the delegate gets no error because the host asked for this.
                   if (error) {
                       bluez_central_detail::logLine("[BlueZ] disconnect: " + error->message);
                   }
                   peripheral->setState(BlePeripheralState::disconnected);
                   self->deliver([peripheral](BluezCentralManager& manager) {
                       if (auto delegate = manager.delegate()) {
                           delegate->centralManagerDidDisconnect(manager, peripheral, std::nullopt);
                       }
                   });
               });
}

// Reports a link that ended without the host asking, and so with an error. Only a connected
// peripheral qualifies; a failed attempt to connect is reported by the Connect reply instead.
void BluezCentralManager::linkLost(const std::shared_ptr<BluezPeripheral>& peripheral) {
    // The host's own disconnect is reported by its reply.
    if (peripheral->state() != BlePeripheralState::connected || peripheral->hostCancelled) {
        return;
    }
    peripheral->setState(BlePeripheralState::disconnected);
    const uint64_t generation = peripheral->generation();
    deliver([peripheral, generation](BluezCentralManager& self) {
        if (peripheral->generation() != generation) {
            return;
        }
        if (auto delegate = self.delegate()) {
            delegate->centralManagerDidDisconnect(self, peripheral,
                                                  Error(std::string(linkErrorDomain), peripheralDisconnectedCode,
                                                        "The specified device has disconnected from us."));
        }
    });
}

// Drops a connected link from this side but reports it as lost, with the error from linkLost().
// The report comes first and sets the state to disconnected, so the Connected change that follows
// the Disconnect call is not reported again.
void BluezCentralManager::endLink(const std::shared_ptr<BluezPeripheral>& peripheral) {
    if (peripheral->state() != BlePeripheralState::connected) {
        return;
    }
    linkLost(peripheral);
    bus_->call(peripheral->path(), BluezBus::deviceInterface, "Disconnect", nullptr,
               [](sd_bus_message*, const std::optional<BluezCallError>& error) {
                   if (error) {
                       bluez_central_detail::logLine("[BlueZ] disconnect: " + error->message);
                   }
               });
}

// Follows the device's Adapter property to the adapter's address and combines it with the device's
// own. Gives nothing when the device has no address, which is also the case when its object has
// left the mirror.
std::optional<BleUuid> BluezCentralManager::identifierOf(const std::string& path) const {
    auto adapterPath = bluez_central_detail::text(bus_->property(path, BluezBus::deviceInterface, "Adapter"));
    auto adapterAddress =
        bluez_central_detail::text(bus_->property(adapterPath, BluezBus::adapterInterface, "Address"));
    auto address = bluez_central_detail::text(bus_->property(path, BluezBus::deviceInterface, "Address"));
    if (address.empty()) {
        return std::nullopt;
    }
    return identifierFor(adapterAddress, address);
}

std::shared_ptr<BluezPeripheral> BluezCentralManager::existingPeripheral(std::string_view path) const {
    auto found = peripherals_.find(path);
    return found == peripherals_.end() ? nullptr : found->second;
}

// The one place that creates peripherals. Keeping one object per path means callers see the same
// peripheral from scans and from both retrieve methods.
std::shared_ptr<BluezPeripheral> BluezCentralManager::peripheralFor(const std::string& path) {
    if (auto existing = existingPeripheral(path)) {
        return existing;
    }
    auto identifier = identifierOf(path);
    if (!identifier) {
        return nullptr;
    }
    auto peripheral = std::make_shared<BluezPeripheral>(weak_from_this(), path, *identifier);
    peripherals_[path] = peripheral;
    return peripheral;
}

// True when the device lists at least one of the services. A device without a UUIDs property, or
// an empty services list, gives false.
bool BluezCentralManager::offersAny(const std::string& path, const std::vector<BleUuid>& services) const {
    auto* uuids = bus_->property(path, BluezBus::deviceInterface, "UUIDs");
    if (!uuids || !uuids->array()) {
        return false;
    }
    return std::any_of(uuids->array()->begin(), uuids->array()->end(), [&](const Value& uuid) {
        auto parsed = BleUuid::fromString(uuid.asString().value_or(""));
        return parsed && std::find(services.begin(), services.end(), *parsed) != services.end();
    });
}

// Results follow the order of the identifiers asked for, and unknown ones are skipped, so the
// result can be shorter than the request. Identifiers are hashes and cannot be turned back into
// addresses, so each is compared with the one computed for every listed device.
std::vector<std::shared_ptr<BlePeripheral>>
BluezCentralManager::retrievePeripherals(const std::vector<BleUuid>& identifiers) {
    std::vector<std::shared_ptr<BlePeripheral>> found;
    for (const auto& identifier : identifiers) {
        for (const auto& [path, interfaces] : bus_->objects()) {
            if (interfaces.contains(std::string_view(BluezBus::deviceInterface)) && identifierOf(path) == identifier) {
                if (auto peripheral = peripheralFor(path)) {
                    found.push_back(peripheral);
                }
                break;
            }
        }
    }
    return found;
}

// Connected is BlueZ's view, so links held by other programs count too, and a returned peripheral
// may still need connect() before this manager treats it as connected. Unlike in a scan, an empty
// services list matches nothing.
std::vector<std::shared_ptr<BlePeripheral>>
BluezCentralManager::retrieveConnectedPeripherals(const std::vector<BleUuid>& services) {
    std::vector<std::shared_ptr<BlePeripheral>> found;
    for (const auto& [path, interfaces] : bus_->objects()) {
        if (interfaces.contains(std::string_view(BluezBus::deviceInterface)) &&
            bluez_central_detail::flag(bus_->property(path, BluezBus::deviceInterface, "Connected")) &&
            offersAny(path, services)) {
            if (auto peripheral = peripheralFor(path)) {
                found.push_back(peripheral);
            }
        }
    }
    return found;
}

} // namespace platform
