#include "Platform/Dispatch/DispatchTesting.hpp"
#include "Tovo/Peers/Flood/FloodRig.hpp"
#include "Tovo/Sources/Devices/Device.hpp"
#include "Tovo/Sources/Transports/Transport.hpp"
#include "Tovo/Sources/Util/ReceiveBufferBound.hpp"
#include "Tovo/Sources/Util/TovoLog.hpp"
#include "Tovo/Tests/TestManager.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

namespace tovo {
namespace receive_flood_tests {
namespace {

using platform::Data;
namespace dt = platform::testing;

// Each driver on its own link: a run that never ends a frame, twice the
// cap, then one well-formed reading. Neither the link nor the driver keeps
// more than the cap meanwhile, none of the run is posted, and the reading is
// posted whole. (The silent-peer benchmark sends 10 MiB through the same
// rigs.)
class ReceiveFlood : public ::testing::TestWithParam<peers::FloodRigMaker> {
protected:
    static constexpr size_t floodSize = 2 * ReceiveBufferBound::defaultLimit;

    // A flood twice the cap logs a few lines past the first arrivals the link
    // quotes, whatever the link cuts it into.
    static constexpr size_t logBound = 250 * 1000;

    void SetUp() override {
        setLogObserver([this](std::string_view line) {
            std::lock_guard lock(logMutex);
            logged += std::string(line) + "\n";
        });
    }
    void TearDown() override { setLogObserver(nullptr); }
    std::string logText() {
        std::lock_guard lock(logMutex);
        return logged;
    }
    // Connects the rig on the test's clock and lets its set-up run out.
    void connect(peers::FloodRig& rig) {
        const auto connected = rig.connect([&](double seconds) { clock.advance(seconds); });
        ASSERT_TRUE(connected.has_value()) << connected.error().description();
        dt::settle();
        clock.advance(0.1);
        dt::settle();
    }
    // Waits for a scan after the `before` delivered ones. A rig that moves
    // the clock to have its reading asked for may see it delivered already.
    bool posts(size_t before) {
        return dt::runMainQueueUntil(
            [&] { return managerScope.manager->delivered.size() + managerScope.manager->queue->pendingCount() > before; },
            60.0);
    }

    dt::ManualClockScope clock;
    testing::TestManagerScope managerScope;
    std::mutex logMutex;
    std::string logged;
};

TEST_P(ReceiveFlood, StaysWithinTheCapAndThenPostsTheNextReadingWhole) {
    auto rig = GetParam().second();
    ASSERT_NO_FATAL_FAILURE(connect(*rig));
    const size_t before = managerScope.manager->delivered.size();
    const size_t beforeLog = logText().size();

    Data flood = rig->floodStart();
    flood.append(Data(std::vector<uint8_t>(floodSize - flood.size(), 'x')));
    size_t largestLinkBuffer = 0;
    size_t largestOwn = 0;
    rig->send(flood, [&] {
        if (auto link = rig->link()) {
            largestLinkBuffer = std::max(largestLinkBuffer, link->receivedDataSize());
        }
        largestOwn = std::max(largestOwn, rig->ownBytes());
    });
    rig->send(rig->reading(), nullptr);
    ASSERT_TRUE(posts(before));
    dt::settle();
    clock.advance(0.1);
    dt::settle();
    const size_t floodLog = logText().size() - beforeLog;

    const auto& delivered = managerScope.manager->delivered;
    std::vector<std::string> posted;
    for (size_t index = before; index < delivered.size(); ++index) {
        posted.push_back(delivered[index].first->data().value_or("<none>"));
    }
    EXPECT_EQ(posted, std::vector<std::string>{rig->posted()});
    EXPECT_LE(largestLinkBuffer, ReceiveBufferBound::defaultLimit);
    EXPECT_LE(largestOwn, ReceiveBufferBound::defaultLimit);
    EXPECT_LT(floodLog, logBound) << logText().substr(beforeLog, 2000);

    // Traffic after the flood is quoted again, as the link quotes it.
    // A pty or socket hands the bytes over when its reader gets to them, not
    // when the queues are idle: wait for the line rather than for one turn.
    const size_t afterFlood = logText().size();
    rig->send(rig->reading(), nullptr);
    const std::string hex = rig->reading().hexString();
    const std::string readable = rig->reading().readableString();
    const auto quoted = [&] {
        const std::string after = logText().substr(afterFlood);
        return after.find(hex) != std::string::npos || after.find(readable) != std::string::npos;
    };
    EXPECT_TRUE(dt::runMainQueueUntil(quoted, 60.0)) << logText().substr(afterFlood);
    dt::settle();
    rig->close();
}

// A run cut into tiny arrivals: each arrival's lines (the link's quote, the
// driver's view of its buffer) outweigh its bytes many times, and yet the
// run's lines stay within the link's quote bound and a line or two more.
// Byte by byte on a serial port, whose drivers split their buffer at each
// arrival; notifications of the laser meter's display unit.
struct TinyArrivals {
    std::string_view rig;
    size_t size;
    size_t count;
};
constexpr TinyArrivals tinyArrivals[] = {{"GenericSerial", 1, 400}, {"OstrelDB9", 1, 300}, {"Disto", 512, 160}};

class TinyArrivalFlood : public ReceiveFlood {
protected:
    static constexpr size_t lineSlack = 8 * 1024;
    struct Bound : Transport {
        using Transport::arrivalQuoteBound;
    };
};

TEST_P(TinyArrivalFlood, LogsLittleMoreThanTheQuoteBound) {
    const auto arrivals = *std::ranges::find(tinyArrivals, GetParam().first, &TinyArrivals::rig);
    auto rig = GetParam().second();
    ASSERT_NO_FATAL_FAILURE(connect(*rig));
    const size_t before = logText().size();
    for (size_t index = 0; index < arrivals.count; ++index) {
        rig->send(Data(std::vector<uint8_t>(arrivals.size, 'x')), nullptr);
    }
    dt::settle();
    EXPECT_LT(logText().size() - before, Bound::arrivalQuoteBound + lineSlack) << logText().substr(before, 2000);
    rig->close();
}

std::vector<peers::FloodRigMaker> tinyArrivalRigs() {
    std::vector<peers::FloodRigMaker> rigs = peers::floodRigs();
    std::erase_if(rigs, [](const auto& rig) {
        return std::ranges::find(tinyArrivals, rig.first, &TinyArrivals::rig) == std::ranges::end(tinyArrivals);
    });
    return rigs;
}

INSTANTIATE_TEST_SUITE_P(Drivers, TinyArrivalFlood, ::testing::ValuesIn(tinyArrivalRigs()),
                         [](const auto& info) { return info.param.first; });

INSTANTIATE_TEST_SUITE_P(Drivers, ReceiveFlood, ::testing::ValuesIn(peers::floodRigs()),
                         [](const auto& info) { return info.param.first; });
INSTANTIATE_TEST_SUITE_P(DISABLED_Pending, ReceiveFlood, ::testing::ValuesIn(peers::pendingFloodRigs()),
                         [](const auto& info) { return info.param.first; });

}  // namespace
}  // namespace receive_flood_tests
}  // namespace tovo
