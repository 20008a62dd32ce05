/*
 * Plays the accessory's side of a session over a file descriptor borrowed from the simulated
 * stack. Construction attaches the accessory; pump() then drains what the host wrote and hands it
 * to receivedBytes(), whose override may answer through send().
 */
#include "Tovo/Peers/Accessory/AccessoryPeer.hpp"

#include "Platform/AccessoryStack/SimulatedAccessoryStack.hpp"
#include "Tovo/Peers/Scripted/WriteToHost.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace tovo::peers {

AccessoryPeer::AccessoryPeer(std::shared_ptr<platform::SimulatedAccessoryStack> stack, platform::Accessory accessory)
    : stack_(std::move(stack)), accessory_(std::move(accessory)) {
    stack_->attach(accessory_);
}

// Looked up on each call, since a session may open or close between calls. Non-blocking mode lets
// the read loop in pump() end once the descriptor is drained.
int AccessoryPeer::farEnd() const {
    const int fd = stack_->farEnd(accessory_.connectionId);
    if (fd >= 0) {
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    }
    return fd;
}

bool AccessoryPeer::pump() {
    const int fd = farEnd();
    if (fd < 0) {
        return false;
    }
    platform::Data fresh;
    uint8_t buffer[4096];
    for (;;) {
        const auto count = ::read(fd, buffer, sizeof buffer);
        if (count > 0) {
            fresh.append(buffer, static_cast<size_t>(count));
            continue;
        }
        if (count < 0 && errno == EINTR) {
            continue;
        }
        break;
    }
    if (!fresh.empty()) {
        // Stored before the hook runs, so an override that looks at received() already finds these
        // bytes there.
        received_.append(fresh);
        receivedBytes(fresh);
    }
    return true;
}

bool AccessoryPeer::send(const platform::Data& bytes) {
    const int fd = farEnd();
    return fd >= 0 && writeToHost(fd, bytes);
}

}  // namespace tovo::peers
