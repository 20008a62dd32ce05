/*
 * Drives a device through a scripted transport and checks the whole path of a scan: received bytes
 * are split at the end byte, formatted, queued and handed to the manager on a tick. Other groups
 * cover the stored options and the changes they make to a scan, connecting and disconnecting, and
 * the log lines about dropped bytes. Time stands still until a test moves the manual clock, so the
 * usual order is to push bytes or call the device, drain the main queue, then advance. The test
 * manager records deliveries, filtered scans, notifications and saved options for the checks.
 */
#include "Platform/Dispatch/DispatchTesting.hpp"
#include "Tovo/Peers/Scripted/ScriptedTransport.hpp"
#include "Tovo/Sources/Devices/Device.hpp"
#include "Tovo/Sources/TovoError.hpp"
#include "Tovo/Sources/Util/TovoLog.hpp"
#include "Tovo/Tests/TestManager.hpp"

#include <gtest/gtest.h>

#include <ostream>

#include <functional>
#include <limits>
#include <memory>
#include <string_view>
#include <string>
#include <vector>

namespace tovo {
namespace {

using platform::Data;
using platform::Result;
using platform::Value;
using platform::testing::ManualClockScope;
using platform::testing::runMainQueueUntil;
using peers::ScriptedTransport;

// Members are destroyed from the last to the first, so the fixture lets go of the device before
// the transport, the manager and the clock.
class DeviceTest : public ::testing::Test {
protected:
    std::vector<std::string> deliveredTexts() const {
        std::vector<std::string> texts;
        for (const auto& [scan, device] : managerScope.manager->delivered) {
            // A scan whose bytes did not decode has no text; the marker keeps it apart from a scan
            // with empty text.
            texts.push_back(scan->data().value_or("<none>"));
        }
        return texts;
    }

    // Lets the receive path run, then one queue tick deliver.
    void settle() {
        platform::testing::drainMainQueue();
        clock.advance(0.1);
    }

    Result<void> connectDevice() {
        std::optional<Result<void>> result;
        device->connect([&](Result<void> r) { result = std::move(r); });
        // Half a second of the manual clock covers the waits in the connect sequence; the queue
        // then runs until the completion has been called.
        clock.advance(0.5);
        EXPECT_TRUE(runMainQueueUntil([&] { return result.has_value(); }));
        return result.value_or(std::unexpected(platform::Error("test", 0, "no completion")));
    }

    ManualClockScope clock;
    testing::TestManagerScope managerScope;
    std::shared_ptr<ScriptedTransport> transport = ScriptedTransport::create();
    std::shared_ptr<Device> device = Device::make<Device>("Scanner-1", std::nullopt, transport);
};

// The road of one scan: bytes from the link, frames, formatted scans, the
// post-scan queue and delivery in arrival order on the queue's tick.
TEST_F(DeviceTest, BytesBecomeScansDeliveredInArrivalOrder) {
    // The pushes are cut across the readings: "12" and "3\r\nxy" give "123", then the "xy" left
    // over and "z\r" give "XYZ". The end byte is CR, and the LF after it shows up in no text. The
    // default format turns letters to capitals in the text only, so the tag ID keeps "abc".
    transport->push(Data::fromString("abc\r\n"));
    transport->push(Data::fromString("12"));
    transport->push(Data::fromString("3\r\nxy"));
    transport->push(Data::fromString("z\r"));
    platform::testing::drainMainQueue();
    EXPECT_TRUE(managerScope.manager->delivered.empty());  // nothing before the tick
    clock.advance(0.1);
    EXPECT_EQ(deliveredTexts(), (std::vector<std::string>{"ABC", "123", "XYZ"}));
    const auto& first = managerScope.manager->delivered.front();
    EXPECT_EQ(first.first->tagID(), Data::fromString("abc"));
    EXPECT_EQ(first.first->tagType(), TagType::barcode);
    EXPECT_EQ(first.second, device);
    EXPECT_EQ(device->currentTag, managerScope.manager->delivered.back().first);
    EXPECT_TRUE(transport->receivedData().empty());
    EXPECT_EQ(managerScope.manager->queue->scansCounter(), 3);
}

TEST_F(DeviceTest, ScansOfTwoDevicesKeepTheirPostingOrder) {
    auto otherTransport = ScriptedTransport::create();
    auto other = Device::make<Device>("Scanner-2", std::nullopt, otherTransport);
    transport->push(Data::fromString("A1\r"));
    // Both devices post to the manager's one queue. Draining after each push fixes the order of
    // posting as A1, B1, A2, and the single tick below must keep it rather than group the scans by
    // device.
    platform::testing::drainMainQueue();
    otherTransport->push(Data::fromString("B1\r"));
    platform::testing::drainMainQueue();
    transport->push(Data::fromString("A2\r"));
    platform::testing::drainMainQueue();
    EXPECT_TRUE(managerScope.manager->delivered.empty());
    clock.advance(0.1);
    EXPECT_EQ(deliveredTexts(), (std::vector<std::string>{"A1", "B1", "A2"}));
    EXPECT_EQ(managerScope.manager->delivered[1].second, other);
}

TEST_F(DeviceTest, IncompleteFrameStaysInTheBuffer) {
    transport->push(Data::fromString("12"));
    settle();
    EXPECT_TRUE(managerScope.manager->delivered.empty());
    EXPECT_EQ(transport->receivedData(), Data::fromString("12"));
}

TEST_F(DeviceTest, UndecodableBytesStillMakeAScan) {
    // FF FE is not valid UTF-8, the default encoding, so the scan has no text. It is delivered all
    // the same, with the two raw bytes as its tag ID; the end byte is not part of it.
    transport->push(Data{0xFF, 0xFE, 0x0D});
    settle();
    ASSERT_EQ(managerScope.manager->delivered.size(), 1u);
    const auto& scan = managerScope.manager->delivered.front().first;
    EXPECT_FALSE(scan->data().has_value());
    EXPECT_EQ(scan->tagID(), (Data{0xFF, 0xFE}));
}

TEST_F(DeviceTest, OtherEncodingAndFormat) {
    device->dataEncoding = TextEncoding(TextEncoding::isoLatin1);
    device->scanDataPostFormat = ScanDataFormat::unchanged;
    // E9 is é in Latin-1 and would not decode by itself as UTF-8; the unchanged format leaves the
    // small a as it is.
    transport->push(Data{'a', 0xE9, 0x0D});
    settle();
    EXPECT_EQ(deliveredTexts(), (std::vector<std::string>{"a\u00e9"}));
}

// A run past the cap is never posted, in part or glued to the reading after
// it: it goes whole up to its end byte, with one line giving its length, and
// the next frame is the reading.
TEST_F(DeviceTest, ARunPastTheCapIsDroppedWholeUpToItsEndByte) {
    std::vector<std::string> lines;
    setLogObserver([&](std::string_view line) {
        if (line.find("without end byte") != std::string_view::npos) lines.emplace_back(line);
    });
    // The first chunk fills the limit exactly and is still kept; ten more bytes go over it and
    // empty the buffer. The run is not over, though: "abc\r" belongs to it too, which makes
    // 1048576 + 10 + 4 = 1048590 bytes with the end byte. F1 behind it is an ordinary frame that
    // waits for its own CR.
    Data chunk(std::vector<uint8_t>(Device::receiveBufferLimit, 'x'));
    transport->push(chunk);
    settle();
    transport->push(Data::fromString("0123456789"));
    settle();
    EXPECT_TRUE(transport->receivedData().empty());
    transport->push(Data::fromString("abc\rF1"));
    settle();
    transport->push(Data::fromString("\r"));
    settle();
    setLogObserver(nullptr);
    EXPECT_EQ(deliveredTexts(), std::vector<std::string>{"F1"});
    EXPECT_EQ(lines, std::vector<std::string>{"[tovo] receive buffer over 1048576 bytes without end byte, dropped "
                                              "the run of 1048590 bytes whole"});
    EXPECT_TRUE(transport->receivedData().empty());
}

// The receive path remembers how far it searched for the end byte; any change
// of the buffer or of the end byte must start the search over.
TEST_F(DeviceTest, ANewEndByteFindsItInBytesAlreadySearched) {
    transport->push(Data::fromString("12\n"));
    settle();
    EXPECT_TRUE(managerScope.manager->delivered.empty());
    // All three bytes were searched for CR. With LF as the new end byte the match lies at index 2,
    // before the point the search had reached, so going on from index 3 would miss it.
    device->endFlag = 0x0A;
    transport->push(Data::fromString("3"));
    settle();
    EXPECT_EQ(deliveredTexts(), (std::vector<std::string>{"12"}));
    EXPECT_EQ(transport->receivedData(), Data::fromString("3"));
}

TEST_F(DeviceTest, AReplacedBufferIsSearchedFromItsStart) {
    transport->push(Data::fromString("abcd"));
    settle();
    // After the next push the new buffer is x, CR, y, z: four bytes, just as many as were searched
    // in the old one. Its length does not show the change, and a search that went on from index 4
    // would miss the CR at index 1.
    transport->setReceivedData(Data::fromString("x\ry"));
    transport->push(Data::fromString("z"));
    settle();
    EXPECT_EQ(deliveredTexts(), (std::vector<std::string>{"X"}));
    EXPECT_EQ(transport->receivedData(), Data::fromString("yz"));
}

TEST_F(DeviceTest, LinesAboutAPendingBufferQuoteItsFirstBytesAndItsSize) {
    std::vector<std::string> lines;
    setLogObserver([&](std::string_view line) {
        if (line.starts_with("[tovo] [split]") || line.starts_with("[tovo] rest of buffer")) lines.emplace_back(line);
    });
    // A buffer of exactly the limit is pending, not dropped, so it is quoted on its way in and out
    // and as the rest.
    transport->push(Data(std::vector<uint8_t>(Device::receiveBufferLimit, 'x')));
    settle();
    setLogObserver(nullptr);
    const std::string shown(logQuoteLimit, 'x');
    EXPECT_EQ(lines, (std::vector<std::string>{"[tovo] [split] in: " + shown + "\u2026 (1048576 bytes)",
                                               "[tovo] [split] out: " + shown + "\u2026 (1048576 bytes)",
                                               "[tovo] rest of buffer: " + shown + "\u2026 (1048576 bytes)"}));
}

struct QuoteCase {
    const char* name;
    size_t size;
    std::string expectedEnd;
};

// GoogleTest finds this function by its name and prints the case with it; without it a failure
// would show the bytes of the struct.
void PrintTo(const QuoteCase& c, std::ostream* os) { *os << c.name; }

class LogQuoteTest : public ::testing::TestWithParam<QuoteCase> {};

TEST_P(LogQuoteTest, ShowsAtMostTheFirstBytes) {
    const auto text = logQuote(Data(std::vector<uint8_t>(GetParam().size, 0x0D)));
    EXPECT_TRUE(text.ends_with(GetParam().expectedEnd)) << text.substr(text.size() > 40 ? text.size() - 40 : 0);
    EXPECT_EQ(text.find("[0D]"), 0u == GetParam().size ? std::string::npos : 0u);
    // A CR is shown as the four characters [0D], so the quoted bytes can take four times the
    // limit; 32 more leave room for the ellipsis and the count, which take 19 bytes for 1048576.
    EXPECT_LE(text.size(), 4 * logQuoteLimit + 32);
}

INSTANTIATE_TEST_SUITE_P(
    Table, LogQuoteTest,
    ::testing::Values(QuoteCase{"EmptyStaysEmpty", 0, ""}, QuoteCase{"ExactlyTheLimitIsWhole", 512, "[0D][0D]"},
                      QuoteCase{"OneMoreGetsTheCount", 513, "[0D]\u2026 (513 bytes)"},
                      QuoteCase{"AMebibyteGetsTheCount", 1 << 20, "[0D]\u2026 (1048576 bytes)"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LogQuoteText, CutsBeforeAWholeCharacter) {
    // The first é takes bytes 511 and 512, so a cut after 512 bytes would split it. The text is
    // cut at 511 instead, and the count still gives the whole size: 511 + 2 + 2 = 515.
    std::string text(511, 'a');
    text += "\u00e9\u00e9";  // the first é straddles the limit
    EXPECT_EQ(logQuoteText(text), std::string(511, 'a') + "\u2026 (515 bytes)");
    EXPECT_EQ(logQuoteText("short"), "short");
}

// Options stored by an older or damaged settings file, restored into a device
// that then reads a barcode: the counts are clamped, each bad one is logged
// once, and the scan is formatted with the clamped values.
struct StoredOptionsCase {
    const char* name;
    Value::Dictionary stored;
    // A predicate, since one case expects a text of 1048576 bytes and checks just its size and its
    // end.
    std::function<bool(const std::string&)> scanIsClamped;
    // In the order in which the lines are logged: fixedSymbolsCount comes before the clips, though
    // a case may list it last.
    std::vector<std::string> reportedKeys;
};

void PrintTo(const StoredOptionsCase& c, std::ostream* os) { *os << c.name; }

class StoredOptionsTest : public DeviceTest, public ::testing::WithParamInterface<StoredOptionsCase> {};

TEST_P(StoredOptionsTest, AreClampedLoggedOnceAndStillFormatTheScan) {
    std::vector<std::string> lines;
    setLogObserver([&](std::string_view line) {
        if (line.find("out of range") != std::string_view::npos) lines.emplace_back(line);
    });
    device->setOptions(GetParam().stored);
    transport->push(Data::fromString("0123456789012345\r"));
    settle();
    // Restoring what the device now stores reports nothing more.
    Device::make<Device>("copy", std::nullopt, nullptr)->setOptions(device->options());
    setLogObserver(nullptr);

    ASSERT_EQ(managerScope.manager->delivered.size(), 1u);
    const std::string text = managerScope.manager->delivered.front().first->data().value_or("<none>");
    EXPECT_TRUE(GetParam().scanIsClamped(text)) << text.substr(0, 64) << " (" << text.size() << " bytes)";
    ASSERT_EQ(lines.size(), GetParam().reportedKeys.size());
    for (size_t i = 0; i < lines.size(); ++i) {
        EXPECT_TRUE(lines[i].starts_with("[tovo] option " + GetParam().reportedKeys[i] + " ")) << lines[i];
    }
    for (const char* key : {"clipAtStart", "clipAtEnd", "fixedSymbolsCount"}) {
        // A value that is no integer turns into -1 and fails the first check. The stored counts
        // themselves must be in range, not just their effect on the scan.
        const auto value = device->options().at(key).asInt().value_or(-1);
        EXPECT_GE(value, 0) << key;
        EXPECT_LE(value, static_cast<int64_t>(Device::receiveBufferLimit)) << key;
    }
}

constexpr int64_t int64Max = std::numeric_limits<int64_t>::max();

// Every case reads the same sixteen digits. A negative count becomes 0: -10 at the start and 13 at
// the end leave 16 - 13 = 3 digits, 012. A count above the limit becomes 1048576, more than the
// sixteen there are, so a clip of that size leaves an empty text; the real number 1e300 goes the
// same way. Clips of 2 and 3 are in range, leave eleven digits and log nothing.
INSTANTIATE_TEST_SUITE_P(
    Table, StoredOptionsTest,
    ::testing::Values(
        StoredOptionsCase{"NegativeClipAtStartWithClipAtEnd13",
                          {{"clipEnabled", Value(true)}, {"clipAtStart", Value(-10)}, {"clipAtEnd", Value(13)}},
                          [](const std::string& text) { return text == "012"; },
                          {"clipAtStart"}},
        StoredOptionsCase{"FixedLengthOf2To62",
                          {{"fixedSymbolsEnabled", Value(true)}, {"fixedSymbolsCount", Value(int64_t{1} << 62)}},
                          [](const std::string& text) {
                              // 2^62 is cut down to 1048576, so 1048560 zeros go in front of the
                              // sixteen digits. The first digit is itself a 0, so the compared end
                              // is three padding zeros and the whole scan.
                              return text.size() == Device::receiveBufferLimit && text.ends_with("0000123456789012345");
                          },
                          {"fixedSymbolsCount"}},
        StoredOptionsCase{"ClipAtStartInt64Max",
                          {{"clipEnabled", Value(true)}, {"clipAtStart", Value(int64Max)}, {"clipAtEnd", Value(1)}},
                          [](const std::string& text) { return text.empty(); },
                          {"clipAtStart"}},
        StoredOptionsCase{"BothClipsInt64Max",
                          {{"clipEnabled", Value(true)}, {"clipAtStart", Value(int64Max)}, {"clipAtEnd", Value(int64Max)}},
                          [](const std::string& text) { return text.empty(); },
                          {"clipAtStart", "clipAtEnd"}},
        StoredOptionsCase{"HugeRealClipAtEnd",
                          {{"clipEnabled", Value(true)}, {"clipAtEnd", Value(1e300)}},
                          [](const std::string& text) { return text.empty(); },
                          {"clipAtEnd"}},
        StoredOptionsCase{"NegativeCountsClipNothing",
                          {{"clipEnabled", Value(true)}, {"clipAtStart", Value(-5)}, {"clipAtEnd", Value(int64_t{-1} << 62)},
                           {"fixedSymbolsEnabled", Value(true)}, {"fixedSymbolsCount", Value(-3)}},
                          [](const std::string& text) { return text == "0123456789012345"; },
                          {"fixedSymbolsCount", "clipAtStart", "clipAtEnd"}},
        StoredOptionsCase{"CountsInRangeAreKeptSilently",
                          {{"clipEnabled", Value(true)}, {"clipAtStart", Value(2)}, {"clipAtEnd", Value(3)}},
                          [](const std::string& text) { return text == "23456789012"; },
                          {}}),
    [](const auto& info) { return std::string(info.param.name); });

// Counts set directly on the fields (not through the options) are bounded
// where they are used.
TEST_F(DeviceTest, OutOfRangeFieldsAreBoundedWhenTheScanIsFormatted) {
    // The sum of these two does not fit in int64_t, so each clip has to be bounded before they are
    // combined. Each then covers all three characters and the text is empty.
    device->clipEnabled = true;
    device->clipAtStart = std::numeric_limits<int64_t>::max();
    device->clipAtEnd = std::numeric_limits<int64_t>::max();
    auto scan = Scan::withBarcode("123");
    device->update(*scan);
    EXPECT_EQ(scan->data(), "");
    // A negative clip counts as 0, so just the 1 at the end takes effect: 123 becomes 12. A new
    // scan is needed because update() has changed the old one in place.
    device->clipAtStart = -10;
    device->clipAtEnd = 1;
    scan = Scan::withBarcode("123");
    device->update(*scan);
    EXPECT_EQ(scan->data(), "12");
}

struct ModificationCase {
    const char* name;
    std::function<void(Device&)> configure;
    std::string input;
    std::string expected;
};

void PrintTo(const ModificationCase& c, std::ostream* os) { *os << c.name; }

class ModificationTest : public ::testing::TestWithParam<ModificationCase> {
protected:
    ManualClockScope clock;
    testing::TestManagerScope managerScope;
};

TEST_P(ModificationTest, ChangesTheScanData) {
    auto device = Device::make<Device>("d", std::nullopt, nullptr);
    GetParam().configure(*device);
    auto scan = Scan::withBarcode(GetParam().input);
    device->update(*scan);
    EXPECT_EQ(scan->data(), GetParam().expected);
}

// Padding 7 to three symbols gives 007 and the affixes come after it, P007S, so they do not count
// towards the fixed length. Clips count characters, not bytes: a clip of 1 takes both bytes of é.
// Zeros stay when there is nothing else, and an empty text gets no prefix. With clipCsn off the
// scan data is left alone. In LeadingNul the literal is split because \005 would be read as one
// octal escape, and the length 4 is given because a plain C string would end at the first NUL.
INSTANTIATE_TEST_SUITE_P(
    Table, ModificationTest,
    ::testing::Values(
        ModificationCase{"Clip", [](Device& d) { d.clipEnabled = true; d.clipAtStart = 2; d.clipAtEnd = 1; }, "123456", "345"},
        ModificationCase{"ClipAll", [](Device& d) { d.clipEnabled = true; d.clipAtStart = 3; d.clipAtEnd = 3; }, "123456", ""},
        ModificationCase{"ClipOff", [](Device& d) { d.clipAtStart = 2; }, "123456", "123456"},
        ModificationCase{"ClipCharacters", [](Device& d) { d.clipEnabled = true; d.clipAtStart = 1; }, "\u00e9e\u0301x", "e\u0301x"},
        ModificationCase{"LeadingZeros", [](Device& d) { d.clipLeadingZeros = true; }, "000123", "123"},
        ModificationCase{"LeadingNul", [](Device& d) { d.clipLeadingZeros = true; }, std::string("\0\0" "05", 4), "5"},
        ModificationCase{"AllZeros", [](Device& d) { d.clipLeadingZeros = true; }, "0000", "0000"},
        ModificationCase{"Fixed", [](Device& d) { d.fixedSymbolsEnabled = true; d.fixedSymbolsCount = 6; }, "123", "000123"},
        ModificationCase{"FixedLonger", [](Device& d) { d.fixedSymbolsEnabled = true; d.fixedSymbolsCount = 6; }, "1234567", "1234567"},
        ModificationCase{"PrefixPostfix", [](Device& d) { d.scanPrefix = "P"; d.scanPostfix = "S"; }, "7", "P7S"},
        ModificationCase{"AffixesLast", [](Device& d) { d.scanPrefix = "P"; d.scanPostfix = "S"; d.fixedSymbolsEnabled = true; d.fixedSymbolsCount = 3; }, "7", "P007S"},
        ModificationCase{"EmptyStaysEmpty", [](Device& d) { d.scanPrefix = "P"; }, "", ""},
        ModificationCase{"CsnOff", [](Device& d) { d.clipCsn = false; d.scanPrefix = "P"; }, "7", "7"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DeviceTest, ModificationsReachTidAndUserdataOnlyWhenAsked) {
    device->scanPrefix = ">";
    auto scan = Scan::withBarcode("b");
    scan->setTid("t");
    scan->setUserdata("u");
    // The same scan is updated twice. The first time clipTid is off and the tid stays t though the
    // prefix is set; the second time it gets the prefix once.
    device->update(*scan);
    EXPECT_EQ(scan->tid(), "t");
    device->clipTid = true;
    device->clipUserdata = true;
    device->update(*scan);
    EXPECT_EQ(scan->tid(), ">t");
    EXPECT_EQ(scan->userdata(), ">u");
}

TEST_F(DeviceTest, ClipNdefTextKeepsOtherRecords) {
    device->clipNdefText = true;
    device->scanPrefix = "#";
    auto scan = Scan::withRecords({NDEFRecord::uri(0x04, "x.org"), *NDEFRecord::text("hi", NDEFRecord::TextEncoding::utf16, "de")});
    device->update(*scan);
    ASSERT_EQ(scan->ndef()->records.size(), 2u);
    EXPECT_EQ(scan->ndef()->records[0].urlFromPayload(), "https://x.org");
    EXPECT_EQ(scan->ndef()->records[1].textFromPayload(), "#hi");
    EXPECT_EQ(scan->ndef()->records[1].languageFromPayload(), "de");
}

TEST_F(DeviceTest, TriggerOnlyDeviceReportsUntriggeredScansAsFiltered) {
    device->postScanTriggerOnly = true;
    device->scanPrefix = "P";
    auto untriggered = Scan::withBarcode("1");
    // The second argument says whether the scan was triggered. An untriggered one is neither
    // delivered nor changed, even after a tick; the manager gets it as filtered, with one
    // notification, and it still becomes the device's current tag.
    device->post(untriggered, false);
    settle();
    ASSERT_EQ(managerScope.manager->filtered.size(), 1u);
    EXPECT_EQ(untriggered->data(), "1");  // not modified
    EXPECT_EQ(managerScope.manager->notifications, (std::vector<std::string>{"FilteredScan"}));
    EXPECT_TRUE(managerScope.manager->delivered.empty());
    EXPECT_EQ(device->currentTag, untriggered);
    auto triggered = Scan::withBarcode("2");
    device->post(triggered, true);
    settle();
    EXPECT_EQ(deliveredTexts(), (std::vector<std::string>{"P2"}));
}

TEST_F(DeviceTest, StopSendingScansSilencesTheFilteredReport) {
    managerScope.manager->stopSending = true;
    device->postScanTriggerOnly = true;
    device->post(Scan::withBarcode("1"), false);
    EXPECT_TRUE(managerScope.manager->filtered.empty());
    EXPECT_TRUE(managerScope.manager->notifications.empty());
}

TEST_F(DeviceTest, NewDeviceDefaults) {
    EXPECT_EQ(device->state(), ConnectionState::disconnected);
    EXPECT_EQ(device->endFlag, 0x0D);
    EXPECT_FALSE(device->startFlag.has_value());
    EXPECT_EQ(device->scanDataPostFormat, ScanDataFormat::hex);
    EXPECT_EQ(device->dataEncoding, TextEncoding(TextEncoding::utf8));
    EXPECT_TRUE(device->clipCsn);
    EXPECT_FALSE(device->clipTid || device->clipUserdata || device->clipNdefText || device->clipLeadingZeros);
    EXPECT_TRUE(device->shouldParseForScans());
    EXPECT_EQ(device->name(), "Scanner-1");
    // Before the first connect the date lies far in the future, beyond the year 3800.
    // ConnectRunsTheSequence uses the same bound to see that connecting has set an earlier one.
    EXPECT_GT(device->connectionDate.timeIntervalSince1970(), 6.0e10);
    EXPECT_EQ(device->batteryPercentage(), -1);
    EXPECT_TRUE(device->canTriggerReading(TriggerReadType::barcode));
    EXPECT_FALSE(device->canTriggerReading(TriggerReadType::rfid));
    EXPECT_EQ(device->options().size(), 22u);  // 19 fixed, trigger, encoding, transport options
    EXPECT_EQ(Device::make<Device>("d", std::nullopt, nullptr)->options().size(), 21u);
    EXPECT_EQ(Device::make<Device>("d", std::string("Shown"), nullptr)->name(), "Shown");
}

TEST_F(DeviceTest, OptionsRoundTripAndSkipBadValues) {
    device->clipEnabled = true;
    device->clipAtStart = 2;
    device->scanPrefix = "<";
    device->startFlag = 0x02;
    device->scanDataPostFormat = ScanDataFormat::ascii;
    device->triggerCommand = std::make_shared<TriggerCommand>("T", true, false);
    device->dataEncoding = TextEncoding(TextEncoding::windowsCP1252);
    const auto options = device->options();
    auto copy = Device::make<Device>("other", std::nullopt, nullptr);
    copy->setOptions(options);
    EXPECT_TRUE(copy->clipEnabled);
    EXPECT_EQ(copy->clipAtStart, 2);
    EXPECT_EQ(copy->scanPrefix, "<");
    EXPECT_EQ(copy->startFlag, uint8_t{0x02});
    EXPECT_EQ(copy->scanDataPostFormat, ScanDataFormat::ascii);
    EXPECT_EQ(copy->dataEncoding, TextEncoding(TextEncoding::windowsCP1252));
    // The copy builds its own command from the stored value, so the two are equal but not the same
    // object.
    EXPECT_NE(copy->triggerCommand, device->triggerCommand);
    EXPECT_TRUE(copy->triggerCommand->isEqual(*device->triggerCommand));

    // Bad values do not all end alike. A start flag of -1, an empty command and a clip given as
    // text are skipped and leave the fields as they were, while the unknown format 99 sets the
    // format back to hex, the default, and does not keep the ascii it had.
    copy->setOptions({{"startFlag", Value(-1)}, {"scanDataPostFormat", Value(99)}, {"triggerCommand", Value("")},
                      {"clipAtEnd", Value("3")}});
    EXPECT_EQ(copy->startFlag, uint8_t{0x02});
    EXPECT_EQ(copy->scanDataPostFormat, ScanDataFormat::hex);
    EXPECT_EQ(copy->triggerCommand->command, "T");
    EXPECT_EQ(copy->clipAtEnd, 0);
    // Text that cannot be parsed is not skipped: it gives a new command with no text and appendCR
    // set, and a device with an empty command can trigger neither type of reading.
    copy->setOptions({{"triggerCommand", Value("{broken")}});
    EXPECT_EQ(copy->triggerCommand->command, "");
    EXPECT_TRUE(copy->triggerCommand->appendCR);
    EXPECT_FALSE(copy->canTriggerReading(TriggerReadType::barcode));
    EXPECT_FALSE(copy->canTriggerReading(TriggerReadType::rfid));
}

TEST_F(DeviceTest, EveryDirtyAssignmentNotifies) {
    device->setDirty(false);
    // The value has not changed, yet this notifies again: the setter does not compare. With
    // stopSending on, the flag is still stored but nothing is sent.
    device->setDirty(false);
    EXPECT_EQ(managerScope.manager->optionsUpdates, 2);
    EXPECT_EQ(managerScope.manager->notifications,
              (std::vector<std::string>{"DeviceOptionsUpdated", "DeviceOptionsUpdated"}));
    managerScope.manager->stopSending = true;
    device->setDirty(true);
    EXPECT_EQ(managerScope.manager->optionsUpdates, 2);
    EXPECT_TRUE(device->isDirty());
}

TEST_F(DeviceTest, ConnectRunsTheSequence) {
    const auto result = connectDevice();
    EXPECT_TRUE(result.has_value());
    EXPECT_EQ(device->state(), ConnectionState::connected);
    EXPECT_EQ(transport->setupCount(), 1);
    EXPECT_EQ(managerScope.manager->savedOptions, 1);
    EXPECT_LT(device->connectionDate.timeIntervalSince1970(), 6.0e10);
    // A second connect does not start the sequence again.
    std::optional<Result<void>> again;
    device->connect([&](Result<void> r) { again = r; });
    // The second call is answered inside connect() itself, before the queue runs. The extra second
    // below gives a sequence started again time to show in the setup count.
    ASSERT_TRUE(again.has_value());
    EXPECT_TRUE(again->has_value());
    clock.advance(1.0);
    EXPECT_EQ(transport->setupCount(), 1);
}

TEST_F(DeviceTest, AwaitableConnectResumesOrThrows) {
    auto task = device->connect();
    task.start();
    clock.advance(0.5);
    ASSERT_TRUE(runMainQueueUntil([&] { return task.isDone(); }));
    EXPECT_NO_THROW(task.result());
    EXPECT_EQ(device->state(), ConnectionState::connected);

    auto bare = Device::make<Device>("b", std::nullopt, nullptr);
    auto failing = bare->connect();
    failing.start();
    ASSERT_TRUE(runMainQueueUntil([&] { return failing.isDone(); }));
    try {
        failing.result();
        ADD_FAILURE() << "no error thrown";
    } catch (const platform::Error& error) {
        EXPECT_EQ(error.message(), "Transport not created");
    }
}

TEST_F(DeviceTest, ConnectWithoutDefaultsSavesOptionsOnce) {
    // Saving does not depend on the defaults: with them and without them a connect saves the
    // options once.
    managerScope.manager->applyDefaults = false;
    EXPECT_TRUE(connectDevice().has_value());
    EXPECT_EQ(managerScope.manager->savedOptions, 1);
    EXPECT_EQ(device->state(), ConnectionState::connected);
}

TEST_F(DeviceTest, FailedTransportPreparationStillSetsUp) {
    // A failed setup of the transport does not end the connect; a failed setup() of the device
    // itself does, as the test with FailingSetupDevice shows.
    transport->setSetupResult(std::unexpected(TovoError::deviceSetupCommandTimeout().error()));
    EXPECT_TRUE(connectDevice().has_value());
    EXPECT_EQ(device->state(), ConnectionState::connected);
}

class FailingSetupDevice : public Device {
public:
    using Device::Device;
    void setup(Completion complete) override { complete(std::unexpected(TovoError::deviceWasTurnedOff().error())); }
};

TEST_F(DeviceTest, FailedSetupDisconnectsAndReportsItsError) {
    auto failing = Device::make<FailingSetupDevice>("f", std::nullopt, transport);
    std::optional<Result<void>> result;
    failing->connect([&](Result<void> r) { result = r; });
    clock.advance(0.5);
    ASSERT_TRUE(runMainQueueUntil([&] { return result.has_value(); }));
    ASSERT_FALSE(result->has_value());
    EXPECT_TRUE(TovoError::is(result->error(), TovoErrorCode::deviceWasTurnedOff));
    EXPECT_EQ(failing->state(), ConnectionState::disconnected);
    // A failed connect also drops the transport. With it gone, type and identifier fall back to
    // unknown, and the identifier is made from the device name.
    EXPECT_EQ(failing->transport(), nullptr);
    EXPECT_EQ(failing->transportType(), DeviceTransportType::unknown);
    EXPECT_EQ(failing->identifier(), DeviceIdentifier::unknown("f"));
}

TEST_F(DeviceTest, ConnectWithoutTransportFailsAtOnce) {
    auto bare = Device::make<Device>("b", std::nullopt, nullptr);
    std::optional<Result<void>> result;
    bare->connect([&](Result<void> r) { result = r; });
    ASSERT_TRUE(result.has_value());
    ASSERT_FALSE(result->has_value());
    EXPECT_EQ(result->error().message(), "Transport not created");
    EXPECT_EQ(result->error().code(), 1014);
}

// A device whose transport goes away while it connects answers the caller.
TEST_F(DeviceTest, TransportGoneDuringConnectCompletesWithError) {
    std::optional<Result<void>> connectResult;
    device->connect([&](Result<void> r) { connectResult = r; });
    std::optional<Result<void>> disconnectResult;
    // The clock has not moved since connect() was called, so the sequence is still under way and
    // finds the transport gone when it goes on. Both callbacks must be answered, the connect with
    // an error, and the manager hears of one disconnect.
    device->disconnect([&](Result<void> r) { disconnectResult = r; });
    clock.advance(0.5);
    ASSERT_TRUE(runMainQueueUntil([&] { return connectResult.has_value() && disconnectResult.has_value(); }));
    ASSERT_FALSE(connectResult->has_value());
    EXPECT_TRUE(TovoError::is(connectResult->error(), TovoErrorCode::deviceNotConnected));
    EXPECT_EQ(managerScope.manager->disconnects, 1);
}

TEST_F(DeviceTest, DisconnectDropsTheTransportAndAnswersASecondCall) {
    ASSERT_TRUE(connectDevice().has_value());
    std::optional<Result<void>> first;
    device->disconnect([&](Result<void> r) { first = r; });
    ASSERT_TRUE(runMainQueueUntil([&] { return first.has_value(); }));
    EXPECT_TRUE(first->has_value());
    EXPECT_EQ(device->state(), ConnectionState::disconnected);
    EXPECT_EQ(device->transport(), nullptr);
    std::optional<Result<void>> second;
    device->disconnect([&](Result<void> r) { second = r; });
    ASSERT_TRUE(second.has_value());
    EXPECT_TRUE(TovoError::is(second->error(), TovoErrorCode::deviceNotConnected));
}

TEST_F(DeviceTest, CancelConnectionKeepsTheTransport) {
    transport->setLink(DeviceTransportType::serial, DeviceIdentifier::serial("/dev/ttyUSB0"));
    device->cancelConnection();
    EXPECT_EQ(device->state(), ConnectionState::disconnected);
    // The type is still serial; had the transport been dropped, as disconnect() does, it would be
    // unknown.
    EXPECT_EQ(device->transportType(), DeviceTransportType::serial);
    EXPECT_EQ(managerScope.manager->disconnects, 1);
}

// The lines that tell of dropped bytes, while the watch lives.
class DroppedLines {
public:
    DroppedLines() {
        // The observer holds the list through its own shared pointer and not through this object,
        // so the list lives as long as either needs it. lines_ has its initial value before this
        // body runs, so the copy taken here is not null.
        setLogObserver([lines = lines_](std::string_view line) {
            if (line.find("dropped") != std::string_view::npos) {
                lines->emplace_back(line);
            }
        });
    }
    ~DroppedLines() { setLogObserver(nullptr); }
    // The destructor removes the observer, so the end of a copy would stop the watch of the
    // original.
    DroppedLines(const DroppedLines&) = delete;
    DroppedLines& operator=(const DroppedLines&) = delete;
    const std::vector<std::string>& lines() const { return *lines_; }

private:
    std::shared_ptr<std::vector<std::string>> lines_ = std::make_shared<std::vector<std::string>>();
};

// Bytes that came while the device connected are no scan: the end of the
// connect drops them, with or without the default options, and says so.
class ConnectEndTest : public DeviceTest, public ::testing::WithParamInterface<bool> {};

TEST_P(ConnectEndTest, DropsTheBytesThatCameBeforeWithALine) {
    managerScope.manager->applyDefaults = GetParam();
    const DroppedLines dropped;
    // No end byte, so the two bytes wait in the buffer; left there, they would stand in front of
    // the first reading after the connect.
    transport->push(Data::fromString("ab"));
    platform::testing::drainMainQueue();
    ASSERT_TRUE(connectDevice().has_value());
    EXPECT_TRUE(transport->receivedData().empty());
    EXPECT_EQ(dropped.lines(),
              std::vector<std::string>{"[tovo] dropped 2 received bytes that came before the end of connect"});
}

INSTANTIATE_TEST_SUITE_P(DefaultOptions, ConnectEndTest, ::testing::Bool(),
                         [](const auto& info) { return std::string(info.param ? "applied" : "notApplied"); });

// A scanner set to the wrong end flag leaves its barcodes waiting: a
// cancelled connection tells them once, as a disconnect after it finds none.
TEST_F(DeviceTest, BytesWaitingForTheEndFlagAreToldOnceWhenTheConnectionIsCancelled) {
    device->endFlag = 0x0A;
    const DroppedLines dropped;
    // CR is not the end byte here, so all five bytes wait, the CR included.
    transport->push(Data::fromString("4711\r"));
    settle();
    device->cancelConnection();
    device->disconnect(nullptr);
    platform::testing::drainMainQueue();
    EXPECT_TRUE(managerScope.manager->delivered.empty());
    EXPECT_EQ(dropped.lines(),
              std::vector<std::string>{"[tovo] dropped 5 received bytes that wait for end byte LF as the link ends"});
}

// A disconnect that comes before the delivery of the last arrival has run
// still posts the whole readings it brought; only the unended rest is told.
TEST_F(DeviceTest, ADisconnectBeforeTheLastDeliveryPostsItsWholeReadings) {
    // Set directly, with no connect sequence, so that no end of a connect drops the bytes.
    device->setState(ConnectionState::connected);
    const DroppedLines dropped;
    // Taken in by the link; its delivery is queued on the main queue, behind
    // the disconnect.
    transport->receive(Data::fromString("4711\r0815\r08"));
    // The arrival holds two whole readings, 4711 and 0815, and the unended 08, which gives the 2
    // bytes of the log line.
    device->disconnect(nullptr);
    settle();
    platform::testing::drainMainQueue();
    EXPECT_EQ(deliveredTexts(), (std::vector<std::string>{"4711", "0815"}));
    EXPECT_EQ(dropped.lines(),
              std::vector<std::string>{"[tovo] dropped 2 received bytes that wait for end byte CR as the link ends"});
}

TEST_F(DeviceTest, DevicesOnTheSamePortAreEqual) {
    transport->setLink(DeviceTransportType::serial, DeviceIdentifier::serial("/dev/ttyUSB0"));
    auto otherTransport = ScriptedTransport::create();
    otherTransport->setLink(DeviceTransportType::serial, DeviceIdentifier::serial("/dev/ttyUSB0"));
    auto other = Device::make<Device>("Other", std::nullopt, otherTransport);
    // Equality goes by the link: the names differ, the serial port is the same.
    EXPECT_TRUE(*device == *other);
    EXPECT_TRUE(device->supportsSerialPortOptions());
}

TEST_F(DeviceTest, UnsupportedOperationsFailWithTheirMessages) {
    std::vector<std::string> messages;
    // Takes results of different value types. It reads error() without asking first, so it fits
    // only calls that fail; the messages are compared at once, so the callbacks have to run inside
    // the calls.
    auto record = [&](const auto& result) { messages.push_back(result.error().message()); };
    device->readEPC(ScanDataFormat::hex, record);
    device->readTagID(ScanDataFormat::hex, record);
    device->readUserdata(ScanDataFormat::hex, 0, 4, record);
    device->write(std::string("E2"), record);
    device->write(std::string("AA"), ScanDataFormat::ascii, 0, record);
    device->write(NDEFMessage::create(), record);
    EXPECT_EQ(messages, (std::vector<std::string>{
                            " EPC reading not supported by Unknown", " Tag ID reading not supported by Unknown",
                            " Userdata reading not supported by Unknown", " EPC writing not supported by Unknown",
                            " Userdata ASCII writing not supported by Unknown", " NDEF writing not supported by Unknown"}));
}

TEST_F(DeviceTest, ConstantModeNeedsSupport) {
    std::optional<Result<void>> result;
    device->enableConstantMode(true, [&](Result<void> r) { result = r; });
    // The missing connection is reported first; the lack of support shows only after connecting.
    EXPECT_TRUE(TovoError::is(result->error(), TovoErrorCode::deviceNotConnected));
    ASSERT_TRUE(connectDevice().has_value());
    device->enableConstantMode(true, [&](Result<void> r) { result = r; });
    EXPECT_EQ(result->error().message(), " Scanner-1 doesn't support read constant mode");
}

class ConstantReadDevice : public Device {
public:
    using Device::Device;
    bool supportsConstantReadMode() const override { return true; }
};

TEST_F(DeviceTest, ConstantModeTriggersEveryPointEightSeconds) {
    auto reader = Device::make<ConstantReadDevice>("r", std::nullopt, transport);
    reader->triggerCommand = std::make_shared<TriggerCommand>("T", true, false);
    reader->setState(ConnectionState::connected);
    std::optional<Result<void>> result;
    reader->enableConstantMode(true, [&](Result<void> r) { result = r; });
    ASSERT_TRUE(result->has_value());
    EXPECT_TRUE(reader->isConstantModeEnabled());
    // The clock moves one period at a time, and the queue runs until the write is there before the
    // next step, so each period is matched with one write. The command T with its CR gives the two
    // bytes compared below.
    clock.advance(0.8);
    ASSERT_TRUE(runMainQueueUntil([&] { return transport->written().size() == 1; }));
    clock.advance(0.8);
    ASSERT_TRUE(runMainQueueUntil([&] { return transport->written().size() == 2; }));
    EXPECT_EQ(transport->written().front(), (Data{'T', 0x0D}));
    reader->enableConstantMode(false, [&](Result<void> r) { result = r; });
    // Two seconds cover two more periods. The condition below is never true, so the queue runs
    // until the limit of 0.02 and a late write would be counted.
    clock.advance(2.0);
    runMainQueueUntil([] { return false; }, 0.02);
    EXPECT_EQ(transport->written().size(), 2u);
    EXPECT_FALSE(reader->isConstantModeEnabled());
}

TEST_F(DeviceTest, SendWithoutTransportFails) {
    auto bare = Device::make<Device>("b", std::nullopt, nullptr);
    std::optional<Result<void>> plain;
    bare->send(Data{1}, [&](Result<void> r) { plain = r; });
    std::optional<Result<Data>> checked;
    bare->send(Data{1}, [](const Data&) { return true; }, [&](Result<Data> r) { checked = r; });
    EXPECT_TRUE(TovoError::is(plain->error(), TovoErrorCode::deviceNotConnected));
    EXPECT_TRUE(TovoError::is(checked->error(), TovoErrorCode::deviceNotConnected));
}

TEST_F(DeviceTest, DescriptionNamesTypeAndOptions) {
    const std::string text = device->description();
    EXPECT_TRUE(text.starts_with("tovo::Device: Unknown, name:Scanner-1, deviceName: Scanner-1\n\tserialNumber:, firmware: nil"))
        << text;
    // Just fixed pieces are compared; what follows the opening of the transport and of the options
    // is left open.
    EXPECT_NE(text.find("\n\tbatteryServiceEnabled: false\n\tcurrent tag: nil\n\ttransport: Optional("), std::string::npos);
    EXPECT_NE(text.find("\n\toptions: { "), std::string::npos);
}

}  // namespace
}  // namespace tovo
