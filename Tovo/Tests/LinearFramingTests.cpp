#include "Platform/Dispatch/DispatchTesting.hpp"
#include "Tovo/Peers/Accessory/SocketMobileScannerPeer.hpp"
#include "Tovo/Peers/Ble/S3ScaleHeadPeer.hpp"
#include "Tovo/Peers/Ble/WQ5ModulePeer.hpp"
#include "Tovo/Peers/Kqv/KqvReaderPeer.hpp"
#include "Tovo/Peers/Scripted/ScriptedTransport.hpp"
#include "Tovo/Peers/Serial/UltraQR6Peer.hpp"
#include "Tovo/Peers/X7713/X7713ModulePeer.hpp"
#include "Tovo/Sources/Devices/AllflexDevice.hpp"
#include "Tovo/Sources/Devices/CipherLab1800Device.hpp"
#include "Tovo/Sources/Devices/DunlinDevice.hpp"
#include "Tovo/Sources/Devices/GlacioUltraQR6Device.hpp"
#include "Tovo/Sources/Devices/KarvoKD5Device.hpp"
#include "Tovo/Sources/Devices/KarvoKN1Device.hpp"
#include "Tovo/Sources/Devices/KarvoKN2Device.hpp"
#include "Tovo/Sources/Devices/KarvoKPXDevice.hpp"
#include "Tovo/Sources/Devices/KarvoKQVDevice.hpp"
#include "Tovo/Sources/Devices/KarvoKT1Device.hpp"
#include "Tovo/Sources/Devices/KarvoKT2Device.hpp"
#include "Tovo/Sources/Devices/OstrelDB9Device.hpp"
#include "Tovo/Sources/Devices/PexorGQ3Device.hpp"
#include "Tovo/Sources/Devices/PexorNfcWQ5Device.hpp"
#include "Tovo/Sources/Devices/PexorT71Device.hpp"
#include "Tovo/Sources/Devices/PexorQZ8Device.hpp"
#include "Tovo/Sources/Devices/PexorUltraWQ5Device.hpp"
#include "Tovo/Sources/Devices/S3ScaleHeadDevice.hpp"
#include "Tovo/Sources/Devices/SRS2Device.hpp"
#include "Tovo/Sources/Devices/SmartZ90Device.hpp"
#include "Tovo/Sources/Devices/SocketMobileDevice.hpp"
#include "Tovo/Sources/Devices/TSL1128Device.hpp"
#include "Tovo/Sources/Internal/KT2/KT2UARTFrame.hpp"
#include "Tovo/Sources/Util/ReceiveBufferBound.hpp"
#include "Tovo/Sources/Util/TovoLog.hpp"
#include "Tovo/Tests/TestManager.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <numeric>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc)(const volatile void*, size_t),
                                                         void (*free)(const volatile void*));
#endif

namespace tovo {
namespace linear_framing_tests {
namespace {

using platform::Data;
namespace dt = platform::testing;

// The bytes allocated while counting is on, on any thread: a receive path
// that copies or decodes its whole buffer on each arrival allocates in
// proportion to the buffer each time.
std::atomic<bool> counting{false};
std::atomic<size_t> allocated{0};
// And the bytes of the log lines written meanwhile: a driver that logs what
// it already logged on each arrival grows the log with the square of a read.
std::atomic<size_t> logged{0};

#if defined(__SANITIZE_ADDRESS__)
void countAllocation(const volatile void*, size_t size) {
    if (counting.load(std::memory_order_relaxed)) {
        allocated.fetch_add(size, std::memory_order_relaxed);
    }
}
void ignoreFree(const volatile void*) {}

bool hooksInstalled() {
    static const bool installed = __sanitizer_install_malloc_and_free_hooks(countAllocation, ignoreFree) != 0;
    return installed;
}
#else
bool hooksInstalled() { return false; }
#endif

// Every driver's framing must cost in proportion to the bytes it gets. Each
// row feeds its driver a stream twice, once of `size` bytes and once of
// twice as many, and compares what the two deliveries allocate: twice the
// bytes may cost about twice as much, not four times, as they would if each
// arrival (or each frame) copied what the buffer already holds.
struct LinearCase {
    const char* name;
    std::function<std::shared_ptr<Device>(std::shared_ptr<Transport>)> make;
    // A stream of about `size` bytes.
    std::function<Data(size_t size)> stream;
    size_t size;
    // The pieces the stream arrives in; 0: all at once.
    size_t piece;
    friend void PrintTo(const LinearCase& c, std::ostream* os) { *os << c.name; }
};

class LinearFraming : public ::testing::TestWithParam<LinearCase> {
protected:
    LinearFraming() {
        // The drivers' own lines are built as in use, where a log is kept.
        setLogObserver([](std::string_view line) {
            if (counting.load(std::memory_order_relaxed)) {
                logged.fetch_add(line.size(), std::memory_order_relaxed);
            }
        });
    }
    ~LinearFraming() override { setLogObserver(nullptr); }

    // What a delivery of about `size` bytes cost.
    struct Cost {
        size_t allocated = 0;
        uint64_t handedToSearch = 0;
        size_t logged = 0;
    };

    Cost costFor(size_t size) {
        auto link = peers::ScriptedTransport::create();
        auto device = GetParam().make(link);
        const Data stream = GetParam().stream(size);
        const size_t piece = GetParam().piece == 0 ? stream.size() : GetParam().piece;
        dt::drainMainQueue();
        allocated.store(0);
        logged.store(0);
        counting.store(true);
        for (size_t at = 0; at < stream.size(); at += piece) {
            link->push(stream.subdata(static_cast<int64_t>(at), static_cast<int64_t>(piece)));
            dt::drainMainQueue();
        }
        counting.store(false);
        const uint64_t handed = link->receivedDataHandedToSearch();
        clock.advance(0.5);
        dt::settle();
        device->setState(ConnectionState::disconnected);
        dt::settle();
        return {allocated.load(), handed, logged.load()};
    }

    dt::ManualClockScope clock;
    testing::TestManagerScope managerScope;
};

// Both what the driver allocates and how many bytes its link hands it to
// search (a driver that searches its buffer from the front on each arrival
// is handed all of it each time, though it copies nothing).
TEST_P(LinearFraming, twiceTheBytesCostAboutTwiceAsMuch) {
    const size_t size = GetParam().size;
    const Cost once = costFor(size);
    const Cost twice = costFor(2 * size);
    EXPECT_LE(static_cast<double>(twice.handedToSearch), 2.5 * static_cast<double>(once.handedToSearch))
        << size << " bytes were handed to search as " << once.handedToSearch << ", " << 2 * size << " bytes as "
        << twice.handedToSearch;
    EXPECT_LE(static_cast<double>(twice.logged), 2.5 * static_cast<double>(once.logged))
        << size << " bytes logged " << once.logged << " bytes, " << 2 * size << " bytes " << twice.logged;
    if (!hooksInstalled()) {
        GTEST_SKIP() << "counts allocations through the address sanitizer's hooks";
    }
    EXPECT_LE(static_cast<double>(twice.allocated), 2.5 * static_cast<double>(once.allocated))
        << size << " bytes allocated " << once.allocated << ", " << 2 * size << " bytes " << twice.allocated;
}

// Streams

Data repeated(const Data& unit, size_t size) {
    Data stream;
    stream.reserve(size + unit.size());
    while (stream.size() < size) {
        stream.append(unit);
    }
    return stream;
}

std::function<Data(size_t)> repeating(Data unit) {
    return [unit](size_t size) { return repeated(unit, size); };
}

std::function<Data(size_t)> repeating(const std::string& unit) {
    return repeating(Data::fromString(unit));
}

// A driver made on the link and set connected, as after its set-up.
template <class D>
std::function<std::shared_ptr<Device>(std::shared_ptr<Transport>)> connected(
    std::function<void(D&)> configure = nullptr) {
    return [configure](std::shared_ptr<Transport> link) {
        link->setState(ConnectionState::connected);
        auto device = Device::make<D>("DEV-1", std::nullopt, std::move(link));
        if (configure) {
            configure(*device);
        }
        device->setState(ConnectionState::connected);
        return std::shared_ptr<Device>(device);
    };
}

// A WQ5 reader in a triggered read that waits for its tags: the reader took
// both set-mode lines, and the inventory line goes unanswered.
template <class D>
std::function<std::shared_ptr<Device>(std::shared_ptr<Transport>)> triggered(
    std::function<void(D&)> configure = nullptr) {
    return [configure](std::shared_ptr<Transport> link) {
        std::static_pointer_cast<peers::ScriptedTransport>(link)->setResponder([](const Data& written) {
            return written.hasPrefix("$:12000E") ? std::vector<Data>{peers::WQ5ModulePeer::answer(0, "")}
                                                 : std::vector<Data>{};
        });
        auto device = connected<D>(configure)(link);
        device->triggerReading(TriggerReadType::rfid);
        const auto& reader = static_cast<const D&>(*device);
        EXPECT_TRUE(dt::runMainQueueUntil([&reader] { return reader.inventoryMode(); }));
        // The inventory line is written, and with it the bytes the reader
        // sent before are dropped, before the reader answers it.
        EXPECT_TRUE(dt::settle());
        return device;
    };
}

// A run without an end byte arrives in small pieces, as a link cuts it, and
// many frames arrive in one read.
constexpr size_t run = 32 * 1024;
constexpr size_t runPiece = 128;
constexpr size_t frames = 8 * 1024;

template <class D>
std::vector<LinearCase> lineRows(const char* runName, const char* linesName, std::string line,
                                 std::function<void(D&)> configure = nullptr) {
    return {{runName, connected<D>(configure), repeating("x"), run, runPiece},
            {linesName, connected<D>(configure), repeating(line), frames, 0}};
}

std::vector<LinearCase> rows() {
    std::vector<LinearCase> all;
    const auto add = [&all](std::vector<LinearCase> more) { all.insert(all.end(), more.begin(), more.end()); };
    add(lineRows<SmartZ90Device>("SmartZ90Run", "SmartZ90Lines", "4711\r"));
    add(lineRows<SRS2Device>("SRS2Run", "SRS2Lines", "4711\r"));
    add(lineRows<AllflexDevice>("AllflexRun", "AllflexLines", "982000123456789\r\n"));
    add(lineRows<OstrelDB9Device>("OstrelDB9Run", "OstrelDB9Lines", "4711\r"));
    add(lineRows<PexorGQ3Device>("PexorGQ3Run", "PexorGQ3Readings", "\x02" "4711\x03"));
    add(lineRows<PexorT71Device>("PexorT71Run", "PexorT71Readings", "\x02" "4711\x03"));
    add(lineRows<CipherLab1800Device>("CipherLab1800Run", "CipherLab1800Lines", "E2001122\r"));
    add(lineRows<DunlinDevice>("DunlinRun", "DunlinPackets", "0042\r"));
    add(lineRows<KarvoKT1Device>("KarvoKT1Run", "KarvoKT1Lines", "04A1B2C3D4E5F6\r\n"));
    add(lineRows<KarvoKD5Device>("KarvoKD5Run", "KarvoKD5Lines", "04A1B2C3D4E5F6\r\n"));
    add(lineRows<KarvoKN2Device>("KarvoKN2DirectRun", "KarvoKN2DirectLines", "04A1B2C3D4E5F6\r\n",
                                 [](KarvoKN2Device& reader) { reader.currentMode = KarvoKN2Device::Mode::direct; }));
    add(lineRows<KarvoKT2Device>("KarvoKT2DirectRun", "KarvoKT2DirectLines", "0123456789\r\n",
                                 [](KarvoKT2Device& reader) { reader.directMode = true; }));
    add(lineRows<TSL1128Device>("TSL1128Run", "TSL1128Replies", "EP:E2003412AABB0001\r\nOK:\r\n\r\n"));
    add({{"TSL1128LongReply", connected<TSL1128Device>(), repeating("EP:E2003412AABB0001\r\n"), run, runPiece}});
    add({{"SocketMobileJunk", connected<SocketMobileDevice>(), repeating(Data{0x01}), run, runPiece},
         {"SocketMobilePackets", connected<SocketMobileDevice>(),
          repeating(peers::SocketMobileScannerPeer::packet("4711")), frames, 0}});
    {
        const auto x7713 = connected<OstrelDB9Device>([](OstrelDB9Device& db9) {
            db9.setAttachedDevice(OstrelDB9Device::AttachedDeviceType::x7713);
        });
        add({{"OstrelDB9X7713Junk", x7713, repeating(Data{0x00}), run, runPiece},
             {"OstrelDB9X7713Reports", x7713, repeating(peers::X7713ModulePeer::report("E2001122")), frames, 0}});
    }
    {
        Data batch = peers::WQ5ModulePeer::answer(0, "013000E2003412");
        add({{"PexorUltraWQ5LongBatch", connected<PexorUltraWQ5Device>(), repeating(batch), run, runPiece}});
        batch.append(Data::fromString("$:08000000\r\n"));
        add({{"PexorUltraWQ5Batches", connected<PexorUltraWQ5Device>(), repeating(batch), frames, 0}});
    }
    {
        const Data tag = peers::UltraQR6Peer::batch({{"3000", "E2001122"}});
        // Tag lines whose batch never closes.
        Data open = tag.subdata(0, static_cast<int64_t>(tag.size()) - 10);
        add({{"GlacioUltraQR6Run", connected<GlacioUltraQR6Device>(), repeating("x"), run, runPiece},
             {"GlacioUltraQR6LongBatch", connected<GlacioUltraQR6Device>(), repeating(open), run, runPiece},
             {"GlacioUltraQR6Batches", connected<GlacioUltraQR6Device>(), repeating(tag), frames, 0}});
    }
    {
        const auto ndef = connected<PexorNfcWQ5Device>([](PexorNfcWQ5Device& nfc) { nfc.ndefDirectMode = true; });
        add({{"PexorNfcWQ5NdefRun", ndef, repeating("x"), run, runPiece},
             // Bytes that are no text inside a text that has not ended.
             {"PexorNfcWQ5NdefBrokenText", ndef, repeating(Data{'x', 0xFF}), run, runPiece}});
    }
    {
        // The KT2 keeps at most 4 KiB of a frame that has not ended: runs
        // below that, in small pieces.
        constexpr size_t kt2Run = 2048;
        constexpr size_t kt2Piece = 16;
        const auto kt2 = connected<KarvoKT2Device>();
        const Data status = kt2::UARTFrame(kt2::PCSCCommand(kt2::Message::slotStatus, 1, Data{0x00})).bytes();
        add({{"KarvoKT2Junk", kt2, repeating(Data{0x01}), kt2Run, kt2Piece},
             {"KarvoKT2OpenFrame", kt2,
              [](size_t size) {
                  Data stream{kt2::UARTFrame::flag};
                  stream.append(repeated(Data{0x01}, size));
                  return stream;
              },
              kt2Run, kt2Piece},
             {"KarvoKT2Frames", kt2, repeating(status), frames, 0}});
    }
    add({{"PexorUltraWQ5Run", connected<PexorUltraWQ5Device>(), repeating("x"), run, runPiece}});
    {
        // While a triggered read waits, each arrival is looked at for the
        // answer that ends it: tag lines whose report does not end yet, a
        // run, a line whose end does not come.
        const auto openLine = [](size_t size) { return Data::fromString("$:") + repeated(Data{'x'}, size); };
        const auto ndef = triggered<PexorNfcWQ5Device>([](PexorNfcWQ5Device& nfc) { nfc.ndefDirectMode = true; });
        add({{"PexorNfcWQ5TriggerRun", triggered<PexorNfcWQ5Device>(), repeating("x"), run, runPiece},
             {"PexorNfcWQ5TriggerLines", triggered<PexorNfcWQ5Device>(),
              repeating(peers::WQ5ModulePeer::answer(0, "E004015012345678")), run, runPiece},
             {"PexorNfcWQ5NdefTriggerRun", ndef, repeating("x"), run, runPiece},
             // Texts that look like the answer up to its CR, some pieces
             // ending at that CR.
             {"PexorNfcWQ5NdefTriggerAnswerLike", ndef, repeating("$:08000D00\r"), run, runPiece},
             {"PexorUltraWQ5TriggerRun", triggered<PexorUltraWQ5Device>(), repeating("x"), run, runPiece},
             {"PexorUltraWQ5TriggerLines", triggered<PexorUltraWQ5Device>(),
              repeating(peers::WQ5ModulePeer::answer(0, "013000E2003412")), run, runPiece},
             {"PexorUltraWQ5TriggerOpenLine", triggered<PexorUltraWQ5Device>(), openLine, run, runPiece}});
    }
    add({{"KarvoKQVJunk", connected<KarvoKQVDevice>(), repeating(Data{0xFF}), run, runPiece},
         {"KarvoKQVReports", connected<KarvoKQVDevice>(), repeating(peers::KqvReaderPeer::report("E2003412AABB0001")), frames, 0}});
    // Short-form packets that fail their check, many in one read; and junk
    // whose every byte claims a packet with a command byte, so that each
    // arrival after dropped bytes looks past starts that wait for bytes.
    add({{"KarvoKN1Junk", connected<KarvoKN1Device>(), repeating(Data{0xFF}), run, runPiece},
         {"KarvoKN1Claims", connected<KarvoKN1Device>(), repeating(Data{0x11, 0x22}), run, runPiece},
         {"KarvoKN1BrokenPackets", connected<KarvoKN1Device>(), repeating(Data{0x02, 0x11, 0x22}), frames, 0},
         {"KarvoKPXRun", connected<KarvoKPXDevice>(), repeating("x"), run, runPiece}});
    return all;
}

INSTANTIATE_TEST_SUITE_P(Drivers, LinearFraming, ::testing::ValuesIn(rows()),
                         [](const auto& info) { return std::string(info.param.name); });

// The UHF reader reads each answer line that arrives while its triggered
// read waits once: its log tells each line once, however many arrivals
// follow it.
TEST(PexorUltraWQ5TriggeredRead, logsEachAnswerLineOnce) {
    dt::ManualClockScope clock;
    testing::TestManagerScope managerScope;
    auto parsed = std::make_shared<std::atomic<size_t>>(0);
    setLogObserver([parsed](std::string_view line) {
        if (line.starts_with("[tovo] [WQ5] parse $:")) {
            ++*parsed;
        }
    });
    auto link = peers::ScriptedTransport::create();
    auto device = triggered<PexorUltraWQ5Device>()(link);
    parsed->store(0);
    constexpr size_t lines = 40;
    for (size_t line = 0; line < lines; ++line) {
        link->push(peers::WQ5ModulePeer::answer(0, "013000E2003412"));
        dt::drainMainQueue();
    }
    EXPECT_EQ(parsed->load(), lines);
    setLogObserver(nullptr);
    device->setState(ConnectionState::disconnected);
    dt::settle();
}

// A triggered read of a WQ5 reader ends at the answer that tells it found
// nothing, wherever the link cuts the bytes before and in that answer, and
// not before the answer is whole; and it posts what the whole stream posts.
struct EndOfReadCase {
    const char* name;
    std::function<std::shared_ptr<Device>(std::shared_ptr<Transport>)> make;
    std::function<bool(const Device&)> waits;
    Data stream;
    // What the stream posts, whole or cut.
    std::vector<std::string> scans;
    // The stream comes after a run that overflowed the link's buffer.
    bool afterOverflow = false;
    friend void PrintTo(const EndOfReadCase& c, std::ostream* os) { *os << c.name; }
};

class TriggeredReadEnd : public ::testing::TestWithParam<EndOfReadCase> {
protected:
    // Delivers the stream in the pieces that begin at `cuts`; true when the
    // read waited until the last piece and ended with it.
    bool endsWithTheLastPiece(const std::vector<size_t>& cuts) {
        auto link = peers::ScriptedTransport::create();
        auto device = GetParam().make(link);
        const Data& stream = GetParam().stream;
        if (GetParam().afterOverflow) {
            const uint64_t cuts = link->receivedDataCuts();
            link->push(Data::fromString(std::string(ReceiveBufferBound::defaultLimit + 1, 'x')));
            dt::drainMainQueue();
            EXPECT_GT(link->receivedDataCuts(), cuts);
        }
        bool waited = GetParam().waits(*device);
        for (size_t piece = 0; piece < cuts.size(); ++piece) {
            const size_t end = piece + 1 < cuts.size() ? cuts[piece + 1] : stream.size();
            link->push(stream.subdata(static_cast<int64_t>(cuts[piece]), static_cast<int64_t>(end - cuts[piece])));
            dt::drainMainQueue();
            waited = waited && (piece + 1 == cuts.size() || GetParam().waits(*device));
        }
        const bool ended = !GetParam().waits(*device);
        // The post queue hands the scans on.
        clock.advance(0.1);
        dt::settle();
        device->setState(ConnectionState::disconnected);
        dt::settle();
        std::vector<std::string> scans;
        for (const auto& [scan, from] : managerScope.manager->delivered) {
            scans.push_back(scan->data().value_or("<none>"));
        }
        managerScope.manager->delivered.clear();
        EXPECT_EQ(scans, GetParam().scans);
        return waited && ended;
    }

    dt::ManualClockScope clock;
    testing::TestManagerScope managerScope;
};

TEST_P(TriggeredReadEnd, endsAtItsAnswerHoweverTheLinkCutsIt) {
    const size_t size = GetParam().stream.size();
    EXPECT_TRUE(endsWithTheLastPiece({0})) << "whole";
    for (size_t cut = 1; cut < size; ++cut) {
        EXPECT_TRUE(endsWithTheLastPiece({0, cut})) << "cut at " << cut;
    }
    std::vector<size_t> bytes(size);
    std::iota(bytes.begin(), bytes.end(), size_t{0});
    EXPECT_TRUE(endsWithTheLastPiece(bytes)) << "byte by byte";
}

template <class D>
std::function<bool(const Device&)> waitsForTags() {
    return [](const Device& device) { return static_cast<const D&>(device).inventoryMode(); };
}

std::vector<EndOfReadCase> endOfReadRows() {
    using peers::WQ5ModulePeer;
    // The NFC reader ends at its whole no-tag answer, after one that broke
    // off, also in NDEF direct mode, where the answer's CR alone would end a
    // text and the texts in front of it are posted, the one glued to it too,
    // and after an overflow the rest of the cut text goes; the UHF reader at
    // the line end of any error answer, after a line too short to be an
    // answer and a "$" that begins none.
    const std::string noTag(PexorWQ5DeviceProtocol::noTagAnswer);
    const auto ndef = triggered<PexorNfcWQ5Device>([](PexorNfcWQ5Device& nfc) { nfc.ndefDirectMode = true; });
    return {{"PexorNfcWQ5", triggered<PexorNfcWQ5Device>(), waitsForTags<PexorNfcWQ5Device>(),
             WQ5ModulePeer::answer(0, "E004015012345678") + Data::fromString("$:08000D0" + noTag),
             {}},
            {"PexorNfcWQ5NdefDirect", ndef, waitsForTags<PexorNfcWQ5Device>(),
             Data::fromString("hello\r\n$:08000D0" + noTag), {"hello", "$:08000D0"}},
            {"PexorNfcWQ5NdefTextGluedToAnswer", ndef, waitsForTags<PexorNfcWQ5Device>(),
             Data::fromString("hello" + noTag), {"hello"}},
            {"PexorNfcWQ5NdefAfterOverflow", ndef, waitsForTags<PexorNfcWQ5Device>(), Data::fromString("xx" + noTag),
             {}, true},
            {"PexorUltraWQ5", triggered<PexorUltraWQ5Device>(), waitsForTags<PexorUltraWQ5Device>(),
             WQ5ModulePeer::answer(0, "013000E2003412") + Data::fromString("$:06\r\nx$$:060403\r"),
             {}}};
}

INSTANTIATE_TEST_SUITE_P(Readers, TriggeredReadEnd, ::testing::ValuesIn(endOfReadRows()),
                         [](const auto& info) { return std::string(info.param.name); });

// The rest of a text the link's buffer cut at its front goes up to its line
// break, told once with its bytes; the text behind it is posted.
TEST(NdefCutText, TheRestOfACutTextIsToldWithItsBytes) {
    dt::ManualClockScope clock;
    testing::TestManagerScope managerScope;
    std::vector<std::string> lines;
    setLogObserver([&lines](std::string_view line) {
        if (line.find("[WQ5] dropped") != std::string_view::npos) {
            lines.emplace_back(line);
        }
    });
    auto link = peers::ScriptedTransport::create();
    auto device = connected<PexorNfcWQ5Device>([](PexorNfcWQ5Device& nfc) { nfc.ndefDirectMode = true; })(link);
    link->push(Data::fromString(std::string(ReceiveBufferBound::defaultLimit + 1, 'x')));
    dt::drainMainQueue();
    const size_t kept = link->receivedDataSize();
    link->push(Data::fromString("xyz\r\nhello\r\n"));
    dt::drainMainQueue();
    clock.advance(0.5);
    dt::settle();
    setLogObserver(nullptr);
    std::vector<std::string> scans;
    for (const auto& [scan, from] : managerScope.manager->delivered) {
        scans.push_back(scan->data().value_or("<none>"));
    }
    EXPECT_EQ(scans, std::vector<std::string>{"hello"});
    // What the cap left of the run, "xyz" and the CR that ends it.
    EXPECT_EQ(lines, std::vector<std::string>{"[tovo] [WQ5] dropped " + std::to_string(kept + 4) +
                                              " bytes of a text the link's buffer cut at its front"});
    device->disconnect(nullptr);
    dt::settle();
}

// Bytes a driver drops are told once per run, with the run's length, however
// many arrivals the run took, when the next frame ends it or, for a run no
// frame ended, when the link ends; so are the bytes that still wait for
// their end then.
struct DroppedRunCase {
    const char* name;
    std::function<std::shared_ptr<Device>(std::shared_ptr<Transport>)> make;
    std::vector<Data> deliveries;
    std::vector<std::string> scans;
    std::vector<std::string> lines;
    // The link ends by a cancelled connection, not a disconnect.
    bool cancel = false;
    friend void PrintTo(const DroppedRunCase& c, std::ostream* os) { *os << c.name; }
};

class DroppedRuns : public ::testing::TestWithParam<DroppedRunCase> {
protected:
    ~DroppedRuns() override { setLogObserver(nullptr); }

    dt::ManualClockScope clock;
    testing::TestManagerScope managerScope;
};

TEST_P(DroppedRuns, aRunOverManyArrivalsIsToldOnceWithItsLength) {
    auto lines = std::make_shared<std::vector<std::string>>();
    setLogObserver([lines](std::string_view line) {
        if (line.find("dropped") != std::string_view::npos) {
            lines->emplace_back(line);
        }
    });
    auto link = peers::ScriptedTransport::create();
    auto device = GetParam().make(link);
    for (const auto& delivery : GetParam().deliveries) {
        link->push(delivery);
        dt::drainMainQueue();
    }
    clock.advance(0.5);
    dt::settle();
    std::vector<std::string> scans;
    for (const auto& [scan, from] : managerScope.manager->delivered) {
        scans.push_back(scan->data().value_or("<none>"));
    }
    EXPECT_EQ(scans, GetParam().scans);
    // A second end finds nothing more to tell.
    if (GetParam().cancel) {
        device->cancelConnection();
        device->cancelConnection();
    } else {
        device->disconnect(nullptr);
        device->disconnect(nullptr);
    }
    dt::settle();
    EXPECT_EQ(*lines, GetParam().lines);
}

std::vector<DroppedRunCase> droppedRunRows() {
    return {
        {"SocketMobile", connected<SocketMobileDevice>(),
         {Data{0x01, 0x02}, Data{0x03}, Data{0x01, 0x01, 0x01}, peers::SocketMobileScannerPeer::packet("4711")},
         {"4711"},
         {"[tovo] dropped 6 received bytes that begin no packet"}},
        {"OstrelDB9X7713",
         connected<OstrelDB9Device>([](OstrelDB9Device& db9) {
             db9.setAttachedDevice(OstrelDB9Device::AttachedDeviceType::x7713);
         }),
         {Data{0x00, 0x00}, Data{0x00}, Data{0x01, 0x02}, peers::X7713ModulePeer::report("E2001122")},
         {"E2001122"},
         {"[tovo] [X7713] dropped 5 bytes that begin no frame"}},
        // Runs that no packet or frame ends, told as the link ends.
        {"SocketMobileAtTheLinksEnd", connected<SocketMobileDevice>(), {Data{0x01, 0x02}, Data{0x03}}, {},
         {"[tovo] dropped 3 received bytes that begin no packet"}},
        {"OstrelDB9X7713AtTheLinksEnd",
         connected<OstrelDB9Device>([](OstrelDB9Device& db9) {
             db9.setAttachedDevice(OstrelDB9Device::AttachedDeviceType::x7713);
         }),
         {Data{0x00, 0x00}, Data{0x00}},
         {},
         {"[tovo] [X7713] dropped 3 bytes that begin no frame"}},
        // The last byte may still begin a packet: it waits in the buffer.
        {"KarvoKN1AtTheLinksEnd", connected<KarvoKN1Device>(), {Data{0x03, 0x03}, Data{0x03}}, {},
         {"[tovo] dropped 2 bytes that begin no frame",
          "[tovo] dropped 1 received bytes that wait for their end as the link ends"}},
        // Bytes in front of a KT2 frame's start flag, over two arrivals.
        {"KarvoKT2",
         connected<KarvoKT2Device>(),
         {Data{0x01, 0x02},
          Data{0x03} + kt2::UARTFrame(kt2::PCSCCommand(kt2::Message::slotStatus, 1, Data{0x00})).bytes()},
         {},
         {"[tovo] [KT2] dropped 3 bytes that begin no frame"}},
        // A reader's bare prompt is no card: it goes with its count.
        {"KarvoKT1Prompt", connected<KarvoKT1Device>(), {Data::fromString("RF IDeas>")}, {},
         {"[tovo] dropped 9 received bytes of a bare prompt"}},
        // Three runs: before the first batch, between two in one arrival,
        // and one that comes alone.
        {"GlacioUltraQR6", connected<GlacioUltraQR6Device>(),
         {Data::fromString("ab"), Data::fromString("c"), Data::fromString("de"),
          peers::UltraQR6Peer::batch({{"3000", "E2001111"}}) + Data::fromString("zz") +
              peers::UltraQR6Peer::batch({{"3000", "E2002222"}}),
          Data::fromString("yy"), peers::UltraQR6Peer::batch({{"3000", "E2003333"}})},
         {"E2001111", "E2002222", "E2003333"},
         {"[tovo] dropped 5 bytes before \"$:\"", "[tovo] dropped 2 bytes before \"$:\"",
          "[tovo] dropped 2 bytes before \"$:\""}},
        {"GlacioUltraQR6AtTheLinksEnd", connected<GlacioUltraQR6Device>(),
         {Data::fromString("ab"), Data::fromString("c")}, {}, {"[tovo] dropped 3 bytes before \"$:\""}},
        // Two runs, each over several reads, each ended by a report.
        {"KarvoKQV", connected<KarvoKQVDevice>(),
         {Data{0xFF, 0xFF}, Data{0xFF}, peers::KqvReaderPeer::report("E2001111"), Data{0xFF}, Data{0xFF, 0xFF, 0xFF},
          peers::KqvReaderPeer::report("E2002222")},
         {"E2001111", "E2002222"},
         {"[tovo] [wex] dropped 3 bytes that begin no pair or message",
          "[tovo] [wex] dropped 4 bytes that begin no pair or message"}},
        {"KarvoKQVAtTheLinksEnd", connected<KarvoKQVDevice>(), {Data{0xFF, 0xFF}, Data{0xFF}}, {},
         {"[tovo] [wex] dropped 3 bytes that begin no pair or message"}},
        {"KarvoKQVAtACancelledConnection", connected<KarvoKQVDevice>(), {Data{0xFF, 0xFF}, Data{0xFF}}, {},
         {"[tovo] [wex] dropped 3 bytes that begin no pair or message"}, true},
        // Bytes that are no text, in front of a text and inside one, ended
        // by its line break.
        {"PexorNfcWQ5NdefDirect", connected<PexorNfcWQ5Device>([](PexorNfcWQ5Device& nfc) { nfc.ndefDirectMode = true; }),
         {Data{0xFF, 0xFE}, Data{0xFF}, Data::fromString("hello\r\n"), Data::fromString("ab"), Data{0xFF},
          Data::fromString("c\r\n")},
         {"hello", "abc"},
         {"[tovo] [WQ5] dropped 3 bytes that are not UTF-8 text", "[tovo] [WQ5] dropped 1 bytes that are not UTF-8 text"}},
        {"PexorNfcWQ5NdefDirectAtTheLinksEnd",
         connected<PexorNfcWQ5Device>([](PexorNfcWQ5Device& nfc) { nfc.ndefDirectMode = true; }),
         {Data{0xFF, 0xFE}, Data{0xFF}},
         {},
         {"[tovo] [WQ5] dropped 3 bytes that are not UTF-8 text"}},
        // Replies that are no ASCII text or begin with ':', cut over two
        // arrivals, ended by a reply read; then one the link's end ends.
        {"TSL1128", connected<TSL1128Device>(),
         {Data::fromString("EP:E2\xC3"), Data::fromString("\xA9\r\nOK:\r\n"), Data::fromString(":X\r\nOK:\r\n"),
          Data::fromString("EP:E2001111\r\nOK:\r\n"), Data::fromString(":Y\r\nOK:\r\n")},
         {"E2001111"},
         {"[tovo] dropped 23 received bytes of replies that are no ASCII text or begin with ':'",
          "[tovo] dropped 9 received bytes of replies that are no ASCII text or begin with ':'"}},
        // The STX/ETX frames of the scanners that share the frame cut: bytes
        // in front of a start byte and a frame without one are runs; a run
        // no frame ended, and a frame still open, are told as the link ends.
        {"PexorT71", connected<PexorT71Device>(),
         {Data::fromString("ab"), Data::fromString("c\x02" "4711\x03"), Data::fromString("zz\x03"),
          Data::fromString("\x02" "4712\x03\x02" "4713\x03"), Data::fromString("y\x03\x02" "47")},
         {"4711", "4712", "4713"},
         {"[tovo] [split] dropped 3 received bytes that begin no frame",
          "[tovo] [split] dropped 3 received bytes that begin no frame",
          "[tovo] [split] dropped 2 received bytes that begin no frame",
          "[tovo] dropped 3 received bytes that wait for end byte ETX as the link ends"}},
        // The GQ3 cuts its own copy of the bytes, by the same frames; what
        // waits at the link's end may still end with ETX or with CR.
        {"PexorGQ3", connected<PexorGQ3Device>(),
         {Data::fromString("ab"), Data::fromString("c\x02" "4711\x03"), Data::fromString("zz\x03"),
          Data::fromString("\x02" "4712\x03"), Data::fromString("\x02" "47")},
         {"4711", "4712"},
         {"[tovo] [split] dropped 3 received bytes that begin no frame",
          "[tovo] [split] dropped 3 received bytes that begin no frame",
          "[tovo] dropped 3 received bytes that wait for end byte ETX or CR as the link ends"}},
        // A reading past the cap is dropped whole as its end byte comes; one
        // the link's end cuts short is told with what it dropped so far.
        {"PexorGQ3OverTheCapAtTheLinksEnd", connected<PexorGQ3Device>(),
         {Data(std::vector<uint8_t>(ReceiveBufferBound::defaultLimit, 'x')), Data::fromString("xy")},
         {},
         {"[tovo] reading buffer over 1048576 bytes without end byte, dropped the run of 1048578 bytes whole"}},
        {"PexorQZ8", connected<PexorQZ8Device>(),
         {Data::fromString("a\x03"), Data::fromString("b\x02" "4711\x03")},
         {"4711"},
         {"[tovo] [split] dropped 3 received bytes that begin no frame"}},
        // A scanner with the user's start and end flag: the line end after a
        // frame is no run.
        {"DeviceWithStartFlag", connected<Device>([](Device& scanner) { scanner.startFlag = uint8_t{0x02}; }),
         {Data::fromString("x\r\x02" "4711\r\n"), Data::fromString("\x02" "4712\r"), Data::fromString("4713")},
         {"4711", "4712"},
         {"[tovo] [split] dropped 2 received bytes that begin no frame",
          "[tovo] dropped 4 received bytes that wait for end byte CR as the link ends"}},
        // Notifications longer than a packet: the bytes past it, in a run
        // that a packet alone ends, and one the link's end ends.
        {"S3ScaleHead", connected<S3ScaleHeadDevice>(),
         {peers::S3ScaleHeadPeer::packet(1234) + Data{0x00}, peers::S3ScaleHeadPeer::packet(1000) + Data{0x00, 0x00},
          peers::S3ScaleHeadPeer::packet(1234), peers::S3ScaleHeadPeer::packet(1000) + Data{0x00}},
         {"61.70kg", "50.00kg", "61.70kg", "50.00kg"},
         {"[tovo] dropped 3 received bytes past the packet of a notification",
          "[tovo] dropped 1 received bytes past the packet of a notification"}},
        // The Wi-Fi module with LF as its end mark and an instrument that
        // ends its lines with CR: nothing is ever posted, and the link's end
        // tells what went, and the mark it waited for.
        {"DunlinWrongEndMark",
         connected<DunlinDevice>([](DunlinDevice& module) { module.packetSuffix = DunlinDevice::PacketSuffix::linefeed; }),
         {Data::fromString("4711\r"), Data::fromString("4712\r"), Data::fromString("47")},
         {},
         {"[tovo] dropped 10 received bytes that hold no packet ended by <LF>",
          "[tovo] dropped 2 received bytes that wait for end mark <LF> as the link ends"}},
    };
}

INSTANTIATE_TEST_SUITE_P(Drivers, DroppedRuns, ::testing::ValuesIn(droppedRunRows()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace linear_framing_tests
}  // namespace tovo
