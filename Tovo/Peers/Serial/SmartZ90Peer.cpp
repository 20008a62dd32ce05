/*
 * Splits the host's bytes into commands and answers each completed one. On the wire, the serial
 * peer's thread runs hear(), which writes back what receive() returns; a caller without a wire
 * uses receive() directly. Both paths share the partial command and the command log under one
 * mutex.
 */
#include "Tovo/Peers/Serial/SmartZ90Peer.hpp"

#include <chrono>

namespace tovo::peers {

using platform::Data;

SmartZ90Peer::SmartZ90Peer() {
    // Done in the body, once all members exist, since the reader thread may call hear() at once.
    pty_.listen([this](SerialScannerPeer&, const Data& bytes) { hear(bytes); });
}

void SmartZ90Peer::hear(const Data& bytes) {
    for (const auto& answer : receive(bytes)) {
        pty_.write(answer);
    }
}

std::vector<Data> SmartZ90Peer::receive(const Data& bytes) {
    size_t complete = 0;
    {
        std::lock_guard lock(mutex_);
        for (const uint8_t byte : bytes) {
            // ESC drops any unfinished text and CR completes a command, so 1B 41 42 0D logs "AB".
            // The text is kept between calls, so a command may arrive split.
            if (byte == 0x1B) {
                partial_.clear();
            } else if (byte == 0x0D) {
                commands_.push_back(partial_);
                partial_.clear();
                ++complete;
            } else {
                partial_.push_back(static_cast<char>(byte));
            }
        }
    }
    changed_.notify_all();
    std::vector<Data> answers;
    for (size_t index = 0; index < complete; ++index) {
        Data answer{refuse ? uint8_t{0x15} : uint8_t{0x06}};
        // Only an ACK carries the extra bytes; a NAK goes out alone.
        if (!refuse) {
            answer.append(afterAcknowledgement);
        }
        answers.push_back(std::move(answer));
    }
    return answers;
}

std::vector<std::string> SmartZ90Peer::commands() const {
    std::lock_guard lock(mutex_);
    return commands_;
}

bool SmartZ90Peer::waitForCommands(size_t count, double limitSeconds) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::duration<double>(limitSeconds),
                             [&] { return commands_.size() >= count; });
}

}  // namespace tovo::peers
