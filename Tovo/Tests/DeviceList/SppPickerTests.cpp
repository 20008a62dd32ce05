/*
 * Scripts the device selector of a simulated Bluetooth Classic stack and checks what the device
 * list logs and keeps when the user chooses, cancels or gets nothing usable. A test sets the
 * panel's answer and opens the picker, which runs later on the main queue, while the log observer
 * collects the picker's lines in a list guarded by a lock. A good pick is read back through a
 * static function of the list's class and lives for one second of the manual clock, so the tests
 * move that clock by hand and drain the queue to see it go.
 */
#include "Platform/RfcommStack/SimulatedDeviceSelector.hpp"
#include "Platform/RfcommStack/SimulatedRfcommDevice.hpp"
#include "Platform/RfcommStack/SimulatedRfcommStack.hpp"
#include "Tovo/Tests/DeviceList/DeviceListFixture.hpp"

#include <algorithm>

namespace tovo::testing {
namespace {

namespace dt = platform::testing;
using platform::SimulatedDeviceSelector;
using platform::SimulatedRfcommDevice;
using DeviceVector = std::vector<std::shared_ptr<platform::RfcommDevice>>;
using Devices = std::optional<DeviceVector>;

constexpr auto cancelledLine = "[tovo] [DL] User has cancelled the device selection.\n";
constexpr auto noDeviceLine = "[tovo] [DL] Error - no selected device.  ***This should never happen.***\n";
constexpr auto noRecordLine =
    "[tovo] [DL] Error - no spp service in selected device.  ***This should never happen since the selector forces "
    "the user to select only devices with spp.***\n";
constexpr auto noChannelLine =
    "[tovo] [DL] Error - no spp service in selected device.  ***This should never happen an spp service must have an "
    "rfcomm channel id.***\n";

// A device list over a simulated Bluetooth Classic stack whose selector panel
// the test scripts.
class SppPickerTest : public DeviceListFixture {
protected:
    void SetUp() override {
        DeviceListFixture::SetUp();
        configuration.followSleep = false;
        // The stack and its panel are in place before the list is made below.
        stack->setDeviceSelector(panel);
        platform::RfcommStack::setCurrent(stack);
        setLogObserver([this](std::string_view line) {
            // The list's other lines (the Bluetooth state, a reading) may
            // come at any time.
            static constexpr std::string_view pickerLines[] = {
                "[tovo] [DL] User has", "[tovo] [DL] Error - no", "[tovo] [DL] Bluetooth SPP device:",
                "[tovo] [DL] Name: ", "[tovo] [DL] Address: "};
            std::lock_guard lock(linesMutex);
            if (std::ranges::any_of(pickerLines, [&](auto prefix) { return line.starts_with(prefix); })) {
                lines.emplace_back(line);
            }
        });
        makeList();
    }
    void TearDown() override {
        manager->setLogger(nullptr);
        DeviceListFixture::TearDown();
        // The observer captures this fixture, so it must be gone before the members are destroyed.
        setLogObserver(nullptr);
        platform::RfcommStack::setCurrent(nullptr);
    }

    // Opens the picker and lets the main queue run it; the lines it logged.
    std::vector<std::string> pick() {
        {
            std::lock_guard lock(linesMutex);
            // Emptied first, so that the lines of an earlier pick are not returned again.
            lines.clear();
        }
        list->discoverNewBtSppDevice(window);
        dt::drainMainQueue();
        std::lock_guard lock(linesMutex);
        // The copy is made while the lock is still held.
        return lines;
    }

    static std::shared_ptr<SimulatedRfcommDevice> readerA() {
        return SimulatedRfcommDevice::create({.address = "00:1a:7d:da:71:13", .name = "Reader-A"});
    }

    dt::ManualClockScope clock;
    std::shared_ptr<platform::SimulatedRfcommStack> stack = std::make_shared<platform::SimulatedRfcommStack>();
    std::shared_ptr<SimulatedDeviceSelector> panel = std::make_shared<SimulatedDeviceSelector>();
    // The test is the one lasting owner of this window, so dropping the pointer ends its life.
    std::shared_ptr<int> window = std::make_shared<int>(0);
    std::mutex linesMutex;
    std::vector<std::string> lines;
};

TEST_F(SppPickerTest, OpensTheSelectorLaterOnTheMainQueueAskingForSerialPortDevicesOnly) {
    list->discoverNewBtSppDevice(window);
    EXPECT_EQ(panel->runCount(), 0) << "the call only schedules the picker";
    dt::drainMainQueue();
    EXPECT_EQ(panel->runCount(), 1);
    EXPECT_EQ(panel->title(), "Discover a new Bluetooth device");
    EXPECT_EQ(panel->descriptionText(),
              "The search for new scanner has begun.\nIf your scanner is not turned on, please turn it on now.\nIf "
              "your scanner is not discovered, please click on the \"Search\" button and try again.");
    EXPECT_EQ(panel->allowedServiceUuids(), std::vector<uint32_t>{0x1101});
    ASSERT_TRUE(panel->searchAttributes());
    EXPECT_EQ(*panel->searchAttributes(), (platform::DeviceSearchAttributes{3, 0}));
}

// The cases go from no panel at all to a device that lacks only its address. Any result other than
// the chosen one counts as cancelled. Of the results only the first entry matters: in "not a
// device" a usable reader stands second and is not tried. Without an address the device and its
// name are still logged, but the pick is not kept.
TEST_F(SppPickerTest, EveryFailedPickLogsItsLineOnceAndChangesNothing) {
    const struct {
        const char* what;
        bool hasPanel;
        int32_t result;
        // No value means that the panel gives no list at all, which is a case of its own beside an
        // empty list.
        Devices results;
        std::vector<std::string> lines;
    } cases[] = {
        {"no panel", false, SimulatedDeviceSelector::chosenResult, Devices{{readerA()}}, {cancelledLine}},
        {"cancelled", true, SimulatedDeviceSelector::cancelledResult, Devices{{readerA()}}, {cancelledLine}},
        {"another result", true, 0, Devices{{readerA()}}, {cancelledLine}},
        {"no results", true, SimulatedDeviceSelector::chosenResult, std::nullopt, {noDeviceLine}},
        {"empty results", true, SimulatedDeviceSelector::chosenResult, Devices{DeviceVector{}}, {noDeviceLine}},
        {"not a device", true, SimulatedDeviceSelector::chosenResult, Devices{{nullptr, readerA()}}, {noDeviceLine}},
        {"no serial-port record", true, SimulatedDeviceSelector::chosenResult,
         Devices{{SimulatedRfcommDevice::create(
             {.address = "00:1a:7d:da:71:13", .name = "Reader-A", .hasSerialPortRecord = false})}},
         {noRecordLine}},
        {"no channel", true, SimulatedDeviceSelector::chosenResult,
         Devices{{SimulatedRfcommDevice::create(
             {.address = "00:1a:7d:da:71:13", .name = "Reader-A", .rfcommChannelId = std::nullopt})}},
         {noChannelLine}},
        {"no address", true, SimulatedDeviceSelector::chosenResult,
         Devices{{SimulatedRfcommDevice::create({.name = "Reader-A"})}},
         {"[tovo] [DL] Bluetooth SPP device:  Bluetooth device \"Reader-A\", no address\n",
          "[tovo] [DL] Name: Reader-A"}},
    };
    const auto foundBefore = list->foundDevices().size();
    // One fixture serves all the cases, so each sets both the panel and its answer anew.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        stack->setDeviceSelector(c.hasPanel ? panel : nullptr);
        panel->answer(c.result, c.results);
        EXPECT_EQ(pick(), c.lines);
        EXPECT_FALSE(DeviceListImpl::discoveredBtSppDevice());
    }
    EXPECT_EQ(list->foundDevices().size(), foundBefore);
    for (const auto kind : {Event::Kind::foundDevice, Event::Kind::lostDevices, Event::Kind::updateDevice,
                            Event::Kind::connecting, Event::Kind::failure}) {
        EXPECT_EQ(observer->count(kind), 0u) << static_cast<int>(kind);
    }
}

TEST_F(SppPickerTest, APickWithAnAddressIsKeptForOneSecond) {
    panel->answerChosen({readerA()});
    EXPECT_EQ(pick(), (std::vector<std::string>{
                          "[tovo] [DL] Bluetooth SPP device:  Bluetooth device \"Reader-A\", 00:1a:7d:da:71:13\n",
                          "[tovo] [DL] Name: Reader-A", "[tovo] [DL] Address: 00:1a:7d:da:71:13"}));
    auto picked = DeviceListImpl::discoveredBtSppDevice();
    ASSERT_TRUE(picked);
    EXPECT_EQ(picked->name, "Reader-A");
    EXPECT_EQ(picked->address, "00:1a:7d:da:71:13");
    EXPECT_EQ(picked->viewController.lock(), window);
    EXPECT_TRUE(list->foundDevices().empty()) << "the pick joins the list through the paired devices only";

    clock.advance(0.9);
    dt::drainMainQueue();
    EXPECT_TRUE(DeviceListImpl::discoveredBtSppDevice());
    // This makes 0.9 + 0.1 = 1.0 seconds since the pick, the moment at which it is cleared.
    clock.advance(0.1);
    dt::drainMainQueue();
    EXPECT_FALSE(DeviceListImpl::discoveredBtSppDevice());
}

TEST_F(SppPickerTest, ANamelessPickIsLoggedAsNilAndTheWindowIsNotKeptAlive) {
    // The address is given with capitals and logged in small letters: 0B becomes 0b.
    panel->answerChosen({SimulatedRfcommDevice::create({.address = "00:1A:7D:DA:71:0B"})});
    const auto logged = pick();
    ASSERT_EQ(logged.size(), 3u) << ::testing::PrintToString(logged);
    EXPECT_EQ(logged[1], "[tovo] [DL] Name: nil");
    EXPECT_EQ(logged[2], "[tovo] [DL] Address: 00:1a:7d:da:71:0b");
    // The pick holds the window weakly: once the test drops its own reference the weak pointer has
    // expired, while the rest of the pick can still be read.
    window.reset();
    auto picked = DeviceListImpl::discoveredBtSppDevice();
    ASSERT_TRUE(picked);
    EXPECT_FALSE(picked->name);
    EXPECT_TRUE(picked->viewController.expired());
    // The pick belongs to the class, not to this list, so its second is run out here and the next
    // test starts without one.
    clock.advance(1.0);
    dt::drainMainQueue();
}

// Each pick has its own clear one second ahead. Reader-A is picked at 0 and would go at 1.0;
// Reader-B is picked at 0.6 and goes at 1.6. At 1.2 the second pick must therefore still be there,
// and 0.4 later it is gone.
TEST_F(SppPickerTest, ANewPickRestartsTheSecond) {
    panel->answerChosen({readerA()});
    pick();
    clock.advance(0.6);
    panel->answerChosen({SimulatedRfcommDevice::create({.address = "00:1a:7d:da:71:14", .name = "Reader-B"})});
    pick();
    clock.advance(0.6);
    dt::drainMainQueue();
    auto picked = DeviceListImpl::discoveredBtSppDevice();
    ASSERT_TRUE(picked) << "the first pick's clear must not fire";
    EXPECT_EQ(picked->name, "Reader-B");
    clock.advance(0.4);
    dt::drainMainQueue();
    EXPECT_FALSE(DeviceListImpl::discoveredBtSppDevice());
}

}  // namespace
}  // namespace tovo::testing
