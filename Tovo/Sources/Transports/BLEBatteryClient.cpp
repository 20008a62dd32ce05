/*
 * Finds the battery characteristics of a peripheral one after another, then reads them shortly
 * after the start and again on repeating timers. create() hands over a client if at least one
 * characteristic was found. start() pairs each of them with a function that parses its value, and
 * read() runs that function on a good reading before it tells the delegate. Timers and read
 * completions hold the client weakly, so polling does not keep it alive.
 */
#include "Tovo/Sources/Transports/BLEBatteryClient.hpp"

#include "Kx/Bluetooth/Peripheral.hpp"
#include "Kx/CarrowinFoundation/DispatchHelpers.hpp"
#include "Platform/BleStack/BleCharacteristic.hpp"
#include "Platform/Dispatch/DispatchQueue.hpp"
#include "Platform/Dispatch/TimerSource.hpp"
#include "Tovo/Sources/Devices/Device.hpp"
#include "Tovo/Sources/Transports/BLETransport.hpp"
#include "Tovo/Sources/Transports/BLETransportHooks.hpp"
#include "Tovo/Sources/Transports/TransportDelegate.hpp"
#include "Tovo/Sources/Util/TovoLog.hpp"

namespace tovo {

using platform::Data;
using CharacteristicSlot = std::shared_ptr<platform::BleCharacteristic> BLEBatteryClient::*;

namespace {

// One step of the search: the UUID to ask for, the log prefix and the member that receives the
// characteristic. The member pointer lets the same code fill three different fields.
struct Discovery {
    std::string_view uuid;
    const char* label;
    CharacteristicSlot slot;
};

const Discovery discoveries[] = {
    {BLEBatteryClient::levelUUID, "[tovo] [BATT] level discovered: ", &BLEBatteryClient::batteryLevelCharac},
    {BLEBatteryClient::levelStateUUID, "[tovo] [BATT] level state discovered: ",
     &BLEBatteryClient::batteryLevelStateCharac},
    {BLEBatteryClient::powerStateUUID, "[tovo] [BATT] power state discovered: ",
     &BLEBatteryClient::batteryPowerStateCharac},
};

// Asks for one characteristic and calls itself from the completion with the next index, so the
// requests run one at a time. A failed or empty result leaves its slot null and the search goes
// on. `found` is shared because the callbacks outlive this call; after the last step it decides
// between the client and null.
void discoverFrom(size_t index, std::shared_ptr<kx::Peripheral> peripheral, std::shared_ptr<BLEBatteryClient> client,
                  std::shared_ptr<bool> found, std::function<void(std::shared_ptr<BLEBatteryClient>)> complete) {
    if (index >= std::size(discoveries)) {
        complete(*found ? client : nullptr);
        return;
    }
    const auto& step = discoveries[index];
    peripheral->discoverCharacteristics(
        kx::CBUUIDConvertibles{kx::CBUUIDConvertible(step.uuid)}, kx::CBUUIDConvertible(BLEBatteryClient::serviceUUID),
        [index, peripheral, client, found, complete](platform::Result<kx::Characteristics> result) {
            const auto& step = discoveries[index];
            if (result && !result->empty()) {
                log(step.label + describe(*result));
                (*client).*step.slot = result->front();
                *found = true;
            }
            discoverFrom(index + 1, peripheral, client, found, complete);
        });
}

}  // namespace

void BLEBatteryClient::create(const std::shared_ptr<kx::Peripheral>& peripheral,
                              std::weak_ptr<TransportDelegate> delegate,
                              std::function<void(std::shared_ptr<BLEBatteryClient>)> complete) {
    auto client = std::make_shared<BLEBatteryClient>(peripheral, std::move(delegate));
    discoverFrom(0, peripheral, client, std::make_shared<bool>(false), std::move(complete));
}

BLEBatteryClient::BLEBatteryClient(std::weak_ptr<kx::Peripheral> peripheral, std::weak_ptr<TransportDelegate> delegate)
    : delegate_(std::move(delegate)), peripheral_(std::move(peripheral)) {}

BLEBatteryClient::~BLEBatteryClient() {
    // The handlers refer to the client weakly, so it can be destroyed while timers are still
    // scheduled.
    for (const auto& timer : timers_) {
        timer->cancel();
    }
}

void BLEBatteryClient::start() {
    if (isStarted_) {
        return;
    }
    isStarted_ = true;
    // read() drops empty values before it calls these functions, which is why byte 0 is taken
    // without a check. Example: the bytes 100 and 1 give 100 percent and a power state built from
    // 1, while the single byte 100 leaves the power state as it was.
    readBattery(batteryLevelCharac, "level", [](BLEBatteryClient& client, const Data& value) {
        client.batteryPercentage = value[0];
        if (value.size() >= 2) {
            client.batteryPowerState = std::make_shared<BatteryPowerState>(value[1]);
        }
    });
    readBattery(batteryLevelStateCharac, "level state",
                [](BLEBatteryClient& client, const Data& value) { client.batteryPercentage = value[0]; });
    readBattery(batteryPowerStateCharac, "power state", [](BLEBatteryClient& client, const Data& value) {
        client.batteryPowerState = std::make_shared<BatteryPowerState>(value[0]);
    });
}

void BLEBatteryClient::stop() {
    for (const auto& timer : timers_) {
        timer->cancel();
    }
    timers_.clear();
    // With the flag cleared start() can run again, and a timer set-up that finds it cleared when
    // its turn comes gives up.
    isStarted_ = false;
}

void BLEBatteryClient::readBattery(const std::shared_ptr<platform::BleCharacteristic>& characteristic,
                                   std::string label, Parse parse) {
    if (!characteristic) {
        return;
    }
    // The first read holds the client until it has run.
    auto self = shared_from_this();
    carrowin::after(0.5, [self, characteristic, label, parse] { self->read(characteristic, label, parse); });
    std::weak_ptr<BLEBatteryClient> weakSelf = self;
    const double interval = BLETransportHooks::shared()->batteryPollTimeout();
    // The timer is made in a later turn of the main queue. The client may be gone or stopped by
    // then, so both are checked again.
    platform::DispatchQueue::main()->async([weakSelf, characteristic, label, parse, interval] {
        auto self = weakSelf.lock();
        if (!self || !self->isStarted_) {
            return;
        }
        auto timer = platform::TimerSource::create(platform::DispatchQueue::main());
        timer->schedule(interval, interval);
        // The client owns the timer and the timer owns this handler, so a strong capture would be
        // a cycle and the destructor would not run.
        timer->setEventHandler([weakSelf, characteristic, label, parse] {
            if (auto client = weakSelf.lock()) {
                client->read(characteristic, label, parse);
            }
        });
        timer->resume();
        self->timers_.push_back(std::move(timer));
    });
}

void BLEBatteryClient::read(const std::shared_ptr<platform::BleCharacteristic>& characteristic,
                            const std::string& label, const Parse& parse) {
    auto peripheral = peripheral_.lock();
    if (!peripheral) {
        return;
    }
    std::weak_ptr<BLEBatteryClient> weakSelf = weak_from_this();
    peripheral->readValue(characteristic, [weakSelf, label, parse](platform::Result<Data> result) {
        auto self = weakSelf.lock();
        // A failed or empty reading keeps the last values and tells the delegate nothing.
        if (!self || !result || result->empty()) {
            return;
        }
        auto delegate = self->delegate_.lock();
        std::string delegateText = "nil";
        if (auto device = std::dynamic_pointer_cast<Device>(delegate)) {
            delegateText = device->description();
        } else if (delegate) {
            delegateText = "TransportDelegate";
        }
        log("[tovo] [BATT] " + label + ": " + std::to_string((*result)[0]) + ", data: '" + logQuoteHex(*result) +
            "', delegate: " + delegateText);
        // The values change before the delegate is told, so what it reads from the client during
        // that call is the new state.
        parse(*self, *result);
        if (delegate) {
            delegate->transportDidUpdateBattery();
        }
    });
}

}  // namespace tovo
