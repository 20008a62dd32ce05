/*
 * Drives the device list's connect call with records whose transports fail in a scripted order,
 * then checks the error, the types tried and the list's state. Each test queues errors in a
 * ScriptedInfo and passes it to the connect helper, which runs the main queue until the completion
 * arrives. Failures must be queued before connecting, because an attempt takes its outcome from
 * the front of the queue. The last test needs no connection and checks which list a manager gets
 * when it is created without one.
 */
#include "Tovo/Peers/Scripted/ScriptedTransport.hpp"
#include "Tovo/Sources/DeviceInfo.hpp"
#include "Tovo/Sources/Devices/Device.hpp"
#include "Tovo/Sources/TovoError.hpp"
#include "Tovo/Tests/DeviceList/DeviceListFixture.hpp"

#include <deque>

namespace tovo::testing {
namespace {

namespace dt = platform::testing;

// A found device whose transports fail as scripted, attempt by attempt, and
// then open a scripted link.
class ScriptedInfo : public DeviceInfo {
public:
    ScriptedInfo(std::string id, DeviceType type, std::string name = "Reader")
        : DeviceInfo(DeviceIdentifier::unknown(std::move(id)), type, name, name + " shown", "") {}

    // One call is one attempt. The type is noted before the outcome is known, so typesTried also
    // shows the types of failed attempts.
    void makeTransport(TransportCompletion complete) override {
        typesTried.push_back(deviceType);
        if (!failures.empty()) {
            auto error = failures.front();
            // The error is removed before completing, so that an attempt started from within the
            // completion already finds the next entry.
            failures.pop_front();
            complete(std::unexpected(error));
            return;
        }
        // Kept in the member as well as handed out, so that a test can ask the link about
        // disconnects later.
        transport = peers::ScriptedTransport::create();
        if (deviceType == DeviceType::pexorNfcWQ5 || deviceType == DeviceType::pexorUltraWQ5) {
            // The WQ5 readers' drivers wait for the answer line of every setting.
            transport->setResponder([](const platform::Data&) {
                return std::vector<platform::Data>{platform::Data::fromString("$:060400\r\n")};
            });
        }
        complete(std::shared_ptr<Transport>(transport));
    }
    using DeviceInfo::makeTransport;

    // One entry per failing attempt; once the queue is empty, the next attempt opens a link.
    std::deque<platform::Error> failures;
    std::vector<DeviceType> typesTried;
    // Null until an attempt has succeeded.
    std::shared_ptr<peers::ScriptedTransport> transport;
};

// The default code 5 stands for a plain failure that is retried while attempts remain. Code 14 is
// used below for a removed pairing, and -1 for a connect that gave no result in time.
platform::Error linkError(int64_t code = 5) { return platform::Error("test.link", code, "link down"); }

class ConnectionTest : public DeviceListFixture {
protected:
    void SetUp() override {
        // The base must run first: it fills the configuration that makeList hands to the list.
        DeviceListFixture::SetUp();
        makeList();
    }

    // Turns the asynchronous connect into a blocking call. If no completion arrives, the
    // expectation fails and the caller gets the error with code -1 instead of reading an empty
    // optional.
    platform::Result<void> connect(const std::shared_ptr<DeviceInfo>& info, int attempts) {
        std::optional<platform::Result<void>> result;
        list->connect(info, attempts, [&](platform::Result<void> r) { result = std::move(r); });
        EXPECT_TRUE(dt::runMainQueueUntil([&] { return result.has_value(); }));
        return result.value_or(std::unexpected(linkError(-1)));
    }
};

TEST_F(ConnectionTest, readerPairSwapsBetweenAttemptsAndTheLastFailureGivesAdvice) {
    auto info = std::make_shared<ScriptedInfo>("a", DeviceType::pexorNfcWQ5);
    // Three errors for three attempts leave no attempt that could succeed. The type changes after
    // the first and second failure, giving NFC, Ultra, NFC.
    info->failures = {linkError(), linkError(), linkError()};
    auto result = connect(info, 3);
    ASSERT_FALSE(result);
    EXPECT_TRUE(TovoError::is(result.error(), TovoErrorCode::otherConnectionError));
    EXPECT_EQ(TovoError::from(result.error())->errorDescription(),
              "Try to power OFF/ON Reader shown\nor forget the device in Bluetooth settings");
    EXPECT_EQ(info->typesTried,
              (std::vector<DeviceType>{DeviceType::pexorNfcWQ5, DeviceType::pexorUltraWQ5, DeviceType::pexorNfcWQ5}));
    EXPECT_FALSE(info->isConnecting);
    EXPECT_TRUE(list->isDisconnectedDevice(info->identifier()));
}

// With a single attempt there is no retry to prepare for, so the record must keep its type.
TEST_F(ConnectionTest, oneAttemptIsFinalAtOnce) {
    auto info = std::make_shared<ScriptedInfo>("a", DeviceType::pexorUltraWQ5);
    info->failures = {linkError()};
    EXPECT_FALSE(connect(info, 1));
    EXPECT_EQ(info->typesTried, std::vector<DeviceType>{DeviceType::pexorUltraWQ5});
    EXPECT_EQ(info->deviceType, DeviceType::pexorUltraWQ5);
}

TEST_F(ConnectionTest, aReaderThatConnectsOnTheSecondAttemptKeepsTheSwappedType) {
    auto info = std::make_shared<ScriptedInfo>("a", DeviceType::pexorUltraWQ5);
    // The first attempt fails as Ultra and the type is swapped. The second finds the queue empty
    // and opens a link as NFC, and both the record and the connected device must report that type.
    info->failures = {linkError()};
    ASSERT_TRUE(connect(info, 3));
    EXPECT_EQ(info->deviceType, DeviceType::pexorNfcWQ5);
    ASSERT_EQ(list->connected().size(), 1u);
    EXPECT_EQ(list->connected()[0]->deviceType(), DeviceType::pexorNfcWQ5);
    EXPECT_FALSE(list->isDisconnectedDevice(info->identifier()));
    // Two attempts still make one connected event.
    EXPECT_EQ(observer->count(Event::Kind::connected), 1u);
}

struct AdviceCase {
    const char* label;
    DeviceType type;
    std::string text;
};

class AdviceTable : public ConnectionTest, public ::testing::WithParamInterface<AdviceCase> {};

TEST_P(AdviceTable, finalFailureText) {
    auto info = std::make_shared<ScriptedInfo>("a", GetParam().type);
    // One failure with one attempt makes the first error the final one, which is where the advice
    // text is produced.
    info->failures = {linkError()};
    auto result = connect(info, 1);
    ASSERT_FALSE(result);
    EXPECT_EQ(TovoError::from(result.error())->errorDescription(), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, AdviceTable,
    ::testing::Values(AdviceCase{"kn2", DeviceType::karvoKN2,
                                 "Try to power OFF/ON Reader shown,\nforget the device in Bluetooth settings\nor check "
                                 "KN2 DIP switches"},
                      AdviceCase{"other", DeviceType::serialPort,
                                 "Try to power OFF/ON Reader shown\nor forget the device in Bluetooth settings"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(ConnectionTest, removedPairingEndsAtOnceAndStopsAutomaticConnection) {
    auto info = std::make_shared<ScriptedInfo>("a", DeviceType::karvoKT1);
    // The two errors behind code 14 must stay unused: three attempts are allowed, yet typesTried
    // ends with one entry.
    info->failures = {linkError(14), linkError(), linkError()};
    auto result = connect(info, 3);
    ASSERT_FALSE(result);
    EXPECT_TRUE(TovoError::is(result.error(), TovoErrorCode::other));
    // The first part quotes the link's error, while the advice uses the plain name "Reader" and
    // not the shown name "Reader shown".
    EXPECT_EQ(TovoError::from(result.error())->errorDescription(),
              "Can't establish connection: Error Domain=test.link Code=14 \"link down\"\n\n"
              "Try to forget this device:\nGo to iOS Bluetooth settings, tap on 'i' button of Reader and tap "
              "\"Forget this device\"");
    EXPECT_EQ(info->typesTried.size(), 1u);
    EXPECT_TRUE(list->isDisconnectedDevice(info->identifier()));
}

TEST_F(ConnectionTest, transportErrorOnTheLastAttemptSaysNotSupported) {
    auto info = std::make_shared<ScriptedInfo>("a", DeviceType::serialPort);
    info->failures = {TovoError::transportError("no port").error()};
    auto result = connect(info, 1);
    ASSERT_FALSE(result);
    EXPECT_TRUE(TovoError::is(result.error(), TovoErrorCode::other));
    // Only the start is compared, which leaves the wording after the colon free to change.
    EXPECT_TRUE(TovoError::from(result.error())
                    ->errorDescription()
                    .starts_with("Device Reader shown not supported: "));
}

TEST_F(ConnectionTest, notSupportedIsNotRetried) {
    auto info = std::make_shared<ScriptedInfo>("a", DeviceType::serialPort);
    info->failures = {TovoError::notSupported("nope").error()};
    auto result = connect(info, 3);
    ASSERT_FALSE(result);
    EXPECT_TRUE(TovoError::is(result.error(), TovoErrorCode::notSupported));
    EXPECT_EQ(info->typesTried.size(), 1u);
    // A device without a driver is not tried again automatically.
    EXPECT_TRUE(list->isDisconnectedDevice(info->identifier()));
}

TEST_F(ConnectionTest, aSecondConnectWhileConnectingFailsBusy) {
    auto info = std::make_shared<ScriptedInfo>("a", DeviceType::serialPort);
    // Set by hand to stand for a connect already under way. The second call must be refused before
    // it asks for a transport or reports an update.
    info->isConnecting = true;
    auto result = connect(info, 1);
    ASSERT_FALSE(result);
    EXPECT_TRUE(TovoError::is(result.error(), TovoErrorCode::deviceConnecting));
    EXPECT_TRUE(info->typesTried.empty());
    EXPECT_EQ(observer->count(Event::Kind::updateDevice), 0u);
}

TEST_F(ConnectionTest, aFinalFailureLeavesAConnectedDeviceOfTheSameNameAlone) {
    // The identifiers differ and only the name is shared, so any clean-up that looks devices up by
    // name would hit the wrong one.
    auto first = std::make_shared<ScriptedInfo>("first", DeviceType::serialPort, "Same");
    ASSERT_TRUE(connect(first, 1));
    auto second = std::make_shared<ScriptedInfo>("second", DeviceType::serialPort, "Same");
    second->failures = {linkError()};
    EXPECT_FALSE(connect(second, 1));
    // Lets work queued by the failure run first; otherwise a wrong disconnect could still be
    // pending when the checks are made.
    dt::drainMainQueue();
    ASSERT_EQ(list->connected().size(), 1u);
    EXPECT_EQ(first->transport->disconnectCount(), 0);
    EXPECT_EQ(list->connected()[0]->state(), ConnectionState::connected);
}

TEST(DeviceListDefault, managersMadeWithoutAListUseTheDiscoveringOne) {
    DeviceListImpl::Configuration configuration;
    configuration.hotPlugFolder.clear();
    DeviceListImpl::installAsDefault(configuration);
    // The last argument is the device list. Passing null makes the manager ask the installed
    // factory for one.
    auto made = CarrowinDeviceManager::create({platform::UserDefaults::makeVolatile(),
                                               std::make_shared<platform::MemoryKeychain>(), nullptr, nullptr});
    EXPECT_NE(std::dynamic_pointer_cast<DeviceListImpl>(made->deviceList()), nullptr);
    // The factory is shared by the whole process, so it is removed before other tests create
    // managers.
    CarrowinDeviceManager::setDeviceListFactory(nullptr);
}

}  // namespace
}  // namespace tovo::testing
