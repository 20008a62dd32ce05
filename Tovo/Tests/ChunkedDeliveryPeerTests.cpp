// The peer-driven mode of the ChunkedDelivery rows: readers whose scans come
// from answers to the commands their driver sends. The driver talks to its
// scripted peer, and the harness cuts what the peer sends back.

#include "Platform/BleStack/SimulatedBleWorld.hpp"
#include "Platform/Dispatch/DispatchQueue.hpp"
#include "Platform/Dispatch/ThreadPool.hpp"
#include "Platform/Keychain/MemoryKeychain.hpp"
#include "Tovo/Peers/Ble/CipherLabReaderPeer.hpp"
#include "Tovo/Peers/Ble/SimulatedBleLink.hpp"
#include "Tovo/Peers/KN1/KN1ModulePeer.hpp"
#include "Tovo/Peers/KN2/KN2ModulePeer.hpp"
#include "Tovo/Peers/KT2/KT2ReaderPeer.hpp"
#include "Tovo/Peers/Karvo/KpxReaderPeer.hpp"
#include "Tovo/Peers/Kqv/KqvReaderPeer.hpp"
#include "Tovo/Peers/Scripted/ScriptedTransport.hpp"
#include "Tovo/Peers/Serial/SmartZ90Peer.hpp"
#include "Tovo/Peers/Tsl/TslReaderPeer.hpp"
#include "Tovo/Sources/Devices/CipherLab1800Device.hpp"
#include "Tovo/Sources/Devices/KarvoKN1Device.hpp"
#include "Tovo/Sources/Devices/KarvoKN2Device.hpp"
#include "Tovo/Sources/Devices/KarvoKPXDevice.hpp"
#include "Tovo/Sources/Devices/KarvoKQVDevice.hpp"
#include "Tovo/Sources/Devices/KarvoKT2Device.hpp"
#include "Tovo/Sources/Devices/SmartZ90Device.hpp"
#include "Tovo/Sources/Devices/TSL1128Device.hpp"
#include "Tovo/Sources/Internal/KN1/KN1UARTFrame.hpp"
#include "Tovo/Sources/Internal/KT2/KT2SecureSession.hpp"
#include "Tovo/Sources/Internal/MifareKey.hpp"
#include "Tovo/Sources/Transports/CipherLab1800Transport.hpp"
#include "Tovo/Sources/Util/TovoLog.hpp"
#include "Tovo/Tests/ChunkedDelivery.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <mutex>
#include <thread>

namespace tovo {

namespace chunked_delivery {

namespace {

// Runs the main queue until it and the pool are idle. Only the driver, its
// link and the harness make work here, and their timers wait for the manual
// clock, so one quiet look is enough; a settle waits a few milliseconds for
// a second one, which every piece of every cut would pay.
void quiet() {
    for (int round = 0; round < 1'000'000; ++round) {
        platform::testing::drainMainQueue();
        if (platform::testing::nothingQueued()) {
            return;
        }
        // A write is on its way to the peer on a pool thread.
        std::this_thread::sleep_for(std::chrono::microseconds(20));
    }
    ADD_FAILURE() << "the exchange never went quiet";
}

// More than any row's peer sends.
constexpr size_t endlessExchange = 256 * 1024;

// The scans (and failures) of one exchange whose answers are cut into
// `pieces`, counted over everything the peer sends; none: each answer whole.
// `sent` gets the number of bytes the peer sent.
std::vector<std::string> exchange(const ExchangeFactory& make, const std::vector<Piece>& pieces,
                                  platform::testing::ManualClockScope& clock, testing::TestManager& manager,
                                  size_t* sent = nullptr) {
    manager.delivered.clear();
    manager.failures.clear();
    // Everything the peer sent, in order; the driver has read `delivered`.
    struct Outbox {
        std::mutex mutex;
        platform::Data bytes;
    };
    auto outbox = std::make_shared<Outbox>();
    const auto post = [outbox](const platform::Data& bytes) {
        std::lock_guard lock(outbox->mutex);
        outbox->bytes.append(bytes);
    };
    auto link = peers::ScriptedTransport::create();
    auto rig = make(link);
    rig->send = post;
    rig->advance = [&clock](double seconds) {
        quiet();
        clock.advance(seconds);
        quiet();
    };
    link->setResponder([peer = rig.get(), post](const platform::Data& written) {
        for (const auto& chunk : peer->answer(written)) {
            post(chunk);
        }
        return std::vector<platform::Data>{};
    });
    // Where the driver reads: the end of each piece, and whether the next
    // piece waits for that read.
    std::map<size_t, bool> cuts;
    size_t end = 0;
    for (const auto& piece : pieces) {
        end += piece.length;
        cuts[end] = piece.readAfter;
    }
    size_t delivered = 0;
    for (size_t step = 0;;) {
        quiet();
        platform::Data fresh;
        {
            std::lock_guard lock(outbox->mutex);
            fresh = outbox->bytes.subdata(static_cast<int64_t>(delivered),
                                          static_cast<int64_t>(outbox->bytes.size() - delivered));
        }
        if (delivered > endlessExchange) {
            ADD_FAILURE() << "the exchange goes on without end: " << delivered << " bytes";
            break;
        }
        if (fresh.empty()) {
            if (!rig->settled()) {
                if (!platform::testing::runMainQueueUntil([&rig, &delivered, outbox] {
                        std::lock_guard lock(outbox->mutex);
                        return rig->settled() || outbox->bytes.size() > delivered;
                    })) {
                    ADD_FAILURE() << "the last action never ended";
                    break;
                }
                continue;
            }
            if (!rig->act(step++)) {
                break;
            }
            continue;
        }
        // What the peer has sent so far is cut; a piece that runs past it is
        // cut there, since the rest only comes after the driver has read.
        const size_t available = delivered + fresh.size();
        while (delivered < available) {
            const auto next = cuts.upper_bound(delivered);
            const size_t to = next == cuts.end() ? available : std::min(next->first, available);
            const bool read = to == available || next->second;
            const auto piece = fresh.subdata(static_cast<int64_t>(delivered + fresh.size() - available),
                                             static_cast<int64_t>(to - delivered));
            if (!rig->deliver(piece)) {
                link->push(piece);
            }
            delivered = to;
            if (read) {
                quiet();
            }
        }
    }
    rig->finish();
    quiet();
    clock.advance(0.1);
    platform::testing::settle();
    link->setResponder(nullptr);
    if (sent) {
        *sent = delivered;
    }
    std::vector<std::string> scans;
    for (const auto& [scan, from] : manager.delivered) {
        std::string text = scan->data().value_or("<none>");
        if (const auto& tid = scan->tid(); tid && !tid->empty()) {
            text += " tid " + *tid;
        }
        if (const auto userdata = scan->userdata(); userdata && !userdata->empty()) {
            text += " / " + *userdata;
        }
        scans.push_back(std::move(text));
    }
    for (const auto& failure : manager.failures) {
        scans.push_back("failure: " + failure.message());
    }
    for (auto& result : rig->results()) {
        scans.push_back(std::move(result));
    }
    return scans;
}

}  // namespace

void everyCutOfThePeersAnswers(const ExchangeFactory& make, const std::vector<std::string>& scans,
                               platform::testing::ManualClockScope& clock, testing::TestManager& manager) {
    size_t size = 0;
    ASSERT_EQ(exchange(make, {}, clock, manager, &size), scans) << "each answer whole";
    const auto expectSame = [&](const std::vector<Piece>& pieces) {
        EXPECT_EQ(exchange(make, pieces, clock, manager), scans) << "cut " << describe(pieces);
    };
    if (size <= shortStream) {
        for (size_t cut = 1; cut < size; ++cut) {
            expectSame({{cut, true}, {size - cut, true}});
        }
    }
    expectSame(std::vector<Piece>(size, Piece{1, true}));
    // Seeded, so a failing cut comes back on every run.
    std::mt19937 random(4711);
    for (int round = 0; round < peerRandomCuts && !::testing::Test::HasFailure(); ++round) {
        expectSame(randomPieces(random, size, round));
    }
}

}  // namespace chunked_delivery

namespace chunked_delivery_peer_tests {
namespace {

using platform::Data;
using chunked_delivery::PeerExchange;
using chunked_delivery::PeerRow;

// A row of the peer-driven mode.
template <class Rig>
PeerRow peerRow(const char* name, std::vector<std::string> scans) {
    return {name, std::move(scans), [](std::shared_ptr<Transport> link) -> std::unique_ptr<PeerExchange> {
                return std::make_unique<Rig>(std::move(link));
            }};
}

// The KN1 module in auto-detect mode announces each card laid on it; the
// driver switches auto-detect off, reads the card's blocks command by
// command, and switches it on again.
class KN1Exchange : public PeerExchange {
public:
    explicit KN1Exchange(std::shared_ptr<Transport> link)
        : device_(Device::make<KarvoKN1Device>("KN1-1", std::nullopt, std::move(link))) {
        device_->setState(ConnectionState::connected);
        device_->userdataOutputFormat = ScanDataFormat::hex;
        // The module as the set-up leaves it: the three keys stored,
        // auto-detect on.
        for (const auto key : {MifareKey::default_, MifareKey::applicationDirectory, MifareKey::nfcForum}) {
            peer_.receive(*KN1UARTFrame5(static_cast<uint8_t>(KN1Command::downloadMifareKeyIntoModule), 0,
                                         Data{static_cast<uint8_t>(key)} + keyData(key))
                               .bytes());
        }
        peer_.receive(*KN1UARTFrame5(static_cast<uint8_t>(KN1Command::workingMode), 0, Data{7}).bytes());
    }

    std::shared_ptr<Device> device() const override { return device_; }
    std::vector<Data> answer(const Data& written) override { return peer_.receive(written); }
    bool act(size_t step) override {
        switch (step) {
        case 0: {
            auto card = peers::SimulatedCard::mifareClassic1kWithMad(Data{0x04, 0xA1, 0xB2, 0xC3});
            for (const int block : {4, 5, 6, 8, 9, 10}) {
                card->setBlock(block, Data(std::vector<uint8_t>(16, static_cast<uint8_t>(0xB0 + block))));
            }
            present(card);
            return true;
        }
        case 1:
            advance(2.0);
            present(peers::SimulatedCard::iso15693(Data::fromHex("E004010203040506")));
            return true;
        default:
            return false;
        }
    }

private:
    void present(std::shared_ptr<peers::SimulatedCard> card) {
        for (const auto& packet : peer_.present(std::move(card))) {
            send(packet);
        }
    }

    peers::KN1ModulePeer peer_;
    std::shared_ptr<KarvoKN1Device> device_;
};

std::string blocks(std::initializer_list<int> numbers) {
    std::string text;
    for (const int block : numbers) {
        text += Data(std::vector<uint8_t>(16, static_cast<uint8_t>(0xB0 + block))).hexString();
    }
    return text;
}

// The KPX reader answers each POLL of the driver's loop, with the card
// while one lies on it.
class KpxExchange : public PeerExchange {
public:
    explicit KpxExchange(std::shared_ptr<Transport> link)
        : device_(Device::make<KarvoKPXDevice>("KPX-0001", std::nullopt, std::move(link))) {
        device_->setState(ConnectionState::connected);
    }

    std::shared_ptr<Device> device() const override { return device_; }
    std::vector<Data> answer(const Data& written) override { return peer_.receive(written); }
    bool act(size_t step) override {
        switch (step) {
        case 0:
            device_->enableConstantMode(true, nullptr);
            return true;
        case 1:
            peer_.presentCard(Data::fromHex("12345678"));
            break;
        case 2:
            break;
        case 3:
            peer_.removeCard();
            break;
        case 4:
            peer_.presentCard(Data::fromHex("0102030405060708"));
            break;
        case 5:
            break;
        default:
            return false;
        }
        advance(device_->tagSearchInterval);
        return true;
    }
    void finish() override {
        // The loop sleeping on the clock wakes and ends.
        device_->isPolling = false;
        advance(2.0);
    }

private:
    std::shared_ptr<platform::SimulatedBleWorld> world_ = platform::SimulatedBleWorld::create();
    peers::KpxReaderPeer peer_{world_};
    std::shared_ptr<KarvoKPXDevice> device_;
};

// The KT2 reader announces a card by its slot change; the driver reads its
// ATR, opens the secure channel and takes the PACS through secured frames,
// then a MIFARE Classic card's blocks through plain ones.
class KT2Exchange : public PeerExchange {
public:
    explicit KT2Exchange(std::shared_ptr<Transport> link)
        : device_(Device::make<KarvoKT2Device>("KT2-1", std::nullopt, std::move(link))) {
        platform::Keychain::setShared(keychain_);
        device_->setSecureRandomSource([](size_t count) { return Data(std::vector<uint8_t>(count, 0xA5)); });
        device_->setState(ConnectionState::connected);
        device_->credentialType = kt2::CredentialType::h10301Bit26;
    }
    ~KT2Exchange() override { platform::Keychain::setShared(nullptr); }

    std::shared_ptr<Device> device() const override { return device_; }
    std::vector<Data> answer(const Data& written) override { return peer_.receive(written); }
    bool act(size_t step) override {
        switch (step) {
        case 0:
            // The set-up loads the keys the classic card is read with.
            device_->start(TagReaderDevice::JobType::readerSetup, [](TagReaderDevice::JobResult) {});
            return true;
        case 1: {
            // A Seos card: its PACS, H10301 card number 9321, comes through
            // the secure channel.
            auto card = peers::SimulatedCard::memory(Data{0x04, 0xA1, 0xB2, 0xC3}, 1, 16);
            card->atr = Data{0x3B, 0x80, 0x80, 0x01, 0x01};
            card->credential = Data::fromHex("0305060A1234C0");
            place(card);
            return true;
        }
        case 2:
            peer_.card.reset();
            send(peers::KT2ReaderPeer::slotChangeFrame(0x02));
            return true;
        case 3: {
            advance(1.0);
            device_->credentialType = kt2::CredentialType::csn;
            device_->userdataOutputFormat = ScanDataFormat::hex;
            auto card = peers::SimulatedCard::mifareClassic1k(Data{0x04, 0x11, 0x22, 0x33});
            card->atr = peers::SimulatedCard::storageCardAtr(0x03, 0x01);
            for (const int block : {1, 2, 4, 5, 6, 8}) {
                card->setBlock(block, Data(std::vector<uint8_t>(16, static_cast<uint8_t>(0xB0 + block))));
            }
            place(card);
            return true;
        }
        default:
            return false;
        }
    }

private:
    void place(std::shared_ptr<peers::SimulatedCard> card) {
        peer_.card = std::move(card);
        send(peers::KT2ReaderPeer::slotChangeFrame(0x03));
    }

    std::shared_ptr<platform::MemoryKeychain> keychain_ = std::make_shared<platform::MemoryKeychain>();
    peers::KT2ReaderPeer peer_{kt2::KT2SecureSession::masterKey(*keychain_), false};
    std::shared_ptr<KarvoKT2Device> device_;
};

// The KN2 module's smart firmware: the driver's set-up, then its search
// loop asking the module for a card every turn and reading what it finds.
class KN2Exchange : public PeerExchange {
public:
    explicit KN2Exchange(std::shared_ptr<Transport> link)
        : device_(Device::make<KarvoKN2Device>("KN2-0001", std::optional<std::string>("KN2 reader"), link)) {
        // Opened as the device list hands it over.
        link->setState(ConnectionState::connected);
        peer_.output = [this](const Data& bytes) { send(bytes); };
        // A 26-bit HID Prox card whose profile window holds 0x3039.
        auto card = peers::SimulatedCard::memory(Data::fromHex("01020304"), 0, 4);
        card->credential = Data::fromHex("00181C80");
        card->credentialBitCount = 26;
        peer_.card = peers::KN2ModulePeer::PresentedCard{0x49, card};
        device_->setOptions({{"csnOutputFormat", platform::Value(int64_t{3})}});
    }

    std::shared_ptr<Device> device() const override { return device_; }
    std::vector<Data> answer(const Data& written) override { return peer_.receive(written); }
    bool act(size_t step) override {
        if (step == 0) {
            device_->connect(nullptr);
            return true;
        }
        if (step == 12) {
            auto card = peers::SimulatedCard::mifareClassic1k(Data::fromHex("A1B2C3D4"));
            card->setBytes(4, Data::fromHex("00112233445566778899AABBCCDDEEFF"));
            peer_.card = peers::KN2ModulePeer::PresentedCard{0x80, card};
            device_->setOptions({{"csnOutputFormat", platform::Value(int64_t{2})},
                                 {"userdataOutputFormat", platform::Value(int64_t{2})},
                                 {"mifareClassicSectorNumbers", platform::Value(platform::Value::Array{platform::Value(int64_t{1})})}});
        }
        if (step > 24) {
            return false;
        }
        advance(step == 1 ? 0.5 : 0.25);
        return true;
    }
    void finish() override {
        device_->disconnect(nullptr);
        advance(1.0);
    }

private:
    std::shared_ptr<platform::SimulatedBleWorld> world_ = platform::SimulatedBleWorld::create();
    peers::KN2ModulePeer peer_{world_};
    std::shared_ptr<KarvoKN2Device> device_;
};

// The TSL 1128's reading pass: a triggered inventory finds two tags, then
// the driver reads each tag's TID and user memory, one read command at a
// time, and posts the tags in order. (Under constant reading each pass starts
// the next inventory at once: an exchange without end.)
class Tsl1128PassExchange : public PeerExchange {
public:
    explicit Tsl1128PassExchange(std::shared_ptr<Transport> link)
        : device_(Device::make<TSL1128Device>("1128-001", std::nullopt, std::move(link))) {
        peer_.output = [this](const Data& bytes) { send(bytes); };
        device_->setState(ConnectionState::connected);
        device_->tidOutputFormat = ScanDataFormat::hex;
        device_->userdataOutputFormat = ScanDataFormat::hex;
    }

    std::shared_ptr<Device> device() const override { return device_; }
    std::vector<Data> answer(const Data& written) override { return peer_.receive(written); }
    bool act(size_t step) override {
        if (step > 1) {
            return false;
        }
        device_->triggerReading(TriggerReadType::rfid);
        return true;
    }

private:
    peers::TslReaderPeer peer_{{{"E2003412AABBCCDD00000001", "E28011052000AAAA", "1122334455667788", "-55"},
                                {"E2003412AABBCCDD00000002", "E28011052000BBBB", "8877665544332211", "-60"}}};
    std::shared_ptr<TSL1128Device> device_;
};

// The KQV reads constantly. Tags pass its antenna, so their reports (bare
// pairs or notifications) share reads with the answers: behind the
// inventory's start, ahead of the abort's answer while the reader stops,
// ahead of the response to a write made while it reads. With the reading
// pass each reported tag pauses constant reading by the abort, has its TID
// and user memory read and starts constant reading again; without it, the
// exchange is short enough to be cut at every boundary, and ends with the
// user switching constant reading off.
template <bool readingPass>
class KqvExchange : public PeerExchange {
public:
    static constexpr const char* epcs[] = {"E2003412AABB0001", "E2003412AABB0002", "E2003412AABB0003",
                                           "E2003412AABB0004", "E2003412AABB0005"};

    explicit KqvExchange(std::shared_ptr<Transport> link)
        : device_(Device::make<KarvoKQVDevice>("KQV-0042", std::nullopt, std::move(link))) {
        peer_.output = [this](const Data& bytes) { send(bytes); };
        device_->setState(ConnectionState::connected);
        if (readingPass) {
            device_->tidOutputFormat = ScanDataFormat::hex;
            device_->userdataOutputFormat = ScanDataFormat::hex;
            device_->userdataLength = 8;
        }
    }

    static std::string tid(size_t index) { return "E2801105200000" + Data{static_cast<uint8_t>(index)}.hexString(); }
    static std::string user(size_t index) { return std::string(14, '0') + Data{static_cast<uint8_t>(0xB0 + index)}.hexString(); }

    // Each tag whole, in the order it passed.
    static std::vector<std::string> scans() {
        std::vector<std::string> scans;
        for (size_t index = 0; index < (readingPass ? 5 : 3); ++index) {
            scans.push_back(readingPass ? std::string(epcs[index]) + " tid " + tid(index) + " / " + user(index)
                                        : std::string(epcs[index]));
        }
        return scans;
    }

    std::shared_ptr<Device> device() const override { return device_; }
    std::vector<Data> answer(const Data& written) override { return peer_.receive(written); }
    bool act(size_t step) override {
        switch (step) {
        case 0:
            // One tag for each abort of the passes to come.
            for (; passed_ < (readingPass ? 4 : 1); ++passed_) {
                peer_.pass(epcs[passed_], passed_ % 2 == 1);
            }
            device_->enableConstantMode(true, nullptr);
            return true;
        case 1:
            peer_.pass(epcs[passed_++], true);
            device_->write("AB", ScanDataFormat::ascii, 0, nullptr);
            return true;
        case 2:
            if (readingPass) {
                return false;
            }
            peer_.pass(epcs[passed_++], false);
            device_->enableConstantMode(false, nullptr);
            return true;
        default:
            return false;
        }
    }

private:
    static std::vector<peers::KqvReaderPeer::Tag> tags() {
        std::vector<peers::KqvReaderPeer::Tag> tags;
        for (size_t index = 0; index < std::size(epcs); ++index) {
            tags.push_back({epcs[index], Data::fromHex(tid(index)), Data::fromHex(user(index))});
        }
        return tags;
    }

    peers::KqvReaderPeer peer_{tags()};
    std::shared_ptr<KarvoKQVDevice> device_;
    size_t passed_ = 0;
};

// The Smart Z90 acknowledges its constant-read switch with ACK and types its
// first reading on the same line at once: the two may come in one read.
class SmartZ90Exchange : public PeerExchange {
public:
    explicit SmartZ90Exchange(std::shared_ptr<Transport> link)
        : device_(Device::make<SmartZ90Device>("Z90-1", std::nullopt, std::move(link))) {
        device_->setState(ConnectionState::connected);
        peer_.afterAcknowledgement = Data::fromString("4711\r");
    }

    std::shared_ptr<Device> device() const override { return device_; }
    std::vector<Data> answer(const Data& written) override { return peer_.receive(written); }
    bool act(size_t step) override {
        switch (step) {
        case 0:
            device_->enableConstantMode(true, nullptr);
            return true;
        case 1:
            send(Data::fromString("0815\r"));
            return true;
        default:
            return false;
        }
    }

private:
    peers::SmartZ90Peer peer_;
    std::shared_ptr<SmartZ90Device> device_;
};

// The CipherLab 1800 on its own Bluetooth LE link, the reader in the
// simulated world behind it; the harness carries the reader's notifications.
// The driver reads the reader's identity and sends its configuration, then
// switches constant reading on and off. The reader goes on reading while it
// takes commands, so its tag lines come before and behind its replies.
class CipherLab1800Exchange : public PeerExchange {
public:
    explicit CipherLab1800Exchange(std::shared_ptr<Transport> /*scripted*/)
        : link_(BLETransport::create<CipherLab1800Transport>(ble_.connected(*peer_.device()))),
          device_(Device::make<CipherLab1800Device>("1861-0001", std::nullopt, link_)) {
        peer_.readsWhileAnswering = true;
        peer_.output = [this](const Data& bytes) { send(bytes); };
        std::optional<platform::Result<void>> opened;
        link_->connect([&opened](platform::Result<void> result) { opened = std::move(result); });
        EXPECT_TRUE(platform::testing::runMainQueueUntil([&opened] { return opened.has_value(); }) && *opened)
            << "the link did not open";
        setLogObserver([this](std::string_view line) {
            for (const std::string_view told : {"[tovo] resultStr = ", "[tovo] error: "}) {
                if (line.starts_with(told)) {
                    std::lock_guard lock(mutex_);
                    results_.emplace_back(line.substr(std::string_view("[tovo] ").size()));
                }
            }
        });
    }
    ~CipherLab1800Exchange() override { setLogObserver(nullptr); }

    std::shared_ptr<Device> device() const override { return device_; }
    std::vector<Data> answer(const Data& /*written*/) override { return {}; }
    bool deliver(const Data& piece) override {
        peer_.device()->notify(peer_.layout().service, peer_.layout().notifyCharacteristic, piece);
        return true;
    }
    bool act(size_t step) override {
        switch (step) {
        case 0:
            awaited_ = 1;
            device_->connect([this](platform::Result<void> result) { note("connected", result); });
            advance(0.5);
            return true;
        case 1:
            awaited_ = 2;
            device_->enableConstantMode(true, [this](platform::Result<void> result) { note("reading", result); });
            return true;
        case 2:
            for (int round = 0; round < 3; ++round) {
                peer_.readTags();
            }
            return true;
        case 3:
            peer_.readTags();
            awaited_ = 3;
            device_->enableConstantMode(false, [this](platform::Result<void> result) { note("stopped", result); });
            return true;
        default:
            return false;
        }
    }
    void finish() override {
        device_->disconnect(nullptr);
        advance(1.0);
    }
    // Each user action has ended once its completion has come.
    bool settled() const override {
        std::lock_guard lock(mutex_);
        return notes_ >= awaited_;
    }
    std::vector<std::string> results() const override {
        std::lock_guard lock(mutex_);
        auto told = results_;
        told.push_back("identity " + device_->name() + " " + device_->serialNumber + " " +
                       device_->firmwareVersion.value_or("-"));
        return told;
    }

private:
    void note(const std::string& what, const platform::Result<void>& result) {
        std::lock_guard lock(mutex_);
        results_.push_back(what + (result ? "" : ": " + result.error().description()));
        ++notes_;
    }

    peers::BleWorld ble_;
    peers::CipherLabReaderPeer peer_{ble_.world, "1861-0001",
                                     {{"E2003412AABBCCDD00000001", ""}, {"E2003412AABBCCDD00000002", ""}}};
    std::shared_ptr<CipherLab1800Transport> link_;
    std::shared_ptr<CipherLab1800Device> device_;
    mutable std::mutex mutex_;
    std::vector<std::string> results_;
    size_t notes_ = 0;
    size_t awaited_ = 0;
};

// Six rounds of the two tags (one around each reply in scan mode 7, four
// read unasked), then each command's reply in order: the eight of the
// configuration at connecting, the switch to scan mode 7, the two commands
// that end it; then the identity read at connecting.
std::vector<std::string> cipherLab1800Commands() {
    std::vector<std::string> told;
    for (int round = 0; round < 6; ++round) {
        told.insert(told.end(), {"E2003412AABBCCDD00000001", "E2003412AABBCCDD00000002"});
    }
    const std::string ok = "resultStr = OK\r";
    told.insert(told.end(), 8, ok);
    told.insert(told.end(), {"connected", ok, "reading", ok, ok, "stopped", "identity 1861-UHF 1861A0042 2.07"});
    return told;
}

}  // namespace
}  // namespace chunked_delivery_peer_tests

std::vector<chunked_delivery::PeerRow> chunked_delivery::peerRows() {
    namespace rows = chunked_delivery_peer_tests;
    const std::string tslTag1 = "E2003412AABBCCDD00000001 tid E28011052000AAAA / 1122334455667788";
    const std::string tslTag2 = "E2003412AABBCCDD00000002 tid E28011052000BBBB / 8877665544332211";
    return {
        rows::peerRow<rows::KN1Exchange>(
            "KarvoKN1", {"C3B2A104 / " + rows::blocks({4, 5, 6, 8, 9, 10}), "06050403020104E0 / " + std::string(200, '0')}),
        rows::peerRow<rows::KpxExchange>("KarvoKPX", {"12345678", "12345678", "0102030405060708", "0102030405060708"}),
        rows::peerRow<rows::KT2Exchange>("KarvoKT2Secured", {"9321", "04112233 / " + rows::blocks({1, 2, 4, 5, 6, 8})}),
        rows::peerRow<rows::KN2Exchange>(
            "KarvoKN2Smart", {"12345", "A1B2C3D4 / 00112233445566778899AABBCCDDEEFF" + std::string(64, '0')}),
        rows::peerRow<rows::Tsl1128PassExchange>("TSL1128Pass", {tslTag1, tslTag2, tslTag1, tslTag2}),
        rows::peerRow<rows::SmartZ90Exchange>("SmartZ90ConstantRead", {"4711", "0815"}),
        rows::peerRow<rows::KqvExchange<false>>("KarvoKQVConstantRead", rows::KqvExchange<false>::scans()),
        rows::peerRow<rows::KqvExchange<true>>("KarvoKQVReadingPass", rows::KqvExchange<true>::scans()),
        rows::peerRow<rows::CipherLab1800Exchange>("CipherLab1800Commands", rows::cipherLab1800Commands()),
    };
}

}  // namespace tovo
