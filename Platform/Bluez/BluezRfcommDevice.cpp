/*
 * Answers questions about one BlueZ device object from the properties the bus holds for its path,
 * and starts or ends links to it. The stack is held weakly and locked at the start of each method,
 * and stays locked while a property pointer is read; with the stack gone the answers are empty,
 * false or not open.
 */
#include "Platform/Bluez/BluezRfcommDevice.hpp"

#include "Platform/Bluez/BluezBus.hpp"
#include "Platform/Bluez/BluezRfcommChannel.hpp"
#include "Platform/Bluez/BluezRfcommStack.hpp"
#include "Platform/RfcommStack/RfcommChannel.hpp"

#include <algorithm>
#include <cctype>

namespace platform {

std::string BluezRfcommDevice::addressString() const {
    auto stack = stack_.lock();
    auto* address = stack ? stack->bus().property(path_, BluezBus::deviceInterface, "Address") : nullptr;
    auto text = address ? address->asString().value_or("") : std::string();
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// An empty name counts as no name, so callers get either real text or nullopt.
std::optional<std::string> BluezRfcommDevice::name() const {
    auto stack = stack_.lock();
    auto* name = stack ? stack->bus().property(path_, BluezBus::deviceInterface, "Name") : nullptr;
    auto text = name ? name->asString() : std::nullopt;
    return text && !text->empty() ? text : std::nullopt;
}

std::optional<SdpServiceRecord> BluezRfcommDevice::serviceRecord(uint32_t uuid32) const {
    auto stack = stack_.lock();
    auto* uuids = stack ? stack->bus().property(path_, BluezBus::deviceInterface, "UUIDs") : nullptr;
    if (!uuids || !uuids->array()) {
        return std::nullopt;
    }
    char wanted[40];
    // The id fills the first group of the Bluetooth base UUID: 0x1101 gives
    // 00001101-0000-1000-8000-00805f9b34fb, 36 characters and a NUL in 40 bytes. It is lower case,
    // so each listed UUID is lowered before comparing.
    std::snprintf(wanted, sizeof wanted, "%08x-0000-1000-8000-00805f9b34fb", uuid32);
    for (const auto& uuid : *uuids->array()) {
        auto text = uuid.asString().value_or("");
        std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
        if (text == wanted) {
            return SdpServiceRecord{uint8_t{0}};
        }
    }
    return std::nullopt;
}

RfcommOpenResult BluezRfcommDevice::openRfcommChannelAsync(uint8_t channelId,
                                                           std::weak_ptr<RfcommChannelDelegate> delegate) {
    auto stack = stack_.lock();
    if (!stack || !stack->bus().isServiceRunning()) {
        return RfcommOpenResult{RfcommChannel::statusNotOpen, nullptr};
    }
    auto channel = std::make_shared<BluezRfcommChannel>(path_, channelId, std::move(delegate));
    // The stack keeps only weak references, so the open lapses unless the caller holds on to the
    // returned channel. The 0 below means started, not connected.
    stack->open(channel);
    return RfcommOpenResult{0, channel};
}

int32_t BluezRfcommDevice::closeConnection() {
    auto stack = stack_.lock();
    if (!stack || !isConnected()) {
        return 0;
    }
    // The reply is dropped, so 0 is returned before the outcome is known.
    stack->bus().call(path_, BluezBus::deviceInterface, "Disconnect", nullptr,
                      [](sd_bus_message*, const std::optional<BluezCallError>&) {});
    return 0;
}

bool BluezRfcommDevice::isConnected() const {
    auto stack = stack_.lock();
    auto* connected = stack ? stack->bus().property(path_, BluezBus::deviceInterface, "Connected") : nullptr;
    return connected && connected->asBool().value_or(false);
}

} // namespace platform
