#pragma once

#include <cstdint>
#include <string>

namespace platform {

// An open session with an accessory for one protocol: a pair of byte streams
// given as descriptors (-1 when the session has no such stream). The session
// owns its descriptors; takeInputFd()/takeOutputFd() hand one over.
class AccessorySession {
public:
    AccessorySession(uint32_t connectionId, std::string protocolString, int inputFd, int outputFd);
    ~AccessorySession();
    AccessorySession(const AccessorySession&) = delete;
    AccessorySession& operator=(const AccessorySession&) = delete;

    uint32_t connectionId() const { return connectionId_; }
    const std::string& protocolString() const { return protocolString_; }
    bool hasInputStream() const { return inputFd_ >= 0; }
    bool hasOutputStream() const { return outputFd_ >= 0; }
    int takeInputFd();
    int takeOutputFd();

    std::string debugDescription() const;

private:
    const uint32_t connectionId_;
    const std::string protocolString_;
    int inputFd_;
    int outputFd_;
};

} // namespace platform
