#pragma once

#include "Tovo/Peers/Serial/SerialScannerPeer.hpp"
#include "Tovo/Peers/X7713/X7713ModulePeer.hpp"

#include <string>
#include <vector>

namespace tovo::peers {

// An X7713 module behind the DB9 adapter's serial line, on a pseudo-terminal.
class X7713PtyPeer {
public:
    explicit X7713PtyPeer(std::vector<std::string> tags = {}, uint8_t power = 30);

    const std::string& slavePath() const { return pty_.slavePath(); }
    X7713ModulePeer module;
    void write(const platform::Data& bytes) { pty_.write(bytes); }

private:
    SerialScannerPeer pty_;
};

}  // namespace tovo::peers
