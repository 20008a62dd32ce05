/*
 * Brings up a link and then its device, blocking the caller while the main queue runs so that both
 * completions can arrive. The first failure ends the sequence and is what the caller gets.
 */
#include "Tovo/Peers/Scripted/OpenAndConnect.hpp"

#include "Platform/Dispatch/DispatchTesting.hpp"
#include "Tovo/Sources/Devices/Device.hpp"

#include <optional>
#include <string>

namespace tovo::peers {

namespace dt = platform::testing;
using platform::Result;

namespace {

Result<void> failure(std::string text) {
    return std::unexpected(platform::Error("peer link", 0, std::move(text)));
}

}  // namespace

Result<void> openAndConnect(const std::shared_ptr<Transport>& link, const std::shared_ptr<Device>& device,
                            const std::function<void(double)>& advance, const std::function<void()>& pump) {
    if (!link || !device) {
        return failure("no link");
    }
    std::optional<Result<void>> opened;
    link->connect([&](Result<void> r) { opened = std::move(r); });
    if (!dt::runMainQueueUntil([&] { return opened.has_value(); })) {
        return failure("the link did not open");
    }
    if (!*opened) {
        return *opened;
    }
    std::optional<Result<void>> connected;
    device->connect([&](Result<void> r) { connected = std::move(r); });
    // At most 40 rounds. With a clock to move, each adds 0.5 s and gives the main queue up to 0.2
    // s, so 20 s of simulated time take at most about 8 s; without one, each round waits up to 1
    // s.
    for (int step = 0; step < 40 && !connected; ++step) {
        if (advance) {
            advance(0.5);
        }
        dt::runMainQueueUntil(
            [&] {
                if (pump) {
                    pump();
                }
                return connected.has_value();
            },
            advance ? 0.2 : 1.0);
    }
    return connected.value_or(failure("the device did not connect"));
}

}  // namespace tovo::peers
