/*
 * Drives a device list end to end, with UDP beacons on loopback, a TCP module peer and a scripted
 * serial scanner in place of hardware. The tests share the fixture's list, manager, observer,
 * recent devices and the `ports` entries that a port reading sees. A test usually names its recent
 * devices first, builds the list, starts it, then sends a beacon or changes `ports` and pumps the
 * main queue until the list or the observer shows the outcome. Checks that something does not
 * happen come after a drain or a clock advance, so that a wrong result has had its chance to
 * appear. Tests of timed behaviour run on a manual clock that they advance themselves.
 */
#include "Kx/SimpleLogger/SimpleLogger.hpp"
#include "Platform/NotificationCenter/NotificationCenter.hpp"
#include "Tovo/Peers/Serial/SerialScannerPeer.hpp"
#include "Tovo/Peers/Wifi/WifiModulePeer.hpp"
#include "Tovo/Sources/Devices/Device.hpp"
#include "Tovo/Sources/DunlinDeviceInfo.hpp"
#include "Tovo/Sources/SerialDeviceInfo.hpp"
#include "Tovo/Sources/Util/TovoLog.hpp"
#include "Tovo/Tests/DeviceList/DeviceListFixture.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>

namespace tovo::testing {
namespace {

namespace dt = platform::testing;

// This is 30 characters long, while a beacon has room for 28, so the date goes out without its
// last two digits. The part the tests expect back, "4.41 N6", lies well before that cut.
constexpr const char* moduleVersion = "Dunlin Ver 4.41 N6, 04-10-2019";

// A module's beacons, sent from a UDP socket bound to the module's address
// and TCP port: the listener takes the module's address and port from the
// sender. Port 0 binds a free one.
class Announcer {
public:
    // A constructor cannot use ASSERT, so a failure to open or bind the socket is kept in bound_
    // and surfaces at the first send().
    explicit Announcer(uint16_t fromPort, const char* fromHost = "127.0.0.1") {
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in from{};
        from.sin_family = AF_INET;
        from.sin_port = htons(fromPort);
        inet_pton(AF_INET, fromHost, &from.sin_addr);
        socklen_t length = sizeof(from);
        // The steps run in order and stop at the first failure. getsockname() overwrites `from`
        // with the address in use, which is how a requested port 0 turns into the number the
        // system picked.
        bound_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&from), sizeof(from)) == 0 &&
                 ::getsockname(fd_, reinterpret_cast<sockaddr*>(&from), &length) == 0;
        port_ = ntohs(from.sin_port);
    }
    // The socket, and with it the port, stays taken for as long as the object lives.
    ~Announcer() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    // The destructor closes the descriptor, so a copy would close the same number a second time.
    Announcer(const Announcer&) = delete;
    Announcer& operator=(const Announcer&) = delete;

    uint16_t port() const { return port_; }

    // The beacon's clock field moves on at every beacon, as a module's does.
    void send(uint16_t listenerPort, const std::string& deviceId, const std::string& version = moduleVersion) {
        // A fatal assertion leaves just this function; the calling test runs on and fails at its
        // own next wait.
        ASSERT_TRUE(bound_);
        // Bytes that are not filled below stay zero. The version takes bytes 32 to 59 and the
        // device id bytes 60 to 91, so a 26-character id is followed by six zero bytes within its
        // field.
        std::vector<uint8_t> beacon(95, 0);
        // Counted up before use, so the first beacon carries 1; the cast makes the value wrap to 0
        // after 255.
        beacon[13] = static_cast<uint8_t>(++beacons_);
        // min() keeps a long version out of the id field that starts right behind it, and keeps
        // copy_n from reading past the end of a short one.
        std::copy_n(version.begin(), std::min<size_t>(version.size(), 28), beacon.begin() + 32);
        std::copy_n(deviceId.begin(), std::min<size_t>(deviceId.size(), 32), beacon.begin() + 60);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(listenerPort);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::sendto(fd_, beacon.data(), beacon.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to)),
                  static_cast<ssize_t>(beacon.size()));
    }

private:
    int fd_ = -1;
    bool bound_ = false;
    uint16_t port_ = 0;
    int beacons_ = 0;
};

// The temporary Announcer closes its socket at the end of the statement, so the same port can be
// bound again by the next call. Each such beacon has clock value 1; a test that needs the clock to
// move on keeps one Announcer instead.
void announce(uint16_t listenerPort, uint16_t fromPort, const std::string& deviceId) {
    Announcer(fromPort).send(listenerPort, deviceId);
}

// A free UDP port on loopback that is not `other`.
uint16_t freeUdpPort() {
    // Binding with the port left at zero makes the system choose a free one. The socket is closed
    // again before returning, because the caller's Announcer has to bind that number itself.
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    // getsockname() reads this as the room available and writes back the length used, so it has to
    // be set before the call.
    socklen_t length = sizeof(address);
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

// A list that hears beacons over UDP, next to a module peer that accepts the TCP connection the
// list then opens. UDP and TCP port numbers are separate spaces, so an Announcer can bind the
// number on which the peer already listens.
class WifiDiscoveryTest : public DeviceListFixture {
protected:
    // Recent modules are added before this call, so they are known when the first beacon arrives.
    // The port comes from the running listener, which is why it can be asked for just after
    // scanning starts.
    uint16_t startListening() {
        makeList();
        list->setStarted(true);
        list->startScanning();
        auto port = list->dunlinListeningPort();
        // EXPECT rather than ASSERT, since a function that returns a value cannot use the fatal
        // form. The 0 returned after a failure is no usable port.
        EXPECT_TRUE(port.has_value());
        return port.value_or(0);
    }

    std::string moduleName(uint16_t port) { return "Dunlin-1234 (127.0.0.1:" + std::to_string(port) + ")"; }

    peers::WifiModulePeer module;
};

TEST_F(WifiDiscoveryTest, aRecentModuleConnectsByItselfAndItsReadingsReachObservers) {
    const uint16_t tcpPort = static_cast<uint16_t>(module.port());
    // Stored under the exact name that the beacon below will produce; this match is what makes the
    // list connect without being asked.
    recent->add(moduleName(tcpPort));
    const uint16_t listener = startListening();
    announce(listener, tcpPort, "Dunlin0123456789ABCDEF1234");
    ASSERT_TRUE(dt::runMainQueueUntil([&] { return list->connected().size() == 1; }));
    ASSERT_EQ(observer->found().size(), 1u);
    auto found = std::dynamic_pointer_cast<DunlinDeviceInfo>(observer->found()[0]);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->deviceName, moduleName(tcpPort));
    EXPECT_EQ(found->version, "4.41 N6");

    // The list counts the device as connected on its own side; the peer must have accepted the
    // link too before it can send anything.
    ASSERT_TRUE(module.waitForClient());
    // The carriage return ends the reading and is stripped, so observers get "4711" without it.
    module.sendToHost(platform::Data::fromString("4711\r"));
    ASSERT_TRUE(dt::runMainQueueUntil([&] { return !observer->scans().empty(); }));
    EXPECT_EQ(observer->scans(), std::vector<std::string>{"4711"});

    module.hangUp();
    ASSERT_TRUE(dt::runMainQueueUntil([&] { return observer->count(Event::Kind::disconnected) >= 1; }));
    EXPECT_TRUE(list->connected().empty());
    // An orderly end of the link is no failure.
    EXPECT_EQ(observer->count(Event::Kind::failure), 0u);
}

// A module that resets its socket once the link is up failed: observers hear
// of the failure once, then of the disconnection.
TEST_F(WifiDiscoveryTest, aModuleThatResetsItsLinkGivesOneFailureThenTheDisconnection) {
    const uint16_t tcpPort = static_cast<uint16_t>(module.port());
    recent->add(moduleName(tcpPort));
    const uint16_t listener = startListening();
    announce(listener, tcpPort, "Dunlin0123456789ABCDEF1234");
    ASSERT_TRUE(dt::runMainQueueUntil([&] { return list->connected().size() == 1; }));
    // Kept now, because the list drops the device at the disconnection and the failure event is
    // later compared with this object.
    const auto device = list->connected()[0];
    ASSERT_TRUE(module.waitForClient());

    module.resetConnection();
    ASSERT_TRUE(dt::runMainQueueUntil([&] { return observer->count(Event::Kind::disconnected) == 1; }));
    // The wait ends at the disconnection. Draining runs whatever is still queued, so a second
    // failure report would be counted below.
    dt::drainMainQueue();
    EXPECT_EQ(observer->count(Event::Kind::failure), 1u);
    const auto& events = observer->events;
    const auto failure = std::find_if(events.begin(), events.end(),
                                      [](const Event& event) { return event.kind == Event::Kind::failure; });
    // Needs no check against end(), as the wait above has already seen a disconnection event.
    const auto disconnected = std::find_if(events.begin(), events.end(),
                                           [](const Event& event) { return event.kind == Event::Kind::disconnected; });
    ASSERT_NE(failure, events.end());
    // Both iterators point into the same vector, so their distances from its start give the order
    // in which the observer was told.
    EXPECT_LT(failure - events.begin(), disconnected - events.begin());
    EXPECT_EQ(failure->device, device);
    EXPECT_TRUE(failure->error.has_value());
    EXPECT_TRUE(list->connected().empty());
}

TEST_F(WifiDiscoveryTest, aRecentModuleAnnouncingFromElsewhereIsOnlyListed) {
    const uint16_t tcpPort = static_cast<uint16_t>(module.port());
    recent->add(moduleName(tcpPort));
    const uint16_t listener = startListening();
    // The beacon's source port differs from the module's TCP port, so the listed name differs from
    // the recent one although the device id is the same.
    const uint16_t elsewhere = freeUdpPort();
    announce(listener, elsewhere, "Dunlin0123456789ABCDEF1234");
    ASSERT_TRUE(dt::runMainQueueUntil([&] { return observer->found().size() == 1; }));
    // The found report alone does not show that no connection follows; the drain lets an unwanted
    // attempt start before the check.
    dt::drainMainQueue();
    EXPECT_TRUE(list->connected().empty());
    EXPECT_EQ(list->foundDevices().size(), 1u);
    EXPECT_EQ(list->foundDevices()[0].deviceName, moduleName(elsewhere));

    // The user connects it by hand.
    std::optional<platform::Result<void>> result;
    // Nothing accepts TCP connections at the announced port, so the attempt ends in an error. The
    // wait below is therefore for a result of either kind, and the check after it for the failure.
    manager->connect(list->foundDevices()[0].info, [&](platform::Result<void> r) { result = r; });
    ASSERT_TRUE(dt::runMainQueueUntil([&] { return result.has_value(); }));
    EXPECT_FALSE(*result);
}

TEST_F(WifiDiscoveryTest, aRepeatedAnnouncementIsFoundAgainAsTheOneListedRecordAndShortDatagramsAddNothing) {
    const uint16_t listener = startListening();
    // Both beacons must leave from one port, since the sender's port is part of what the list
    // records about a module.
    const uint16_t from = freeUdpPort();
    announce(listener, from, "Vantle");
    announce(listener, from, "Vantle");
    {
        const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(listener);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // One byte short of the 95 that a beacon has. It comes from another socket and so from
        // another port, which means that accepting it would add a second record and a third found
        // report.
        const char shortDatagram[94] = {};
        ::sendto(fd, shortDatagram, sizeof(shortDatagram), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
        ::close(fd);
    }
    ASSERT_TRUE(dt::runMainQueueUntil([&] { return observer->found().size() == 2; }));
    dt::drainMainQueue();
    EXPECT_EQ(observer->found().size(), 2u);
    // These are shared pointers, so equality means the very same record was reported twice, not
    // two records with equal contents.
    EXPECT_EQ(observer->found()[0], observer->found()[1]);
    ASSERT_EQ(list->foundDevices().size(), 1u);
    EXPECT_EQ(list->foundDevices()[0].info, observer->found()[0]);
}

TEST_F(WifiDiscoveryTest, noListenerWhenNoModuleTypeIsAllowed) {
    makeList();
    // With serial ports as the one allowed type, scanning has no module to listen for and leaves
    // the UDP port closed. No empty lost report may come from that either.
    manager->setAllowedDeviceTypes(std::set<DeviceType>{DeviceType::serialPort});
    list->setStarted(true);
    list->startScanning();
    EXPECT_FALSE(list->isDunlinListening());
    dt::drainMainQueue();
    EXPECT_EQ(observer->count(Event::Kind::lostDevices), 0u);
}

// Searches everything the observer was ever told about. The identifier is built from the host
// alone, so the module's port does not matter here.
bool isFoundFrom(const std::vector<std::shared_ptr<DeviceInfo>>& found, const std::string& host) {
    return std::any_of(found.begin(), found.end(),
                       [&](const auto& info) { return info->identifier() == DeviceIdentifier::dunlin(host); });
}

// Searches what the list holds now, unlike isFoundFrom(): a module that has connected was found
// once but is no longer listed.
bool isListedFrom(const DeviceList& list, const std::string& host) {
    const auto found = list.foundDevices();
    return std::any_of(found.begin(), found.end(),
                       [&](const auto& each) { return each.info->identifier() == DeviceIdentifier::dunlin(host); });
}

// The beacons of a second module, from 127.0.0.2, follow the connected
// module's: once the second is found, the listener has read the first.
TEST_F(WifiDiscoveryTest, aConnectedModuleThatAnnouncesAgainIsNotFoundAgainButKeepsItsVersionUpToDate) {
    const uint16_t tcpPort = static_cast<uint16_t>(module.port());
    recent->add(moduleName(tcpPort));
    const uint16_t listener = startListening();
    // One object for both beacons keeps the source port the same and lets the clock field go from
    // 1 to 2.
    Announcer connectedModule(tcpPort);
    connectedModule.send(listener, "Dunlin0123456789ABCDEF1234");
    ASSERT_TRUE(dt::runMainQueueUntil([&] { return list->connected().size() == 1; }));
    ASSERT_TRUE(module.waitForClient());

    Announcer other(0, "127.0.0.2");
    // The changed version shows that the beacon was read and used, although it must bring no new
    // found report.
    connectedModule.send(listener, "Dunlin0123456789ABCDEF1234", "Dunlin Ver 4.50 N6, 01-02-2026");
    other.send(listener, "Vantle");
    ASSERT_TRUE(dt::runMainQueueUntil([&] { return isFoundFrom(observer->found(), "127.0.0.2"); }));
    dt::drainMainQueue();
    EXPECT_EQ(observer->found().size(), 2u) << "the module once, before it connected, and the other one";
    ASSERT_EQ(list->foundDevices().size(), 1u);
    EXPECT_EQ(list->foundDevices()[0].info->identifier(), DeviceIdentifier::dunlin("127.0.0.2"));
    ASSERT_EQ(list->connected().size(), 1u);
    EXPECT_EQ(list->connected()[0]->firmwareVersion, std::optional<std::string>("4.50 N6"));
}

TEST_F(WifiDiscoveryTest, allowingAModuleTypeOpensTheListenerAtOnceAndForbiddingItClosesItAndDropsItsModules) {
    makeList();
    auto types = CarrowinDeviceManager::defaultAllowedDeviceTypes();
    // The default types leave the listener closed, as the ASSERT below confirms. The same set is
    // then changed by one entry at a time, so each effect can be put down to that entry.
    manager->setAllowedDeviceTypes(types);
    list->setStarted(true);
    list->startScanning();
    ASSERT_FALSE(list->isDunlinListening());

    types.insert(DeviceType::dunlinN6);
    manager->setAllowedDeviceTypes(types);
    const auto port = list->dunlinListeningPort();
    ASSERT_TRUE(port.has_value()) << "the listener opens without a reload";
    // The listener's port is taken from the list after the change of types, as there was no
    // listener and no port before it.
    Announcer(freeUdpPort()).send(*port, "Vantle");
    ASSERT_TRUE(dt::runMainQueueUntil([&] { return observer->found().size() == 1; }));

    types.erase(DeviceType::dunlinN6);
    manager->setAllowedDeviceTypes(types);
    EXPECT_FALSE(list->isDunlinListening());
    // The listener closes within the call, but the observer hears of the dropped modules through
    // the main queue, so the queue has to run first.
    dt::drainMainQueue();
    EXPECT_TRUE(list->foundDevices().empty());
    ASSERT_EQ(observer->lost().size(), 1u);
    EXPECT_EQ(observer->lost()[0], observer->found()[0]);
}

// Neither setStarted() nor startScanning() is called here, so allowing a module type changes the
// setting and nothing else.
TEST_F(WifiDiscoveryTest, aStoppedDiscoveryOpensNoListenerWhenAModuleTypeIsAllowed) {
    makeList();
    auto types = CarrowinDeviceManager::defaultAllowedDeviceTypes();
    manager->setAllowedDeviceTypes(types);
    types.insert(DeviceType::vantleN8);
    manager->setAllowedDeviceTypes(types);
    EXPECT_FALSE(list->isDunlinListening());
}

// Adds a manual clock, which is in place before the test body builds the list. The listener's
// lifetime and reopening delay then pass when a test advances the clock, not in real time.
class WifiListenerCycleTest : public WifiDiscoveryTest {
protected:
    dt::ManualClockScope clock;
};

TEST_F(WifiListenerCycleTest, listenerReopensAfterItsLifetimeAndReportsListedModulesLost) {
    const uint16_t listener = startListening();
    announce(listener, freeUdpPort(), "Vantle");
    ASSERT_TRUE(dt::runMainQueueUntil([&] { return observer->found().size() == 1; }));
    // The listener closes when its lifetime ends and opens again after a separate delay. Advancing
    // by each constant in turn, with a drain after it, shows the closed state in between.
    clock.advance(DeviceListImpl::listenerLifetime);
    dt::drainMainQueue();
    EXPECT_FALSE(list->isDunlinListening());
    clock.advance(DeviceListImpl::listenerReopenDelay);
    dt::drainMainQueue();
    EXPECT_TRUE(list->isDunlinListening());
    EXPECT_EQ(observer->lost().size(), 1u);
    EXPECT_TRUE(list->foundDevices().empty());
}

TEST_F(WifiListenerCycleTest, stopCancelsAPendingReopening) {
    startListening();
    clock.advance(DeviceListImpl::listenerLifetime);
    dt::drainMainQueue();
    ASSERT_FALSE(list->isDunlinListening());
    // Called in the gap between closing and reopening, when the reopening is due but has not run.
    // The delay then passes in full, and the listener must still be closed.
    list->stop();
    clock.advance(DeviceListImpl::listenerReopenDelay);
    dt::drainMainQueue();
    EXPECT_FALSE(list->isDunlinListening());
}

// Lines of every log file of the folder, and whether any holds a zero byte.
struct LogFiles {
    // Reads the folder once, as it stands at construction. Loggers must be flushed beforehand, and
    // later lines need a new object.
    explicit LogFiles(const std::filesystem::path& folder) {
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            if (entry.path().extension() != ".txt") {
                continue;
            }
            // Binary mode hands over the bytes unchanged, so the search for a zero byte sees what
            // is really in the file.
            std::ifstream file(entry.path(), std::ios::binary);
            const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
            hasZeroByte = hasZeroByte || text.find('\0') != std::string::npos;
            std::istringstream lines(text);
            for (std::string line; std::getline(lines, line);) {
                // The local stream hides the member of the same name, hence the explicit `this->`.
                this->lines.push_back(line);
            }
        }
    }
    // Counts lines, not occurrences: a line that holds the text twice adds one.
    size_t count(const std::string& part) const {
        return static_cast<size_t>(
            std::count_if(lines.begin(), lines.end(), [&](const auto& line) { return line.find(part) != std::string::npos; }));
    }

    std::vector<std::string> lines;
    bool hasZeroByte = false;
};

TEST_F(WifiListenerCycleTest, aConnectedModuleAnnouncingForAMinuteIsListedOnceAndLoggedOnce) {
    const uint16_t tcpPort = static_cast<uint16_t>(module.port());
    recent->add(moduleName(tcpPort));
    makeList();
    const auto logs = folder / "Logs";
    std::filesystem::create_directories(logs);
    auto logger = std::make_shared<kx::SimpleLogger>(logs);
    // The guard declared next holds a null pointer with a deleter. A shared_ptr built that way
    // still calls its deleter, so the shared logger is cleared even when an ASSERT returns early.
    manager->setLogger(logger);
    // Later tests must not write into this test's folder, whatever ends it.
    const std::shared_ptr<void> unsetLogger(nullptr, [](void*) { kx::setSharedLogger(nullptr); });
    list->setStarted(true);
    list->startScanning();
    ASSERT_TRUE(list->dunlinListeningPort().has_value());
    Announcer connectedModule(tcpPort);
    connectedModule.send(*list->dunlinListeningPort(), "Dunlin0123456789ABCDEF1234");
    // The connection pauses half a second before it sets the device up;
    // what leads there runs on the queues alone.
    ASSERT_TRUE(dt::runMainQueueUntil([&] { return !observer->found().empty() && observer->found()[0]->isConnecting; }));
    // The pause has to be scheduled before the clock moves; an advance made too early would pass
    // by without ending it.
    dt::settle();
    clock.advance(0.5);
    ASSERT_TRUE(dt::runMainQueueUntil([&] { return list->connected().size() == 1; }));
    ASSERT_TRUE(module.waitForClient());
    dt::settle();
    logger->flushCurrentFile();
    // The baseline is taken after the connection is up, so the line count at the end covers just
    // the minute of beacons.
    const size_t linesBefore = LogFiles(logs).lines.size();

    Announcer other(0, "127.0.0.2");
    // The other module is reported found again at every beacon. Its beacon follows the connected
    // module's, so when this count rises, the listener has read both.
    const auto othersFound = [&] {
        const auto found = observer->found();
        return std::count_if(found.begin(), found.end(),
                             [](const auto& info) { return info->identifier() == DeviceIdentifier::dunlin("127.0.0.2"); });
    };
    int beaconsHeard = 0;
    int listedAsFound = 0;
    // 30 rounds of two seconds make up the minute. Rounds that fall into the gap between two
    // listener cycles send nothing, which is why at least 20 heard beacons are asked for and not
    // 30.
    for (int second = 0; second < 60; second += 2) {
        if (list->isDunlinListening()) {
            // The port is asked for in every round, since the listener closes and opens again
            // during the minute.
            connectedModule.send(*list->dunlinListeningPort(), "Dunlin0123456789ABCDEF1234");
            other.send(*list->dunlinListeningPort(), "Vantle");
            ASSERT_TRUE(dt::runMainQueueUntil([&] { return othersFound() == beaconsHeard + 1; })) << "at second " << second;
            ++beaconsHeard;
            ASSERT_EQ(list->connected().size(), 1u);
            listedAsFound += isListedFrom(*list, "127.0.0.1") ? 1 : 0;
        }
        clock.advance(2.0);
    }
    EXPECT_GE(beaconsHeard, 20) << "the listener heard most of the minute";
    EXPECT_EQ(listedAsFound, 0);
    dt::settle();
    logger->flushCurrentFile();

    const LogFiles after(logs);
    // The id field is padded with zero bytes. They must reach the log as the text [00]: 26
    // characters of id in a 32-byte field leave the six that are expected below.
    EXPECT_FALSE(after.hasZeroByte);
    EXPECT_EQ(after.count("[tovo] [DL] host: 127.0.0.1"), 1u);
    EXPECT_EQ(after.count("[tovo] [DL] host: 127.0.0.2"), 1u);
    EXPECT_EQ(after.count("[tovo] [DL] packet.deviceId: Dunlin0123456789ABCDEF1234[00][00][00][00][00][00]"), 1u);
    // Three listener cycles open and close the listener; nothing is logged
    // per beacon.
    EXPECT_LE(after.lines.size() - linesBefore, 20u);
}

// A serial scanner peer whose port the list sees through the fixture's `ports` entries. Changing
// the entries tells the list nothing by itself; it takes a direct reading or a change in the
// watched folder to make it look.
class SerialDiscoveryTest : public DeviceListFixture {
protected:
    void plugIn() { ports = {{peer.slavePath(), "ttyScanner"}}; }

    // Something changes in the watched device folder.
    void touchDeviceFolder() { std::ofstream(folder / "dev" / "node") << "x"; }

    // The scanner's port, a recent one, connects as the ports are read.
    bool connectRecentPort() {
        // The port's path serves as its name among the recent devices, so the reading below
        // recognises it and connects it. The result is returned so that the calling test can stop
        // with ASSERT.
        recent->add(peer.slavePath());
        makeList();
        list->setStarted(true);
        plugIn();
        list->readAvailableSerialPort();
        return dt::runMainQueueUntil([&] { return list->connected().size() == 1; });
    }

    peers::SerialScannerPeer peer;
};

TEST_F(SerialDiscoveryTest, aRecentPortConnectsOnHotPlugDeliversScansAndUnpluggingIsReported) {
    recent->add(peer.slavePath());
    makeList();
    list->setStarted(true);
    list->startScanning();
    EXPECT_TRUE(list->foundDevices().empty());

    // The entries are changed before the folder is touched, because the reading that the touch
    // sets off must already find the port.
    plugIn();
    touchDeviceFolder();
    ASSERT_TRUE(dt::runMainQueueUntil([&] { return list->connected().size() == 1; }));
    ASSERT_EQ(observer->found().size(), 1u);
    EXPECT_NE(std::dynamic_pointer_cast<SerialDeviceInfo>(observer->found()[0]), nullptr);

    peer.typeBarcode("0123456789012");
    ASSERT_TRUE(dt::runMainQueueUntil([&] { return !observer->scans().empty(); }));
    EXPECT_EQ(observer->scans(), std::vector<std::string>{"0123456789012"});

    // Cleared before the link breaks, so that a reading which follows the loss does not list a
    // port whose scanner is gone.
    ports.clear();
    peer.unplug();
    ASSERT_TRUE(dt::runMainQueueUntil([&] { return observer->count(Event::Kind::disconnected) >= 1; }));
    EXPECT_TRUE(list->connected().empty());
}

// A scanner behind a port name that stays the same while the device node
// behind it comes and goes, as a USB scanner's does; the clock is manual.
class SerialReplugTest : public SerialDiscoveryTest {
protected:
    // The base class goes first, as the folder and the recent devices belong to it. The recent
    // entry is the fixed link name, not the peer's own path, which may differ after a replug.
    void SetUp() override {
        SerialDiscoveryTest::SetUp();
        std::filesystem::create_directories(folder / "by-name");
        recent->add(port());
    }

    std::string port() const { return (folder / "by-name" / "ttyUSB0").string(); }

    // The node appears where the enumeration lists it; with `announce` the
    // watched device folder sees it too.
    void plugBackIn(bool announce) {
        peer.plugIn();
        // create_symlink() throws if the name exists, and the old link is still there after
        // pullOut(), so it is removed first. The link and the entry must both be in place before
        // the folder is touched, as that sets off the reading.
        std::filesystem::remove(port());
        std::filesystem::create_symlink(peer.slavePath(), port());
        ports = {{port(), "ttyUSB0"}};
        if (announce) {
            touchDeviceFolder();
        }
    }
    void pullOut() {
        ports.clear();
        peer.unplug();
    }

    // Here the port is present before scanning starts, so the first pass finds it and no folder
    // change is needed.
    void connectFirst() {
        std::filesystem::create_symlink(peer.slavePath(), port());
        ports = {{port(), "ttyUSB0"}};
        makeList();
        list->setStarted(true);
        list->startScanning();
        ASSERT_TRUE(advanceUntil([&] { return list->connected().size() == 1; }));
    }

    // Runs what falls due while the clock moves on in small steps; the pty's
    // bytes take real time, so each step also waits briefly for them.
    bool advanceUntil(const std::function<bool()>& condition, double limit = 30.0) {
        // The condition is tested before each step, so one that already holds moves no time. With
        // the default limit, 30 s of manual time in steps of 0.05 s gives about 600 rounds of up
        // to 5 ms, or some 3 s of real time at worst.
        for (double elapsed = 0; elapsed <= limit; elapsed += step) {
            if (dt::runMainQueueUntil(condition, 0.005)) {
                return true;
            }
            clock.advance(step);
        }
        return false;
    }
    void advance(double seconds) {
        // Small steps with a drain after each let a timer that is set by another one's work also
        // fall due within the same span, which a single large jump could miss.
        for (double elapsed = 0; elapsed < seconds; elapsed += step) {
            clock.advance(step);
            dt::drainMainQueue();
        }
    }

    static constexpr double step = 0.05;
    dt::ManualClockScope clock;
};

TEST_F(SerialReplugTest, aRecentScannerPluggedBackInIsConnectedByTheHotPlugWatchAndDeliversScans) {
    connectFirst();
    const auto identifier = DeviceIdentifier::serial(port());

    pullOut();
    ASSERT_TRUE(advanceUntil([&] { return observer->count(Event::Kind::disconnected) == 1; }));
    EXPECT_FALSE(list->isDisconnectedDevice(identifier)) << "an unplugged scanner is no disconnection by the user";
    // Lets the reading that follows a lost serial device pass while the port is still absent. It
    // finds nothing, so the later connection can be credited to the folder watch.
    advance(DeviceListImpl::serialRereadDelay);
    EXPECT_TRUE(list->connected().empty());
    EXPECT_TRUE(list->foundDevices().empty());

    plugBackIn(true);
    ASSERT_TRUE(advanceUntil([&] { return list->connected().size() == 1; }));
    EXPECT_EQ(list->connected()[0]->identifier(), identifier);
    // One connection from connectFirst() and one from the replug.
    EXPECT_EQ(observer->count(Event::Kind::connected), 2u);
    peer.typeBarcode("4006381333931");
    ASSERT_TRUE(advanceUntil([&] { return !observer->scans().empty(); }));
    EXPECT_EQ(observer->scans(), std::vector<std::string>{"4006381333931"});
}

TEST_F(SerialReplugTest, aScannerBackBeforeThePortIsReadAgainIsConnectedByThatReading) {
    connectFirst();
    pullOut();
    ASSERT_TRUE(advanceUntil([&] { return observer->count(Event::Kind::disconnected) == 1; }));
    // Back at once, and no word from the device folder: only the reading
    // that follows a lost serial device can find it.
    plugBackIn(false);
    // The limit is the delay before the reading plus two seconds for connecting.
    ASSERT_TRUE(advanceUntil([&] { return list->connected().size() == 1; }, DeviceListImpl::serialRereadDelay + 2.0));
    peer.typeBarcode("96385074");
    ASSERT_TRUE(advanceUntil([&] { return !observer->scans().empty(); }));
    EXPECT_EQ(observer->scans(), std::vector<std::string>{"96385074"});
}

TEST_F(SerialReplugTest, aScannerTheUserDisconnectedStaysDisconnected) {
    connectFirst();
    manager->disconnect(list->connected()[0]);
    ASSERT_TRUE(advanceUntil([&] { return observer->count(Event::Kind::disconnected) == 1; }));
    // This mark sets a disconnection by the user apart from a pulled plug, and it is what keeps
    // the recent port from being connected again.
    EXPECT_TRUE(list->isDisconnectedDevice(DeviceIdentifier::serial(port())));

    // The port is read again, and the device folder reports a change.
    advance(DeviceListImpl::serialRereadDelay);
    touchDeviceFolder();
    // Long enough for the folder change to settle and for the reading after it to make a
    // connection, if one were wrongly made.
    advance(DeviceListImpl::hotPlugSettleDelay + 3.0);
    EXPECT_TRUE(list->connected().empty());
    // The scanner is still plugged in, so it goes back to the found devices, where the user can
    // choose it again.
    ASSERT_EQ(list->foundDevices().size(), 1u);
    EXPECT_EQ(list->foundDevices()[0].deviceName, port());
    EXPECT_EQ(observer->count(Event::Kind::connected), 1u);
}

TEST_F(SerialDiscoveryTest, aConnectedRecordIsReportedLostBeforeItsDeviceAndQuittingDisconnectsEverything) {
    ASSERT_TRUE(connectRecentPort());
    const auto& events = observer->events;
    // Other lost reports may be among the events, so the search asks for the one that holds
    // exactly this port.
    const auto lost = std::find_if(events.begin(), events.end(), [&](const Event& event) {
        return event.kind == Event::Kind::lostDevices && event.deviceInfos.size() == 1 &&
               event.deviceInfos[0]->deviceName == peer.slavePath();
    });
    const auto connected = std::find_if(events.begin(), events.end(),
                                        [](const Event& event) { return event.kind == Event::Kind::connected; });
    ASSERT_NE(lost, events.end());
    ASSERT_NE(connected, events.end());
    EXPECT_LT(lost - events.begin(), connected - events.begin());

    manager->setUseNotifications(true);
    std::vector<std::string> posted;
    auto token = platform::NotificationCenter::defaultCenter().addObserver(
        std::string(CarrowinDeviceManager::DisconnectedDevice), nullptr, nullptr,
        [&](const platform::Notification& notification) { posted.push_back(notification.name); });
    manager->setStopSendingScans(true);
    // Quitting is simulated by posting the notification, so the disconnecting code runs while the
    // test process lives on to check it.
    platform::NotificationCenter::defaultCenter().post(std::string(platform::applicationWillTerminateNotification));
    ASSERT_TRUE(dt::runMainQueueUntil([&] { return list->connected().empty() && !posted.empty(); }));
    platform::NotificationCenter::defaultCenter().removeObserver(token);
    EXPECT_EQ(observer->count(Event::Kind::disconnected), 1u);
    // The device is no longer the reason to hold scans back.
    EXPECT_FALSE(manager->stopSendingScans());
}

// A scanner set to LF as its end flag that ends its barcodes with CR: the
// barcode waits for an end that never comes, and quitting tells it once.
TEST_F(SerialDiscoveryTest, quittingTellsTheBytesThatWaitForTheirEndFlag) {
    ASSERT_TRUE(connectRecentPort());
    const auto device = list->connected()[0];
    // Set before anything is typed, so the whole barcode is searched for LF and the CR that
    // arrives counts as ordinary data.
    device->endFlag = 0x0A;
    peer.typeBarcode("4711");
    // Searched for its end flag, and left waiting.
    ASSERT_TRUE(dt::runMainQueueUntil([&] {
        // "4711" and its CR make 5 bytes. The first condition says the search has been given them,
        // the second that it took none away; the buffer size alone would not show that they had
        // been searched.
        return device->transport()->receivedDataHandedToSearch() >= 5 && device->readBuffer().size() == 5;
    }));
    // The observer holds its own share of the vector, so the lines outlive either side.
    auto lines = std::make_shared<std::vector<std::string>>();
    tovo::setLogObserver([lines](std::string_view line) {
        if (line.find("dropped") != std::string_view::npos) {
            lines->emplace_back(line);
        }
    });
    platform::NotificationCenter::defaultCenter().post(std::string(platform::applicationWillTerminateNotification));
    // The outcome is stored first so that the log observer is removed before the ASSERT can leave
    // the test.
    const bool disconnected = dt::runMainQueueUntil([&] { return list->connected().empty(); });
    tovo::setLogObserver(nullptr);
    ASSERT_TRUE(disconnected);
    EXPECT_TRUE(observer->scans().empty());
    EXPECT_EQ(*lines, std::vector<std::string>{"[tovo] dropped 5 received bytes that wait for end byte LF as the link ends"});
}

TEST_F(SerialDiscoveryTest, aPassOnAStoppedListReadsThePortsButStartsNoScanCycle) {
    makeList();
    plugIn();
    // setStarted() was not called. The single pass still reads the ports within the call and opens
    // the UDP listener, but the Bluetooth scan stays off.
    list->startScanning();
    EXPECT_EQ(list->foundDevices().size(), 1u);
    EXPECT_FALSE(list->isScanningForBle());
    EXPECT_TRUE(list->isDunlinListening());
}

TEST_F(SerialDiscoveryTest, aPortThatVanishesIsReportedLost) {
    makeList();
    list->setStarted(true);
    plugIn();
    list->readAvailableSerialPort();
    // A second reading of an unchanged port must neither list it twice nor report it again; the
    // found count at the end is 1.
    list->readAvailableSerialPort();
    ASSERT_EQ(list->foundDevices().size(), 1u);
    EXPECT_TRUE(list->connected().empty());
    ports.clear();
    list->readAvailableSerialPort();
    dt::drainMainQueue();
    ASSERT_EQ(observer->lost().size(), 1u);
    EXPECT_EQ(observer->lost()[0]->deviceName, peer.slavePath());
    EXPECT_EQ(observer->found().size(), 1u);
}

// One port name and the type it must lead to. An empty `type` means that the port must not be
// listed at all.
struct PortCase {
    const char* label;
    std::string name;
    std::optional<DeviceType> type;
};

class SerialPortNames : public SerialDiscoveryTest, public ::testing::WithParamInterface<PortCase> {};

TEST_P(SerialPortNames, typeFollowsTheScannerPrefix) {
    makeList();
    // The path is the same in every row, so the type can come from the name alone.
    ports = {{"/dev/ttyTEST0", GetParam().name}};
    list->readAvailableSerialPort();
    const auto found = list->foundDevices();
    if (!GetParam().type) {
        EXPECT_TRUE(found.empty());
        return;
    }
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].deviceType, *GetParam().type);
    EXPECT_EQ(found[0].displayName, GetParam().name);
}

// The label, not the port name, becomes part of the test's name, because GoogleTest does not
// accept names with a hyphen such as "Pexor-p12".
INSTANTIATE_TEST_SUITE_P(Rows, SerialPortNames,
                         ::testing::Values(PortCase{"qz8", "Pexor-p12", DeviceType::pexorQZ8},
                                           PortCase{"qz8Underscore", "QZ8_1", DeviceType::pexorQZ8},
                                           PortCase{"t71", "Pexor-j1", DeviceType::pexorT71},
                                           PortCase{"t74", "Pexor-a1", DeviceType::pexorT74},
                                           PortCase{"generic", "ttyUSB0", DeviceType::serialPort},
                                           PortCase{"incoming", "Bluetooth-Incoming-Port", std::nullopt},
                                           PortCase{"urt", "URT1", std::nullopt}),
                         [](const auto& info) { return std::string(info.param.label); });

// Linux names its ports ttyUSBn and ttyACMn: the scanner's type comes from
// the USB device behind the port.
struct UsbPortCase {
    // `belowInterface` selects ttyUSB0 over ttyACM0 and is passed on to the fake device tree. An
    // empty `product` stands for a device without a product string, and an empty `byIdLink` means
    // that no link is made.
    const char* label;
    std::string product;
    bool belowInterface;
    std::string byIdLink;
    DeviceType type;
};

class UsbSerialPorts : public SerialDiscoveryTest, public ::testing::WithParamInterface<UsbPortCase> {};

TEST_P(UsbSerialPorts, takeTheTypeOfTheirUsbIdentity) {
    const std::string port = GetParam().belowInterface ? "ttyUSB0" : "ttyACM0";
    addUsbPort(port, GetParam().product, GetParam().belowInterface);
    if (!GetParam().byIdLink.empty()) {
        std::filesystem::create_directories(folder / "serial-by-id");
        // The link's target ends in the port name, which is what ties the descriptive link name to
        // this port.
        std::filesystem::create_symlink("../../" + port, folder / "serial-by-id" / GetParam().byIdLink);
    }
    makeList();
    ports = {{"/dev/" + port, port}};
    list->readAvailableSerialPort();
    const auto found = list->foundDevices();
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].deviceType, GetParam().type);
    // The USB identity decides the type alone; the name shown is still the plain port name.
    EXPECT_EQ(found[0].displayName, port);
}

// The rows cover both sources of the type: the product string, and the link name where that string
// is empty. In the last row neither names a known scanner, so the port stays a general serial
// port.
INSTANTIATE_TEST_SUITE_P(
    Rows, UsbSerialPorts,
    ::testing::Values(
        UsbPortCase{"usbSerialProductNamesAQz8", "Pexor-p12", true, "", DeviceType::pexorQZ8},
        UsbPortCase{"acmProductNamesAT74", "Pexor-a7", false, "", DeviceType::pexorT74},
        UsbPortCase{"byIdLinkNamesAT71WithoutAProductString", "", true, "usb-Carrowin_Pexor-j3_0001-if00-port0",
                    DeviceType::pexorT71},
        UsbPortCase{"byIdLinkWithAnUnderscoredProduct", "", false, "usb-Maker_Inc_QZ8_1_77-if00",
                    DeviceType::pexorQZ8},
        UsbPortCase{"anyOtherAdapterStaysASerialPort", "FT232R USB UART", true,
                    "usb-FTDI_FT232R_USB_UART_A10-if00-port0", DeviceType::serialPort}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(SerialDiscoveryTest, recentDevicesWaitWhenAutomaticConnectionIsOff) {
    recent->add(peer.slavePath());
    makeList();
    // Switched off before the port appears, so the reading meets a recent device with the setting
    // already in force: it is listed and left unconnected.
    manager->setConnectToLastRecentDevicesEnabled(false);
    plugIn();
    list->readAvailableSerialPort();
    dt::drainMainQueue();
    EXPECT_EQ(list->foundDevices().size(), 1u);
    EXPECT_TRUE(list->connected().empty());
}

TEST_F(SerialDiscoveryTest, resetReportsEveryFoundDeviceLostInOneReport) {
    makeList();
    list->resetFoundDevices();
    dt::drainMainQueue();
    // A reset is reported even when nothing was listed. That report carries no device, so it adds
    // nothing to the lost devices counted at the end.
    EXPECT_EQ(observer->count(Event::Kind::lostDevices), 1u);
    plugIn();
    list->readAvailableSerialPort();
    // Held across the removal, so the report can be compared with the very record that was listed.
    auto info = list->foundDevices().at(0).info;
    list->removeFoundDevice(info);
    dt::drainMainQueue();
    EXPECT_TRUE(list->foundDevices().empty());
    ASSERT_EQ(observer->lost().size(), 1u);
    EXPECT_EQ(observer->lost()[0], info);
}

}  // namespace
}  // namespace tovo::testing
