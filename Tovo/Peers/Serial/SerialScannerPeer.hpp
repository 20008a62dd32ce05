#pragma once

#include "Platform/Core/Data.hpp"
#include "Tovo/Peers/Serial/PseudoTerminalReader.hpp"

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace tovo::peers {

// A generic serial barcode scanner on the master side of a pseudo-terminal:
// the host opens slavePath() as its serial port. The scanner types each
// barcode followed by a carriage return.
class SerialScannerPeer {
public:
    SerialScannerPeer();
    ~SerialScannerPeer();
    SerialScannerPeer(const SerialScannerPeer&) = delete;
    SerialScannerPeer& operator=(const SerialScannerPeer&) = delete;

    const std::string& slavePath() const { return slavePath_; }
    bool isPlugged() const { return master_ >= 0; }

    void typeBarcode(const std::string& barcode);
    void write(const platform::Data& bytes);
    // What the host wrote so far, waiting at most `limitSeconds` of real time
    // for `count` bytes to arrive (a bound, not a timing).
    platform::Data read(size_t count, double limitSeconds = 10.0);
    // The cable is pulled: the host side hangs up.
    void unplug();
    // The scanner is plugged in again after unplug(): a new pseudo-terminal,
    // so slavePath() changes, as a device node may when it comes back.
    void plugIn();

    // A scanner that answers the host: from now on every chunk the host
    // writes is kept (heard()) and handed to `listener` on the peer's own
    // thread, which may write() back. read() is not used while listening.
    using Listener = std::function<void(SerialScannerPeer&, const platform::Data& bytes)>;
    void listen(Listener listener);
    // Everything the host wrote while the peer listened.
    platform::Data heard() const;
    // Waits (bounded, real time) until the host has written `count` bytes.
    bool waitForHeard(size_t count, double limitSeconds = 10.0) const;

private:
    void startListening();
    void stopListening();

    int master_ = -1;
    std::string slavePath_;

    Listener listener_;
    std::unique_ptr<PseudoTerminalReader> reader_;
    mutable std::mutex heardMutex_;
    mutable std::condition_variable heardChanged_;
    platform::Data heard_;
};

} // namespace tovo::peers
