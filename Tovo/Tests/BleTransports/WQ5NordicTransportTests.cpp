/*
 * Checks the text protocol of the WQ5 reader's Nordic transports, from parsing one answer line to
 * whole exchanges with a simulated module. A command goes out as a line, the peer's notifications
 * are gathered until the line end, and the parsed payload or error reaches the caller's sink. Most
 * exchanges set the peer up first, open a transport on it, then run the queues until the result is
 * in. Setting the peer silent stops its own answers, so a test can send lines by hand or let the
 * clock run out.
 */
#include "Tovo/Peers/Ble/WQ5ModulePeer.hpp"
#include "Tovo/Sources/TovoError.hpp"
#include "Tovo/Sources/Transports/QemConnCommands.hpp"
#include "Tovo/Sources/Transports/WQ5NfcNordicTransport.hpp"
#include "Tovo/Sources/Transports/ParsedWQ5Response.hpp"
#include "Tovo/Sources/Transports/WQ5UltraNordicTransport.hpp"
#include "Tovo/Sources/Transports/WQ5UltraZV7NordicTransport.hpp"
#include "Tovo/Sources/Util/LateAnswerWait.hpp"
#include "Tovo/Tests/BleTransports/BleTestFixture.hpp"

namespace tovo::testing {
namespace {

using platform::Data;
using peers::WQ5ModulePeer;

class WQ5NordicTest : public BleTestFixture {
protected:
    std::shared_ptr<WQ5NfcNordicTransport> openReader(WQ5ModulePeer& peer) {
        return open<WQ5NfcNordicTransport>(*peer.device());
    }
};

// An answer is "$:" followed by hex pairs. The first pair counts the characters from itself up to
// the line end, and the third is a status: 00 lets the rest through as payload, while 01, 05 and
// 0E each end as an error.
TEST(WQ5ResponseTest, ReadsAnswerLines) {
    struct Case {
        const char* bytes;
        std::optional<std::string> payload;
        std::optional<TovoErrorCode> error;
    };
    // In the second case 0A stands for ten characters, which 0A0400ABCD has, and the payload is
    // what follows 0A0400. In the eighth, 0E announces fourteen but 0E0400001122 has only twelve,
    // so the data counts as incomplete despite its line end.
    const Case cases[] = {
        {"$:08040002\r\n", "02", std::nullopt},
        {"$:0A0400ABCD\r\n", "ABCD", std::nullopt},
        {"$:0604\r", std::nullopt, TovoErrorCode::deviceIncompleteData},
        {"$:0604\r\n", std::nullopt, TovoErrorCode::deviceBadResponse},
        {"$:08040002", std::nullopt, TovoErrorCode::deviceIncompleteData},
        {"$:060401\r  ", std::nullopt, TovoErrorCode::deviceInvalidAddressOrLength},
        {"$:06040E\n ", std::nullopt, TovoErrorCode::deviceUnknownCommand},
        {"$:0E0400001122\r\n", std::nullopt, TovoErrorCode::deviceIncompleteData},
        {"$:060405\r\n", std::nullopt, TovoErrorCode::deviceBadResponse},
    };
    for (const auto& item : cases) {
        auto result = parsedWQ5response(Data::fromString(item.bytes));
        if (item.payload) {
            ASSERT_TRUE(result.has_value()) << item.bytes;
            EXPECT_EQ(*result, *item.payload);
        } else {
            ASSERT_FALSE(result.has_value()) << item.bytes;
            EXPECT_TRUE(TovoError::is(result.error(), *item.error)) << item.bytes;
        }
    }
    // Commands end with a lone carriage return, unlike the answers, which end with carriage return
    // and line feed.
    EXPECT_EQ(WQ5NordicTransport::commandLine("$:08000402"), Data::fromString("$:08000402\r"));
}

TEST_F(WQ5NordicTest, PairingCommandsGoOutAsTheirExactBytes) {
    WQ5ModulePeer peer(world, WQ5ModulePeer::nfcLayout());
    auto transport = openReader(peer);
    auto off = results<void>();
    transport->writePairingMode(false, sink(off));
    // The first command must be finished before the second is sent, because the lines are compared
    // by position below.
    ASSERT_TRUE(runUntil([&] { return off->done(); }));
    EXPECT_TRUE(off->first().has_value());
    auto on = results<void>();
    transport->writePairingMode(true, sink(on));
    ASSERT_TRUE(runUntil([&] { return on->done(); }));
    ASSERT_EQ(peer.lines().size(), 2u);
    // These bytes spell "$:0A00040200" and a carriage return, 2 + 10 + 1 = 13 bytes. Switching on
    // differs only in the last pair, 02 instead of 00.
    EXPECT_EQ(peer.lines()[0], Data::fromHex("243A304130303034303230300D"));
    EXPECT_EQ(peer.lines()[0].size(), 13u);
    EXPECT_EQ(peer.lines()[1], Data::fromString("$:0A00040202\r"));
}

TEST_F(WQ5NordicTest, PairingAnswerReadsAsOffOnlyForDoubleZero) {
    WQ5ModulePeer peer(world, WQ5ModulePeer::nfcLayout());
    auto transport = openReader(peer);
    // Anything but "00" reads as on, even an empty payload. Each read is waited for before the
    // peer's answer changes, so no question is still open when the next value is set.
    for (const auto& [answer, expected] : std::vector<std::pair<std::string, bool>>{
             {"00", false}, {"02", true}, {"01", true}, {"", true}}) {
        peer.pairing = answer;
        auto read = results<bool>();
        transport->readPairingMode(sink(read));
        ASSERT_TRUE(runUntil([&] { return read->done(); }));
        ASSERT_TRUE(read->first().has_value()) << answer;
        EXPECT_EQ(*read->first(), expected) << answer;
    }
    EXPECT_EQ(peer.lines().back(), Data::fromString("$:08000402\r"));
}

TEST_F(WQ5NordicTest, SetupReadsNameAndAddressIntoTheDevice) {
    WQ5ModulePeer peer(world, WQ5ModulePeer::nfcLayout());
    auto transport = openReader(peer);
    auto device = Device::make("WQ5", std::string("WQ5"), transport);
    auto done = results<void>();
    transport->setup(sink(done));
    ASSERT_TRUE(runUntil([&] { return done->done(); }));
    EXPECT_TRUE(done->first().has_value());
    // The module sends the address as bare hex digits, which the log keeps; the device gets it
    // with a colon between the pairs.
    EXPECT_EQ(device->bluetoothAddress, "00:11:22:33:44:AA");
    EXPECT_TRUE(logged("[tovo] [WQ5N] name: WQ5"));
    EXPECT_TRUE(logged("[tovo] [WQ5N] bt a: 0011223344AA"));
}

// The module pads its name with NUL bytes and may use bytes above 0x7F: the
// log shows the name as text, without the padding.
TEST_F(WQ5NordicTest, SetupLogsTheNameAsTextWithoutItsPadding) {
    WQ5ModulePeer peer(world, WQ5ModulePeer::nfcLayout());
    // 57 51 35 is "WQ5" and E9 becomes the character U+00E9, so the byte is taken as a code point
    // and not as part of a UTF-8 sequence. The two zero bytes are the padding.
    peer.nameHex = "575135E90000";
    auto transport = openReader(peer);
    auto device = Device::make("WQ5", std::string("WQ5"), transport);
    auto done = results<void>();
    transport->setup(sink(done));
    ASSERT_TRUE(runUntil([&] { return done->done(); }));
    EXPECT_TRUE(logged("[tovo] [WQ5N] name: WQ5\u00E9"));
}

// Setup asks for the name, then for the address, and treats neither as essential: both time-outs
// are logged, setup still ends in success, and the device's address stays unset.
TEST_F(WQ5NordicTest, SetupSucceedsAfterTwoTimeOutsOfASilentReader) {
    WQ5ModulePeer peer(world, WQ5ModulePeer::nfcLayout());
    peer.silent = true;
    auto transport = openReader(peer);
    auto device = Device::make("WQ5", std::string("WQ5"), transport);
    auto done = results<void>();
    transport->setup(sink(done));
    // Two rounds are enough for the two questions. The limit of four only keeps the loop from
    // running on if setup never ends; the check after it then fails.
    for (size_t step = 0; step < 4 && !done->done(); ++step) {
        // The answer's time-out runs from the moment the question is out.
        runUntil([&] { return peer.lines().size() > step; });
        advance(transport->readWriteTimeout());
        // Each time-out ends one question; wait for that one, not the last.
        const char* const ended = step == 0 ? "[WQ5N] name error: " : "[WQ5N] bt a error: ";
        runUntil([&] { return done->done() || logged(ended); });
        // The next question goes out once the reader has been quiet after
        // the time-out.
        advance(LateAnswerWait::quietTime);
    }
    ASSERT_TRUE(runUntil([&] { return done->done(); }));
    EXPECT_TRUE(done->first().has_value());
    EXPECT_FALSE(device->bluetoothAddress.has_value());
    EXPECT_TRUE(logged("[tovo] [WQ5N] name error: "));
    EXPECT_TRUE(logged("[tovo] [WQ5N] bt a error: "));
}

TEST_F(WQ5NordicTest, AnswerInSeveralNotificationsCompletesOnlyWithItsLineEnd) {
    WQ5ModulePeer peer(world, WQ5ModulePeer::nfcLayout());
    // With the peer silent, the pieces sent below are the only answer the command can get.
    peer.silent = true;
    auto transport = openReader(peer);
    auto answer = results<std::string>();
    transport->sendWithResponse(WQ5NordicTransport::commandLine("$:08000406"), sink(answer));
    ASSERT_TRUE(runUntil([&] { return peer.lines().size() == 1; }));
    peer.send(Data::fromString("$:1204000011"));
    peer.send(Data::fromString("2233445566"));
    // Both pieces are delivered by now, so an unfinished answer means the transport is holding the
    // text back until the line end arrives.
    drain();
    EXPECT_FALSE(answer->done());
    peer.send(Data::fromString("\r\n"));
    ASSERT_TRUE(runUntil([&] { return answer->done(); }));
    ASSERT_TRUE(answer->first().has_value());
    EXPECT_EQ(*answer->first(), "00112233445566");
}

// The reader's report lines whose first one came before the command are no
// answer, although they read as good ones: the report goes on to the buffer
// whole, in order, and the command gets the line after it.
TEST_F(WQ5NordicTest, ReportOpenWhenTheCommandGoesOutIsNoAnswer) {
    WQ5ModulePeer peer(world, WQ5ModulePeer::nfcLayout());
    peer.silent = true;
    auto transport = openReader(peer);
    const Data first = WQ5ModulePeer::answer(0, "01E004010012345678");
    Data rest = WQ5ModulePeer::answer(0, "01E004010087654321");
    // This line closes the report. It belongs to the report and goes to the buffer too; only the
    // line after it may answer the command.
    rest.append(std::string_view("$:08000000\r\n"));
    peer.send(first);
    // The first report line has to arrive before the command is written, otherwise the report
    // would not be open at that moment.
    drain();
    auto read = results<bool>();
    transport->readPairingMode(sink(read));
    ASSERT_TRUE(runUntil([&] { return peer.lines().size() == 1; }));
    peer.send(rest);
    peer.send(WQ5ModulePeer::answer(0, "00"));
    ASSERT_TRUE(runUntil([&] { return read->done(); }));
    ASSERT_TRUE(read->first().has_value());
    // Off is the telling result here: a report line taken as the answer has a payload other than
    // "00" and would read as on.
    EXPECT_FALSE(*read->first());
    Data report = first;
    report.append(rest);
    // The buffer holds the three report lines and nothing of the command's own answer.
    EXPECT_EQ(transport->receivedData(), report);
}

// A complete line that carries an error status ends the call with that error, not with a payload.
TEST_F(WQ5NordicTest, DeviceErrorCodeOfTheAnswerReachesTheCaller) {
    WQ5ModulePeer peer(world, WQ5ModulePeer::nfcLayout());
    auto transport = openReader(peer);
    auto answer = results<std::string>();
    transport->sendWithResponse(WQ5NordicTransport::commandLine("$:0800FFFF"), sink(answer));
    ASSERT_TRUE(runUntil([&] { return answer->done(); }));
    ASSERT_FALSE(answer->first().has_value());
    EXPECT_TRUE(TovoError::is(answer->first().error(), TovoErrorCode::deviceUnknownCommand));
}

TEST_F(WQ5NordicTest, ModelClassesNameTheirReaderAndChip) {
    WQ5ModulePeer peer(world, WQ5ModulePeer::nfcLayout());
    auto peripheral = peripheralOf(*peer.device());
    // The shared base class names no device type and does not claim the Nordic chip; both come
    // from the model classes.
    EXPECT_FALSE(BLETransport::create<WQ5NordicTransport>(peripheral)->deviceType().has_value());
    EXPECT_FALSE(BLETransport::create<WQ5NordicTransport>(peripheral)->isNordicChip());
    EXPECT_EQ(BLETransport::create<WQ5NfcNordicTransport>(peripheral)->deviceType(), DeviceType::pexorNfcWQ5);
    EXPECT_EQ(BLETransport::create<WQ5UltraNordicTransport>(peripheral)->deviceType(), DeviceType::pexorUltraWQ5);
    EXPECT_EQ(BLETransport::create<WQ5UltraZV7NordicTransport>(peripheral)->deviceType(), DeviceType::pexorUltraZV7);
    EXPECT_TRUE(BLETransport::create<WQ5UltraZV7NordicTransport>(peripheral)->isNordicChip());
    // Pins the number behind the enumerator, so that reordering the enumeration fails here.
    EXPECT_EQ(static_cast<int>(DeviceType::pexorNfcWQ5), 9);
}

TEST_F(WQ5NordicTest, UltraServiceMatchesInEitherLetterCase) {
    auto layout = WQ5ModulePeer::nfcLayout();
    layout.service = *platform::BleUuid::fromString("d7080001-052c-46c4-9978-c0977bebf328");
    layout.notifyCharacteristic = *platform::BleUuid::fromString("d7080003-052c-46c4-9978-c0977bebf328");
    layout.writeCharacteristic = *platform::BleUuid::fromString("d7080002-052c-46c4-9978-c0977bebf328");
    WQ5ModulePeer peer(world, layout);
    auto result = std::make_shared<std::optional<platform::Result<void>>>();
    auto transport = open<WQ5UltraNordicTransport>(*peer.device(), result);
    // The result is filled in while the transport opens. If it were still empty, value() would
    // throw and fail the test.
    EXPECT_TRUE(result->value().has_value());
    EXPECT_NE(transport->sendCharacteristic(), nullptr);
}

TEST_F(WQ5NordicTest, DevicePairingCommandsForwardOnlyToTheNordicModule) {
    WQ5ModulePeer peer(world, WQ5ModulePeer::nfcLayout());
    auto transport = openReader(peer);
    auto device = Device::make("WQ5", std::string("WQ5"), transport);
    peer.pairing = "00";
    auto read = results<bool>();
    QemConnCommands::readPairingMode(*device, sink(read));
    ASSERT_TRUE(runUntil([&] { return read->done(); }));
    ASSERT_TRUE(read->first().has_value());
    EXPECT_FALSE(*read->first());

    auto plain = Device::make("Other", std::string("Other"), Transport::create());
    auto refused = results<bool>();
    QemConnCommands::readPairingMode(*plain, sink(refused));
    // No queue is run before this check: the refusal must be delivered before the call returns,
    // without any exchange over a link.
    ASSERT_TRUE(refused->done());
    // The comparison is exact, including the space the message starts with.
    EXPECT_EQ(refused->first().error().localizedDescription(), " Only Nordic WQ5e supports this option");
}

}  // namespace
}  // namespace tovo::testing
