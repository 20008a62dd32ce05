// The card readers whose answers carry no sequence number (the KN2's lines,
// the KT2's frames that echo only the command's code, the KN1's packets that
// carry only the command's byte), end to end with their peers on the manual
// clock. Their commands go out one at a time through the shared late-answer
// wait: a read that times out leaves its answer owed, and the read after it
// must never take that answer for its own.

#include "Platform/Dispatch/DispatchTesting.hpp"
#include "Platform/Keychain/MemoryKeychain.hpp"
#include "Tovo/Peers/Cards/SimulatedCard.hpp"
#include "Tovo/Peers/KN1/KN1ModulePeer.hpp"
#include "Tovo/Peers/KN2/KN2ModulePeer.hpp"
#include "Tovo/Peers/KT2/KT2ReaderPeer.hpp"
#include "Tovo/Peers/Scripted/ScriptedTransport.hpp"
#include "Tovo/Sources/Devices/KarvoKN1Device.hpp"
#include "Tovo/Sources/Devices/KarvoKN2Device.hpp"
#include "Tovo/Sources/Devices/KarvoKT2Device.hpp"
#include "Tovo/Sources/Internal/KN1/KN1UARTFrame.hpp"
#include "Tovo/Sources/Internal/MifareKey.hpp"
#include "Tovo/Sources/TovoError.hpp"
#include "Tovo/Sources/Transports/TWN4Transport.hpp"
#include "Tovo/Sources/Util/LateAnswerWait.hpp"
#include "Tovo/Tests/BleTransports/BleTestFixture.hpp"
#include "Tovo/Tests/TestManager.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tovo {
namespace card_reader_late_answer_tests {
namespace {

using platform::Data;
namespace dt = platform::testing;
using Done = std::function<void(platform::Result<Data>)>;

class CardReaderLateAnswer;

// One reader, connected to its peer with a card in the field, that reads
// data the test can tell apart: read 0 and read 1 each have their own.
class ReaderRig {
public:
    virtual ~ReaderRig() = default;
    virtual void connect() = 0;
    virtual void read(int which, Done done) = 0;
    // What read `which` gives when it gets its own answers.
    virtual Data expected(int which) const = 0;
    // From the next data read on, the peer keeps its answers, as one still
    // busy; answerAsAsked() lets the answers to what comes after go again.
    virtual void hold() = 0;
    virtual void answerAsAsked() = 0;
    // Sends the oldest answer kept; false when none is.
    virtual bool releaseOldest() = 0;
    // The device lets its link go.
    virtual void dropLink() = 0;
    // How long a read's command may take.
    virtual double timeout() const = 0;
    // Whether a second read may be asked while the first is out; a reader
    // that runs one operation at a time is asked the second as the first
    // ends.
    virtual bool readsOverlap() const = 0;
    // Whether the error is the one a read that timed out ends with.
    virtual bool timedOut(const platform::Error& error) const {
        return TovoError::is(error, TovoErrorCode::deviceOperationTimeout);
    }
};

struct ReaderRow {
    const char* name;
    std::function<std::unique_ptr<ReaderRig>(CardReaderLateAnswer&)> make;
    friend void PrintTo(const ReaderRow& row, std::ostream* os) { *os << row.name; }
};

class CardReaderLateAnswer : public testing::BleTestFixture, public ::testing::WithParamInterface<ReaderRow> {
public:
    std::shared_ptr<platform::SimulatedBleWorld> bleWorld() const { return world; }
    std::shared_ptr<TWN4Transport> openTwn4(const platform::SimulatedDevice& device) {
        return open<TWN4Transport>(device);
    }
    // Lets the queues go idle (the links arm their time-outs there), then
    // moves the clock.
    void step(double seconds) {
        dt::settle();
        advance(seconds);
        dt::settle();
    }
    bool until(const std::function<bool()>& predicate) { return runUntil(predicate, 5.0); }

protected:
    using Outcome = std::shared_ptr<std::optional<platform::Result<Data>>>;

    void SetUp() override {
        BleTestFixture::SetUp();
        managerScope = std::make_unique<testing::TestManagerScope>();
        managerScope->manager->applyDefaults = false;
        rig = GetParam().make(*this);
        ASSERT_NO_FATAL_FAILURE(rig->connect());
    }
    void TearDown() override {
        rig.reset();
        dt::settle();
        managerScope.reset();
        BleTestFixture::TearDown();
    }

    static Outcome outcome() { return std::make_shared<std::optional<platform::Result<Data>>>(); }
    static Done into(const Outcome& outcome) {
        return [outcome](platform::Result<Data> result) { *outcome = std::move(result); };
    }
    static std::string text(const Outcome& outcome) {
        if (!*outcome) {
            return "no outcome";
        }
        return **outcome ? (**outcome)->hexString() : "error: " + (**outcome).error().message();
    }
    static bool isError(const Outcome& outcome, TovoErrorCode code) {
        return *outcome && !**outcome && TovoError::is((**outcome).error(), code);
    }

    // The first read, and the second as the rig allows it: asked at once,
    // or as the first ends.
    void readTwice(const Outcome& first, const Outcome& second) {
        if (rig->readsOverlap()) {
            rig->read(0, into(first));
            rig->read(1, into(second));
            return;
        }
        rig->read(0, [this, first, second](platform::Result<Data> result) {
            *first = std::move(result);
            rig->read(1, into(second));
        });
    }

    std::unique_ptr<testing::TestManagerScope> managerScope;
    std::unique_ptr<ReaderRig> rig;
};

// The first read times out; its answer comes a moment later, when the
// second read has been asked. The second read gets its own card's data.
TEST_P(CardReaderLateAnswer, TheReadAfterATimedOutOneGetsItsOwnDataNeverTheLateAnswer) {
    auto first = outcome();
    auto second = outcome();
    rig->hold();
    readTwice(first, second);
    step(rig->timeout());
    ASSERT_TRUE(*first) << "the first read did not time out";
    EXPECT_TRUE(!**first && rig->timedOut((**first).error())) << text(first);
    rig->answerAsAsked();
    step(0.1);
    ASSERT_TRUE(rig->releaseOldest()) << "the first read's answer was never kept";
    for (int turn = 0; turn < 40 && !*second; ++turn) {
        step(LateAnswerWait::quietTime / 2);
    }
    ASSERT_TRUE(*second) << "the second read never ended";
    ASSERT_TRUE(**second) << text(second);
    EXPECT_NE(**second, rig->expected(0)) << "the second read took the first one's late answer";
    EXPECT_EQ(**second, rig->expected(1));
}

// The link goes while the first read's command is out: a read asked then,
// waiting its turn or asked after, hears "not connected", not a time-out,
// and none is left without an end.
TEST_P(CardReaderLateAnswer, AReadAskedAsTheLinkGoesHearsNotConnected) {
    auto first = outcome();
    auto second = outcome();
    rig->hold();
    readTwice(first, second);
    dt::settle();
    rig->dropLink();
    for (int turn = 0; turn < 40 && !(*first && *second); ++turn) {
        step(LateAnswerWait::quietTime / 2);
    }
    ASSERT_TRUE(*first) << "the read whose command was out never ended";
    EXPECT_FALSE(**first) << text(first);
    ASSERT_TRUE(*second) << "the read asked as the link went never ended";
    EXPECT_TRUE(isError(second, TovoErrorCode::deviceNotConnected)) << text(second);
}

// The KN2 on its TWN4 module over Bluetooth LE: two block reads of a MIFARE
// Classic card, which any two callers (the search loop, a script) can ask
// at once.
class KN2Rig : public ReaderRig {
public:
    explicit KN2Rig(CardReaderLateAnswer& test)
        : test_(test), peer_(std::make_unique<peers::KN2ModulePeer>(test.bleWorld())) {}
    ~KN2Rig() override {
        if (device_ && device_->transport()) {
            bool closed = false;
            device_->disconnect([&closed](platform::Result<void>) { closed = true; });
            test_.until([&] { return closed; });
        }
    }

    void connect() override {
        card_->setBlock(5, Data::fromHex("05050505050505050505050505050505"));
        card_->setBlock(6, Data::fromHex("06060606060606060606060606060606"));
        peer_->card = peers::KN2ModulePeer::PresentedCard{0x80, card_};
        device_ = Device::make<KarvoKN2Device>("KN2-0001", std::optional<std::string>("KN2 reader"),
                                               test_.openTwn4(*peer_->device()));
        device_->setOptions({{"constantReadMode", platform::Value(false)}});
        std::optional<platform::Result<void>> connected;
        device_->connect([&connected](platform::Result<void> result) { connected = std::move(result); });
        test_.step(0.5);
        ASSERT_TRUE(test_.until([&] { return connected.has_value(); }));
        ASSERT_TRUE(*connected) << connected->error().message();
        std::optional<platform::Result<KarvoKN2Device::Answer>> login;
        device_->send(KarvoKN2Device::Command::mifareLogin(1, AuthKeyType::mifareKeyA, keyData(MifareKey::default_)),
                      [&login](platform::Result<KarvoKN2Device::Answer> answer) { login = std::move(answer); });
        ASSERT_TRUE(test_.until([&] { return login.has_value(); }));
        ASSERT_TRUE(*login && (*login)->result) << "sector 1 did not open";
    }
    void read(int which, Done done) override {
        device_->send(KarvoKN2Device::Command::mifareReadData(5 + which),
                      [done = std::move(done)](platform::Result<KarvoKN2Device::Answer> answer) {
                          done(answer ? platform::Result<Data>(Data::fromHex(answer->data))
                                      : platform::Result<Data>(std::unexpected(answer.error())));
                      });
    }
    Data expected(int which) const override { return card_->block(5 + which); }
    void hold() override { peer_->holdAnswers = true; }
    void answerAsAsked() override { peer_->holdAnswers = false; }
    bool releaseOldest() override {
        if (peer_->heldAnswers() == 0) {
            return false;
        }
        peer_->sendHeldAnswer();
        return true;
    }
    void dropLink() override {
        device_->disconnect([](platform::Result<void>) {});
        test_.until([&] { return !device_->transport(); });
    }
    double timeout() const override { return KarvoKN2Device::bleReadWriteTimeout; }
    bool readsOverlap() const override { return true; }

private:
    CardReaderLateAnswer& test_;
    std::unique_ptr<peers::KN2ModulePeer> peer_;
    std::shared_ptr<peers::SimulatedCard> card_ = peers::SimulatedCard::mifareClassic1k(Data::fromHex("A1B2C3D4"));
    std::shared_ptr<KarvoKN2Device> device_;
};

// A scripted link whose device is a peer that can keep its answers.
class HoldingLink {
public:
    using Answer = std::function<std::vector<Data>(const Data& written)>;
    // `starts`: whether a write begins the answers kept, once hold() armed it.
    HoldingLink(Answer answer, std::function<bool(const Data&)> starts = nullptr)
        : state_(std::make_shared<State>()) {
        state_->starts = std::move(starts);
        link->setResponder([state = state_, answer = std::move(answer)](const Data& written) {
            auto chunks = answer(written);
            std::lock_guard lock(state->mutex);
            if (state->armed && (!state->starts || state->starts(written))) {
                state->holding = true;
                state->armed = false;
            }
            if (!state->holding) {
                return chunks;
            }
            for (auto& chunk : chunks) {
                state->held.push_back(std::move(chunk));
            }
            return std::vector<Data>{};
        });
    }
    ~HoldingLink() { link->setResponder(nullptr); }

    void hold() {
        std::lock_guard lock(state_->mutex);
        state_->armed = true;
    }
    void answerAsAsked() {
        std::lock_guard lock(state_->mutex);
        state_->armed = false;
        state_->holding = false;
    }
    bool releaseOldest() {
        Data oldest;
        {
            std::lock_guard lock(state_->mutex);
            if (state_->held.empty()) {
                return false;
            }
            oldest = std::move(state_->held.front());
            state_->held.pop_front();
        }
        link->push(std::move(oldest));
        return true;
    }

    std::shared_ptr<peers::ScriptedTransport> link = peers::ScriptedTransport::create();

private:
    struct State {
        std::mutex mutex;
        std::function<bool(const Data&)> starts;
        bool armed = false;
        bool holding = false;
        std::deque<Data> held;
    };
    std::shared_ptr<State> state_;
};

// The KT2 behind its scripted link: two reads of a card's PACS, whose bytes
// change between them. Its jobs run one at a time.
class KT2Rig : public ReaderRig {
public:
    explicit KT2Rig(CardReaderLateAnswer& test) : test_(test) { platform::Keychain::setShared(keychain_); }
    ~KT2Rig() override {
        device_.reset();
        platform::Keychain::setShared(nullptr);
    }

    void connect() override {
        peer_.card = peers::SimulatedCard::memory(Data{0x04, 0x01, 0x02, 0x03}, 1, 16);
        peer_.card->credential = pacs(0);
        // Connected as after the set-up, whose own steps the KT2 tests cover.
        device_->setState(ConnectionState::connected);
        device_->isTagPresented = true;
    }
    void read(int which, Done done) override {
        peer_.card->credential = pacs(which);
        device_->start(TagReaderDevice::JobType::readPacsFromLf,
                       [done = std::move(done)](TagReaderDevice::JobResult result) {
                           done(result ? platform::Result<Data>(result->asData().value_or(Data()))
                                       : platform::Result<Data>(std::unexpected(result.error())));
                       });
    }
    Data expected(int which) const override { return pacs(which); }
    void hold() override { link_.hold(); }
    void answerAsAsked() override { link_.answerAsAsked(); }
    bool releaseOldest() override { return link_.releaseOldest(); }
    void dropLink() override {
        device_->disconnect([](platform::Result<void>) {});
        test_.until([&] { return !device_->transport(); });
    }
    double timeout() const override { return 8.0; }
    bool readsOverlap() const override { return false; }

private:
    static Data pacs(int which) { return which == 0 ? Data::fromHex("03000A1B2C3D") : Data::fromHex("0300F1E2D3C4"); }

    CardReaderLateAnswer& test_;
    std::shared_ptr<platform::MemoryKeychain> keychain_ = std::make_shared<platform::MemoryKeychain>();
    peers::KT2ReaderPeer peer_{kt2::KT2SecureSession::masterKey(*keychain_), false};
    HoldingLink link_{[this](const Data& written) { return peer_.receive(written); }};
    std::shared_ptr<KarvoKT2Device> device_ = Device::make<KarvoKT2Device>("KT2-1", std::nullopt, link_.link);
};

// The KN1 behind its scripted link: two reads of a MIFARE Classic card's 96
// bytes of user data, whose blocks change between them; the peer keeps its
// answers from the first read of block 4 on. Its jobs run one at a time.
class KN1Rig : public ReaderRig {
public:
    explicit KN1Rig(CardReaderLateAnswer& test) : test_(test) {}

    void connect() override {
        // The module as the set-up leaves it: the three keys stored,
        // auto-detect on.
        for (const auto key : {MifareKey::default_, MifareKey::applicationDirectory, MifareKey::nfcForum}) {
            peer_.receive(*KN1UARTFrame5(static_cast<uint8_t>(KN1Command::downloadMifareKeyIntoModule), 0,
                                         Data{static_cast<uint8_t>(key)} + keyData(key))
                               .bytes());
        }
        peer_.receive(*KN1UARTFrame5(static_cast<uint8_t>(KN1Command::workingMode), 0, Data{7}).bytes());
        device_->setState(ConnectionState::connected);
        device_->csnOutputFormat = ScanDataFormat::off;
        device_->userdataOutputFormat = ScanDataFormat::off;
        fill(0);
        for (auto& chunk : peer_.present(card_)) {
            link_.link->push(std::move(chunk));
        }
        dt::settle();
        ASSERT_TRUE(device_->tag()) << "the card was not announced";
    }
    void read(int which, Done done) override {
        fill(which);
        device_->readUserdata(ScanDataFormat::hex, 0, 96,
                              [done = std::move(done)](platform::Result<std::shared_ptr<Scan>> scan) {
                                  if (!scan) {
                                      done(std::unexpected(scan.error()));
                                      return;
                                  }
                                  done(Data::fromHex((*scan)->userdata().value_or("")));
                              });
    }
    Data expected(int which) const override {
        Data bytes;
        for (const int block : userBlocks) {
            bytes.append(content(which, block));
        }
        return bytes;
    }
    void hold() override { link_.hold(); }
    void answerAsAsked() override { link_.answerAsAsked(); }
    bool releaseOldest() override { return link_.releaseOldest(); }
    void dropLink() override {
        device_->disconnect([](platform::Result<void>) {});
        test_.until([&] { return !device_->transport(); });
    }
    double timeout() const override { return KarvoKN1Device::commandTimeout; }
    bool readsOverlap() const override { return false; }
    // The KN1's job ends, as its card work does, with the job's failure.
    bool timedOut(const platform::Error& error) const override { return error.message() == "Command timeout"; }

private:
    // The six data blocks of NFC Forum sectors 1 and 2.
    static constexpr int userBlocks[] = {4, 5, 6, 8, 9, 10};

    static Data content(int which, int block) {
        return Data(std::vector<uint8_t>(16, static_cast<uint8_t>(0x10 * (which + 1) + block)));
    }
    void fill(int which) {
        for (const int block : userBlocks) {
            card_->setBlock(block, content(which, block));
        }
    }
    // A write of the packet that reads block 4.
    static bool readsBlockFour(const Data& written) {
        Data buffer = written;
        const auto cut = KN1UARTFrame5::create(buffer);
        if (!cut || !*cut) {
            return false;
        }
        const auto& command = *(*cut)->pcscCommand;
        return command.command == static_cast<uint8_t>(KN1Command::mifareBlockRead) && command.data &&
               command.data->size() > 1 && (*command.data)[1] == 4;
    }

    CardReaderLateAnswer& test_;
    peers::KN1ModulePeer peer_;
    HoldingLink link_{[this](const Data& written) { return peer_.receive(written); }, readsBlockFour};
    std::shared_ptr<peers::SimulatedCard> card_ = peers::SimulatedCard::mifareClassic1kWithMad(Data{0x04, 0xA1, 0xB2, 0xC3});
    std::shared_ptr<KarvoKN1Device> device_ = Device::make<KarvoKN1Device>("KN1-1", std::nullopt, link_.link);
};

template <class Rig>
ReaderRow row(const char* name) {
    return {name, [](CardReaderLateAnswer& test) -> std::unique_ptr<ReaderRig> { return std::make_unique<Rig>(test); }};
}

INSTANTIATE_TEST_SUITE_P(Readers, CardReaderLateAnswer,
                         ::testing::Values(row<KN2Rig>("KN2"), row<KT2Rig>("KT2"), row<KN1Rig>("KN1")),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace card_reader_late_answer_tests
}  // namespace tovo
