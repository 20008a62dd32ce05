#pragma once

#include "Platform/Core/Data.hpp"
#include "Platform/Core/Error.hpp"
#include "Tovo/Sources/Internal/SerialPortFlowControl.hpp"
#include "Tovo/Sources/Internal/SerialPortParity.hpp"

#include <termios.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace platform {
class ReadSource;
class TimerSource;
} // namespace platform

namespace tovo {

// One serial device node driven through termios: exclusive use (flock), raw
// mode with the chosen line settings, RTS/DTR, a read source that hands the
// bytes to the main queue, and a 10 ms poll of the modem status lines that
// also notices an unplugged device.
class SerialPort : public std::enable_shared_from_this<SerialPort> {
public:
    using DataBlock = std::function<void(const platform::Data&)>;
    using Block = std::function<void()>;
    using CloseCompletion = std::function<void(platform::Result<void>)>;

    // nullptr when the path is not a character device node.
    static std::shared_ptr<SerialPort> create(const std::string& path);
    ~SerialPort();
    SerialPort(const SerialPort&) = delete;
    SerialPort& operator=(const SerialPort&) = delete;

    // Every real serial port of the machine (devices behind /sys/class/tty,
    // rfcomm ports), in name order; `sysClassTty` lets a test stand in a tree.
    static void enumerateRs232devices(const std::function<void(const std::string& path, const std::string& name)>& block,
                                      const std::string& sysClassTty = "/sys/class/tty");
    // The last piece of the path split at "/" and ".", or "Unknown".
    static std::string nameFromPath(const std::string& path);

    const std::string& path() const { return path_; }
    const std::string& name() const { return name_; }
    bool isOpen() const { return fileDescriptor_.load() >= 0; }
    int fileDescriptor() const { return fileDescriptor_.load(); }
    // False once a modem-line request was answered "not a tty" (a pty).
    bool supportsModemLines() const { return supportsModemLines_.load(); }

    // Throws platform::Error (POSIX domain). Nothing when already open. A
    // port whose set-up fails is closed again before the error is thrown.
    void open();
    void close(CloseCompletion complete = {});
    // Writes every byte, blocking. Throws.
    void send(const platform::Data& data);
    // Both throw; nothing on a closed port.
    void setPortOptions();
    void updateModemLines();

    // The settings setPortOptions() makes of the port's current ones.
    termios lineSettings(const termios& current) const;

    std::string description() const;
    friend bool operator==(const SerialPort& lhs, const SerialPort& rhs) { return lhs.path_ == rhs.path_; }

    // Wanted settings; applied by setPortOptions() / updateModemLines().
    std::atomic<int> myBaudRate{9600};
    std::atomic<int> myStopBits{1};
    std::atomic<int> myDataBits{8};
    std::atomic<bool> myEcho{false};
    std::atomic<SerialPortParity> myParity{SerialPortParity::none};
    std::atomic<SerialPortFlowControl> myFlowControl{SerialPortFlowControl{}};
    std::atomic<bool> myDcdFlowControl{false};
    std::atomic<bool> rts{false};
    std::atomic<bool> dtr{false};
    // Last seen input lines.
    std::atomic<bool> cts{false};
    std::atomic<bool> dsr{false};
    std::atomic<bool> dcd{false};
    std::atomic<int> modemLines{0};

    static constexpr size_t inFlightLimit = 256 * 1024;
    // Read bytes the main queue has still to take, and whether reading waits
    // for it to catch up.
    size_t bytesInFlight() const;
    bool isReadingSuspended() const;

    // Logs the "received" line `quote` builds for the read of `count` bytes
    // if the gate lets it, called on the reading queue; without a gate every
    // read is quoted.
    using Quote = std::function<std::string()>;
    using QuoteGate = std::function<void(size_t count, const Quote& quote)>;
    void setArrivalQuoteGate(QuoteGate gate);
    // Called on the main queue.
    void setNewDataReceivedBlock(DataBlock block);
    void setPinsUpdatedBlock(Block block);
    // Called on the queue that noticed the removal, before the port closes.
    void setPortRemovedFromSystemBlock(Block block);

private:
    SerialPort(std::string path, std::string name);

    platform::Error createPosixError(int code) const;
    void applyTermios(const termios& settings, int baudRate);
    bool modemBits(int& bits);
    void readAvailable(int fd);
    void takenFromMainQueue(size_t count);
    void pollPins();
    void handlePortRemoval();
    void reallyClosePort();
    void closeDescriptorAfterFailedOpen();

    const std::string path_;
    const std::string name_;
    std::atomic<int> fileDescriptor_{-1};
    std::atomic<bool> supportsModemLines_{true};
    std::atomic<bool> removed_{false};
    termios originalPortAttributes_{};

    mutable std::mutex mutex_;
    std::shared_ptr<platform::ReadSource> readPollSource_;
    std::shared_ptr<platform::TimerSource> pinPollSource_;
    // Closes asked for while the port is closing all report when it is closed.
    std::vector<CloseCompletion> closeCompletions_;
    bool closing_ = false;
    DataBlock newDataReceivedBlock_;
    QuoteGate arrivalQuoteGate_;
    // Bytes read and queued for the main queue that it has not yet taken,
    // whichever connection read them: a reopen does not free that memory.
    // Past inFlightLimit the port stops reading until the main queue has
    // caught up to half of it: a device that sends faster than the
    // application takes its data leaves it in the line (where flow control,
    // if set, holds the device back) instead of in memory without bound.
    size_t bytesInFlight_ = 0;
    bool readingSuspended_ = false;
    Block pinsUpdatedBlock_;
    Block portRemovedFromSystemBlock_;
};

} // namespace tovo
