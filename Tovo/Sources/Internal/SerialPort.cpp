/*
 * Drives one tty device from opening to closing. open() locks the node, applies the wanted
 * settings and starts a read source and a pin poll on a global queue. readAvailable() queues each
 * chunk for the main queue and suspends the source while too many bytes wait there;
 * takenFromMainQueue() resumes it. close() and handlePortRemoval() take the read source out and
 * cancel it, and its cancel handler, reallyClosePort(), closes the descriptor. mutex_ guards the
 * sources, blocks, completions and byte count, while the descriptor and the wanted settings are
 * atomics.
 */
#include "Tovo/Sources/Internal/SerialPort.hpp"

#include "Platform/Dispatch/DispatchQueue.hpp"
#include "Platform/Dispatch/ReadSource.hpp"
#include "Platform/Dispatch/TimerSource.hpp"
#include "Tovo/Sources/TovoError.hpp"
#include "Tovo/Sources/Util/TovoLog.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <utility>
#include <vector>

// The kernel's termios2, for speeds that have no B constant. Declared here
// because <asm/termbits.h> clashes with glibc's <termios.h>; TCGETS2 and
// TCSETS2 from <sys/ioctl.h> refer to it by name.
struct termios2 {
    tcflag_t c_iflag;
    tcflag_t c_oflag;
    tcflag_t c_cflag;
    tcflag_t c_lflag;
    cc_t c_line;
    // The kernel's array is shorter than glibc's. TCGETS2 and TCSETS2 encode the size of this
    // struct, so another length would change the request numbers themselves.
    cc_t c_cc[19];
    speed_t c_ispeed;
    speed_t c_ospeed;
};

namespace tovo {

namespace {

constexpr speed_t otherSpeedFlag = 0010000; // BOTHER
// A fast peer fills whole reads; each read is one arrival on the receive
// path, so fewer and larger reads cost less per byte.
constexpr size_t readChunk = 16 * 1024;

// A rate missing from the table, such as 250000, gives nullopt and sends applyTermios() on to
// termios2. Zero is in the table as B0, which asks the driver to hang up the line.
std::optional<speed_t> standardSpeed(int baudRate) {
    static constexpr std::pair<int, speed_t> speeds[] = {
        {0, B0},          {50, B50},         {75, B75},         {110, B110},       {134, B134},
        {150, B150},      {200, B200},       {300, B300},       {600, B600},       {1200, B1200},
        {1800, B1800},    {2400, B2400},     {4800, B4800},     {9600, B9600},     {19200, B19200},
        {38400, B38400},  {57600, B57600},   {115200, B115200}, {230400, B230400}, {460800, B460800},
        {500000, B500000}, {576000, B576000}, {921600, B921600}, {1000000, B1000000}};
    for (auto [rate, speed] : speeds) {
        if (rate == baudRate) {
            return speed;
        }
    }
    return std::nullopt;
}

std::string bit(int bits, int mask) { return (bits & mask) ? "1" : "0"; }

} // namespace

std::shared_ptr<SerialPort> SerialPort::create(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISCHR(info.st_mode)) {
        return nullptr;
    }
    // The constructor is private, which rules out make_shared. The port has to live in a
    // shared_ptr because open() calls shared_from_this().
    return std::shared_ptr<SerialPort>(new SerialPort(path, nameFromPath(path)));
}

SerialPort::SerialPort(std::string path, std::string name) : path_(std::move(path)), name_(std::move(name)) {}

SerialPort::~SerialPort() {
    // Handlers hold the port while it is open, so this runs on a closed port
    // unless the read source was never created.
    int fd = fileDescriptor_.exchange(-1);
    if (fd >= 0) {
        ::close(fd);
    }
}

std::string SerialPort::nameFromPath(const std::string& path) {
    std::vector<std::string> pieces;
    std::string piece;
    for (char c : path) {
        if (c == '/' || c == '.') {
            pieces.push_back(std::exchange(piece, {}));
        } else {
            piece += c;
        }
    }
    // The last piece is pushed even when it is empty, so back() has an element for every path.
    // "/dev/ttyUSB0" splits into "", "dev" and "ttyUSB0", while "/dev/" ends in an empty piece and
    // becomes "Unknown".
    pieces.push_back(piece);
    return pieces.back().empty() ? "Unknown" : pieces.back();
}

void SerialPort::enumerateRs232devices(const std::function<void(const std::string&, const std::string&)>& block,
                                       const std::string& sysClassTty) {
    namespace fs = std::filesystem;
    std::error_code error;
    std::vector<std::string> names;
    // With the error_code overload, a directory that cannot be opened gives an empty loop instead
    // of an exception.
    for (const auto& entry : fs::directory_iterator(sysClassTty, error)) {
        auto name = entry.path().filename().string();
        bool isRfcomm = name.starts_with("rfcomm");
        // Virtual terminals and ptys have no device behind them.
        if (!isRfcomm && !fs::exists(entry.path() / "device", error)) {
            continue;
        }
        // Legacy UART slots that the kernel reserves without a chip answer
        // with port type 0.
        if (std::ifstream typeFile(entry.path() / "type"); typeFile) {
            int type = -1;
            // The stream is tested before the value because a failed parse can itself store 0 in
            // type; an unreadable number must not pass for an empty slot.
            if (typeFile >> type && type == 0) {
                continue;
            }
        }
        names.push_back(name);
    }
    // Directory order is unspecified. The sort compares text, so ttyS10 comes before ttyS2.
    std::ranges::sort(names);
    for (const auto& name : names) {
        block("/dev/" + name, name);
    }
}

platform::Error SerialPort::createPosixError(int code) const {
    if (code == 0) {
        // A zero-byte write leaves errno untouched.
        code = EIO;
    }
    std::string text = std::strerror(code);
    tovo::log("[tovo] [PORT] " + text);
    return platform::Error(std::string(platform::Error::posixDomain), code, text,
                           {{"NSLocalizedDescription", platform::Value(text)}, {"NSFilePath", platform::Value(path_)}});
}

void SerialPort::setArrivalQuoteGate(QuoteGate gate) {
    std::lock_guard lock(mutex_);
    arrivalQuoteGate_ = std::move(gate);
}

// A new block applies to later reads only: chunks already queued for the main queue carry a copy
// of the block that was set when they were read.
void SerialPort::setNewDataReceivedBlock(DataBlock block) {
    std::lock_guard lock(mutex_);
    newDataReceivedBlock_ = std::move(block);
}

void SerialPort::setPinsUpdatedBlock(Block block) {
    std::lock_guard lock(mutex_);
    pinsUpdatedBlock_ = std::move(block);
}

void SerialPort::setPortRemovedFromSystemBlock(Block block) {
    std::lock_guard lock(mutex_);
    portRemovedFromSystemBlock_ = std::move(block);
}

void SerialPort::open() {
    if (isOpen()) {
        return;
    }
    // O_NONBLOCK keeps the open from waiting for a carrier, and O_NOCTTY keeps the device from
    // becoming the process's controlling terminal.
    int fd = ::open(path_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        throw createPosixError(errno);
    }
    // The lock is advisory: it shuts out only openers that use flock as well. LOCK_NB makes a port
    // that is already taken fail at once, reported as EBUSY.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        int code = errno == EWOULDBLOCK ? EBUSY : errno;
        ::close(fd);
        throw createPosixError(code);
    }
    // Stored before the set-up because setPortOptions() and updateModemLines() take the descriptor
    // from here. isOpen() is true from this point on.
    fileDescriptor_ = fd;
    removed_ = false;
    supportsModemLines_ = true;
    // From here on writes block, which send() relies on: it treats EAGAIN like any other error and
    // throws.
    if (::fcntl(fd, F_SETFL, 0) == -1) {
        int code = errno;
        tovo::log("[tovo] Error clearing O_NONBLOCK " + path_ + " - " + std::strerror(code) + "(" +
                  std::to_string(code) + ").\n");
    }
    try {
        // The settings must be saved before setPortOptions() changes them, as closing the port
        // puts them back.
        if (::tcgetattr(fd, &originalPortAttributes_) != 0) {
            throw createPosixError(errno);
        }
        setPortOptions();
        updateModemLines();
    } catch (...) {
        closeDescriptorAfterFailedOpen();
        throw;
    }

    auto self = shared_from_this();
    auto global = platform::DispatchQueue::global(platform::QoS::defaultQoS);
    auto readSource = platform::ReadSource::create(fd, global);
    // The handler reads the descriptor of its own source, never the port's
    // current one: the number may belong to a newer connection by then.
    readSource->setEventHandler([self, fd] { self->readAvailable(fd); });
    readSource->setCancelHandler([self] { self->reallyClosePort(); });
    auto timer = platform::TimerSource::create(global);
    // The port owns the timer, so a strong reference here would keep both alive. The read source's
    // handlers do form such a cycle, which lasts until close() or a removal takes the source out
    // of readPollSource_.
    std::weak_ptr<SerialPort> weak = self;
    timer->setEventHandler([weak] {
        if (auto port = weak.lock()) {
            port->pollPins();
        }
    });
    timer->schedule(1.0, 0.01);
    {
        std::lock_guard lock(mutex_);
        readPollSource_ = readSource;
        pinPollSource_ = timer;
        // Bytes an earlier connection read may still wait for the main queue:
        // they stay counted until it takes them.
        readingSuspended_ = false;
    }
    // Both start only after the members are stored: readAvailable() suspends reading through
    // readPollSource_, and pollPins() finds its own timer in pinPollSource_.
    readSource->resume();
    timer->resume();
}

// Used while no read source exists yet, so no cancel handler would close the descriptor. After it
// isOpen() is false again and open() can be retried.
void SerialPort::closeDescriptorAfterFailedOpen() {
    int fd = fileDescriptor_.exchange(-1);
    if (fd >= 0) {
        ::tcsetattr(fd, TCSANOW, &originalPortAttributes_);
        ::close(fd);
    }
}

void SerialPort::setPortOptions() {
    int fd = fileDescriptor_.load();
    if (fd < 0) {
        return;
    }
    termios current{};
    if (::tcgetattr(fd, &current) != 0) {
        throw createPosixError(errno);
    }
    // Starting from the port's current settings keeps the bits that lineSettings() does not touch.
    applyTermios(lineSettings(current), myBaudRate.load());
}

termios SerialPort::lineSettings(const termios& current) const {
    termios options = current;
    ::cfmakeraw(&options);
    // readAvailable() depends on VMIN being at least 1: with 0, an idle line could return zero
    // bytes and pass for a removed device.
    options.c_cc[VMIN] = 1;
    options.c_cc[VTIME] = 2;

    // cfmakeraw() has just set CS8, whose bits include those of CS7 and CS6. Without clearing the
    // field first, asking for 7 bits would still give 8.
    options.c_cflag &= ~CSIZE;
    switch (myDataBits.load()) {
    case 8:
        options.c_cflag |= CS8;
        break;
    case 7:
        options.c_cflag |= CS7;
        break;
    case 6:
        options.c_cflag |= CS6;
        break;
    // Any value other than 6, 7 or 8 ends up as 5 data bits, so a setting of 9 does too.
    default:
        options.c_cflag |= CS5;
        break;
    }
    auto parity = myParity.load();
    // Assigned rather than added, so input flags left on the port, old XON/XOFF bits included, are
    // gone; flow control adds its own further down. With parity on, neither IGNPAR nor PARMRK is
    // set, so a byte that fails the check is read as 0x00 instead of being dropped.
    options.c_iflag = parity == SerialPortParity::none ? (IGNBRK | IGNPAR) : (IGNBRK | INPCK);
    switch (parity) {
    case SerialPortParity::none:
        options.c_cflag &= ~PARENB;
        break;
    case SerialPortParity::odd:
        options.c_cflag |= PARENB | PARODD;
        break;
    case SerialPortParity::even:
        options.c_cflag |= PARENB;
        options.c_cflag &= ~PARODD;
        break;
    }
    if (myStopBits.load() >= 2) {
        options.c_cflag |= CSTOPB;
    } else {
        options.c_cflag &= ~CSTOPB;
    }
    if (myEcho.load()) {
        options.c_lflag |= ECHO;
    } else {
        options.c_lflag &= ~ECHO;
    }
    options.c_lflag &= ~(ICANON | ISIG);

    // Linux has one hardware flow control (RTS/CTS) and none on DTR/DSR or
    // on the carrier line.
    auto flow = myFlowControl.load();
    if (flow.contains(SerialPortFlowControl::rtscts)) {
        options.c_cflag |= CRTSCTS;
    } else {
        options.c_cflag &= ~CRTSCTS;
    }
    if (flow.contains(SerialPortFlowControl::xonxoff)) {
        options.c_iflag |= IXON | IXOFF;
    }
    // CLOCAL makes the tty ignore the carrier line, so a peer that drops DCD does not hang up the
    // port. Without CREAD the receiver stays off and no bytes arrive.
    options.c_cflag |= CLOCAL | CREAD;
    return options;
}

void SerialPort::applyTermios(const termios& settings, int baudRate) {
    int fd = fileDescriptor_.load();
    termios options = settings;
    auto speed = standardSpeed(baudRate);
    // A rate without a B constant borrows B38400 for now, so that tcsetattr() can apply all the
    // other settings; the termios2 step then replaces the speed. A negative rate throws before the
    // port is touched.
    if (baudRate < 0 || ::cfsetspeed(&options, speed.value_or(B38400)) != 0) {
        throw createPosixError(errno == 0 ? EINVAL : errno);
    }
    if (::tcsetattr(fd, TCSANOW, &options) != 0) {
        throw createPosixError(errno);
    }
    if (!speed) {
        termios2 other{};
        // Reads back what tcsetattr() has just set, so that TCSETS2 changes the speed and keeps
        // data bits, parity and flow control.
        if (::ioctl(fd, TCGETS2, &other) != 0) {
            throw createPosixError(errno);
        }
        // CBAUD covers the flag set next as well as the borrowed speed code, so it has to be
        // cleared first. With the flag in place the kernel takes the rate, such as 250000, from
        // c_ispeed and c_ospeed.
        other.c_cflag &= ~CBAUD;
        other.c_cflag |= otherSpeedFlag;
        other.c_ispeed = static_cast<speed_t>(baudRate);
        other.c_ospeed = static_cast<speed_t>(baudRate);
        if (::ioctl(fd, TCSETS2, &other) != 0) {
            throw createPosixError(errno);
        }
    }
}

void SerialPort::updateModemLines() {
    int fd = fileDescriptor_.load();
    if (fd < 0 || !supportsModemLines_.load()) {
        return;
    }
    int bits = 0;
    if (::ioctl(fd, TIOCMGET, &bits) != 0) {
        if (errno == ENOTTY || errno == EINVAL) {
            // This counts as success, so open() carries on. Later calls return early until the
            // next open() sets the flag again.
            supportsModemLines_ = false;
            tovo::log("[tovo] [PORT] " + path_ + " has no modem lines");
            return;
        }
        throw createPosixError(errno);
    }
    // Only RTS and DTR are changed in the bits just read; the others go back as they were.
    bits = rts.load() ? (bits | TIOCM_RTS) : (bits & ~TIOCM_RTS);
    bits = dtr.load() ? (bits | TIOCM_DTR) : (bits & ~TIOCM_DTR);
    if (::ioctl(fd, TIOCMSET, &bits) != 0) {
        int code = errno;
        tovo::log("[tovo] Error " + std::to_string(code));
        throw createPosixError(code);
    }
}

void SerialPort::readAvailable(int fd) {
    uint8_t buffer[readChunk];
    auto count = ::read(fd, buffer, sizeof buffer);
    if (count > 0) {
        platform::Data bytes(buffer, static_cast<size_t>(count));
        DataBlock block;
        {
            const auto quote = [&] { return "[tovo] received: " + tovo::logQuote(bytes); };
            std::lock_guard lock(mutex_);
            // Called under the lock, so the gate is never called once unset.
            if (arrivalQuoteGate_) {
                // The gate has to use quote before it returns, as the lambda refers to the local
                // bytes. It runs with mutex_ held, so it must not call a method of this port that
                // locks it.
                arrivalQuoteGate_(bytes.size(), quote);
            } else {
                tovo::logLazily(quote);
            }
            block = newDataReceivedBlock_;
            // Without a block the bytes are logged and dropped, and they do not count as in
            // flight.
            if (block) {
                bytesInFlight_ += bytes.size();
                // With full 16 KiB reads, sixteen chunks make exactly 262144 bytes and reading
                // goes on; the seventeenth passes the limit and suspends it. The flag keeps one
                // pause from suspending the source twice.
                if (bytesInFlight_ > inFlightLimit && !readingSuspended_ && readPollSource_) {
                    readingSuspended_ = true;
                    readPollSource_->suspend();
                }
            }
        }
        if (block) {
            std::weak_ptr<SerialPort> weak = weak_from_this();
            platform::DispatchQueue::main()->async([weak, block, bytes] {
                block(bytes);
                // Counted off only after the block has run, so a slow block holds reading back
                // too. The weak reference lets the port go away while chunks are queued; the block
                // still gets them.
                if (auto self = weak.lock()) {
                    self->takenFromMainQueue(bytes.size());
                }
            });
        }
        return;
    }
    // With VMIN 1 a blocking read returns nothing only when the line hung up;
    // EIO and ENXIO are what a vanished device or a closed pty master give.
    if (count == 0 || errno == EIO || errno == ENXIO) {
        handlePortRemoval();
    }
}

size_t SerialPort::bytesInFlight() const {
    std::lock_guard lock(mutex_);
    return bytesInFlight_;
}

bool SerialPort::isReadingSuspended() const {
    std::lock_guard lock(mutex_);
    return readingSuspended_;
}

void SerialPort::takenFromMainQueue(size_t count) {
    std::lock_guard lock(mutex_);
    // The minimum keeps the unsigned count from wrapping below zero.
    bytesInFlight_ -= std::min(count, bytesInFlight_);
    // Resuming at half the limit rather than just below it avoids a suspend and resume for nearly
    // every chunk. From seventeen full chunks, nine must be taken before the remaining eight,
    // 131072 bytes, let reading go on.
    if (readingSuspended_ && bytesInFlight_ <= inFlightLimit / 2) {
        readingSuspended_ = false;
        if (readPollSource_) {
            readPollSource_->resume();
        }
    }
}

bool SerialPort::modemBits(int& bits) {
    int fd = fileDescriptor_.load();
    return fd >= 0 && ::ioctl(fd, TIOCMGET, &bits) == 0;
}

void SerialPort::pollPins() {
    std::shared_ptr<platform::TimerSource> timer;
    {
        std::lock_guard lock(mutex_);
        timer = pinPollSource_;
    }
    if (!isOpen()) {
        if (timer) {
            platform::DispatchQueue::global(platform::QoS::defaultQoS)->async([timer] { timer->cancel(); });
        }
        return;
    }
    int bits = 0;
    if (!modemBits(bits)) {
        if (errno == ENXIO || errno == EIO) {
            handlePortRemoval();
        } else if (errno == ENOTTY || errno == EINVAL) {
            // Nothing to poll on a port without modem lines; unplugging still
            // shows on the read side.
            if (timer) {
                timer->cancel();
            }
        }
        return;
    }
    if (bits == modemLines.load()) {
        return;
    }
    bool newCts = bits & TIOCM_CTS;
    bool newDcd = bits & TIOCM_CAR;
    bool newDsr = bits & TIOCM_DSR;
    // Compared before the new values are stored. The bits also hold the outputs, so a change of
    // RTS or DTR alone gets this far and is logged, but does not call the block.
    bool changed = newCts != cts.load() || newDcd != dcd.load() || newDsr != dsr.load();
    cts = newCts;
    dcd = newDcd;
    dsr = newDsr;
    tovo::log("[tovo] LE: " + bit(bits, TIOCM_LE) + ", DTR: " + bit(bits, TIOCM_DTR) + ", RTS: " + bit(bits, TIOCM_RTS) +
              ", ST: " + bit(bits, TIOCM_ST) + ", SR: " + bit(bits, TIOCM_SR) + ", CTS: " + bit(bits, TIOCM_CTS) +
              ", CAR: " + bit(bits, TIOCM_CAR) + ", CD: " + bit(bits, TIOCM_CAR) + ", RNG: " + bit(bits, TIOCM_RNG) +
              ", RI: " + bit(bits, TIOCM_RNG) + ", DSR: " + bit(bits, TIOCM_DSR));
    if (changed) {
        Block block;
        {
            std::lock_guard lock(mutex_);
            block = pinsUpdatedBlock_;
        }
        if (block) {
            platform::DispatchQueue::main()->async(block);
        }
    }
    modemLines = bits;
}

void SerialPort::handlePortRemoval() {
    // The read side and the pin poll can both notice the same unplugging; the exchange lets only
    // the first go on, until open() clears the flag. The flag also tells reallyClosePort() not to
    // restore the settings.
    if (removed_.exchange(true)) {
        return;
    }
    Block removedBlock;
    std::shared_ptr<platform::ReadSource> source;
    {
        std::lock_guard lock(mutex_);
        removedBlock = portRemovedFromSystemBlock_;
    }
    if (removedBlock) {
        // Called without mutex_, so the block may call close() itself. The exchange below then
        // finds no source and leaves that close to finish.
        removedBlock();
    }
    // A close asked for meanwhile keeps its completion: the source's cancel
    // runs it once the port is really closed.
    {
        std::lock_guard lock(mutex_);
        source = std::exchange(readPollSource_, nullptr);
        if (source) {
            closing_ = true;
        }
    }
    if (source) {
        source->cancel();
    }
}

void SerialPort::close(CloseCompletion complete) {
    std::shared_ptr<platform::ReadSource> source;
    {
        std::lock_guard lock(mutex_);
        // Whoever takes the source out is the one to cancel it, so two closes, or a close and a
        // removal, cannot both do so.
        source = std::exchange(readPollSource_, nullptr);
        if (source) {
            closing_ = true;
        }
        // Closing already, or from now on: this caller hears when it is done.
        if (closing_) {
            if (complete) {
                closeCompletions_.push_back(std::move(complete));
            }
            // A moved-from function has an unspecified state; setting it to null makes sure the
            // call at the end is skipped.
            complete = nullptr;
        }
    }
    if (source) {
        source->cancel();
    }
    if (complete) {
        // There is no read source and no close under way, so there is nothing to wait for: the
        // completion runs at once, on the caller's thread, with success.
        complete({});
    }
}

void SerialPort::reallyClosePort() {
    std::shared_ptr<platform::TimerSource> timer;
    {
        std::lock_guard lock(mutex_);
        timer = std::exchange(pinPollSource_, nullptr);
    }
    if (timer) {
        timer->cancel();
    }
    platform::Result<void> outcome;
    const int fd = fileDescriptor_.load();
    if (fd >= 0) {
        // A device that is gone cannot drain its output; restoring would wait.
        if (!removed_.load()) {
            termios options{};
            if (::tcgetattr(fd, &options) == 0) {
                // TCSADRAIN below waits until the queued output is sent. With RTS/CTS in force, a
                // peer that holds CTS low could stall that wait, so hardware flow control is
                // switched off first.
                options.c_cflag &= ~CRTSCTS;
                ::tcsetattr(fd, TCSANOW, &options);
            }
            ::tcsetattr(fd, TCSADRAIN, &originalPortAttributes_);
        }
        // Linux has released the descriptor even when close() reports EINTR, so this counts as
        // closed. A retry could hit a number that is already in use again.
        if (::close(fd) != 0 && errno != EINTR) {
            const int code = errno;
            tovo::log("[tovo] Error closing serial port with file descriptor " + std::to_string(fd) + ":" +
                      std::to_string(code));
            outcome = std::unexpected(createPosixError(code));
        }
    }
    std::vector<CloseCompletion> completions;
    {
        std::lock_guard lock(mutex_);
        if (fd >= 0 && outcome) {
            fileDescriptor_ = -1;
        }
        // Taking the list and clearing closing_ under one lock means a concurrent close() either
        // has its completion in this batch or sees that closing is over. The completions run after
        // the lock is released, so they may call open() or close().
        completions = std::exchange(closeCompletions_, {});
        closing_ = false;
    }
    for (auto& complete : completions) {
        complete(outcome);
    }
}

void SerialPort::send(const platform::Data& data) {
    int fd = fileDescriptor_.load();
    if (fd < 0) {
        throw platform::Error(TovoError::deviceNotConnected());
    }
    size_t written = 0;
    while (written < data.size()) {
        // A write that returns zero does not set errno, so a stale value would be reported;
        // cleared, it reaches createPosixError() as 0 and becomes EIO.
        errno = 0;
        auto count = ::write(fd, data.data() + written, data.size() - written);
        if (count < 0 && errno == EINTR) {
            tovo::log("[tovo] interrupted, retry");
            continue;
        }
        if (count < 0) {
            int code = errno;
            tovo::log("[tovo] Error writing to serial port: " + std::to_string(code));
            // Bytes written by earlier rounds have already gone to the device, and the error does
            // not say how many.
            throw createPosixError(code);
        }
        if (count == 0) {
            tovo::log("[tovo] Zero bytes written to serial port");
            throw createPosixError(errno);
        }
        // A write may take only part of the data: if 4 of 10 bytes go out, the next round starts
        // at offset 4 with 6 left.
        written += static_cast<size_t>(count);
    }
    tovo::logLazily([&] { return "[tovo] sent " + tovo::logQuote(data); });
}

std::string SerialPort::description() const {
    return std::string("isOpen: ") + (isOpen() ? "true" : "false") + ", info: [\"IOCalloutDevice\": \"" + path_ +
           "\", \"IOTTYDevice\": \"" + name_ + "\"]";
}

} // namespace tovo
