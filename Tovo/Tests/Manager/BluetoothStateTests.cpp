#include "Tovo/Tests/Manager/ManagerFixture.hpp"

#include "Kx/Bluetooth/Central.hpp"
#include "Platform/BleStack/BleStack.hpp"
#include "Platform/BleStack/SimulatedBleWorld.hpp"
#include "Platform/Dispatch/DispatchQueue.hpp"

namespace tovo::testing {
namespace {

class BluetoothStateTest : public ManagerFixture {
protected:
    void SetUp() override {
        ManagerFixture::SetUp();
        platform::BleStack::setCurrent(world);
        kx::Central::setSharedInstanceWith(std::nullopt, platform::DispatchQueue::main());
    }

    void TearDown() override {
        ManagerFixture::TearDown();
        platform::BleStack::setCurrent(nullptr);
        kx::Central::setSharedInstanceWith(std::nullopt, platform::DispatchQueue::main());
    }

    std::shared_ptr<platform::SimulatedBleWorld> world =
        platform::SimulatedBleWorld::create(platform::BleManagerState::poweredOff);
};

TEST_F(BluetoothStateTest, FollowsTheSharedCentral) {
    platform::testing::drainMainQueue();
    EXPECT_EQ(manager->currentBluetoothState(), platform::BleManagerState::poweredOff);
    world->powerOn();
    EXPECT_TRUE(platform::testing::runMainQueueUntil(
        [&] { return manager->currentBluetoothState() == platform::BleManagerState::poweredOn; }));
}

}  // namespace
}  // namespace tovo::testing
