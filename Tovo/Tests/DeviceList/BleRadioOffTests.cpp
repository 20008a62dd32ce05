#include "Tovo/Tests/DeviceList/BleDiscoveryFixture.hpp"

#include <atomic>
#include <string_view>

namespace tovo::testing {
namespace {

namespace dt = platform::testing;

class BleRadioOffTest : public BleDiscoveryFixture {};

// A radio that cannot scan ends each period at once: starting the next one
// half a second later would log, and write the diagnostic files, twice a
// second for as long as Bluetooth stays off.
TEST_F(BleRadioOffTest, anOffRadioIsNotScannedAgainUntilItComesOn) {
    std::atomic<size_t> periods{0};
    setLogObserver([&](std::string_view line) {
        if (line == "[tovo] [DL] STARTED") {
            ++periods;
        }
    });
    world->powerOff();
    dt::drainMainQueue();
    start();
    for (int step = 0; step < 100; ++step) {
        clock.advance(0.1);
        dt::drainMainQueue();
    }
    EXPECT_LE(periods.load(), 1u);
    EXPECT_TRUE(list->isScanningForBle()) << "scanning is still wanted";

    const auto before = periods.load();
    world->powerOn();
    EXPECT_TRUE(advanceUntil([&] { return periods.load() > before; }));
    setLogObserver(nullptr);
}

}  // namespace
}  // namespace tovo::testing
