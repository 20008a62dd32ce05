/*
 * Tests the drivers of the WQ5 readers, NFC and UHF, against a scripted peer that answers their
 * text lines and records the lines sent. A test picks a model and its tags with use(), may call
 * make() to set options first, then connects, presses the button or sends a command, and runs the
 * main queue until the outcome is in. Scans are collected by the rig's manager, and deliver() has
 * to run before that list is compared. Time-outs and quiet times are reached by advancing the
 * rig's clock. The later fixtures hold back, cut or join answers and tag reports to check which
 * read or tag the bytes end up in.
 */
#include "Tovo/Peers/Scripted/ScriptedTransport.hpp"
#include "Tovo/Sources/DeviceFactory.hpp"
#include "Tovo/Sources/DeviceInfo.hpp"
#include "Tovo/Sources/Devices/ScannerDrivers.hpp"
#include "Tovo/Sources/TovoError.hpp"
#include "Tovo/Sources/Util/LateAnswerWait.hpp"
#include "Tovo/Sources/Util/TovoLog.hpp"
#include "Tovo/Tests/Uhf/WQ5ReaderRig.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tovo {
namespace pexor_wq5_readers_tests {
namespace {

namespace dt = platform::testing;
using platform::Data;
using Lines = std::vector<std::string>;
using Model = testing::WQ5ReaderRig::Model;
using Rig = testing::WQ5ReaderRig;
using Tag = peers::WQ5ReaderPeer::Tag;

// The EPC has 24 hex characters, six 16-bit words, and so agrees with the PC 3000 it is used with:
// the top five bits of a Gen2 PC give the length in words, and 0x3000 shifted right by 11 is 6.
constexpr const char* epcOfPc3000 = "E2000017221101441890ABCD";

// Gives the text that the driver leaves in a scan's TID or user data after a failed read, so the
// tests compare with the error's own wording and not with a copied string.
std::string describe(const TovoError& error) {
    return error.error().localizedDescription();
}

// Collects the framework's log lines while it lives.
class WQ5LogLines {
public:
    // The observer holds a pointer to this object and may be called while a test thread reads the
    // lines, hence the lock. Each line is copied, because a string_view need not outlive the call.
    WQ5LogLines() {
        setLogObserver([this](std::string_view line) {
            std::lock_guard lock(mutex_);
            lines_.emplace_back(line);
        });
    }
    // Takes the observer away before the members go, since its lambda would otherwise write into a
    // destroyed vector. Lines logged after this point are not collected.
    ~WQ5LogLines() { setLogObserver(nullptr); }
    bool contains(std::string_view text) const {
        std::lock_guard lock(mutex_);
        return std::any_of(lines_.begin(), lines_.end(),
                           [&](const auto& line) { return line.find(text) != std::string::npos; });
    }
    // The lines that begin with `text`.
    std::vector<std::string> startingWith(std::string_view text) const {
        // Returns copies made under the lock, so the caller can compare them while logging goes
        // on. Tests use the whole list, not just contains(), where a line must appear exactly
        // once.
        std::lock_guard lock(mutex_);
        std::vector<std::string> found;
        std::copy_if(lines_.begin(), lines_.end(), std::back_inserter(found),
                     [&](const auto& line) { return line.starts_with(text); });
        return found;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

// Keeps the result of one asynchronous call. The sink writes through this object's address, so the
// object has to stay in place until the callback has run. An empty value means that no answer has
// come yet, which is different from an answer that holds an error.
template <class T>
struct WQ5Outcome {
    std::optional<platform::Result<T>> value;
    std::function<void(platform::Result<T>)> sink() {
        return [this](platform::Result<T> result) { value = std::move(result); };
    }
    // Tells whether a result came at all. Callers assert this before they look into value, because
    // the optional is still empty when it returns false.
    bool wait() {
        return dt::runMainQueueUntil([this] { return value.has_value(); });
    }
};

class PexorWQ5ReaderTest : public ::testing::Test {
protected:
    // Replaces the rig with a new one for the model. Nothing is connected yet, so a test that
    // needs other options calls rig->make(), sets them and connects afterwards. An empty tag list
    // means a reader with nothing in its field.
    void use(Model model, std::vector<Tag> tags) { rig = std::make_unique<Rig>(model, std::move(tags)); }
    void use(Model model) { rig = std::make_unique<Rig>(model); }

    // Runs until the peer got this many reader lines since the driver
    // connected.
    Lines linesAfterConnect(size_t count) {
        // Waiting for at least this many lines and then settling lets surplus lines arrive too, so
        // an equality check on the returned list also fails on a line too many. The check is an
        // EXPECT because a function that returns a value cannot use ASSERT.
        EXPECT_TRUE(dt::runMainQueueUntil([&] { return rig->linesSinceConnect().size() >= count; }));
        dt::settle();
        return rig->linesSinceConnect();
    }
    // Lets queued work finish first, so that scans still on their way through the main queue are
    // in place before the rig hands them over to the manager's list.
    void deliver() {
        dt::settle();
        rig->deliverScans();
    }

    std::unique_ptr<Rig> rig;
};

// The NFC reader

TEST_F(PexorWQ5ReaderTest, nfcDefaultsGoOutOnConnectAndAreSaved) {
    // Each line starts with "$:" and a two-digit hex count of the characters that follow, without
    // the line end. In "$:0A000D01E0" the count 0A is 10, for 0A000D01E0, and 01E0 is the auto-off
    // value 480. The expected list fixes the order of the lines as well as their content.
    use(Model::nfc);
    rig->connect();
    EXPECT_EQ(rig->peer->readerLines(),
              (Lines{"$:12000E020000000606", "$:0A000D01E0", "$:0A002F0100", "$:08000F01"}));
    EXPECT_EQ(rig->nfc->deviceType(), DeviceType::pexorNfcWQ5);
    EXPECT_GE(rig->manager->savedOptions, 1);
    // Every line went out with CR LF.
    EXPECT_TRUE(rig->peer->written().contains(std::string_view("$:0A000D01E0\r\n")));
}

// One row of the table: the options set before connecting and the exact lines they must cause.
// PrintTo is found by googletest through the argument's type, so a failing case prints its name
// and not the bytes of the struct.
struct NfcOptionsCase {
    const char* name;
    PexorNfcWQ5Device::RfidStandard standard;
    bool ndefDirect;
    Lines lines;
    friend void PrintTo(const NfcOptionsCase& item, std::ostream* out) { *out << item.name; }
};

class PexorNfcWQ5ApplyOptions : public PexorWQ5ReaderTest, public ::testing::WithParamInterface<NfcOptionsCase> {};

// The device has to exist before its options can be set, and they must be set before connect(),
// because connecting is what sends them. That is why make() is called separately here.
TEST_P(PexorNfcWQ5ApplyOptions, sendsTheLinesOfTheStandard) {
    use(Model::nfc);
    rig->make();
    rig->nfc->rfidStandard = GetParam().standard;
    rig->nfc->ndefDirectMode = GetParam().ndefDirect;
    rig->connect();
    EXPECT_EQ(rig->peer->readerLines(), GetParam().lines);
}

// The last digits of the 0F line add up as bits: 01 for ISO 15693, 02 for ISO 14443 A, 04 for ISO
// 14443 B, so both of the first two give 03. The 2F power line goes out just in the rows whose
// standard includes ISO 15693. NDEF direct mode changes the mode line's format to 79 in every row
// that uses it, but the 2E line again needs ISO 15693. The case names may hold only letters and
// digits, as googletest builds test names from them.
INSTANTIATE_TEST_SUITE_P(
    Standards, PexorNfcWQ5ApplyOptions,
    ::testing::Values(
        NfcOptionsCase{"iso14443aSendsNoPowerLine", PexorNfcWQ5Device::RfidStandard::iso14443a, false,
                       {"$:12000E020000000606", "$:0A000D01E0", "$:08000F02"}},
        NfcOptionsCase{"iso14443bSendsNoPowerLine", PexorNfcWQ5Device::RfidStandard::iso14443b, false,
                       {"$:12000E020000000606", "$:0A000D01E0", "$:08000F04"}},
        NfcOptionsCase{"ndefDirectOnIso15693SetsFormat79AndTheNdefLine", PexorNfcWQ5Device::RfidStandard::iso15693,
                       true, {"$:12000E020079000606", "$:0A002EFD02", "$:0A000D01E0", "$:0A002F0100", "$:08000F01"}},
        NfcOptionsCase{"ndefDirectOnBothStandards", PexorNfcWQ5Device::RfidStandard::iso15693AndIso14443a, true,
                       {"$:12000E020079000606", "$:0A002EFD02", "$:0A000D01E0", "$:0A002F0100", "$:08000F03"}},
        NfcOptionsCase{"ndefDirectOnIso14443aSendsNoNdefLine", PexorNfcWQ5Device::RfidStandard::iso14443a, true,
                       {"$:12000E020079000606", "$:0A000D01E0", "$:08000F02"}}),
    [](const auto& info) { return std::string(info.param.name); });

// One option key with a value and a predicate for what the device must hold afterwards. A
// predicate is used instead of an expected number because the options have different types, and
// because the same check runs on two devices.
struct NfcDictionaryCase {
    const char* name;
    const char* key;
    platform::Value value;
    std::function<bool(const PexorNfcWQ5Device&)> holds;
    friend void PrintTo(const NfcDictionaryCase& item, std::ostream* out) { *out << item.name; }
};

class PexorNfcWQ5OptionsDictionary : public ::testing::TestWithParam<NfcDictionaryCase> {};

// Stores the value, checks it, then feeds the device's own options() into a second device. The
// second check shows that the corrected value is what gets written out, so a bad value does not
// come back on the next load.
TEST_P(PexorNfcWQ5OptionsDictionary, replacesValuesOutOfRange) {
    auto device = Device::make<PexorNfcWQ5Device>("PNF-1", "PNF-1", peers::ScriptedTransport::create());
    device->setOptions({{GetParam().key, GetParam().value}});
    EXPECT_TRUE(GetParam().holds(*device));
    // What it stored reads back the same.
    auto copy = Device::make<PexorNfcWQ5Device>("PNF-2", "PNF-2", peers::ScriptedTransport::create());
    copy->setOptions(device->options());
    EXPECT_TRUE(GetParam().holds(*copy));
}

// Numbers outside a range go to its nearest end: auto-off 0 becomes 1 and 100000 becomes 64800,
// which still fits the four hex digits of its line as FD20. An unknown enum number falls back to a
// fixed choice, so standard 7 becomes ISO 15693 while 4 is kept. NaN leaves the scanning time at
// 0.6, and the TID format is neither taken nor listed by the NFC reader.
INSTANTIATE_TEST_SUITE_P(
    Keys, PexorNfcWQ5OptionsDictionary,
    ::testing::Values(
        NfcDictionaryCase{"rfidStandard7IsIso15693", "rfidStandard", platform::Value(int64_t{7}),
                          [](const auto& d) { return d.rfidStandard == PexorNfcWQ5Device::RfidStandard::iso15693; }},
        NfcDictionaryCase{"rfidStandard4StaysIso14443b", "rfidStandard", platform::Value(int64_t{4}),
                          [](const auto& d) { return d.rfidStandard == PexorNfcWQ5Device::RfidStandard::iso14443b; }},
        NfcDictionaryCase{"autoOff0Is1", "autoOff", platform::Value(int64_t{0}),
                          [](const auto& d) { return d.autoOff() == 1; }},
        NfcDictionaryCase{"autoOff100000Is64800", "autoOff", platform::Value(int64_t{100000}),
                          [](const auto& d) { return d.autoOff() == 64800; }},
        NfcDictionaryCase{"epcOutputFormat42IsHex", "epcOutputFormat", platform::Value(int64_t{42}),
                          [](const auto& d) { return d.epcOutputFormat == ScanDataFormat::hex; }},
        NfcDictionaryCase{"scanningTimeNotFiniteIsIgnored", "scanningTime",
                          platform::Value(std::numeric_limits<double>::quiet_NaN()),
                          [](const auto& d) { return d.scanningTime() == 0.6; }},
        NfcDictionaryCase{"tidOutputFormatIsNoOptionOfTheNfcReader", "tidOutputFormat", platform::Value(int64_t{2}),
                          [](const auto& d) {
                              return d.tidOutputFormat == ScanDataFormat::off && !d.options().contains("tidOutputFormat");
                          }}),
    [](const auto& info) { return std::string(info.param.name); });

// Three tags are in the field but two scans are expected: the tag with an empty id gives a line
// without anything to post, while an id of a single character is still posted. The empty receive
// buffer at the end shows that the skipped line was consumed too.
TEST_F(PexorWQ5ReaderTest, nfcButtonReadPostsEveryTagButAnEightByteLine) {
    use(Model::nfc, {peers::WQ5ReaderPeer::nfcTag("", {}), peers::WQ5ReaderPeer::nfcTag("A", {}),
                     peers::WQ5ReaderPeer::nfcTag(Rig::firstUid, {})});
    rig->connect();
    rig->peer->pressButton();
    ASSERT_TRUE(dt::runMainQueueUntil([&] { return rig->device()->currentTag != nullptr; }));
    deliver();
    ASSERT_EQ(rig->manager->delivered.size(), 2u);
    const auto& one = rig->manager->delivered[0].first;
    EXPECT_EQ(one->tagID(), Data::fromString("A"));
    const auto& tag = rig->manager->delivered[1].first;
    EXPECT_EQ(tag->data(), Rig::firstUid);
    EXPECT_EQ(tag->dataLabel(), ScanDataType::csn);
    EXPECT_EQ(tag->tagType(), TagType::iso15693);
    EXPECT_TRUE(rig->device()->transport()->receivedData().empty());
}

// In this mode the reader sends the bare NDEF text, without "$:" and without a length, so only the
// line end tells the driver that a text is complete.
TEST_F(PexorWQ5ReaderTest, nfcNdefDirectPostsTheTextOnceItsLineEnds) {
    use(Model::nfc, {peers::WQ5ReaderPeer::nfcTag(Rig::firstUid, {}, "hello")});
    rig->make();
    rig->nfc->ndefDirectMode = true;
    rig->connect();
    // Without a line end these three bytes have to stay in the receive buffer and must not become
    // a scan.
    rig->peer->send(Data::fromString("hel"));
    dt::settle();
    EXPECT_EQ(rig->device()->transport()->receivedData(), Data::fromString("hel"));
    EXPECT_EQ(rig->device()->currentTag, nullptr);
    // Empties the buffer so that the leftover "hel" is not put in front of the text the button
    // press brings, which would give "helhello".
    rig->device()->transport()->setReceivedData({});
    rig->peer->pressButton();
    ASSERT_TRUE(dt::runMainQueueUntil([&] { return rig->device()->currentTag != nullptr; }));
    deliver();
    ASSERT_EQ(rig->manager->delivered.size(), 1u);
    EXPECT_EQ(rig->manager->delivered[0].first->data(), "hello");
    EXPECT_EQ(rig->manager->delivered[0].first->tagType(), TagType::barcode);
    EXPECT_TRUE(rig->device()->transport()->receivedData().empty());
}

// Bytes that are no UTF-8 text are dropped, once logged, and the text behind
// them is posted; a character cut in two by the link waits for its rest. A
// text may begin with "$:"; an answer of the reader is no text.
struct NdefTextCase {
    const char* name;
    std::vector<Data> deliveries;
    std::string posted;
    bool dropped;
};

class PexorNfcWQ5NdefText : public PexorWQ5ReaderTest, public ::testing::WithParamInterface<NdefTextCase> {};

// Sends the deliveries one by one and settles after each, so the driver really sees the pieces
// apart and has to keep an unfinished character between them. Exactly one scan may come out, and
// nothing may stay in the buffer.
TEST_P(PexorNfcWQ5NdefText, isPostedWithoutWhatDoesNotDecode) {
    use(Model::nfc, {});
    rig->make();
    rig->nfc->ndefDirectMode = true;
    rig->connect();
    // Starts collecting after the connection is up, so that the check for a dropped line sees just
    // what these deliveries cause.
    WQ5LogLines log;
    for (const auto& bytes : GetParam().deliveries) {
        rig->peer->send(bytes);
        dt::settle();
    }
    ASSERT_TRUE(dt::runMainQueueUntil([&] { return rig->device()->currentTag != nullptr; }));
    deliver();
    ASSERT_EQ(rig->manager->delivered.size(), 1u);
    EXPECT_EQ(rig->manager->delivered[0].first->data(), GetParam().posted);
    EXPECT_TRUE(rig->device()->transport()->receivedData().empty());
    EXPECT_EQ(log.contains("[tovo] [WQ5] dropped"), GetParam().dropped);
}

// FF, FE and a lone 80 can never start a UTF-8 character, so they are dropped and the text goes
// on. C3 at the end of a delivery is different: it announces a two-byte character, and with A9
// from the next delivery it becomes the e with acute accent, so nothing may be logged. The last
// row puts a reader answer in front of the text, and that must not be posted as text.
INSTANTIATE_TEST_SUITE_P(
    Texts, PexorNfcWQ5NdefText,
    ::testing::Values(NdefTextCase{"ffFeAhead", {Data{0xFF, 0xFE}, Data::fromString("hello\r\n")}, "hello", true},
                      NdefTextCase{"ffFeInTheSameDelivery", {Data{0xFF, 0xFE} + Data::fromString("hello\r\n")}, "hello",
                                   true},
                      NdefTextCase{"aLoneContinuationByteInside",
                                   {Data::fromString("hel") + Data{0x80} + Data::fromString("lo\r\n")}, "hello", true},
                      NdefTextCase{"aCharacterSplitOverTwoDeliveries",
                                   {Data::fromString("h\xC3"), Data::fromString("\xA9llo\r\n")}, "h\u00e9llo", false},
                      NdefTextCase{"beginningLikeAReadersLine", {Data::fromString("$:hello\r\n")}, "$:hello", false},
                      NdefTextCase{"behindAReadersAnswer",
                                   {peers::WQ5ModulePeer::answer(0, "00112233") + Data::fromString("hello\r\n")},
                                   "hello", false}),
    [](const auto& info) { return std::string(info.param.name); });

// A trigger sends the configured mode 02, then the command mode 00, then the inventory line. With
// no tag in the field the configured mode follows as the fourth line without the test moving the
// clock. Without that line the reader would stay in command mode, where readMode is 0.
TEST_F(PexorWQ5ReaderTest, nfcTriggerFindingNothingRestoresTheConfiguredMode) {
    use(Model::nfc, {});
    rig->connect();
    rig->device()->triggerReading(TriggerReadType::rfid);
    EXPECT_EQ(linesAfterConnect(4), (Lines{"$:12000E020000000606", "$:12000E000000000606", "$:0800210A",
                                           "$:12000E020000000606"}));
    EXPECT_FALSE(rig->nfc->inventoryMode());
    EXPECT_EQ(rig->peer->readMode, 2);
}

// After tags were found the mode is not restored at once: inventoryMode() is still true when the
// scans are delivered, and the mode line follows once the clock has moved by 0.3 s. The barcode
// trigger comes first so that a read started by it would show up as extra scans.
TEST_F(PexorWQ5ReaderTest, nfcTriggerPostsItsTagsAndRestoresAFifthOfASecondLater) {
    use(Model::nfc);
    rig->connect();
    rig->device()->triggerReading(TriggerReadType::barcode);
    rig->device()->triggerReading(TriggerReadType::rfid);
    ASSERT_TRUE(dt::runMainQueueUntil([&] { return rig->device()->currentTag != nullptr; }));
    deliver();
    ASSERT_EQ(rig->manager->delivered.size(), 2u);
    EXPECT_EQ(rig->manager->delivered[1].first->data(), Rig::secondUid);
    EXPECT_TRUE(rig->nfc->inventoryMode());
    rig->clock.advance(0.3);
    EXPECT_EQ(linesAfterConnect(4).back(), "$:12000E020000000606");
    EXPECT_FALSE(rig->nfc->inventoryMode());
}

// The 0.3 s restore does not keep a released reader alive.
TEST_F(PexorWQ5ReaderTest, nfcDelayedRestoreHoldsTheReaderWeakly) {
    use(Model::nfc);
    rig->connect();
    rig->device()->triggerReading(TriggerReadType::rfid);
    ASSERT_TRUE(dt::runMainQueueUntil([&] { return rig->device()->currentTag != nullptr; }));
    deliver();
    // Gives up the references the test can reach, from the delivered scans to the rig's typed
    // pointers to the reader, so that a weak pointer that has not expired can only mean that
    // something else still holds the device.
    rig->manager->delivered.clear();
    std::weak_ptr<Device> weak = rig->reader;
    rig->reader->disconnect(nullptr);
    dt::settle();
    rig->reader.reset();
    rig->nfc.reset();
    rig->protocol = nullptr;
    dt::settle();
    EXPECT_TRUE(weak.expired());
    // Lets the delayed restore come due with the device gone. Its callback has to notice that and
    // do nothing.
    rig->clock.advance(0.3);
    dt::settle();
}

// A row has either the expected line or the expected error. The test branches on error first, so
// line is dereferenced only in rows that leave error empty and must be set there.
struct WriteCase {
    const char* name;
    std::string text;
    ScanDataFormat format;
    int64_t offset;
    int64_t userdataLength;
    std::optional<std::string> line;
    std::optional<TovoErrorCode> error;
    friend void PrintTo(const WriteCase& item, std::ostream* out) { *out << item.name; }
};

class PexorWQ5UserdataWrite : public PexorWQ5ReaderTest, public ::testing::WithParamInterface<WriteCase> {};

// The tag's id is the short E004 to keep the expected lines readable. The button press makes it
// the current tag, which the write then addresses by that id.
TEST_P(PexorWQ5UserdataWrite, fitsTheDataAfterTheOffsetsWord) {
    use(Model::nfc, {peers::WQ5ReaderPeer::nfcTag("E004", Data::fromHex("11111111111111111111111111111111"))});
    rig->connect();
    rig->nfc->userdataLength = GetParam().userdataLength;
    rig->peer->pressButton();
    ASSERT_TRUE(dt::runMainQueueUntil([&] { return rig->device()->currentTag != nullptr; }));
    // Counted after the button read and before the write, so a refusal can be checked by an
    // unchanged number of lines.
    const size_t before = rig->peer->readerLines().size();
    WQ5Outcome<void> written;
    rig->device()->write(GetParam().text, GetParam().format, GetParam().offset, written.sink());
    if (GetParam().error) {
        // A refusal must come back inside the call itself, before the main queue runs. That proves
        // the parameters were checked up front and not by the reader's answer.
        ASSERT_TRUE(written.value.has_value()) << "refused before sending";
        ASSERT_FALSE(written.value->has_value());
        EXPECT_TRUE(TovoError::is(written.value->error(), *GetParam().error));
        dt::settle();
        EXPECT_EQ(rig->peer->readerLines().size(), before);
        return;
    }
    ASSERT_TRUE(written.wait());
    EXPECT_TRUE(written.value->has_value()) << written.value->error().localizedDescription();
    EXPECT_EQ(rig->peer->readerLines().back(), *GetParam().line);
}

// Lengths and offsets count characters, and four of them make one word. A room of 8 is two words,
// so "AB" goes out as 0002 and AB000000, filled up with zeros. ASCII "AB" first becomes 4142,
// which is why five ASCII characters, 10 hex digits, no longer fit. Offset 6 is rounded up to word
// 2, character 8, which leaves 16 - 8 = 8 characters, again two words. A room of 6 is rounded up
// to two words. Decimal digits are sent as typed, so 21 digits work although no 64-bit number
// holds them.
INSTANTIATE_TEST_SUITE_P(
    Writes, PexorWQ5UserdataWrite,
    ::testing::Values(
        WriteCase{"abInHexFillsTheRoomOfEight", "AB", ScanDataFormat::hex, 0, 8, "$:1A002415E004030002AB000000",
                  std::nullopt},
        WriteCase{"twelveCharactersInARoomOfEightAreRefused", "112233445566", ScanDataFormat::hex, 0, 8,
                  std::nullopt, TovoErrorCode::deviceInvalidAddressOrLength},
        WriteCase{"decimalGoesOutAsTyped", "1234", ScanDataFormat::dec, 0, 8, "$:1A002415E00403000212340000",
                  std::nullopt},
        WriteCase{"decimalBeyondSixtyFourBitsGoesOutAsTyped", "123456789012345678901", ScanDataFormat::dec, 0, 24,
                  "$:2A002415E004030006123456789012345678901000", std::nullopt},
        WriteCase{"decimalLongerThanTheRoomIsRefused", "123456789", ScanDataFormat::dec, 0, 8, std::nullopt,
                  TovoErrorCode::deviceInvalidAddressOrLength},
        WriteCase{"decimalBeyondSixtyFourBitsLongerThanTheRoomIsRefused", "123456789012345678901",
                  ScanDataFormat::dec, 0, 8, std::nullopt, TovoErrorCode::deviceInvalidAddressOrLength},
        WriteCase{"asciiGoesOutAsItsCharacterCodes", "AB", ScanDataFormat::ascii, 0, 8,
                  "$:1A002415E00403000241420000", std::nullopt},
        WriteCase{"asciiFillingTheRoom", "ABCD", ScanDataFormat::ascii, 0, 8, "$:1A002415E00403000241424344",
                  std::nullopt},
        WriteCase{"asciiLongerThanTheRoomIsRefused", "ABCDE", ScanDataFormat::ascii, 0, 8, std::nullopt,
                  TovoErrorCode::deviceInvalidAddressOrLength},
        WriteCase{"hexFillingTheRoom", "a1b2c3d4", ScanDataFormat::hex, 0, 8, "$:1A002415E004030002A1B2C3D4",
                  std::nullopt},
        WriteCase{"offsetSixStartsAtWordTwo", "AB", ScanDataFormat::hex, 6, 16, "$:1A002415E004030202AB000000",
                  std::nullopt},
        WriteCase{"anOddRoomIsPaddedToWholeWords", "ABCDEF", ScanDataFormat::hex, 0, 6,
                  "$:1A002415E004030002ABCDEF00", std::nullopt},
        WriteCase{"offsetBeyondTheLengthIsRefused", "AB", ScanDataFormat::hex, 20, 16, std::nullopt,
                  TovoErrorCode::deviceInvalidAddressOrLength},
        WriteCase{"textNotOfItsFormatIsRefused", "XYZ", ScanDataFormat::hex, 0, 8, std::nullopt,
                  TovoErrorCode::deviceInvalidParameter},
        WriteCase{"moreThanFFWordsAreRefused", "AB", ScanDataFormat::hex, 0, 2048, std::nullopt,
                  TovoErrorCode::deviceInvalidAddressOrLength},
        WriteCase{"anOffsetPastWordFFIsRefused", "AB", ScanDataFormat::hex, 1100, 1104, std::nullopt,
                  TovoErrorCode::deviceInvalidAddressOrLength}),
    [](const auto& info) { return std::string(info.param.name); });

// Offsets and lengths travel as two hex digits of words: what does not fit
// is refused, never sent wrapped.
struct ReadRefusal {
    const char* name;
    int64_t offset;
    int64_t length;
};

class PexorWQ5UserdataReadRefusal : public PexorWQ5ReaderTest, public ::testing::WithParamInterface<ReadRefusal> {};

// The refusal may come through the main queue here, so the test waits for it, and then settles
// once more so that a line sent by mistake would be counted.
TEST_P(PexorWQ5UserdataReadRefusal, sendsNothing) {
    use(Model::nfc, {peers::WQ5ReaderPeer::nfcTag("E004", Data::fromHex("00112233445566778899AABBCCDDEEFF"))});
    rig->connect();
    rig->peer->pressButton();
    ASSERT_TRUE(dt::runMainQueueUntil([&] { return rig->device()->currentTag != nullptr; }));
    dt::settle();
    const size_t before = rig->peer->readerLines().size();
    WQ5Outcome<std::shared_ptr<Scan>> read;
    rig->device()->readUserdata(ScanDataFormat::hex, GetParam().offset, GetParam().length, read.sink());
    ASSERT_TRUE(read.wait());
    ASSERT_FALSE(read.value->has_value());
    EXPECT_TRUE(TovoError::is(read.value->error(), TovoErrorCode::deviceInvalidAddressOrLength));
    dt::settle();
    EXPECT_EQ(rig->peer->readerLines().size(), before);
}

// 2048 characters are 512 words, and offset 1100 is word 275, hex 113. Both need more than the two
// hex digits the line has, where the highest value is FF, or 255. Cut to two digits, word 113
// would turn into word 13 and address other memory.
INSTANTIATE_TEST_SUITE_P(Reads, PexorWQ5UserdataReadRefusal,
                         ::testing::Values(ReadRefusal{"aLengthOf2048Characters", 0, 2048},
                                           ReadRefusal{"anOffsetPastWordFF", 1100, 4}),
                         [](const auto& info) { return std::string(info.param.name); });

// Offset 6 is rounded up to word 2 and a length of 10 characters to three words, so the line ends
// in 0203 behind the memory bank 03. The tag's words are 0011, 2233, 4455, 6677 and 8899, and the
// three from word 2 on make 445566778899.
TEST_F(PexorWQ5ReaderTest, nfcUserdataReadCountsOffsetAndLengthInWords) {
    use(Model::nfc, {peers::WQ5ReaderPeer::nfcTag("E004", Data::fromHex("00112233445566778899AABBCCDDEEFF"))});
    rig->connect();
    rig->peer->pressButton();
    ASSERT_TRUE(dt::runMainQueueUntil([&] { return rig->device()->currentTag != nullptr; }));
    WQ5Outcome<std::shared_ptr<Scan>> read;
    rig->device()->readUserdata(ScanDataFormat::hex, 6, 10, read.sink());
    ASSERT_TRUE(read.wait());
    ASSERT_TRUE(read.value->has_value()) << read.value->error().localizedDescription();
    EXPECT_EQ(rig->peer->readerLines().back(), "$:12002315E004030203");
    EXPECT_EQ((**read.value)->userdata(), "445566778899");
}

// The UHF reader

TEST_F(PexorWQ5ReaderTest, uhfModelFollowsTheLinkAndCanPromptFilteringOnlyOffZv7) {
    // Two rigs live side by side, because the device type depends on the link each driver was made
    // with. Both are only made, never connected, so the type has to be known before the link is
    // up.
    use(Model::ultra);
    rig->make();
    EXPECT_EQ(rig->ultra->deviceType(), DeviceType::pexorUltraWQ5);
    EXPECT_TRUE(rig->ultra->canPromptScanFiltering());
    Rig zv7(Model::zv7);
    zv7.make();
    EXPECT_EQ(zv7.ultra->deviceType(), DeviceType::pexorUltraZV7);
    EXPECT_FALSE(zv7.ultra->canPromptScanFiltering());
}

// The least a device factory needs: a type with fixed names. Its makeTransport completes with a
// null link, which does no harm in these tests because they hand the link to createDevice
// directly. The using line brings back the base class's other overloads, which the override would
// hide.
class WQ5PlainInfo : public DeviceInfo {
public:
    explicit WQ5PlainInfo(DeviceType type)
        : DeviceInfo(DeviceIdentifier::unknown("KU2-1"), type, "KU2-1", "KU2-1", "SN") {}
    void makeTransport(TransportCompletion complete) override { complete(std::shared_ptr<Transport>()); }
    using DeviceInfo::makeTransport;
};

// The factory has to choose the UHF driver for the Karvo type and keep that type on the device.
TEST_F(PexorWQ5ReaderTest, uhfType24ComesFromTheFactoryAndResets) {
    ScannerDrivers::join();
    auto link = peers::ScriptedTransport::create();
    auto device = DeviceFactory::createDevice(std::make_shared<WQ5PlainInfo>(DeviceType::karvoUltraZV7), link, false);
    auto reader = std::dynamic_pointer_cast<PexorUltraWQ5Device>(device);
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(reader->deviceType(), DeviceType::karvoUltraZV7);
    EXPECT_FALSE(reader->canPromptScanFiltering());
    std::optional<platform::Result<void>> reset;
    // On this type the callback is called inside sendResetCommand, and with an error that tells
    // the caller that the reader is resetting. The line itself goes out afterwards through the
    // main queue, so it has to be waited for.
    reader->sendResetCommand([&](platform::Result<void> result) { reset = result; });
    ASSERT_TRUE(reset.has_value());
    ASSERT_FALSE(reset->has_value());
    EXPECT_TRUE(TovoError::is(reset->error(), TovoErrorCode::deviceWasResetting));
    ASSERT_TRUE(dt::runMainQueueUntil([&] { return !link->written().empty(); }));
    EXPECT_EQ(link->written().front(), Data::fromString("$:08000FFF\r\n"));

    auto nfc = DeviceFactory::createDevice(std::make_shared<WQ5PlainInfo>(DeviceType::pexorNfcWQ5),
                                           peers::ScriptedTransport::create(), false);
    EXPECT_NE(std::dynamic_pointer_cast<PexorNfcWQ5Device>(nfc), nullptr);
    // The plain Ultra type reports success at once and sends nothing. Settling before the check
    // gives a line that was queued by mistake the time to show up.
    auto ultra = Device::make<PexorUltraWQ5Device>("WQ-1", "WQ-1", peers::ScriptedTransport::create());
    std::optional<platform::Result<void>> plain;
    ultra->sendResetCommand([&](platform::Result<void> result) { plain = result; });
    ASSERT_TRUE(plain.has_value());
    EXPECT_TRUE(plain->has_value());
    dt::settle();
    EXPECT_TRUE(std::static_pointer_cast<peers::ScriptedTransport>(ultra->transport())->written().empty());
}

// The option changes are a function of the device and not plain fields, because the rows set
// different options, and some through setters.
struct UhfOptionsCase {
    const char* name;
    Model model;
    std::function<void(PexorUltraWQ5Device&)> set;
    Lines lines;
    friend void PrintTo(const UhfOptionsCase& item, std::ostream* out) { *out << item.name; }
};

class PexorUltraWQ5ApplyOptions : public PexorWQ5ReaderTest, public ::testing::WithParamInterface<UhfOptionsCase> {};

// The log collector is made before the rig so that it catches the lines of the whole connection.
// The RSSI log line is checked only on the ZV7 with the filter on, since the value -60 in it
// belongs to that row.
TEST_P(PexorUltraWQ5ApplyOptions, sendsTheLinesOfTheModel) {
    WQ5LogLines logs;
    use(GetParam().model);
    rig->make();
    GetParam().set(*rig->ultra);
    rig->connect();
    EXPECT_EQ(rig->peer->readerLines(), GetParam().lines);
    EXPECT_GE(rig->manager->savedOptions, 1);
    if (GetParam().model == Model::zv7 && rig->ultra->rssiFilterEnabled) {
        EXPECT_TRUE(logs.contains("[tovo] RSSI filter: -60, sends c4"));
    }
}

// The filter value is sent as a signed byte in two's complement: -60 is 256 - 60 = 196, hex C4.
// With the filter off the ZV7 still sends its line, with 80, so that a filter set earlier does not
// stay on in the reader. The Ultra rows have no such line. Turning the beep off changes the 00
// after the mode to 05, and an output power of 25 is sent as 0000.
INSTANTIATE_TEST_SUITE_P(
    Models, PexorUltraWQ5ApplyOptions,
    ::testing::Values(
        UhfOptionsCase{"ultraDefaults", Model::ultra, [](auto&) {},
                       {"$:12000E020002000606", "$:0A000D01E0", "$:0A001F0900"}},
        UhfOptionsCase{"zv7WithFilterMinus60", Model::zv7,
                       [](auto& d) {
                           d.rssiFilterEnabled = true;
                           d.setRssiFilter(-60);
                       },
                       {"$:12000E020002000606", "$:0A000D01E0", "$:0A001C00C4", "$:0A001F0900"}},
        UhfOptionsCase{"zv7WithFilterOff", Model::zv7, [](auto&) {},
                       {"$:12000E020002000606", "$:0A000D01E0", "$:0A001C0080", "$:0A001F0900"}},
        UhfOptionsCase{"zv7SilentBeepsWith05", Model::zv7, [](auto& d) { d.beepOnScan = false; },
                       {"$:12000E020502000606", "$:0A000D01E0", "$:0A001C0080", "$:0A001F0900"}},
        UhfOptionsCase{"fullPowerSends00", Model::ultra, [](auto& d) { d.setOutputPower(25); },
                       {"$:12000E020002000606", "$:0A000D01E0", "$:0A001F0000"}}),
    [](const auto& info) { return std::string(info.param.name); });

// failingLine is only the beginning of a line, so the row does not depend on the value sent. saves
// is the number of times the options may be saved by the failing run.
struct ChainFailureCase {
    const char* name;
    const char* failingLine;
    Lines lines;
    int saves;
    friend void PrintTo(const ChainFailureCase& item, std::ostream* out) { *out << item.name; }
};

class PexorUltraWQ5OptionsFailure : public PexorWQ5ReaderTest,
                                    public ::testing::WithParamInterface<ChainFailureCase> {};

// Defaults are off, so that connecting does not send the option lines itself and the list holds
// just those of the explicit call. The save count is taken after connecting for the same reason.
// The reader's answer 0C has to arrive at the caller as an invalid parameter.
TEST_P(PexorUltraWQ5OptionsFailure, reportsTheFailingLinesError) {
    use(Model::ultra);
    rig->manager->applyDefaults = false;
    rig->connect();
    rig->peer->answerLinesWith(GetParam().failingLine, 0x0C);
    const int saved = rig->manager->savedOptions;
    WQ5Outcome<void> applied;
    rig->device()->applyUserOptions(applied.sink());
    ASSERT_TRUE(applied.wait());
    ASSERT_FALSE(applied.value->has_value());
    EXPECT_TRUE(TovoError::is(applied.value->error(), TovoErrorCode::deviceInvalidParameter));
    EXPECT_EQ(rig->linesSinceConnect(), GetParam().lines);
    EXPECT_EQ(rig->manager->savedOptions, saved + GetParam().saves);
}

// A failed auto-off line ends the chain: the power line is never sent and nothing is saved. A
// failed power line comes last, so the options are saved once, and yet the caller still gets the
// error.
INSTANTIATE_TEST_SUITE_P(
    Steps, PexorUltraWQ5OptionsFailure,
    ::testing::Values(ChainFailureCase{"autoOffStopsTheChainUnsaved", "$:0A000D",
                                       {"$:12000E020002000606", "$:0A000D01E0"}, 0},
                      ChainFailureCase{"powerIsSavedAndReported", "$:0A001F",
                                       {"$:12000E020002000606", "$:0A000D01E0", "$:0A001F0900"}, 1}),
    [](const auto& info) { return std::string(info.param.name); });

// The reader sends PC and EPC in one run of characters. The driver has to split off the four
// characters 3000, keep them under "PC" and use the 24 behind them as the scan's data.
TEST_F(PexorWQ5ReaderTest, uhfReportLineGivesAnEpcScanWithItsPc) {
    use(Model::ultra, {peers::WQ5ReaderPeer::uhfTag("3000", epcOfPc3000, {}, {})});
    rig->connect();
    rig->peer->pressButton();
    ASSERT_TRUE(dt::runMainQueueUntil([&] { return rig->device()->currentTag != nullptr; }));
    deliver();
    ASSERT_EQ(rig->manager->delivered.size(), 1u);
    const auto& scan = rig->manager->delivered[0].first;
    EXPECT_EQ(scan->data(), epcOfPc3000);
    EXPECT_EQ(scan->tagType(), TagType::epcGen2);
    EXPECT_EQ(scan->dataLabel(), ScanDataType::epc);
    EXPECT_EQ((*scan)["PC"], platform::Value("3000"));
}

// Unlike the NFC reader, the restoring mode line comes here without the clock being moved: it is
// the fourth line already when the test waits for it. So inventoryMode() is false by the time the
// scans are checked.
TEST_F(PexorWQ5ReaderTest, uhfTriggerSendsBothModesThenTheInventoryAndRestoresAfterTheTags) {
    use(Model::ultra);
    rig->connect();
    rig->device()->triggerReading(TriggerReadType::rfid);
    EXPECT_EQ(linesAfterConnect(4), (Lines{"$:12000E020002000606", "$:12000E000002000606", "$:0800110A",
                                           "$:12000E020002000606"}));
    deliver();
    EXPECT_EQ(rig->manager->delivered.size(), 2u);
    EXPECT_FALSE(rig->ultra->inventoryMode());
}

// An empty inventoryAnswer leaves the peer to answer by itself that it found no tag. A value is
// sent as the error code of the inventory line.
struct EmptyReadCase {
    const char* name;
    std::optional<uint8_t> inventoryAnswer;
    friend void PrintTo(const EmptyReadCase& item, std::ostream* out) { *out << item.name; }
};

class PexorUltraWQ5EmptyTrigger : public PexorWQ5ReaderTest, public ::testing::WithParamInterface<EmptyReadCase> {};

// Constant reading makes 01 the configured mode. The test uses it so that the expected last line
// differs from the default 02 and shows that the restore goes to the mode that was set, not to a
// fixed one.
TEST_P(PexorUltraWQ5EmptyTrigger, leavesTheReaderInItsConfiguredMode) {
    use(Model::ultra, {});
    rig->make();
    rig->ultra->constantReadMode = true;
    rig->connect();
    if (GetParam().inventoryAnswer) {
        rig->peer->answerLinesWith("$:0800110A", *GetParam().inventoryAnswer);
    }
    rig->device()->triggerReading(TriggerReadType::rfid);
    EXPECT_EQ(linesAfterConnect(4).back(), "$:12000E010002000606");
    EXPECT_FALSE(rig->ultra->inventoryMode());
    EXPECT_EQ(rig->peer->readMode, 1);
}

// Finding no tag and failing with an error are two ways for the inventory to end without scans.
// Both have to leave command mode, or the reader's button would no longer read.
INSTANTIATE_TEST_SUITE_P(Answers, PexorUltraWQ5EmptyTrigger,
                         ::testing::Values(EmptyReadCase{"noTagAnswer", std::nullopt},
                                           EmptyReadCase{"inventoryErrorAnswer", uint8_t{0x03}}),
                         [](const auto& info) { return std::string(info.param.name); });

// Tag reports that come while a command waits

// The reader's report of its tags, as it sends it on a button press.
Data reportOf(const std::vector<Tag>& tags) {
    // Every tag gives one answer line, "01" with its PC and id, and "$:08000000" closes the
    // report. NFC tags leave the PC empty, so the same function serves both readers.
    Data report;
    for (const auto& tag : tags) {
        report.append(peers::WQ5ModulePeer::answer(0, "01" + tag.pc + tag.id));
    }
    report.append(std::string_view("$:08000000\r\n"));
    return report;
}

// Each in one notification, in order.
std::function<void(const std::vector<Data>&)> notifier(peers::WQ5ReaderPeer& peer) {
    // Where one notification ends and the next begins is what many tests below are about, so the
    // caller decides it by how it groups the bytes. The returned function keeps a reference to the
    // peer and must not outlive it.
    return [&peer](const std::vector<Data>& notifications) {
        for (const auto& bytes : notifications) {
            peer.device()->notify(peer.layout().service, peer.layout().notifyCharacteristic, bytes);
        }
    };
}

// Keeps order and duplicates, so comparing two of these lists also finds a tag that was posted
// twice. A scan without data shows up as a marker and does not shorten the list.
std::vector<std::string> postedData(const testing::UhfRecordingManager& manager) {
    std::vector<std::string> data;
    for (const auto& [scan, from] : manager.delivered) {
        data.push_back(scan->data().value_or("<none>"));
    }
    return data;
}

// UHF tag memory

class PexorUltraWQ5Memory : public PexorWQ5ReaderTest {
protected:
    // Leaves one tag selected as the current one, since the memory commands address the current
    // tag. Its scan has not been handed to the manager's list by this function, so a test that
    // counts posted scans calls deliver() first.
    void SetUp() override {
        use(Model::ultra, {peers::WQ5ReaderPeer::uhfTag("3000", epcOfPc3000, Data::fromHex("E28011052000CCCC"),
                                                        Data::fromHex("00112233445566778899AABBCCDDEEFF"))});
        rig->connect();
        rig->peer->pressButton();
        ASSERT_TRUE(dt::runMainQueueUntil([&] { return rig->device()->currentTag != nullptr; }));
        dt::settle();
    }
    // Behind 2A, which counts 42 characters, and the command digits come the PC 3000 and the EPC,
    // then bank 02, start word 00 and four words. Four words are the 16 characters of the TID. The
    // reader finds the tag by PC and EPC together, so both must be in the line.
    static constexpr const char* tidLine = "$:2A0013153000E2000017221101441890ABCD020004";
};

// The scan behind the result is the current tag itself with its TID filled in, and the line is
// compared in full because a wrong PC or EPC would address no tag or another one.
TEST_F(PexorUltraWQ5Memory, tidReadAddressesTheTagByPcAndEpc) {
    WQ5Outcome<std::shared_ptr<Scan>> read;
    rig->device()->readTagID(ScanDataFormat::hex, read.sink());
    ASSERT_TRUE(read.wait());
    ASSERT_TRUE(read.value->has_value()) << read.value->error().localizedDescription();
    EXPECT_EQ(rig->peer->readerLines().back(), tidLine);
    EXPECT_EQ((**read.value)->tid(), "E28011052000CCCC");
}

// On the UHF reader a read of user memory sends two lines, first the TID read and then bank 03.
// Offset 6 becomes word 2 and 10 characters become three words, as on the NFC reader, so the
// second line ends in 030203. Comparing the lines from "before" on leaves out those of connecting.
TEST_F(PexorUltraWQ5Memory, userdataReadFromWordTwoForThreeWordsAfterATidRead) {
    WQ5Outcome<std::shared_ptr<Scan>> read;
    const size_t before = rig->peer->readerLines().size();
    rig->device()->readUserdata(ScanDataFormat::hex, 6, 10, read.sink());
    ASSERT_TRUE(read.wait());
    ASSERT_TRUE(read.value->has_value()) << read.value->error().localizedDescription();
    EXPECT_EQ(Lines(rig->peer->readerLines().begin() + static_cast<std::ptrdiff_t>(before),
                    rig->peer->readerLines().end()),
              (Lines{tidLine, "$:2A0013153000E2000017221101441890ABCD030203"}));
    EXPECT_EQ((**read.value)->userdata(), "445566778899");
}

// The peer answers the TID read with code 03. Only one line may go out, since the user-memory read
// depends on the first step, and the error's text is left in the tag's user data so that the
// output shows why there is none.
TEST_F(PexorUltraWQ5Memory, failedTidReadStopsTheUserdataReadAndLeavesItsText) {
    rig->peer->answerLinesWith(tidLine, 0x03);
    const size_t before = rig->peer->readerLines().size();
    WQ5Outcome<std::shared_ptr<Scan>> read;
    rig->device()->readUserdata(ScanDataFormat::hex, 0, 0, read.sink());
    ASSERT_TRUE(read.wait());
    ASSERT_FALSE(read.value->has_value());
    EXPECT_TRUE(TovoError::is(read.value->error(), TovoErrorCode::deviceInventoryError));
    EXPECT_EQ(rig->peer->readerLines().size(), before + 1);
    EXPECT_EQ(rig->device()->currentTag->userdata(), describe(TovoError::deviceInventoryError()));
}

// The answer belongs to the tag the read selected, not to the tag that is
// current by the time it comes.
TEST_F(PexorUltraWQ5Memory, anAnswerLandsInTheTagTheReadWasFor) {
    // The current tag is exchanged before the main queue runs again, so the read is still waiting
    // at that moment. The pointer comparison shows that the result is the same object that was
    // selected, and the other tag must stay without a TID.
    auto selected = rig->device()->currentTag;
    WQ5Outcome<std::shared_ptr<Scan>> read;
    rig->device()->readTagID(ScanDataFormat::hex, read.sink());
    auto other = Scan::withEpc("AAAA");
    other->setTagID(Data::fromString("AAAA"));
    rig->device()->currentTag = other;
    ASSERT_TRUE(read.wait());
    ASSERT_TRUE(read.value->has_value());
    EXPECT_EQ(**read.value, selected);
    EXPECT_EQ(selected->tid(), "E28011052000CCCC");
    EXPECT_EQ(other->tid(), std::nullopt);
}

// Clearing the current tag while the read waits is not the same as exchanging it: the read then
// fails with "no current tag", and the tag it was for stays unchanged even though the reader did
// answer.
TEST_F(PexorUltraWQ5Memory, aReadWhoseCurrentTagIsGoneByTheAnswerEndsWithNoCurrentTag) {
    auto selected = rig->device()->currentTag;
    WQ5Outcome<std::shared_ptr<Scan>> read;
    rig->device()->readTagID(ScanDataFormat::hex, read.sink());
    rig->device()->currentTag = nullptr;
    ASSERT_TRUE(read.wait());
    ASSERT_FALSE(read.value->has_value());
    EXPECT_TRUE(TovoError::is(read.value->error(), TovoErrorCode::deviceNoCurrentTag));
    EXPECT_EQ(selected->tid(), std::nullopt);
}

// A report that comes while a TID read waits, ahead of the read's answer,
// is no answer: its tag is posted, and the TID lands in the tag the read was
// for.
TEST_F(PexorUltraWQ5Memory, aReportAheadOfTheAnswerIsPostedAndTheTidLandsInItsTag) {
    // Delivers the scan of the button press from SetUp first, so that the list taken here is the
    // starting point and one more entry means exactly one posting of the report.
    deliver();
    const auto posted = postedData(*rig->manager);
    const auto selected = rig->device()->currentTag;
    const auto notify = notifier(*rig->peer);
    const Data report = reportOf(rig->peer->tags());
    bool answered = false;
    // The hook gets the reader's answers in place of the link. std::exchange returns the old flag,
    // so the first answer is sent behind the report in a notification of its own and later ones
    // are passed on alone. The flag is captured by reference, so the hook is taken out again
    // before the test ends.
    rig->peer->output = [&answered, notify, report](const Data& answer) {
        notify(std::exchange(answered, true) ? std::vector<Data>{answer} : std::vector<Data>{report, answer});
    };
    WQ5Outcome<std::shared_ptr<Scan>> read;
    rig->device()->readTagID(ScanDataFormat::hex, read.sink());
    ASSERT_TRUE(read.wait());
    ASSERT_TRUE(read.value->has_value()) << read.value->error().localizedDescription();
    EXPECT_EQ(**read.value, selected);
    EXPECT_EQ(selected->tid(), "E28011052000CCCC");
    deliver();
    rig->peer->output = nullptr;
    auto expected = posted;
    expected.emplace_back(epcOfPc3000);
    EXPECT_EQ(postedData(*rig->manager), expected);
}

// The id is already known, so the read only converts it: hex 0A0B is 10 * 256 + 11 = 2571. The
// callback runs inside the call and no line is sent, which the unchanged count confirms after
// settling.
TEST_F(PexorUltraWQ5Memory, readEpcReformatsTheIdWithoutAsking) {
    auto tag = Scan::withEpc("0A0B");
    tag->setTagID(Data::fromString("0A0B"));
    rig->device()->currentTag = tag;
    const size_t before = rig->peer->readerLines().size();
    WQ5Outcome<std::shared_ptr<Scan>> read;
    rig->device()->readEPC(ScanDataFormat::dec, read.sink());
    ASSERT_TRUE(read.value.has_value()) << "completes before it returns";
    ASSERT_TRUE(read.value->has_value());
    EXPECT_EQ((**read.value)->data(), "2571");
    dt::settle();
    EXPECT_EQ(rig->peer->readerLines().size(), before);
}

// The text is 26 characters long and the two in front are cut off, because the line carries an EPC
// of 24. After the reader has confirmed the write, the current tag takes the new id and data and
// keeps its PC, so that the next command can address it under its new EPC.
TEST_F(PexorUltraWQ5Memory, epcWriteKeepsTheLast24CharactersAndThePc) {
    WQ5Outcome<void> written;
    rig->device()->write("FF" + std::string(epcOfPc3000), written.sink());
    ASSERT_TRUE(written.wait());
    ASSERT_TRUE(written.value->has_value()) << written.value->error().localizedDescription();
    EXPECT_EQ(rig->peer->readerLines().back(), std::string("$:24001215") + epcOfPc3000 + "0000");
    const auto& tag = rig->device()->currentTag;
    EXPECT_EQ(tag->tagID(), Data::fromString(epcOfPc3000));
    EXPECT_EQ(tag->data(), epcOfPc3000);
    EXPECT_EQ((*tag)["PC"], platform::Value("3000"));
}

// The checks need a tag and a lost link: the current tag is still there from SetUp, so the error
// can only come from the connection.
TEST_F(PexorUltraWQ5Memory, everyRequestWhileDisconnectedFailsUnsent) {
    bool disconnected = false;
    rig->device()->disconnect([&](platform::Result<void>) { disconnected = true; });
    ASSERT_TRUE(dt::runMainQueueUntil([&] { return disconnected; }));
    const size_t before = rig->peer->readerLines().size();
    std::vector<platform::Result<void>> results;
    // Reduces a scan result to success or error, so that the six requests can be collected in one
    // list of the same type.
    auto scanSink = [&](platform::Result<std::shared_ptr<Scan>> r) {
        results.push_back(r ? platform::Result<void>() : std::unexpected(r.error()));
    };
    auto sink = [&](platform::Result<void> r) { results.push_back(r); };
    rig->device()->readTagID(ScanDataFormat::hex, scanSink);
    rig->device()->readUserdata(ScanDataFormat::hex, 0, 0, scanSink);
    rig->device()->readEPC(ScanDataFormat::hex, scanSink);
    rig->device()->write(std::string(epcOfPc3000), sink);
    rig->device()->write("AB", ScanDataFormat::hex, 0, sink);
    rig->device()->enableConstantMode(true, sink);
    // Counted directly after the calls, without running the main queue: every request has to fail
    // inside its own call. A queued request could otherwise go out after the next connect.
    ASSERT_EQ(results.size(), 6u);
    for (const auto& result : results) {
        ASSERT_FALSE(result.has_value());
        EXPECT_TRUE(TovoError::is(result.error(), TovoErrorCode::deviceNotConnected));
    }
    dt::settle();
    EXPECT_EQ(rig->peer->readerLines().size(), before);
}

// A command sent while a tag report arrives

enum class Around { restFirst, restGluedToTheAnswer, answerGluedToTheRest };

struct ReportAroundAnswerCase {
    const char* name;
    // The report's bytes that the driver has read when the command goes
    // out; the rest comes with the answer.
    size_t front;
    Around around;
    friend void PrintTo(const ReportAroundAnswerCase& item, std::ostream* out) { *out << item.name; }
};

class PexorUltraWQ5ReportAroundAnswer : public PexorWQ5ReaderTest,
                                        public ::testing::WithParamInterface<ReportAroundAnswerCase> {};

// Sends the front of a report, then a command, and has the rest of the report arrive around that
// command's answer. The driver must keep both apart: the command succeeds, and the two tags are
// posted once each in their order.
TEST_P(PexorUltraWQ5ReportAroundAnswer, postsEveryTagOnceAndTheCommandGetsItsOwnAnswer) {
    use(Model::ultra);
    rig->connect();
    const Data report = reportOf(rig->peer->tags());
    const Data front = report.subdata(0, static_cast<int64_t>(GetParam().front));
    const Data rest = report.subdata(static_cast<int64_t>(front.size()), static_cast<int64_t>(report.size()));
    const auto notify = notifier(*rig->peer);
    // Without a front nothing is sent here, so the whole report comes together with the answer.
    // Otherwise settling makes sure that the driver has read the front before the command goes
    // out.
    if (!front.empty()) {
        notify({front});
        dt::settle();
    }
    bool answered = false;
    // Only the first answer is combined with the report; repeating it for later answers would post
    // the tags twice. around is copied into the lambda because GetParam() is read here once, while
    // the hook runs later.
    rig->peer->output = [&answered, notify, rest, around = GetParam().around](const Data& answer) {
        if (std::exchange(answered, true)) {
            notify({answer});
            return;
        }
        Data glued = around == Around::answerGluedToTheRest ? answer : rest;
        glued.append(around == Around::answerGluedToTheRest ? rest : answer);
        notify(around == Around::restFirst ? std::vector<Data>{rest, answer} : std::vector<Data>{glued});
    };
    WQ5Outcome<void> enabled;
    rig->device()->enableConstantMode(true, enabled.sink());
    ASSERT_TRUE(enabled.wait());
    EXPECT_TRUE(enabled.value->has_value()) << enabled.value->error().localizedDescription();
    EXPECT_EQ(rig->peer->readMode, 1);
    deliver();
    rig->peer->output = nullptr;
    EXPECT_EQ(postedData(*rig->manager), (Lines{Rig::firstEpc, Rig::secondEpc}));
}

// Where the front ends, counted from the report's end: its second line
// (24 characters of EPC) and the end marker line come last.
constexpr size_t reportLength = 2 * (2 + 2 + 2 + 2 + 2 + 4 + 24 + 2) + 12;

// A tag line has 2 characters for "$:", 8 hex digits, 4 of PC, 24 of EPC and 2 for the line end,
// 40 in all, so the report has 2 * 40 + 12 = 92. Taking off 52 ends the front at 40, right behind
// the first line, and one less at 39, between CR and LF. Taking off 30 gives 62, which is 8
// characters into the second EPC. Taking off 11 leaves just the "$" of the end marker, and taking
// off 6 leaves "$:0800".
INSTANTIATE_TEST_SUITE_P(
    Cuts, PexorUltraWQ5ReportAroundAnswer,
    ::testing::Values(ReportAroundAnswerCase{"frontInsideTheSecondLine", reportLength - 30, Around::restFirst},
                      ReportAroundAnswerCase{"frontInsideTheSecondLineRestGluedToTheAnswer", reportLength - 30,
                                             Around::restGluedToTheAnswer},
                      ReportAroundAnswerCase{"frontEndsBetweenCrAndLf", reportLength - 52 - 1,
                                             Around::restGluedToTheAnswer},
                      ReportAroundAnswerCase{"frontEndsWithALine", reportLength - 52, Around::restGluedToTheAnswer},
                      ReportAroundAnswerCase{"frontEndsWithTheEndMarkersDollar", reportLength - 11,
                                             Around::restGluedToTheAnswer},
                      ReportAroundAnswerCase{"frontEndsInsideTheEndMarker", reportLength - 6, Around::restFirst},
                      ReportAroundAnswerCase{"wholeReportBeforeTheAnswer", 0, Around::restFirst},
                      ReportAroundAnswerCase{"wholeReportGluedInFrontOfTheAnswer", 0, Around::restGluedToTheAnswer},
                      ReportAroundAnswerCase{"wholeReportGluedBehindTheAnswer", 0, Around::answerGluedToTheRest}),
    [](const auto& info) { return std::string(info.param.name); });

// A memory read that times out, and its answer that comes late

// The tag lines and the end marker of a report, and the late answer, as the
// reader's notifications bring them.
struct LateAnswerLines {
    Data answer;
    Data firstTag;
    Data secondTag;
    Data marker;
};

struct LateAnswerCase {
    const char* name;
    // The late answer comes before the next read is asked, not while it
    // waits.
    bool beforeTheNextRead;
    // Builds the notifications from the lines at run time, because the late answer is known only
    // after a read has timed out. Each row decides by this how the pieces are cut and joined.
    std::function<std::vector<Data>(const LateAnswerLines&)> notifications;
    friend void PrintTo(const LateAnswerCase& item, std::ostream* out) { *out << item.name; }
};

// Puts the pieces into one run of bytes, which means one notification when passed to notifier().
// Empty pieces add nothing, so a caller can leave one out by passing an empty Data.
Data joined(std::initializer_list<Data> runs) {
    Data bytes;
    for (const auto& run : runs) {
        bytes.append(run);
    }
    return bytes;
}

// Takes the bytes from "from" up to, but not including, "to". The default "to" stands for the end
// and is brought down to the size first, as the length is worked out from it. "from" must not lie
// behind the end.
Data cut(const Data& bytes, size_t from, size_t to = std::string::npos) {
    to = std::min(to, bytes.size());
    return bytes.subdata(static_cast<int64_t>(from), static_cast<int64_t>(to - from));
}

// Holds back the answer to the first reader line that ends in `lineEnd`,
// and the answers after it until that one came late (as the reader answers
// the next command only after the one before); notifies every other answer
// as it comes.
class LateAnswerHold {
public:
    // Takes over the peer's output for its lifetime. The hook refers to this object, which is why
    // it cannot be copied and why the destructor takes the hook out.
    LateAnswerHold(peers::WQ5ReaderPeer& peer, std::string lineEnd) : peer_(peer) {
        peer.output = [this, lineEnd, notify = notifier(peer)](const Data& answer) {
            // Three states follow each other. Until a line with the right ending was sent, answers
            // pass. That line's answer is kept in late. From then on answers are queued until
            // comes() has run, and after that they pass again. As late stays set, a second line
            // with the same ending is not held back.
            if (!late && peer_.readerLines().back().ends_with(lineEnd)) {
                late = answer;
            } else if (late && !came_) {
                heldBack_.push_back(answer);
            } else {
                notify({answer});
            }
        };
    }
    ~LateAnswerHold() { peer_.output = nullptr; }
    LateAnswerHold(const LateAnswerHold&) = delete;
    LateAnswerHold& operator=(const LateAnswerHold&) = delete;

    // The late answer comes in these notifications, then what was held back.
    void comes(const std::vector<Data>& notifications) {
        const auto notify = notifier(peer_);
        notify(notifications);
        // Set only after the late notifications went out, so an answer that these bring about is
        // still queued and follows behind them. The queue is then emptied into the link in the
        // order it was filled. With an empty argument the late answer is given up and later
        // answers pass.
        came_ = true;
        notify(std::exchange(heldBack_, {}));
    }

    // Filled as soon as the reader has answered the chosen line, which also tells a test that the
    // command has gone out. It keeps its bytes after comes(), so tests can still take the length
    // from it.
    std::optional<Data> late;

private:
    peers::WQ5ReaderPeer& peer_;
    bool came_ = false;
    std::vector<Data> heldBack_;
};

// A read whose answer the hold keeps back times out.
void timeOutARead(Rig& rig, const LateAnswerHold& hold,
                  const std::function<void(std::function<void(platform::Result<std::shared_ptr<Scan>>)>)>& read) {
    // Works for any read: the caller passes a function that starts it with the sink it is given.
    WQ5Outcome<std::shared_ptr<Scan>> outcome;
    read(outcome.sink());
    // The clock may move only when the command is really waiting for its answer. Moved earlier,
    // the time would pass before the read's time-out had begun, and the read would go on waiting.
    ASSERT_TRUE(dt::runMainQueueUntil([&] { return hold.late.has_value(); }));
    rig.clock.advance(rig.device()->transport()->readWriteTimeout());
    ASSERT_TRUE(outcome.wait());
    ASSERT_FALSE(outcome.value->has_value());
    ASSERT_TRUE(TovoError::is(outcome.value->error(), TovoErrorCode::deviceOperationTimeout));
}

// Moves the clock on in small steps until the read has its outcome.
template <class T>
void runUntilAnswered(Rig& rig, WQ5Outcome<T>& read) {
    // At most 100 steps of 0.05 s, so five seconds of test time and no endless loop. Small steps
    // with a settle between them let work that one timer queues set up the next timer before the
    // clock goes on. The caller has to check that a value came.
    for (int step = 0; step < 100 && !read.value; ++step) {
        rig.clock.advance(0.05);
        dt::settle();
    }
}

class PexorUltraWQ5TimedOutRead : public PexorUltraWQ5Memory {
protected:
    // A user-memory read from word two for three words that times out.
    void timeOutAUserRead() {
        // 030203 is the end of the second line, bank 03 from word 2 for three words. The TID read
        // before it passes, so what times out is the user-memory read and the late answer is user
        // memory.
        hold.emplace(*rig->peer, "030203");
        // A failed ASSERT in a helper leaves only that helper. The macro makes the failure end
        // this function too, and the tests wrap their call of it in the same way.
        ASSERT_NO_FATAL_FAILURE(timeOutARead(
            *rig, *hold, [this](auto sink) { rig->device()->readUserdata(ScanDataFormat::hex, 6, 10, sink); }));
    }

    std::optional<LateAnswerHold> hold;
};

class PexorUltraWQ5LateAnswer : public PexorUltraWQ5TimedOutRead,
                                public ::testing::WithParamInterface<LateAnswerCase> {
protected:
    static constexpr const char* firstReported = "E2003412AABBCCDD000000A1";
    static constexpr const char* secondReported = "E2003412AABBCCDD000000A2";
};

// The TID read asked after the user-memory read timed out gets the TID, not
// the user memory of the late answer; the late answer is dropped and told
// once with its length, and never posted as a tag; the tags around it are
// posted once each, in order.
TEST_P(PexorUltraWQ5LateAnswer, theNextReadGetsItsOwnAnswerAndTheLateOneIsDroppedUnposted) {
    const auto& item = GetParam();
    deliver();
    const auto posted = postedData(*rig->manager);
    const auto selected = rig->device()->currentTag;
    ASSERT_NO_FATAL_FAILURE(timeOutAUserRead());
    // The two reported tags have other EPCs than the one being read, so a mix-up between report,
    // late answer and selected tag shows up in the posted list.
    const LateAnswerLines lines{*hold->late,
                                peers::WQ5ModulePeer::answer(0, std::string("01") + Rig::pc + firstReported),
                                peers::WQ5ModulePeer::answer(0, std::string("01") + Rig::pc + secondReported),
                                Data::fromString("$:08000000\r\n")};
    WQ5LogLines log;
    if (item.beforeTheNextRead) {
        hold->comes(item.notifications(lines));
        dt::settle();
        // The tags reported are not in the reader's field: the read is of
        // the tag read before.
        rig->device()->currentTag = selected;
    }
    const size_t sent = rig->peer->readerLines().size();
    WQ5Outcome<std::shared_ptr<Scan>> next;
    rig->device()->readTagID(ScanDataFormat::hex, next.sink());
    // Gives the next read the chance to go out too early before the late answer is sent. The line
    // count below would then have grown.
    dt::settle();
    if (!item.beforeTheNextRead) {
        hold->comes(item.notifications(lines));
        dt::settle();
    }
    EXPECT_EQ(rig->peer->readerLines().size(), sent) << "the next read waits until the late answer is in";
    runUntilAnswered(*rig, next);
    ASSERT_TRUE(next.value.has_value());
    ASSERT_TRUE(next.value->has_value()) << next.value->error().localizedDescription();
    EXPECT_EQ(**next.value, selected);
    EXPECT_EQ(selected->tid(), "E28011052000CCCC");
    // Exactly one log line with the full length is expected, also when the answer came in two
    // pieces. A piece dropped by itself would be logged with a smaller number or a second time.
    EXPECT_EQ(log.startingWith("[tovo] late answer dropped"),
              Lines{"[tovo] late answer dropped: " + std::to_string(hold->late->size()) + " bytes"});
    deliver();
    rig->peer->output = nullptr;
    auto expected = posted;
    expected.insert(expected.end(), {firstReported, secondReported});
    EXPECT_EQ(postedData(*rig->manager), expected);
}

// Eight characters stand in front of an answer's payload, so a cut at 9 is one character into it
// and a cut at 12 is four. In the third row each notification mixes a part of the answer with a
// whole tag line, so the driver has to take the answer out of the middle. The last row brings it
// before the next read is asked, when no command is waiting.
INSTANTIATE_TEST_SUITE_P(
    Arrivals, PexorUltraWQ5LateAnswer,
    ::testing::Values(
        LateAnswerCase{"wholeThenAReport", false,
                       [](const LateAnswerLines& l) {
                           return std::vector<Data>{l.answer, joined({l.firstTag, l.secondTag, l.marker})};
                       }},
        LateAnswerCase{"cutInTwoThenAReport", false,
                       [](const LateAnswerLines& l) {
                           return std::vector<Data>{cut(l.answer, 0, 9), cut(l.answer, 9),
                                                    joined({l.firstTag, l.secondTag, l.marker})};
                       }},
        LateAnswerCase{"cutInTwoAmongTheTagLines", false,
                       [](const LateAnswerLines& l) {
                           return std::vector<Data>{joined({l.firstTag, cut(l.answer, 0, 12)}),
                                                    joined({cut(l.answer, 12), l.secondTag, l.marker})};
                       }},
        LateAnswerCase{"gluedBetweenTheTagLinesBeforeTheNextRead", true,
                       [](const LateAnswerLines& l) {
                           return std::vector<Data>{joined({l.firstTag, l.answer, l.secondTag}), l.marker};
                       }}),
    [](const auto& info) { return std::string(info.param.name); });

// The link's own commands share the wait: the pairing read asked after the
// driver's read timed out gets the module's answer, not the late one.
TEST_F(PexorUltraWQ5TimedOutRead, theLinksOwnCommandAfterTheTimeOutGetsItsOwnAnswer) {
    // Leaves the link in the state after a time-out, with the late answer still to come. The
    // command that follows is the link's own and not one of the driver.
    ASSERT_NO_FATAL_FAILURE(timeOutAUserRead());
    const auto link = std::dynamic_pointer_cast<WQ5NordicTransport>(rig->device()->transport());
    ASSERT_NE(link, nullptr);
    WQ5Outcome<bool> pairing;
    link->readPairingMode(pairing.sink());
    dt::settle();
    // First the late user memory, then the answers held back behind it. Were the first taken for
    // the pairing answer, the read would return a wrong value or fail.
    hold->comes({*hold->late});
    runUntilAnswered(*rig, pairing);
    ASSERT_TRUE(pairing.value.has_value());
    ASSERT_TRUE(pairing.value->has_value()) << pairing.value->error().localizedDescription();
    EXPECT_FALSE(**pairing.value);
}

struct QuietCase {
    const char* name;
    // Reports come every tenth of a second while the read waits.
    bool tagsStream;
    friend void PrintTo(const QuietCase& item, std::ostream* out) { *out << item.name; }
};

class PexorUltraWQ5QuietAfterATimeOut : public PexorUltraWQ5TimedOutRead,
                                        public ::testing::WithParamInterface<QuietCase> {};

// The late answer never comes: the next read goes out once the link has
// been without answer lines for the quiet time, tags or not, and succeeds.
TEST_P(PexorUltraWQ5QuietAfterATimeOut, letsTheNextReadOutAfterTheQuietTime) {
    const bool tagsStream = GetParam().tagsStream;
    deliver();
    const auto posted = postedData(*rig->manager);
    const auto selected = rig->device()->currentTag;
    ASSERT_NO_FATAL_FAILURE(timeOutAUserRead());
    // With no notifications this only tells the hold that the late answer is over. From here on
    // the peer's answers pass again, but the driver does not know that and still expects the late
    // one.
    hold->comes({});
    const auto notify = notifier(*rig->peer);
    const size_t sent = rig->peer->readerLines().size();
    WQ5Outcome<std::shared_ptr<Scan>> next;
    rig->device()->readTagID(ScanDataFormat::hex, next.sink());
    auto expected = posted;
    // Four rounds move the clock by 0.4 s. In the streaming case each round also reports one tag,
    // with the round's number as the last digit of its 24-character EPC. Tag lines must not start
    // the quiet time again, or a reader that keeps seeing tags would block the next command for
    // good.
    for (int tenth = 1; tenth <= 4; ++tenth) {
        dt::settle();
        if (tagsStream) {
            const std::string epc = "E2003412AABBCCDD0000000" + std::to_string(tenth);
            notify({joined({peers::WQ5ModulePeer::answer(0, std::string("01") + Rig::pc + epc),
                            Data::fromString("$:08000000\r\n")})});
            expected.push_back(epc);
            dt::settle();
        }
        rig->clock.advance(0.1);
    }
    dt::settle();
    EXPECT_EQ(rig->peer->readerLines().size(), sent) << "the read waits for the quiet time";
    // Together with the 0.4 s from the loop this makes the quiet time plus 0.01 s, so the read has
    // to go out now in both cases, although the streaming one saw a tag shortly before.
    rig->clock.advance(LateAnswerWait::quietTime - 0.4 + 0.01);
    dt::settle();
    ASSERT_EQ(rig->peer->readerLines().size(), sent + 1) << "the read goes out after the quiet time";
    EXPECT_EQ(rig->peer->readerLines().back(), tidLine);
    ASSERT_TRUE(next.wait());
    ASSERT_TRUE(next.value->has_value()) << next.value->error().localizedDescription();
    EXPECT_EQ(selected->tid(), "E28011052000CCCC");
    deliver();
    rig->peer->output = nullptr;
    EXPECT_EQ(postedData(*rig->manager), expected);
}

INSTANTIATE_TEST_SUITE_P(Links, PexorUltraWQ5QuietAfterATimeOut,
                         ::testing::Values(QuietCase{"silent", false}, QuietCase{"tagsStreaming", true}),
                         [](const auto& info) { return std::string(info.param.name); });

struct NfcLateAnswerCase {
    const char* name;
    bool ndefDirect;
    friend void PrintTo(const NfcLateAnswerCase& item, std::ostream* out) { *out << item.name; }
};

class PexorNfcWQ5LateAnswer : public PexorWQ5ReaderTest, public ::testing::WithParamInterface<NfcLateAnswerCase> {};

// On the NFC reader, with tag reports or NDEF texts around the late answer:
// the next user-memory read gets its own word, the late answer is dropped,
// and the lines around it are all posted.
TEST_P(PexorNfcWQ5LateAnswer, theNextReadGetsItsOwnAnswerAndTheLinesAroundTheLateOneArePosted) {
    // The first read uses the reader's default tags, and the scans delivered here are the start of
    // the expected list.
    use(Model::nfc);
    rig->connect();
    rig->peer->pressButton();
    ASSERT_TRUE(dt::runMainQueueUntil([&] { return rig->device()->currentTag != nullptr; }));
    deliver();
    auto expected = postedData(*rig->manager);
    const auto selected = rig->device()->currentTag;
    // Switched only after the button read, so the tag being read came from an ordinary report in
    // both cases. From here on the driver takes lines without "$:" as texts.
    rig->nfc->ndefDirectMode = GetParam().ndefDirect;
    // A read with offset 0 and length 0 asks for four words from word 0 of bank 03, which gives
    // the line end 030004.
    LateAnswerHold hold(*rig->peer, "030004");
    ASSERT_NO_FATAL_FAILURE(timeOutARead(
        *rig, hold, [this](auto sink) { rig->device()->readUserdata(ScanDataFormat::hex, 0, 0, sink); }));
    const Data late = *hold.late;
    WQ5LogLines log;
    const size_t sent = rig->peer->readerLines().size();
    WQ5Outcome<std::shared_ptr<Scan>> next;
    // Offset 4 and length 4 are word 1 and one word. The next read asks for other memory than the
    // first, so the value 6655 can come only from its own answer and not from the late one.
    rig->device()->readUserdata(ScanDataFormat::hex, 4, 4, next.sink());
    dt::settle();
    Data first = Data::fromString("hello\r\n");
    Data second = Data::fromString("world\r\n");
    if (!GetParam().ndefDirect) {
        // The report's two ids have 14 characters each. They are sent as answer lines with "01" in
        // front, and the end marker follows the second. The NDEF case replaces them with two bare
        // texts.
        first = peers::WQ5ModulePeer::answer(0, "0104A1B2C3D4E5F6");
        second = joined({peers::WQ5ModulePeer::answer(0, "01E0040150A1B2C3"), Data::fromString("$:08000000\r\n")});
    }
    const Lines around = GetParam().ndefDirect ? Lines{"hello", "world"} : Lines{"04A1B2C3D4E5F6", "E0040150A1B2C3"};
    expected.insert(expected.end(), around.begin(), around.end());
    // The cut at 10 is two characters into the late answer's payload. Its front follows a complete
    // line and its end is followed by one, so both halves have to be joined across notifications
    // while the neighbours are posted.
    hold.comes({joined({first, cut(late, 0, 10)}), joined({cut(late, 10), second})});
    dt::settle();
    EXPECT_EQ(rig->peer->readerLines().size(), sent) << "the next read waits until the late answer is in";
    runUntilAnswered(*rig, next);
    ASSERT_TRUE(next.value.has_value());
    ASSERT_TRUE(next.value->has_value()) << next.value->error().localizedDescription();
    EXPECT_EQ(**next.value, selected);
    EXPECT_EQ(selected->userdata(), "6655");
    EXPECT_EQ(log.startingWith("[tovo] late answer dropped"),
              Lines{"[tovo] late answer dropped: " + std::to_string(late.size()) + " bytes"});
    deliver();
    EXPECT_EQ(postedData(*rig->manager), expected);
}

INSTANTIATE_TEST_SUITE_P(Modes, PexorNfcWQ5LateAnswer,
                         ::testing::Values(NfcLateAnswerCase{"tagReports", false},
                                           NfcLateAnswerCase{"ndefDirectTexts", true}),
                         [](const auto& info) { return std::string(info.param.name); });

struct EmptyReadAfterATimeOutCase {
    const char* name;
    Model model;
    // The end of the line that starts the triggered read.
    const char* inventoryLine;
    friend void PrintTo(const EmptyReadAfterATimeOutCase& item, std::ostream* out) { *out << item.name; }
};

class PexorWQ5EmptyReadAfterATimeOut : public PexorWQ5ReaderTest,
                                       public ::testing::WithParamInterface<EmptyReadAfterATimeOutCase> {};

// A command sent while a triggered read runs times out, and the read then
// finds nothing: the answer that tells so still ends the read, and the
// configured mode comes back once the wait after the time-out is over.
TEST_P(PexorWQ5EmptyReadAfterATimeOut, stillEndsTheReadAndRestoresTheConfiguredMode) {
    // The empty tag list makes the triggered read find nothing. Its answer is held back, so the
    // reader stays in command mode with readMode 0 while the next command is sent.
    use(GetParam().model, {});
    rig->connect();
    LateAnswerHold hold(*rig->peer, GetParam().inventoryLine);
    rig->device()->triggerReading(TriggerReadType::rfid);
    ASSERT_TRUE(dt::runMainQueueUntil([&] { return hold.late.has_value(); }));
    ASSERT_TRUE(rig->protocol->inventoryMode());
    ASSERT_EQ(rig->peer->readMode, 0);
    const auto link = std::dynamic_pointer_cast<WQ5NordicTransport>(rig->device()->transport());
    ASSERT_NE(link, nullptr);
    // The peer does answer the pairing read, but the hold queues that answer behind the
    // inventory's, so the command runs into its time-out.
    WQ5Outcome<bool> pairing;
    link->readPairingMode(pairing.sink());
    dt::settle();
    rig->clock.advance(link->readWriteTimeout());
    ASSERT_TRUE(pairing.wait());
    ASSERT_FALSE(pairing.value->has_value());
    ASSERT_TRUE(TovoError::is(pairing.value->error(), TovoErrorCode::deviceOperationTimeout));
    WQ5LogLines log;
    // The read's answer, then the pairing read's, late.
    hold.comes({*hold.late});
    dt::settle();
    EXPECT_FALSE(rig->protocol->inventoryMode());
    // The mode line has to wait like any other command after a time-out, so the clock is moved in
    // steps until the peer is back in mode 2, for five seconds at most.
    for (int step = 0; step < 100 && rig->peer->readMode != 2; ++step) {
        rig->clock.advance(0.05);
        dt::settle();
    }
    EXPECT_EQ(rig->peer->readMode, 2);
    // Two answers came after the time-out but only the pairing read's counts as late. The first
    // one still had its use, as it ended the triggered read.
    EXPECT_EQ(log.startingWith("[tovo] late answer dropped").size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Readers, PexorWQ5EmptyReadAfterATimeOut,
    ::testing::Values(EmptyReadAfterATimeOutCase{"ultra", Model::ultra, "0800110A"},
                      EmptyReadAfterATimeOutCase{"nfc", Model::nfc, "0800210A"}),
    [](const auto& info) { return std::string(info.param.name); });

class PexorWQ5ReportAheadOfAnEmptyRead : public PexorWQ5ReaderTest,
                                         public ::testing::WithParamInterface<EmptyReadAfterATimeOutCase> {};

// A button read's report, sent before the reader took the command mode, comes
// in one notification with the answer that ends an empty triggered read: its
// tags are posted, and the configured mode comes back.
TEST_P(PexorWQ5ReportAheadOfAnEmptyRead, isPostedAndTheConfiguredModeComesBack) {
    // The peer has no tags in its field, while the report carries the model's default ones. Any
    // posted scan therefore comes from the report and not from the triggered inventory.
    use(GetParam().model, {});
    rig->connect();
    const auto tags = Rig::defaultTags(GetParam().model);
    // Only the answer to the inventory line gets the report in front of it, in the same
    // notification. The line end is copied into a string because it is compared each time an
    // answer comes.
    rig->peer->output = [this, report = reportOf(tags), lineEnd = std::string(GetParam().inventoryLine),
                         notify = notifier(*rig->peer)](const Data& answer) {
        notify({rig->peer->readerLines().back().ends_with(lineEnd) ? joined({report, answer}) : answer});
    };
    rig->device()->triggerReading(TriggerReadType::rfid);
    const Lines lines = linesAfterConnect(4);
    deliver();
    rig->peer->output = nullptr;
    EXPECT_EQ(lines.back(), lines.front()) << "the configured mode comes back";
    EXPECT_FALSE(rig->protocol->inventoryMode());
    Lines ids;
    for (const auto& tag : tags) {
        ids.push_back(tag.id);
    }
    // The report's tags are expected once each and in order, although the answer behind them says
    // that the triggered read found none.
    EXPECT_EQ(postedData(*rig->manager), ids);
}

INSTANTIATE_TEST_SUITE_P(
    Readers, PexorWQ5ReportAheadOfAnEmptyRead,
    ::testing::Values(EmptyReadAfterATimeOutCase{"ultra", Model::ultra, "0800110A"},
                      EmptyReadAfterATimeOutCase{"nfc", Model::nfc, "0800210A"}),
    [](const auto& info) { return std::string(info.param.name); });

struct HalfLateCase {
    const char* name;
    // The rest comes in one notification with the next read's answer.
    bool glued;
    friend void PrintTo(const HalfLateCase& item, std::ostream* out) { *out << item.name; }
};

class PexorUltraWQ5HalfLateAnswer : public PexorUltraWQ5TimedOutRead,
                                    public ::testing::WithParamInterface<HalfLateCase> {};

// The front of the late answer comes in the wait, which ends without its
// line end after the quiet time; the rest comes once the next read went
// out, in front of that read's answer, as the reader sends them in order.
// The next read gets its own answer, and the late one is dropped once whole
// and never posted as a tag.
TEST_P(PexorUltraWQ5HalfLateAnswer, isDroppedOnceWholeAndNeverATag) {
    // The scan from SetUp is delivered first, so that it is part of the starting list and not
    // mistaken for a result of the late bytes.
    deliver();
    const auto posted = postedData(*rig->manager);
    const auto selected = rig->device()->currentTag;
    ASSERT_NO_FATAL_FAILURE(timeOutAUserRead());
    const Data late = *hold->late;
    const Data rest = cut(late, 9);
    WQ5LogLines log;
    // The first 9 bytes end one character into the payload. No line end follows, so the driver can
    // neither drop this piece as a whole answer nor post it, and has to keep it.
    hold->comes({cut(late, 0, 9)});
    dt::settle();
    const auto notify = notifier(*rig->peer);
    // The flag lives inside the lambda, which is why it is mutable. With the first answer the
    // missing rest arrives in front, either joined to it or as a notification of its own, and
    // later answers go out unchanged.
    rig->peer->output = [notify, rest, glued = GetParam().glued, first = true](const Data& answer) mutable {
        if (!std::exchange(first, false)) {
            notify({answer});
        } else {
            notify(glued ? std::vector<Data>{joined({rest, answer})} : std::vector<Data>{rest, answer});
        }
    };
    const size_t sent = rig->peer->readerLines().size();
    WQ5Outcome<std::shared_ptr<Scan>> next;
    rig->device()->readTagID(ScanDataFormat::hex, next.sink());
    runUntilAnswered(*rig, next);
    ASSERT_TRUE(next.value.has_value());
    ASSERT_TRUE(next.value->has_value()) << next.value->error().localizedDescription();
    // Just one more line was sent, so the read succeeded at its first attempt and was not repeated
    // after the late bytes had been sorted out.
    EXPECT_EQ(rig->peer->readerLines().size(), sent + 1);
    EXPECT_EQ(selected->tid(), "E28011052000CCCC");
    constexpr const char* reported = "E2003412AABBCCDD000000A1";
    // A fresh tag is reported at the end to show that nothing of the late answer is left in the
    // buffer: leftover bytes would stick to this line and spoil its EPC.
    notify({joined({peers::WQ5ModulePeer::answer(0, std::string("01") + Rig::pc + reported),
                    Data::fromString("$:08000000\r\n")})});
    deliver();
    rig->peer->output = nullptr;
    EXPECT_EQ(log.startingWith("[tovo] late answer dropped"),
              Lines{"[tovo] late answer dropped: " + std::to_string(late.size()) + " bytes"});
    auto expected = posted;
    expected.push_back(reported);
    EXPECT_EQ(postedData(*rig->manager), expected);
}

INSTANTIATE_TEST_SUITE_P(Rests, PexorUltraWQ5HalfLateAnswer,
                         ::testing::Values(HalfLateCase{"aheadOfTheNextAnswer", false},
                                           HalfLateCase{"gluedToTheNextAnswer", true}),
                         [](const auto& info) { return std::string(info.param.name); });

struct StrayAnswerCase {
    const char* name;
    Model model;
    // The buffer held these bytes, and was then emptied, before the answer.
    std::optional<Data> emptiedBefore;
    friend void PrintTo(const StrayAnswerCase& item, std::ostream* out) { *out << item.name; }
};

class PexorWQ5StrayAnswer : public PexorWQ5ReaderTest, public ::testing::WithParamInterface<StrayAnswerCase> {};

// An answer line with no command timed out, cut in two and in front of a
// report, is dropped and told like a late one, and never posted as a tag;
// the report's tags are.
TEST_P(PexorWQ5StrayAnswer, isDroppedAndNeverATag) {
    const auto& item = GetParam();
    use(item.model);
    rig->connect();
    dt::settle();
    const auto notify = notifier(*rig->peer);
    // Sends bytes that end in a lone "$" and then empties the buffer, as other code may do between
    // commands. What the driver remembers about a begun line must not outlive the bytes, or the
    // next "$:" would be read wrongly.
    if (item.emptiedBefore) {
        notify({*item.emptiedBefore});
        dt::settle();
        rig->device()->transport()->setReceivedData({});
    }
    WQ5LogLines log;
    // The payload starts with 00 and not with the 01 of a tag line, and no command is waiting for
    // it. The cut at 5 lies in the digits ahead of the payload, so the first piece does not yet
    // show what kind of line it is.
    const Data stray = peers::WQ5ModulePeer::answer(0, "00112233445566778899AABB");
    notify({cut(stray, 0, 5), joined({cut(stray, 5), reportOf(rig->peer->tags())})});
    deliver();
    EXPECT_EQ(log.startingWith("[tovo] late answer dropped"),
              Lines{"[tovo] late answer dropped: " + std::to_string(stray.size()) + " bytes"});
    const Lines tags = item.model == Model::nfc ? Lines{Rig::firstUid, Rig::secondUid}
                                                : Lines{Rig::firstEpc, Rig::secondEpc};
    EXPECT_EQ(postedData(*rig->manager), tags);
    EXPECT_TRUE(rig->device()->transport()->receivedData().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Readers, PexorWQ5StrayAnswer,
    ::testing::Values(StrayAnswerCase{"ultra", Model::ultra, std::nullopt},
                      StrayAnswerCase{"nfc", Model::nfc, std::nullopt},
                      StrayAnswerCase{"ultraAfterTheBufferWasEmptied", Model::ultra, Data::fromString("\r\n$")}),
    [](const auto& info) { return std::string(info.param.name); });

// A read times out while the reader, reporting its tags, has sent half a
// line: the bytes the link held for the read's answer go on to the reading
// path in their place, where the rest of the line joins them. A tag line's
// tag is posted whole, once; the read's answer, late, is dropped whole and
// never glued to the tag in front of it.
enum class HalfLine { tagLine, lateAnswer };

struct HalfLineCase {
    const char* name;
    Model model;
    HalfLine line;
    // The bytes of the line that come before the time-out.
    size_t front;
    friend void PrintTo(const HalfLineCase& item, std::ostream* out) { *out << item.name; }
};

class PexorWQ5HalfLineAtATimeOut : public PexorWQ5ReaderTest, public ::testing::WithParamInterface<HalfLineCase> {};

TEST_P(PexorWQ5HalfLineAtATimeOut, postsEveryTagWholeOnceAndDropsTheLateAnswerWhole) {
    // Both models and both kinds of half line run through the same steps. Only the kind of read,
    // the ids and the line that gets cut depend on the row.
    const auto& item = GetParam();
    const bool nfc = item.model == Model::nfc;
    const bool late = item.line == HalfLine::lateAnswer;
    use(item.model);
    rig->connect();
    rig->peer->pressButton();
    ASSERT_TRUE(dt::runMainQueueUntil([&] { return rig->device()->currentTag != nullptr; }));
    deliver();
    auto expected = postedData(*rig->manager);
    // The TID read of the UHF reader, the user-memory read of the NFC one.
    LateAnswerHold hold(*rig->peer, nfc ? "030004" : "020004");
    WQ5Outcome<std::shared_ptr<Scan>> read;
    if (nfc) {
        rig->device()->readUserdata(ScanDataFormat::hex, 0, 0, read.sink());
    } else {
        rig->device()->readTagID(ScanDataFormat::hex, read.sink());
    }
    ASSERT_TRUE(dt::runMainQueueUntil([&] { return hold.late.has_value(); }));
    // Eight-byte UIDs: a tag line whose payload is as long as the read's
    // answer would be taken for it where no report is open.
    const Lines ids = nfc ? Lines{"E0040100AAAA0001", "E0040100AAAA0002"}
                          : Lines{"E2003412AABBCCDD000000A1", "E2003412AABBCCDD000000A2"};
    // An eight-byte UID is 16 characters, so with "01" the payload has 18, while a four-word
    // answer has 16. A seven-byte UID would give 2 + 14 = 16, the same as the answer.
    const auto tagLine = [&](const std::string& id) {
        return peers::WQ5ModulePeer::answer(0, "01" + (nfc ? std::string() : std::string(Rig::pc)) + id);
    };
    const Data second = tagLine(ids[1]);
    const Data& line = late ? *hold.late : second;
    // The cut must leave something for the second notification; otherwise the line would be
    // complete before the time-out and the case would test nothing.
    ASSERT_LT(item.front, line.size());
    WQ5LogLines log;
    const auto notify = notifier(*rig->peer);
    // A whole tag line goes first so that a report is open when the half line behind it arrives.
    // The bytes are held for the waiting read at this point, and the time-out below has to pass
    // them on.
    notify({joined({tagLine(ids[0]), cut(line, 0, item.front)})});
    dt::settle();
    rig->clock.advance(rig->device()->transport()->readWriteTimeout());
    ASSERT_TRUE(read.wait());
    ASSERT_FALSE(read.value->has_value());
    ASSERT_TRUE(TovoError::is(read.value->error(), TovoErrorCode::deviceOperationTimeout))
        << read.value->error().localizedDescription();
    // Completes the cut line. Where that was the late answer, the second tag still has to be sent;
    // where it was the second tag itself, nothing is added. Both ways end with the marker, so the
    // same two ids are expected.
    notify({joined({cut(line, item.front), late ? second : Data(), Data::fromString("$:08000000\r\n")})});
    deliver();
    expected.insert(expected.end(), ids.begin(), ids.end());
    EXPECT_EQ(postedData(*rig->manager), expected);
    // In the tag-line rows the held-back answer is never sent on, so nothing may be logged as
    // dropped. A log line there would mean that part of a tag was thrown away.
    EXPECT_EQ(log.startingWith("[tovo] late answer dropped"),
              late ? Lines{"[tovo] late answer dropped: " + std::to_string(line.size()) + " bytes"} : Lines{});
    EXPECT_TRUE(rig->device()->transport()->receivedData().empty());
}

// A cut at 1 leaves only the "$". On the UHF reader the EPC starts after 14 characters, so 20 is
// six characters into it. On the NFC reader the UID starts after 10, so 14 is four characters into
// it. In an answer the payload starts after 8, and 12 is again four characters in.
INSTANTIATE_TEST_SUITE_P(
    Cuts, PexorWQ5HalfLineAtATimeOut,
    ::testing::Values(HalfLineCase{"ultraTagLineAfterItsDollar", Model::ultra, HalfLine::tagLine, 1},
                      HalfLineCase{"ultraTagLineInsideItsEpc", Model::ultra, HalfLine::tagLine, 20},
                      HalfLineCase{"ultraLateAnswerAfterItsDollar", Model::ultra, HalfLine::lateAnswer, 1},
                      HalfLineCase{"ultraLateAnswerInsideItsPayload", Model::ultra, HalfLine::lateAnswer, 12},
                      HalfLineCase{"nfcTagLineInsideItsUid", Model::nfc, HalfLine::tagLine, 14},
                      HalfLineCase{"nfcLateAnswerInsideItsPayload", Model::nfc, HalfLine::lateAnswer, 12}),
    [](const auto& info) { return std::string(info.param.name); });

// End to end: the reading pass over the reader's tags

TEST_F(PexorWQ5ReaderTest, uhfPassOverTwoTagsCarriesTidAndUserdata) {
    // The two formats are off the list of plain EPC output, so setting them before connecting
    // makes the driver read TID and user memory of each tag by itself after the button press.
    use(Model::ultra);
    rig->make();
    rig->ultra->tidOutputFormat = ScanDataFormat::hex;
    rig->ultra->userdataOutputFormat = ScanDataFormat::hex;
    rig->connect();
    rig->peer->pressButton();
    // The manager's "hide" message is taken as the end of the pass. Waiting for the current tag
    // would be too early, since the memory reads of the second tag still follow.
    ASSERT_TRUE(dt::runMainQueueUntil([&] {
        return std::ranges::find(rig->manager->messages, "hide") != rig->manager->messages.end();
    }));
    deliver();
    ASSERT_EQ(rig->manager->delivered.size(), 2u);
    EXPECT_EQ(rig->manager->delivered[0].first->tid(), "E28011052000AAAA");
    EXPECT_EQ(rig->manager->delivered[0].first->userdata(), "1122334455667788");
    EXPECT_EQ(rig->manager->delivered[1].first->tid(), "E28011052000BBBB");
    EXPECT_EQ(rig->manager->delivered[1].first->userdata(), "8877665544332211");
}

TEST_F(PexorWQ5ReaderTest, uhfPassGoesOnAfterAFailedTidRead) {
    use(Model::ultra);
    rig->make();
    rig->ultra->tidOutputFormat = ScanDataFormat::hex;
    rig->ultra->userdataOutputFormat = ScanDataFormat::hex;
    rig->connect();
    // Matches the TID read of the first tag only: the line beginning holds its PC and EPC and the
    // bank 02. The second tag's reads are answered normally, so the test shows that one failure
    // does not end the pass.
    rig->peer->answerLinesWith(std::string("$:2A001315") + Rig::pc + Rig::firstEpc + "02", 0x03);
    rig->peer->pressButton();
    ASSERT_TRUE(dt::runMainQueueUntil([&] {
        return std::ranges::find(rig->manager->messages, "hide") != rig->manager->messages.end();
    }));
    deliver();
    ASSERT_EQ(rig->manager->delivered.size(), 2u);
    // The failed tag is still posted, with the error's text in place of its TID, and the tag
    // behind it carries its own TID and user data.
    EXPECT_EQ(rig->manager->delivered[0].first->tid(), describe(TovoError::deviceInventoryError()));
    EXPECT_EQ(rig->manager->delivered[1].first->tid(), "E28011052000BBBB");
    EXPECT_EQ(rig->manager->delivered[1].first->userdata(), "8877665544332211");
}

}  // namespace
}  // namespace pexor_wq5_readers_tests
}  // namespace tovo
