/*
 * Brings a Bluetooth LE link up, routes the values it receives and takes it down again. connect()
 * discovers the characteristics a subclass names, or all of them if it names none, subscribes to
 * those that notify, sets up the battery client and then reports connected. While the peripheral
 * is observed, its values reach updated(), which hands them to the request in flight or to the
 * reading path. The steps are chained through callbacks that hold the transport weakly, so its
 * destruction ends the chain. Taking the link down sets the state first, then stops battery
 * polling and observers, and turns to the peripheral last.
 */
#include "Tovo/Sources/Transports/BLETransport.hpp"

#include "Kx/Bluetooth/BluetoothError.hpp"
#include "Kx/Bluetooth/Peripheral.hpp"
#include "Platform/BleStack/BleCharacteristic.hpp"
#include "Platform/BleStack/BleService.hpp"
#include "Platform/Dispatch/DispatchQueue.hpp"
#include "Tovo/Sources/Devices/Device.hpp"
#include "Tovo/Sources/Transports/BLEBatteryClient.hpp"
#include "Tovo/Sources/Transports/BLESendDataRequest.hpp"
#include "Tovo/Sources/Transports/BLETransportHooks.hpp"
#include "Tovo/Sources/Util/TovoLog.hpp"
#include "Tovo/Sources/Util/TypeName.hpp"

#include <any>
#include <cstdio>
#include <sstream>

namespace tovo {

using platform::BleCharacteristic;
using platform::BleService;
using platform::BleUuid;
using platform::BleWriteType;
using platform::Data;

namespace {

// writeType() compares against these two. They are parsed once as the program loads, and the
// dereference relies on fromString() accepting both texts.
const BleUuid qemConnDataUUID = *BleUuid::fromString("1cce1ea8-bd34-4813-a00a-c76e028fadcb");
const BleUuid twn4DataUUID = *BleUuid::fromString("43c29edf-2f0a-4c43-aa22-489d169ec752");

// Example: `tovo::BLETransport` gives `BLETransport`. A name without `::` comes back whole.
std::string unqualified(std::string name) {
    const auto colon = name.rfind("::");
    return colon == std::string::npos ? name : name.substr(colon + 2);
}

std::string errorText(const std::optional<platform::Error>& error) {
    return error ? error->localizedDescription() : std::string("-");
}

// `text` is called only for a success, so it can rely on having a value.
template <class T>
std::string resultText(const platform::Result<T>& result, const std::function<std::string(const T&)>& text) {
    return result ? "success(" + text(*result) + ")" : "failure(" + result.error().localizedDescription() + ")";
}

}  // namespace

// Chooses a write without response only for the two data characteristics above, and only when they
// offer it. Everything else gets a write with response, even a characteristic that does not
// support one, so a caller has to check the write property before it writes, as
// BLESendDataRequest::write() does.
BleWriteType writeType(const BleCharacteristic& characteristic) {
    const bool moduleData = characteristic.uuid() == qemConnDataUUID || characteristic.uuid() == twn4DataUUID;
    if (moduleData && (characteristic.properties() & platform::BleProperty::writeWithoutResponse) != 0) {
        return BleWriteType::withoutResponse;
    }
    return BleWriteType::withResponse;
}

std::vector<std::string> supportedWriteTypes(const BleCharacteristic& characteristic) {
    std::vector<std::string> types;
    if ((characteristic.properties() & platform::BleProperty::write) != 0) {
        types.push_back(to_string(BleWriteType::withResponse));
    }
    if ((characteristic.properties() & platform::BleProperty::writeWithoutResponse) != 0) {
        types.push_back(to_string(BleWriteType::withoutResponse));
    }
    return types;
}

std::string to_string(BleWriteType type) {
    switch (type) {
    case BleWriteType::withResponse: return "with response";
    case BleWriteType::withoutResponse: return "without response";
    }
    // Reached only by a value that is none of the named types. It is shown as its low byte in hex,
    // so 5 becomes `0x05`, which fits the 8 characters with its terminator.
    char text[8];
    std::snprintf(text, sizeof text, "0x%2.2x", static_cast<unsigned>(type) & 0xFFu);
    return text;
}

std::string describe(const BleCharacteristic& characteristic) {
    std::string text = "<Characteristic UUID = " + characteristic.uuid().uuidString() +
                       ", properties = " + platform::describeProperties(characteristic.properties()) +
                       ", notifying = " + (characteristic.isNotifying() ? "YES" : "NO");
    // Only the length is given. updated() logs this text next to the masked answer of a request,
    // so printing the bytes here would put the secret into the log.
    if (characteristic.value()) {
        text += ", value = {length = " + std::to_string(characteristic.value()->size()) + "}";
    }
    return text + ">";
}

std::string describe(const std::vector<std::shared_ptr<BleService>>& services) {
    std::string text = "[";
    for (const auto& service : services) {
        // A size above 1 means that an entry already follows the opening bracket, so the first
        // entry gets no comma.
        text += (text.size() > 1 ? ", " : "") + std::string("<Service UUID = ") + service->uuid().uuidString() +
                (service->isPrimary() ? ", primary" : "") + ">";
    }
    return text + "]";
}

std::string describe(const std::vector<std::shared_ptr<BleCharacteristic>>& characteristics) {
    std::string text = "[";
    for (const auto& characteristic : characteristics) {
        text += (text.size() > 1 ? ", " : "") + describe(*characteristic);
    }
    return text + "]";
}

BLETransport::BLETransport(std::shared_ptr<kx::Peripheral> peripheral) : peripheral_(std::move(peripheral)) {}

void BLETransport::didCreate() {
    // The name is stored because the destructor logs it too, and by then the object's dynamic type
    // is BLETransport and no longer the subclass.
    className_ = unqualified(typeName(*this));
    log("[tovo] [TRANSPORT.BLE-" + className_ + ")] +: " + peripheral_->identifier().fullString() + " (" +
        peripheral_->name().value_or("nil") + ")");
}

BLETransport::~BLETransport() {
    log("[tovo] [TRANSPORT.BLE-" + className_ + ")] -: " + description());
}

std::optional<DeviceIdentifier> BLETransport::identifier() const {
    return DeviceIdentifier::ble(peripheral_->identifier().fullString());
}

bool BLETransport::hasBatteryClient() const {
    return batteryClient_ != nullptr;
}

bool BLETransport::isBatteryClientEnabled() const {
    return batteryClient_ && batteryClient_->enabled;
}

int64_t BLETransport::batteryPercentage() const {
    // Without a client the result is the same -1 that a client holds before its first level
    // reading, so callers need to handle only one value for "not known".
    return batteryClient_ ? batteryClient_->batteryPercentage : -1;
}

std::string BLETransport::batteryPowerStateDescription() const {
    // A client that has not read a power state yet is described as unknown, just like a missing
    // client.
    if (batteryClient_ && batteryClient_->batteryPowerState) {
        return batteryClient_->batteryPowerState->description();
    }
    return BatteryPowerState::unknown()->description();
}

platform::Value::Dictionary BLETransport::options() const {
    return {{"peripheralIdentifier", platform::Value(peripheral_->identifier().fullString())}};
}

std::string BLETransport::description() const {
    std::ostringstream address;
    address << static_cast<const void*>(this);
    return "<" + className_ + ": " + address.str() + "> : state=" + std::string(tovo::description(state())) +
           ", peripheral: " + peripheral_->identifier().fullString() + " (" + peripheral_->name().value_or("nil") + ")";
}

// The request gets the characteristics known at this moment and holds them weakly. If it is made
// before discovery has saved the send characteristic, or that one is gone by the time of writing,
// write() finishes it with "Characteristics not initialized".
std::shared_ptr<SendDataRequest> BLETransport::makeRequest(Data data, int64_t attempts, std::optional<double> timeout) {
    auto request = BLESendDataRequest::create(std::move(data), attempts, timeout);
    request->txCh = sendCharacteristic_;
    request->rxCh = receiveCharacteristic_;
    return request;
}

void BLETransport::connect(Completion complete) {
    log("[tovo] [BLETransport] connect");
    setState(ConnectionState::connecting);
    // The UUIDs a subclass names decide the path: with at least one, only those are looked for in
    // its service; with none, every service is searched.
    std::vector<BleUuid> known;
    if (auto uuid = receiveCharacteristicUUID()) {
        known.push_back(*uuid);
    }
    if (auto uuid = sendCharacteristicUUID()) {
        known.push_back(*uuid);
    }
    for (const auto& uuid : extraCharacteristicUUIDs()) {
        known.push_back(uuid);
    }
    // The completion is put into shared storage so that all callbacks of the chain refer to the
    // same one instead of copying it at each step.
    auto shared = std::make_shared<Completion>(std::move(complete));
    if (known.empty()) {
        discoverAll(std::move(shared));
    } else {
        discoverKnown(std::move(known), std::move(shared));
    }
}

// Discovers the services, then the wanted characteristics within serviceUUID(), then subscribes to
// what was found. A failed service discovery ends the connection attempt at once. A failed
// characteristic discovery gets a second look through discoveredKnownCharacteristics(), which may
// still yield enough to go on.
void BLETransport::discoverKnown(std::vector<BleUuid> uuids, std::shared_ptr<Completion> complete) {
    std::weak_ptr<BLETransport> weakSelf = std::static_pointer_cast<BLETransport>(shared_from_this());
    peripheral_->discoverServices(std::nullopt, [weakSelf, uuids, complete](platform::Result<kx::Services> services) {
        auto self = weakSelf.lock();
        if (!self) {
            return;
        }
        if (!services) {
            self->finishConnection(std::unexpected(services.error()), *complete);
            return;
        }
        log("[tovo] discovered services: " + describe(*services));
        kx::CBUUIDConvertibles wanted(uuids.begin(), uuids.end());
        self->peripheral_->discoverCharacteristics(
            wanted, self->serviceUUID(), [weakSelf, complete](platform::Result<kx::Characteristics> found) {
                auto self = weakSelf.lock();
                if (!self) {
                    return;
                }
                log("[tovo] discover ch result: " +
                    resultText<kx::Characteristics>(found, [](const auto& list) { return describe(list); }));
                kx::Characteristics characteristics;
                if (found) {
                    characteristics = *found;
                } else {
                    characteristics = self->discoveredKnownCharacteristics(found.error());
                }
                if (characteristics.empty()) {
                    self->finishConnection(std::unexpected(found.error()), *complete);
                    return;
                }
                self->subscribe(characteristics, [weakSelf, complete] {
                    auto self = weakSelf.lock();
                    if (!self) {
                        return;
                    }
                    // Observing begins before the state turns connected, so an answer to a command
                    // sent right from the completion already has its listener.
                    self->observePeripheral(true);
                    self->markConnected({}, complete);
                });
            });
    });
}

kx::Characteristics BLETransport::discoveredKnownCharacteristics(const platform::Error& error) const {
    // The layer fails a discovery when any asked characteristic is missing,
    // where the platform answers with those it found; a link that lacks
    // only an optional one (a module without its mode characteristic) is
    // still usable.
    auto missing = kx::BluetoothError::from(error);
    // Any other error gives an empty list, which discoverKnown() turns into a failed connection
    // with that same error.
    if (!missing || missing->kind() != kx::BluetoothError::Case::peripheralCharacteristicNotFound) {
        return {};
    }
    auto service = peripheral_->service(serviceUUID());
    if (!service || !service->characteristics()) {
        return {};
    }
    std::vector<BleUuid> known;
    if (auto uuid = receiveCharacteristicUUID()) {
        known.push_back(*uuid);
    }
    if (auto uuid = sendCharacteristicUUID()) {
        known.push_back(*uuid);
    }
    for (const auto& uuid : extraCharacteristicUUIDs()) {
        known.push_back(uuid);
    }
    // Keeps only what was asked for. Example: with receive, send and mode wanted and a service
    // that has receive, send and one more, the result is receive and send.
    kx::Characteristics found;
    for (const auto& characteristic : *service->characteristics()) {
        if (std::find(known.begin(), known.end(), characteristic->uuid()) != known.end()) {
            found.push_back(characteristic);
        }
    }
    return found;
}

void BLETransport::discoverAll(std::shared_ptr<Completion> complete) {
    std::weak_ptr<BLETransport> weakSelf = std::static_pointer_cast<BLETransport>(shared_from_this());
    peripheral_->discoverServices(std::nullopt, [weakSelf, complete](platform::Result<kx::Services> services) {
        auto self = weakSelf.lock();
        if (!self) {
            return;
        }
        if (!services) {
            self->finishConnection(std::unexpected(services.error()), *complete);
            return;
        }
        self->discoverServiceAt(*services, complete);
    });
}

// Works through the services from the back, one per call: A, B, C are handled as C, B, A. The rest
// of the list travels by copy in the callbacks, so each step owns what is left to do. A service
// whose discovery fails is logged and passed over, and the link still comes up with the others. An
// empty list means that all are done, or that there were none.
void BLETransport::discoverServiceAt(std::vector<std::shared_ptr<BleService>> services,
                                     std::shared_ptr<Completion> complete) {
    if (services.empty()) {
        markConnected({}, complete);
        return;
    }
    auto service = services.back();
    services.pop_back();
    log("[tovo] Service: <Service UUID = " + service->uuid().uuidString() + ">");
    std::weak_ptr<BLETransport> weakSelf = std::static_pointer_cast<BLETransport>(shared_from_this());
    peripheral_->discoverCharacteristics(
        std::nullopt, service, [weakSelf, services, complete](platform::Result<kx::Characteristics> found) {
            auto self = weakSelf.lock();
            if (!self) {
                return;
            }
            if (!found) {
                log("[tovo] failed: " + found.error().localizedDescription());
                self->discoverServiceAt(services, complete);
                return;
            }
            self->subscribe(*found, [weakSelf, services, complete] {
                if (auto self = weakSelf.lock()) {
                    self->discoverServiceAt(services, complete);
                }
            });
        });
}

// Goes through the list from the back, one characteristic at a time, and runs the continuation
// after the last. One that can neither notify nor indicate is saved straight away; for the others
// the next step waits until the notify call has answered, so that two such calls never overlap
// within one pass.
void BLETransport::subscribe(std::vector<std::shared_ptr<BleCharacteristic>> characteristics,
                             std::function<void()> continuation) {
    if (characteristics.empty()) {
        // Queued even for an empty list, so the continuation does not run inside the caller's own
        // call.
        platform::DispatchQueue::main()->async(std::move(continuation));
        return;
    }
    auto characteristic = characteristics.back();
    characteristics.pop_back();
    log("[tovo] Characteristic: " + describe(*characteristic));
    const auto notifying = platform::BleProperty::notify | platform::BleProperty::indicate;
    if ((characteristic->properties() & notifying) == 0) {
        save(characteristic);
        subscribe(std::move(characteristics), std::move(continuation));
        return;
    }
    std::weak_ptr<BLETransport> weakSelf = std::static_pointer_cast<BLETransport>(shared_from_this());
    peripheral_->setNotifyValue(
        true, characteristic,
        [weakSelf, characteristic, characteristics, continuation](platform::Result<bool> result) mutable {
            auto self = weakSelf.lock();
            if (!self) {
                return;
            }
            log("[tovo] setNotifyValue: " +
                resultText<bool>(result, [](const bool& on) { return std::string(on ? "true" : "false"); }));
            // Saved whatever the result was: a failed subscription is logged, and the
            // characteristic can still serve for writing.
            self->save(characteristic);
            self->subscribe(std::move(characteristics), std::move(continuation));
        });
}

// Stores a characteristic in each role whose UUID it matches. The three tests are independent, so
// when a subclass names the same UUID for sending and receiving, both pointers get it. A role
// without a UUID is an empty optional and matches nothing.
void BLETransport::save(const std::shared_ptr<BleCharacteristic>& characteristic) {
    const auto& uuid = characteristic->uuid();
    auto writeTypes = [&] {
        std::string text;
        for (const auto& type : supportedWriteTypes(*characteristic)) {
            text += (text.empty() ? "" : ", ") + type;
        }
        return text;
    };
    if (receiveCharacteristicUUID() == uuid) {
        log("[tovo] receiveCharacteristic: done");
        receiveCharacteristic_ = characteristic;
    }
    if (sendCharacteristicUUID() == uuid) {
        log("[tovo] sendCharacteristic: done (write: " + writeTypes() + ")");
        sendCharacteristic_ = characteristic;
    }
    const auto extras = extraCharacteristicUUIDs();
    if (std::find(extras.begin(), extras.end(), uuid) != extras.end()) {
        log("[tovo] additional characteristic: " + uuid.uuidString() + " (write: " + writeTypes() + ")");
        saveAdditional(characteristic);
    }
}

void BLETransport::saveAdditional(const std::shared_ptr<BleCharacteristic>& /*characteristic*/) {}

// Reports the connection only after the battery set-up has ended, whatever came of it, so a slow
// battery discovery delays the completion. The state is set first, so code called from the
// completion already finds the transport connected.
void BLETransport::markConnected(platform::Result<void> result, std::shared_ptr<Completion> complete) {
    std::weak_ptr<BLETransport> weakSelf = std::static_pointer_cast<BLETransport>(shared_from_this());
    createBatteryClient([weakSelf, result, complete] {
        auto self = weakSelf.lock();
        if (!self) {
            return;
        }
        log("[tovo] connected");
        self->setState(ConnectionState::connected);
        if (*complete) {
            (*complete)(result);
        }
    });
}

// Ends a connection attempt either way. After a failure the link is taken down first and the
// completion runs when the peripheral has answered. It gets the error that made the connection
// fail, and the result of the disconnect is dropped.
void BLETransport::finishConnection(platform::Result<void> result, Completion complete) {
    auto shared = std::make_shared<Completion>(std::move(complete));
    if (result) {
        markConnected(std::move(result), shared);
        return;
    }
    const platform::Error error = result.error();
    log("[tovo] connect failed: " + error.localizedDescription());
    setState(ConnectionState::disconnected);
    stopBatteryClient();
    observePeripheral(false);
    peripheral_->disconnect([shared, error](platform::Result<void>) {
        if (*shared) {
            (*shared)(std::unexpected(error));
        }
    });
}

// Looks for the battery service and stores the client that results. While the transport exists,
// each branch here leads to `complete`, because a battery that is absent or cannot be read must
// not keep the link from being reported as connected.
void BLETransport::createBatteryClient(std::function<void()> complete) {
    std::weak_ptr<BLETransport> weakSelf = std::static_pointer_cast<BLETransport>(shared_from_this());
    peripheral_->discoverServices(
        kx::CBUUIDConvertibles{kx::CBUUIDConvertible(BLEBatteryClient::serviceUUID)},
        [weakSelf, complete](platform::Result<kx::Services> services) {
            auto self = weakSelf.lock();
            if (!self) {
                return;
            }
            // The layer reports a missing service as an error where the
            // platform answers with an empty list; both mean no battery.
            const auto missing = services ? std::nullopt : kx::BluetoothError::from(services.error());
            // Only this kind of error counts as an empty answer. It goes on to
            // BLEBatteryClient::create(), which hands back null when it finds no characteristic,
            // while other errors skip that step.
            const bool absent = missing && missing->kind() == kx::BluetoothError::Case::peripheralServiceNotFound;
            if (!services && !absent) {
                log("[tovo] [BATT] no battery service: " + services.error().localizedDescription());
                complete();
                return;
            }
            log("[tovo] [BATT] characteristics = " + describe(services ? *services : kx::Services{}));
            // Passed on weakly, so that the battery client does not keep the delegate alive.
            std::weak_ptr<TransportDelegate> delegate = self->delegate();
            BLEBatteryClient::create(self->peripheral_, delegate,
                                     [weakSelf, complete](std::shared_ptr<BLEBatteryClient> client) {
                                         auto self = weakSelf.lock();
                                         if (!self) {
                                             return;
                                         }
                                         // A null client is stored as well, which removes the one
                                         // from an earlier connection along with its old readings.
                                         self->batteryClient_ = client;
                                         // The switch is read anew for each connection. When it is
                                         // off the client is kept but does not poll, so
                                         // hasBatteryClient() is true while
                                         // isBatteryClientEnabled() is false.
                                         const bool enabled = BLETransportHooks::shared()->batteryServiceEnabled();
                                         if (client) {
                                             client->enabled = enabled;
                                             if (!enabled) {
                                                 client->stop();
                                             } else if (!client->isStarted()) {
                                                 client->start();
                                             }
                                         }
                                         log(std::string("[tovo] [BATT] client created, enabled: ") +
                                             (enabled ? "true" : "false"));
                                         complete();
                                     });
        });
}

// The client itself stays, so the last percentage and power state can still be read after the link
// is down.
void BLETransport::stopBatteryClient() {
    if (batteryClient_) {
        batteryClient_->enabled = false;
        batteryClient_->stop();
    }
}

// Adds up the two notifications that observePeripheral() registers for this peripheral; the sum is
// 0 again after they are removed.
size_t BLETransport::observerCount() const {
    return static_cast<size_t>(
        observers_.exists(std::string(kx::Peripheral::PeripheralModifedServices), peripheral_.get())) +
           static_cast<size_t>(
               observers_.exists(std::string(kx::Peripheral::PeripheralCharacteristicValueUpdate), peripheral_.get()));
}

// Turns both observers on or off together. Their callbacks hold the transport weakly because it
// owns observers_, and a strong capture would keep it alive through its own member.
void BLETransport::observePeripheral(bool observe) {
    if (!observe) {
        observers_.removeAll();
        return;
    }
    std::weak_ptr<BLETransport> weakSelf = std::static_pointer_cast<BLETransport>(shared_from_this());
    observers_.add(
        std::string(kx::Peripheral::PeripheralModifedServices), peripheral_.get(), nullptr,
        [weakSelf](const platform::Notification& notification) {
            auto self = weakSelf.lock();
            if (!self) {
                return;
            }
            auto found = notification.userInfo.find("invalidatedServices");
            if (found == notification.userInfo.end()) {
                return;
            }
            // The pointer form of any_cast gives null for another type instead of throwing, so an
            // entry of an unexpected type is ignored.
            const auto* services = std::any_cast<std::vector<std::shared_ptr<BleService>>>(&found->second);
            if (!services) {
                return;
            }
            // Only the loss of the transport's own service matters; when other services are
            // invalidated the link stays up.
            const auto mine = self->serviceUUID();
            const bool lost = std::any_of(services->begin(), services->end(),
                                          [&](const auto& service) { return service && service->uuid() == mine; });
            if (!lost) {
                return;
            }
            // The failure is posted before the disconnect, so the device learns the cause before
            // the state changes.
            if (auto device = self->delegate()) {
                BLETransportHooks::shared()->postFailure(kx::BluetoothError::peripheralServiceNotFound({mine}), device);
            }
            self->disconnect([](platform::Result<void>) {});
        });
    observers_.add(
        std::string(kx::Peripheral::PeripheralCharacteristicValueUpdate), peripheral_.get(), nullptr,
        [weakSelf](const platform::Notification& notification) {
            auto self = weakSelf.lock();
            if (!self) {
                return;
            }
            auto found = notification.userInfo.find("characteristic");
            if (found == notification.userInfo.end()) {
                return;
            }
            const auto* characteristic = std::any_cast<std::shared_ptr<BleCharacteristic>>(&found->second);
            if (!characteristic || !*characteristic) {
                return;
            }
            // The error is optional in the notification: a missing entry, or one of another type,
            // counts as none.
            std::optional<platform::Error> error;
            if (auto entry = notification.userInfo.find("error"); entry != notification.userInfo.end()) {
                if (const auto* value = std::any_cast<platform::Error>(&entry->second)) {
                    error = *value;
                }
            }
            self->updated(*characteristic, error);
        });
}

// Routes one value, and the first match wins: the request in flight if it awaits an answer on this
// characteristic, then the receive buffer, then onNewData(). An answer to a request therefore does
// not also enter the buffer here; takeArrival() gives it to the request first.
void BLETransport::updated(const std::shared_ptr<BleCharacteristic>& characteristic,
                           const std::optional<platform::Error>& error) {
    const auto& value = characteristic->value();
    auto head = std::dynamic_pointer_cast<BLESendDataRequest>(currentRequest());
    // Compares the objects, not their UUIDs. If the request's characteristic has expired, lock()
    // gives null and the value takes the ordinary path.
    const bool forHead = head && head->awaitsAnswer() && head->rxCh.lock() == characteristic;
    // The answer to a masked request echoes its secret, so only its size is
    // logged.
    logArrival(value ? value->size() : 0, [&] {
        std::string shown = "-";
        if (value) {
            shown = forHead && head->isMasked() ? "<" + std::to_string(value->size()) + " bytes>" : logQuoteHex(*value);
        }
        return "[tovo] [DATA] data: " + shown + ", err: " + errorText(error) + ", characteristics " +
               describe(*characteristic);
    });
    if (forHead) {
        // An error finishes the request even if the characteristic still has a value. With neither
        // a value nor an error nothing happens, and the request goes on waiting.
        if (!error && value) {
            takeArrival(*value, head);
        } else if (error) {
            log("[tovo] Failed: err: " + errorText(error));
            head->finish(*error);
        }
        return;
    }
    // The buffer is changed under its own lock. A sync onto the receive
    // queue would run the same code on this same thread, adding only the
    // hand-off of the queue's turn to a pool thread and back: two thread
    // switches per notification.
    if (characteristic == receiveCharacteristic_) {
        if (error) {
            log("[tovo] Err: " + error->localizedDescription());
            size_t dropped = 0;
            // The buffer starts anew after an error, so bytes from before the gap are not joined
            // to those that come after it. The callback returns the new content and notes the old
            // size within the same change.
            updateReceivedData([&dropped](Data buffer) {
                dropped = buffer.size();
                return Data();
            });
            if (dropped > 0) {
                log("[tovo] dropped " + std::to_string(dropped) + " received bytes with the notification error");
            }
            if (auto device = delegate()) {
                BLETransportHooks::shared()->postFailure(*error, device);
            }
        } else if (value) {
            takeArrival(*value, nullptr);
            // Where a notification is a whole message, it is delivered at once instead of waiting
            // in the buffer for more bytes.
            if (notificationIsOneMessage()) {
                deliverReceived();
            }
        }
        return;
    }
    // Bounded with the arrivals' own lines: a device that floods another
    // characteristic must not fill the log either.
    logWhileQuoting([] { return std::string("[tovo] data from unknown charac"); });
    onNewData(characteristic, error);
}

// The single step through which updated() passes good values on, with a request or, when `head` is
// null, without one.
void BLETransport::takeArrival(const Data& value, const std::shared_ptr<SendDataRequest>& head) {
    if (head) {
        offer(head, value);
    } else {
        didReceive(value);
    }
}

// Handles values that belong neither to a waiting request nor to the receive characteristic. This
// version only logs them and leaves the buffer and the requests as they are.
void BLETransport::onNewData(const std::shared_ptr<BleCharacteristic>& characteristic,
                             const std::optional<platform::Error>& error) {
    const auto& value = characteristic->value();
    logLazily([&] {
        return "[tovo] [Read?] characteristics " + describe(*characteristic) + ", data: " +
               (value ? logQuoteHex(*value) : std::string("-")) + ", err: " + errorText(error);
    });
}

// The state turns disconnected before the peripheral has answered, so it does not show connected
// while the link is going down. The observers go before the peripheral is told, so that values
// arriving late no longer reach updated(). The completion may be empty; otherwise it gets the
// peripheral's own result.
void BLETransport::disconnect(Completion complete) {
    endUnquotedArrivals();
    setState(ConnectionState::disconnected);
    stopBatteryClient();
    observePeripheral(false);
    peripheral_->disconnect([complete](platform::Result<void> result) {
        if (complete) {
            complete(result);
        }
    });
}

// Takes the link down without reporting back: the state is final as soon as this returns, and
// there is no completion to wait for. Polling and observers stop before the peripheral is told, in
// the same order as in disconnect().
void BLETransport::cancelConnection() {
    setState(ConnectionState::disconnected);
    stopBatteryClient();
    observePeripheral(false);
    peripheral_->cancelConnection();
}

}  // namespace tovo
