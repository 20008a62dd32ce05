/*
 * Joins the module to the pseudo-terminal: bytes from the host go through module.hear(), and each
 * returned chunk is written back separately.
 */
#include "Tovo/Peers/Serial/X7713PtyPeer.hpp"

namespace tovo::peers {

X7713PtyPeer::X7713PtyPeer(std::vector<std::string> tags, uint8_t power) : module(std::move(tags), power) {
    pty_.listen([this](SerialScannerPeer& pty, const platform::Data& bytes) {
        for (const auto& chunk : module.hear(bytes)) {
            pty.write(chunk);
        }
    });
}

}  // namespace tovo::peers
