/*
 * Creates the master end of a pseudo-terminal in raw mode and writes whole buffers to it. open()
 * returns the descriptor and the slave's path as plain values; nothing here closes the descriptor,
 * so that falls to the caller.
 */
#include "Tovo/Peers/Serial/PseudoTerminal.hpp"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace tovo::peers {

PseudoTerminal PseudoTerminal::open(int extraFlags) {
    PseudoTerminal terminal;
    // O_NOCTTY keeps the terminal from becoming the process's controlling terminal.
    terminal.master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | extraFlags);
    // The slave cannot be opened until it has been unlocked, so both calls come before its path is
    // given out.
    if (terminal.master < 0 || ::grantpt(terminal.master) != 0 || ::unlockpt(terminal.master) != 0) {
        throw std::runtime_error("no pseudo-terminal");
    }
    char name[128];
    if (::ptsname_r(terminal.master, name, sizeof name) != 0) {
        throw std::runtime_error("no pseudo-terminal name");
    }
    terminal.slavePath = name;
    // The master side passes bytes through unchanged.
    termios settings{};
    if (::tcgetattr(terminal.master, &settings) == 0) {
        ::cfmakeraw(&settings);
        ::tcsetattr(terminal.master, TCSANOW, &settings);
    }
    return terminal;
}

void PseudoTerminal::writeAll(int master, const platform::Data& bytes) {
    // The kernel may take only part of the buffer: if 4 of 10 bytes go out, the next write starts
    // at offset 4.
    size_t written = 0;
    while (written < bytes.size()) {
        auto count = ::write(master, bytes.data() + written, bytes.size() - written);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count < 0 && errno == EAGAIN) {
            // A non-blocking master whose buffer is full: wait until it drains.
            pollfd wanted{master, POLLOUT, 0};
            ::poll(&wanted, 1, 1000);
            continue;
        }
        if (count <= 0) {
            throw std::runtime_error("pseudo-terminal write failed");
        }
        written += static_cast<size_t>(count);
    }
}

}  // namespace tovo::peers
