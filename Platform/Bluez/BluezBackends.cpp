#include "Platform/Bluez/BluezBackends.hpp"

#include "Platform/BleStack/BleStack.hpp"
#include "Platform/Bluez/BluezBleStack.hpp"
#include "Platform/Bluez/BluezBus.hpp"
#include "Platform/Bluez/BluezRfcommStack.hpp"
#include "Platform/RfcommStack/RfcommStack.hpp"

namespace platform {

namespace bluez_backends_detail {
namespace {

std::string& chosenLine() {
    static std::string line;
    return line;
}

} // namespace
} // namespace bluez_backends_detail

std::shared_ptr<BluezBus> BluezBackends::install(const std::string& busAddress) {
    auto& line = bluez_backends_detail::chosenLine();
    auto bus = BluezBus::open(busAddress);
    if (!bus || !bus->isServiceRunning() || !bus->adapterPath()) {
        line = bus && bus->isServiceRunning()
                   ? "[BlueZ] no Bluetooth adapter; the simulated Bluetooth stacks stay"
                   : "[BlueZ] bluetoothd not running; the simulated Bluetooth stacks stay";
        return nullptr;
    }
    BleStack::setCurrent(std::make_shared<BluezBleStack>(bus));
    RfcommStack::setCurrent(BluezRfcommStack::create(bus));
    line = "[BlueZ] Bluetooth through BlueZ on " + *bus->adapterPath();
    return bus;
}

std::string BluezBackends::stackLine() { return bluez_backends_detail::chosenLine(); }

} // namespace platform
