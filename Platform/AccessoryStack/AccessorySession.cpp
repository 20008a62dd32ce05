/*
 * Manages the lifetime of a session's two descriptors: the destructor closes those still held, and
 * a descriptor that has been taken is the caller's to close.
 */
#include "Platform/AccessoryStack/AccessorySession.hpp"

#include <unistd.h>

#include <cstdio>
#include <utility>

namespace platform {

AccessorySession::AccessorySession(uint32_t connectionId, std::string protocolString, int inputFd, int outputFd)
    : connectionId_(connectionId), protocolString_(std::move(protocolString)), inputFd_(inputFd), outputFd_(outputFd) {}

AccessorySession::~AccessorySession() {
    if (inputFd_ >= 0) {
        ::close(inputFd_);
    }
    if (outputFd_ >= 0) {
        ::close(outputFd_);
    }
}

// Leaves -1 behind, so the destructor skips the descriptor, hasInputStream() turns false and a
// second call returns -1.
int AccessorySession::takeInputFd() { return std::exchange(inputFd_, -1); }

int AccessorySession::takeOutputFd() { return std::exchange(outputFd_, -1); }

std::string AccessorySession::debugDescription() const {
    char text[160];
    // snprintf() cuts the text to the buffer, so a long protocol string loses its end and the
    // closing bracket.
    std::snprintf(text, sizeof text, "<AccessorySession: %p, connectionID=%u, protocol=%s>",
                  static_cast<const void*>(this), connectionId_, protocolString_.c_str());
    return text;
}

} // namespace platform
