#include "Brindle/SerialTestLoop.hpp"

#include "Platform/Dispatch/Clock.hpp"
#include "Platform/Dispatch/DispatchQueue.hpp"
#include "Tovo/Sources/CarrowinDeviceManager.hpp"
#include "Tovo/Sources/Devices/Device.hpp"

namespace brindle {

void SerialTestLoop::start(std::shared_ptr<tovo::CarrowinDeviceManager> manager) {
    auto queue = platform::DispatchQueue::global(platform::QoS::background);
    queue->async([manager = std::move(manager), queue] {
        auto device = manager->connectedDevice(std::string(deviceName));
        if (!device) {
            return;
        }
        std::shared_ptr<SerialTestLoop> loop(new SerialTestLoop(device, queue, platform::Clock::current()->now()));
        loop->tick();
    });
}

SerialTestLoop::SerialTestLoop(std::shared_ptr<tovo::Device> device, std::shared_ptr<platform::DispatchQueue> queue,
                               double start)
    : device_(std::move(device)), queue_(std::move(queue)), start_(start) {}

void SerialTestLoop::tick() {
    if (platform::Clock::current()->now() - start_ >= duration ||
        device_->state() != tovo::ConnectionState::connected) {
        return;
    }
    // The next turn is booked before this one sends, so that whoever sees
    // the bytes knows the next turn is already on the clock.
    auto self = shared_from_this();
    queue_->asyncAfter(interval, [self] { self->tick(); });
    device_->send(platform::Data{0x47, 0x0D});
}

}  // namespace brindle
