#include "Tovo/Peers/Serial/SerialScannerPeer.hpp"

#include "Tovo/Peers/Serial/PseudoTerminal.hpp"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>

namespace tovo::peers {

SerialScannerPeer::SerialScannerPeer() { plugIn(); }

void SerialScannerPeer::plugIn() {
    if (master_ >= 0) {
        return;
    }
    auto terminal = PseudoTerminal::open();
    master_ = terminal.master;
    slavePath_ = std::move(terminal.slavePath);
}

SerialScannerPeer::~SerialScannerPeer() { unplug(); }

void SerialScannerPeer::typeBarcode(const std::string& barcode) {
    auto bytes = platform::Data::fromString(barcode);
    bytes.append(uint8_t{'\r'});
    write(bytes);
}

void SerialScannerPeer::write(const platform::Data& bytes) { PseudoTerminal::writeAll(master_, bytes); }

platform::Data SerialScannerPeer::read(size_t count, double limitSeconds) {
    platform::Data bytes;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(limitSeconds);
    while (bytes.size() < count && master_ >= 0) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            break;
        }
        pollfd wanted{master_, POLLIN, 0};
        if (::poll(&wanted, 1, static_cast<int>(left.count())) <= 0) {
            continue;
        }
        uint8_t buffer[1024];
        auto got = ::read(master_, buffer, sizeof buffer);
        if (got <= 0) {
            break;
        }
        bytes.append(buffer, static_cast<size_t>(got));
    }
    return bytes;
}

void SerialScannerPeer::unplug() {
    if (master_ >= 0) {
        ::close(master_);
        master_ = -1;
    }
}

} // namespace tovo::peers
