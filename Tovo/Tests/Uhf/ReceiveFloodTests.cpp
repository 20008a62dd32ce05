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
    const auto connected = rig->connect([&](double seconds) { clock.advance(seconds); });
    ASSERT_TRUE(connected.has_value()) << connected.error().description();
    dt::settle();
    clock.advance(0.1);
    dt::settle();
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

INSTANTIATE_TEST_SUITE_P(Drivers, ReceiveFlood, ::testing::ValuesIn(peers::floodRigs()),
                         [](const auto& info) { return info.param.first; });
INSTANTIATE_TEST_SUITE_P(DISABLED_Pending, ReceiveFlood, ::testing::ValuesIn(peers::pendingFloodRigs()),
                         [](const auto& info) { return info.param.first; });

}  // namespace
}  // namespace receive_flood_tests
}  // namespace tovo
