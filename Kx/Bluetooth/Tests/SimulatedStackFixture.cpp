/*
 * Adapts a simulated Bluetooth stack to the backend-neutral fixture and device interfaces, so
 * tests written against those interfaces can run without touching the simulator's own types. The
 * fixture installs a simulated world as the process's current stack and pairs it with a manual
 * clock that tests move forward themselves. Devices added through it come back in a thin wrapper
 * that forwards scripted behaviour to the simulated device and reads recorded calls back for
 * assertions. setUp must run before any other fixture call except name, because the world and
 * clock exist only between setUp and tearDown.
 */
#include "Kx/Bluetooth/Tests/BleStackFixture.hpp"

#include "Platform/BleStack/BleStack.hpp"
#include "Platform/BleStack/SimulatedBleWorld.hpp"
#include "Platform/BleStack/SimulatedDevice.hpp"
#include "Platform/Dispatch/DispatchTesting.hpp"

namespace kx::testing {
namespace {

using platform::SimulatedDevice;

class SimulatedTestDevice final : public BleTestDevice {
public:
    explicit SimulatedTestDevice(std::shared_ptr<SimulatedDevice> device) : device_(std::move(device)) {}

    platform::BleUuid identifier() const override { return device_->identifier(); }
    // Translates the interface's enum case by case instead of casting, so the two enums need not
    // share numeric values. With no default label, a newly added enumerator can trigger a compiler
    // warning here, but until it is mapped it would leave the device's behaviour unchanged.
    void setConnectBehaviour(ConnectBehaviour behaviour) override {
        switch (behaviour) {
        case ConnectBehaviour::accept:
            device_->setConnectBehaviour(SimulatedDevice::ConnectBehaviour::accept);
            break;
        case ConnectBehaviour::stayPending:
            device_->setConnectBehaviour(SimulatedDevice::ConnectBehaviour::stayPending);
            break;
        case ConnectBehaviour::fail:
            device_->setConnectBehaviour(SimulatedDevice::ConnectBehaviour::fail);
            break;
        }
    }
    void setSilent(bool silent) override { device_->setSilent(silent); }
    void setResponseDelay(double seconds) override { device_->setResponseDelay(seconds); }
    void failNextWrite(platform::Error error) override { device_->failNextWrite(std::move(error)); }
    void dropConnection(std::optional<platform::Error> error) override { device_->dropConnection(std::move(error)); }
    void notify(const platform::BleUuid& service, const platform::BleUuid& characteristic,
                const platform::Data& value) override {
        device_->notify(service, characteristic, value);
    }
    void setName(std::optional<std::string> name) override { device_->setName(std::move(name)); }
    void setDescriptorValue(const platform::BleUuid& service, const platform::BleUuid& characteristic,
                            const platform::BleUuid& descriptor, platform::Value value) override {
        device_->setDescriptorValue(service, characteristic, descriptor, std::move(value));
    }
    void modifyServices() override { device_->modifyServices(); }
    void setRssi(int rssi) override { device_->setRssi(rssi); }
    void advertise() override { device_->advertise(); }
    void setWriteHandler(std::function<void(BleTestDevice&, const Write&)> handler) override {
        // The lambda captures this so the handler receives the wrapper rather than the simulator's
        // device. The wrapper must therefore outlive any write that can still reach this handler.
        device_->setWriteHandler([this, handler](SimulatedDevice&, const SimulatedDevice::Write& write) {
            handler(*this, Write{write.characteristic, write.value, write.type});
        });
    }
    // Builds a fresh list converted to the interface's Write type, so a returned list does not
    // grow when later writes are recorded.
    std::vector<Write> writes() const override {
        std::vector<Write> list;
        for (const auto& write : device_->writes()) {
            list.push_back(Write{write.characteristic, write.value, write.type});
        }
        return list;
    }
    size_t connectAttempts() const override { return device_->callCount(SimulatedDevice::Call::connect); }
    // Sums the recorded calls made over an established link; connect and cancelConnection are left
    // out. One connect, one discoverServices and two readCharacteristic calls give 3. Service
    // discoveries counted here also appear in serviceDiscoveries, so the two results must not be
    // added together.
    size_t gattRequests() const override {
        size_t total = 0;
        for (auto call : {SimulatedDevice::Call::readRSSI, SimulatedDevice::Call::discoverServices,
                          SimulatedDevice::Call::discoverIncludedServices, SimulatedDevice::Call::discoverCharacteristics,
                          SimulatedDevice::Call::discoverDescriptors, SimulatedDevice::Call::readCharacteristic,
                          SimulatedDevice::Call::readDescriptor, SimulatedDevice::Call::writeCharacteristic,
                          SimulatedDevice::Call::writeDescriptor, SimulatedDevice::Call::setNotify}) {
            total += device_->callCount(call);
        }
        return total;
    }
    size_t serviceDiscoveries() const override {
        return device_->callCount(SimulatedDevice::Call::discoverServices);
    }
    size_t cancelledConnections() const override {
        return device_->callCount(SimulatedDevice::Call::cancelConnection);
    }

private:
    // Shared ownership keeps the device usable through this wrapper even after the fixture
    // releases its world.
    std::shared_ptr<SimulatedDevice> device_;
};

class SimulatedStackFixture final : public BleStackFixture {
public:
    std::string name() const override { return "Simulated"; }
    void setUp(platform::BleManagerState initial) override {
        // The clock scope is created first, so it is already in place when the world is built.
        clock_ = std::make_unique<platform::testing::ManualClockScope>();
        world_ = platform::SimulatedBleWorld::create(initial);
        platform::BleStack::setCurrent(world_);
    }
    void tearDown() override {
        // Queued main-queue work runs while the world is still installed and the clock still
        // exists. The rest undoes setUp in reverse: uninstall the stack, drop the fixture's
        // reference to the world, then end the clock scope.
        platform::testing::drainMainQueue();
        platform::BleStack::setCurrent(nullptr);
        world_.reset();
        clock_.reset();
    }
    void setRadioState(platform::BleManagerState state) override { world_->setState(state); }
    std::shared_ptr<BleTestDevice> addDevice(platform::SimulatedDeviceSpec spec) override {
        // Each call creates a new wrapper around the device the world returns.
        return std::make_shared<SimulatedTestDevice>(world_->addDevice(std::move(spec)));
    }
    void advance(double seconds) override { clock_->advance(seconds); }

private:
    std::unique_ptr<platform::testing::ManualClockScope> clock_;
    std::shared_ptr<platform::SimulatedBleWorld> world_;
};

} // namespace

std::unique_ptr<BleStackFixture> makeSimulatedStackFixture() {
    return std::make_unique<SimulatedStackFixture>();
}

} // namespace kx::testing
