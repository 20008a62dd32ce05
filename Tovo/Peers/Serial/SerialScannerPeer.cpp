/*
 * Plays a serial device on a pseudo-terminal that can be unplugged and plugged in again. The
 * host's bytes are taken either by read() on the caller's thread or, once listen() is called, by a
 * reader thread that stores them and then calls the listener. The listener outlives an unplug,
 * while the reader exists only as long as its master is open.
 */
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
    // Already plugged in: the terminal and its path stay as they are.
    if (master_ >= 0) {
        return;
    }
    auto terminal = PseudoTerminal::open();
    master_ = terminal.master;
    slavePath_ = std::move(terminal.slavePath);
    // A listener set earlier, or while unplugged, starts hearing the new terminal here.
    if (listener_) {
        startListening();
    }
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
        // A timeout or an interrupted poll goes back to the top, where the time left is worked out
        // again, so the deadline does not move.
        if (::poll(&wanted, 1, static_cast<int>(left.count())) <= 0) {
            continue;
        }
        uint8_t buffer[1024];
        auto got = ::read(master_, buffer, sizeof buffer);
        // An error or end of input ends the wait early; what has arrived so far is returned.
        if (got <= 0) {
            break;
        }
        // The count is a minimum, not a cap: asked for 2 bytes with 5 waiting, this returns all 5.
        bytes.append(buffer, static_cast<size_t>(got));
    }
    return bytes;
}

void SerialScannerPeer::unplug() {
    // The reader thread polls master_, so it must end before the descriptor is closed and its
    // number can be reused.
    stopListening();
    if (master_ >= 0) {
        ::close(master_);
        master_ = -1;
    }
}

void SerialScannerPeer::listen(Listener listener) {
    // The reader thread calls listener_ without a lock, so it is stopped before the listener is
    // replaced. An empty listener just ends the listening.
    stopListening();
    listener_ = std::move(listener);
    if (master_ >= 0 && listener_) {
        startListening();
    }
}

platform::Data SerialScannerPeer::heard() const {
    std::lock_guard lock(heardMutex_);
    return heard_;
}

bool SerialScannerPeer::waitForHeard(size_t count, double limitSeconds) const {
    std::unique_lock lock(heardMutex_);
    // The total counts from construction, as heard_ is not cleared by a new listener or a replug.
    return heardChanged_.wait_for(lock, std::chrono::duration<double>(limitSeconds),
                                  [&] { return heard_.size() >= count; });
}

void SerialScannerPeer::startListening() {
    // The slave is held open so that the master never sees a hang-up before
    // the host opens its side.
    reader_ = std::make_unique<PseudoTerminalReader>(
        master_,
        [this](const platform::Data& bytes) {
            {
                // Released before the listener runs, so that it may call heard().
                std::lock_guard lock(heardMutex_);
                heard_.append(bytes);
            }
            heardChanged_.notify_all();
            listener_(*this, bytes);
        },
        nullptr, slavePath_);
}

// Destroying the reader joins its thread, so listen() and unplug() must not be called from the
// listener, which runs on that thread.
void SerialScannerPeer::stopListening() { reader_.reset(); }

} // namespace tovo::peers
