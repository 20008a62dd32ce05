#pragma once

#include "Platform/Core/Data.hpp"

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

private:
    int master_ = -1;
    std::string slavePath_;
};

} // namespace tovo::peers
