/*
 * Runs the TSL1128Device driver against scripted byte streams and checks what it sends, posts and
 * reports. Most tests push reply text into a ScriptedTransport, let the queues and a hand-moved
 * clock run, then compare the written lines and the scans recorded by the manager. The end-to-end
 * tests put the driver on a session with a scripted reader that answers each command itself. A
 * reply here is an echo line starting "CS:", then value lines, then "OK:" or "ER:" and a blank
 * line, and many cases turn on where the stream is cut relative to that ending. Time moves through
 * the clock, so a test must settle the queues before and after advancing it.
 */
#include "Tovo/Peers/Scripted/ScriptedTransport.hpp"
#include "Tovo/Peers/Tsl/TslReaderPeer.hpp"
#include "Tovo/Sources/TovoError.hpp"
#include "Tovo/Tests/Uhf/UhfRigs.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tovo {
namespace tsl1128_device_tests {
namespace {

namespace dt = platform::testing;
using platform::Data;

// The members are built in declaration order: the clock is in place before the device exists, and
// the link before the device that takes it. They go in reverse, so the device is released before
// its link, manager and clock.
class TSL1128DeviceTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The recording manager has to be the shared one before any bytes arrive, since the tests
        // find posted scans and failures on it.
        DeviceManagerDelegate::setShared(manager);
        // Sets the state directly instead of connecting, so no set-up lines are written and the
        // tests can count lines from zero.
        tsl->setState(ConnectionState::connected);
    }
    void TearDown() override {
        // The shared manager is cleared first and the main queue drained after it, so work still
        // queued runs while the fixture's members are alive and doesn't spill into the next test.
        DeviceManagerDelegate::setShared(nullptr);
        dt::drainMainQueue();
    }

    // Gives the text of every message written so far, oldest first. The list grows through a test,
    // so a second command shows up as size 2, not as a new list of one.
    std::vector<std::string> lines() const {
        std::vector<std::string> result;
        for (const auto& bytes : link->written()) {
            auto text = bytes.utf8String();
            // Cuts the four bytes that framing puts behind a line, so the tests can compare bare
            // command text. It relies on each message being framed that way.
            result.push_back(text.substr(0, text.size() - 4));
        }
        return result;
    }
    // The post-scan queue hands scans over on its 0.1 s timer; a few turns
    // leave room for answers still on their way through the send queue.
    void deliver() {
        // Three turns move the clock 0.3 s in all, which stays below the 0.8 s repeat of constant
        // reading. Each turn settles first so that pending bytes are handled before the timer is
        // given its time.
        for (int turn = 0; turn < 3; ++turn) {
            dt::settle();
            clock.advance(0.1);
            dt::drainMainQueue();
        }
    }

    dt::ManualClockScope clock;
    std::shared_ptr<testing::UhfRecordingManager> manager = std::make_shared<testing::UhfRecordingManager>();
    std::shared_ptr<peers::ScriptedTransport> link = peers::ScriptedTransport::create();
    std::shared_ptr<TSL1128Device> tsl = Device::make<TSL1128Device>("1128-001", std::nullopt, link);
};

TEST_F(TSL1128DeviceTest, anInventoryAnswerGivesOneScanWithItsSignal) {
    // The echo line and "OK:" yield no scan; the "EP:" line becomes the scan's data and the "RI:"
    // line behind it that scan's signal value.
    link->push(Data::fromString("CS:.iv -x -o20 -sa3 -qss0 -qlnsl -ron\r\nEP:E2003412\r\nRI:-55\r\nOK:\r\n\r\n"));
    deliver();
    ASSERT_EQ(manager->delivered.size(), 1u);
    const auto& scan = *manager->delivered[0].first;
    EXPECT_EQ(scan.data(), "E2003412");
    EXPECT_EQ(scan.tagType(), TagType::epcGen2);
    EXPECT_EQ(scan.dataLabel(), ScanDataType::epc);
    ASSERT_TRUE(scan["rssi"]);
    EXPECT_EQ(scan["rssi"]->asString(), "-55");
    // An empty receive buffer shows that the reply was used up to its final blank line, leaving
    // nothing to be glued to the front of the next one.
    EXPECT_TRUE(link->receivedData().empty());
}

TEST_F(TSL1128DeviceTest, bytesWithoutAnEndingLineWaitForTheRest) {
    // There is a complete tag line here but no "OK:" and blank line, so the driver must hold the
    // tag back. The second push holds only the ending, and the one scan after it has to come from
    // the buffered part.
    link->push(Data::fromString("CS:.iv\r\nEP:E2003412\r\n"));
    deliver();
    EXPECT_TRUE(manager->delivered.empty());
    link->push(Data::fromString("OK:\r\n\r\n"));
    deliver();
    EXPECT_EQ(manager->delivered.size(), 1u);
}

TEST_F(TSL1128DeviceTest, anUnknownErrorCodeIsPostedWithItsMessageAndNoTransponderIsSilent) {
    link->push(Data::fromString("CS:.iv\r\nME:foo\r\nER:099\r\n\r\n"));
    deliver();
    // The code and the text of the "ME:" line are joined into one message, as "099 - foo".
    ASSERT_EQ(manager->failures, (std::vector<std::string>{"Failure: Unknown error: 099 - foo"}));
    EXPECT_EQ(manager->failureDevices.front(), tsl);
    // Code 005 is the answer of an inventory that found no tag. The failure count must stay at the
    // 1 left by the first answer, and no scan may appear.
    link->push(Data::fromString("CS:.iv\r\nER:005\r\n\r\n"));
    deliver();
    EXPECT_EQ(manager->failures.size(), 1u);
    EXPECT_TRUE(manager->delivered.empty());
}

TEST_F(TSL1128DeviceTest, withConstantReadingTheNextInventoryGoesOutEightTenthsLater) {
    tsl->enableConstantMode(true, nullptr);
    ASSERT_TRUE(dt::runMainQueueUntil([&] { return lines().size() == 1; }));
    ASSERT_EQ(lines(), (std::vector<std::string>{".iv -x -o20 -sa3 -qss0 -qlnsl -ron"}));
    // An inventory that found nothing must still schedule the next one. The settle that follows
    // lets the driver take this answer before the clock moves, so the 0.8 s count from here.
    link->push(Data::fromString("CS:.iv\r\nER:005\r\n\r\n"));
    dt::settle();
    // 0.79 s must not be enough; the further 0.01 s completes the 0.8 s and the second inventory
    // goes out.
    clock.advance(0.79);
    dt::settle();
    EXPECT_EQ(lines().size(), 1u);
    clock.advance(0.01);
    ASSERT_TRUE(dt::runMainQueueUntil([&] { return lines().size() == 2; }));
    EXPECT_EQ(lines().back(), ".iv -x -o20 -sa3 -qss0 -qlnsl -ron");
}

TEST_F(TSL1128DeviceTest, noInventoryGoesOutWhileAReadingPassHasConstantReadingPaused) {
    // With a TID format set, an inventory answer starts a reading pass over its tags instead of
    // ending there. The test never answers the ".rd" line, so the pass stays open while the repeat
    // comes due.
    tsl->tidOutputFormat = ScanDataFormat::hex;
    tsl->enableConstantMode(true, nullptr);
    // The answer may only come once the inventory is on its way.
    ASSERT_TRUE(dt::runMainQueueUntil([&] { return lines().size() == 1; }));
    link->push(Data::fromString("CS:.iv\r\nEP:E2003412\r\nOK:\r\n\r\n"));
    ASSERT_TRUE(dt::runMainQueueUntil([&] { return lines().size() == 2; }));
    EXPECT_TRUE(lines()[1].starts_with(".rd TIDDATA"));
    // The repeat scheduled by the inventory answer fires during the pass.
    clock.advance(0.8);
    dt::settle();
    // Still two lines: the inventory and the read. A third would be an inventory sent into the
    // middle of the pass.
    EXPECT_EQ(lines().size(), 2u);
    EXPECT_TRUE(tsl->isReadingTags());
}

// The numbers on the lines are hexadecimal. The 24 digits of the EPC are 96 bits, so "-sl 60"; a
// length of 40 words goes out as "-dl 28". A requested length of 4 goes out as "-dl 18", 24 words,
// the same as the default length seen in the error cases below.
TEST_F(TSL1128DeviceTest, readLinesCarryLengthsInWordsAndTheEpcLengthInBits) {
    const std::vector<std::string> expected{
        ".rd TIDDATA -x -db tid -do 0000 -ql all -dl 08 -qs s3 -sb epc -sd E2003412AABBCCDD00000001 -sl 60 -so 0020  "
        "-st s3",
        ".rd USRDATA -x -db usr -do 0000 -ql all -dl 28 -qs s3 -sb epc -sd E2003412AABBCCDD00000001 -sl 60 -so 0020  "
        "-st s3",
        ".rd USRDATA -x -db usr -do 0000 -ql all -dl 18 -qs s3 -sb epc -sd E2003412AABBCCDD00000001 -sl 60 -so 0020  "
        "-st s3"};
    for (const auto& line : expected) {
        // Each step pairs one expected message with the reply to it, and the steps are used in
        // order. The reply echoes the full line, which is how the driver knows the answer belongs
        // to the read it is waiting on.
        link->expect(*TslProtocol::frame(line), {Data::fromString("CS:" + line + "\r\nRD:0A0B\r\nOK:\r\n\r\n")});
    }
    // The current tag supplies the "-sd" mask of every read, so it has to be set before the first
    // one is asked for.
    tsl->currentTag = Scan::withEpc("E2003412AABBCCDD00000001");
    std::vector<std::optional<std::string>> tids;
    // The TID bytes 0A0B are asked for in decimal: 10 * 256 + 11 = 2571. A failed read would store
    // an empty optional and so fail the comparison.
    tsl->readTagID(ScanDataFormat::dec, [&](auto r) { tids.push_back(r ? (*r)->tid() : std::nullopt); });
    tsl->readUserdata(ScanDataFormat::hex, 0, 40, nullptr);
    tsl->readUserdata(ScanDataFormat::hex, 0, 4, nullptr);
    // The three reads are asked for at once and queue up behind each other. Two have no completion
    // to wait for, so the test waits until the link has seen all lines and used all its steps.
    ASSERT_TRUE(dt::runMainQueueUntil([&] { return lines().size() == 3 && link->pendingSteps() == 0; }));
    dt::settle();
    EXPECT_EQ(lines(), expected);
    EXPECT_EQ(link->pendingSteps(), 0u);
    EXPECT_EQ(tids, (std::vector<std::optional<std::string>>{"2571"}));
}

// One call that the driver must turn down. The name becomes part of the test's name, so it may
// hold only letters, digits and underscores and must be unique among the cases.
struct Refusal {
    const char* name;
    std::function<void(TSL1128Device&, Device::Completion)> act;
};

// Adds a parameter to the existing fixture; WithParamInterface is used because TestWithParam would
// bring in a second ::testing::Test base.
class TSL1128DeviceRefusals : public TSL1128DeviceTest, public ::testing::WithParamInterface<Refusal> {};

TEST_P(TSL1128DeviceRefusals, giveInvalidParameterAndSendNothing) {
    std::optional<platform::Result<void>> result;
    GetParam().act(*tsl, [&](platform::Result<void> r) { result = r; });
    dt::settle();
    ASSERT_TRUE(result);
    ASSERT_FALSE(result->has_value());
    EXPECT_TRUE(TovoError::is(result->error(), TovoErrorCode::deviceInvalidParameter));
    // The refusal has to come before anything is written, not as a result of the reader's answer.
    EXPECT_TRUE(link->written().empty());
}

// Each case sits just past a limit. 64 digits are 256 bits, and 0x100 words is 256, where two hex
// digits end at FF, 255. Offset 30 lies behind the 24 words of the default user memory. The last
// line holds two bytes outside ASCII.
INSTANTIATE_TEST_SUITE_P(
    Cases, TSL1128DeviceRefusals,
    ::testing::Values(
        Refusal{"anEpcOver255Bits",
                [](TSL1128Device& tsl, Device::Completion done) {
                    tsl.currentTag = Scan::withEpc(std::string(64, 'A'));
                    tsl.readTagID(ScanDataFormat::hex, [done](auto r) {
                        // Reads complete with a scan and writes with nothing, so the value is
                        // dropped and only the error carried over, giving every case the same
                        // completion type.
                        done(r ? platform::Result<void>() : std::unexpected(r.error()));
                    });
                }},
        Refusal{"aLengthOverFFWords",
                [](TSL1128Device& tsl, Device::Completion done) {
                    tsl.currentTag = Scan::withEpc("E2003412");
                    tsl.readUserdata(ScanDataFormat::hex, 0, 0x100, [done](auto r) {
                        done(r ? platform::Result<void>() : std::unexpected(r.error()));
                    });
                }},
        Refusal{"aWriteOffsetBeyondTheUserMemory",
                [](TSL1128Device& tsl, Device::Completion done) {
                    tsl.currentTag = Scan::withEpc("E2003412");
                    tsl.write("AB", ScanDataFormat::hex, 30, done);
                }},
        Refusal{"aLineThatIsNotAscii",
                [](TSL1128Device& tsl, Device::Completion done) {
                    tsl.send(".bc \xC3\xA9", [done](auto r) {
                        done(r ? platform::Result<void>() : std::unexpected(r.error()));
                    });
                }}),
    [](const auto& info) { return std::string(info.param.name); });

// The first delivery holds a whole inventory reply and then the read's echo line without its line
// end. The driver has to pass the finished reply on, keep the cut echo, and match it once the
// second delivery completes it. The read must neither take the inventory as its answer nor lose
// its own.
TEST_F(TSL1128DeviceTest, anAnswerToAnotherLineAheadOfTheAwaitedOneGoesToTheReceivePath) {
    const std::string read =
        ".rd TIDDATA -x -db tid -do 0000 -ql all -dl 08 -qs s3 -sb epc -sd E200 -sl 10 -so 0020  -st s3";
    link->expect(*TslProtocol::frame(read),
                 {Data::fromString("CS:.iv -x -o20 -sa3 -qss0 -qlnsl -ron\r\nEP:E2003499\r\nOK:\r\n\r\nCS:" + read),
                  Data::fromString("\r\nRD:0A0B\r\nOK:\r\n\r\n")});
    tsl->currentTag = Scan::withEpc("E200");
    std::optional<platform::Result<std::shared_ptr<Scan>>> result;
    tsl->readTagID(ScanDataFormat::hex, [&](auto r) { result = r; });
    deliver();
    ASSERT_TRUE(result);
    ASSERT_TRUE(result->has_value()) << result->error().description();
    EXPECT_EQ((**result)->tid(), "0A0B");
    ASSERT_EQ(manager->delivered.size(), 1u);
    EXPECT_EQ(manager->delivered[0].first->data(), "E2003499");
}

// One way of cutting the bytes that follow the read line. "{READ}" stands for the read's echo
// line, which the test body fills in because it is built there.
struct FrontCase {
    const char* name;
    // The read's answer deliveries, the inventory reply's tail first.
    std::vector<std::string> answer;
};

class TSL1128DeviceReplyFront : public TSL1128DeviceTest, public ::testing::WithParamInterface<FrontCase> {};

// An inventory reply whose front waits in the receive buffer as a read goes
// out: its tail goes to it, its tags are posted, and the read takes its own
// answer.
TEST_P(TSL1128DeviceReplyFront, keepsItsTailAndTheReadGetsItsOwnAnswer) {
    const std::string read =
        ".rd TIDDATA -x -db tid -do 0000 -ql all -dl 08 -qs s3 -sb epc -sd E200 -sl 10 -so 0020  -st s3";
    // This front has no ending, so it stays in the receive buffer. Draining the queue makes sure
    // it is there before the read goes out, rather than arriving together with the answer.
    link->push(Data::fromString("CS:.iv -x\r\nEP:E2003499\r\n"));
    dt::drainMainQueue();
    std::vector<Data> chunks;
    for (auto chunk : GetParam().answer) {
        // Replaces the first mark in a chunk; a chunk without one goes out as it is. The 6 is the
        // length of "{READ}".
        if (const auto at = chunk.find("{READ}"); at != std::string::npos) {
            chunk.replace(at, 6, "CS:" + read + "\r\n");
        }
        chunks.push_back(Data::fromString(chunk));
    }
    link->expect(*TslProtocol::frame(read), chunks);
    tsl->currentTag = Scan::withEpc("E200");
    std::optional<platform::Result<std::shared_ptr<Scan>>> result;
    tsl->readTagID(ScanDataFormat::hex, [&](auto r) { result = r; });
    deliver();
    ASSERT_TRUE(result);
    ASSERT_TRUE(result->has_value()) << result->error().description();
    EXPECT_EQ((**result)->tid(), "0A0B");
    std::vector<std::string> posted;
    for (const auto& [scan, from] : manager->delivered) {
        posted.push_back(scan->data().value_or(""));
    }
    // E2003499 came with the front and E2003411 with the tail. Both in this order show that the
    // two parts were joined into one reply around the sending of the read.
    EXPECT_EQ(posted, (std::vector<std::string>{"E2003499", "E2003411"}));
    EXPECT_TRUE(link->receivedData().empty());
}

// The cuts get harder from case to case: tail and answer apart, both in one delivery, and last a
// cut inside "OK:", one between the end line and its blank line, and one right behind the read's
// echo.
INSTANTIATE_TEST_SUITE_P(
    Cuts, TSL1128DeviceReplyFront,
    ::testing::Values(
        FrontCase{"tailThenAnswer", {"EP:E2003411\r\nOK:\r\n\r\n", "{READ}RD:0A0B\r\nOK:\r\n\r\n"}},
        FrontCase{"tailAndAnswerInOne", {"EP:E2003411\r\nOK:\r\n\r\n{READ}RD:0A0B\r\nOK:\r\n\r\n"}},
        FrontCase{"endLineCut", {"EP:E2003411\r\nO", "K:\r\n", "\r\n{READ}", "RD:0A0B\r\nOK:\r\n\r\n"}}),
    [](const auto& info) { return std::string(info.param.name); });

// The reader's bytes around the answer to ".vr": its answer, and its replies
// to inventories its trigger ran, one finding two tags and one a third.
struct ReaderBytes {
    std::string version;
    std::string inventory;
    std::string nextInventory;
};

// A reply's front up to and including its first tag line, and the rest.
std::string throughFirstTag(const std::string& reply) {
    // Finds the first "EP:", then the line end behind it, and adds 2 to keep that line end. For
    // "CS:.iv\r\nEP:A1\r\nOK:\r\n\r\n" the tag line starts at 8 and its end at 13, so the first 15
    // characters are returned. The reply must contain a tag line.
    return reply.substr(0, reply.find("\r\n", reply.find("EP:")) + 2);
}

// The exact complement of throughFirstTag: the two results put together give the reply back, so a
// case can cut a reply without losing a byte.
std::string afterFirstTag(const std::string& reply) {
    return reply.substr(throughFirstTag(reply).size());
}

// Says when each part of the reader's bytes arrives relative to ".vr". The parts are functions
// because the bytes are made in the test body. An empty string for the buffered or the later part
// means that nothing is pushed then.
struct ArrivalCase {
    const char* name;
    // In the receive buffer, read, as ".vr" goes out.
    std::function<std::string(const ReaderBytes&)> buffered;
    // What arrives while ".vr" waits, one read each.
    std::function<std::vector<std::string>(const ReaderBytes&)> arrivals;
    // What arrives once ".vr" has its answer.
    std::function<std::string(const ReaderBytes&)> later;
    // The tags expected on the manager, in the order of posting.
    std::vector<std::string> posted;
};

class TSL1128DeviceAnswerArrivals : public TSL1128DeviceTest, public ::testing::WithParamInterface<ArrivalCase> {
protected:
    // Asks a fresh scripted reader holding these tags for its reply and joins the pieces into one
    // string. The cases then make their own cuts, independent of how the reader would split it.
    static std::string answer(std::vector<peers::TslReaderPeer::Tag> tags, const std::string& line) {
        peers::TslReaderPeer reader(std::move(tags));
        std::string text;
        for (const auto& bytes : reader.receive(*TslProtocol::frame(line))) {
            text += bytes.utf8String();
        }
        return text;
    }
};

// Replies that share reads with the answer of a line sent with a completion
// go on to the reading path in their place: their tags are posted, and the
// line gets its own answer.
TEST_P(TSL1128DeviceAnswerArrivals, postTheTagsAroundTheAnswerAndTheLineGetsItsOwn) {
    const std::string inventory = TslProtocol::inventoryLine(20);
    const ReaderBytes reader{answer({}, ".vr"),
                             answer({{"E2003412AABB0001", "", "", "-55"}, {"E2003412AABB0002", "", "", "-60"}}, inventory),
                             answer({{"E2003412AABB0003", "", "", "-58"}}, inventory)};
    if (const auto buffered = GetParam().buffered(reader); !buffered.empty()) {
        link->push(Data::fromString(buffered));
        // Has the buffered front read before ".vr" is sent; otherwise it would count as one of the
        // arrivals.
        dt::drainMainQueue();
    }
    std::vector<Data> arrivals;
    for (const auto& arrival : GetParam().arrivals(reader)) {
        arrivals.push_back(Data::fromString(arrival));
    }
    link->expect(*TslProtocol::frame(".vr"), arrivals);
    // Collects results in a vector instead of one optional, so that a completion called twice
    // fails the size check below.
    std::vector<platform::Result<TslProtocol::Reply>> versions;
    tsl->send(".vr", [&](auto reply) { versions.push_back(reply); });
    deliver();
    ASSERT_EQ(versions.size(), 1u);
    // Pushed only once ".vr" has completed, so the rest of a cut reply has to find its front still
    // waiting in the receive buffer.
    if (const auto later = GetParam().later(reader); !later.empty()) {
        link->push(Data::fromString(later));
        deliver();
    }
    ASSERT_TRUE(versions[0].has_value()) << versions[0].error().description();
    EXPECT_EQ(TslProtocol::first(*versions[0], "UF"), "1.4.1");
    EXPECT_EQ(TslProtocol::first(*versions[0], "RF"), "2.2.0");
    std::vector<std::string> posted;
    for (const auto& [scan, from] : manager->delivered) {
        posted.push_back(scan->data().value_or(""));
    }
    EXPECT_EQ(posted, GetParam().posted);
    EXPECT_TRUE(link->receivedData().empty()) << link->receivedData().readableString();
}

// Used for the buffered and the later part alike; the test skips the push when it gets an empty
// string.
std::string nothing(const ReaderBytes&) {
    return {};
}

// The answer's first `bytes` alone, then its rest with the front of a reply
// up to its first tag line; the reply's rest once the answer was taken.
ArrivalCase answerCutAfter(const char* name, size_t bytes) {
    // With 1, the first arrival is a single byte, and the second is the rest of the answer plus
    // the echo and first tag of an inventory reply. So little of an echo can't yet tell whose
    // reply it begins. The lambdas hold the count by value, as they run after this function has
    // returned.
    return {name, nothing,
            [bytes](const ReaderBytes& reader) {
                return std::vector<std::string>{reader.version.substr(0, bytes),
                                                reader.version.substr(bytes) + throughFirstTag(reader.inventory)};
            },
            [](const ReaderBytes& reader) { return afterFirstTag(reader.inventory); },
            {"E2003412AABB0001", "E2003412AABB0002"}};
}

INSTANTIATE_TEST_SUITE_P(
    Reads, TSL1128DeviceAnswerArrivals,
    ::testing::Values(
        ArrivalCase{"aWholeReplyInTheSameReadBehindTheAnswer", nothing,
                    [](const ReaderBytes& reader) { return std::vector<std::string>{reader.version + reader.inventory}; },
                    nothing, {"E2003412AABB0001", "E2003412AABB0002"}},
        answerCutAfter("theAnswerCutAfterItsFirstByteWithATagLineBehindIt", 1),
        answerCutAfter("theAnswerCutAfterItsFirstTwoBytesWithATagLineBehindIt", 2),
        ArrivalCase{"aReplyFrontInTheBufferBeforeTheLine",
                    [](const ReaderBytes& reader) { return throughFirstTag(reader.inventory); },
                    [](const ReaderBytes& reader) {
                        // One read brings the end of the buffered reply, the whole answer and a
                        // further reply. Only the middle part belongs to ".vr"; the tags on both
                        // sides must be posted, which gives three.
                        return std::vector<std::string>{afterFirstTag(reader.inventory) + reader.version + reader.nextInventory};
                    },
                    nothing, {"E2003412AABB0001", "E2003412AABB0002", "E2003412AABB0003"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TSL1128DeviceTest, aReadAfterPostingInDecimalSelectsTheTagByTheEpcAsReceived) {
    // Affects only how the EPC is posted: E2003412 read as one number is 3791664146.
    tsl->epcOutputFormat = ScanDataFormat::dec;
    link->push(Data::fromString("CS:.iv\r\nEP:E2003412\r\nOK:\r\n\r\n"));
    deliver();
    ASSERT_EQ(manager->delivered.size(), 1u);
    EXPECT_EQ(manager->delivered[0].first->data(), "3791664146");
    tsl->readTagID(ScanDataFormat::hex, nullptr);
    ASSERT_TRUE(dt::runMainQueueUntil([&] { return lines().size() == 1; }));
    // The mask needs the received hex digits: 8 digits are 32 bits, so "-sl 20". Built from the
    // posted text it would hold ten decimal digits and select no such tag.
    EXPECT_NE(lines()[0].find("-sd E2003412 -sl 20 "), std::string::npos) << lines()[0];
}

TEST_F(TSL1128DeviceTest, withoutATransportACommandCompletesNotConnected) {
    auto lonely = Device::make<TSL1128Device>("1128-002", std::nullopt, nullptr);
    std::optional<platform::Result<TslProtocol::Reply>> reply;
    lonely->send(".vr", [&](auto r) { reply = r; });
    // Checked without running any queue, so the completion has to be called before send returns.
    ASSERT_TRUE(reply);
    ASSERT_FALSE(reply->has_value());
    EXPECT_TRUE(TovoError::is(reply->error(), TovoErrorCode::deviceNotConnected));
}

// A power of 5 is raised to 10 and one of 40 lowered to 29, both through the stored options and
// through the setter. Unknown numbers fall back per field: hex for user data, off for the TID, and
// comma with space for the separator.
TEST_F(TSL1128DeviceTest, storedOptionsAreClampedAndUnknownFormatsFallBack) {
    tsl->setOptions({{"outputPower", platform::Value(int64_t{5})},
                     {"userdataOutputFormat", platform::Value(int64_t{99})},
                     {"tidOutputFormat", platform::Value(int64_t{99})},
                     {"mergeTagsSeparator", platform::Value(int64_t{9})}});
    EXPECT_EQ(tsl->outputPower(), 10);
    EXPECT_EQ(tsl->userdataOutputFormat, ScanDataFormat::hex);
    EXPECT_EQ(tsl->tidOutputFormat, ScanDataFormat::off);
    EXPECT_EQ(tsl->mergeTagsSeparator, StringSeparator::commaAndSpace);
    tsl->setOutputPower(40);
    EXPECT_EQ(tsl->options().at("outputPower").asInt(), 29);
}

// Barcode answers: "BC" values, else "BR" values, become barcode scans.
struct BarcodeAnswer {
    const char* name;
    std::string lines;
    std::vector<std::string> posted;
};

class TSL1128DeviceBarcodes : public TSL1128DeviceTest, public ::testing::WithParamInterface<BarcodeAnswer> {};

TEST_P(TSL1128DeviceBarcodes, becomeBarcodeScans) {
    link->push(Data::fromString("CS:.bc\r\n" + GetParam().lines + "OK:\r\n\r\n"));
    deliver();
    std::vector<std::string> posted;
    for (const auto& [scan, from] : manager->delivered) {
        // A scan without data would show up as "-", which no case expects.
        posted.push_back(scan->data().value_or("-"));
        EXPECT_EQ(scan->tagType(), TagType::barcode);
        EXPECT_EQ(scan->dataLabel(), ScanDataType::barcode);
    }
    EXPECT_EQ(posted, GetParam().posted);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, TSL1128DeviceBarcodes,
    ::testing::Values(BarcodeAnswer{"bc", "BC:4006381333931\r\n", {"4006381333931"}},
                      BarcodeAnswer{"br", "BR:0123456789\r\n", {"0123456789"}},
                      BarcodeAnswer{"bcWinsOverBr", "BC:111\r\nBR:222\r\n", {"111"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TSL1128DeviceTest, aBarcodeTriggerSendsBcAndAnRfidTriggerTheInventory) {
    // Neither line gets an answer here, yet both must go out, in the order they were triggered.
    tsl->triggerReading(TriggerReadType::barcode);
    tsl->triggerReading(TriggerReadType::rfid);
    ASSERT_TRUE(dt::runMainQueueUntil([&] { return lines().size() == 2; }));
    EXPECT_EQ(lines()[0], ".bc");
    EXPECT_TRUE(lines()[1].starts_with(".iv ")) << lines()[1];
}

TEST_F(TSL1128DeviceTest, mergingJoinsTheEpcsOfOneAnswer) {
    tsl->shouldMergeTagsData = true;
    tsl->mergeTagsSeparator = StringSeparator::comma;
    // Three tags in one reply become a single scan, with the EPCs in the order of their lines.
    link->push(Data::fromString("CS:.iv\r\nEP:A1\r\nEP:B2\r\nEP:C3\r\nOK:\r\n\r\n"));
    deliver();
    ASSERT_EQ(manager->delivered.size(), 1u);
    EXPECT_EQ(manager->delivered[0].first->data(), "A1,B2,C3");
}

// End to end: the driver on an accessory session with the scripted reader.
class TSL1128DeviceEndToEnd : public ::testing::Test {
protected:
    // Connected with every set-up line in (the last goes out without waiting
    // for its answer), and the first tag current.
    void connectWithCurrentTag() {
        rig.connect();
        // connect can return before the third set-up line has reached the reader. Waiting for it
        // keeps later command counts exact and leaves a scripted answer for the operation under
        // test.
        ASSERT_TRUE(dt::runMainQueueUntil([&] { return rig.peer.commands().size() >= 3; }));
        rig.tsl->currentTag = Scan::withEpc(testing::UhfRig::firstEpc);
    }

    testing::TslRig rig;
};

TEST_F(TSL1128DeviceEndToEnd, readsTidAndUserMemoryOfEveryTagAndPostsOneScanEach) {
    rig.connect();
    EXPECT_EQ(rig.tsl->firmwareVersion, "U:1.4.1, R:2.2.0");
    // The last set-up line goes out without waiting for its answer.
    ASSERT_TRUE(dt::runMainQueueUntil([&] { return rig.peer.commands().size() >= 3; }));
    EXPECT_EQ(rig.peer.commands()[0], ".vr");
    EXPECT_EQ(rig.peer.commands()[1], ".sa -s usr -d bar");
    EXPECT_EQ(rig.peer.commands()[2], ".sp -s .iv -x -o20 -sa3 -qss0 -qlnsl -ron");
    rig.tsl->tidOutputFormat = ScanDataFormat::hex;
    rig.tsl->userdataOutputFormat = ScanDataFormat::hex;
    // Has the reader deliver its answers in pieces, so the whole pass also depends on the driver
    // putting replies together.
    rig.peer.splitAnswers = true;
    rig.inventory(false);
    // Two messages mark the pass: one shown when reading starts and the "hide" at its end. Waiting
    // for both means the TID and user memory of both tags have been read.
    ASSERT_TRUE(dt::runMainQueueUntil([&] { return rig.manager->messages.size() == 2; }));
    rig.deliverScans();
    EXPECT_EQ(rig.manager->messages, (std::vector<std::string>{"Reading karvo 1128", "hide"}));
    ASSERT_EQ(rig.manager->delivered.size(), 2u);
    EXPECT_EQ(rig.manager->delivered[0].first->data(), testing::UhfRig::firstEpc);
    EXPECT_EQ(rig.manager->delivered[0].first->tid(), "E28011052000AAAA");
    EXPECT_EQ(rig.manager->delivered[0].first->userdata(), "1122334455667788");
    EXPECT_EQ(rig.manager->delivered[1].first->tid(), "E28011052000BBBB");
    EXPECT_EQ(rig.manager->delivered[1].first->userdata(), "8877665544332211");

    // The current tag is the last one posted; a write reaches it.
    std::optional<platform::Result<void>> written;
    rig.tsl->write("ABCD", ScanDataFormat::ascii, 0, [&](platform::Result<void> r) { written = r; });
    ASSERT_TRUE(dt::runMainQueueUntil([&] { return written.has_value(); }));
    ASSERT_TRUE(written->has_value()) << written->error().description();
    // ABCD is 41424344 in hex, and 8 + 88 = 96 digits are the full 48 bytes. The write therefore
    // covers the rest of the memory with zeros, and the second tag's earlier data is gone.
    EXPECT_EQ(rig.peer.tags()[1].user, "41424344" + std::string(88, '0'));
}

TEST_F(TSL1128DeviceEndToEnd, aMemoryErrorOfTheReaderFailsTheRead) {
    rig.connect();
    rig.tsl->currentTag = Scan::withEpc(testing::UhfRig::firstEpc);
    // The reader answers the read with memory code 004, which the driver turns into the text
    // checked below.
    rig.peer.failNextRead("004");
    std::optional<platform::Result<std::shared_ptr<Scan>>> read;
    rig.tsl->readTagID(ScanDataFormat::hex, [&](auto r) { read = r; });
    ASSERT_TRUE(dt::runMainQueueUntil([&] { return read.has_value(); }));
    ASSERT_FALSE(read->has_value());
    EXPECT_EQ(read->error().localizedDescription(), "Failure: Memory is lock or permalocked");
}

// The reader's trigger runs an inventory as the version answer goes out: one
// read of the accessory session brings both.
TEST_F(TSL1128DeviceEndToEnd, aReplyInTheSameReadAsAnAnswerIsPosted) {
    rig.connect();
    ASSERT_TRUE(dt::runMainQueueUntil([&] { return rig.peer.commands().size() >= 3; }));
    // The text starts behind the echo of ".vr", which the peer adds itself. The versions differ
    // from the 1.4.1 and 2.2.0 given while connecting, so a result kept from then could not pass.
    rig.peer.answerNextCommandWith(std::string("UF:1.4.2\r\nRF:2.2.1\r\nOK:\r\n\r\nCS:.iv\r\nEP:") +
                                   testing::UhfRig::secondEpc + "\r\nRI:-60\r\nOK:\r\n");
    std::optional<platform::Result<TslProtocol::Reply>> version;
    rig.tsl->send(".vr", [&](auto reply) { version = reply; });
    ASSERT_TRUE(dt::runMainQueueUntil([&] { return version.has_value(); }));
    ASSERT_TRUE(version->has_value()) << version->error().description();
    EXPECT_EQ(TslProtocol::first(**version, "UF"), "1.4.2");
    dt::settle();
    rig.deliverScans();
    ASSERT_EQ(rig.manager->delivered.size(), 1u);
    EXPECT_EQ(rig.manager->delivered[0].first->data(), testing::UhfRig::secondEpc);
}

// Writes: the line that reaches the reader for each format. Only ASCII
// text is turned into hex digits; everything else goes out as typed. A text
// that does not fit the words after the offset is refused before anything
// is sent, in every format: cut, it would write other data than was given.
struct WriteCase {
    const char* name;
    std::string text;
    ScanDataFormat format;
    int64_t offset;
    int64_t userdataLength;
    // The line the reader receives, from " -do " to " -ql"; none when the
    // write is refused.
    std::optional<std::string> fields;
    // GoogleTest finds this function by the argument's type and prints the case's name in place of
    // its raw bytes.
    friend void PrintTo(const WriteCase& item, std::ostream* out) { *out << item.name; }
};

class TSL1128DeviceWrites : public TSL1128DeviceEndToEnd, public ::testing::WithParamInterface<WriteCase> {};

TEST_P(TSL1128DeviceWrites, sendTheTextOfItsFormatInWholeWordsOrRefuseOneThatDoesNotFit) {
    const auto& param = GetParam();
    ASSERT_NO_FATAL_FAILURE(connectWithCurrentTag());
    rig.tsl->userdataLength = param.userdataLength;
    // Taken after the set-up lines are in, so the difference later counts only what the write
    // sent.
    const size_t before = rig.peer.commands().size();
    // A copy, not a reference, so that it keeps the content from before the write for the
    // comparison.
    const auto memory = rig.peer.tags()[0].user;
    std::optional<platform::Result<void>> written;
    rig.tsl->write(param.text, param.format, param.offset, [&](platform::Result<void> r) { written = r; });
    if (!param.fields) {
        // No queue has run since the call, so a refusal must complete before write returns. The
        // settle further down then gives a wrongly queued line the chance to appear.
        ASSERT_TRUE(written) << "refused before anything is sent";
        ASSERT_FALSE(written->has_value());
        EXPECT_TRUE(TovoError::is(written->error(), TovoErrorCode::deviceInvalidAddressOrLength))
            << written->error().description();
        dt::settle();
        EXPECT_EQ(rig.peer.commands().size(), before);
        EXPECT_EQ(rig.peer.tags()[0].user, memory);
        return;
    }
    ASSERT_TRUE(dt::runMainQueueUntil([&] { return written.has_value(); }));
    ASSERT_TRUE(written->has_value()) << written->error().description();
    ASSERT_EQ(rig.peer.commands().size(), before + 1);
    EXPECT_EQ(rig.peer.commands().back(), ".wr USR -x -db usr " + *param.fields +
                                              " -ql all -qs s3 -sb epc -sd " + testing::UhfRig::firstEpc +
                                              " -sl 60 -so 0020  -st s3");
}

// The data always fills the words from the offset to the end, padded with zeros. 48 bytes are 24
// words, "-dl 18", so 4 digits get 92 zeros. At offset 2 of 8 bytes, 2 of 4 words remain, room for
// 8 digits, and a ninth is refused. An odd length rounds up: 5 bytes take 3 words, 12 digits.
// ASCII needs two digits a character, so ABCD fills 4 bytes and ABCDE doesn't fit.
INSTANTIATE_TEST_SUITE_P(
    Cases, TSL1128DeviceWrites,
    ::testing::Values(
        WriteCase{"decimalAsTyped", "1234", ScanDataFormat::dec, 0, 48,
                  "-do 0000 -dl 18 -da 1234" + std::string(92, '0')},
        WriteCase{"decimalBeyondSixtyFourBitsAsTyped", "123456789012345678901234567890", ScanDataFormat::dec, 0, 16,
                  "-do 0000 -dl 08 -da 12345678901234567890123456789000"},
        WriteCase{"decimalFillingTheMemory", "12345678", ScanDataFormat::dec, 0, 4, "-do 0000 -dl 02 -da 12345678"},
        WriteCase{"decimalLongerThanTheMemoryIsRefused", "123456789", ScanDataFormat::dec, 0, 4, std::nullopt},
        WriteCase{"decimalBytewiseAsTyped", "1027", ScanDataFormat::decBytewise, 0, 4, "-do 0000 -dl 02 -da 10270000"},
        WriteCase{"hexAsTyped", "a1B2", ScanDataFormat::hex, 0, 4, "-do 0000 -dl 02 -da a1B20000"},
        WriteCase{"hexFillingTheMemory", "01234567", ScanDataFormat::hex, 0, 4, "-do 0000 -dl 02 -da 01234567"},
        WriteCase{"hexLongerThanTheMemoryIsRefused", "0123456789ABCDEF", ScanDataFormat::hex, 0, 4, std::nullopt},
        WriteCase{"hexLongerThanTheWordsAfterTheOffsetIsRefused", "ABCD1234A", ScanDataFormat::hex, 2, 8,
                  std::nullopt},
        WriteCase{"asciiAsItsCharacterCodes", "AB", ScanDataFormat::ascii, 0, 48,
                  "-do 0000 -dl 18 -da 4142" + std::string(92, '0')},
        WriteCase{"asciiFillingTheMemory", "ABCD", ScanDataFormat::ascii, 0, 4, "-do 0000 -dl 02 -da 41424344"},
        WriteCase{"asciiLongerThanTheMemoryIsRefused", "ABCDE", ScanDataFormat::ascii, 0, 4, std::nullopt},
        WriteCase{"anOddLengthCoversItsLastByte", "AB", ScanDataFormat::hex, 0, 5, "-do 0000 -dl 03 -da AB0000000000"},
        WriteCase{"atAnOffsetTheWordsAfterIt", "ABCD", ScanDataFormat::hex, 2, 8, "-do 0002 -dl 02 -da ABCD0000"}),
    [](const auto& info) { return std::string(info.param.name); });

// What the reader answers instead of "OK", and the error it becomes.
struct ErrorAnswer {
    const char* name;
    // Chooses the operation: true reads the user memory, false writes to it.
    bool read;
    std::function<void(peers::TslReaderPeer&)> script;
    std::string message;
};

class TSL1128DeviceErrorAnswers : public TSL1128DeviceEndToEnd, public ::testing::WithParamInterface<ErrorAnswer> {};

TEST_P(TSL1128DeviceErrorAnswers, failTheOperationWithTheirText) {
    const auto& param = GetParam();
    // The script is for the operation's line, not the last set-up line.
    ASSERT_NO_FATAL_FAILURE(connectWithCurrentTag());
    param.script(rig.peer);
    std::optional<platform::Error> error;
    bool succeeded = false;
    if (param.read) {
        // Length 0 asks for the default length, which the last case shows on the line as "-dl 18".
        rig.tsl->readUserdata(ScanDataFormat::hex, 0, 0, [&](auto r) {
            // Both branches are cast to void so that the conditional has one type, though one sets
            // a flag and the other stores an error.
            r ? void(succeeded = true) : void(error = r.error());
        });
    } else {
        rig.tsl->write("AB", ScanDataFormat::hex, 0, [&](platform::Result<void> r) {
            r ? void(succeeded = true) : void(error = r.error());
        });
    }
    // Also stops on success, so an operation that wrongly succeeds fails at the next check instead
    // of waiting for an error that never comes.
    ASSERT_TRUE(dt::runMainQueueUntil([&] { return succeeded || error.has_value(); }));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->localizedDescription(), "Failure: " + param.message);
}

// A write error with a known code shows the reader's "ME:" text, while an unknown code is shown
// with its number. A read that ends in "OK:" without data has no code to report, so its error
// prints the whole parsed reply: each two-letter key with the list of its values, where "OK" holds
// one empty string.
INSTANTIATE_TEST_SUITE_P(
    Cases, TSL1128DeviceErrorAnswers,
    ::testing::Values(
        ErrorAnswer{"writeWithoutOkOrEr", false,
                    [](peers::TslReaderPeer& peer) { peer.answerNextCommandWith("EP:E200\r\n"); }, "Write failed"},
        ErrorAnswer{"writeWithAnErCode", false,
                    [](peers::TslReaderPeer& peer) { peer.failNextCommand("013", "tag moved"); },
                    "Write Failure: tag moved"},
        ErrorAnswer{"writeWithAnUnknownErCode", false,
                    [](peers::TslReaderPeer& peer) { peer.failNextCommand("042", "odd"); }, "Unknown error: 042 - odd"},
        ErrorAnswer{"readWithAnUnknownMemoryCode", true, [](peers::TslReaderPeer& peer) { peer.failNextRead("007"); },
                    "Unknown read error: 007"},
        ErrorAnswer{"readWithOkButNoData", true,
                    [](peers::TslReaderPeer& peer) { peer.answerNextCommandWith("OK:\r\n"); },
                    R"(Unknown read error: ["CS": [".rd USRDATA -x -db usr -do 0000 -ql all -dl 18 -qs s3 -sb epc )"
                    R"(-sd E2003412AABBCCDD00000001 -sl 60 -so 0020  -st s3"], "OK": [""]])"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tsl1128_device_tests
}  // namespace tovo
