/*
 * Stands in for a stack peripheral so that code which looks up attributes or switches
 * notifications can run without a stack. Lookups return what the test put into knownServices,
 * while a request yields a call id and triggers no delegate callback, so a caller that waits for
 * an answer gets none from here.
 */
#pragma once

#include "Platform/BleStack/BlePeripheral.hpp"
#include "Platform/BleStack/BleService.hpp"

#include <vector>

namespace kx::testing {

// A peripheral whose discovered attributes a test sets by hand; it records
// notification requests and answers nothing.
class FakePeripheral final : public platform::BlePeripheral {
public:
    // Keeps two states apart: no list at all, which is how it starts, and a list without entries.
    std::optional<std::vector<std::shared_ptr<platform::BleService>>> knownServices;
    // Holds one entry per call in call order, repeats included. The stored pointers keep the
    // characteristics alive as long as the fake.
    std::vector<std::pair<bool, std::shared_ptr<platform::BleCharacteristic>>> notifyCalls;

    // The same for each instance, so two fakes cannot be told apart by identifier.
    platform::BleUuid identifier() const override { return platform::BleUuid::from16(1); }
    std::optional<std::string> name() const override { return std::nullopt; }
    // Fixed, as nothing here connects; code that requires a connected peripheral will not get past
    // this state.
    platform::BlePeripheralState state() const override { return platform::BlePeripheralState::disconnected; }
    std::optional<std::vector<std::shared_ptr<platform::BleService>>> services() const override {
        return knownServices;
    }
    size_t maximumWriteValueLength(platform::BleWriteType) const override { return 20; }
    platform::BleCallId readRSSI() override { return nextCallId(); }
    platform::BleCallId discoverServices(const std::optional<std::vector<platform::BleUuid>>&) override {
        return nextCallId();
    }
    platform::BleCallId discoverIncludedServices(const std::optional<std::vector<platform::BleUuid>>&,
                                                 const std::shared_ptr<platform::BleService>&) override {
        return nextCallId();
    }
    platform::BleCallId discoverCharacteristics(const std::optional<std::vector<platform::BleUuid>>&,
                                                const std::shared_ptr<platform::BleService>&) override {
        return nextCallId();
    }
    platform::BleCallId discoverDescriptors(const std::shared_ptr<platform::BleCharacteristic>&) override {
        return nextCallId();
    }
    platform::BleCallId readValue(const std::shared_ptr<platform::BleCharacteristic>&) override { return nextCallId(); }
    platform::BleCallId readValue(const std::shared_ptr<platform::BleDescriptor>&) override { return nextCallId(); }
    platform::BleCallId writeValue(const platform::Data&, const std::shared_ptr<platform::BleCharacteristic>&,
                                   platform::BleWriteType) override {
        return nextCallId();
    }
    platform::BleCallId writeValue(const platform::Data&, const std::shared_ptr<platform::BleDescriptor>&) override {
        return nextCallId();
    }
    // The request is recorded but the characteristic itself is left untouched, so its own state
    // does not reflect the call.
    platform::BleCallId setNotifyValue(bool enabled,
                                       const std::shared_ptr<platform::BleCharacteristic>& characteristic) override {
        notifyCalls.emplace_back(enabled, characteristic);
        return nextCallId();
    }
};

} // namespace kx::testing
