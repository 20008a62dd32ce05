/*
 * Holds the last battery readings of one peripheral and the timers that refresh them. create()
 * fills the characteristic pointers before it hands the client over, start() polls those that are
 * set, and the readings land in the public percentage and power state, where the owner picks them
 * up.
 */
#pragma once

#include "Platform/Core/Data.hpp"
#include "Tovo/Sources/Transports/BatteryPowerState.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kx {
class Peripheral;
}

namespace platform {
class BleCharacteristic;
class TimerSource;
}  // namespace platform

namespace tovo {

class TransportDelegate;

// Reads the Battery Service (0x180F) of one peripheral: a first read half a
// second after start(), then a poll every batteryPollTimeout seconds. Each
// good reading updates the values and tells the delegate. Main queue.
class BLEBatteryClient : public std::enable_shared_from_this<BLEBatteryClient> {
public:
    static constexpr std::string_view serviceUUID = "0000180f-0000-1000-8000-00805f9b34fb";
    static constexpr std::string_view levelUUID = "00002a19-0000-1000-8000-00805f9b34fb";
    static constexpr std::string_view powerStateUUID = "00002a1a-0000-1000-8000-00805f9b34fb";
    static constexpr std::string_view levelStateUUID = "00002a1b-0000-1000-8000-00805f9b34fb";

    using Parse = std::function<void(BLEBatteryClient&, const platform::Data&)>;

    // Completes once: with a client when any battery characteristic exists.
    static void create(const std::shared_ptr<kx::Peripheral>& peripheral, std::weak_ptr<TransportDelegate> delegate,
                       std::function<void(std::shared_ptr<BLEBatteryClient>)> complete);
    BLEBatteryClient(std::weak_ptr<kx::Peripheral> peripheral, std::weak_ptr<TransportDelegate> delegate);
    virtual ~BLEBatteryClient();
    BLEBatteryClient(const BLEBatteryClient&) = delete;
    BLEBatteryClient& operator=(const BLEBatteryClient&) = delete;

    virtual void readBattery(const std::shared_ptr<platform::BleCharacteristic>& characteristic, std::string label,
                             Parse parse);
    virtual void start();
    virtual void stop();

    // Each of the three stays null when the peripheral lacks it, and readBattery() then does
    // nothing.
    std::shared_ptr<platform::BleCharacteristic> batteryLevelCharac;
    std::shared_ptr<platform::BleCharacteristic> batteryPowerStateCharac;
    std::shared_ptr<platform::BleCharacteristic> batteryLevelStateCharac;
    // -1 until a level has been read, then the first byte of the latest level value.
    int64_t batteryPercentage = -1;
    // Null until a reading carries one: the power state characteristic, or a level value of two or
    // more bytes.
    std::shared_ptr<BatteryPowerState> batteryPowerState;
    // Set by the owner. start() and stop() neither check nor change it.
    bool enabled = false;

    bool isStarted() const { return isStarted_; }
    size_t timerCount() const { return timers_.size(); }
    std::shared_ptr<TransportDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<TransportDelegate> delegate) { delegate_ = std::move(delegate); }

private:
    void read(const std::shared_ptr<platform::BleCharacteristic>& characteristic, const std::string& label,
              const Parse& parse);

    // start() only queues the making of these, so timerCount() can still be 0 right after it.
    std::vector<std::shared_ptr<platform::TimerSource>> timers_;
    bool isStarted_ = false;
    std::weak_ptr<TransportDelegate> delegate_;
    // Held weakly: once the peripheral is gone, read() returns without a reading.
    std::weak_ptr<kx::Peripheral> peripheral_;
};

}  // namespace tovo
