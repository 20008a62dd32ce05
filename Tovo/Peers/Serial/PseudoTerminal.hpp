#pragma once

#include "Platform/Core/Data.hpp"

#include <string>

namespace tovo::peers {

// The master side of a raw pseudo-terminal, for peers that play a serial
// device: the host opens `slavePath` as its port.
struct PseudoTerminal {
    int master = -1;
    std::string slavePath;

    // Throws std::runtime_error when the system has none to give.
    static PseudoTerminal open(int extraFlags = 0);
    // Writes every byte; throws std::runtime_error when the terminal is gone.
    static void writeAll(int master, const platform::Data& bytes);
};

}  // namespace tovo::peers
