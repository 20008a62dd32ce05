#pragma once

#include <memory>

namespace platform {
class DispatchQueue;
}
namespace tovo {
class CarrowinDeviceManager;
class Device;
}  // namespace tovo

namespace brindle {

// The developer menu's serial test: sends "G" and a carriage return to the
// connected device named "usbserial" every half second, for 30 seconds or
// until the device leaves the connected state, on a background queue.
class SerialTestLoop : public std::enable_shared_from_this<SerialTestLoop> {
public:
    static constexpr const char* deviceName = "usbserial";
    static constexpr double duration = 30.0;
    static constexpr double interval = 0.5;

    // Does nothing when no such device is connected.
    static void start(std::shared_ptr<tovo::CarrowinDeviceManager> manager);

private:
    SerialTestLoop(std::shared_ptr<tovo::Device> device, std::shared_ptr<platform::DispatchQueue> queue, double start);
    void tick();

    std::shared_ptr<tovo::Device> device_;
    std::shared_ptr<platform::DispatchQueue> queue_;
    double start_;
};

}  // namespace brindle
