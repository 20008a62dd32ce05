#pragma once

#include "Platform/Core/Data.hpp"
#include "Tovo/Peers/Serial/SerialScannerPeer.hpp"

#include <condition_variable>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace tovo::peers {

// A Glacio Ultra-QR6 reader on a pseudo-terminal: it answers every "$:" host
// line with a reply carrying `returnCode`, and sends tag batches closed by
// its "$:080000" line.
class UltraQR6Peer {
public:
    UltraQR6Peer();

    const std::string& slavePath() const { return pty_.slavePath(); }

    // The two hex digits of the next replies' return code.
    void setReturnCode(std::string code);
    // Fault switch: the host lines heard from now on get no reply, so the
    // host times out, until switched off.
    void setSilent(bool silent);
    // The host lines heard so far, each with its CR LF.
    std::vector<std::string> lines() const;
    bool waitForLines(size_t count, double limitSeconds = 10.0) const;

    // The reply to a host line.
    static platform::Data reply(const std::string& returnCode = "00");
    // One tag line per (protocol-control word, EPC hex), then the closing
    // line.
    static platform::Data batch(const std::vector<std::pair<std::string, std::string>>& tags);
    void sendBatch(const std::vector<std::pair<std::string, std::string>>& tags) { pty_.write(batch(tags)); }
    void write(const platform::Data& bytes) { pty_.write(bytes); }

private:
    void hear(const platform::Data& bytes);

    SerialScannerPeer pty_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::string returnCode_ = "00";
    bool silent_ = false;
    std::string partial_;
    std::vector<std::string> lines_;
};

}  // namespace tovo::peers
