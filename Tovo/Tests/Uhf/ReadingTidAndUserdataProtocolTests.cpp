/*
 * Exercises the read pass that follows an inventory: each found tag is read in turn for TID, user
 * memory or both, and the scans are then posted to a recording manager. The first suite runs the
 * same checks over three UHF rigs, and one further test covers an NFC rig through the commands it
 * sends. The last suite swaps the hardware for a probe device whose reads stay open until the test
 * answers or drops them. Work advances through the main queue and a test clock, so tests pump or
 * advance these before checking results. The message "hide" marks the end of a pass.
 */
#include "Tovo/Peers/Scripted/ScriptedTransport.hpp"
#include "Tovo/Tests/Uhf/UhfRigs.hpp"
#include "Tovo/Tests/Uhf/WQ5ReaderRig.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <functional>

namespace tovo {
namespace reading_protocol_tests {
namespace {

namespace dt = platform::testing;
using testing::KqvRig;
using testing::TslRig;
using testing::UhfRig;
using platform::Data;

// Carries a factory and not a rig, so that every test builds its own in SetUp and no state passes
// between tests. PrintTo makes gtest show the reader's name where it prints the parameter.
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
        // A fatal assertion returns from this helper alone: if "hide" does not come, deliverScans
        // is skipped but the calling test carries on.
        ASSERT_TRUE(dt::runMainQueueUntil([&] {
            const auto& messages = rig->manager->messages;
            return std::ranges::find(messages, "hide") != messages.end();
        }));
        rig->deliverScans();
    }

    std::unique_ptr<UhfRig> rig;
};

// With no format on, the pass is refused before any read is sent: the failure names the reader in
// its text but carries a null device, the received bytes stay in the transport, and a repeated
// parse returns false as well.
TEST_P(ReadingTidAndUserdataPass, allFormatsOffReportTheFailureAndLeaveTheBuffer) {
    auto& reading = rig->reading();
    reading.epcOutputFormat = ScanDataFormat::off;
    reading.tidOutputFormat = ScanDataFormat::off;
    reading.userdataOutputFormat = ScanDataFormat::off;
    rig->inventory(false);
    ASSERT_TRUE(dt::runMainQueueUntil([&] { return !rig->manager->failures.empty(); }));
    // The wait above stops at the first failure, while the checks below are about things that must
    // not happen, so the queue settles first.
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
    // Lower bounds, since later passes may already have added reads and scans; the first two
    // entries belong to the first pass.
    ASSERT_GE(rig->manager->delivered.size(), 2u);
    EXPECT_EQ(rig->manager->delivered[0].first->data(), UhfRig::firstEpc);
    EXPECT_EQ(rig->manager->delivered[0].first->tid(), "E28011052000AAAA");
    EXPECT_EQ(rig->manager->delivered[1].first->tid(), "E28011052000BBBB");
    EXPECT_EQ(rig->manager->delivered[1].first->userdata(), std::nullopt);
    EXPECT_EQ(rig->manager->messages.front(), "Reading " + rig->device()->name());
    // Constant reading had been on: it is on again.
    EXPECT_TRUE(dt::runMainQueueUntil([&] { return rig->restartsSent() >= 1; }));
}

// Filtering does not shorten the pass: both tags are still read in full and then land in filtered
// instead of delivered. The order tid, usr, tid, usr shows that one tag is finished before the
// next begins. Constant reading was off at the start, so no restart is sent.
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

// The link goes after the first read request. The pass must still reach its end: both tags are
// posted, the second without TID or user memory, no second read is sent, and isReadingTags falls
// back to false. No restart is sent although constant reading had been on.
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
                      RigMaker{"KarvoKQV", [] { return std::unique_ptr<UhfRig>(new KqvRig()); }},
                      RigMaker{"PexorUltraWQ5", [] {
                                   return std::unique_ptr<UhfRig>(
                                       new testing::WQ5ReaderRig(testing::WQ5ReaderRig::Model::ultra));
                               }}),
    [](const auto& info) { return std::string(info.param.name); });

// The WQ5 NFC reader has no TID: its pass reads each tag's user memory
// while constant reading is paused, and restarts constant reading after.
TEST(ReadingTidAndUserdataPassNfc, readsEveryTagsUserMemoryWithConstantReadingPaused) {
    testing::WQ5ReaderRig rig(testing::WQ5ReaderRig::Model::nfc);
    rig.connect();
    rig.reading().userdataOutputFormat = ScanDataFormat::hex;
    rig.inventory(true);
    ASSERT_TRUE(dt::runMainQueueUntil([&] {
        return std::ranges::find(rig.manager->messages, "hide") != rig.manager->messages.end();
    }));
    // The closing restart command is checked below as the last line sent, so the queue settles
    // after "hide" before the lines are collected.
    dt::settle();
    rig.deliverScans();
    ASSERT_EQ(rig.manager->delivered.size(), 2u);
    EXPECT_EQ(rig.manager->delivered[0].first->data(), testing::WQ5ReaderRig::firstUid);
    EXPECT_EQ(rig.manager->delivered[0].first->userdata(), "1122334455667788");
    EXPECT_EQ(rig.manager->delivered[1].first->userdata(), "8877665544332211");
    EXPECT_EQ(rig.manager->delivered[1].first->tid(), std::nullopt);
    EXPECT_EQ(rig.readsSent(), (std::vector<std::string>{"usr", "usr"}));
    EXPECT_EQ(rig.manager->messages.front(), "Reading " + rig.device()->name());
    const auto lines = rig.linesSinceConnect();
    // Paused before the first read, restarted after the last.
    const auto firstRead = std::ranges::find_if(lines, [](const auto& line) { return line.find("2315") == 6; });
    ASSERT_NE(firstRead, lines.end());
    EXPECT_EQ(*(firstRead - 1), "$:12000E020000000606");
    EXPECT_EQ(lines.back(), "$:12000E010000000606");
    EXPECT_TRUE(rig.device()->isConstantModeEnabled());
}

// A reader whose buffer and reads the test scripts: each read waits until
// the test answers it.
class PassProbe : public Device, public ReadingTidAndUserdataProtocol {
public:
    explicit PassProbe(std::shared_ptr<Transport> transport) : Device("probe", "Probe", std::move(transport)) {}

    // Hands out one batch per call, oldest first, and no tags once the script is used up.
    Tags parseBufferForTags() override {
        if (buffered.empty()) {
            return {};
        }
        auto tags = buffered.front();
        buffered.pop_front();
        return tags;
    }
    // Uses the device's own format fields, whereas the tests pass formats to parseNewData
    // directly; a test should keep the two in agreement.
    void transportReceiveNewData() override { parseNewData(epcOutputFormat, tidOutputFormat, userdataOutputFormat); }
    // Needs a waiting read, as front() on an empty deque is undefined. The pair is copied out and
    // popped before done runs, because done can carry the pass on to its end or to another read.
    // The TID is set first so that the scan has it when posted.
    void answerRead(const std::string& tid) {
        auto [tag, done] = reads.front();
        reads.pop_front();
        tag->setTid(tid);
        done();
    }

    std::deque<Tags> buffered;
    // Each entry keeps the tag that was current when the read was requested, along with the
    // callback that ends that read.
    std::deque<std::pair<std::shared_ptr<Scan>, Step>> reads;
    std::vector<std::string> calls;

protected:
    Device& readingDevice() override { return *this; }
    void readTidOfCurrentTag(ScanDataFormat, Step done) override { reads.emplace_back(currentTag, std::move(done)); }
    void readUserdataOfCurrentTag(ScanDataFormat, Step done) override { done(); }
    // Pausing completes at once, as do restoring and user memory reads, so only a TID read can
    // hold up a pass. That is why tests can check reads straight after parseNewData, without
    // pumping the queue.
    void pauseConstantReading(Step done) override {
        calls.emplace_back("pause");
        done();
    }
    void restoreConstantReading(Step done) override {
        calls.emplace_back("restore");
        done();
    }
};

class ReadingTidAndUserdataPassProbe : public ::testing::Test {
protected:
    void SetUp() override {
        DeviceManagerDelegate::setShared(manager);
        probe->setState(ConnectionState::connected);
        probe->tidOutputFormat = ScanDataFormat::hex;
    }
    // Detaches the manager, then runs whatever is still queued while the fixture's members are
    // alive.
    void TearDown() override {
        DeviceManagerDelegate::setShared(nullptr);
        dt::drainMainQueue();
    }

    // Members are destroyed in reverse order, so the clock outlasts the probe, link and manager.
    // The link has to stay above the probe, which is built from it.
    dt::ManualClockScope clock;
    std::shared_ptr<testing::UhfRecordingManager> manager = std::make_shared<testing::UhfRecordingManager>();
    std::shared_ptr<peers::ScriptedTransport> link = peers::ScriptedTransport::create();
    std::shared_ptr<PassProbe> probe = Device::make<PassProbe>(link);
};

TEST_F(ReadingTidAndUserdataPassProbe, tagsThatArriveDuringAPassWaitForItsEnd) {
    // Two batches of one tag each, so B2 needs a second pass.
    probe->buffered = {{Scan::withEpc("A1")}, {Scan::withEpc("B2")}};
    ASSERT_TRUE(probe->parseNewData(ScanDataFormat::hex, ScanDataFormat::hex, ScanDataFormat::off));
    ASSERT_EQ(probe->reads.size(), 1u);
    // The second batch arrives while the first tag's read waits.
    link->setReceivedData(Data{0x01});
    // False means no new pass was started; the batch stays in buffered and A1 remains the current
    // tag.
    EXPECT_FALSE(probe->parseNewData(ScanDataFormat::hex, ScanDataFormat::hex, ScanDataFormat::off));
    EXPECT_EQ(probe->buffered.size(), 1u);
    EXPECT_EQ(probe->currentTag->data(), "A1");
    probe->answerRead("T-A1");
    EXPECT_EQ(manager->messages, (std::vector<std::string>{"Reading Probe", "hide"}));
    // The waiting batch is taken once the pass has ended.
    dt::drainMainQueue();
    ASSERT_EQ(probe->reads.size(), 1u);
    EXPECT_EQ(probe->reads.front().first->data(), "B2");
    probe->answerRead("T-B2");
    clock.advance(0.1);
    dt::drainMainQueue();
    ASSERT_EQ(manager->delivered.size(), 2u);
    EXPECT_EQ(manager->delivered[0].first->tid(), "T-A1");
    EXPECT_EQ(manager->delivered[1].first->tid(), "T-B2");
    // One pause per pass and no restore, as constant reading was not turned on here.
    EXPECT_EQ(probe->calls, (std::vector<std::string>{"pause", "pause"}));
}

// Clearing reads destroys the callback without calling it. The pass takes that as the end of A1's
// read and, once the queue has run, asks for B2, so a lost request cannot stall it.
TEST_F(ReadingTidAndUserdataPassProbe, aReadWhoseRequestIsDroppedEndsAndThePassGoesOn) {
    probe->buffered = {{Scan::withEpc("A1"), Scan::withEpc("B2")}};
    ASSERT_TRUE(probe->parseNewData(ScanDataFormat::hex, ScanDataFormat::hex, ScanDataFormat::off));
    ASSERT_EQ(probe->reads.size(), 1u);
    probe->reads.clear();
    dt::drainMainQueue();
    ASSERT_EQ(probe->reads.size(), 1u);
    EXPECT_EQ(probe->reads.front().first->data(), "B2");
}

TEST_F(ReadingTidAndUserdataPassProbe, onlyTheEpcFormatPostsAtOnceWithoutAMessage) {
    // Overrides the hex set in SetUp, so that the field agrees with the arguments below.
    probe->tidOutputFormat = ScanDataFormat::off;
    probe->buffered = {{Scan::withEpc("41"), Scan::withEpc("42")}};
    ASSERT_TRUE(probe->parseNewData(ScanDataFormat::ascii, ScanDataFormat::off, ScanDataFormat::off));
    clock.advance(0.1);
    dt::drainMainQueue();
    ASSERT_EQ(manager->delivered.size(), 2u);
    // The hex EPC is turned into text: 41 is the ASCII code of "A" and 42 that of "B". The last
    // tag stays current after the pass.
    EXPECT_EQ(manager->delivered[0].first->data(), "A");
    EXPECT_EQ(probe->currentTag->data(), "B");
    EXPECT_TRUE(manager->messages.empty());
    EXPECT_TRUE(probe->calls.empty());
    // Here a format is on, but the script has no batch left, so there is nothing to start.
    EXPECT_FALSE(probe->parseNewData(ScanDataFormat::hex, ScanDataFormat::off, ScanDataFormat::off));
}

}  // namespace
}  // namespace reading_protocol_tests
}  // namespace tovo
