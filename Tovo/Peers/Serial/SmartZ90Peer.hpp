#pragma once

#include "Platform/Core/Data.hpp"
#include "Tovo/Peers/Serial/SerialScannerPeer.hpp"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace tovo::peers {

// A Smart Z90 reader on a pseudo-terminal: it acknowledges every escape
// command with ACK (06), or refuses it with NAK (15) while `refuse` is set,
// and types its readings as CR-ended lines.
class SmartZ90Peer {
public:
    SmartZ90Peer();

    const std::string& slavePath() const { return pty_.slavePath(); }

    // Answer NAK instead of ACK.
    std::atomic<bool> refuse{false};
    // Bytes sent right after the ACK, in the same write.
    platform::Data afterAcknowledgement;

    // The commands the host sent, each without its ESC and CR.
    std::vector<std::string> commands() const;
    bool waitForCommands(size_t count, double limitSeconds = 10.0) const;
    void typeLine(const std::string& text) { pty_.typeBarcode(text); }
    // The reader's side without a wire: the host's bytes in, its answers out.
    std::vector<platform::Data> receive(const platform::Data& bytes);
    void write(const platform::Data& bytes) { pty_.write(bytes); }

private:
    void hear(const platform::Data& bytes);

    SerialScannerPeer pty_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::string partial_;
    std::vector<std::string> commands_;
};

}  // namespace tovo::peers
