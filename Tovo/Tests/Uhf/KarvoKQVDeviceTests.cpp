#include "Platform/Keychain/MemoryKeychain.hpp"
#include "Platform/RfcommStack/SimulatedRfcommChannel.hpp"
#include "Platform/UserDefaults/UserDefaults.hpp"
#include "Tovo/Peers/Scripted/ScriptedTransport.hpp"
#include "Tovo/Sources/CarrowinDeviceManager.hpp"
#include "Tovo/Sources/DeviceFactory.hpp"
#include "Tovo/Sources/DeviceInfo.hpp"
#include "Tovo/Sources/TovoError.hpp"
#include "Tovo/Sources/Util/ReceiveBufferBound.hpp"
#include "Tovo/Sources/Util/TovoLog.hpp"
#include "Tovo/Tests/SendQueueGate.hpp"
#include "Tovo/Tests/Uhf/UhfRigs.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace tovo {
namespace karvo_kqv_device_tests {
namespace {

namespace dt = platform::testing;
using platform::Data;
using A = AVPPacket::AttributeType;
using C = AVPPacket::CommandCode;

// The bytes of a command with a chosen id, made without taking an id from
// the process-wide counter.
Data commandBytes(int64_t id, C code, WexMessage::Avps pairs = {}) {
    pairs.insert(pairs.begin(), AVPPacket::withWord(A::commandName, static_cast<uint16_t>(code)));
    WexMessage message(WexMessage::MessageType::response, id, std::move(pairs));
    message.messageType = WexMessage::MessageType::command;
    return message.bytes();
}

Data responseBytes(int64_t id, C code, WexMessage::Avps middle = {}, uint16_t result = 0) {
    middle.insert(middle.begin(), AVPPacket::withWord(A::commandName, static_cast<uint16_t>(code)));
    middle.push_back(AVPPacket::withWord(A::resultCode, result));
    return WexMessage(WexMessage::MessageType::response, id, std::move(middle)).bytes();
}

const Data abortAnswer{0x00, 0x00, 0x00, 0x08, 0x00, 0x02, 0x00, 0x00};

class KarvoKQVDeviceTest : public ::testing::Test {
protected:
    void SetUp() override {
        DeviceManagerDelegate::setShared(manager);
        link->setReadWriteTimeout(KarvoKQVDevice::readWriteTimeout);
    }
    void TearDown() override {
        DeviceManagerDelegate::setShared(nullptr);
        dt::drainMainQueue();
    }

    dt::ManualClockScope clock;
    std::shared_ptr<testing::UhfRecordingManager> manager = std::make_shared<testing::UhfRecordingManager>();
    std::shared_ptr<peers::ScriptedTransport> link = peers::ScriptedTransport::create();
    std::shared_ptr<KarvoKQVDevice> kqv = Device::make<KarvoKQVDevice>("KQV-0042", std::nullopt, link);
};

TEST_F(KarvoKQVDeviceTest, anAnswerWithAnotherIdDoesNotMatchAndTheCommandTimesOut) {
    const int64_t id = WexMessage::lastMessageId() + 1;
    link->expect(commandBytes(id, C::getPower), {responseBytes(id + 1, C::getPower)});
    std::optional<platform::Result<std::shared_ptr<WexMessage>>> result;
    kqv->send(WexMessage::create(WexMessage::MessageType::command, 0,
                                 {AVPPacket::withWord(A::commandName, static_cast<uint16_t>(C::getPower))}),
              [&](auto r) { result = r; });
    ASSERT_TRUE(dt::runMainQueueUntil([&] { return link->written().size() == 1; }));
    dt::settle();
    clock.advance(0.79);
    dt::settle();
    EXPECT_FALSE(result);
    clock.advance(0.01);
    ASSERT_TRUE(dt::runMainQueueUntil([&] { return result.has_value(); }));
    ASSERT_FALSE(result->has_value());
    EXPECT_TRUE(TovoError::is(result->error(), TovoErrorCode::deviceOperationTimeout));
}

// The bytes in the buffer may be the front of a report still arriving: the
// exchange leaves them as they were, and none of its answer joins them.
TEST_F(KarvoKQVDeviceTest, anErrorResultFailsWithItsNameAndLeavesTheBufferAsItWas) {
    const int64_t id = WexMessage::lastMessageId() + 1;
    const auto answer = responseBytes(id, C::readTagData, {}, 202);
    // Header and first pair, then the rest.
    link->expect(commandBytes(id, C::readTagData), {answer.subdata(0, 18), answer.subdata(18, 8)});
    link->setReceivedData(Data{0x01, 0x02});
    std::optional<platform::Result<std::shared_ptr<WexMessage>>> result;
    kqv->sendForResponse(WexMessage::create(WexMessage::MessageType::command, 0,
                                            {AVPPacket::withWord(A::commandName, static_cast<uint16_t>(C::readTagData))}),
                         [&](auto r) { result = r; });
    ASSERT_TRUE(dt::runMainQueueUntil([&] { return result.has_value(); }));
    ASSERT_FALSE(result->has_value());
    EXPECT_EQ(result->error().localizedDescription(),
              "Failure: Scanner reports error tagNotPresent on command readTagData");
    EXPECT_EQ(link->receivedData(), (Data{0x01, 0x02}));
}

TEST_F(KarvoKQVDeviceTest, theAbortCompletesOnItsAnswerAnywhereInTheBytesAndAfterSilence) {
    link->expect(Data{0xAB}, {Data::fromHex("10 20 00 00 00 08 00 02 00 00 30")});
    std::vector<platform::Result<void>> results;
    kqv->sendAbortCommand([&](auto r) { results.push_back(r); });
    ASSERT_TRUE(dt::runMainQueueUntil([&] { return results.size() == 1; }));
    EXPECT_TRUE(results[0].has_value());
    kqv->sendAbortCommand([&](auto r) { results.push_back(r); });
    ASSERT_TRUE(dt::runMainQueueUntil([&] { return link->written().size() == 2; }));
    dt::settle();
    EXPECT_EQ(results.size(), 1u);
    clock.advance(0.8);
    ASSERT_TRUE(dt::runMainQueueUntil([&] { return results.size() == 2; }));
    EXPECT_TRUE(results[1].has_value());
}

TEST_F(KarvoKQVDeviceTest, aTagReportAheadOfTheResponseIsPostedAndTheResponseStillMatches) {
    kqv->setState(ConnectionState::connected);
    const int64_t id = WexMessage::lastMessageId() + 1;
    const auto notification = Data{0x00, 0x00, 0x00, 0x08} + peers::KqvReaderPeer::report("E2003412");
    link->expect(commandBytes(id, C::getPower),
                 {notification + responseBytes(id, C::getPower, {AVPPacket::withDword(A::powerGet, 250)})});
    std::optional<platform::Result<int64_t>> power;
    kqv->getPower([&](auto r) { power = r; });
    ASSERT_TRUE(dt::runMainQueueUntil([&] { return power.has_value() && manager->queue->pendingCount() == 1; }));
    clock.advance(0.1);
    ASSERT_TRUE(dt::runMainQueueUntil([&] { return manager->delivered.size() == 1; }));
    ASSERT_TRUE(power->has_value()) << power->error().description();
    EXPECT_EQ(**power, 50);
    ASSERT_EQ(manager->delivered.size(), 1u);
    EXPECT_EQ(manager->delivered[0].first->data(), "E2003412");
    EXPECT_EQ(manager->delivered[0].first->tagID(), Data::fromString("E2003412") + Data{0x00});
}

// A tag report as the reader sends it while it reads: bare pairs.
constexpr auto reportBytes = &peers::KqvReaderPeer::report;

// A reading pass reads each tag's TID behind an abort. A report whose front
// came during the pass has its rest come ahead of the next abort's answer:
// that report ends with the very pair that answers the abort, and the abort
// waits for its own.
TEST_F(KarvoKQVDeviceTest, aReportBegunDuringAReadingPassDoesNotAnswerItsNextAbort) {
    kqv->setState(ConnectionState::connected);
    kqv->tidOutputFormat = ScanDataFormat::hex;
    const char* const epcs[] = {"E2003412AABB0001", "E2003412AABB0002", "E2003412AABB0003"};
    std::vector<peers::KqvReaderPeer::Tag> tags;
    for (const char* epc : epcs) {
        tags.push_back({epc, Data::fromHex("E2801105200000AA"), Data()});
    }
    auto peer = std::make_shared<peers::KqvReaderPeer>(std::move(tags));
    const Data late = reportBytes(epcs[2]);
    // Inside the tag's pair.
    const Data front = late.subdata(0, 12);
    const Data rest = late.subdata(12, static_cast<int64_t>(late.size()) - 12);
    struct Script {
        int reads = 0;
        int aborts = 0;
        std::vector<Data> heldAnswer;
    };
    auto script = std::make_shared<Script>();
    link->setResponder([peer, script, front, rest](const Data& written) {
        auto answers = peer->receive(written);
        if (written == Data{0xAB}) {
            // The abort ahead of the second tag's read.
            if (script->reads == 1 && script->aborts++ == 0) {
                script->heldAnswer = std::move(answers);
                return std::vector<Data>{rest};
            }
        } else if (WexMessage::parseAVPs(written.subdata(10, static_cast<int64_t>(written.size()) - 10))
                       .avps.front()
                       ->cmdCode() == C::readTagData &&
                   script->reads++ == 0) {
            answers.push_back(front);
        }
        return answers;
    });
    link->push(reportBytes(epcs[0]) + reportBytes(epcs[1]));
    ASSERT_TRUE(dt::settle());
    ASSERT_EQ(script->heldAnswer.size(), 1u) << "the second read's abort was written";
    EXPECT_EQ(script->reads, 1) << "the abort waits for its own answer";
    EXPECT_EQ(link->written().back(), Data{0xAB});
    for (const auto& answer : script->heldAnswer) {
        link->push(answer);
    }
    for (int round = 0; round < 5 && manager->delivered.size() < 3; ++round) {
        ASSERT_TRUE(dt::settle());
        clock.advance(0.1);
    }
    ASSERT_TRUE(dt::settle());
    std::vector<std::string> posted;
    for (const auto& [scan, device] : manager->delivered) {
        posted.push_back(scan->data().value_or("<none>") + " tid " + scan->tid().value_or("<none>"));
    }
    EXPECT_EQ(posted, (std::vector<std::string>{std::string(epcs[0]) + " tid E2801105200000AA",
                                                std::string(epcs[1]) + " tid E2801105200000AA",
                                                std::string(epcs[2]) + " tid E2801105200000AA"}));
    EXPECT_TRUE(link->receivedData().empty());
}

struct StrayCase {
    const char* name;
    Data bytes;
};

class KarvoKQVDeviceStrayBytes : public KarvoKQVDeviceTest, public ::testing::WithParamInterface<StrayCase> {};

// Bytes that begin neither a pair nor a message, ahead of reports or between
// them, are dropped; every report around them is read.
TEST_P(KarvoKQVDeviceStrayBytes, areDroppedAndTheReportsAroundThemRead) {
    kqv->setState(ConnectionState::connected);
    std::vector<std::string> lines;
    setLogObserver([&](std::string_view line) {
        if (line.starts_with("[tovo] [wex] dropped")) lines.emplace_back(line);
    });
    link->push(GetParam().bytes + reportBytes("E2003401") + GetParam().bytes + reportBytes("E2003402"));
    ASSERT_TRUE(dt::runMainQueueUntil([&] { return manager->queue->pendingCount() == 2; }));
    setLogObserver(nullptr);
    clock.advance(0.1);
    ASSERT_TRUE(dt::runMainQueueUntil([&] { return manager->delivered.size() == 2; }));
    EXPECT_EQ(manager->delivered[0].first->data(), "E2003401");
    EXPECT_EQ(manager->delivered[1].first->data(), "E2003402");
    EXPECT_TRUE(link->receivedData().empty());
    // One line for each of the two runs, when the report behind it is read.
    const std::string line =
        "[tovo] [wex] dropped " + std::to_string(GetParam().bytes.size()) + " bytes that begin no pair or message";
    EXPECT_EQ(lines, (std::vector<std::string>{line, line}));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, KarvoKQVDeviceStrayBytes,
    ::testing::Values(StrayCase{"oneByte", Data{0xAA}}, StrayCase{"aZeroByte", Data{0x00}},
                      StrayCase{"aPairTooShort", Data{0x00, 0x00, 0x00, 0x04}},
                      StrayCase{"noise", Data{0xFF, 0xFF, 0x12}},
                      StrayCase{"aHeaderWithoutTheVendor", Data{0x00, 0x01, 0x00, 0x05, 0x12, 0x34, 0x56, 0x78, 0x9A}}),
    [](const auto& info) { return std::string(info.param.name); });

std::vector<std::string> postedTags(testing::UhfRecordingManager& manager, dt::ManualClockScope& clock) {
    dt::settle();
    clock.advance(0.1);
    dt::settle();
    std::vector<std::string> tags;
    for (const auto& [scan, device] : manager.delivered) {
        tags.push_back(scan->data().value_or("<none>"));
    }
    return tags;
}

// Reports that share a read with a response, before or behind it, reach
// the receive path and are all posted, also once the exchange has ended.
TEST_F(KarvoKQVDeviceTest, reportsInTheSameReadAsAResponseAreAllPosted) {
    kqv->setState(ConnectionState::connected);
    const int64_t id = WexMessage::lastMessageId() + 1;
    link->expect(commandBytes(id, C::getFirmwareRelease),
                 {reportBytes("E2003401") + responseBytes(id, C::getFirmwareRelease) + reportBytes("E2003402")});
    std::optional<platform::Result<std::shared_ptr<WexMessage>>> result;
    kqv->sendForResponse(
        WexMessage::create(WexMessage::MessageType::command, 0,
                           {AVPPacket::withWord(A::commandName, static_cast<uint16_t>(C::getFirmwareRelease))}),
        [&](auto r) { result = r; });
    ASSERT_TRUE(dt::runMainQueueUntil([&] { return result.has_value(); }));
    ASSERT_TRUE(result->has_value()) << result->error().description();
    EXPECT_EQ(postedTags(*manager, clock), (std::vector<std::string>{"E2003401", "E2003402"}));
}

// The reader reports the tags it still reads until the abort stops it; its
// reports end with the very pair that answers the abort, and none of them
// is taken for the answer or lost with it.
TEST_F(KarvoKQVDeviceTest, reportsThatArriveWhileAnAbortWaitsAreAllPosted) {
    kqv->setState(ConnectionState::connected);
    const Data first = reportBytes("E2003401");
    link->expect(Data{0xAB}, {first.subdata(0, 10), first.subdata(10, static_cast<int64_t>(first.size() - 10)),
                              reportBytes("E2003402") + abortAnswer + reportBytes("E2003403")});
    std::optional<platform::Result<void>> aborted;
    kqv->sendAbortCommand([&](auto r) { aborted = r; });
    ASSERT_TRUE(dt::runMainQueueUntil([&] { return aborted.has_value(); }));
    EXPECT_TRUE(aborted->has_value());
    EXPECT_EQ(postedTags(*manager, clock), (std::vector<std::string>{"E2003401", "E2003402", "E2003403"}));
    EXPECT_TRUE(link->receivedData().empty());
}

// The send queue ends a request off the main queue, so the read behind the
// one that completed an answer can reach the link once the request is gone
// but before its completion runs. When that read holds the rest of a report
// whose front came behind the answer, the report is still read whole.
struct LateRestCase {
    const char* name;
    bool abort;
};

void PrintTo(const LateRestCase& row, std::ostream* out) {
    *out << row.name;
}

class KarvoKQVDeviceLateRest : public KarvoKQVDeviceTest, public ::testing::WithParamInterface<LateRestCase> {};

TEST_P(KarvoKQVDeviceLateRest, ofAReportBehindTheAnswerComesAfterItsFront) {
    kqv->setState(ConnectionState::connected);
    const int64_t id = WexMessage::lastMessageId() + 1;
    const Data answer = GetParam().abort ? abortAnswer : responseBytes(id, C::getFirmwareRelease);
    link->expectSilence(GetParam().abort ? Data{0xAB} : commandBytes(id, C::getFirmwareRelease));
    bool completed = false;
    if (GetParam().abort) {
        kqv->sendAbortCommand([&](auto) { completed = true; });
    } else {
        kqv->sendForResponse(
            WexMessage::create(WexMessage::MessageType::command, 0,
                               {AVPPacket::withWord(A::commandName, static_cast<uint16_t>(C::getFirmwareRelease))}),
            [&](auto) { completed = true; });
    }
    ASSERT_TRUE(dt::runMainQueueUntil([&] { return link->written().size() == 1; }));
    const Data report = reportBytes("E2003401");
    {
        testing::SendQueueGate gate(link->dispatchQueue(), 1000);
        link->push(answer + report.subdata(0, 12));
        dt::drainMainQueue();
        ASSERT_FALSE(completed);
        link->push(report.subdata(12, static_cast<int64_t>(report.size()) - 12));
        gate.open();
        // Only the send queue runs meanwhile: the rest waits on the main
        // queue ahead of the completion.
        for (int round = 0; link->currentRequest() && round < 1'000'000; ++round) {
            std::this_thread::sleep_for(std::chrono::microseconds(20));
        }
        ASSERT_FALSE(link->currentRequest());
    }
    ASSERT_TRUE(dt::runMainQueueUntil([&] { return completed; }));
    EXPECT_EQ(postedTags(*manager, clock), (std::vector<std::string>{"E2003401"}));
    EXPECT_TRUE(link->receivedData().empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, KarvoKQVDeviceLateRest,
                         ::testing::Values(LateRestCase{"response", false}, LateRestCase{"abort", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// The abort's 8-byte answer cut after its first byte: that byte ends the
// read that brings the rest of the report ahead of it, the other seven begin
// the read that brings the front of the report behind it, whose rest comes
// last. The abort succeeds and both reports are posted, on their own and as
// a reading pass's first abort (then TIDs and all, after the tag that
// started the pass). The scripted link hands each of the three to the driver
// as a read of its own, whatever the machine's load, and the clock runs on
// for long enough that a report still waiting for a time-out would come.
class KarvoKQVDeviceAbortCutAfterItsFirstByte : public KarvoKQVDeviceTest, public ::testing::WithParamInterface<bool> {};

TEST_P(KarvoKQVDeviceAbortCutAfterItsFirstByte, losesNoReportAroundIt) {
    const bool readingPass = GetParam();
    kqv->setState(ConnectionState::connected);
    const char* const lead = "E2003412AABB0001";
    const char* const ahead = "E2003412AABB0002";
    const char* const behind = "E2003412AABB0003";
    std::vector<peers::KqvReaderPeer::Tag> tags;
    for (const char* epc : {lead, ahead, behind}) {
        tags.push_back({epc, Data::fromHex("E2801105200000AA"), Data()});
    }
    auto peer = std::make_shared<peers::KqvReaderPeer>(std::move(tags));
    const Data aheadReport = reportBytes(ahead);
    const Data behindReport = reportBytes(behind);
    auto aborts = std::make_shared<int>(0);
    link->setResponder([peer, aborts, aheadReport, behindReport](const Data& written) {
        auto answers = peer->receive(written);
        if (written != Data{0xAB} || (*aborts)++ > 0) {
            return answers;
        }
        Data answer;
        for (const auto& part : answers) {
            answer.append(part);
        }
        EXPECT_EQ(answer, abortAnswer);
        return std::vector<Data>{aheadReport.subdata(12, static_cast<int64_t>(aheadReport.size()) - 12) +
                                     answer.subdata(0, 1),
                                 answer.subdata(1, 7) + behindReport.subdata(0, 6),
                                 behindReport.subdata(6, static_cast<int64_t>(behindReport.size()) - 6)};
    });
    std::optional<platform::Result<void>> aborted;
    if (readingPass) {
        kqv->tidOutputFormat = ScanDataFormat::hex;
        link->push(reportBytes(lead) + aheadReport.subdata(0, 12));
    } else {
        link->push(aheadReport.subdata(0, 12));
        ASSERT_TRUE(dt::settle());
        kqv->sendAbortCommand([&](auto r) { aborted = r; });
    }
    for (int round = 0; round < 50 && manager->delivered.size() < (readingPass ? 3u : 2u); ++round) {
        ASSERT_TRUE(dt::settle());
        clock.advance(0.1);
    }
    ASSERT_TRUE(dt::settle());
    ASSERT_GE(*aborts, 1) << "the abort was written";
    if (!readingPass) {
        ASSERT_TRUE(aborted.has_value());
        EXPECT_TRUE(aborted->has_value());
    }
    std::vector<std::string> posted;
    for (const auto& [scan, device] : manager->delivered) {
        const std::string tid = readingPass ? " tid " + scan->tid().value_or("<none>") : "";
        posted.push_back(scan->data().value_or("<none>") + tid);
    }
    const std::string tid = readingPass ? " tid E2801105200000AA" : "";
    auto expected = std::vector<std::string>{ahead + tid, behind + tid};
    if (readingPass) {
        expected.insert(expected.begin(), lead + tid);
    }
    EXPECT_EQ(posted, expected);
    EXPECT_TRUE(link->receivedData().empty());
}

INSTANTIATE_TEST_SUITE_P(Abort, KarvoKQVDeviceAbortCutAfterItsFirstByte, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "inAReadingPass" : "alone"; });

TEST_F(KarvoKQVDeviceTest, aMessageThatIsNoCommandIsRefused) {
    std::optional<platform::Result<std::shared_ptr<WexMessage>>> result;
    kqv->send(WexMessage::create(WexMessage::MessageType::response, 3, {}), [&](auto r) { result = r; });
    ASSERT_TRUE(result);
    EXPECT_TRUE(TovoError::is(result->error(), TovoErrorCode::deviceInvalidCommand));
    EXPECT_TRUE(link->written().empty());
}

TEST_F(KarvoKQVDeviceTest, applyingWithConstantReadingOffSendsAbortPowerAbortAndReadCycleOff) {
    kqv->setState(ConnectionState::connected);
    kqv->constantReadMode = false;
    kqv->setOutputPower(60);
    // The shared abort takes its id when first made.
    (void)WexMessage::abort();
    const int64_t id = WexMessage::lastMessageId() + 1;
    link->expect(Data{0xAB}, {abortAnswer});
    link->expect(commandBytes(id, C::setPower, {AVPPacket::withDword(A::powerSet, 300)}),
                 {responseBytes(id, C::setPower)});
    // An answer without the power pair: the power stays as it was.
    link->expect(commandBytes(id + 1, C::getPower), {responseBytes(id + 1, C::getPower)});
    link->expect(Data{0xAB}, {abortAnswer});
    link->expect(commandBytes(id + 2, C::setSourceConfig,
                              {AVPPacket::withText(A::sourceName, "Source_0"), AVPPacket::withDword(A::configParameter, 0),
                               AVPPacket::withDword(A::configValue, 0)}),
                 {responseBytes(id + 2, C::setSourceConfig)});
    std::optional<platform::Result<void>> applied;
    kqv->applyUserOptions([&](auto r) { applied = r; });
    ASSERT_TRUE(dt::runMainQueueUntil([&] { return applied.has_value(); }));
    EXPECT_TRUE(applied->has_value());
    EXPECT_EQ(link->pendingSteps(), 0u);
    EXPECT_EQ(link->written().size(), 5u);
    EXPECT_EQ(kqv->outputPower(), 60);
    EXPECT_FALSE(kqv->isConstantModeEnabled());
    EXPECT_EQ(manager->savedOptions, 1);
}

TEST_F(KarvoKQVDeviceTest, aUserMemoryWriteFillsTheMemoryFromItsOffset) {
    kqv->setState(ConnectionState::connected);
    kqv->currentTag = Scan::withEpc("E2003412");
    kqv->currentTag->setTagID(Data::fromString("E2003412"));
    kqv->write("ABCD", ScanDataFormat::ascii, 8, nullptr);
    ASSERT_TRUE(dt::runMainQueueUntil([&] { return link->written().size() == 1; }));
    const auto bytes = link->written()[0];
    auto pairs = WexMessage::parseAVPs(bytes.subdata(10, static_cast<int64_t>(bytes.size() - 10))).avps;
    ASSERT_EQ(pairs.size(), 8u);
    EXPECT_EQ(pairs[0]->cmdCode(), C::writeTagData);
    EXPECT_EQ(pairs[2]->word(), 12);
    EXPECT_EQ(pairs[4]->word(), 3);
    EXPECT_EQ(pairs[5]->word(), 8);
    EXPECT_EQ(pairs[6]->word(), 40);
    const Data expected = Data{0x41, 0x42, 0x43, 0x44} + Data(std::vector<uint8_t>(36, 0));
    EXPECT_EQ(pairs[7]->value, expected);

    std::optional<platform::Result<void>> refused;
    kqv->write("12G4", ScanDataFormat::hex, 0, [&](auto r) { refused = r; });
    ASSERT_TRUE(refused);
    EXPECT_TRUE(TovoError::is(refused->error(), TovoErrorCode::deviceInvalidParameter));
    kqv->write("AB", ScanDataFormat::ascii, 49, [&](auto r) { refused = r; });
    EXPECT_TRUE(TovoError::is(refused->error(), TovoErrorCode::deviceInvalidParameter));
}

TEST_F(KarvoKQVDeviceTest, withoutATransportSendsAndAbortsCompleteNotConnected) {
    auto lonely = Device::make<KarvoKQVDevice>("KQV-1", std::nullopt, nullptr);
    std::vector<platform::Error> errors;
    lonely->sendAbortCommand([&](auto r) { errors.push_back(r.error()); });
    lonely->sendForResponse(WexMessage::create(WexMessage::MessageType::command, 0, {}),
                            [&](auto r) { errors.push_back(r.error()); });
    ASSERT_EQ(errors.size(), 2u);
    for (const auto& error : errors) {
        EXPECT_TRUE(TovoError::is(error, TovoErrorCode::deviceNotConnected));
    }
    bool disconnected = false;
    lonely->setState(ConnectionState::connected);
    lonely->disconnect([&](auto) { disconnected = true; });
    ASSERT_TRUE(dt::runMainQueueUntil([&] { return disconnected; }));
    EXPECT_EQ(lonely->state(), ConnectionState::disconnected);
    EXPECT_EQ(manager->disconnects, 1);
}

struct ModelCase {
    const char* name;
    std::string deviceName;
    DeviceType model;
    int64_t percent;
    int64_t value;
};

class KarvoKQVDeviceModels : public ::testing::TestWithParam<ModelCase> {};

TEST_P(KarvoKQVDeviceModels, followTheNameAndScaleThePower) {
    const auto& c = GetParam();
    EXPECT_EQ(KarvoKQVDevice::model(c.deviceName), c.model);
    EXPECT_EQ(KarvoKQVDevice::powerValue(c.model, c.percent), c.value);
}

INSTANTIATE_TEST_SUITE_P(Models, KarvoKQVDeviceModels,
                         ::testing::Values(ModelCase{"kqvAt80PercentIs400", "KQV-0042", DeviceType::karvoKQV, 80, 400},
                                           ModelCase{"kqbAt80PercentIs1200", "kqb-7", DeviceType::karvoKQB, 80, 1200},
                                           ModelCase{"wexAt33PercentIs49", "Scanner", DeviceType::pexorWex, 33, 49}),
                         [](const auto& info) { return std::string(info.param.name); });

// Stored options are clamped: power into 1...100, antenna 0 always on.
struct OptionClamp {
    const char* name;
    platform::Value::Dictionary options;
    int64_t power;
    std::set<int64_t> antennas;
};

class KarvoKQVDeviceOptionClamps : public ::testing::TestWithParam<OptionClamp> {};

TEST_P(KarvoKQVDeviceOptionClamps, keepTheReaderInRange) {
    auto kqv = Device::make<KarvoKQVDevice>("KQV-0042", std::nullopt, nullptr);
    kqv->setOptions(GetParam().options);
    EXPECT_EQ(kqv->outputPower(), GetParam().power);
    EXPECT_EQ(kqv->antennas(), GetParam().antennas);
}

INSTANTIATE_TEST_SUITE_P(
    Options, KarvoKQVDeviceOptionClamps,
    ::testing::Values(OptionClamp{"powerZero", {{"outputPower", platform::Value(int64_t{0})}}, 1, {0}},
                      OptionClamp{"power150", {{"outputPower", platform::Value(int64_t{150})}}, 100, {0}},
                      OptionClamp{"antennaTwoAlone",
                                  {{"antennas", platform::Value(platform::Value::Array{platform::Value(int64_t{2})})}},
                                  80,
                                  {0, 2}},
                      OptionClamp{"noAntenna", {{"antennas", platform::Value(platform::Value::Array{})}}, 80, {0}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(KarvoKQVDevicePower, reportedPowerTurnsIntoAClampedPercentage) {
    EXPECT_EQ(KarvoKQVDevice::powerPercent(DeviceType::karvoKQV, 250), 50);
    EXPECT_EQ(KarvoKQVDevice::powerPercent(DeviceType::pexorWex, 1), 1);
    EXPECT_EQ(KarvoKQVDevice::powerPercent(DeviceType::karvoKQV, 5000), 100);
}

class KarvoKQVFactoryInfo : public DeviceInfo {
public:
    KarvoKQVFactoryInfo(DeviceType type, std::string name)
        : DeviceInfo(DeviceIdentifier::unknown(name), type, name, name, "SN") {}
    void makeTransport(TransportCompletion complete) override { complete(std::shared_ptr<Transport>()); }
};

TEST(KarvoKQVDeviceFactory, buildsTheUhfDriversOfTheirTypes) {
    auto kqb = DeviceFactory::createDevice(std::make_shared<KarvoKQVFactoryInfo>(DeviceType::karvoKQV, "kqb-7"),
                                           peers::ScriptedTransport::create(), true);
    ASSERT_TRUE(std::dynamic_pointer_cast<KarvoKQVDevice>(kqb));
    EXPECT_EQ(kqb->deviceType(), DeviceType::karvoKQB);
    auto tsl = DeviceFactory::createDevice(std::make_shared<KarvoKQVFactoryInfo>(DeviceType::karvo1128UHF, "1128"),
                                           peers::ScriptedTransport::create(), true);
    EXPECT_TRUE(std::dynamic_pointer_cast<TSL1128Device>(tsl));
    dt::drainMainQueue();
}

// End to end: the driver over RFCOMM with the scripted reader "KQV-0042".
class KarvoKQVDeviceEndToEnd : public ::testing::Test {
protected:
    testing::KqvRig rig;
};

TEST_F(KarvoKQVDeviceEndToEnd, setsUpAppliesTheOptionsAndPostsTheReportsOfContinuousReading) {
    rig.connect();
    EXPECT_EQ(rig.kqv->firmwareVersion, "2.1.7 (KQV UHF)");
    EXPECT_EQ(rig.peer.received(), (std::vector<std::string>{"abort", "getFirmwareRelease", "getReaderInfo",
                                                             "setProtocol", "abort", "setPower", "getPower", "abort",
                                                             "setSourceConfig"}));
    EXPECT_EQ(rig.peer.power(), 400u);
    EXPECT_EQ(rig.kqv->outputPower(), 80);

    rig.peer.chunkSize = 5;
    rig.inventory(true);
    ASSERT_TRUE(dt::runMainQueueUntil([&] { return rig.manager->queue->pendingCount() == 2; }));
    rig.deliverScans();
    ASSERT_EQ(rig.manager->delivered.size(), 2u);
    EXPECT_EQ(rig.manager->delivered[0].first->data(), testing::UhfRig::firstEpc);
    EXPECT_EQ(rig.manager->delivered[1].first->data(), testing::UhfRig::secondEpc);

    // The manager's write reaches the last tag posted.
    auto managed = CarrowinDeviceManager::create(
        {platform::UserDefaults::makeVolatile(), std::make_shared<platform::MemoryKeychain>(), nullptr, nullptr});
    std::optional<std::optional<platform::Error>> written;
    managed->write(rig.kqv, "ABCD", ScanDataFormat::ascii, 0, [&](auto error) { written = error; });
    ASSERT_TRUE(dt::runMainQueueUntil([&] { return written.has_value(); }));
    ASSERT_FALSE(written->has_value()) << (*written)->description();
    EXPECT_EQ(rig.peer.tags()[1].user.subdata(0, 6), (Data{0x41, 0x42, 0x43, 0x44, 0x00, 0x00}));
    EXPECT_EQ(rig.peer.tags()[1].user.size(), 48u);
}

TEST_F(KarvoKQVDeviceEndToEnd, oneStrayByteAheadOfAThousandReportsLosesNoneAndTheBufferStaysBounded) {
    rig.connect();
    auto& tags = rig.peer.tags();
    tags.clear();
    for (int index = 0; index < 1000; ++index) {
        char epc[25];
        std::snprintf(epc, sizeof epc, "E2003412AABBCCDD%08d", index);
        tags.push_back({epc, Data(), Data()});
    }
    rig.kqv->enableConstantMode(true, nullptr);
    ASSERT_TRUE(dt::runMainQueueUntil([&] { return rig.kqv->isConstantModeEnabled(); }));
    rig.peer.sendRaw(Data{0xAA});
    rig.peer.reportTags();
    size_t largest = 0;
    ASSERT_TRUE(dt::runMainQueueUntil([&] {
        largest = std::max(largest, rig.kqv->transport()->receivedData().size());
        return rig.manager->queue->pendingCount() == 1000;
    }));
    rig.deliverScans();
    ASSERT_EQ(rig.manager->delivered.size(), 1000u);
    EXPECT_EQ(rig.manager->delivered.front().first->data(), "E2003412AABBCCDD00000000");
    EXPECT_EQ(rig.manager->delivered.back().first->data(), "E2003412AABBCCDD00000999");
    EXPECT_LE(largest, ReceiveBufferBound::defaultLimit);
    EXPECT_TRUE(rig.kqv->transport()->receivedData().empty());
}

TEST_F(KarvoKQVDeviceEndToEnd, aReportThatArrivesDuringAReadingPassIsReadAfterIt) {
    rig.connect();
    rig.kqv->tidOutputFormat = ScanDataFormat::hex;
    rig.inventory(false);
    // The pass's first read is answered behind a report of the first tag.
    rig.peer.notifyBeforeNextResponse();
    ASSERT_TRUE(dt::runMainQueueUntil([&] { return rig.manager->queue->pendingCount() == 3; }));
    rig.deliverScans();
    const auto& delivered = rig.manager->delivered;
    ASSERT_EQ(delivered.size(), 3u);
    EXPECT_EQ(delivered[2].first->data(), testing::UhfRig::firstEpc);
    EXPECT_EQ(delivered[2].first->tid(), "E28011052000AAAA");
    EXPECT_EQ(rig.readsSent(), (std::vector<std::string>{"tid", "tid", "tid"}));
}

TEST_F(KarvoKQVDeviceEndToEnd, aReadTheReaderRefusesEmptiesTheFieldAndSilenceTimesOut) {
    rig.connect();
    rig.kqv->currentTag = Scan::withEpc(testing::UhfRig::firstEpc);
    rig.kqv->currentTag->setTid("old");
    rig.kqv->currentTag->setTagID(Data::fromString(testing::UhfRig::firstEpc));
    rig.peer.failNext(AVPPacket::AVPResult::tagNotPresent);
    std::optional<platform::Result<std::shared_ptr<Scan>>> read;
    // The abort ahead of the read is answered; the read is refused.
    rig.kqv->readTagID(ScanDataFormat::hex, [&](auto r) { read = r; });
    ASSERT_TRUE(dt::runMainQueueUntil([&] { return read.has_value(); }));
    ASSERT_FALSE(read->has_value());
    EXPECT_EQ(rig.kqv->currentTag->tid(), "");

    read.reset();
    rig.peer.silenceNext();
    rig.kqv->readTagID(ScanDataFormat::hex, [&](auto r) { read = r; });
    ASSERT_TRUE(dt::runMainQueueUntil([&] { return rig.peer.received().back() == "readTagData"; }));
    // The time-out is armed once the write has gone out.
    ASSERT_TRUE(dt::settle());
    rig.clock.advance(0.8);
    ASSERT_TRUE(dt::runMainQueueUntil([&] { return read.has_value(); }));
    EXPECT_TRUE(TovoError::is(read->error(), TovoErrorCode::deviceOperationTimeout));

    read.reset();
    rig.kqv->readTagID(ScanDataFormat::hex, [&](auto r) { read = r; });
    ASSERT_TRUE(dt::runMainQueueUntil([&] { return read.has_value(); }));
    ASSERT_TRUE(read->has_value());
    EXPECT_EQ(rig.kqv->currentTag->tid(), "E28011052000AAAA");
}

// While the reader reads, a report runs right up to a command's answer and
// the next follows it at once, and the reader's reads cut the three
// anywhere. In a reading pass the report ahead began before the command:
// its front came with the report that started the pass, its rest comes
// ahead of the answer to the pass's first command, the abort. Every report
// is posted once, in order, and the command is answered: the test moves
// the manual clock by less than a time-out.
struct AnswerCut {
    enum class Command { abort, getPower, readingPass };
    const char* name;
    // getPower's response is 36 bytes, the abort's answer 8.
    Command command;
    bool aheadFramed;
    bool behindFramed;
    // Where reads end: so far into the report ahead of the answer, into the
    // answer, into the report behind it; none: no cut there. In a reading
    // pass the first cut ends the read that starts the pass.
    std::optional<size_t> inAhead;
    std::optional<size_t> inAnswer;
    std::optional<size_t> inBehind;
};

void PrintTo(const AnswerCut& row, std::ostream* out) {
    *out << row.name;
}

class KarvoKQVDeviceAnswerCuts : public ::testing::TestWithParam<AnswerCut> {};

TEST_P(KarvoKQVDeviceAnswerCuts, postEveryReportOnceAndAnswerTheCommand) {
    using Command = AnswerCut::Command;
    const auto& row = GetParam();
    testing::KqvRig rig;
    rig.connect();
    rig.kqv->enableConstantMode(true, nullptr);
    ASSERT_TRUE(dt::runMainQueueUntil([&] { return rig.kqv->isConstantModeEnabled(); }));
    const std::string lead = testing::UhfRig::firstEpc;
    const std::string ahead = testing::UhfRig::secondEpc;
    const std::string behind = "E2003412AABBCCDD00000003";
    const Data aheadReport = (row.aheadFramed ? Data{0x00, 0x00, 0x00, 0x08} : Data()) + reportBytes(ahead);
    const size_t answerLength =
        row.command == Command::getPower
            ? responseBytes(0, C::getPower, {AVPPacket::withDword(A::powerGet, 0)}).size()
            : abortAnswer.size();
    std::vector<size_t> cuts;
    std::vector<std::string> expected{ahead, behind};
    std::optional<bool> answered;
    if (row.command == Command::readingPass) {
        rig.kqv->tidOutputFormat = ScanDataFormat::hex;
        expected.insert(expected.begin(), lead);
        // The lead and the front of the report ahead; the rest comes with
        // the answer to the abort.
        rig.peer.holdNextSendAfter(reportBytes(lead).size() + row.inAhead.value_or(0));
        rig.peer.reportTags();
        const size_t rest = aheadReport.size() - row.inAhead.value_or(0);
        if (row.inAnswer) cuts.push_back(rest + *row.inAnswer);
        if (row.inBehind) cuts.push_back(rest + answerLength + *row.inBehind);
    } else {
        rig.peer.pass(ahead, row.aheadFramed);
        if (row.inAhead) cuts.push_back(*row.inAhead);
        if (row.inAnswer) cuts.push_back(aheadReport.size() + *row.inAnswer);
        if (row.inBehind) cuts.push_back(aheadReport.size() + answerLength + *row.inBehind);
    }
    rig.peer.tags().push_back({behind, Data::fromHex("E28011052000CCCC"), Data()});
    rig.peer.reportBehindNextAnswer(behind, row.behindFramed);
    rig.peer.cutNextSend(cuts);

    if (row.command == Command::abort) {
        rig.kqv->sendAbortCommand([&](platform::Result<void> result) { answered = result.has_value(); });
    } else if (row.command == Command::getPower) {
        rig.kqv->getPower([&](platform::Result<int64_t> result) { answered = result.has_value() && *result == 80; });
    }
    std::vector<std::string> posted;
    for (int round = 0; round < 5 && posted.size() < expected.size(); ++round) {
        ASSERT_TRUE(dt::settle());
        rig.deliverScans();
        posted.clear();
        for (const auto& [scan, device] : rig.manager->delivered) {
            posted.push_back(scan->data().value_or("<none>"));
        }
    }
    EXPECT_EQ(posted, expected);
    if (row.command == Command::readingPass) {
        // Each tag's TID was read, and the pass ended by reading on.
        EXPECT_EQ(rig.readsSent(), (std::vector<std::string>{"tid", "tid", "tid"}));
        EXPECT_TRUE(rig.peer.isInventoryRunning());
    } else {
        EXPECT_EQ(answered, std::optional<bool>(true));
        EXPECT_EQ(rig.peer.received().back(), row.command == Command::abort ? "abort" : "getPower");
    }
    EXPECT_TRUE(rig.kqv->transport()->receivedData().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cuts, KarvoKQVDeviceAnswerCuts,
    ::testing::Values(
        // The rest of the report ahead and the answer's first byte in one
        // read, its other 7 bytes glued to the front of the next report.
        AnswerCut{"readingPassAbortCutAfterItsFirstByte", AnswerCut::Command::readingPass, false, false, 12, 1, 6},
        AnswerCut{"readingPassAbortCutAfterItsFirstByteBeforeAPair", AnswerCut::Command::readingPass, false, false, 12, 1, 8},
        AnswerCut{"readingPassAbortCutAfterItsFirstByteAheadOfANotification", AnswerCut::Command::readingPass, false,
                  true, 3, 1, 4},
        AnswerCut{"readingPassAbortCutAfterItsFirstByteAheadOfOneByte", AnswerCut::Command::readingPass, false, false,
                  30, 1, 1},
        // The front ahead ends with whole pairs: the first, or all but the
        // result pair.
        AnswerCut{"readingPassAbortBehindARestOfPairs", AnswerCut::Command::readingPass, false, false, 8, 1, 6},
        AnswerCut{"readingPassAbortBehindARestThatIsTheResultPair", AnswerCut::Command::readingPass, false, false, 39,
                  1, 6},
        AnswerCut{"readingPassAbortCutInItsMiddle", AnswerCut::Command::readingPass, false, false, 12, 5, 6},
        AnswerCut{"readingPassAbortWhole", AnswerCut::Command::readingPass, false, false, 12, std::nullopt, 6},
        AnswerCut{"abortCutAfterItsFirstByte", AnswerCut::Command::abort, false, false, 12, 1, 6},
        AnswerCut{"abortCutAfterItsFirstByteBehindANotification", AnswerCut::Command::abort, true, false, 12, 1, 6},
        AnswerCut{"abortCutAfterItsFirstByteAheadOfANotification", AnswerCut::Command::abort, false, true, 12, 1, 2},
        AnswerCut{"abortsFirstByteBehindAWholeReport", AnswerCut::Command::abort, false, false, std::nullopt, 1, 6},
        AnswerCut{"abortCutInItsMiddle", AnswerCut::Command::abort, false, false, 12, 4, 6},
        AnswerCut{"abortCutBeforeItsLastByte", AnswerCut::Command::abort, false, false, 12, 7, 6},
        AnswerCut{"abortBeginningARead", AnswerCut::Command::abort, false, false, 12, 0, 6},
        AnswerCut{"responseCutAfterItsFirstByte", AnswerCut::Command::getPower, false, false, 12, 1, 6},
        AnswerCut{"responseCutInItsHeader", AnswerCut::Command::getPower, false, false, 12, 9, 6},
        AnswerCut{"responseCutAfterItsHeaderBehindANotification", AnswerCut::Command::getPower, true, false, 12, 10, 6},
        AnswerCut{"responseCutBeforeItsLastByteAheadOfANotification", AnswerCut::Command::getPower, false, true, 12, 35,
                  2}),
    [](const auto& info) { return std::string(info.param.name); });

// A reader left reading continuously stops only on the abort: it has to go
// out over the open channel, ahead of the close, and the disconnect waits for
// no answer to it.
TEST_F(KarvoKQVDeviceEndToEnd, disconnectingStopsContinuousReadingBeforeTheChannelCloses) {
    rig.connect();
    rig.kqv->enableConstantMode(true, nullptr);
    ASSERT_TRUE(dt::runMainQueueUntil([&] { return rig.kqv->isConstantModeEnabled(); }));
    ASSERT_TRUE(rig.peer.isInventoryRunning());
    const auto channel = rig.peer.device()->channel();
    auto heard = rig.peer.received();
    heard.emplace_back("abort");

    std::optional<platform::Result<void>> closed;
    // The abort and whatever the disconnect queues behind it.
    testing::SendQueueGate busy(rig.kqv->transport()->dispatchQueue(), 2);
    rig.kqv->disconnect([&](auto r) { closed = r; });
    busy.open();
    ASSERT_TRUE(dt::runMainQueueUntil([&] { return closed.has_value(); }));
    EXPECT_TRUE(closed->has_value());
    EXPECT_EQ(rig.kqv->state(), ConnectionState::disconnected);
    EXPECT_FALSE(channel->isOpen());
    ASSERT_TRUE(dt::settle());
    // A closed channel takes no bytes, so what the reader heard went first.
    EXPECT_EQ(rig.peer.received(), heard);
    EXPECT_FALSE(rig.peer.isInventoryRunning());
    rig.clock.advance(KarvoKQVDevice::disconnectTimeout);
    ASSERT_TRUE(dt::settle());
}

// What the reader hears for each step, end to end against the KQV and KQB
// reader peers; the commands each row lists follow those of connecting.
struct ReaderStep {
    const char* name;
    std::string readerName;
    std::map<int64_t, bool> antennaStates;
    std::function<void(testing::KqvRig&)> act;
    std::vector<std::string> heard;
    std::set<int64_t> antennas;
};

const std::vector<std::string> kqvConnecting{"abort",    "getFirmwareRelease", "getReaderInfo", "setProtocol", "abort",
                                             "setPower", "getPower",           "abort",         "setSourceConfig"};

class KarvoKQVDeviceReaderSteps : public ::testing::TestWithParam<ReaderStep> {};

TEST_P(KarvoKQVDeviceReaderSteps, sendTheCommandsOfTheirModel) {
    testing::KqvRig rig(GetParam().readerName);
    rig.peer.antennaStates = GetParam().antennaStates;
    rig.connect();
    GetParam().act(rig);
    EXPECT_EQ(rig.peer.received(), GetParam().heard);
    EXPECT_EQ(rig.kqv->antennas(), GetParam().antennas);
}

std::vector<std::string> afterConnecting(std::vector<std::string> commands) {
    commands.insert(commands.begin(), kqvConnecting.begin(), kqvConnecting.end());
    return commands;
}

INSTANTIATE_TEST_SUITE_P(
    Steps, KarvoKQVDeviceReaderSteps,
    ::testing::Values(
        // Antennas 1 and 3 report off and 2 on: set-up keeps {0, 2}, and
        // applying the options adds exactly those read points.
        ReaderStep{"kqbSetUpReadsItsAntennasAndApplyingSetsThemUp", "KQB-0007",
                   {{0, true}, {1, false}, {2, true}, {3, false}},
                   [](testing::KqvRig& rig) { EXPECT_EQ(rig.peer.power(), 1200u); },
                   {"abort", "getFirmwareRelease", "getReaderInfo", "setProtocol", "checkReadPointInSource",
                    "checkReadPointInSource", "checkReadPointInSource", "checkReadPointInSource", "abort", "setPower",
                    "getPower", "addReadPointToSource", "removeReadPointFromSource", "addReadPointToSource",
                    "removeReadPointFromSource", "abort", "setSourceConfig"},
                   {0, 2}},
        ReaderStep{"constantReadingOffAbortsAndStopsTheReadCycle", "KQV-0042", {{0, true}},
                   [](testing::KqvRig& rig) {
                       rig.kqv->enableConstantMode(true, nullptr);
                       ASSERT_TRUE(dt::runMainQueueUntil([&] { return rig.kqv->isConstantModeEnabled(); }));
                       std::optional<platform::Result<void>> stopped;
                       rig.kqv->enableConstantMode(false, [&](auto r) { stopped = r; });
                       ASSERT_TRUE(dt::runMainQueueUntil([&] { return stopped.has_value(); }));
                       EXPECT_TRUE(stopped->has_value());
                       EXPECT_FALSE(rig.kqv->isConstantModeEnabled());
                       EXPECT_FALSE(rig.peer.isInventoryRunning());
                   },
                   afterConnecting({"abort", "setSourceConfig", "inventoryTag", "abort", "setSourceConfig"}),
                   {0}},
        // The abort that ends a triggered reading goes out half a second
        // after the single inventory, not before.
        ReaderStep{"aTriggeredReadingInventoriesOnceAndAbortsHalfASecondLater", "KQV-0042", {{0, true}},
                   [](testing::KqvRig& rig) {
                       const size_t connected = rig.peer.received().size();
                       rig.kqv->triggerReading(TriggerReadType::rfid);
                       ASSERT_TRUE(dt::runMainQueueUntil([&] { return rig.peer.received().size() == connected + 3; }));
                       ASSERT_TRUE(dt::settle());
                       rig.clock.advance(0.45);
                       ASSERT_TRUE(dt::settle());
                       EXPECT_EQ(rig.peer.received().size(), connected + 3);
                       rig.clock.advance(0.05);
                       ASSERT_TRUE(dt::runMainQueueUntil([&] { return rig.peer.received().size() == connected + 4; }));
                   },
                   afterConnecting({"abort", "setSourceConfig", "inventoryTag", "abort"}),
                   {0}},
        ReaderStep{"aBarcodeTriggerSendsNothing", "KQV-0042", {{0, true}},
                   [](testing::KqvRig& rig) {
                       rig.kqv->triggerReading(TriggerReadType::barcode);
                       ASSERT_TRUE(dt::settle());
                   },
                   kqvConnecting, {0}}),
    [](const auto& info) { return std::string(info.param.name); });

// Disconnecting sends the abort on the short time-out and never waits for its
// answer: a reader that stays silent does not hold the disconnect up, and its
// abort is given up 0.1 s later.
class KarvoKQVDeviceDisconnect : public KarvoKQVDeviceTest, public ::testing::WithParamInterface<bool> {};

TEST_P(KarvoKQVDeviceDisconnect, completesWithoutTheAbortsAnswer) {
    const bool answered = GetParam();
    kqv->setState(ConnectionState::connected);
    answered ? link->expect(Data{0xAB}, {abortAnswer}) : link->expectSilence(Data{0xAB});
    std::optional<platform::Result<void>> closed;
    kqv->disconnect([&](auto r) { closed = r; });
    ASSERT_TRUE(dt::runMainQueueUntil([&] { return closed.has_value() && link->written().size() == 1; }));
    EXPECT_TRUE(closed->has_value());
    EXPECT_EQ(kqv->state(), ConnectionState::disconnected);
    EXPECT_EQ(manager->disconnects, 1);
    EXPECT_EQ(link->written(), std::vector<Data>{Data{0xAB}});
    EXPECT_EQ(link->readWriteTimeout(), KarvoKQVDevice::disconnectTimeout);
    ASSERT_TRUE(dt::settle());
    if (!answered) {
        clock.advance(0.05);
        ASSERT_TRUE(dt::settle());
        EXPECT_EQ(link->sendDataRequests().size(), 1u) << "the abort waits its 0.1 s";
        clock.advance(0.05);
        ASSERT_TRUE(dt::settle());
    }
    EXPECT_TRUE(link->sendDataRequests().empty());
}

INSTANTIATE_TEST_SUITE_P(Abort, KarvoKQVDeviceDisconnect, ::testing::Values(true, false),
                         [](const auto& info) { return std::string(info.param ? "answered" : "silent"); });

}  // namespace
}  // namespace karvo_kqv_device_tests
}  // namespace tovo
