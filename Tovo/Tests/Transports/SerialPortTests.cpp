/*
 * Tests SerialPort over a pseudo-terminal whose other side is a SerialScannerPeer, along with its
 * static helpers for creating, naming and listing ports. The port reads on a background thread and
 * delivers on the main queue, so a test controls delivery by running that queue or leaving it
 * alone, and bytesInFlight() tells how much was read but not yet taken. Several tests lean on this
 * to pile up bytes, to suspend reading, or to close and reopen while older bytes are still queued.
 * Closing an open port finishes later than the call, so its end is awaited through a completion or
 * isOpen().
 */
#include "Platform/Dispatch/DispatchQueue.hpp"
#include "Platform/Dispatch/DispatchTesting.hpp"
#include "Tovo/Peers/Serial/SerialScannerPeer.hpp"
#include "Tovo/Sources/Internal/SerialPort.hpp"
#include "Tovo/Sources/TovoError.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <chrono>
#include <thread>
#include <filesystem>
#include <fstream>

// The kernel's record for any speed (see SerialPort.cpp).
struct termios2 {
    // TCGETS2 fills this record through a bare pointer, so the order, the types and the 19 control
    // characters must match the kernel's layout. The C library's own termios is laid out
    // differently and cannot stand in for it.
    tcflag_t c_iflag, c_oflag, c_cflag, c_lflag;
    cc_t c_line;
    cc_t c_cc[19];
    speed_t c_ispeed, c_ospeed;
};

using platform::Data;
using tovo::SerialPort;
using tovo::SerialPortFlowControl;
using tovo::SerialPortParity;
using tovo::peers::SerialScannerPeer;
namespace dt = platform::testing;

namespace {

class SerialPortTest : public ::testing::Test {
protected:
    // Closing an open port ends asynchronously, so the main queue runs until the port says it is
    // closed; only then may the members go.
    void TearDown() override {
        if (port && port->isOpen()) {
            port->close();
            dt::runMainQueueUntil([&] { return !port->isOpen(); });
        }
        dt::drainMainQueue();
    }

    // Asks the terminal through the descriptor, so tests see what is in force and not what the
    // port meant to set.
    termios appliedSettings() const {
        termios settings{};
        EXPECT_EQ(::tcgetattr(port->fileDescriptor(), &settings), 0);
        return settings;
    }

    SerialScannerPeer peer;
    // Built from the peer's path, so the peer must be declared, and thereby constructed, first.
    std::shared_ptr<SerialPort> port = SerialPort::create(peer.slavePath());
};

TEST_F(SerialPortTest, OpensAPtyInRawModeAndNotesThatItHasNoModemLines) {
    ASSERT_TRUE(port);
    // Asks for a modem line that a pty does not have; opening must succeed all the same.
    port->rts = true;
    port->open();
    ASSERT_TRUE(port->isOpen());
    EXPECT_FALSE(port->supportsModemLines());
    auto settings = appliedSettings();
    EXPECT_EQ(settings.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_TRUE(settings.c_cflag & CLOCAL);
    EXPECT_TRUE(settings.c_cflag & CREAD);
    EXPECT_FALSE(settings.c_cflag & (PARENB | CSTOPB | CRTSCTS));
    EXPECT_EQ(settings.c_iflag, static_cast<tcflag_t>(IGNBRK | IGNPAR));
    EXPECT_FALSE(settings.c_lflag & (ICANON | ISIG | ECHO));
    // With VMIN at 1 a read blocks until at least one byte has come. VTIME counts in tenths of a
    // second and starts only after that first byte.
    EXPECT_EQ(settings.c_cc[VMIN], 1);
    EXPECT_EQ(settings.c_cc[VTIME], 2);
    EXPECT_EQ(::cfgetospeed(&settings), static_cast<speed_t>(B9600));
}

// The removal is noticed on the reading thread while the application may be
// closing the port: a close asked for in between still reports its end.
TEST_F(SerialPortTest, ACloseAskedForWhileThePortIsBeingRemovedStillReportsItsEnd) {
    ASSERT_TRUE(port);
    port->open();
    auto closed = std::make_shared<std::atomic<bool>>(false);
    // The close is asked for from inside the removal notice, which places it exactly between the
    // noticing and the end of the port. The flag is shared because the completion may run after a
    // failed test has returned.
    port->setPortRemovedFromSystemBlock([this, closed] {
        port->close([closed](platform::Result<void>) { *closed = true; });
    });
    peer.unplug();
    EXPECT_TRUE(dt::runMainQueueUntil([&] { return closed->load(); }, 5.0));
    EXPECT_FALSE(port->isOpen());
}

// The first four fields are what the port is told; the others are the flags expected from it.
struct LineCase {
    int dataBits;
    SerialPortParity parity;
    int stopBits;
    int flow;
    tcflag_t size;
    tcflag_t parityFlags;
    tcflag_t inputFlags;
    bool twoStopBits;
    bool rtscts;
};

class SerialPortLineTest : public SerialPortTest, public ::testing::WithParamInterface<LineCase> {};

// A pty keeps 8 data bits and no parity whatever it is told, so the table
// checks the settings made; the pty test above checks that they are applied.
TEST_P(SerialPortLineTest, MakesTheLineSettings) {
    const auto& c = GetParam();
    port->myDataBits = c.dataBits;
    port->myParity = c.parity;
    port->myStopBits = c.stopBits;
    // The table keeps the flow control as a plain number so that 0 can stand for none of the named
    // kinds.
    port->myFlowControl = SerialPortFlowControl{c.flow};
    termios current{};
    // The starting record is filled with flags that must not survive: a row without parity or a
    // second stop bit passes only if PARENB and CSTOPB are cleared, and since c_iflag is compared
    // whole, ICRNL and IXANY have to go as well.
    current.c_iflag = ICRNL | IXANY;
    current.c_cflag = CS8 | PARENB | CSTOPB;
    current.c_lflag = ICANON | ISIG | ECHO;
    auto settings = port->lineSettings(current);
    EXPECT_EQ(settings.c_cc[VMIN], 1);
    EXPECT_EQ(settings.c_cc[VTIME], 2);
    EXPECT_TRUE(settings.c_cflag & CLOCAL);
    EXPECT_TRUE(settings.c_cflag & CREAD);
    EXPECT_FALSE(settings.c_lflag & (ICANON | ISIG | ECHO));
    EXPECT_EQ(settings.c_cflag & CSIZE, c.size);
    EXPECT_EQ(settings.c_cflag & (PARENB | PARODD), c.parityFlags);
    EXPECT_EQ(settings.c_iflag, c.inputFlags);
    EXPECT_EQ((settings.c_cflag & CSTOPB) != 0, c.twoStopBits);
    EXPECT_EQ((settings.c_cflag & CRTSCTS) != 0, c.rtscts);
}

// The row with 9 data bits and 0 stop bits covers values out of range: they end as CS5 and a
// single stop bit. Parity also changes the input flags, because the rows that use it expect INPCK
// in place of IGNPAR.
INSTANTIATE_TEST_SUITE_P(
    Lines, SerialPortLineTest,
    ::testing::Values(LineCase{8, SerialPortParity::none, 1, 0, CS8, 0, IGNBRK | IGNPAR, false, false},
                      LineCase{7, SerialPortParity::even, 2, 0, CS7, PARENB, IGNBRK | INPCK, true, false},
                      LineCase{6, SerialPortParity::odd, 1, 0, CS6, PARENB | PARODD, IGNBRK | INPCK, false, false},
                      LineCase{9, SerialPortParity::none, 0, 0, CS5, 0, IGNBRK | IGNPAR, false, false},
                      LineCase{8, SerialPortParity::none, 1, SerialPortFlowControl::xonxoff, CS8, 0,
                               IGNBRK | IGNPAR | IXON | IXOFF, false, false},
                      LineCase{8, SerialPortParity::none, 2, SerialPortFlowControl::rtscts, CS8, 0, IGNBRK | IGNPAR,
                               true, true}),
    [](const auto& info) {
        // Names are built from the inputs alone and must differ from row to row; the second row
        // becomes 7DataBitsEvenParity2StopBitsNoFlowControl.
        const auto& c = info.param;
        const char* parity = c.parity == SerialPortParity::none ? "NoParity" : c.parity == SerialPortParity::odd ? "OddParity"
                                                                                                              : "EvenParity";
        const char* flow = c.flow == SerialPortFlowControl::xonxoff ? "XonXoff"
                           : c.flow == SerialPortFlowControl::rtscts ? "RtsCts"
                                                                     : "NoFlowControl";
        return std::to_string(c.dataBits) + "DataBits" + parity + std::to_string(c.stopBits) + "StopBits" + flow;
    });

TEST_F(SerialPortTest, AppliesStandardAndNonStandardSpeeds) {
    port->open();
    port->myBaudRate = 115200;
    // The new speed takes effect on the open descriptor, without closing the port.
    port->setPortOptions();
    auto standard = appliedSettings();
    EXPECT_EQ(::cfgetospeed(&standard), static_cast<speed_t>(B115200));

    // There is no B constant for 250000, so the classic termios calls cannot express it; the speed
    // is read back as a plain number through the kernel's record.
    port->myBaudRate = 250000;
    port->setPortOptions();
    termios2 other{};
    ASSERT_EQ(::ioctl(port->fileDescriptor(), TCGETS2, &other), 0);
    EXPECT_EQ(other.c_ospeed, 250000u);
}

TEST_F(SerialPortTest, DeliversReadBytesOnTheMainQueueAndWritesToTheLine) {
    Data received;
    // Starts true and is only ever combined with "and", so a single delivery off the main thread
    // leaves it false for good.
    std::atomic<bool> onMain = true;
    port->setNewDataReceivedBlock([&](const Data& bytes) {
        onMain = onMain && platform::DispatchQueue::isMainThread();
        received.append(bytes);
    });
    port->open();
    peer.typeBarcode("0123456789012");
    // The peer ends the 13 typed digits with a carriage return, which makes 14 bytes.
    ASSERT_TRUE(dt::runMainQueueUntil([&] { return received.size() >= 14; }));
    EXPECT_EQ(received, Data::fromString("0123456789012\r"));
    EXPECT_TRUE(onMain);

    port->send(Data::fromString("TRIGGER\r"));
    EXPECT_EQ(peer.read(8), Data::fromString("TRIGGER\r"));
}

// A device that sends faster than the main queue takes its bytes: the port
// stops reading at its limit, so the bytes wait in the line rather than in
// memory, and once the main queue catches up every byte arrives in order.
TEST_F(SerialPortTest, AMainQueueThatFallsBehindStopsTheReadingUntilItCatchesUp) {
    constexpr size_t total = 2 * 1024 * 1024;
    Data sent;
    // The rising numbers make any gap, repeat or swap visible in the final comparison, and the
    // text overshoots the two megabytes by less than one 14-byte record.
    for (size_t i = 0; sent.size() < total; ++i) {
        sent.append(Data::fromString(std::to_string(4'000'000'000'000 + i) + "\r"));
    }
    Data received;
    port->setNewDataReceivedBlock([&](const Data& bytes) { received.append(bytes); });
    port->open();
    std::atomic<bool> written = false;
    // The write blocks once the line is full, so it needs a thread of its own while this one holds
    // back the main queue.
    std::thread writer([&] {
        peer.write(sent);
        written = true;
    });
    // Nothing drains the main queue until the port has stopped reading, or
    // the whole text went into memory.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!written && !port->isReadingSuspended() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(port->isReadingSuspended()) << "read " << port->bytesInFlight() << " bytes ahead of the main queue";
    // The port can stop only after the read that crossed the limit, so some excess above the limit
    // is allowed for.
    EXPECT_LE(port->bytesInFlight(), SerialPort::inFlightLimit + 16 * 1024);
    EXPECT_FALSE(written) << "the line cannot hold what was sent while nothing reads it";

    const bool all = dt::runMainQueueUntil([&] { return received.size() >= sent.size(); }, 60.0);
    // Joined only after the main queue has run, because until then the writer can be stuck on a
    // full line.
    writer.join();
    ASSERT_TRUE(all) << received.size() << " of " << sent.size() << " bytes";
    EXPECT_TRUE(received == sent) << "bytes lost or out of order";
    // The suspension must also be lifted again, or a port that once fell behind would stay deaf.
    EXPECT_FALSE(port->isReadingSuspended());
}

TEST_F(SerialPortTest, IsUsedExclusively) {
    port->open();
    auto second = SerialPort::create(peer.slavePath());
    try {
        second->open();
        FAIL() << "a locked port opened";
    } catch (const platform::Error& error) {
        EXPECT_EQ(error.domain(), platform::Error::posixDomain);
        EXPECT_EQ(error.code(), EBUSY);
        // The error names the path that was refused, so a caller can tell which port is busy.
        EXPECT_EQ(error.userInfo().at("NSFilePath").asString(), peer.slavePath());
    }
    EXPECT_FALSE(second->isOpen());
    // The refused attempt must leave the first port's connection untouched.
    EXPECT_TRUE(port->isOpen());
}

TEST_F(SerialPortTest, ClosesWithACompletionAndOpensAgain) {
    bool closedAtOnce = false;
    port->close([&](platform::Result<void> result) { closedAtOnce = result.has_value(); });
    // The port was never opened, so there is nothing to wait for and the completion runs within
    // the call.
    EXPECT_TRUE(closedAtOnce);

    port->open();
    std::atomic<bool> closed = false;
    port->close([&](platform::Result<void> result) { closed = result.has_value(); });
    ASSERT_TRUE(dt::runMainQueueUntil([&] { return closed.load(); }));
    EXPECT_FALSE(port->isOpen());

    // The same object must be usable again after a full close; TearDown closes this second
    // connection.
    port->open();
    EXPECT_TRUE(port->isOpen());
}

// Waits, bounded, for a condition that pool threads bring about, without
// running the main queue: deliveries stay queued on it meanwhile.
bool waitLeavingTheMainQueue(const std::function<bool()>& condition, double limitSeconds = 10.0) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(limitSeconds);
    // The condition is tested ahead of the deadline, so one that already holds succeeds whatever
    // the limit is.
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    return true;
}

// A flow-control change closes the port and opens it again at once, with the
// descriptor number free for the new connection while the old connection's
// bytes may still wait for the main queue. Each connection has its own
// receiver here, so the test sees which connection handed over which bytes.
TEST_F(SerialPortTest, ClosedAndReopenedAThousandTimesEveryConnectionHandsOverItsOwnBytesInOrder) {
    constexpr int cycles = 1000;
    // What each connection handed over, in the order of the connections.
    std::vector<std::shared_ptr<Data>> received;
    // Shared with the receivers, which a failed assertion may leave queued.
    const auto taken = std::make_shared<size_t>(0);
    const size_t& delivered = *taken;
    Data written;
    std::vector<std::pair<size_t, size_t>> settledLines;
    int lineNumber = 0;
    // Each receiver holds its target and the counter by shared pointer, so a late delivery never
    // touches locals that are gone.
    const auto receiverInto = [taken](std::shared_ptr<Data> into) {
        return [taken, into](const Data& bytes) {
            into->append(bytes);
            *taken += bytes.size();
        };
    };
    const auto writeLines = [&](int count) {
        Data chunk;
        for (int i = 0; i < count; ++i) {
            chunk.append(Data::fromString("line " + std::to_string(lineNumber++) + "\n"));
        }
        peer.write(chunk);
        written.append(chunk);
    };

    received.push_back(std::make_shared<Data>());
    port->setNewDataReceivedBlock(receiverInto(received.back()));
    port->open();
    for (int cycle = 0; cycle < cycles; ++cycle) {
        const size_t before = written.size();
        writeLines(2);
        // Read to the last byte: what the port read and the main queue has
        // not taken, earlier connections' bytes included, is in flight.
        ASSERT_TRUE(waitLeavingTheMainQueue([&] { return port->bytesInFlight() == written.size() - delivered; }))
            << "cycle " << cycle << ": " << port->bytesInFlight() << " bytes in flight, "
            << written.size() - delivered << " read and not yet taken, " << [&] {
                   // Evaluated only when the assertion fails; -1 remains if the line cannot be
                   // asked.
                   int waiting = -1;
                   ::ioctl(port->fileDescriptor(), FIONREAD, &waiting);
                   return waiting;
               }() << " still in the line";
        settledLines.emplace_back(before, written.size());
        // Still in the line while the port closes: the old connection or the
        // new one reads it, never both and never out of order.
        writeLines(1);
        auto next = std::make_shared<Data>();
        received.push_back(next);
        // Shared with the completion, which can still be running if the wait below gives up and
        // the test returns.
        struct Reopening {
            std::atomic<bool> done = false;
            std::atomic<bool> failed = false;
        };
        auto reopening = std::make_shared<Reopening>();
        // The reopening happens inside the completion of the close, and the wait below does not
        // run the main queue. The completion therefore has to come from another thread, while
        // older deliveries are still queued.
        port->close([port = port, reopening, next, receiverInto](platform::Result<void> closed) {
            reopening->failed = !closed.has_value();
            // Exchanged between the connections: bytes read before the close must still reach the
            // previous receiver, even when they are delivered after this line.
            port->setNewDataReceivedBlock(receiverInto(next));
            try {
                port->open();
            } catch (const platform::Error&) {
                // An exception thrown here would not reach the test's own thread, so it is turned
                // into a flag.
                reopening->failed = true;
            }
            // Set last, so that `failed` has its final value by the time the test sees `done`.
            reopening->done = true;
        });
        ASSERT_TRUE(waitLeavingTheMainQueue([&] { return reopening->done.load(); })) << "cycle " << cycle;
        ASSERT_FALSE(reopening->failed.load()) << "cycle " << cycle;
        // Most cycles leave the old connection's bytes queued past the reopen.
        if (cycle % 4 == 3) {
            // Runs after cycles 3, 7, 11 and so on, so the bytes of up to four closed connections
            // wait in the queue together.
            dt::drainMainQueue();
        }
    }
    // The line written during the last reopening must be read before the final close, or it could
    // be left behind in the terminal.
    ASSERT_TRUE(waitLeavingTheMainQueue([&] { return port->bytesInFlight() == written.size() - delivered; }));
    const auto closed = std::make_shared<std::atomic<bool>>(false);
    port->close([closed](platform::Result<void>) { *closed = true; });
    ASSERT_TRUE(dt::runMainQueueUntil([&] { return closed->load(); }));
    ASSERT_TRUE(dt::settle()) << "a thread stayed busy, as one blocked in a read would";
    dt::drainMainQueue();

    Data all;
    // Joining the pieces in connection order must give back the written text, which rules out
    // loss, repeats and swaps across connections as well as within one.
    for (const auto& piece : received) {
        all.append(*piece);
    }
    EXPECT_TRUE(all == written) << "bytes lost, doubled or out of order: " << all.size() << " of " << written.size();
    for (int cycle = 0; cycle < cycles; ++cycle) {
        // The lines read before a close went to the connection that read them.
        const auto [from, to] = settledLines[static_cast<size_t>(cycle)];
        const auto lines = written.subdata(static_cast<int64_t>(from), static_cast<int64_t>(to - from));
        const auto& own = *received[static_cast<size_t>(cycle)];
        // The two lines must appear as one unbroken run in this connection's bytes. The line
        // written during the close may belong to either neighbour, so it is covered only by the
        // comparison of the whole text.
        EXPECT_NE(std::search(own.begin(), own.end(), lines.begin(), lines.end()), own.end())
            << "cycle " << cycle << " did not hand over its own lines";
    }
    // After a thousand closes the count must return to exactly zero; a remainder would eat into
    // the limit of every later connection.
    EXPECT_EQ(port->bytesInFlight(), 0u);
    EXPECT_FALSE(port->isReadingSuspended());
}

TEST_F(SerialPortTest, EveryCloseAskedForWhileClosingReportsOnceThePortIsClosed) {
    port->open();
    struct Heard {
        std::atomic<int> calls = 0;
        std::atomic<bool> openWhenTold = false;
    };
    auto first = std::make_shared<Heard>();
    auto second = std::make_shared<Heard>();
    const auto listener = [this](const std::shared_ptr<Heard>& heard) {
        return [port = port, heard](platform::Result<void> result) {
            EXPECT_TRUE(result.has_value());
            // Keeps a true once seen, so a later call made after the closing cannot hide an early
            // one.
            heard->openWhenTold = heard->openWhenTold || port->isOpen();
            ++heard->calls;
        };
    };
    port->close(listener(first));
    // Asked for before the main queue runs again, so it meets a close already under way and must
    // wait for the same end.
    port->close(listener(second));
    ASSERT_TRUE(dt::runMainQueueUntil([&] { return first->calls == 1 && second->calls == 1; }));
    EXPECT_FALSE(first->openWhenTold.load());
    EXPECT_FALSE(second->openWhenTold.load()) << "the second close was told before the port was closed";
    // Leaves room for a surplus call to arrive before the total is compared with 2.
    platform::testing::settle();
    EXPECT_EQ(first->calls.load() + second->calls.load(), 2);
}

TEST_F(SerialPortTest, WritingToAClosedPortFailsNotConnected) {
    try {
        // The port was never opened; the failure comes as an exception from the call itself, not
        // later through a callback.
        port->send(Data{1});
        FAIL();
    } catch (const platform::Error& error) {
        EXPECT_EQ(error.code(), static_cast<int64_t>(tovo::TovoErrorCode::deviceNotConnected));
    }
}

TEST_F(SerialPortTest, AnUnpluggedPortReportsRemovalAndEndsClosed) {
    std::atomic<int> removals = 0;
    port->setPortRemovedFromSystemBlock([&] { ++removals; });
    port->open();
    peer.unplug();
    ASSERT_TRUE(dt::runMainQueueUntil([&] { return !port->isOpen(); }));
    // Read as soon as the port counts as closed, so the removal must have been reported by then,
    // and just once.
    EXPECT_EQ(removals.load(), 1);
}

TEST(SerialPortOpenFailure, ASetUpFailureClosesTheDescriptorAgain) {
    // /dev/zero opens and locks but is no terminal, so the set-up fails.
    auto port = SerialPort::create("/dev/zero");
    ASSERT_TRUE(port);
    EXPECT_THROW(port->open(), platform::Error);
    EXPECT_FALSE(port->isOpen());
    int fd = ::open("/dev/zero", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // The lock belongs to the open file description, so a descriptor left over from the failed
    // open would still hold it. LOCK_NB turns that into an error instead of an endless wait.
    EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0) << "the failed open kept its lock";
    ::close(fd);
}

TEST(SerialPortCreation, NeedsACharacterDeviceNode) {
    EXPECT_FALSE(SerialPort::create("/nonexistent/ttyUSB0"));
    // The path exists but is a directory, so existence alone is not enough.
    EXPECT_FALSE(SerialPort::create("/tmp"));
}

TEST(SerialPortNames, AreTheLastPieceOfThePath) {
    // The "cu." in front is dropped along with the directory, and a path with nothing after its
    // last slash gets the name "Unknown".
    EXPECT_EQ(SerialPort::nameFromPath("/dev/cu.usbserial-1410"), "usbserial-1410");
    EXPECT_EQ(SerialPort::nameFromPath("/dev/ttyUSB0"), "ttyUSB0");
    EXPECT_EQ(SerialPort::nameFromPath("/dev/"), "Unknown");
}

TEST(SerialPortEnumeration, ListsOnlyPortsWithARealDeviceBehindThem) {
    // A writable array, because mkdtemp puts the generated name in place of the X characters.
    char pattern[] = "/tmp/serialsysfsXXXXXX";
    ASSERT_TRUE(::mkdtemp(pattern));
    std::filesystem::path root = pattern;
    auto add = [&](const std::string& name, bool device, std::optional<int> type) {
        std::filesystem::create_directories(root / name);
        if (device) {
            std::filesystem::create_directories(root / name / "device");
        }
        if (type) {
            std::ofstream(root / name / "type") << *type << "\n";
        }
    };
    // A missing type file does not exclude ttyUSB0, while a type of 0 excludes ttyS1 although it
    // has a device. Of the two entries without a device, rfcomm0 is listed and tty1 is not.
    add("ttyUSB0", true, std::nullopt);
    add("ttyS0", true, 4);
    add("ttyS1", true, 0);
    add("tty1", false, std::nullopt);
    add("rfcomm0", false, std::nullopt);

    std::vector<std::pair<std::string, std::string>> ports;
    SerialPort::enumerateRs232devices([&](const std::string& path, const std::string& name) { ports.emplace_back(path, name); },
                                      root.string());
    std::filesystem::remove_all(root);
    // The ports come sorted by name, not in the order they were added: ttyUSB0 was created first
    // and is listed last.
    EXPECT_EQ(ports, (std::vector<std::pair<std::string, std::string>>{
                         {"/dev/rfcomm0", "rfcomm0"}, {"/dev/ttyS0", "ttyS0"}, {"/dev/ttyUSB0", "ttyUSB0"}}));
}

} // namespace
