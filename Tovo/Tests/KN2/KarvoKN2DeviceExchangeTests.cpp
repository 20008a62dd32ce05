/*
 * Checks the exchange of lines between device and module: matching answers to commands, time-outs,
 * set-up, options and lines that arrive unasked. The scripted transport replies when a given line
 * is written and can also push bytes at any moment, so a test controls which line comes before,
 * during or after a command. A command takes a line of its own answer's form; other lines go to
 * the reading path, which drops them or makes a scan of them. When an answer may still be on its
 * way, the next command is held back until the module has been quiet.
 */
#include "Tovo/Tests/KN2/KN2DeviceFixture.hpp"

#include <nlohmann/json.hpp>

namespace tovo {
namespace karvo_kn2_device_exchange_tests {
namespace {

using platform::Data;
using platform::Value;
using testing::KN2ScriptedFixture;
using Command = KarvoKN2Device::Command;
using Kind = Command::Kind;

// Command exchange

struct ExchangeCase {
    // Becomes part of the test's name, so it has to be unique in its table and made of letters,
    // digits and underscores.
    std::string name;
    Command command;
    // The line the module sends, without its closing CR.
    std::string reply;
    bool result;
    // What remains after the status and, where the answer has one, the result byte.
    std::string data;
};

// The fixture already derives from the test base class, so the parameter comes in through
// WithParamInterface, which adds no second one.
class KarvoKN2DeviceAnswerTest : public KN2ScriptedFixture, public ::testing::WithParamInterface<ExchangeCase> {};

TEST_P(KarvoKN2DeviceAnswerTest, GivesResultAndData) {
    const auto& param = GetParam();
    // Replies are scripted under the line without its CR, so the last character is cut off.
    answer(param.command.lineData()->utf8String().substr(0, param.command.lineData()->size() - 1), {param.reply});
    const auto result = run(param.command);
    // The optional tells whether a callback came at all, the result inside it whether the exchange
    // worked, and the answer's own flag what the module said.
    ASSERT_TRUE(result);
    ASSERT_TRUE(*result) << result->error().message();
    EXPECT_EQ((*result)->result, param.result);
    EXPECT_EQ((*result)->data, param.data);
}

// A lone 00 already means success for the beep, whereas a search needs the second byte: 0001 is a
// card, 0000 is none. Both are successful exchanges, so an empty field is no error at this level.
INSTANTIATE_TEST_SUITE_P(Table, KarvoKN2DeviceAnswerTest,
                         ::testing::Values(ExchangeCase{"BeepAnswered00", Command(Kind::beep), "00", true, ""},
                                           ExchangeCase{"SearchAnswered0001", Command(Kind::searchTag), "0001", true, ""},
                                           ExchangeCase{"SearchAnswered0000", Command(Kind::searchTag), "0000", false, ""}),
                         [](const auto& info) { return info.param.name; });

TEST_F(KN2ScriptedFixture, AFailedStatusNamesItAndTheCommand) {
    // A status other than 00 fails the exchange and is given by name, together with the command
    // that caused it.
    answer("050010", {"01"});
    const auto result = run(Command(Kind::searchTag));
    ASSERT_TRUE(result && !*result);
    EXPECT_EQ(TovoError::from(result->error()), TovoError::deviceCommandFailed("error 'unknown function' on cmd searchTag"));
}

struct UnencodableCase {
    std::string name;
    Command command;
};

// Covers commands whose arguments do not fit the card: they must fail before a line is built, not
// be cut to size and sent.
class KarvoKN2DeviceUnencodableTest : public KN2ScriptedFixture, public ::testing::WithParamInterface<UnencodableCase> {};

TEST_P(KarvoKN2DeviceUnencodableTest, FailsWithoutWritingAnything) {
    const auto result = run(GetParam().command);
    ASSERT_TRUE(result && !*result);
    EXPECT_TRUE(TovoError::is(result->error(), TovoErrorCode::deviceUnknownCommand));
    EXPECT_TRUE(written().empty());
}

// Each value lies just outside its range: a 1K card has 16 sectors of four blocks, so 63 is the
// last block and 15 the last sector, and a key has six bytes where FFFFFFFFFF has five.
INSTANTIATE_TEST_SUITE_P(
    Table, KarvoKN2DeviceUnencodableTest,
    ::testing::Values(UnencodableCase{"MifareReadBlock64", Command::mifareReadData(64)},
                      UnencodableCase{"MifareLoginFiveByteKey",
                                      Command::mifareLogin(1, AuthKeyType::mifareKeyA, Data::fromHex("FFFFFFFFFF"))},
                      UnencodableCase{"MifareLoginSector16",
                                      Command::mifareLogin(16, AuthKeyType::mifareKeyA, Data::fromHex("FFFFFFFFFFFF"))}),
    [](const auto& info) { return info.param.name; });

// A line that cannot be its command's answer (the form of another command's
// answer) goes on to the reading path, which drops it; the command takes the
// line behind it that has its form, and goes out once.
struct MisfitCase {
    std::string name;
    Command command;
    // A valid answer line in its own right, but of a form this command cannot get.
    std::string misfit;
    std::string own;
    bool result;
    std::string data;
};

class KarvoKN2DeviceMisfitTest : public KN2ScriptedFixture, public ::testing::WithParamInterface<MisfitCase> {};

TEST_P(KarvoKN2DeviceMisfitTest, IsDroppedAndTheCommandTakesTheLineOfItsForm) {
    const auto& param = GetParam();
    const std::string line = param.command.lineData()->utf8String();
    // Both lines come in one delivery, so the command has to pass over the first and still be
    // waiting when the second is looked at. The fixture adds the last CR.
    answer(line.substr(0, line.size() - 1), {param.misfit + "\r" + param.own});
    const auto result = run(param.command);
    ASSERT_TRUE(result);
    ASSERT_TRUE(*result) << result->error().message();
    EXPECT_EQ((*result)->result, param.result);
    EXPECT_EQ((*result)->data, param.data);
    // A misfit must not cause a retry, since a command sent twice would bring two answers.
    EXPECT_EQ(writtenCount(line), 1u);
    EXPECT_TRUE(logged("[tovo] [KN2] late answer dropped: " + logQuote(Data::fromString(param.misfit))));
    // The command found its own line in the end, so there is no doubt about the order of answers
    // and no quiet wait is called for.
    EXPECT_FALSE(logged("out of step"));
}

// The two blocks differ, so the data returned tells which of two lines of the same form was taken.
const std::string kn2Block = "00112233445566778899AABBCCDDEEFF";
const std::string kn2OtherBlock = "FFEEDDCCBBAA99887766554433221100";

// Form means length and inner counts. A block answer is 0001 and 16 bytes, a login answer just
// 0001, and a search answer a type, a bit count and a byte count: 80, 38, 07 means 56 bits in 7
// bytes. In the ISO 15693 case the first line announces 04 bytes but holds three, 00 11 22, so it
// is passed over; the second holds four. The count stays in the data, as 0400112233 shows.
INSTANTIATE_TEST_SUITE_P(
    Table, KarvoKN2DeviceMisfitTest,
    ::testing::Values(
        MisfitCase{"BlockReadGivenALoginAnswer", Command::mifareReadData(4), "0001", "0001" + kn2Block, true, kn2Block},
        MisfitCase{"LoginGivenABlock", Command::mifareLogin(1, AuthKeyType::mifareKeyA, Data::fromHex("FFFFFFFFFFFF")),
                   "0001" + kn2Block, "0001", true, ""},
        MisfitCase{"PageReadGivenASearchAnswer", Command::ntagReadData(4), "000180380704A1B2C3D4E5F6",
                   "0001" + kn2Block, true, kn2Block},
        MisfitCase{"BeepGivenASearchAnswer", Command(Kind::beep), "0001", "00", true, ""},
        MisfitCase{"SearchGivenABlock", Command(Kind::searchTag), "0001" + kn2Block, "000180380704A1B2C3D4E5F6", true,
                   "80380704A1B2C3D4E5F6"},
        MisfitCase{"Iso15ReadWithTooFewBytes", Command::iso15ReadData(0), "000104001122", "00010400112233", true,
                   "0400112233"},
        MisfitCase{"DesfireReadOfAnotherLength",
                   Command::desfireReadData(1, 0, 4, kn2::DesFireCommSet::plain), "000108" + kn2Block,
                   "00010400112233", true, "0400112233"}),
    [](const auto& info) { return info.param.name; });

// Only lines of another form: the read times out rather than take one.
TEST_F(KN2ScriptedFixture, AReadAnsweredOnlyByLinesOfAnotherFormTimesOut) {
    // The first line has the form of a login answer and the second that of a search answer;
    // neither holds a 16-byte block.
    answer("0B0106", {"0001\r000180380704A1B2C3D4E5F6"});
    // The second argument is how far the clock is moved while waiting, here the full time-out.
    const auto result = run(Command::mifareReadData(6), 3.0);
    ASSERT_TRUE(result && !*result);
    EXPECT_TRUE(TovoError::is(result->error(), TovoErrorCode::deviceOperationTimeout));
}

// Two lines of the read's form: the first answers it, and the second shows
// that one of them may be another command's answer, so the next command
// waits for the module to be quiet.
TEST_F(KN2ScriptedFixture, ASecondLineOfTheAnswersFormMakesTheNextCommandWaitForQuiet) {
    answer("0B0105", {"0001" + kn2OtherBlock + "\r0001" + kn2Block});
    const auto read = run(Command::mifareReadData(5));
    ASSERT_TRUE(read && *read);
    // The first line wins although it may belong to another command. Its form fits, so the device
    // cannot tell, and the doubt shows only when the second line arrives.
    EXPECT_EQ((*read)->data, kn2OtherBlock);
    EXPECT_TRUE(logged("(no command awaits it: out of step)"));
    answer("0407646009F401F401", {"00"});
    std::optional<platform::Result<KarvoKN2Device::Answer>> result;
    // Sent directly and not through run(), because the line must be seen to stay unwritten before
    // the clock moves.
    device->send(Command(Kind::beep), [&result](auto answer) { result = std::move(answer); });
    platform::testing::settle();
    // Everything that can run without the clock has run by now, so the beep is held back by the
    // quiet time alone.
    EXPECT_EQ(writtenCount("0407646009F401F401\r"), 0u);
    clock.advance(LateAnswerWait::quietTime);
    ASSERT_TRUE(platform::testing::runMainQueueUntil([&] { return result.has_value(); }, 2.0));
    ASSERT_TRUE(*result);
}

TEST_F(KN2ScriptedFixture, ALineNoCommandAwaitsMakesTheNextCommandWaitForQuiet) {
    answer("0407646009F401F401", {"00"});
    // Pushed while no command is waiting. Nothing explains this line, so the device has to assume
    // that answers and commands no longer match.
    transport->push(Data::fromString("0001" + kn2Block + "\r"));
    platform::testing::settle();
    EXPECT_TRUE(logged("(no command awaits it: out of step)"));
    std::optional<platform::Result<KarvoKN2Device::Answer>> result;
    device->send(Command(Kind::beep), [&result](auto answer) { result = std::move(answer); });
    platform::testing::settle();
    // Writing now could pair the beep with a further stray line, so nothing goes out before the
    // quiet time is over.
    EXPECT_TRUE(written().empty());
    clock.advance(LateAnswerWait::quietTime);
    ASSERT_TRUE(platform::testing::runMainQueueUntil([&] { return result.has_value(); }, 2.0));
    ASSERT_TRUE(*result);
    EXPECT_EQ(written(), std::vector<std::string>{"0407646009F401F401\r"});
}

TEST_F(KN2ScriptedFixture, TheLateAnswerOfATimedOutCommandIsDroppedAndTheNextCommandTakesItsOwn) {
    // No reply is scripted, so the beep times out; the assertion asks just that its callback came.
    ASSERT_TRUE(run(Command(Kind::beep), 3.0));
    transport->push(Data::fromString("00\r"));
    platform::testing::settle();
    EXPECT_TRUE(logged("[tovo] [KN2] late answer dropped"));
    // One answer was still owed by the beep, so its late arrival is expected and does not count as
    // a loss of order.
    EXPECT_FALSE(logged("out of step"));
    answer("050010", {"0000"});
    // The third argument is the clock time spent waiting for quiet before the command goes out,
    // needed here because of the time-out before.
    const auto result = run(Command(Kind::searchTag), 0.0, LateAnswerWait::quietTime);
    ASSERT_TRUE(result && *result);
    EXPECT_FALSE((*result)->result);
}

// Bytes the module sent before a command went out that end no line yet: the
// rest of that line is never the command's answer, whatever it reads.
struct OpenLineCase {
    std::string name;
    Command command;
    // Sent before the command is written. Without a closing CR it leaves a line open in the
    // receive buffer.
    std::string pushed;
    // What the module sends once the command is written, without the last CR.
    std::string reply;
    // The data the command gets; none: it times out.
    std::optional<std::string> data;
};

// Bytes received before the command went out must not help to form its answer, even if the end of
// that line looks exactly right.
class KarvoKN2DeviceOpenLineTest : public KN2ScriptedFixture, public ::testing::WithParamInterface<OpenLineCase> {};

TEST_P(KarvoKN2DeviceOpenLineTest, EndsOnTheReadingPath) {
    const auto& param = GetParam();
    const std::string line = param.command.lineData()->utf8String();
    answer(line.substr(0, line.size() - 1), {param.reply});
    transport->push(Data::fromString(param.pushed));
    platform::testing::settle();
    const auto result = run(param.command, 3.0);
    ASSERT_TRUE(result);
    // An empty optional and an empty text differ here: the first expects a time-out, the second a
    // successful answer without data.
    if (!param.data) {
        ASSERT_FALSE(*result);
        EXPECT_TRUE(TovoError::is(result->error(), TovoErrorCode::deviceOperationTimeout));
        return;
    }
    ASSERT_TRUE(*result) << result->error().message();
    EXPECT_EQ((*result)->data, *param.data);
}

INSTANTIATE_TEST_SUITE_P(
    Table, KarvoKN2DeviceOpenLineTest,
    ::testing::Values(
        OpenLineCase{"TheRestOfAnotherBlockThenItsOwn", Command::mifareReadData(6), "0001" + kn2OtherBlock.substr(0, 10),
                     kn2OtherBlock.substr(10) + "\r0001" + kn2Block, kn2Block},
        OpenLineCase{"ABeepsAnswerThatEndsALine", Command(Kind::beep), "0001A1B2", "00", std::nullopt},
        OpenLineCase{"ALineFeedAfterTheCR", Command(Kind::beep), "00\r\n", "00", ""}),
    [](const auto& info) { return info.param.name; });

// After a time-out the next command waits for the module to be quiet, in
// case the late answer still comes.
const double kn2AfterTimeout = LateAnswerWait::quietTime;

TEST_F(KN2ScriptedFixture, TheFifthTimeoutInARowDisconnects) {
    for (int count = 1; count <= 4; ++count) {
        // The first beep has no time-out before it and goes out at once; the later ones also need
        // the quiet time.
        const auto result = run(Command(Kind::beep), 3.0, count > 1 ? kn2AfterTimeout : 0.0);
        ASSERT_TRUE(result && !*result);
        EXPECT_TRUE(TovoError::is(result->error(), TovoErrorCode::deviceOperationTimeout));
        EXPECT_EQ(device->deviceReadTimeoutCounts, count);
        EXPECT_EQ(device->state(), ConnectionState::connected);
    }
    // The warning must not come before the limit is reached, so nothing has been notified after
    // four time-outs.
    EXPECT_TRUE(manager->notifies.empty());
    const auto fifth = run(Command(Kind::beep), 3.0, kn2AfterTimeout);
    ASSERT_TRUE(fifth && !*fifth);
    // The fifth command reports its error first; the queue has to run on before the disconnection
    // can be seen.
    platform::testing::settle();
    EXPECT_EQ(device->state(), ConnectionState::disconnected);
    EXPECT_EQ(manager->notifies, std::vector<std::string>{"KN2 reader: Too many timeouts, Device will be disconnected"});
    EXPECT_TRUE(logged("[tovo] [KN2] !!! Too many timeouts"));
}

TEST_F(KN2ScriptedFixture, AnAnswerBetweenTimeoutsStartsTheCountAgain) {
    for (int count = 0; count < 4; ++count) {
        ASSERT_TRUE(run(Command(Kind::beep), 3.0, count > 0 ? kn2AfterTimeout : 0.0));
    }
    answer("050010", {"0000"});
    // Any answered command resets the count, even one that found no card.
    ASSERT_TRUE(run(Command(Kind::searchTag), 0.0, kn2AfterTimeout));
    EXPECT_EQ(device->deviceReadTimeoutCounts, 0);
    // Would have been the fifth time-out if the count had not started again. No quiet wait is
    // needed, because the command before it was answered.
    ASSERT_TRUE(run(Command(Kind::beep), 3.0));
    EXPECT_EQ(device->deviceReadTimeoutCounts, 1);
    EXPECT_EQ(device->state(), ConnectionState::connected);
}

// Set-up

class KarvoKN2DeviceSetupTest : public KN2ScriptedFixture {
protected:
    // Moves the clock once, after the first settle has sent the opening question. That suits
    // set-ups that end within one wait; longer ones are stepped through in the tests themselves.
    std::optional<platform::Result<void>> setUp(double wait) {
        std::optional<platform::Result<void>> result;
        device->setup([&result](platform::Result<void> r) { result = std::move(r); });
        platform::testing::settle();
        clock.advance(wait);
        platform::testing::runMainQueueUntil([&] { return result.has_value(); }, 2.0);
        return result;
    }
};

TEST_F(KarvoKN2DeviceSetupTest, SkippedSetUpIsDirectAndSendsNothing) {
    // Direct mode is assumed here without asking the module for its version.
    device->skipSetup = true;
    const auto result = setUp(0.0);
    ASSERT_TRUE(result && *result);
    EXPECT_EQ(device->currentMode, KarvoKN2Device::Mode::direct);
    EXPECT_TRUE(written().empty());
}

TEST_F(KarvoKN2DeviceSetupTest, AnAnsweredVersionIsSmartMode) {
    // The version is hex text behind the status, with no result byte between: 00 and then
    // 54574E3420312E30 for "TWN4 1.0".
    answer("0004FF", {"00" + Data::fromString("TWN4 1.0").hexString()});
    const auto result = setUp(0.0);
    ASSERT_TRUE(result && *result);
    EXPECT_EQ(device->currentMode, KarvoKN2Device::Mode::smart);
    EXPECT_EQ(device->firmwareVersion, "TWN4 1.0");
}

TEST_F(KarvoKN2DeviceSetupTest, TheQuestionMarkGoesThreeTimesAndOnlyTheThirdIsAwaited) {
    // The question mark is a single character with no CR after it, unlike the smart commands.
    answer("?", {"DIRECT 2.1"});
    std::optional<platform::Result<void>> result;
    device->setup([&result](platform::Result<void> r) { result = std::move(r); });
    platform::testing::settle();
    EXPECT_EQ(written(), std::vector<std::string>{"0004FF\r"});
    // Ends the wait for the version, and the first question mark follows at once.
    clock.advance(3.0);
    platform::testing::settle();
    EXPECT_EQ(writtenCount("?"), 1u);
    // Stops just short of the 0.3 second gap, and the 0.01 below completes it, so a shorter or
    // longer gap would be noticed.
    clock.advance(0.29);
    platform::testing::settle();
    EXPECT_EQ(writtenCount("?"), 1u);
    clock.advance(0.01);
    platform::testing::settle();
    EXPECT_EQ(writtenCount("?"), 2u);
    // The module has been asked twice by now, but replies to these two are not used to finish the
    // set-up.
    EXPECT_FALSE(result);
    clock.advance(0.3);
    platform::testing::settle();
    // The awaited one waits for the module to be quiet, since the timed-out
    // question's answer may still come.
    EXPECT_EQ(writtenCount("?"), 2u);
    clock.advance(LateAnswerWait::quietTime);
    ASSERT_TRUE(platform::testing::runMainQueueUntil([&] { return result.has_value(); }, 2.0));
    EXPECT_EQ(writtenCount("?"), 3u);
    ASSERT_TRUE(*result);
    EXPECT_EQ(device->currentMode, KarvoKN2Device::Mode::direct);
    EXPECT_EQ(device->firmwareVersion, "DIRECT 2.1");
}

TEST_F(KarvoKN2DeviceSetupTest, NeitherFirmwareAnsweringIsHidAndSucceeds) {
    std::optional<platform::Result<void>> result;
    device->setup([&result](platform::Result<void> r) { result = std::move(r); });
    platform::testing::settle();
    // The clock moves in stages because each timer is started when the one before it has fired:
    // the version time-out, the two gaps, the quiet time and at last the time-out of the third
    // question mark.
    clock.advance(3.0);
    platform::testing::settle();
    clock.advance(0.3);
    platform::testing::settle();
    clock.advance(0.3 + LateAnswerWait::quietTime);
    platform::testing::settle();
    clock.advance(3.0);
    ASSERT_TRUE(platform::testing::runMainQueueUntil([&] { return result.has_value(); }, 2.0));
    // A module that answers neither question is a valid state, so the error goes to the log and
    // the set-up succeeds.
    ASSERT_TRUE(*result);
    EXPECT_EQ(device->currentMode, KarvoKN2Device::Mode::hid);
    EXPECT_TRUE(logged("[tovo] [KN2] set hid (error: "));
}

// Options

TEST_F(KN2ScriptedFixture, DefaultOptions) {
    const auto options = device->options();
    const auto codes = nlohmann::json::parse(*options.at("credentialTypes").asString());
    // One more than the end-to-end masks hold together, 27 + 10 = 37 bits, because Bluetooth LE is
    // part of the default list.
    ASSERT_EQ(codes.size(), 38u);
    EXPECT_EQ(codes.front(), 0x40);
    EXPECT_EQ(codes.back(), 0x8A);
    EXPECT_EQ(options.at("preferedPacsData"), Value(Value::Array{true, true, true, true}));
    EXPECT_EQ(options.at("tagSearchInterval"), Value(0.5));
    EXPECT_EQ(options.at("userdataLength"), Value(int64_t{96}));
    EXPECT_EQ(options.at("csnOutputFormat"), Value(int64_t{2}));
    EXPECT_EQ(options.at("facilityCodeFormat"), Value(int64_t{3}));
    EXPECT_EQ(options.at("fixedPacLengthDigits"), Value(int64_t{5}));
    EXPECT_EQ(options.at("mifareClassicSectorNumbers").array()->size(), 16u);
    EXPECT_TRUE(options.at("mifareClassicBlockNumbers").array()->empty());
    // A count of 0 is left out of the options altogether, as the table below also shows for a
    // negative value.
    EXPECT_FALSE(options.contains("csnBitCount"));
    EXPECT_EQ(options.at("mifareClassicKeyA"), Value("FFFFFFFFFFFF"));
    EXPECT_EQ(device->deviceType(), DeviceType::karvoKN2);
}

struct OptionCase {
    std::string name;
    std::string key;
    Value written;
    // Empty means the key must be missing from the options after writing.
    std::optional<Value> readBack;
};

class KarvoKN2DeviceOptionTest : public KN2ScriptedFixture, public ::testing::WithParamInterface<OptionCase> {};

// Writes one option and reads all of them back, so what is checked is the value the device would
// store, after any clamping, fallback or refusal.
TEST_P(KarvoKN2DeviceOptionTest, IsKeptWithinItsRange) {
    const auto& param = GetParam();
    device->setOptions({{param.key, param.written}});
    const auto options = device->options();
    if (param.readBack) {
        EXPECT_EQ(options.at(param.key), *param.readBack);
    } else {
        EXPECT_FALSE(options.contains(param.key));
    }
}

// Numbers outside a range are clamped, so 200 becomes 128, and -5 becomes 0 and is left out.
// Unknown format codes fall back to the option's own default, which differs from one to the next.
// Unusable key texts and lists are refused as a whole and the old value stays: 11 digits, a letter
// G, or one negative entry are enough. A key text is not checked for six bytes, as A0A1 shows. The
// real 2.0 counts as a whole number, and the list comes back in ascending order.
INSTANTIATE_TEST_SUITE_P(
    Table, KarvoKN2DeviceOptionTest,
    ::testing::Values(OptionCase{"CsnBitCount200Is128", "csnBitCount", Value(int64_t{200}), Value(int64_t{128})},
                      OptionCase{"CsnBitCountMinus5IsLeftOut", "csnBitCount", Value(int64_t{-5}), std::nullopt},
                      OptionCase{"CsnOutputFormat42IsHex", "csnOutputFormat", Value(int64_t{42}), Value(int64_t{2})},
                      OptionCase{"FacilityCodeFormat42IsDec", "facilityCodeFormat", Value(int64_t{42}),
                                 Value(int64_t{3})},
                      OptionCase{"UserdataOutputFormat42IsOff", "userdataOutputFormat", Value(int64_t{42}),
                                 Value(int64_t{0})},
                      OptionCase{"NfcDataFormat5IsReaderOrder", "nfcDataFormat", Value(int64_t{5}), Value(int64_t{0})},
                      OptionCase{"OddKeyTextIsIgnored", "mifareClassicKeyA", Value("A0A1A2A3A4A"), Value("FFFFFFFFFFFF")},
                      OptionCase{"NonHexKeyTextIsIgnored", "mifareClassicKeyA", Value("A0A1A2A3A4AG"),
                                 Value("FFFFFFFFFFFF")},
                      OptionCase{"EvenHexKeyTextIsTaken", "mifareClassicKeyB", Value("a0a1"), Value("A0A1")},
                      OptionCase{"BlockListWithNegativeIsIgnored", "mifareClassicBlockNumbers",
                                 Value(Value::Array{int64_t{1}, int64_t{-1}}), Value(Value::Array{})},
                      OptionCase{"WholeRealsAreSectors", "mifareClassicBlockNumbers",
                                 Value(Value::Array{2.0, int64_t{1}}), Value(Value::Array{int64_t{1}, int64_t{2}})}),
    [](const auto& info) { return info.param.name; });

TEST_F(KN2ScriptedFixture, EveryWritePathClampsTheCsnBitCount) {
    device->setCsnBitCount(-3);
    EXPECT_EQ(device->csnBitCount(), 0);
    device->setCsnBitCount(129);
    EXPECT_EQ(device->csnBitCount(), 128);
    // A real number goes through the same limit as a whole one, so the option path cannot get past
    // the setter's range.
    device->setOptions({{"csnBitCount", Value(2000.5)}});
    EXPECT_EQ(device->csnBitCount(), 128);
}

TEST_F(KN2ScriptedFixture, ListOptionsOfFourReplaceTheDictionaries) {
    // A list of three is ignored entirely. Taking it in part could assign values to the wrong card
    // types.
    device->setOptions({{"preferedPacsData", Value(Value::Array{false, true, true})}});
    EXPECT_TRUE(device->getPreferredPacsDataForTagType(TagType::hidIClass));
    device->setOptions({{"preferedPacsData", Value(Value::Array{false, true, false, true})}});
    EXPECT_FALSE(device->getPreferredPacsDataForTagType(TagType::hidIClass));
    EXPECT_FALSE(device->getPreferredPacsDataForTagType(TagType::ioProx));
    // Setting a type that the list does not cover does not add it, so the getter still answers
    // false.
    device->setPreferredDataForTagType(TagType::iso15693, true);
    EXPECT_FALSE(device->getPreferredPacsDataForTagType(TagType::iso15693));
}

TEST_F(KN2ScriptedFixture, AChangedByteOrderSurvivesARestart) {
    device->nfcDataFormats[TagType::hidProx] = NFCDataFormat::littleEndian;
    const auto stored = device->options();
    // A new object stands for the restart: it knows nothing but the options given to it, so a byte
    // order missing from them would be lost.
    auto restarted = Device::make<KarvoKN2Device>("KN2-0001", std::nullopt, nullptr);
    restarted->setOptions(stored);
    EXPECT_EQ(restarted->nfcDataFormats, device->nfcDataFormats);
    // The round trip must not add an entry for a type that was never set.
    EXPECT_FALSE(restarted->nfcDataFormats.contains(TagType::awid));
}

TEST_F(KN2ScriptedFixture, ScanningCredentialTypesOnlyAdd) {
    device->credentialTypes = {kn2::CredentialType::hidProx};
    // 0x40 is a known code and is added; 0x60 and the text are passed over without making the call
    // fail. The HID Prox type set before, 0x49, stays, and the codes come back in ascending order.
    EXPECT_TRUE(device->setScanningCredentialsTypes(Value::Array{int64_t{0x40}, int64_t{0x60}, Value("x")}));
    EXPECT_EQ(device->getScanningCredentialsTypes(), (Value::Array{int64_t{0x40}, int64_t{0x49}}));
}

// Receive path

TEST_F(KN2ScriptedFixture, CardLinesBecomeScansAndTheRestWaitsForItsCR) {
    device->currentMode = KarvoKN2Device::Mode::direct;
    // Three pieces in one delivery: a card number, a bare 00 that makes no scan, and 12 without a
    // CR. The last must stay in the buffer, since more of its line may follow.
    transport->push(Data::fromString("A1B2C3D4\r00\r12"));
    platform::testing::settle();
    // Scans are handed over after a short delay on the clock, so without the advance the list
    // would still be empty.
    clock.advance(0.1);
    platform::testing::settle();
    ASSERT_EQ(manager->delivered.size(), 1u);
    const auto& scan = manager->delivered.front().first;
    EXPECT_EQ(scan->data(), "A1B2C3D4");
    EXPECT_EQ(scan->dataLabel(), ScanDataType::csn);
    EXPECT_EQ(scan->tagType(), TagType::unknown);
    EXPECT_EQ(transport->receivedData(), Data::fromString("12"));
}

TEST_F(KN2ScriptedFixture, InSmartModeALateAnswerIsLoggedAndDroppedWithoutAScan) {
    // The outcome depends on the mode: in direct mode a line may be a card, while here it can be
    // nothing but an answer. The check guards against a change of the fixture's starting mode.
    ASSERT_EQ(device->currentMode, KarvoKN2Device::Mode::smart);
    transport->push(Data::fromString("000180044008E0040102\r"));
    platform::testing::settle();
    // Gives a wrongly made scan the time it would need to be delivered; otherwise the empty list
    // would prove nothing.
    clock.advance(0.1);
    platform::testing::settle();
    EXPECT_TRUE(manager->delivered.empty());
    EXPECT_TRUE(logged("[tovo] [KN2] late answer dropped: "));
    EXPECT_TRUE(transport->receivedData().empty());
    EXPECT_TRUE(written().empty()) << "no feedback for a line that is no card";
}

TEST_F(KN2ScriptedFixture, ABarePromptIsDroppedWithoutAScan) {
    // Neither prompt ends in a CR, so waiting for the line to end would keep it in the buffer and
    // put it in front of the next line received. It is therefore removed at once, unlike the 12
    // above.
    for (const char* prompt : {"> ", "RF IDeas>"}) {
        transport->push(Data::fromString(prompt));
        platform::testing::settle();
        EXPECT_TRUE(transport->receivedData().empty()) << prompt;
    }
    clock.advance(0.1);
    platform::testing::settle();
    EXPECT_TRUE(manager->delivered.empty());
}

}  // namespace
}  // namespace karvo_kn2_device_exchange_tests
}  // namespace tovo
