#pragma once

#include "Platform/RfcommStack/RfcommStack.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

struct sd_bus_message;
struct sd_bus_slot;

namespace platform {

class BluezBus;
class BluezRfcommChannel;
class BluezRfcommDevice;

// Serial-profile links through BlueZ. D-Bus does not show a device's RFCOMM
// channel, so a link opens as a client profile: the stack registers itself
// for the serial port UUID, asks the device to connect that profile, and
// BlueZ hands over the connected socket.
class BluezRfcommStack final : public RfcommStack, public std::enable_shared_from_this<BluezRfcommStack> {
public:
    static constexpr const char* serialPortUuid = "00001101-0000-1000-8000-00805f9b34fb";
    static constexpr const char* profilePath = "/org/brindle/bluez/serial";

    static std::shared_ptr<BluezRfcommStack> create(std::shared_ptr<BluezBus> bus);
    ~BluezRfcommStack() override;

    // Paired devices that offer the serial port profile.
    std::vector<std::shared_ptr<RfcommDevice>> pairedDevices() const override;

    BluezBus& bus() const { return *bus_; }
    // Starts opening the channel's device; the channel hears the outcome.
    void open(const std::shared_ptr<BluezRfcommChannel>& channel);
    // BlueZ's error name as the platform's I/O return code.
    static int32_t statusForError(const std::string& name, const std::string& message);
    static int32_t statusForErrno(int error);

private:
    struct Callbacks;
    explicit BluezRfcommStack(std::shared_ptr<BluezBus> bus) : bus_(std::move(bus)) {}
    void start();
    void withProfile(std::function<void(bool registered)> next);
    void connectProfile(const std::shared_ptr<BluezRfcommChannel>& channel);
    int newConnection(sd_bus_message* message);
    int requestDisconnection(sd_bus_message* message);

    std::shared_ptr<BluezBus> bus_;
    sd_bus_slot* profileSlot_ = nullptr;
    uint64_t listener_ = 0;
    bool registered_ = false;
    bool registering_ = false;
    std::vector<std::function<void(bool)>> waitingForProfile_;
    mutable std::map<std::string, std::shared_ptr<BluezRfcommDevice>, std::less<>> devices_;
    std::map<std::string, std::weak_ptr<BluezRfcommChannel>, std::less<>> opening_;
    std::map<std::string, std::weak_ptr<BluezRfcommChannel>, std::less<>> open_;
};

} // namespace platform
