/*
 * Checks how two line-based readers cut received bytes into scans, what they play after a scan,
 * and how a simulated configuration console answers. Bytes pushed into a scripted transport reach
 * the reader's parser, finished lines go to the manager as scans, and whatever is not a full line
 * yet stays in the transport's buffer. Tests compare both ends of that path, plus the log and the
 * bytes written back. The simulator takes requests through its own send and answers after a delay
 * on the manual clock, using settings kept in slots. A last test has the factory build the
 * drivers.
 */
#include "Platform/Dispatch/DispatchTesting.hpp"
#include "Platform/Testing/CaseName.hpp"
#include "Tovo/Peers/Scripted/ScriptedTransport.hpp"
#include "Tovo/Sources/DeviceFactory.hpp"
#include "Tovo/Sources/DeviceInfo.hpp"
#include "Tovo/Sources/Devices/DebugKT1Device.hpp"
#include "Tovo/Sources/Devices/KarvoKD5Device.hpp"
#include "Tovo/Sources/Devices/KarvoKPXDevice.hpp"
#include "Tovo/Sources/Devices/KarvoKT1Device.hpp"
#include "Tovo/Sources/TovoError.hpp"
#include "Tovo/Sources/Util/TovoLog.hpp"
#include "Tovo/Tests/TestManager.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace tovo {
namespace karvo_line_reader_tests {
namespace {

using platform::Data;

// What one scan shows: its data (or "<none>"), its raw bytes as hex.
struct KarvoLineScan {
    std::string data;
    std::string tagID;
    friend bool operator==(const KarvoLineScan&, const KarvoLineScan&) = default;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of the
// struct. Failed comparisons then show the scan's data and hex instead of raw memory.
void PrintTo(const KarvoLineScan& scan, std::ostream* os) { *os << scan.data << "/" << scan.tagID; }

class KarvoLineReaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        setLogObserver([this](std::string_view line) { logs.emplace_back(line); });
    }
    // The observer captures this fixture and must not outlive it.
    void TearDown() override { setLogObserver(nullptr); }

    // Delivers pushed bytes, then lets the post-scan queue tick once.
    void deliver(const Data& bytes) {
        transport->push(bytes);
        // The pushed bytes have to be parsed before the clock moves; otherwise the scan would not
        // be queued yet when the tick comes.
        platform::testing::settle();
        clock.advance(0.1);
        platform::testing::settle();
    }

    std::vector<KarvoLineScan> delivered() const {
        std::vector<KarvoLineScan> scans;
        for (const auto& [scan, device] : managerScope.manager->delivered) {
            scans.push_back({scan->data().value_or("<none>"), scan->tagID().value_or(Data()).hexString()});
        }
        return scans;
    }

    bool logged(std::string_view text) const {
        return std::ranges::any_of(logs, [&](const std::string& line) { return line == text; });
    }

    // Declared first so that the clock is in place before the manager scope, and before the
    // devices that the tests make later.
    platform::testing::ManualClockScope clock;
    testing::TestManagerScope managerScope;
    std::shared_ptr<peers::ScriptedTransport> transport = peers::ScriptedTransport::create();
    std::vector<std::string> logs;
};

// Cutting lines, reader by reader.

struct KarvoLineCase {
    const char* name;
    Data bytes;
    std::vector<KarvoLineScan> scans;
    // What must still be in the transport's buffer after the cut.
    Data rest;
};

// A line ends at 0x0D. In the fourth row 0x02 and the line feed are stripped from the lines, the
// text is posted in upper case ("ab" as "AB") while the raw bytes stay 6162, and the rest keeps
// its line feed because that came after the last 0x0D. The literal is split after \x02 because the
// escape would otherwise swallow the hex digits a and b. Bytes that are not UTF-8 still make a
// scan, just without data.
const KarvoLineCase karvoKD5LineCases[] = {
    {"one card line", Data{0x31, 0x32, 0x33, 0x34, 0x0D}, {{"1234", "31323334"}}, Data()},
    {"empty lines are dropped", Data{0x0D, 0x0D, 0x31, 0x0D}, {{"1", "31"}}, Data()},
    {"a line without its end waits", Data{0x31, 0x32}, {}, Data{0x31, 0x32}},
    {"two lines and a rest", Data::fromString("\x02" "ab\r\ncd\r\ne"), {{"AB", "6162"}, {"CD", "6364"}},
     Data::fromString("\ne")},
    {"bytes that are not UTF-8", Data{0xFF, 0x41, 0x0D}, {{"<none>", "FF41"}}, Data()},
};

// A prompt that is alone in the buffer is removed, in its long and its short form. One that
// follows a card line in the same delivery stays behind as the rest, and so does an incomplete
// prompt, which may still grow. In the line feed row the leading end of line gives an empty line
// that is dropped, and the final line feed remains.
const KarvoLineCase karvoKT1LineCases[] = {
    {"one card line", Data{0x30, 0x34, 0x41, 0x42, 0x0D}, {{"04AB", "30344142"}}, Data()},
    {"the bare prompt", Data::fromString("RF IDeas>"), {}, Data()},
    {"the bare short prompt", Data::fromString("> "), {}, Data()},
    {"a card line before the prompt", Data::fromString("04ab\rRF IDeas>"), {{"04AB", "30346162"}},
     Data::fromString("RF IDeas>")},
    {"line feeds around lines", Data::fromString("\r\n0A\r\n1B\r\n"), {{"0A", "3041"}, {"1B", "3142"}},
     Data::fromString("\n")},
    {"a part of the prompt waits", Data::fromString("RF ID"), {}, Data::fromString("RF ID")},
    {"bytes that are not UTF-8", Data{0xC3, 0x0D}, {{"<none>", "C3"}}, Data()},
};

struct KarvoLineParam {
    // Picks the table that the row number belongs to; the number is only valid for that table.
    bool kt1;
    size_t row;
    const KarvoLineCase& data() const { return kt1 ? karvoKT1LineCases[row] : karvoKD5LineCases[row]; }
};

// Joins both tables into one parameter list: five rows for the KD5, then seven for the KT1. New
// rows are picked up by themselves.
std::vector<KarvoLineParam> karvoLineParams() {
    std::vector<KarvoLineParam> params;
    for (size_t row = 0; row < std::size(karvoKD5LineCases); ++row) params.push_back({false, row});
    for (size_t row = 0; row < std::size(karvoKT1LineCases); ++row) params.push_back({true, row});
    return params;
}

class KarvoLineCutTest : public KarvoLineReaderTest, public ::testing::WithParamInterface<KarvoLineParam> {};

TEST_P(KarvoLineCutTest, CutsLinesIntoScans) {
    const auto& row = GetParam().data();
    std::shared_ptr<Device> device;
    if (GetParam().kt1) {
        device = Device::make<KarvoKT1Device>("KT1-0001", std::nullopt, transport);
    } else {
        device = Device::make<KarvoKD5Device>("KD5-0001", std::nullopt, transport);
    }
    // The KT1 parses nothing until it is connected, so without this its rows would find no scans
    // and all bytes left over.
    device->setState(ConnectionState::connected);
    deliver(row.bytes);
    EXPECT_EQ(delivered(), row.scans);
    EXPECT_EQ(transport->receivedData(), row.rest);
    // Scans of the KT1 are labelled as card numbers of unknown tag type, those of the KD5 as
    // barcodes. Rows without scans skip this loop.
    for (const auto& [scan, from] : managerScope.manager->delivered) {
        EXPECT_EQ(scan->tagType(), GetParam().kt1 ? TagType::unknown : TagType::barcode);
        EXPECT_EQ(scan->dataLabel(), GetParam().kt1 ? ScanDataType::csn : ScanDataType::barcode);
    }
}

// Both tables contain rows of the same name, such as "one card line". The reader's prefix keeps
// the test names unique, which GoogleTest requires.
INSTANTIATE_TEST_SUITE_P(Readers, KarvoLineCutTest, ::testing::ValuesIn(karvoLineParams()), [](const auto& info) {
    const auto& param = info.param;
    const auto name = [](const KarvoLineCase& row) { return platform::testing::caseName(row.name); };
    return std::string(param.kt1 ? "KT1" : "KD5") +
           (param.kt1 ? platform::testing::caseName(karvoKT1LineCases, param.row, name)
                      : platform::testing::caseName(karvoKD5LineCases, param.row, name));
});

// The line about the rest is logged even when nothing is left over.
TEST_F(KarvoLineReaderTest, TheKD5LogsAnEmptyRest) {
    auto device = Device::make<KarvoKD5Device>("KD5-0001", std::nullopt, transport);
    deliver(Data::fromString("1234\r"));
    EXPECT_TRUE(logged("[tovo] rest of buffer: "));
}

// C3 A9 is one character in UTF-8 but would be two in Latin-1. Getting the same two bytes back as
// data shows that the encoding property has no say here.
TEST_F(KarvoLineReaderTest, TheKD5ReadsUtf8WhateverItsEncodingSays) {
    auto device = Device::make<KarvoKD5Device>("KD5-0001", std::nullopt, transport);
    device->dataEncoding = TextEncoding(TextEncoding::isoLatin1);
    // The default format posts upper case, which could blur a comparison of the exact text.
    device->scanDataPostFormat = ScanDataFormat::unchanged;
    deliver(Data{0xC3, 0xA9, 0x0D});
    EXPECT_EQ(delivered(), (std::vector<KarvoLineScan>{{"\xC3\xA9", "C3A9"}}));
}

// Both deliveries pile up in order in the buffer. Even the bare prompt stays, though a connected
// reader would remove it.
TEST_F(KarvoLineReaderTest, TheKT1ParsesNothingWhileNotConnected) {
    auto device = Device::make<KarvoKT1Device>("KT1-0001", std::nullopt, transport);
    deliver(Data::fromString("04AB\r"));
    deliver(Data::fromString("RF IDeas>"));
    EXPECT_TRUE(delivered().empty());
    EXPECT_EQ(transport->receivedData(), Data::fromString("04AB\rRF IDeas>"));
}

TEST_F(KarvoLineReaderTest, TheKT1OffersItsPostFormats) {
    auto device = Device::make<KarvoKT1Device>("KT1-0001", std::nullopt, transport);
    // The comparison covers the order of the formats as well as which ones are offered.
    EXPECT_EQ(device->supportedPostFormats(),
              (std::vector<ScanDataFormat>{ScanDataFormat::hex, ScanDataFormat::hexLowercase, ScanDataFormat::ascii,
                                           ScanDataFormat::dec, ScanDataFormat::decBytewise,
                                           ScanDataFormat::unchanged}));
}

// The on-scan pattern follows every scan, filtered ones too.

class KarvoLineNotifyTest : public KarvoLineReaderTest, public ::testing::WithParamInterface<bool> {
protected:
    // Only the KT1 needs the connected state to parse; the KD5 cuts its lines without it. The
    // reader comes back as a plain Device, so tests that set a pattern must cast it.
    std::shared_ptr<Device> makeReader() {
        if (GetParam()) {
            auto reader = Device::make<KarvoKT1Device>("KT1-0001", std::nullopt, transport);
            reader->setState(ConnectionState::connected);
            return reader;
        }
        return Device::make<KarvoKD5Device>("KD5-0001", std::nullopt, transport);
    }
};

TEST_P(KarvoLineNotifyTest, EachScanIsFollowedByThePattern) {
    auto device = makeReader();
    device->setSupportsKVN(true);
    auto* notify = dynamic_cast<KarvoNotifyDevice*>(device.get());
    ASSERT_NE(notify, nullptr);
    // The red pattern is written as $$$1 followed by the first three numbers, padded to three
    // digits: 1, 2, 3 become 001,002,003. Two lines arrive, so it must be written twice.
    notify->setOnScanKarvoNotify(KARVONotifySettings(KARVONotifySettings::Kind::red, true, 1, 2, 3, false, 0, 0, 0));
    deliver(Data::fromString("11\r22\r"));
    EXPECT_EQ(delivered().size(), 2u);
    EXPECT_EQ(transport->written(), (std::vector<Data>{Data::fromString("$$$1,001,002,003\r"),
                                                       Data::fromString("$$$1,001,002,003\r")}));
}

TEST_P(KarvoLineNotifyTest, AFilteredScanStillPlaysThePattern) {
    auto device = makeReader();
    device->setSupportsKVN(true);
    // No trigger was pulled, so this setting sends the scan to the manager's filtered list instead
    // of the delivered one.
    device->postScanTriggerOnly = true;
    // The cast to a reference throws if the reader cannot play patterns, so no null check is
    // needed. Green is written as $$$2 and takes the second group of numbers, here 1, 1, 1.
    dynamic_cast<KarvoNotifyDevice&>(*device).setOnScanKarvoNotify(
        KARVONotifySettings(KARVONotifySettings::Kind::green, false, 1, 2, 3, true, 1, 1, 1));
    deliver(Data::fromString("11\r"));
    EXPECT_TRUE(delivered().empty());
    EXPECT_EQ(managerScope.manager->filtered.size(), 1u);
    EXPECT_EQ(transport->written(), (std::vector<Data>{Data::fromString("$$$2,001,001,001\r")}));
}

// Having no pattern is not an error: nothing is written, and the log says nil under the reader's
// own name.
TEST_P(KarvoLineNotifyTest, WithoutAPatternEachScanLogsNil) {
    auto device = makeReader();
    device->setSupportsKVN(true);
    deliver(Data::fromString("11\r"));
    EXPECT_EQ(delivered().size(), 1u);
    EXPECT_TRUE(transport->written().empty());
    const std::string tag = GetParam() ? "karvo® KT1" : "karvo® KD5";
    EXPECT_TRUE(logged("[tovo][" + tag + "] play OnScan KARVONotify sound: nil"));
}

INSTANTIATE_TEST_SUITE_P(Readers, KarvoLineNotifyTest, ::testing::Bool(),
                         [](const auto& info) { return std::string(info.param ? "KT1" : "KD5"); });

// The configuration simulator.

class DebugKT1DeviceTest : public KarvoLineReaderTest {
protected:
    // The reply to a request, once its delay has passed.
    platform::Result<Data> ask(const Data& request, DebugKT1Device::Check check = nullptr) {
        std::optional<platform::Result<Data>> result;
        simulator->send(request, std::move(check), [&](platform::Result<Data> reply) { result = std::move(reply); });
        // The reply must not come from within send; it is due only once the clock has moved by the
        // delay.
        EXPECT_FALSE(result.has_value());
        clock.advance(DebugKT1Device::replyDelay);
        platform::testing::settle();
        EXPECT_TRUE(result.has_value());
        // Returns an error if no reply came, so callers can test the result without reading an
        // empty optional.
        return result.value_or(std::unexpected(platform::Error("test", 0, "no reply")));
    }
    // The text between the braces of a reply; empty without braces.
    std::string answer(const std::string& request) {
        auto reply = ask(Data::fromString(request));
        EXPECT_TRUE(reply.has_value());
        const std::string text = reply ? reply->utf8String() : "";
        // Takes the first opening and the last closing brace. For "rfid:cfg?" the reply has '{' at
        // 12 and '}' at 14, so substr(13, 1) gives "1". The reply repeats the request, so a
        // request with a brace of its own would upset this search.
        const auto open = text.find('{');
        const auto close = text.rfind('}');
        return open == std::string::npos || close == std::string::npos ? "" : text.substr(open + 1, close - open - 1);
    }

    std::shared_ptr<DebugKT1Device> simulator = Device::make<DebugKT1Device>("KT1-0001", std::nullopt, transport);
};

// The request's line ending is cut before it is echoed. An answer adds a block in braces; a
// successful slot selection has none and goes straight on to the prompt. The reply also lands in
// the receive buffer, and nothing is written to the link.
TEST_F(DebugKT1DeviceTest, TheReplyEchoesTheRequestAnswersInBracesAndEndsWithThePrompt) {
    auto reply = ask(Data::fromString("rfid:cfg?\r\n"));
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(*reply, Data::fromString("rfid:cfg?\n\n\r{1}\n\n\rRF IDeas>"));
    EXPECT_EQ(transport->receivedData(), *reply);
    auto selected = ask(Data::fromString("rfid:cfg=3"));
    ASSERT_TRUE(selected.has_value());
    EXPECT_EQ(*selected, Data::fromString("rfid:cfg=3\n\n\rRF IDeas>"));
    EXPECT_TRUE(transport->written().empty());
}

// The reply replaces the buffer: bytes of the link there go with a line that
// counts them; the previous reply, which its requester took, goes unsaid.
TEST_F(DebugKT1DeviceTest, BytesTheReplyReplacesAreToldWithTheirCountThePreviousReplyIsNot) {
    transport->push(Data::fromString("12"));
    platform::testing::settle();
    ASSERT_EQ(transport->receivedData(), Data::fromString("12"));
    ASSERT_TRUE(ask(Data::fromString("rfid:cfg?")).has_value());
    EXPECT_TRUE(logged("[tovo] dropped 2 received bytes under the console's reply"));
    ASSERT_TRUE(ask(Data::fromString("rfid:cfg?")).has_value());
    // Still one such line after two requests: the second reply replaced the first without a word.
    EXPECT_EQ(std::ranges::count_if(logs, [](const std::string& line) { return line.find("dropped") != line.npos; }),
              1);
}

struct DebugKT1Exchange {
    const char* request;
    // The text inside the braces, or "" for a reply that has none.
    const char* answer;
};

struct DebugKT1Dialogue {
    const char* name;
    // Played in order on one simulator, so later answers depend on earlier requests.
    std::vector<DebugKT1Exchange> exchanges;
};

// Each row starts on slot 1 with nothing set, and a key that was never set reads "0". The slot
// limit works on text: "5" sorts after "4" and is refused, but "10" sorts before it and is
// accepted. Slots 0 and 10 can be selected and answer OK to a setting, yet nothing is kept there,
// so reading it back gives "0". Blanks and line ends around keys and values are trimmed, and a
// request with two equals signs is an error.
const DebugKT1Dialogue debugKT1Dialogues[] = {
    {"selecting the second slot", {{"rfid:cfg=2", ""}, {"rfid:cfg?", "2"}}},
    {"a slot above 4 is refused", {{"rfid:cfg=5", "Error#4"}, {"rfid:cfg?", "1"}}},
    {"slot 10 compares below 4", {{"rfid:cfg=10", ""}, {"rfid:cfg?", "10"}, {"color=red", "OK"}, {"color?", "0"}}},
    {"slot 0 is an empty slot", {{"rfid:cfg=0", ""}, {"rfid:cfg?", "0"}, {"a=1", "OK"}, {"a?", "0"}}},
    {"a slot number that is not one selects slot 1", {{"rfid:cfg=2", ""}, {"rfid:cfg=+-", ""}, {"rfid:cfg?", "1"}}},
    {"two equals signs", {{"a=b=c", "Error#1"}}},
    {"nothing but an equals sign", {{"=", "Error#1"}}},
    {"setting and reading back", {{"color=red", "OK"}, {"color?", "red"}, {" color = blue \r\n", "OK"}, {"color?", "blue"}}},
    {"a key never set", {{"beep?", "0"}}},
    {"slots keep their own settings", {{"a=1", "OK"}, {"rfid:cfg=2", ""}, {"a?", "0"}, {"rfid:cfg=1", ""}, {"a?", "1"}}},
    {"configuration commands", {{"rfid:cfg.read", "OK"}, {"rfid:cfg.write", "OK"}, {"rfid:cfg.reset", "OK"}}},
    {"anything else", {{"hello", "Error#1"}}},
};

class DebugKT1DialogueTest : public DebugKT1DeviceTest, public ::testing::WithParamInterface<size_t> {};

TEST_P(DebugKT1DialogueTest, AnswersFromItsSlots) {
    for (const auto& exchange : debugKT1Dialogues[GetParam()].exchanges) {
        // The request is added to the message because a dialogue has several exchanges and the
        // row's name alone would not tell which one failed.
        EXPECT_EQ(answer(exchange.request), exchange.answer) << exchange.request;
    }
}

INSTANTIATE_TEST_SUITE_P(Requests, DebugKT1DialogueTest, ::testing::Range<size_t>(0, std::size(debugKT1Dialogues)),
                         [](const auto& info) { return platform::testing::caseName(debugKT1Dialogues[info.param].name); });

// 0xE9 lies outside ASCII. The completion must run inside send itself, since neither the clock nor
// the queue is moved before the check.
TEST_F(DebugKT1DeviceTest, ARequestThatIsNotAsciiFailsAtOnce) {
    std::optional<platform::Result<Data>> result;
    simulator->send(Data{0x61, 0xE9, 0x3F}, nullptr, [&](platform::Result<Data> reply) { result = std::move(reply); });
    ASSERT_TRUE(result.has_value());
    ASSERT_FALSE(result->has_value());
    EXPECT_TRUE(TovoError::is(result->error(), TovoErrorCode::deviceInvalidCommand));
}

// The check turns the reply down, which the requester sees as a timeout. The reply was put in the
// buffer all the same, with {0} because the key was never set.
TEST_F(DebugKT1DeviceTest, ARejectedReplyTimesOutButStaysInTheBuffer) {
    auto reply = ask(Data::fromString("a?"), [](const Data&) { return false; });
    ASSERT_FALSE(reply.has_value());
    EXPECT_TRUE(TovoError::is(reply.error(), TovoErrorCode::deviceOperationTimeout));
    EXPECT_EQ(transport->receivedData(), Data::fromString("a?\n\n\r{0}\n\n\rRF IDeas>"));
}

// Without a completion, send passes the bytes to the transport unchanged, including the final \r,
// and the simulator does not answer. The last line pins the four configurations it holds.
TEST_F(DebugKT1DeviceTest, PlainSendsStillGoToTheLink) {
    simulator->send(Data::fromString("rfid:cfg?\r"));
    platform::testing::settle();
    EXPECT_EQ(transport->written(), (std::vector<Data>{Data::fromString("rfid:cfg?\r")}));
    EXPECT_EQ(simulator->configurations.size(), 4u);
}

// The factory builds the three small readers.

class KarvoReaderFactoryInfo : public DeviceInfo {
public:
    explicit KarvoReaderFactoryInfo(DeviceType type)
        : DeviceInfo(DeviceIdentifier::unknown("reader"), type, "reader", "Reader (1)", "1") {}
    // Completes at once with a null transport; the test gives the factory a scripted one itself.
    // Overriding one overload hides the others of that name in the base class, so the using
    // declaration brings them back.
    void makeTransport(TransportCompletion complete) override { complete(std::shared_ptr<Transport>()); }
    using DeviceInfo::makeTransport;
};

TEST(KarvoReaderFactory, BuildsTheDriverOfEachSmallReader) {
    const auto make = [](DeviceType type) {
        return DeviceFactory::createDevice(std::make_shared<KarvoReaderFactoryInfo>(type),
                                           peers::ScriptedTransport::create(), false);
    };
    auto kt1 = make(DeviceType::karvoKT1);
    auto kd5 = make(DeviceType::karvoKD5);
    auto kpx = make(DeviceType::karvoKPX);
    // Stops here if a driver is missing, because the lines below dereference all three pointers.
    ASSERT_TRUE(kt1 && kd5 && kpx);
    EXPECT_NE(std::dynamic_pointer_cast<KarvoKT1Device>(kt1), nullptr);
    // With false as the factory's last argument the KT1 must be the ordinary driver and not the
    // simulator.
    EXPECT_EQ(std::dynamic_pointer_cast<DebugKT1Device>(kt1), nullptr);
    EXPECT_NE(std::dynamic_pointer_cast<KarvoKD5Device>(kd5), nullptr);
    EXPECT_NE(std::dynamic_pointer_cast<KarvoKPXDevice>(kpx), nullptr);
    EXPECT_EQ(kt1->deviceType(), DeviceType::karvoKT1);
    EXPECT_EQ(kd5->deviceType(), DeviceType::karvoKD5);
    EXPECT_EQ(kpx->deviceType(), DeviceType::karvoKPX);
    EXPECT_EQ(description(kpx->deviceType()), "karvo® KPX");
}

}  // namespace
}  // namespace karvo_line_reader_tests
}  // namespace tovo
