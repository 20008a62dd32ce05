/*
 * Drives a card reader's polling driver against a scripted transport and a hand-moved clock, so
 * timeouts and pauses pass without real waiting. The fixture makes one connected device. A test
 * scripts an answer for each poll frame it wants answered, switches constant mode on, moves the
 * clock, and then looks at three records: the frames written to the transport, the log lines, and
 * the scans handed to the manager. The table tests await a single poll directly, while the loop
 * tests cover starting, stopping, restarting and disconnecting. Script the answers before
 * switching on, because the first poll goes out as soon as pending work settles.
 */
#include "Platform/Dispatch/DispatchTesting.hpp"
#include "Platform/Testing/CaseName.hpp"
#include "Tovo/Peers/Scripted/ScriptedTransport.hpp"
#include "Tovo/Sources/Devices/KarvoKPXDevice.hpp"
#include "Tovo/Sources/Internal/KPX/KPXPoll.hpp"
#include "Tovo/Sources/TovoError.hpp"
#include "Tovo/Sources/Util/TovoLog.hpp"
#include "Tovo/Tests/TestManager.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tovo {
namespace karvo_kpx_device_tests {
namespace {

using platform::Data;

// The third byte is the answer's total length: 0x08 here for eight bytes, 0x10 in the card answer
// below for sixteen. The "no card" rows and loop tests depend on this exact answer.
const Data kpxNoCard{0x53, 0x80, 0x08, 0x00, 0x04, 0x40, 0x59, 0xAC};
// The card number is the part from index 10 up to two bytes before the end. With a length of 16
// that is 12 34 56 78, read as the text "12345678"; C1 C2 are left out.
const Data kpxCard16{0x53, 0x80, 0x10, 0x00, 0x04, 0x50, 0x00, 0x00, 0x20, 0x00, 0x12, 0x34, 0x56, 0x78, 0xC1, 0xC2};

// Members are built in the order they are declared, so the manual clock and the manager scope
// exist before the device is made and outlive it on the way down.
class KarvoKPXDeviceTest : public ::testing::Test {
protected:
    void SetUp() override {
        setLogObserver([this](std::string_view line) { logs.emplace_back(line); });
        // Switching constant mode on fails unless the device is connected, so the tests start from
        // the connected state, and those about a lost link undo it themselves.
        device->setState(ConnectionState::connected);
    }
    // Loops still sleeping would never wake once the clock is gone.
    void TearDown() override {
        device->isPolling = false;
        // Each step of 2 seconds outlasts the longest pause a polling test uses, which is 1.0, so
        // a sleeping loop wakes, finds the flag cleared and can end.
        for (int step = 0; step < 3; ++step) {
            advance(2.0);
        }
        // The observer captures this fixture, so it has to be gone before the fixture is
        // destroyed.
        setLogObserver(nullptr);
    }

    // Matches whole lines only. Use loggedPrefix for lines that end in variable text, such as an
    // error description.
    size_t count(std::string_view text) const {
        return static_cast<size_t>(std::ranges::count_if(logs, [&](const std::string& line) { return line == text; }));
    }
    bool loggedPrefix(std::string_view text) const {
        return std::ranges::any_of(logs, [&](const std::string& line) { return line.starts_with(text); });
    }
    // The first settle lets queued work run up to its sleep, so that the sleep is registered
    // before time moves. The second runs whatever the new time woke. Without the first, a loop
    // that had not yet gone to sleep would miss the step.
    void advance(double seconds) {
        platform::testing::settle();
        clock.advance(seconds);
        platform::testing::settle();
    }
    // Counts all writes to the transport, whatever they hold. It equals the number of polls
    // because these tests cause no other writes.
    size_t polls() {
        platform::testing::settle();
        return transport->written().size();
    }
    std::vector<std::string> delivered() const {
        std::vector<std::string> texts;
        for (const auto& [scan, from] : managerScope.manager->delivered) {
            texts.push_back(scan->data().value_or("<none>"));
        }
        return texts;
    }
    // Switches the mode and returns what the completion reported. If no completion came, the
    // expectation fails and an error is returned in its place, so the caller's ASSERT stops the
    // test instead of an empty optional being read.
    platform::Result<void> enable(bool on) {
        std::optional<platform::Result<void>> result;
        device->enableConstantMode(on, [&](platform::Result<void> r) { result = std::move(r); });
        platform::testing::settle();
        EXPECT_TRUE(result.has_value());
        return result.value_or(std::unexpected(platform::Error("test", 0, "no completion")));
    }

    platform::testing::ManualClockScope clock;
    testing::TestManagerScope managerScope;
    std::shared_ptr<peers::ScriptedTransport> transport = peers::ScriptedTransport::create();
    std::shared_ptr<KarvoKPXDevice> device = Device::make<KarvoKPXDevice>("KPX-0001", std::nullopt, transport);
    std::vector<std::string> logs;
};

// One poll, answer by answer.

struct KarvoKPXPollCase {
    const char* name;
    std::vector<Data> pieces;  // none: silence
    // A row sets either the number or the error. The test reads the error without a check whenever
    // the number is absent.
    std::optional<std::string> number;
    std::optional<TovoErrorCode> error;
    // An empty text means that the message is not compared, only the error code.
    const char* message = "";
};

// Turns the outcome of one poll into a Result the test can look at. Both pointers are taken by
// value, so the coroutine's own frame keeps the device and the result slot alive while it is
// suspended.
platform::Task<void> karvoKPXPoll(std::shared_ptr<KarvoKPXDevice> device,
                                  std::shared_ptr<std::optional<platform::Result<std::string>>> out) {
    // A failed poll arrives as a thrown platform::Error. Catching it here stores it as the result,
    // so the test can tell a failure from a poll that is still waiting.
    try {
        auto poll = device->sendPollCommand();
        std::string number = co_await poll;
        *out = number;
    } catch (const platform::Error& error) {
        *out = std::unexpected(error);
    }
}

// Answers are complete once the length in the third byte is reached, and a leading 0xFF is
// skipped. The number shrinks with the length: 16 gives "12345678", 14 gives "1234", 12 gives an
// empty number that still counts as success, and 10 is too short. A wrong start byte is refused
// without waiting for the eight bytes the length promises, while four good bytes of eight simply
// run into the timeout.
const KarvoKPXPollCase karvoKPXPollCases[] = {
    {"the no card answer", {kpxNoCard}, std::nullopt, TovoErrorCode::deviceNoCurrentTag},
    {"the no card answer after a mark", {Data{0xFF} + kpxNoCard}, std::nullopt, TovoErrorCode::deviceNoCurrentTag},
    {"a 16 byte card answer", {kpxCard16}, "12345678", std::nullopt},
    {"a card answer after a mark", {Data{0xFF} + kpxCard16}, "12345678", std::nullopt},
    {"a card answer in pieces",
     {kpxCard16.subdata(0, 3), kpxCard16.subdata(3, 1), kpxCard16.subdata(4, 5), kpxCard16.subdata(9, 7)},
     "12345678", std::nullopt},
    {"a length of 14 completes after 14 bytes",
     {Data{0x53, 0x80, 0x0E, 0x00, 0x04, 0x50, 0x00, 0x00, 0x20, 0x00, 0x12, 0x34, 0x56, 0x78}},
     "1234", std::nullopt},
    {"a 12 byte card answer has an empty number",
     {Data{0x53, 0x80, 0x0C, 0x00, 0x04, 0x50, 0x00, 0x00, 0x00, 0x00, 0xAA, 0xBB}}, "", std::nullopt},
    {"an answer without a start byte", {Data{0x54, 0x80, 0x08, 0x00, 0x04}}, std::nullopt,
     TovoErrorCode::deviceBadResponse, "KPX POLL failed"},
    {"a short answer", {Data{0x53, 0x80, 0x0A, 0x00, 0x04, 0x50, 0x00, 0x00, 0x00, 0x00}}, std::nullopt,
     TovoErrorCode::deviceBadResponse, "KPX POLL short response"},
    {"four bytes never complete", {Data{0x53, 0x80, 0x08, 0x00}}, std::nullopt, TovoErrorCode::deviceOperationTimeout},
    {"silence", {}, std::nullopt, TovoErrorCode::deviceOperationTimeout},
};

class KarvoKPXPollTest : public KarvoKPXDeviceTest, public ::testing::WithParamInterface<size_t> {};

TEST_P(KarvoKPXPollTest, ReadsTheAnswer) {
    const auto& row = karvoKPXPollCases[GetParam()];
    // The pieces are the scripted reply to this one frame. With no pieces the device hears
    // nothing.
    transport->expect(KPXPoll::frame(), row.pieces);
    auto out = std::make_shared<std::optional<platform::Result<std::string>>>();
    auto task = karvoKPXPoll(device, out);
    task.start();
    platform::testing::settle();
    // Brackets the timeout: after 0.29 seconds the poll must still be waiting, and after 0.31 it
    // must have ended. The other rows have to finish without the clock moving at all.
    if (row.error == TovoErrorCode::deviceOperationTimeout) {
        EXPECT_FALSE(out->has_value());
        advance(0.29);
        EXPECT_FALSE(out->has_value());
        advance(0.02);
    }
    ASSERT_TRUE(out->has_value());
    EXPECT_EQ(transport->written(), std::vector<Data>{KPXPoll::frame()});
    if (row.number) {
        ASSERT_TRUE(out->value().has_value()) << out->value().error().localizedDescription();
        EXPECT_EQ(out->value().value(), *row.number);
    } else {
        ASSERT_FALSE(out->value().has_value());
        EXPECT_TRUE(TovoError::is(out->value().error(), *row.error)) << out->value().error().localizedDescription();
        if (*row.message) {
            EXPECT_EQ(TovoError::from(out->value().error()), TovoError::deviceBadResponse(row.message));
        }
    }
}

// The range is half open, so it yields each valid index of the table and a new row is picked up
// without a change here.
INSTANTIATE_TEST_SUITE_P(Answers, KarvoKPXPollTest, ::testing::Range<size_t>(0, std::size(karvoKPXPollCases)),
                         [](const auto& info) { return platform::testing::caseName(karvoKPXPollCases[info.param].name); });

TEST(KarvoKPXPoll, TheFrameAndItsChecksum) {
    const auto& frame = KPXPoll::frame();
    EXPECT_EQ(frame, (Data{0xFF, 0x53, 0x00, 0x07, 0x00, 0x00, 0x60, 0x46}));
    uint8_t sum = 0;
    // The sum leaves out the leading 0xFF. The rest is 0x53 + 0x07 + 0x60 + 0x46 = 0x100, which
    // wraps to 0 in eight bits; the last byte is what brings it there.
    for (size_t index = 1; index < frame.size(); ++index) {
        sum = static_cast<uint8_t>(sum + frame[index]);
    }
    EXPECT_EQ(sum, 0);
    // Empty input has its own message, while a lone 0xFF only has to fail.
    EXPECT_EQ(TovoError::from(KPXPoll::cardNumber(Data()).error()), TovoError::deviceBadResponse("KPX POLL empty response"));
    EXPECT_FALSE(KPXPoll::cardNumber(Data{0xFF}));
}

// The polling loop.

TEST_F(KarvoKPXDeviceTest, NoCardLogsOneLinePerPollAndPostsNothing) {
    transport->expect(KPXPoll::frame(), {kpxNoCard});
    ASSERT_TRUE(enable(true).has_value());
    EXPECT_EQ(count("[tovo] [KPX] cMode ON"), 1u);
    EXPECT_EQ(count("[tovo] [KPX] POLL no tag"), 1u);
    EXPECT_TRUE(device->isConstantModeEnabled());
    // Long enough for a scan to be handed over, had there been one, yet short of the 0.5 second
    // default pause, so no second poll goes out.
    advance(0.1);
    EXPECT_TRUE(delivered().empty());
}

TEST_F(KarvoKPXDeviceTest, EachPollIsFollowedByAPause) {
    for (int poll = 0; poll < 3; ++poll) {
        transport->expect(KPXPoll::frame(), {kpxNoCard});
    }
    // Set before the loop starts, so that the very first pause already lasts 1.0 second: still one
    // poll at 0.9, the second at 1.0.
    device->tagSearchInterval = 1.0;
    ASSERT_TRUE(enable(true).has_value());
    EXPECT_EQ(polls(), 1u);
    advance(0.9);
    EXPECT_EQ(polls(), 1u);
    advance(0.1);
    EXPECT_EQ(polls(), 2u);
    EXPECT_EQ(transport->written(), (std::vector<Data>{KPXPoll::frame(), KPXPoll::frame()}));
}

// The first poll gets four of eight bytes and times out at 0.3 seconds. After the 0.5 second pause
// the second poll goes out at 0.8 and reads its card, so the stale half answer must not leak into
// it. The last 0.1 hands the scan to the manager.
TEST_F(KarvoKPXDeviceTest, ATimeoutIsLoggedAndTheLoopGoesOn) {
    transport->expect(KPXPoll::frame(), {Data{0x53, 0x80, 0x08, 0x00}});
    transport->expect(KPXPoll::frame(), {kpxCard16});
    ASSERT_TRUE(enable(true).has_value());
    advance(0.3);
    EXPECT_TRUE(loggedPrefix("[tovo] [KPX] POLL error: "));
    advance(0.5);
    EXPECT_EQ(count("[tovo] [KPX] POLL csn: 12345678"), 1u);
    advance(0.1);
    EXPECT_EQ(delivered(), std::vector<std::string>{"12345678"});
}

class KarvoKPXFormatTest : public KarvoKPXDeviceTest,
                           public ::testing::WithParamInterface<std::pair<ScanDataFormat, const char*>> {};

TEST_P(KarvoKPXFormatTest, CardsArePostedInTheChosenFormat) {
    device->setOptions({{"csnOutputFormat", platform::Value(static_cast<int64_t>(GetParam().first))}});
    transport->expect(KPXPoll::frame(), {kpxCard16});
    ASSERT_TRUE(enable(true).has_value());
    advance(0.1);
    ASSERT_EQ(managerScope.manager->delivered.size(), 1u);
    const auto& scan = managerScope.manager->delivered.front().first;
    EXPECT_EQ(scan->data(), GetParam().second);
    // The tag ID holds the eight characters of the number as text and stays the same whichever
    // output format is chosen.
    EXPECT_EQ(scan->tagID(), Data::fromString("12345678"));
    EXPECT_EQ(scan->tagType(), TagType::unknown);
    EXPECT_EQ(scan->dataLabel(), ScanDataType::csn);
}

// Decimal reads the number as one hexadecimal value: 0x12345678 is 305419896. Both hex forms look
// alike here because the number has no letter digits.
INSTANTIATE_TEST_SUITE_P(Formats, KarvoKPXFormatTest,
                         ::testing::Values(std::pair{ScanDataFormat::hex, "12345678"},
                                           std::pair{ScanDataFormat::dec, "305419896"},
                                           std::pair{ScanDataFormat::hexLowercase, "12345678"}),
                         [](const auto& info) {
                             return platform::testing::caseName(description(info.param.first));
                         });

// The second call still reports success. One loop polls at 0 and 0.5 seconds, giving 2; a second
// loop would already have made it 2 before the clock moved.
TEST_F(KarvoKPXDeviceTest, SwitchingOnTwiceStartsNoSecondLoop) {
    for (int poll = 0; poll < 4; ++poll) {
        transport->expect(KPXPoll::frame(), {kpxNoCard});
    }
    ASSERT_TRUE(enable(true).has_value());
    ASSERT_TRUE(enable(true).has_value());
    EXPECT_EQ(count("[tovo] [KPX] cMode is already ON"), 1u);
    EXPECT_EQ(polls(), 1u);
    advance(0.5);
    EXPECT_EQ(polls(), 2u);
}

// Switching off does not wake the sleeping loop, so for a while the old loop and the new one exist
// together. The new one polls at once, giving 2. At 0.5 seconds both wake, but only the new one
// polls, giving 3 and then 4 at 1.0. Checking the polling flag alone would not do, since it is
// true again when the old loop looks.
TEST_F(KarvoKPXDeviceTest, OffAndOnWithinOnePauseLeavesOneLoop) {
    for (int poll = 0; poll < 6; ++poll) {
        transport->expect(KPXPoll::frame(), {kpxNoCard});
    }
    ASSERT_TRUE(enable(true).has_value());
    EXPECT_EQ(polls(), 1u);
    ASSERT_TRUE(enable(false).has_value());
    EXPECT_EQ(count("[tovo] [KPX] cMode OFF"), 1u);
    EXPECT_FALSE(device->isPolling);
    ASSERT_TRUE(enable(true).has_value());
    EXPECT_EQ(polls(), 2u);
    advance(0.5);
    // The first loop wakes, sees it is no longer the newest and ends.
    EXPECT_EQ(count("[tovo] [KPX] POLL stopped"), 1u);
    EXPECT_EQ(polls(), 3u);
    advance(0.5);
    EXPECT_EQ(polls(), 4u);
}

TEST_F(KarvoKPXDeviceTest, SwitchingOffTwiceOnlyLogs) {
    ASSERT_TRUE(enable(false).has_value());
    EXPECT_EQ(count("[tovo] [KPX] cMode is already OFF"), 1u);
    EXPECT_EQ(polls(), 0u);
}

TEST_F(KarvoKPXDeviceTest, SwitchingOnWhileNotConnectedFailsAtOnceAndChangesNothing) {
    device->setState(ConnectionState::disconnected);
    std::optional<platform::Result<void>> result;
    // Called directly instead of through enable, which settles first: the failure has to be there
    // before any queued work runs.
    device->enableConstantMode(true, [&](platform::Result<void> r) { result = std::move(r); });
    ASSERT_TRUE(result.has_value());
    ASSERT_FALSE(result->has_value());
    EXPECT_TRUE(TovoError::is(result->error(), TovoErrorCode::deviceNotConnected));
    EXPECT_FALSE(device->isPolling);
    EXPECT_FALSE(device->isConstantModeEnabled());
    EXPECT_EQ(polls(), 0u);
}

TEST_F(KarvoKPXDeviceTest, DisconnectEndsTheLoop) {
    transport->expect(KPXPoll::frame(), {kpxNoCard});
    ASSERT_TRUE(enable(true).has_value());
    std::optional<platform::Result<void>> result;
    device->disconnect([&](platform::Result<void> r) { result = std::move(r); });
    platform::testing::settle();
    EXPECT_EQ(count("[tovo] [KPX] disconnect"), 1u);
    EXPECT_FALSE(device->isPolling);
    EXPECT_FALSE(device->isConstantModeEnabled());
    // The loop was asleep when the link closed. It notices only when its pause ends, and then logs
    // and stops without a second poll.
    advance(0.5);
    EXPECT_EQ(count("[tovo] [KPX] POLL stopped"), 1u);
    EXPECT_EQ(transport->written().size(), 1u);
}

TEST_F(KarvoKPXDeviceTest, ApplyingTheOptionsWhileConnectedStartsPollingAndSaves) {
    transport->expect(KPXPoll::frame(), {kpxNoCard});
    std::optional<platform::Result<void>> result;
    // Cleared beforehand to show that applying the options starts polling even when this flag is
    // off.
    device->constantReadMode = false;
    device->applyUserOptions([&](platform::Result<void> r) { result = std::move(r); });
    platform::testing::settle();
    ASSERT_TRUE(result.has_value());
    EXPECT_TRUE(result->has_value());
    EXPECT_TRUE(device->isPolling);
    EXPECT_GE(managerScope.manager->savedOptions, 1);
    EXPECT_EQ(polls(), 1u);
}

TEST_F(KarvoKPXDeviceTest, ApplyingTheOptionsWhileDisconnectedOnlySaves) {
    device->setState(ConnectionState::disconnected);
    std::optional<platform::Result<void>> result;
    device->applyUserOptions([&](platform::Result<void> r) { result = std::move(r); });
    platform::testing::settle();
    ASSERT_TRUE(result.has_value());
    EXPECT_TRUE(result->has_value());
    EXPECT_FALSE(device->isPolling);
    EXPECT_EQ(managerScope.manager->savedOptions, 1);
}

TEST_F(KarvoKPXDeviceTest, BytesOutsideAPollAreOnlyLogged) {
    transport->push(Data{0x01, 0x02});
    platform::testing::settle();
    EXPECT_TRUE(loggedPrefix("[tovo] [KPX] buffer: "));
    // Bytes that no poll is waiting for are logged but not taken out of the receive buffer.
    EXPECT_EQ(transport->receivedData(), (Data{0x01, 0x02}));
}

// Options.

TEST_F(KarvoKPXDeviceTest, OptionsCarryTheFormatAndThePause) {
    device->setOptions({{"csnOutputFormat", platform::Value(int64_t{3})}, {"tagSearchInterval", platform::Value(1.5)}});
    EXPECT_EQ(device->csnOutputFormat, ScanDataFormat::dec);
    EXPECT_EQ(device->tagSearchInterval, 1.5);
    const auto options = device->options();
    EXPECT_EQ(options.at("csnOutputFormat"), platform::Value(int64_t{3}));
    EXPECT_EQ(options.at("tagSearchInterval"), platform::Value(1.5));

    // The two options treat bad values differently. An unknown format such as 99 falls back to
    // hex, whereas a pause that is text or negative is ignored and the last good value, 1.5,
    // stays.
    device->setOptions({{"csnOutputFormat", platform::Value(int64_t{99})}, {"tagSearchInterval", platform::Value("2")}});
    EXPECT_EQ(device->csnOutputFormat, ScanDataFormat::hex);
    EXPECT_EQ(device->tagSearchInterval, 1.5);
    device->setOptions({{"csnOutputFormat", platform::Value("3")}, {"tagSearchInterval", platform::Value(-1.0)}});
    EXPECT_EQ(device->csnOutputFormat, ScanDataFormat::hex);
    EXPECT_EQ(device->tagSearchInterval, 1.5);
    // A whole number is accepted for the pause too and becomes 2.0.
    device->setOptions({{"tagSearchInterval", platform::Value(int64_t{2})}});
    EXPECT_EQ(device->tagSearchInterval, 2.0);
}

}  // namespace
}  // namespace karvo_kpx_device_tests
}  // namespace tovo
