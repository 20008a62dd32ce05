#include "Tovo/Tests/DeviceList/BleDiscoveryFixture.hpp"

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

namespace tovo::testing {
namespace {

namespace dt = platform::testing;

class BleRadioOffTest : public BleDiscoveryFixture {
protected:
    void SetUp() override {
        BleDiscoveryFixture::SetUp();
        setLogObserver([this](std::string_view line) {
            std::lock_guard lock(linesMutex);
            lines.emplace_back(line);
        });
    }
    void TearDown() override {
        setLogObserver(nullptr);
        BleDiscoveryFixture::TearDown();
    }

    size_t scanPeriods() {
        std::lock_guard lock(linesMutex);
        return static_cast<size_t>(std::count(lines.begin(), lines.end(), std::string("[tovo] [DL] STARTED")));
    }

    std::mutex linesMutex;
    std::vector<std::string> lines;
};

// A radio that cannot scan ends each period at once: starting the next one
// half a second later would log, and write the diagnostic files, twice a
// second for as long as Bluetooth stays off.
TEST_F(BleRadioOffTest, anOffRadioIsNotScannedAgainUntilItComesOn) {
    world->powerOff();
    dt::drainMainQueue();
    start();
    for (int step = 0; step < 100; ++step) {
        clock.advance(0.1);
        dt::drainMainQueue();
    }
    EXPECT_LE(scanPeriods(), 1u);
    EXPECT_TRUE(list->isScanningForBle()) << "scanning is still wanted";

    const auto before = scanPeriods();
    world->powerOn();
    EXPECT_TRUE(advanceUntil([&] { return scanPeriods() > before; }));
}

}  // namespace
}  // namespace tovo::testing
