#include "Platform/Bluez/BluezBackends.hpp"

#include "Kx/SimpleLogger/SimpleLogger.hpp"
#include "Platform/BleStack/BleStack.hpp"
#include "Platform/Bluez/BluezBleStack.hpp"
#include "Platform/Bluez/BluezBus.hpp"
#include "Platform/Bluez/BluezRfcommStack.hpp"
#include "Platform/RfcommStack/RfcommStack.hpp"

namespace platform {

std::shared_ptr<BluezBus> BluezBackends::install(const std::string& busAddress) {
    auto bus = BluezBus::open(busAddress);
    if (!bus || !bus->isServiceRunning() || !bus->adapterPath()) {
        kx::kxlog(bus && bus->isServiceRunning()
                      ? "[BlueZ] no Bluetooth adapter; the simulated Bluetooth stacks stay"
                      : "[BlueZ] bluetoothd not running; the simulated Bluetooth stacks stay",
                  __FILE__, "BluezBackends", __LINE__);
        return nullptr;
    }
    BleStack::setCurrent(std::make_shared<BluezBleStack>(bus));
    RfcommStack::setCurrent(BluezRfcommStack::create(bus));
    kx::kxlog("[BlueZ] Bluetooth through BlueZ on " + *bus->adapterPath(), __FILE__, "BluezBackends", __LINE__);
    return bus;
}

} // namespace platform
