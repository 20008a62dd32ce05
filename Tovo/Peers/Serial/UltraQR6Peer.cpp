/*
 * Plays a serial reader that cuts the incoming bytes into CR LF lines, keeps them and answers each
 * one unless silenced. The pty listener feeds hear(), while the owner sets the return code, waits
 * for lines or pushes tag batches. The mutex guards the settings and line buffers that both sides
 * touch.
 */
#include "Tovo/Peers/Serial/UltraQR6Peer.hpp"

#include <chrono>
#include <cstdio>

namespace tovo::peers {

using platform::Data;

UltraQR6Peer::UltraQR6Peer() {
    pty_.listen([this](SerialScannerPeer&, const Data& bytes) { hear(bytes); });
}

void UltraQR6Peer::setReturnCode(std::string code) {
    std::lock_guard lock(mutex_);
    returnCode_ = std::move(code);
}

void UltraQR6Peer::setSilent(bool silent) {
    std::lock_guard lock(mutex_);
    silent_ = silent;
}

void UltraQR6Peer::hear(const Data& bytes) {
    std::vector<Data> replies;
    {
        // Replies are built under this lock but written after it is released, so a slow write does
        // not block the other methods. A line cut between two calls stays in partial_ until its CR
        // LF arrives.
        std::lock_guard lock(mutex_);
        for (const uint8_t byte : bytes) {
            partial_.push_back(static_cast<char>(byte));
            if (partial_.ends_with("\r\n")) {
                lines_.push_back(partial_);
                partial_.clear();
                if (!silent_) {
                    replies.push_back(reply(returnCode_));
                }
            }
        }
    }
    changed_.notify_all();
    for (const auto& reply : replies) {
        pty_.write(reply);
    }
}

std::vector<std::string> UltraQR6Peer::lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
}

bool UltraQR6Peer::waitForLines(size_t count, double limitSeconds) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::duration<double>(limitSeconds), [&] { return lines_.size() >= count; });
}

Data UltraQR6Peer::reply(const std::string& returnCode) {
    // "06" counts the length field, a spare byte and the code.
    return Data::fromString("$:0600" + returnCode + "\r\n");
}

Data UltraQR6Peer::batch(const std::vector<std::pair<std::string, std::string>>& tags) {
    std::string text;
    for (const auto& [pc, epc] : tags) {
        char length[8];
        // An EPC of 24 digits gives 10 + 24 = 34, written as "22"; the mask keeps the field at two
        // digits.
        std::snprintf(length, sizeof length, "%02X", static_cast<unsigned>((10 + epc.size()) & 0xFF));
        text += "$:" + std::string(length) + "002200" + pc + epc + "\r\n";
    }
    text += "$:080000\r\n";
    return Data::fromString(text);
}

}  // namespace tovo::peers
