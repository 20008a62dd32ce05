#include "Tovo/Tests/Uhf/UhfRigs.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace tovo {
namespace reading_protocol_tests {
namespace {

namespace dt = platform::testing;
using testing::KqvRig;
using testing::TslRig;
using testing::UhfRig;

struct RigMaker {
    const char* name;
    std::function<std::unique_ptr<UhfRig>()> make;
    friend void PrintTo(const RigMaker& maker, std::ostream* out) { *out << maker.name; }
};

class ReadingTidAndUserdataPass : public ::testing::TestWithParam<RigMaker> {
protected:
    void SetUp() override {
        rig = GetParam().make();
        rig->connect();
    }
    void TearDown() override { rig.reset(); }

    // Runs until the pass has posted, then drains the post-scan queue.
    void finishPass() {
        ASSERT_TRUE(dt::runMainQueueUntil([&] {
            const auto& messages = rig->manager->messages;
            return std::ranges::find(messages, "hide") != messages.end();
        }));
        rig->deliverScans();
    }

    std::unique_ptr<UhfRig> rig;
};

TEST_P(ReadingTidAndUserdataPass, allFormatsOffReportTheFailureAndLeaveTheBuffer) {
    auto& reading = rig->reading();
    reading.epcOutputFormat = ScanDataFormat::off;
    reading.tidOutputFormat = ScanDataFormat::off;
    reading.userdataOutputFormat = ScanDataFormat::off;
    rig->inventory(false);
    ASSERT_TRUE(dt::runMainQueueUntil([&] { return !rig->manager->failures.empty(); }));
    dt::settle();
    EXPECT_EQ(rig->manager->failures.front(),
              "Value read from " + rig->device()->name() + " but all posting types are disabled.");
    EXPECT_EQ(rig->manager->failureDevices.front(), nullptr);
    EXPECT_FALSE(rig->device()->transport()->receivedData().empty());
    EXPECT_FALSE(reading.parseNewData(ScanDataFormat::off, ScanDataFormat::off, ScanDataFormat::off));
    EXPECT_TRUE(rig->readsSent().empty());
    rig->deliverScans();
    EXPECT_TRUE(rig->manager->delivered.empty());
}

TEST_P(ReadingTidAndUserdataPass, tidOnlyReadsTheTidOfEveryTagAndPostsThemInOrder) {
    auto& reading = rig->reading();
    reading.tidOutputFormat = ScanDataFormat::hex;
    rig->inventory(true);
    finishPass();
    // Constant reading goes on after the pass, and so do further passes.
    auto reads = rig->readsSent();
    ASSERT_GE(reads.size(), 2u);
    EXPECT_EQ(std::ranges::count(reads, "usr"), 0);
    ASSERT_GE(rig->manager->delivered.size(), 2u);
    EXPECT_EQ(rig->manager->delivered[0].first->data(), UhfRig::firstEpc);
    EXPECT_EQ(rig->manager->delivered[0].first->tid(), "E28011052000AAAA");
    EXPECT_EQ(rig->manager->delivered[1].first->tid(), "E28011052000BBBB");
    EXPECT_EQ(rig->manager->delivered[1].first->userdata(), std::nullopt);
    EXPECT_EQ(rig->manager->messages.front(), "Reading " + rig->device()->name());
    // Constant reading had been on: it is on again.
    EXPECT_GE(rig->restartsSent(), 1u);
}

TEST_P(ReadingTidAndUserdataPass, postScanTriggerOnlyReportsEveryTagAsFiltered) {
    rig->device()->postScanTriggerOnly = true;
    rig->reading().tidOutputFormat = ScanDataFormat::hex;
    rig->reading().userdataOutputFormat = ScanDataFormat::hex;
    rig->inventory(false);
    finishPass();
    EXPECT_EQ(rig->manager->filtered.size(), 2u);
    EXPECT_TRUE(rig->manager->delivered.empty());
    EXPECT_EQ(rig->readsSent(), (std::vector<std::string>{"tid", "usr", "tid", "usr"}));
    EXPECT_EQ(rig->manager->filtered[1].first->userdata(), "8877665544332211");
    EXPECT_EQ(rig->restartsSent(), 0u);
}

TEST_P(ReadingTidAndUserdataPass, aDisconnectMidPassPostsTheRestUnreadAndRestoresNothing) {
    rig->reading().tidOutputFormat = ScanDataFormat::hex;
    rig->reading().userdataOutputFormat = ScanDataFormat::hex;
    rig->inventory(true);
    ASSERT_TRUE(dt::runMainQueueUntil([&] { return !rig->readsSent().empty(); }));
    auto device = rig->device();
    bool disconnected = false;
    device->disconnect([&](platform::Result<void>) { disconnected = true; });
    ASSERT_TRUE(dt::runMainQueueUntil([&] { return disconnected; }));
    // A read still waiting went with the link; its time-out is past.
    rig->clock.advance(3.0);
    finishPass();
    EXPECT_EQ(rig->readsSent().size(), 1u);
    ASSERT_EQ(rig->manager->delivered.size(), 2u);
    EXPECT_EQ(rig->manager->delivered[1].first->tid(), std::nullopt);
    EXPECT_EQ(rig->manager->delivered[1].first->userdata(), std::nullopt);
    EXPECT_EQ(rig->restartsSent(), 0u);
    EXPECT_FALSE(rig->reading().isReadingTags());
}

INSTANTIATE_TEST_SUITE_P(
    Drivers, ReadingTidAndUserdataPass,
    ::testing::Values(RigMaker{"TSL1128", [] { return std::unique_ptr<UhfRig>(new TslRig()); }},
                      RigMaker{"KarvoKQV", [] { return std::unique_ptr<UhfRig>(new KqvRig()); }}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace reading_protocol_tests
}  // namespace tovo
