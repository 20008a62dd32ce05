/*
 * Drives QemConnTransport and the named commands built on it against a simulated module, covering
 * answer framing, mode switches, the variable listing, time-outs, setup and what the log may show.
 * A newly opened link is in stream mode and commands need remoteCmd mode, so a test has to switch
 * before it sends them, whereas setup() switches by itself. The peer echoes a command and answers
 * from its variables map, unless scripted holds a reply for that command text. Time-outs are
 * reached by advancing the clock, after the command in question has reached the peer.
 */
#include "Tovo/Peers/Ble/QemConnModulePeer.hpp"
#include "Tovo/Sources/TovoError.hpp"
#include "Tovo/Sources/Transports/QemConnCommands.hpp"
#include "Tovo/Sources/Transports/QemConnTransport.hpp"
#include "Tovo/Tests/BleTransports/BleTestFixture.hpp"
#include "Platform/Testing/CaseName.hpp"

namespace tovo::testing {
namespace {

using platform::Data;
using peers::QemConnModulePeer;
using CommandResult = QemConnTransport::CommandResult;

Data lines(std::initializer_list<const char*> texts) {
    Data data;
    for (const char* text : texts) {
        data.append(std::string_view(text));
        data.append(std::string_view("\r\n"));
    }
    return data;
}

class QemConnTest : public BleTestFixture {
protected:
    std::shared_ptr<QemConnTransport> openModule(QemConnModulePeer& peer) {
        return open<QemConnTransport>(*peer.device());
    }

    // The switch adds nothing to the peer's lines(), so tests that call this and then send one
    // command can wait for a size of 1.
    void toCommandMode(const std::shared_ptr<QemConnTransport>& transport) {
        auto done = results<void>();
        transport->setQemConn(QemConnMode::remoteCmd, sink(done));
        ASSERT_TRUE(runUntil([&] { return done->done(); }));
        ASSERT_TRUE(done->first().has_value());
        ASSERT_EQ(transport->mode(), QemConnMode::remoteCmd);
    }

    // Runs the command; the clock moves past the time-out when no answer
    // completes it.
    platform::Result<CommandResult> command(const std::shared_ptr<QemConnTransport>& transport,
                                            const std::string& text) {
        auto done = results<CommandResult>();
        transport->sendQemConn(text, sink(done));
        platform::testing::settle();
        if (!done->done()) {
            advance(transport->readWriteTimeout() + 0.1);
            runUntil([&] { return done->done(); });
        }
        EXPECT_TRUE(done->done());
        return done->done() ? done->first() : std::unexpected(platform::Error("none", 0));
    }
};

struct FramingCase {
    const char* name;
    Data answer;
    std::optional<CommandResult> expected;  // absent: ends by time-out
};

class QemConnFramingTest : public QemConnTest, public ::testing::WithParamInterface<FramingCase> {};

TEST_P(QemConnFramingTest, AnswerFraming) {
    const auto& param = GetParam();
    QemConnModulePeer peer(world, QemConnModulePeer::moduleLayout());
    peer.scripted["get sy v"] = param.answer;
    auto transport = openModule(peer);
    toCommandMode(transport);
    auto result = command(transport, "get sy v");
    if (param.expected) {
        ASSERT_TRUE(result.has_value()) << param.name;
        EXPECT_EQ(*result, *param.expected) << param.name;
    } else {
        // An answer that breaks the framing is not reported as malformed: the transport goes on
        // waiting and the command ends as a time-out.
        ASSERT_FALSE(result.has_value()) << param.name;
        EXPECT_TRUE(TovoError::is(result.error(), TovoErrorCode::deviceOperationTimeout)) << param.name;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Answers, QemConnFramingTest,
    ::testing::Values(
        FramingCase{"R08", lines({"R08", "2.6.1.0"}), CommandResult{QemConnResponse::success, "2.6.1.0"}},
        FramingCase{"R0 without length", lines({"R0", "2.6.1.0"}), std::nullopt},
        FramingCase{"R35", lines({"R35", "abc"}), CommandResult{QemConnResponse::unknownCommand, "abc"}},
        FramingCase{"R31 too long", lines({"R31", "abcd"}), std::nullopt},
        FramingCase{"R?", lines({"R?", "x"}), CommandResult{QemConnResponse::unexpectedResponse, ""}},
        FramingCase{"OK", lines({"OK"}), CommandResult{QemConnResponse::success, "OK"}},
        FramingCase{"OK then more", lines({"OK", "X"}), std::nullopt},
        FramingCase{"READY", lines({"READY", "x"}), CommandResult{QemConnResponse::unexpectedResponse, ""}},
        FramingCase{"empty line", lines({""}), CommandResult{QemConnResponse::success, ""}},
        FramingCase{"R0x", lines({"R0x", "a"}), std::nullopt},
        FramingCase{"R0-1", lines({"R0-1", "a"}), CommandResult{QemConnResponse::success, "a"}}),
    [](const auto& info) {
        std::string name;
        for (char c : std::string(info.param.name)) {
            // gtest accepts only letters, digits and underscores in a test name, so "R0-1" becomes
            // "R0_1". Names must stay distinct after this change. The cast is needed because
            // isalnum is undefined for negative char values.
            name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        }
        return name;
    });

TEST_F(QemConnTest, ResultLineWithoutValueLineIsNotComplete) {
    QemConnModulePeer peer(world, QemConnModulePeer::moduleLayout());
    peer.scripted["get sy v"] = lines({"R?"});
    auto transport = openModule(peer);
    toCommandMode(transport);
    auto result = command(transport, "get sy v");
    ASSERT_FALSE(result.has_value());
    // The result line alone is not judged: an unknown code is logged only once the value line is
    // in. 63 is the character code of the question mark.
    EXPECT_FALSE(logged("[tovo] unexpected errCode = 63"));
    peer.scripted["get sy v"] = lines({"R?", "x"});
    ASSERT_TRUE(command(transport, "get sy v").has_value());
    EXPECT_TRUE(logged("[tovo] unexpected errCode = 63"));
}

TEST_F(QemConnTest, ModeSwitchesFollowWhatTheModuleReports) {
    QemConnModulePeer peer(world, QemConnModulePeer::moduleLayout());
    auto transport = openModule(peer);
    ASSERT_NE(transport->modeDataCharacteristic(), nullptr);
    auto same = results<void>();
    transport->setQemConn(QemConnMode::stream, sink(same));
    ASSERT_TRUE(runUntil([&] { return same->done(); }));
    EXPECT_TRUE(same->first().has_value());
    EXPECT_TRUE(logged("[tovo] already: stream"));
    EXPECT_TRUE(peer.device()->writes().empty());

    toCommandMode(transport);
    // The module reports a mode number that the transport does not know. The switch still succeeds
    // and mode() follows the report, not the request, so a caller that depends on the mode has to
    // check it afterwards.
    peer.reportedMode = 9;
    auto odd = results<void>();
    transport->setQemConn(QemConnMode::stream, sink(odd));
    ASSERT_TRUE(runUntil([&] { return odd->done(); }));
    EXPECT_TRUE(odd->first().has_value());
    EXPECT_EQ(transport->mode(), QemConnMode::unknown);
}

TEST_F(QemConnTest, CommandsNeedCommandMode) {
    QemConnModulePeer peer(world, QemConnModulePeer::moduleLayout());
    auto transport = openModule(peer);
    auto result = command(transport, "get sy v");
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().localizedDescription(), "Command mode must be turned ON");
    auto all = results<QemConnTransport::Variables>();
    transport->sendQemConnGetAll(sink(all));
    ASSERT_TRUE(runUntil([&] { return all->done(); }));
    EXPECT_EQ(all->first().error().localizedDescription(), "Command mode must be turned ON");
    EXPECT_TRUE(peer.lines().empty());
}

TEST_F(QemConnTest, NonAsciiCommandIsRefused) {
    QemConnModulePeer peer(world, QemConnModulePeer::moduleLayout());
    auto transport = openModule(peer);
    toCommandMode(transport);
    // The bytes C3 A9 are one UTF-8 letter outside ASCII. Command mode is on, so the refusal is
    // about the text and not the mode.
    auto result = command(transport, "get \xC3\xA9");
    ASSERT_FALSE(result.has_value());
    EXPECT_TRUE(TovoError::is(result.error(), TovoErrorCode::deviceInvalidCommand));
}

TEST_F(QemConnTest, GetAllParsesEveryRule) {
    QemConnModulePeer peer(world, QemConnModulePeer::moduleLayout());
    auto transport = openModule(peer);
    // Only three of the seven lines give an entry. A colon splits name from value, "#  12  Device
    // name" gets the key "#12", and a plain word such as READY becomes a key with an empty value.
    // The line starting with "!", the "#End" and "#END" lines, "# 3 x" and the tail without a line
    // end leave nothing.
    Data data = lines({"! # Description", "Version : 1.2", "#  12  Device name", "#End", "READY", "# 3 x", "#END"});
    data.append(std::string_view("tail without line end"));
    // The parser works on its argument, yet it also empties the receive buffer; these bytes are
    // there to show that.
    transport->setReceivedData(Data::fromString("left over"));
    const auto variables = transport->parseQemConnGetAll(data);
    EXPECT_EQ(variables, (QemConnTransport::Variables{{"Version", "1.2"}, {"#12", "Device name"}, {"READY", ""}}));
    EXPECT_TRUE(transport->receivedData().empty());
}

TEST_F(QemConnTest, GetAllListsTheModuleVariables) {
    QemConnModulePeer peer(world, QemConnModulePeer::moduleLayout());
    auto transport = openModule(peer);
    toCommandMode(transport);
    auto all = results<QemConnTransport::Variables>();
    transport->sendQemConnGetAll(sink(all));
    ASSERT_TRUE(runUntil([&] { return all->done(); }));
    ASSERT_TRUE(all->first().has_value());
    EXPECT_EQ(all->first()->at("sy v"), "QC-ABC-2.6.0.14, 2021");
    // The module's echo of the command has no colon, so the parser files it as a variable without
    // a value.
    EXPECT_EQ(all->first()->at("get al"), "");
}

TEST_F(QemConnTest, GetAllTimeOutDeliversWhatArrivedAndLeavesTheLinkTimeOutAlone) {
    QemConnModulePeer peer(world, QemConnModulePeer::moduleLayout());
    peer.scripted["get al"] = lines({"Version : 1.2"});
    auto transport = openModule(peer);
    toCommandMode(transport);
    // A distinctive value: if the listing put its own limit into the link-wide time-out, the two
    // checks below would see it change.
    transport->setReadWriteTimeout(7.0);
    auto all = results<QemConnTransport::Variables>();
    transport->sendQemConnGetAll(sink(all));
    ASSERT_TRUE(runUntil([&] { return peer.lines().size() == 1; }));
    // A request queued behind the listing keeps the link's own time-out.
    auto next = results<CommandResult>();
    transport->sendQemConn("get sy v", sink(next));
    drain();
    EXPECT_EQ(transport->readWriteTimeout(), 7.0);
    advance(QemConnTransport::getAllTimeout + 0.1);
    ASSERT_TRUE(runUntil([&] { return all->done(); }));
    // Running out of time counts as success and delivers what was parsed so far: the echoed
    // command and the one scripted line.
    ASSERT_TRUE(all->first().has_value());
    EXPECT_EQ(*all->first(), (QemConnTransport::Variables{{"get al", ""}, {"Version", "1.2"}}));
    EXPECT_EQ(transport->readWriteTimeout(), 7.0);
    ASSERT_TRUE(runUntil([&] { return next->done(); }));
    EXPECT_TRUE(next->first().has_value());
}

// Bytes that came unasked before the listing wait in the receive buffer; the
// listing's end drops them, whole or failed, with one line that counts them.
struct ListingDropCase {
    const char* name;
    // True makes the peer's notification arrive as an error, because a time-out would still count
    // as a delivered listing.
    bool listingFails;
    std::string line;
};

class QemConnListingDropTest : public QemConnTest, public ::testing::WithParamInterface<ListingDropCase> {};

TEST_P(QemConnListingDropTest, TheBytesBesideTheListingGoWithTheirCount) {
    const auto& row = GetParam();
    QemConnModulePeer peer(world, QemConnModulePeer::moduleLayout());
    auto transport = openModule(peer);
    toCommandMode(transport);
    peer.send(Data::fromString("stray"));
    drain();
    ASSERT_EQ(transport->receivedData(), Data::fromString("stray"));
    if (row.listingFails) {
        // The module's one notification, its echo, comes as the error.
        peer.scripted["get al"] = Data();
        peer.device()->failNextNotification(
            platform::SimulatedDevice::makeError(platform::SimulatedDevice::connectionLost, "gone"));
    }
    auto all = results<QemConnTransport::Variables>();
    transport->sendQemConnGetAll(sink(all));
    ASSERT_TRUE(runUntil([&] { return all->done(); }));
    EXPECT_EQ(all->first().has_value(), !row.listingFails);
    EXPECT_TRUE(transport->receivedData().empty());
    EXPECT_TRUE(logged(row.line)) << row.line;
}

INSTANTIATE_TEST_SUITE_P(
    Listings, QemConnListingDropTest,
    ::testing::Values(ListingDropCase{"Whole", false, "[tovo] dropped 5 received bytes beside the variable listing"},
                      ListingDropCase{"Failed", true, "[tovo] dropped 5 received bytes as the variable listing failed"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(QemConnTest, SecretsNeverReachTheLog) {
    QemConnModulePeer peer(world, QemConnModulePeer::moduleLayout());
    auto transport = openModule(peer);
    auto device = Device::make("Module", std::string("Module"), transport);
    toCommandMode(transport);
    auto pin = results<CommandResult>();
    QemConnCommands::setBtPin(*device, "4321", sink(pin));
    ASSERT_TRUE(runUntil([&] { return pin->done(); }));
    ASSERT_TRUE(pin->first().has_value());
    auto key = results<CommandResult>();
    QemConnCommands::sendSessionKey(*device, "SECRETKEY99", sink(key));
    ASSERT_TRUE(runUntil([&] { return key->done(); }));
    auto read = results<CommandResult>();
    QemConnCommands::getBtPin(*device, sink(read));
    ASSERT_TRUE(runUntil([&] { return read->done(); }));
    ASSERT_TRUE(read->first().has_value());
    EXPECT_EQ(read->first()->second, "4321");
    EXPECT_EQ(peer.variables.at("sy pin"), "4321");
    EXPECT_EQ(peer.sessionKeys, (std::vector<std::string>{"SECRETKEY99"}));
    const auto hexOf = [](const std::string& text) { return Data::fromString(text).hexString(); };
    // The module's random identifier is in many lines and may hold the pin's
    // digits by chance.
    const std::string identifier = transport->identifier()->text();
    // Works on copies of the lines and removes each occurrence of the identifier, searching from
    // the start again after an erase because the positions have shifted.
    for (auto line : logs()) {
        for (auto at = line.find(identifier); at != std::string::npos; at = line.find(identifier)) {
            line.erase(at, identifier.size());
        }
        for (const char* secret : {"4321", "SECRETKEY99"}) {
            EXPECT_EQ(line.find(secret), std::string::npos) << line;
            EXPECT_EQ(line.find(hexOf(secret)), std::string::npos) << line;
        }
    }
    // Shows that the command was logged at all; the loop above would also pass on an empty log.
    EXPECT_TRUE(logged("set sy pin ****"));
}

// The listing of every variable holds the PIN: whether it came whole or was
// cut short by its time-out, its lines are logged with that value hidden
// and the pieces it arrived in by their size.
class QemConnGetAllLogTest : public QemConnTest, public ::testing::WithParamInterface<bool> {};

TEST_P(QemConnGetAllLogTest, ListingIsLoggedWithItsPinHidden) {
    const bool whole = GetParam();
    QemConnModulePeer peer(world, QemConnModulePeer::moduleLayout());
    peer.variables["sy pin"] = "4321";
    // This reply breaks off without completing the listing, so only the time-out ends it.
    if (!whole) peer.scripted["get al"] = lines({"Version : 1.2", "sy pin : 4321"});
    auto transport = openModule(peer);
    toCommandMode(transport);
    auto all = results<QemConnTransport::Variables>();
    transport->sendQemConnGetAll(sink(all));
    if (!whole) {
        ASSERT_TRUE(runUntil([&] { return peer.lines().size() == 1; }));
        drain();
        advance(QemConnTransport::getAllTimeout + 0.1);
    }
    ASSERT_TRUE(runUntil([&] { return all->done(); }));
    ASSERT_TRUE(all->first().has_value());
    EXPECT_EQ(all->first()->at("sy pin"), "4321");
    EXPECT_TRUE(logged("sy pin : ****"));
    EXPECT_TRUE(logged(whole ? "sy v : QC-ABC-2.6.0.14, 2021" : "Version : 1.2"));
    const std::string identifier = transport->identifier()->text();
    for (auto line : logs()) {
        for (auto at = line.find(identifier); at != std::string::npos; at = line.find(identifier)) {
            line.erase(at, identifier.size());
        }
        EXPECT_EQ(line.find("4321"), std::string::npos) << line;
        EXPECT_EQ(line.find(Data::fromString("4321").hexString()), std::string::npos) << line;
    }
}

INSTANTIATE_TEST_SUITE_P(Listings, QemConnGetAllLogTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Whole" : "CutShortByItsTimeOut"; });

TEST_F(QemConnTest, SetupDerivesSerialAddressAndFirmwareSupport) {
    QemConnModulePeer peer(world, QemConnModulePeer::moduleLayout());
    auto transport = openModule(peer);
    // The device has to exist before setup(), which is called on the transport and fills in the
    // name, serial number, address and firmware version of the device tied to it.
    auto device = Device::make("Scanner (0000)", std::string("Scanner (0000)"), transport);
    auto done = results<void>();
    transport->setup(sink(done));
    ASSERT_TRUE(runUntil([&] { return done->done(); }));
    EXPECT_TRUE(done->first().has_value());
    EXPECT_EQ(device->name(), "Scanner (1234)");
    EXPECT_EQ(device->serialNumber, "1234");
    EXPECT_EQ(device->bluetoothAddress, "00:11:22:33:44:AA");
    EXPECT_TRUE(device->supportsKVN());
    // setup() needs command mode for its queries and leaves the link in stream mode at the end.
    EXPECT_EQ(transport->mode(), QemConnMode::stream);
}

struct DerivationCase {
    std::string name;
    std::string userValue;
    std::string address;
    std::string version;
    std::string expectedName;
    std::string expectedSerial;
    // Twelve characters are split into pairs, "0011223344AA" giving "00:11:22:33:44:AA"; the rows
    // with 11 and 9 characters expect no address.
    std::optional<std::string> expectedAddress;
    bool expectedKVN;
};

class QemConnDerivationTest : public QemConnTest, public ::testing::WithParamInterface<DerivationCase> {};

TEST_P(QemConnDerivationTest, NameSerialAndVersion) {
    const auto& param = GetParam();
    QemConnModulePeer peer(world, QemConnModulePeer::moduleLayout());
    peer.variables["us v"] = param.userValue;
    peer.variables["bl a"] = param.address;
    peer.variables["sy v"] = param.version;
    auto transport = openModule(peer);
    auto device = Device::make(param.name, param.name, transport);
    auto done = results<void>();
    transport->setup(sink(done));
    ASSERT_TRUE(runUntil([&] { return done->done(); }));
    EXPECT_EQ(device->name(), param.expectedName);
    EXPECT_EQ(device->serialNumber, param.expectedSerial);
    EXPECT_EQ(device->bluetoothAddress, param.expectedAddress);
    EXPECT_EQ(device->supportsKVN(), param.expectedKVN);
}

INSTANTIATE_TEST_SUITE_P(
    Module, QemConnDerivationTest,
    ::testing::Values(
        DerivationCase{"Scanner (0000)", "A.B-1234.C", "0011223344AA", "QC-ABC-2.6.0.14, 2021", "Scanner (1234)",
                       "1234", "00:11:22:33:44:AA", true},
        DerivationCase{"Scanner", "A.B-1234.C", "0011223344A", "QC-2.6", "Scanner", "", std::nullopt, false},
        DerivationCase{"Scanner (0000)", "A.B-1234", "001122334", "2.6.0.20", "Scanner (0000)", "", std::nullopt,
                       false},
        DerivationCase{"Scanner (0000)", "A.5678.C", "AABBCCDDEEFF", "QC-2.10.0.0", "Scanner (5678)", "5678",
                       "AA:BB:CC:DD:EE:FF", true}),
    [](const auto& info) {
        // Two rows share a user value, so the firmware goes into the name as well; gtest does not
        // accept duplicate names.
        return platform::testing::caseName("user value " + info.param.userValue + " firmware " + info.param.version);
    });

// Pieces are compared as numbers, so 10 beats 6, where a text comparison would rank "10" lower. A
// version that breaks off early is below one that goes on with a nonzero piece, and a piece that
// is no number, the x in "2.6.x", ranks equal to 0.
TEST(QemConnVersionTest, ComparesPieceByPiece) {
    EXPECT_GT(QemConnTransport::compareVersions("2.10.0.0", "2.6.0.14"), 0);
    EXPECT_LT(QemConnTransport::compareVersions("2.6", "2.6.0.14"), 0);
    EXPECT_EQ(QemConnTransport::compareVersions("2.6.0.14", "2.6.0.14"), 0);
    EXPECT_EQ(QemConnTransport::compareVersions("2.6.x", "2.6.0"), 0);
}

TEST_F(QemConnTest, FirmwareTimeOutClearsTheVersion) {
    QemConnModulePeer peer(world, QemConnModulePeer::moduleLayout());
    // With an empty reply the peer sends nothing beyond its echo, so the firmware query is left to
    // time out.
    peer.scripted["get sy v"] = Data();
    auto transport = openModule(peer);
    auto device = Device::make("Scanner", std::string("Scanner"), transport);
    device->firmwareVersion = "old";
    auto done = results<void>();
    transport->setup(sink(done));
    // The firmware query is the third line setup() sends. The clock may move only once it is out,
    // or the time-out would not be its own.
    ASSERT_TRUE(runUntil([&] { return peer.lines().size() == 3; }));
    advance(transport->readWriteTimeout() + 0.1);
    ASSERT_TRUE(runUntil([&] { return done->done(); }));
    EXPECT_FALSE(device->firmwareVersion.has_value());
}

TEST_F(QemConnTest, ModuleWithoutModeCharacteristicSetsUpWithoutCommands) {
    // The false leaves the mode characteristic out of the layout. Connecting still succeeds, but
    // command mode cannot be entered without it, so setup() finishes successfully without writing
    // anything.
    QemConnModulePeer peer(world, QemConnModulePeer::moduleLayout("Scanner", false));
    auto connected = std::make_shared<std::optional<platform::Result<void>>>();
    auto transport = open<QemConnTransport>(*peer.device(), connected);
    ASSERT_TRUE(connected->value().has_value());
    EXPECT_NE(transport->sendCharacteristic(), nullptr);
    EXPECT_EQ(transport->modeDataCharacteristic(), nullptr);
    auto device = Device::make("Scanner", std::string("Scanner"), transport);
    auto done = results<void>();
    transport->setup(sink(done));
    ASSERT_TRUE(runUntil([&] { return done->done(); }));
    EXPECT_TRUE(done->first().has_value());
    EXPECT_TRUE(peer.device()->writes().empty());
}

TEST_F(QemConnTest, NamedCommandsSendTheirTexts) {
    QemConnModulePeer peer(world, QemConnModulePeer::moduleLayout());
    auto transport = openModule(peer);
    auto device = Device::make("Module", std::string("Module"), transport);
    auto start = results<void>();
    QemConnCommands::startCommandMode(*device, sink(start));
    ASSERT_TRUE(runUntil([&] { return start->done(); }));
    auto count = std::make_shared<int>(0);
    // Counts completions through a shared counter. The four commands are issued without waiting in
    // between, so the list at the end also checks that they go out in call order.
    auto counted = [count](platform::Result<CommandResult>) { ++*count; };
    QemConnCommands::setBaudrate(*device, 115200, counted);
    QemConnCommands::setSystemActiveTime(*device, 300, counted);
    QemConnCommands::setHidMode(*device, QemConnHIDMode::win10, counted);
    QemConnCommands::getSystemVersion(*device, counted);
    ASSERT_TRUE(runUntil([&] { return *count == 4; }));
    std::vector<std::string> sent;
    for (const auto& line : peer.lines()) {
        sent.emplace_back(line.begin(), line.end() - 2);
    }
    EXPECT_EQ(sent, (std::vector<std::string>{"set ua b 115200", "set sy a t 300", "set sy h k 2", "get sy v"}));
}

TEST_F(QemConnTest, HidModeReadsTheFirstDigitWithItsOwnShortTimeOut) {
    QemConnModulePeer peer(world, QemConnModulePeer::moduleLayout());
    auto transport = openModule(peer);
    auto device = Device::make("Module", std::string("Module"), transport);
    toCommandMode(transport);
    // Only the first character decides, so "12" reads like "1". "3" names no known mode and an
    // empty answer has no character at all; both end in an error that quotes the answer.
    for (const auto& [answer, expected] : std::vector<std::pair<std::string, std::optional<QemConnHIDMode>>>{
             {"1", QemConnHIDMode::ios}, {"12", QemConnHIDMode::ios}, {"0", QemConnHIDMode::ble},
             {"3", std::nullopt}, {"", std::nullopt}}) {
        peer.variables["sy h k"] = answer;
        auto mode = results<QemConnHIDMode>();
        QemConnCommands::getHidMode(*device, sink(mode));
        ASSERT_TRUE(runUntil([&] { return mode->done(); }));
        if (expected) {
            ASSERT_TRUE(mode->first().has_value()) << answer;
            EXPECT_EQ(*mode->first(), *expected);
        } else {
            ASSERT_FALSE(mode->first().has_value()) << answer;
            EXPECT_EQ(mode->first().error().localizedDescription(), "Bad response from device: " + answer);
        }
        EXPECT_EQ(transport->readWriteTimeout(), 3.0);
    }
    // The short wait is the exchange's own.
    peer.scripted["get sy h k"] = Data();
    auto late = results<QemConnHIDMode>();
    QemConnCommands::getHidMode(*device, sink(late));
    // The loop left five lines, the last with the same text, so a sixth must be awaited; without
    // the size check the wait would end before the new query is sent.
    ASSERT_TRUE(runUntil([&] { return peer.lines().back() == Data::fromString("get sy h k\r\n") && peer.lines().size() >= 6; }));
    advance(QemConnCommands::hidModeTimeout + 0.05);
    ASSERT_TRUE(runUntil([&] { return late->done(); }));
    EXPECT_TRUE(TovoError::is(late->first().error(), TovoErrorCode::deviceOperationTimeout));
    EXPECT_EQ(transport->readWriteTimeout(), 3.0);
}

TEST_F(QemConnTest, CommandsOnAnotherLinkFailAtOnce) {
    // A plain Transport is not a QemConnTransport, so the commands cannot run on it. They report
    // this before returning, which is why done() is checked without pumping the queue.
    auto device = Device::make("Serial", std::string("Serial"), Transport::create());
    auto version = results<CommandResult>();
    QemConnCommands::getSystemVersion(*device, sink(version));
    ASSERT_TRUE(version->done());
    EXPECT_EQ(version->first().error().localizedDescription(), " Device not support Carrowin Connect protocol");
    // A null callback has to be accepted on this failing path too.
    QemConnCommands::endCommandMode(*device, nullptr);
    auto mode = results<QemConnHIDMode>();
    QemConnCommands::getHidMode(*device, sink(mode));
    ASSERT_TRUE(mode->done());
    EXPECT_FALSE(mode->first().has_value());
}

}  // namespace
}  // namespace tovo::testing
