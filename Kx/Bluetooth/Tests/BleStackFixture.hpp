#pragma once

#include "Platform/BleStack/BleTypes.hpp"
#include "Platform/BleStack/SimulatedGatt.hpp"
#include "Platform/Core/Error.hpp"
#include "Platform/Dispatch/DispatchTesting.hpp"

#include <functional>
#include <memory>
#include <ostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kx::testing {

// A remote device as the test bodies drive it. The simulated backend plays
// it in process; a real backend would drive a peer device through the same
// calls.
class BleTestDevice {
public:
    enum class ConnectBehaviour { accept, stayPending, fail };

    struct Write {
        platform::BleUuid characteristic;
        platform::Data value;
        platform::BleWriteType type;
    };

    virtual ~BleTestDevice() = default;
    virtual platform::BleUuid identifier() const = 0;
    virtual void setConnectBehaviour(ConnectBehaviour behaviour) = 0;
    virtual void setSilent(bool silent) = 0;
    virtual void setResponseDelay(double seconds) = 0;
    virtual void failNextWrite(platform::Error error) = 0;
    virtual void dropConnection(std::optional<platform::Error> error) = 0;
    virtual void notify(const platform::BleUuid& service, const platform::BleUuid& characteristic,
                        const platform::Data& value) = 0;
    virtual void setName(std::optional<std::string> name) = 0;
    virtual void setDescriptorValue(const platform::BleUuid& service, const platform::BleUuid& characteristic,
                                    const platform::BleUuid& descriptor, platform::Value value) = 0;
    virtual void modifyServices() = 0;
    virtual void setRssi(int rssi) = 0;
    virtual void advertise() = 0;
    virtual void setWriteHandler(std::function<void(BleTestDevice&, const Write&)> handler) = 0;
    virtual std::vector<Write> writes() const = 0;
    // How many link-layer connects the device has seen asked for.
    virtual size_t connectAttempts() const = 0;
    // How many requests of any GATT kind reached the device.
    virtual size_t gattRequests() const = 0;
    virtual size_t serviceDiscoveries() const = 0;
    virtual size_t cancelledConnections() const = 0;
};

// The Bluetooth LE stack under test, with time under the test's control.
class BleStackFixture {
public:
    virtual ~BleStackFixture() = default;
    virtual std::string name() const = 0;
    // Installs the stack and a manual clock; the radio starts in `initial`.
    virtual void setUp(platform::BleManagerState initial) = 0;
    virtual void tearDown() = 0;
    virtual void setRadioState(platform::BleManagerState state) = 0;
    virtual std::shared_ptr<BleTestDevice> addDevice(platform::SimulatedDeviceSpec spec) = 0;
    virtual void advance(double seconds) = 0;
    // Runs everything that is due without moving the clock.
    virtual void settle() { platform::testing::drainMainQueue(); }
    // Why this stack cannot play the named test body; none when it can.
    virtual std::optional<std::string> cannotRun(std::string_view /*testName*/) const { return std::nullopt; }
};

// A stack the test bodies can run against.
struct BleStackKind {
    std::string name;
    std::function<std::unique_ptr<BleStackFixture>()> make;
    friend void PrintTo(const BleStackKind& kind, std::ostream* os) { *os << kind.name; }
};

std::unique_ptr<BleStackFixture> makeSimulatedStackFixture();
// BlueZ over a private bus, with the scripted org.bluez playing the devices.
std::unique_ptr<BleStackFixture> makeBluezStackFixture();

} // namespace kx::testing
