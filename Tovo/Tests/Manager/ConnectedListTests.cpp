#include "Tovo/Peers/Scripted/ScriptedTransport.hpp"
#include "Tovo/Sources/DeviceInfo.hpp"
#include "Tovo/Sources/Devices/Device.hpp"
#include "Tovo/Sources/SerialDeviceInfo.hpp"
#include "Tovo/Tests/DeviceList/DeviceListFixture.hpp"

namespace tovo::testing {
namespace {

namespace dt = platform::testing;

// A found device that opens a scripted link.
class LinkedInfo : public DeviceInfo {
public:
    LinkedInfo(std::string id, std::string name)
        : DeviceInfo(DeviceIdentifier::unknown(std::move(id)), DeviceType::serialPort, name, name, "") {}

    void makeTransport(TransportCompletion complete) override {
        transport = peers::ScriptedTransport::create();
        complete(std::shared_ptr<Transport>(transport));
    }
    using DeviceInfo::makeTransport;

    std::shared_ptr<peers::ScriptedTransport> transport;
};

// A found serial port whose link is scripted.
class LinkedSerialInfo : public SerialDeviceInfo {
public:
    explicit LinkedSerialInfo(const std::string& path)
        : SerialDeviceInfo(DeviceType::serialPort, path, path, "", path) {}

    void makeTransport(TransportCompletion complete) override {
        transport = peers::ScriptedTransport::create();
        complete(std::shared_ptr<Transport>(transport));
    }
    using DeviceInfo::makeTransport;

    std::shared_ptr<peers::ScriptedTransport> transport;
};

class ConnectedListTest : public DeviceListFixture {
protected:
    void SetUp() override {
        DeviceListFixture::SetUp();
        makeList();
        setLogObserver([this](std::string_view line) {
            std::lock_guard lock(logMutex);
            logLines.emplace_back(line);
        });
    }

    void TearDown() override {
        setLogObserver(nullptr);
        DeviceListFixture::TearDown();
    }

    bool connect(const std::shared_ptr<DeviceInfo>& info) {
        std::optional<platform::Result<void>> result;
        list->connect(info, 1, [&](platform::Result<void> r) { result = std::move(r); });
        EXPECT_TRUE(dt::runMainQueueUntil([&] { return result.has_value(); }));
        return result && *result;
    }

    bool loggedStartingWith(std::string_view prefix) {
        std::lock_guard lock(logMutex);
        return std::any_of(logLines.begin(), logLines.end(),
                           [&](const std::string& line) { return line.starts_with(prefix); });
    }

    std::mutex logMutex;
    std::vector<std::string> logLines;
};

TEST_F(ConnectedListTest, ASecondDeviceOfAConnectedNameIsRefusedAndDisconnected) {
    auto first = std::make_shared<LinkedInfo>("first", "Same");
    ASSERT_TRUE(connect(first));
    ASSERT_EQ(list->connected().size(), 1u);
    auto kept = list->connected()[0];
    const auto connectedEvents = observer->count(Event::Kind::connected);

    auto second = std::make_shared<LinkedInfo>("second", "Same");
    EXPECT_TRUE(connect(second));
    EXPECT_TRUE(dt::runMainQueueUntil([&] { return second->transport->disconnectCount() > 0; }));
    dt::drainMainQueue();

    EXPECT_TRUE(loggedStartingWith("[tovo] [DL] !!! adding device which is added: "));
    ASSERT_EQ(list->connected().size(), 1u);
    EXPECT_EQ(list->connected()[0], kept);
    EXPECT_EQ(kept->state(), ConnectionState::connected);
    EXPECT_EQ(first->transport->disconnectCount(), 0);
    EXPECT_EQ(observer->count(Event::Kind::connected), connectedEvents);
    EXPECT_EQ(observer->count(Event::Kind::disconnected), 0u);
}

TEST_F(ConnectedListTest, ARefusedDeviceStillReportsItsFoundRecordLost) {
    const std::string path = (folder / "dev" / "ttyScanner").string();
    ports = {{path, "Scanner"}};
    list->readAvailableSerialPort();
    ASSERT_EQ(list->foundDevices().size(), 1u);

    // Another link to a device of the port's name is already connected.
    ASSERT_TRUE(connect(std::make_shared<LinkedInfo>("other", path)));
    auto port = std::make_shared<LinkedSerialInfo>(path);
    EXPECT_TRUE(connect(port));
    EXPECT_TRUE(dt::runMainQueueUntil([&] { return port->transport->disconnectCount() > 0; }));
    dt::drainMainQueue();

    EXPECT_TRUE(list->foundDevices().empty());
    const auto lost = observer->lost();
    EXPECT_TRUE(std::any_of(lost.begin(), lost.end(),
                            [&](const auto& info) { return info->identifier() == DeviceIdentifier::serial(path); }))
        << "observers would keep a record the list no longer has";
}

TEST_F(ConnectedListTest, AVirtualDeviceJoinsTheConnectedList) {
    auto device = manager->createVirtualDevice(static_cast<int64_t>(DeviceType::serialPort));
    ASSERT_TRUE(device);
    EXPECT_EQ(list->connected(), std::vector<std::shared_ptr<Device>>{device});
    EXPECT_EQ(manager->connectedDevice("Serial Port Device-12345"), device);
    EXPECT_EQ(observer->count(Event::Kind::connected), 1u);
}

}  // namespace
}  // namespace tovo::testing
