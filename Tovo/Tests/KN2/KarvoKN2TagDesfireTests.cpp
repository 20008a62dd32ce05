/*
 * Tests how the KN2 driver's DESFire tag reads and writes an NDEF message, with a simulated card
 * behind a simulated module on the Bluetooth LE test stack. Most tests go through a fixture that
 * builds module and card, attaches a driver and tag without the connect sequence, runs one
 * operation to its completion, and then compares the lines the module received, the card's file
 * content and the diagnostic lines. A test that swaps or alters the card has to do so before the
 * operation starts. Parametrised suites cover packet sizes, unusable capability (CC) files, faulty
 * answers and the naming of refused keys. The last tests take the full road through connect and
 * search, and check the two record parsers without any card.
 */
#include "Platform/Keychain/MemoryKeychain.hpp"
#include "Tovo/Peers/KN2/KN2ModulePeer.hpp"
#include "Tovo/Sources/Transports/TWN4Transport.hpp"
#include "Tovo/Sources/Util/UnreadableKeyringLog.hpp"
#include "Tovo/Tests/BleTransports/BleTestFixture.hpp"
#include "Tovo/Tests/KN2/KN2DeviceFixture.hpp"

#include <functional>
#include <utility>

namespace tovo {
namespace karvo_kn2_tag_desfire_tests {
namespace {

using platform::Data;
using platform::Result;
using platform::Value;
using peers::KN2ModulePeer;
using peers::SimulatedCard;
using TagDesfire = KarvoKN2Device::TagDesfire;

// The search code of an ISO 14443A card.
constexpr uint8_t desfireTestIso14443a = 0x80;
const Data desfireTestUid = Data::fromHex("04A1B2C3D4E5F6");

// A text record whose message (without TLV) is `size` bytes long.
std::shared_ptr<NDEFMessage> desfireTestMessage(size_t size) {
    // Header, type length, payload length, "T", status byte and "en"; a
    // payload past 255 bytes takes three more length bytes.
    const size_t overhead = size - 4 > 255 ? 10 : 7;
    // For size 100 the payload is 96 bytes, so 7 bytes surround a text of 93. For size 300 it is
    // 296, so 10 bytes surround a text of 290. A size under 7 leaves no room for a text, and the
    // unsigned subtraction would wrap.
    return NDEFMessage::withText(std::string(size - overhead, 'd'));
}

// (offset, length) of each read or write of one file, from the lines the
// module received.
std::vector<std::pair<int, int>> desfireTestAccesses(const std::vector<std::string>& lines, const std::string& function,
                                                     uint8_t file) {
    // A line is the function, "00", the file number, then two offset bytes and one length byte; a
    // write has its data after that.
    const std::string prefix = function + "00" + Data{file}.hexString();
    std::vector<std::pair<int, int>> accesses;
    for (const auto& line : lines) {
        // The length check guarantees six digits after the prefix, so the three field bytes read
        // below exist.
        if (line.starts_with(prefix) && line.size() >= prefix.size() + 6) {
            const Data fields = Data::fromHex(line.substr(prefix.size(), 6));
            // The offset comes low byte first. The fields 01 01 2D give 1 | 256 = 257 and the
            // length 45.
            accesses.emplace_back(fields[0] | fields[1] << 8, fields[2]);
        }
    }
    return accesses;
}

// A DESFire card in front of the KN2 peer on the simulated Bluetooth LE
// stack, keys in a memory keychain, and the "[DESFIRE]" lines kept.
class KarvoKN2TagDesfireTest : public testing::BleTestFixture {
protected:
    void SetUp() override {
        BleTestFixture::SetUp();
        // The manager, the keychain and the sink are process-wide, so they are set before a driver
        // or tag can use them and taken back in TearDown.
        DeviceManagerDelegate::setShared(manager);
        platform::Keychain::setShared(keychain);
        // The line is copied into a string, because the view need not outlive the call.
        TagDesfire::setDiagnosticSink([this](std::string_view line) { printed.emplace_back(line); });
        peer = std::make_unique<KN2ModulePeer>(world);
        // A default card with a 20-byte message; tests that need another length put their own card
        // in its place.
        card = SimulatedCard::desfire(desfireTestUid, desfireTestMessage(20)->clearDump());
        peer->card = KN2ModulePeer::PresentedCard{desfireTestIso14443a, card};
    }
    void TearDown() override {
        // Tag and driver go before the peer they talk to. The sink is cleared because it captures
        // this fixture, and a later line would otherwise reach a destroyed object.
        tag.reset();
        disconnectDevice(device);
        device.reset();
        peer.reset();
        TagDesfire::setDiagnosticSink(nullptr);
        platform::Keychain::setShared(nullptr);
        DeviceManagerDelegate::setShared(nullptr);
        BleTestFixture::TearDown();
    }

    // A driver on the link, connected without its set-up, and a tag for the
    // card in the field.
    void attach() {
        device = Device::make<KarvoKN2Device>("KN2-0001", std::optional<std::string>("KN2 reader"),
                                              open<TWN4Transport>(*peer->device()));
        // Setting the state by hand stands in for the connect sequence, so the operation under
        // test can send its commands at once.
        device->setState(ConnectionState::connected);
        // The tag refers to its reader only weakly, so the fixture's device member is what keeps
        // the driver alive during an operation.
        tag = std::make_shared<TagDesfire>(TagType::mifareDesfire, desfireTestUid.hexString(), device);
    }

    std::shared_ptr<testing::Results<void>> run(const std::function<void(TagDesfire::Completion)>& operation) {
        // Attaches on first use only, so a test can finish arranging the card first, and a second
        // operation in the same test runs on the same tag.
        if (!tag) {
            attach();
        }
        auto outcome = testing::results<void>();
        operation(testing::sink(outcome));
        // A timeout here is not reported; callers check done() themselves before they look at the
        // result.
        runUntil([&] { return outcome->done(); });
        // Keeps running after the completion, so that a second, unwanted completion would be
        // recorded and caught by the count below.
        drain();
        EXPECT_LE(outcome->values.size(), 1u) << "one completion per operation";
        return outcome;
    }
    std::shared_ptr<testing::Results<void>> readNdef() {
        // True asks for the NDEF message; plain user data goes through the overload with an offset
        // and a length.
        return run([this](TagDesfire::Completion done) { tag->readUserdata(true, std::move(done)); });
    }
    std::shared_ptr<testing::Results<void>> writeNdef(const std::shared_ptr<NDEFMessage>& message) {
        return run([this, message](TagDesfire::Completion done) { tag->write(message, std::move(done)); });
    }

    // The DESFire lines the module received.
    std::vector<std::string> desfireCommands() const {
        std::vector<std::string> lines;
        for (const auto& line : peer->commands()) {
            if (line.starts_with("0F")) {
                lines.push_back(line);
            }
        }
        return lines;
    }
    int desfireCount(const std::string& prefix) const { return peer->commandCount(prefix); }
    bool printedLine(std::string_view text) const {
        // Compares whole lines, so the expected text has to include the offset, length and
        // response parts.
        return std::any_of(printed.begin(), printed.end(), [&](const auto& line) { return line == text; });
    }

    // Both helpers follow the card member and application 1 at the time of the call. After a test
    // replaces the card, CC changes must be made again on the new one.
    SimulatedCard::DesfireFile& ccFile() { return *card->desfireFile(1, SimulatedCard::desfireCcFileNumber); }
    SimulatedCard::DesfireFile& ndefFile() { return *card->desfireFile(1, SimulatedCard::desfireNdefFileNumber); }
    void setCCByte(size_t index, uint8_t value) { ccFile().content[index] = value; }
    void setMaxNdefSize(uint16_t size) {
        // The maximum size stands in bytes 11 and 12 of the CC, high byte first: 122 becomes 00
        // 7A.
        setCCByte(11, static_cast<uint8_t>(size >> 8));
        setCCByte(12, static_cast<uint8_t>(size));
    }

    // Manager and keychain exist from construction on, so SetUp can install them and each test
    // starts with an empty keychain.
    std::shared_ptr<testing::KN2TestManager> manager = std::make_shared<testing::KN2TestManager>();
    std::shared_ptr<platform::MemoryKeychain> keychain = std::make_shared<platform::MemoryKeychain>();
    std::unique_ptr<KN2ModulePeer> peer;
    std::shared_ptr<SimulatedCard> card;
    std::shared_ptr<KarvoKN2Device> device;
    std::shared_ptr<TagDesfire> tag;
    std::vector<std::string> printed;
};

std::optional<TovoError> desfireTestError(const testing::Results<void>& outcome) {
    // Both an unfinished operation and a successful one give no error, so comparing the result
    // with an expected error fails in either case.
    if (!outcome.done() || outcome.first()) {
        return std::nullopt;
    }
    return TovoError::from(outcome.first().error());
}

TEST_F(KarvoKN2TagDesfireTest, ReadsTheMessageOfTheFirstApplicationAfterLoggingInAtEachLevel) {
    const auto message = desfireTestMessage(40);
    card = SimulatedCard::desfire(desfireTestUid, message->clearDump());
    // The peer holds its own pointer to the card, so changing the fixture's member alone would
    // leave the old card in the field.
    peer->card->card = card;
    const auto outcome = readNdef();
    ASSERT_TRUE(outcome->done());
    ASSERT_TRUE(outcome->first()) << outcome->first().error().message();
    ASSERT_TRUE(tag->ndef());
    EXPECT_EQ(tag->ndef()->clearDump(), message->clearDump());
    std::vector<std::string> functions;
    for (const auto& line : desfireCommands()) {
        // The first four digits are the function; the rest of the line is checked separately
        // below.
        functions.push_back(line.substr(0, 4));
    }
    // Card level, the first application, CC file 1 in one read, then the
    // NDEF file 2: its length, then the message.
    EXPECT_EQ(functions, (std::vector<std::string>{"0F03", "0F04", "0F00", "0F03", "0F04", "0F06", "0F07", "0F08",
                                                   "0F07", "0F08", "0F08"}));
    // The fourth line selects application 1, its number sent low byte first in four bytes.
    EXPECT_EQ(desfireCommands()[3], "0F030001000000");
    EXPECT_EQ(desfireTestAccesses(desfireCommands(), "0F08", 1), (std::vector<std::pair<int, int>>{{0, 15}}));
    // The two length bytes are read first, since they tell how much to ask for; the 40 message
    // bytes follow at offset 2.
    EXPECT_EQ(desfireTestAccesses(desfireCommands(), "0F08", 2), (std::vector<std::pair<int, int>>{{0, 2}, {2, 40}}));
    // One login at card level and one after the application is selected.
    EXPECT_EQ(peer->desfire.loginCount(), 2);
    EXPECT_TRUE(logged("[tovo] [KN2] NDEF parsing: "));
}

struct DesfireTestPieces {
    const char* name;
    uint16_t maxReadPacket;
    size_t messageLength;
    // The expected (offset, length) pairs after the read of the length field, which the test
    // checks and removes on its own.
    std::vector<std::pair<int, int>> reads;
};

class KarvoKN2TagDesfireReadPieces : public KarvoKN2TagDesfireTest,
                                     public ::testing::WithParamInterface<DesfireTestPieces> {};

TEST_P(KarvoKN2TagDesfireReadPieces, TheMessageIsReadInPiecesOfTheCCReadPacket) {
    const auto& param = GetParam();
    const auto message = desfireTestMessage(param.messageLength);
    // Makes sure the helper built the intended size, since the expected pieces are worked out from
    // it.
    ASSERT_EQ(message->clearDump().size(), param.messageLength);
    card = SimulatedCard::desfire(desfireTestUid, message->clearDump());
    peer->card->card = card;
    // The read packet size is in bytes 3 and 4 of the CC, high byte first. It is set after the
    // card is swapped, or it would change the card that is no longer used.
    setCCByte(3, static_cast<uint8_t>(param.maxReadPacket >> 8));
    setCCByte(4, static_cast<uint8_t>(param.maxReadPacket));
    const auto outcome = readNdef();
    ASSERT_TRUE(outcome->done());
    ASSERT_TRUE(outcome->first()) << outcome->first().error().message();
    EXPECT_EQ(tag->ndef()->clearDump(), message->clearDump());
    auto reads = desfireTestAccesses(desfireCommands(), "0F08", 2);
    ASSERT_FALSE(reads.empty());
    EXPECT_EQ(reads.front(), std::make_pair(0, 2)) << "the length field first";
    reads.erase(reads.begin());
    EXPECT_EQ(reads, param.reads);
}

// The first piece starts at 2, behind the length field. 100 bytes in packets of 59 make 59 at
// offset 2 and the remaining 41 at 61; 300 in packets of 255 make 255 at 2 and 45 at 257; 30 bytes
// fit in one read.
INSTANTIATE_TEST_SUITE_P(
    Packets, KarvoKN2TagDesfireReadPieces,
    ::testing::Values(DesfireTestPieces{"Nlen100WithPackets59ReadsAt2And61", 59, 100, {{2, 59}, {61, 41}}},
                      DesfireTestPieces{"Nlen300WithPackets255ReadsAt2And257", 255, 300, {{2, 255}, {257, 45}}},
                      DesfireTestPieces{"AMessageWithinOnePacketIsOneRead", 59, 30, {{2, 30}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(KarvoKN2TagDesfireTest, AWrittenMessageGoesOutInPiecesOf52WithItsLengthInFront) {
    // Exactly enough: 120 message bytes plus the 2 of the length field.
    setMaxNdefSize(122);
    const auto message = desfireTestMessage(120);
    const auto outcome = writeNdef(message);
    ASSERT_TRUE(outcome->done());
    ASSERT_TRUE(outcome->first()) << outcome->first().error().message();
    // Length field and message go out as one run of 122 bytes: 52, 52 and the remaining 18, so the
    // first piece carries only 50 bytes of the message.
    EXPECT_EQ(desfireTestAccesses(desfireCommands(), "0F09", 2),
              (std::vector<std::pair<int, int>>{{0, 52}, {52, 52}, {104, 18}}));
    // 0x0078 is 120, the message length without the two bytes that hold it.
    EXPECT_EQ(ndefFile().content.subdata(0, 122), (Data{0x00, 0x78} + message->clearDump()));
    EXPECT_EQ(desfireCount("0F0500"), 1) << "the write asks for the key settings";
    EXPECT_TRUE(printedLine("[DESFIRE] update file 2 offset: 104, length: 18, response: (true, \"\")"));
    EXPECT_TRUE(printedLine("[DESFIRE] file 2 updated"));
}

TEST_F(KarvoKN2TagDesfireTest, AMessageBeyondTheCCMaximumFailsBeforeAnyWrite) {
    // One byte less than the 122 needed, which shows that the length field counts towards the
    // maximum. The same message passes with 122.
    setMaxNdefSize(121);
    // A copy taken beforehand, to prove that the refusal left the file untouched.
    const Data before = ndefFile().content;
    const auto outcome = writeNdef(desfireTestMessage(120));
    EXPECT_EQ(desfireTestError(*outcome), TovoError::ndefParseFailed());
    EXPECT_EQ(desfireCount("0F09"), 0);
    EXPECT_EQ(ndefFile().content, before);
    EXPECT_TRUE(printedLine("[DESFIRE] ndef data size is big"));
}

TEST_F(KarvoKN2TagDesfireTest, AWriteRefusedHalfWayKeepsWhatWentOutBefore) {
    // The CC promises more room than the file has.
    ndefFile().size = 60;
    const auto message = desfireTestMessage(80);
    const auto outcome = writeNdef(message);
    EXPECT_EQ(desfireTestError(*outcome), TovoError::other("failed to write"));
    // 80 bytes plus the length field are 82, cut into 52 and 30. The second piece would end at 82,
    // beyond the file's 60 bytes, and is refused; no further write follows.
    EXPECT_EQ(desfireTestAccesses(desfireCommands(), "0F09", 2), (std::vector<std::pair<int, int>>{{0, 52}, {52, 30}}));
    // The first piece stays on the card: the length 0x0050, which is 80, and the first 50 bytes of
    // the message. A write is not rolled back, so the length now announces more than was stored.
    EXPECT_EQ(ndefFile().content.subdata(0, 52), (Data{0x00, 0x50} + message->clearDump().subdata(0, 50)));
    EXPECT_FALSE(printedLine("[DESFIRE] file 2 updated"));
}

// A CC that the sequences refuse, for a read and for a write.
struct DesfireTestBadCC {
    const char* name;
    size_t index;
    uint8_t value;
    // Reading and writing check the same CC but wrap the same text in different errors, which is
    // why the direction belongs to the case.
    bool writing;
    TovoError expected;
};

class KarvoKN2TagDesfireBadCC : public KarvoKN2TagDesfireTest,
                                public ::testing::WithParamInterface<DesfireTestBadCC> {};

TEST_P(KarvoKN2TagDesfireBadCC, IsAnUnsupportedTagFormat) {
    const auto& param = GetParam();
    setCCByte(param.index, param.value);
    const Data before = ndefFile().content;
    const auto outcome = param.writing ? writeNdef(desfireTestMessage(20)) : readNdef();
    EXPECT_EQ(desfireTestError(*outcome), param.expected);
    EXPECT_TRUE(printedLine("[DESFIRE] bad CC file"));
    // The CC is judged before the settings of file 2 are asked for, so a refused card sees no
    // access to its NDEF file at all.
    EXPECT_EQ(desfireCount("0F070002"), 0) << "the NDEF file is left alone";
    EXPECT_EQ(desfireCount("0F09"), 0);
    EXPECT_EQ(ndefFile().content, before);
}

// Byte 2 is the mapping version, byte 7 the TLV type and byte 8 the TLV length; each case spoils
// one of them and leaves the others as they were.
INSTANTIATE_TEST_SUITE_P(
    Formats, KarvoKN2TagDesfireBadCC,
    ::testing::Values(
        DesfireTestBadCC{"Mapping10Read", 2, 0x10, false, TovoError::deviceBadResponse("Unsupported DESFire Tag format")},
        DesfireTestBadCC{"Mapping10Write", 2, 0x10, true, TovoError::other("Unsupported DESFire Tag format")},
        DesfireTestBadCC{"TlvType05Read", 7, 0x05, false, TovoError::deviceBadResponse("Unsupported DESFire Tag format")},
        DesfireTestBadCC{"TlvType05Write", 7, 0x05, true, TovoError::other("Unsupported DESFire Tag format")},
        DesfireTestBadCC{"TlvLength05Read", 8, 0x05, false,
                         TovoError::deviceBadResponse("Unsupported DESFire Tag format")}),
    [](const auto& info) { return std::string(info.param.name); });

// Cards and answers a read must turn down without looping or reading past
// what it was given.
struct DesfireTestFault {
    const char* name;
    // Runs before the driver is attached and may change the card, script an answer of the module,
    // or both.
    std::function<void(KN2ModulePeer&, SimulatedCard&)> arrange;
    TovoError expected;
    // A line start the module must never see.
    std::string neverSent;
};

class KarvoKN2TagDesfireFaults : public KarvoKN2TagDesfireTest,
                                 public ::testing::WithParamInterface<DesfireTestFault> {};

TEST_P(KarvoKN2TagDesfireFaults, EndTheReadWithTheirError) {
    const auto& param = GetParam();
    // Scripted answers and card changes must be in place before the first command goes out.
    param.arrange(*peer, *card);
    attach();
    auto outcome = testing::results<void>();
    // Started directly and not through readNdef(), because some cases end only after the clock has
    // moved on.
    tag->readUserdata(true, testing::sink(outcome));
    // An answer of the wrong form is never its command's: that command times
    // out.
    for (int round = 0; round < 12 && !outcome->done(); ++round) {
        // Cases that fail at once finish here without touching the clock; only those that wait for
        // an answer need the advance below. The limit of 12 rounds keeps a read that never ends
        // from hanging the test.
        platform::testing::settle();
        if (!outcome->done()) {
            advance(LateAnswerWait::quietTime);
        }
    }
    ASSERT_TRUE(runUntil([&] { return outcome->done(); })) << "the read ends";
    drain();
    EXPECT_EQ(desfireTestError(*outcome), param.expected);
    // Shows where the read stopped: the line that would have come next, or that a read has no
    // business sending, was not sent.
    EXPECT_EQ(desfireCount(param.neverSent), 0);
    EXPECT_FALSE(tag->ndef());
}

// A free function, because the case lambdas receive only the peer and the card and cannot reach
// the fixture's helpers.
void desfireTestSetCC(SimulatedCard& card, size_t index, uint8_t value) {
    card.desfireFile(1, SimulatedCard::desfireCcFileNumber)->content[index] = value;
}

INSTANTIATE_TEST_SUITE_P(
    Answers, KarvoKN2TagDesfireFaults,
    ::testing::Values(
        DesfireTestFault{"ReadPacketOfZero",
                         [](KN2ModulePeer&, SimulatedCard& card) {
                             // With pieces of zero bytes a read would never get any further, so
                             // the size is refused before file 2 is touched.
                             desfireTestSetCC(card, 3, 0x00);
                             desfireTestSetCC(card, 4, 0x00);
                         },
                         TovoError::deviceBadResponse("Unsupported DESFire read packet size"), "0F070002"},
        DesfireTestFault{"ReadPacketOf256",
                         [](KN2ModulePeer&, SimulatedCard& card) {
                             // 0x0100 is 256, one more than the single length byte of a read
                             // command can carry.
                             desfireTestSetCC(card, 3, 0x01);
                             desfireTestSetCC(card, 4, 0x00);
                         },
                         TovoError::deviceBadResponse("Unsupported DESFire read packet size"), "0F070002"},
        DesfireTestFault{"CCFileOf255Bytes",
                         [](KN2ModulePeer&, SimulatedCard& card) {
                             // Only the size reported in the file settings changes, and that is
                             // enough to stop before the first read of file 1.
                             card.desfireFile(1, SimulatedCard::desfireCcFileNumber)->size = 255;
                         },
                         TovoError::deviceBadResponse("Incorrect CC file size"), "0F080001"},
        DesfireTestFault{"ApplicationCountBeyondItsAnswer",
                         [](KN2ModulePeer& peer, SimulatedCard&) {
                             // After 0001 the count says two applications, but only three bytes
                             // follow, too few for two IDs. The case with the file IDs works
                             // alike: it counts three and lists only 01 and 02.
                             peer.scriptedAnswers["0F00001C"] = {"000102010000"};
                         },
                         TovoError::deviceBadResponse("Incorrect application IDs"), "0F030001"},
        DesfireTestFault{"FileCountBeyondItsAnswer",
                         [](KN2ModulePeer& peer, SimulatedCard&) { peer.scriptedAnswers["0F0600FF"] = {"0001030102"}; },
                         TovoError::deviceBadResponse("Incorrect file IDs"), "0F07"},
        DesfireTestFault{"CCLengthFieldUnder15",
                         [](KN2ModulePeer&, SimulatedCard& card) { desfireTestSetCC(card, 1, 0x0E); },
                         TovoError::deviceBadResponse("Incorrect CC file size"), "0F070002"},
        DesfireTestFault{"FileSettingsOfSevenBytes",
                         [](KN2ModulePeer& peer, SimulatedCard&) {
                             // Seven bytes follow 0001, one short of the eight that file settings
                             // need, so the size field is cut off.
                             peer.scriptedAnswers["0F070001"] = {"00010000EEEE0F0000"};
                         },
                         TovoError::deviceBadResponse("Incorrect FileSettings"), "0F08"},
        DesfireTestFault{"ReadAnswerLedByAnotherLength",
                         [](KN2ModulePeer& peer, SimulatedCard&) {
                             // The command asks for 15 bytes (0F), and the answer announces 14
                             // (0E) although 15 follow. It is not accepted as the answer to this
                             // command, so the read ends in a timeout and not in a bad response.
                             peer.scriptedAnswers["0F08000100000F00"] = {"00010E" + std::string(30, '0')};
                         },
                         TovoError::deviceOperationTimeout(), "0F070002"},
        DesfireTestFault{"ReadAnsweredFalse",
                         [](KN2ModulePeer& peer, SimulatedCard&) { peer.scriptedAnswers["0F08000100"] = {"0000"}; },
                         TovoError::deviceBadResponse("Cant read data"), "0F070002"},
        DesfireTestFault{"EmptyMessage",
                         [](KN2ModulePeer&, SimulatedCard& card) {
                             // A length of zero leaves no message to fetch, so no read at offset 2
                             // follows.
                             card.desfireFile(1, SimulatedCard::desfireNdefFileNumber)->content = Data{0x00, 0x00};
                         },
                         TovoError::deviceCommandFailed("Failed to read userdata"), "0F0800020200"},
        DesfireTestFault{"LengthPastSixteenBitOffsets",
                         [](KN2ModulePeer&, SimulatedCard& card) {
                             // The length 65535 starting at offset 2 would end at 65537, which the
                             // two offset bytes of a read cannot reach.
                             card.desfireFile(1, SimulatedCard::desfireNdefFileNumber)->content = Data{0xFF, 0xFF};
                         },
                         TovoError::deviceBadResponse("Incorrect NDEF file length"), "0F0800020200"},
        DesfireTestFault{"ContentThatIsNoMessage",
                         [](KN2ModulePeer&, SimulatedCard& card) {
                             // The length 3 fits the content, so the bytes are read normally and
                             // it is the parsing that fails.
                             card.desfireFile(1, SimulatedCard::desfireNdefFileNumber)->content =
                                 Data{0x00, 0x03, 0x01, 0x02, 0x03};
                         },
                         TovoError::ndefParseFailed(), "0F09"},
        DesfireTestFault{"NoApplications",
                         [](KN2ModulePeer& peer, SimulatedCard&) { peer.scriptedAnswers["0F00001C"] = {"000100"}; },
                         TovoError::ndefParseFailed(), "0F030001"},
        DesfireTestFault{"FirstApplicationWithoutFiles",
                         [](KN2ModulePeer&, SimulatedCard& card) {
                             // Put in front of the application that holds the message: the read
                             // looks only at the first one and does not go on to the next.
                             card.desfireApplications.insert(card.desfireApplications.begin(),
                                                             SimulatedCard::DesfireApplication{0x123456, {}});
                         },
                         TovoError::ndefParseFailed(), "0F07"},
        DesfireTestFault{"CardInAnErrorState",
                         [](KN2ModulePeer&, SimulatedCard& card) { card.faults.desfireStatus = 0xAE; },
                         TovoError::other("Select 0 app is failed"), "0F04"},
        DesfireTestFault{"ModuleAnswersFalseToTheFileIDs",
                         [](KN2ModulePeer& peer, SimulatedCard&) {
                             // The module carries out the command but answers false, which gives
                             // the error of this step. In the next case it refuses the command
                             // itself, and the error names the command.
                             peer.desfire.switches["0F06"] = peers::KN2PeerDesfire::Switch::answerFalse;
                         },
                         TovoError::other("Get file IDs failed"), "0F07"},
        DesfireTestFault{"ModuleRefusesTheFileIDs",
                         [](KN2ModulePeer& peer, SimulatedCard&) {
                             peer.desfire.switches["0F06"] = peers::KN2PeerDesfire::Switch::refuse;
                         },
                         TovoError::deviceCommandFailed("error 'invalid function' on cmd desfireGetFileIDs"), "0F07"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(KarvoKN2TagDesfireTest, ACardRefusingTheDeliveryKeyFailsTheMasterLogin) {
    card->desfireKey = Data::fromHex("00112233445566778899AABBCCDDEEFF");
    const auto outcome = readNdef();
    EXPECT_EQ(desfireTestError(*outcome), TovoError::other("Authetificate with Master key is failed"));
    // A refused login is not repeated, and the list of applications is not asked for.
    EXPECT_EQ(peer->desfire.loginCount(), 1);
    EXPECT_EQ(desfireCount("0F0400001000000000000000000000000000000000"), 1) << "the delivery-state key was tried";
    EXPECT_EQ(desfireCount("0F00"), 0);
}

TEST_F(KarvoKN2TagDesfireTest, ARefusedSelectionNamesTheApplicationInDecimal) {
    // Inserted in front, so this is the application the read selects; the usual application 1
    // comes second in the printed list.
    card->desfireApplications.insert(card->desfireApplications.begin(),
                                     SimulatedCard::DesfireApplication{0xEEEE10, {}});
    // 0xEEEE10 goes out low byte first as 10 EE EE 00, while errors and diagnostic lines show it
    // in decimal: 15658512. The scripted answer turns down just this selection and leaves that of
    // the card level alone.
    peer->scriptedAnswers["0F030010EEEE00"] = {"0000"};
    const auto outcome = readNdef();
    EXPECT_EQ(desfireTestError(*outcome), TovoError::other("Select 15658512 app is failed"));
    EXPECT_TRUE(printedLine("[DESFIRE] AIDs: [15658512, 1]"));
    EXPECT_TRUE(printedLine("[DESFIRE] select 15658512 response: (false, \"\")"));
}

struct DesfireTestLogin {
    const char* name;
    // Key bytes stored as master and NDEF key; empty: nothing stored.
    std::string storedMaster;
    std::string storedNdef;
    // The key handed to authenticate(), and below it the word the error must use for it.
    std::string tried;
    std::string named;
};

class KarvoKN2TagDesfireLogin : public KarvoKN2TagDesfireTest,
                                public ::testing::WithParamInterface<DesfireTestLogin> {};

TEST_P(KarvoKN2TagDesfireLogin, ARefusedLoginNamesTheKeyItTried) {
    const auto& param = GetParam();
    if (!param.storedMaster.empty()) {
        ASSERT_TRUE(keychain->store(TagDesfire::keychainService, TagDesfire::masterKeyAccount,
                                    Data::fromHex(param.storedMaster)));
    }
    if (!param.storedNdef.empty()) {
        ASSERT_TRUE(keychain->store(TagDesfire::keychainService, TagDesfire::ndefKeyAccount,
                                    Data::fromHex(param.storedNdef)));
    }
    // Matches none of the tried keys, so the login is refused in every case and only the naming
    // differs.
    card->desfireKey = Data::fromHex("FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF");
    const auto outcome = run([this, &param](TagDesfire::Completion done) {
        // Calls the login directly, since a whole read would pick its key itself and could not try
        // a given one.
        tag->authenticate(0, Data::fromHex(param.tried), std::move(done));
    });
    EXPECT_EQ(desfireTestError(*outcome), TovoError::other("Authetificate with " + param.named + " key is failed"));
}

// The name comes from comparing the tried key with the stored ones, the master key first: with
// nothing stored, the delivery-state key fits both and is called Master. Once a different master
// key is stored, the same key fits only the NDEF key. A key that fits neither is called given.
INSTANTIATE_TEST_SUITE_P(
    Keys, KarvoKN2TagDesfireLogin,
    ::testing::Values(
        DesfireTestLogin{"DeliveryKeyWithNothingStoredIsTheMasterKey", "", "", std::string(32, '0'), "Master"},
        DesfireTestLogin{"StoredMasterKey", "01529110E9A61CC35789427C9336AFD3", "", "01529110E9A61CC35789427C9336AFD3",
                         "Master"},
        DesfireTestLogin{"StoredNdefKey", "", "A0A1A2A3A4A5A6A7A0A1A2A3A4A5A6A7", "A0A1A2A3A4A5A6A7A0A1A2A3A4A5A6A7",
                         "NDEF"},
        // An absent item stands for the delivery-state key.
        DesfireTestLogin{"DeliveryKeyIsTheNdefKeyWhileOnlyAMasterIsStored", "01529110E9A61CC35789427C9336AFD3", "",
                         std::string(32, '0'), "NDEF"},
        DesfireTestLogin{"AnyOtherKeyIsAGivenOne", "", "", std::string(32, '1'), "given"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(KarvoKN2TagDesfireTest, ALoginLeftUnansweredIsAnAuthenticationFailure) {
    // The module keeps silent on logins only, so the selection before it still succeeds.
    peer->desfire.switches["0F04"] = peers::KN2PeerDesfire::Switch::silent;
    attach();
    auto outcome = testing::results<void>();
    tag->readUserdata(true, testing::sink(outcome));
    // The clock may move only once the login is really out; advanced earlier, it would not run
    // down this command's timeout.
    ASSERT_TRUE(runUntil([&] { return desfireCount("0F04") == 1; }));
    platform::testing::settle();
    // Just past the command's timeout.
    advance(KarvoKN2Device::bleReadWriteTimeout + 0.1);
    ASSERT_TRUE(runUntil([&] { return outcome->done(); }));
    // The timeout is turned into an authentication error; the diagnostic line checked below keeps
    // a trace of the cause.
    EXPECT_EQ(desfireTestError(*outcome), TovoError::tagAuthentificateFails());
    EXPECT_TRUE(std::any_of(printed.begin(), printed.end(),
                            [](const auto& line) { return line.starts_with("[DESFIRE] auth error: "); }));
}

TEST_F(KarvoKN2TagDesfireTest, TheStoredMasterKeyOpensTheCardAndNoLineShowsAKey) {
    const Data master = Data::fromHex("5C3A9B7E1D42F0116C8D2E4B7A9F3051");
    const Data ndefKey = Data::fromHex("9E8D7C6B5A4938271605F4E3D2C1B0A9");
    ASSERT_TRUE(keychain->store(TagDesfire::keychainService, TagDesfire::masterKeyAccount, master));
    ASSERT_TRUE(keychain->store(TagDesfire::keychainService, TagDesfire::ndefKeyAccount, ndefKey));
    // The card now accepts only the stored master key, so success proves that the key was taken
    // from the keychain.
    card->desfireKey = master;
    const auto message = desfireTestMessage(30);
    const auto written = writeNdef(message);
    ASSERT_TRUE(written->done());
    ASSERT_TRUE(written->first()) << written->first().error().message();
    const auto read = readNdef();
    ASSERT_TRUE(read->done());
    ASSERT_TRUE(read->first()) << read->first().error().message();
    EXPECT_EQ(tag->ndef()->clearDump(), message->clearDump());
    // Two operations, each logging in at card level and again in the application.
    EXPECT_EQ(desfireCount("0F04000010" + master.hexString()), 4) << "the key reaches the module";
    // Without any printed line the search for keys below would pass without having checked
    // anything.
    ASSERT_FALSE(printed.empty());
    auto lines = printed;
    const auto logLines = logs();
    // Diagnostic lines and log lines are searched together, as a key could slip into either.
    lines.insert(lines.end(), logLines.begin(), logLines.end());
    for (const auto& line : lines) {
        for (const auto& key : {master, ndefKey}) {
            EXPECT_EQ(line.find(key.hexString()), std::string::npos) << line;
            // Keys are looked for in both written forms, as one run of digits and with spaces
            // between the bytes.
            EXPECT_EQ(line.find(key.hexStringWithSpaces()), std::string::npos) << line;
        }
    }
    for (const auto& line : logLines) {
        EXPECT_EQ(line.find("[DESFIRE]"), std::string::npos) << "the diagnostic lines stay out of the log: " << line;
    }
}

TEST_F(KarvoKN2TagDesfireTest, AStoredKeyOfTheWrongLengthIsLoggedAndTheDeliveryKeyUsed) {
    // Fifteen bytes, one short of a usable key.
    ASSERT_TRUE(keychain->store(TagDesfire::keychainService, TagDesfire::masterKeyAccount,
                                Data::fromHex("00112233445566778899AABBCCDDEE")));
    EXPECT_EQ(TagDesfire::masterKey(), TagDesfire::defaultKey());
    EXPECT_TRUE(logged("[tovo] [KN2] Tovo.KN2.DESFireMasterKey in the keyring has 15 bytes, not 16"))
        << "a mistyped key must not pass for a card refusing it";
    // Nothing is stored for the NDEF key: the same fallback applies, but silently, so the log
    // points only at real mistakes.
    EXPECT_EQ(TagDesfire::ndefKey(), TagDesfire::defaultKey());
    EXPECT_FALSE(logged("Tovo.KN2.DESFireNdefKey in the keyring")) << "a missing key is no fault";
}

// A keyring that cannot be read leaves the delivery-state key, which the
// card refuses: the log tells why, once, and without a key.
TEST_F(KarvoKN2TagDesfireTest, AKeyringThatCannotBeReadIsLoggedOnceWithItsReason) {
    const Data master = Data::fromHex("5C3A9B7E1D42F0116C8D2E4B7A9F3051");
    ASSERT_TRUE(keychain->store(TagDesfire::keychainService, TagDesfire::masterKeyAccount, master));
    card->desfireKey = master;
    // The key is stored and correct, but reading it fails, so the driver falls back to a key this
    // card refuses.
    keychain->setFailingReads(true);
    // What has already been logged is remembered outside the fixture, so an earlier test could
    // otherwise have used up the one message.
    TagDesfire::unreadableKeyringLog().reset();
    // Two reads, because one alone could not show that the second stays quiet.
    for (int attempt = 0; attempt < 2; ++attempt) {
        const auto read = readNdef();
        ASSERT_TRUE(read->done());
        EXPECT_FALSE(read->first()) << "the card refuses the delivery-state key";
    }
    const auto lines = logs();
    const std::string expected = "[tovo] [KN2] the keyring cannot be read (The in-memory keychain was told to fail): "
                                 "the delivery-state key is used";
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [&](const auto& line) { return line.find(expected) != std::string::npos; }),
              1)
        << "once per start, not once per card";
    // The message tells the reason without showing either the stored key or the one used in its
    // place.
    for (const auto& line : lines) {
        EXPECT_EQ(line.find(master.hexString()), std::string::npos) << line;
        EXPECT_EQ(line.find(TagDesfire::defaultKey().hexString()), std::string::npos) << line;
    }
}

TEST_F(KarvoKN2TagDesfireTest, WithoutASinkTheLinesGoToStandardOutput) {
    // Undoes the sink from SetUp, so the lines take the default way out.
    TagDesfire::setDiagnosticSink(nullptr);
    ::testing::internal::CaptureStdout();
    const auto outcome = readNdef();
    // The capture ends before the first assertion, so a failing check does not leave standard
    // output redirected.
    const std::string output = ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(outcome->done());
    EXPECT_NE(output.find("[DESFIRE] select 0 response: (true, \"\")\n"), std::string::npos) << output;
    EXPECT_NE(output.find("[DESFIRE] FileIDs: [1, 2]\n"), std::string::npos) << output;
}

TEST_F(KarvoKN2TagDesfireTest, UserDataIsNotReadFromDesfireCards) {
    // The refusal comes before any command, as the empty list of DESFire lines shows.
    const auto outcome = run([this](TagDesfire::Completion done) { tag->readUserdata(false, 0, 16, std::move(done)); });
    EXPECT_EQ(desfireTestError(*outcome), TovoError::notSupported("Not support to read userdata on DESFire tags"));
    EXPECT_TRUE(desfireCommands().empty());
}

TEST_F(KarvoKN2TagDesfireTest, ATagWhoseReaderIsGoneStopsSilently) {
    attach();
    // Drops the last strong reference, so the tag can no longer reach its reader.
    device.reset();
    ASSERT_TRUE(tag->reader.expired());
    auto outcome = testing::results<void>();
    tag->readUserdata(true, testing::sink(outcome));
    tag->write(desfireTestMessage(20), testing::sink(outcome));
    drain();
    // Neither operation completes, not even with an error, so a caller must not count on a
    // completion once the reader is gone.
    EXPECT_FALSE(outcome->done());
    EXPECT_TRUE(desfireCommands().empty());
}

// The end-to-end road: the driver's set-up, its search and identification,
// then its own NDEF write and read.
TEST_F(KarvoKN2TagDesfireTest, AMessageWrittenThroughTheReaderReadsBackEqual) {
    // Built without attach(), as here the driver has to go through its own connect sequence and
    // create the tag itself.
    device = Device::make<KarvoKN2Device>("KN2-0001", std::optional<std::string>("KN2 reader"),
                                          open<TWN4Transport>(*peer->device()));
    // Keeps the loop from taking the card between the write and the read.
    device->setOptions({{"constantReadMode", Value(false)}});
    auto connected = testing::results<void>();
    device->connect(testing::sink(connected));
    platform::testing::settle();
    // Moves the clock through the waits of the connect sequence, without which the completion
    // would not come.
    advance(0.5);
    ASSERT_TRUE(runUntil([&] { return connected->done(); }));
    ASSERT_TRUE(connected->first()) << connected->first().error().message();
    const auto message = NDEFMessage::withUrl("https://example.com/desfire");
    auto written = testing::results<void>();
    device->write(message, testing::sink(written));
    ASSERT_TRUE(runUntil([&] { return written->done(); }));
    ASSERT_TRUE(written->first()) << written->first().error().message();
    const Data bytes = message->clearDump();
    // The first two bytes of the file are the length field, so the message is compared from offset
    // 2.
    EXPECT_EQ(ndefFile().content.subdata(2, static_cast<int64_t>(bytes.size())), bytes);

    auto read = testing::results<std::shared_ptr<Scan>>();
    device->readUserdata(ScanDataFormat::ndef, 0, 0, testing::sink(read));
    ASSERT_TRUE(runUntil([&] { return read->done(); }));
    ASSERT_TRUE(read->first()) << read->first().error().message();
    const auto& scan = *read->first();
    EXPECT_EQ(scan->tagType(), TagType::mifareDesfire);
    // The scan must be the DESFire tag class itself, which shows that the search identified the
    // card and did not fall back to a general tag.
    EXPECT_NE(std::dynamic_pointer_cast<TagDesfire>(scan), nullptr);
    ASSERT_TRUE(scan->ndef());
    EXPECT_EQ(scan->ndef()->clearDump(), bytes);
    EXPECT_EQ(device->currentTag, nullptr);
    EXPECT_EQ(peer->commandCount("050010"), 2) << "one search per operation";
}

struct DesfireTestRecord {
    const char* name;
    std::string bytes;
    // No value means that the parser must reject the bytes.
    std::optional<TagDesfire::FileSettings> expected;
};

// Pure parsing, so the suite needs neither the fixture nor a module.
class KarvoKN2TagDesfireFileSettings : public ::testing::TestWithParam<DesfireTestRecord> {};

TEST_P(KarvoKN2TagDesfireFileSettings, AreReadFromTheAnswer) {
    EXPECT_EQ(TagDesfire::FileSettings::from(Data::fromHex(GetParam().bytes)), GetParam().expected);
}

// A record is one type byte, one byte for the communication setting, two for the third field and
// four for the size, eight in all, so seven are refused. Both longer fields come low byte first:
// EE E0 gives 0xE0EE, and 0F 01 00 00 gives 0x010F. In the last case two extra bytes after the
// size are ignored.
INSTANTIATE_TEST_SUITE_P(
    Answers, KarvoKN2TagDesfireFileSettings,
    ::testing::Values(
        DesfireTestRecord{"SevenBytesAreTooFew", "00000000010000", std::nullopt},
        DesfireTestRecord{"LittleEndianFields", "0001EEE00F010000",
                          TagDesfire::FileSettings{0, kn2::DesFireCommSet::maced, 0xE0EE, 0x010F}},
        DesfireTestRecord{"CommSet2IsFullyEnciphered", "0402000000010000",
                          TagDesfire::FileSettings{4, kn2::DesFireCommSet::fullyEnc, 0, 0x0100}},
        DesfireTestRecord{"CommSet3IsPlain", "00030000FFFFFF7F0102",
                          TagDesfire::FileSettings{0, kn2::DesFireCommSet::plain, 0, 0x7FFFFFFF}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(KarvoKN2TagDesfireCCFile, TakesItsFieldsBigEndianAndRefusesShortOnes) {
    // Unlike the file settings, the CC has its high byte first: 00 3B is 59, 00 34 is 52 and 01 00
    // is 0x0100. The last byte, FF, lies behind the 15 that count and must not show up in any
    // field.
    const auto cc = TagDesfire::CCFile::from(Data::fromHex("000F20003B00340406E10401000000FF"));
    ASSERT_TRUE(cc);
    EXPECT_EQ(cc->length, 15);
    EXPECT_EQ(cc->mappingVersion, 0x20);
    EXPECT_EQ(cc->maxReadPacket, 59);
    EXPECT_EQ(cc->maxWritePacket, 52);
    EXPECT_EQ(cc->ndefTlvType, 4);
    EXPECT_EQ(cc->ndefTlvLength, 6);
    EXPECT_EQ(cc->fileIdentifier, 0xE104);
    EXPECT_EQ(cc->maxNDEFSize, 0x0100);
    EXPECT_EQ(cc->writeAccessCondition, 0);
    // Two ways of being short: here only 14 bytes are present, and below all 16 are there but the
    // length field itself says 14.
    EXPECT_FALSE(TagDesfire::CCFile::from(Data::fromHex("000F20003B00340406E10401000000").subdata(0, 14)));
    EXPECT_FALSE(TagDesfire::CCFile::from(Data::fromHex("000E20003B00340406E1040100000000")));
}

}  // namespace
}  // namespace karvo_kn2_tag_desfire_tests
}  // namespace tovo
