/*
 * Drives the jobs, tasks and commands of the KT2 reader device through a scripted link and a clock
 * moved by hand. A test starts a job, or sets up the job and task it needs itself, and then either
 * lets the simulated reader answer or turns `answering` off and feeds answers and raw bytes in.
 * Queued work is run with `settle` before results are judged, and time-outs and quiet waits pass
 * when the clock is advanced. The outcome is read from the completion callback, the codes sent,
 * the bytes left in the receive buffer and the log lines. Cases that need a read already timed
 * out, or several kinds of answer, build on fixtures derived from the first ones.
 */
#include "Tovo/Sources/Scans/Tag.hpp"
#include "Tovo/Sources/Util/TovoLog.hpp"
#include "Tovo/Tests/KT2/KT2DeviceFixture.hpp"

#include <algorithm>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

namespace tovo {
namespace karvo_kt2_device_job_tests {
namespace {

using platform::Data;
using platform::Value;
using JobType = TagReaderDevice::JobType;
using TaskType = TagReaderDevice::TaskType;
using Command = kt2::Command;

// A MIFARE Classic 1k tag as the card handling makes it: 16-byte blocks in
// sectors of four that need a key.
class KT2TestClassicTag : public Tag {
public:
    // `blockLen` belongs to the base class, so it is assigned in the body; an initializer list
    // cannot name it.
    explicit KT2TestClassicTag(const std::shared_ptr<TagReaderDevice>& reader) : Tag(TagType::mifareClassic1k, reader) {
        blockLen = 16;
    }
    bool needsAuthentication() const override { return true; }
    int blocksPerSector() const override { return 4; }
};

// Adds a record of log lines to the scripted fixture, for behaviour that can be told by its log
// line, such as an answer being dropped.
class KarvoKT2DeviceJobTest : public testing::KT2ScriptedFixture {
protected:
    // Lines come from the link's threads too, and a line under way may
    // still arrive after the observer is removed: the record outlives the
    // fixture and takes lines under its lock.
    struct LoggedLines {
        std::mutex mutex;
        std::vector<std::string> lines;
    };

    void SetUp() override {
        // The observer holds its own reference to the record and does not capture `this`, so a
        // late line writes to memory that is still alive.
        setLogObserver([record = record](std::string_view line) {
            std::lock_guard lock(record->mutex);
            record->lines.emplace_back(line);
        });
    }
    void TearDown() override { setLogObserver(nullptr); }
    // Compares whole lines, with the "[tovo] " prefix, so rewording a log message in the device
    // breaks the tests that look for it. The lock can be taken in a const method because the
    // record is reached through a pointer.
    bool logged(const std::string& line) const {
        std::lock_guard lock(record->mutex);
        return std::find(record->lines.begin(), record->lines.end(), line) != record->lines.end();
    }

    // Made anew with each fixture object, and so for each test: lines of an earlier test cannot
    // satisfy a later one.
    std::shared_ptr<LoggedLines> record = std::make_shared<LoggedLines>();
};

TEST_F(KarvoKT2DeviceJobTest, ANewDeviceHasItsSevenOptions) {
    const auto options = device->options();
    EXPECT_EQ(options.at("csnOutputFormat"), Value(int64_t{2}));
    EXPECT_EQ(options.at("userdataOutputFormat"), Value(int64_t{0}));
    EXPECT_EQ(options.at("userdataLength"), Value(int64_t{96}));
    EXPECT_EQ(options.at("credentialType"), Value(int64_t{0}));
    EXPECT_EQ(options.at("nfcDataFormat"), Value(int64_t{0}));
    EXPECT_EQ(options.at("directMode"), Value(false));
    // Nine values are reported even though a new device has recorded no parameter states yet; a
    // state that is not known shows as false.
    EXPECT_EQ(options.at("contactlessConfiguration"), Value(Value::Array(9, Value(false))));
    EXPECT_EQ(device->deviceType(), DeviceType::karvoKT2);
    EXPECT_EQ(transport->readWriteTimeout(), 8.0);
}

// Bad values are replaced one by one instead of making the whole call fail: numbers outside the
// range, a value of the wrong type and a list that is too short.
TEST_F(KarvoKT2DeviceJobTest, OutOfRangeOptionsFallBack) {
    for (const int64_t type : {5, -1}) {
        // Set again on each turn. Without it the second turn would start from `csn` and pass even
        // if -1 were ignored.
        device->credentialType = kt2::CredentialType::h10301Bit26;
        device->setOptions({{"credentialType", Value(type)}});
        EXPECT_EQ(device->credentialType, kt2::CredentialType::csn);
    }
    // `userdataLength` gets a string here, and the 96 a new device starts with still stands.
    device->setOptions({{"nfcDataFormat", Value(int64_t{2})}, {"csnOutputFormat", Value(int64_t{99})},
                        {"userdataLength", Value("long")}});
    EXPECT_EQ(device->nfcDataFormat, NFCDataFormat::pexorNfcFormat);
    EXPECT_EQ(device->credentialOutputFormat, ScanDataFormat::hex);
    EXPECT_EQ(device->userdataLength, 96);
    // The list is read by position and may be short: three values make three entries, at 0, 1 and
    // 2. When the options are read back, the six places without an entry are filled with false,
    // which gives the nine below.
    device->setOptions({{"contactlessConfiguration", Value(Value::Array{Value(true), Value(false), Value(true)})}});
    EXPECT_EQ(device->contactlessConfiguration.size(), 3u);
    Value::Array nine(9, Value(false));
    nine[0] = Value(true);
    nine[2] = Value(true);
    EXPECT_EQ(device->options().at("contactlessConfiguration"), Value(nine));
}

TEST_F(KarvoKT2DeviceJobTest, ASecondJobIsRefusedNamingTheRunningOne) {
    // Without an answer the setup job stays active, and the refusal depends on that.
    answering = false;
    std::optional<TagReaderDevice::JobResult> setup;
    device->start(JobType::readerSetup, [&](auto result) { setup = std::move(result); });
    const auto refused = run(JobType::readTagId);
    ASSERT_TRUE(refused);
    ASSERT_FALSE(*refused);
    EXPECT_EQ(refused->error().message(), "Unable to start new job, because there is another job in process: readerSetup");
    // The refusal goes to the second job's completion alone; the first job is neither completed
    // nor stopped by it.
    EXPECT_FALSE(setup);
    EXPECT_TRUE(device->currentJob->isActive);
}

// Both jobs fail before `run` returns its result, the first because it has nothing to do and the
// second because the tag type has no way to read user data.
TEST_F(KarvoKT2DeviceJobTest, JobsWithoutTasksStopAtOnceAndUnsupportedTagsSaySo) {
    auto searched = run(JobType::searchTag);
    ASSERT_TRUE(searched && !*searched);
    EXPECT_EQ(searched->error().message(), "Unexpected job stop");

    device->currentTag = Tag::create(TagType::mifareDesfire, device);
    auto desfire = run(JobType::readUserdata);
    ASSERT_TRUE(desfire && !*desfire);
    EXPECT_TRUE(TovoError::is(desfire->error(), TovoErrorCode::notSupported));
    EXPECT_EQ(desfire->error().message(), " Userdata reading not supported");
    // The refused jobs left nothing active behind.
    EXPECT_FALSE(device->currentJob->isActive);
}

// Starting a job moves its first task from the queue to `currentTask`. An empty queue with
// `getUserdata` current therefore shows that no task for the tag's id or a key was added.
TEST_F(KarvoKT2DeviceJobTest, Iso15693ReadsOnlyItsUserData) {
    answering = false;
    auto tag = Tag::create(TagType::iso15693, device);
    tag->readBufferOffset = 3;
    device->currentTag = tag;
    device->start(JobType::readUserdata, [](auto) {});
    EXPECT_EQ(device->currentTask->taskId, TaskType::getUserdata);
    EXPECT_TRUE(device->currentJob->tasks.empty());
    EXPECT_EQ(sentCodes(), (std::vector<int>{static_cast<int>(Command::readBin)}));
}

TEST_F(KarvoKT2DeviceJobTest, ReadingQueuesAuthenticationOnlyWhereTheBlockNeedsIt) {
    answering = false;
    // The job is built by hand and marked active so that a single task can be started under it,
    // without the tasks `start` would queue for the job type.
    device->currentJob = std::make_shared<TagReaderDevice::Job>(JobType::readUserdata, nullptr);
    device->currentJob->isActive = true;
    device->currentTag = Tag::create(TagType::ntag216, device);
    ASSERT_TRUE(device->start(TaskType::getUserdata));
    // `commands` holds what is still to be sent after the command in flight. The NTAG read needs
    // no key, so its one command, 8 (`readBin`), is already out and nothing is left.
    EXPECT_TRUE(device->currentTask->commands.empty());
    EXPECT_EQ(sentCodes(), (std::vector<int>{8}));

    // The read times out, and with it the job; the next job's first command
    // goes out once the reader was quiet.
    clock.advance(8.0);
    platform::testing::settle();
    device->currentJob = std::make_shared<TagReaderDevice::Job>(JobType::readUserdata, nullptr);
    device->currentJob->isActive = true;
    auto classic = std::make_shared<KT2TestClassicTag>(device);
    // Offset 4 is a multiple of the four blocks in a sector, and for this tag the read needs a key
    // first. Code 6 becomes the first command and 8 stays queued behind it.
    classic->readBufferOffset = 4;
    device->currentTag = classic;
    ASSERT_TRUE(device->start(TaskType::getUserdata));
    EXPECT_EQ(device->currentTask->commands, (std::deque<int>{8}));
    // The read before this one timed out, so code 6 is held back until the quiet time has passed.
    // The 8 in the list below is the NTAG read; the classic tag's own 8 still waits for an answer
    // to 6.
    clock.advance(LateAnswerWait::quietTime);
    EXPECT_EQ(sentCodes(), (std::vector<int>{8, 6}));
}

// With no answers, each accepted task stays active, so the second start meets a running `loadKey`
// and the third a running `getTagId`. The first is replaced, the second makes the new start return
// false and is named in the log.
TEST_F(KarvoKT2DeviceJobTest, OnlyALoadKeyTaskGivesWayToANewTask) {
    answering = false;
    ASSERT_TRUE(device->start(TaskType::loadKey));
    EXPECT_TRUE(device->start(TaskType::getTagId));
    EXPECT_EQ(device->currentTask->taskId, TaskType::getTagId);
    EXPECT_FALSE(device->start(TaskType::getPacsLf));
    EXPECT_TRUE(logged("[tovo] unable to start new task, because there is another task in process: getTagId"));
}

TEST_F(KarvoKT2DeviceJobTest, DelayedKeyLoadWritesAfterOneAndAHalfSecondsUnlessTheDeviceIsGone) {
    answering = false;
    ASSERT_TRUE(device->start(TaskType::loadKeyDelayed));
    platform::testing::settle();
    // The two steps, 1.4 and 0.1 seconds, stand on either side of the 1.5 second delay: nothing
    // may be written after the first, and the key load, code 5, must be out after the second.
    clock.advance(1.4);
    platform::testing::settle();
    EXPECT_TRUE(transport->written().empty());
    clock.advance(0.1);
    platform::testing::settle();
    EXPECT_EQ(sentCodes(), (std::vector<int>{5}));

    // Nothing answered the first key load, so its task would still be running and would refuse the
    // next start; it is ended by hand.
    device->currentTask->isActive = false;
    ASSERT_TRUE(device->start(TaskType::loadKeyDelayed));
    // The device goes away while its delay is still running. The list below keeps the single 5 of
    // the first half, so the delay neither writes nor touches a device that is gone.
    device.reset();
    clock.advance(1.5);
    platform::testing::settle();
    EXPECT_EQ(sentCodes(), (std::vector<int>{5}));
}

TEST_F(KarvoKT2DeviceJobTest, ContactlessConfigurationIsWrittenInOrderAndEndsOnceTheResetIsSent) {
    // Writing the configuration is refused without a connection, as the test after this one shows.
    markConnected();
    std::optional<platform::Result<void>> written;
    device->write(KarvoKT2Device::ContactlessConfiguration{{kt2::ConfigParameter::iso14443a, true},
                                                           {kt2::ConfigParameter::felica, true}},
                  [&](auto result) { written = std::move(result); });
    // The simulated reader answers by itself here, so the main queue is run until the completion
    // has been called, for two seconds at most.
    ASSERT_TRUE(platform::testing::runMainQueueUntil([&] { return written.has_value(); }, 2.0));
    ASSERT_TRUE(*written) << written->error().message();
    // The whole list is compared, so both the choice of commands and their order are fixed. Code
    // 14, the reset, has to come last, and the reader must have seen exactly one.
    EXPECT_EQ(sentCodes(), (std::vector<int>{16, 27, 28, 29, 30, 21, 32, 33, 34, 15, 14}));
    EXPECT_EQ(peer.resetCount(), 1);

    std::optional<platform::Result<KarvoKT2Device::ContactlessConfiguration>> read;
    device->readContactlessConfiguration([&](auto result) { read = std::move(result); });
    ASSERT_TRUE(platform::testing::runMainQueueUntil([&] { return read.has_value(); }, 2.0));
    ASSERT_TRUE(*read);
    // Two parameters were written as true and the others were left out of the map; those must read
    // back as false. `at` throws for a missing key, so this also checks that the result has an
    // entry for each parameter.
    for (int raw = 0; raw < kt2::configParameterCount; ++raw) {
        const auto parameter = static_cast<kt2::ConfigParameter>(raw);
        EXPECT_EQ((**read).at(parameter),
                  parameter == kt2::ConfigParameter::iso14443a || parameter == kt2::ConfigParameter::felica)
            << kt2::description(parameter);
    }
}

// The completion is called before `write` returns, which is why the result is checked without
// running any queue, and not a byte reaches the link.
TEST_F(KarvoKT2DeviceJobTest, ConfigurationNeedsAConnection) {
    device->setState(ConnectionState::disconnected);
    std::optional<platform::Result<void>> written;
    device->write(KarvoKT2Device::ContactlessConfiguration{}, [&](auto result) { written = std::move(result); });
    ASSERT_TRUE(written && !*written);
    EXPECT_TRUE(TovoError::is(written->error(), TovoErrorCode::deviceNotConnected));
    EXPECT_TRUE(transport->written().empty());
}

TEST_F(KarvoKT2DeviceJobTest, AnswersOfUnknownSequenceNumbersAreDropped) {
    answering = false;
    // Answers about a card are turned away once the card is gone, so the tag is marked present to
    // let the sequence number be the reason for the drop.
    device->isTagPresented = true;
    device->currentTag = Tag::create(TagType::mifareUltralight, device);
    device->start(JobType::readTagId, [](auto) {});
    for (const int seq : {0, 53}) {
        answer(seq, Data{0x01, 0x90, 0x00});
        EXPECT_TRUE(logged("[tovo] unknown seq (" + std::to_string(seq) + " in pcsc"));
    }
    EXPECT_TRUE(device->currentJob->isActive);
    EXPECT_FALSE(device->currentTag->tagID());
}

// An answer of 90 00 is a success status word with no data in front of it. The job ends well, but
// there is no id to store and the tag keeps its empty one.
TEST_F(KarvoKT2DeviceJobTest, ACsnAnswerWithoutDataContinuesAndLeavesTheTag) {
    answering = false;
    device->isTagPresented = true;
    device->currentTag = Tag::create(TagType::mifareUltralight, device);
    std::optional<TagReaderDevice::JobResult> outcome;
    device->start(JobType::readTagId, [&](auto result) { outcome = std::move(result); });
    answer(3, Data{0x90, 0x00});
    EXPECT_TRUE(logged("[tovo] Cmd: cardGetCSN finishes successful"));
    ASSERT_TRUE(outcome && *outcome);
    EXPECT_FALSE(device->currentTag->tagID());
}

// `isTagPresented` is not set here, so even an answer with data and a good status word (04 11,
// then 90 00) fails the job, and its bytes are not stored as the tag's id.
TEST_F(KarvoKT2DeviceJobTest, ACsnAnswerAfterTheCardLeftFailsTheJob) {
    answering = false;
    device->currentTag = Tag::create(TagType::mifareUltralight, device);
    std::optional<TagReaderDevice::JobResult> outcome;
    device->start(JobType::readTagId, [&](auto result) { outcome = std::move(result); });
    answer(3, Data{0x04, 0x11, 0x90, 0x00});
    ASSERT_TRUE(outcome && !*outcome);
    EXPECT_EQ(outcome->error().message(), "Current task terminated due to removed card");
    EXPECT_FALSE(device->currentTag->tagID());
}

struct KT2ProxStateCase {
    // Becomes part of the test's name, so it may hold only letters, digits and underscores and
    // must be unique among the cases.
    std::string name;
    // The state byte, if there is one, followed by the two bytes of the status word.
    Data answer;
    // No value means that the parameter must have no entry at all, which is different from an
    // entry of false.
    std::optional<bool> recorded;
};

class KarvoKT2DeviceProxStateTest : public testing::KT2ScriptedFixture,
                                    public ::testing::WithParamInterface<KT2ProxStateCase> {};

// Job and task are set up by hand so that command 42 can be sent alone with 43 queued behind it.
// That 43 goes out afterwards shows that the answer moved the task on, in the case without data
// too.
TEST_P(KarvoKT2DeviceProxStateTest, RecordsTheStateAndContinues) {
    answering = false;
    device->currentJob = std::make_shared<TagReaderDevice::Job>(JobType::readContactlessConfig, nullptr);
    device->currentJob->isActive = true;
    device->currentTask = std::make_shared<TagReaderDevice::Task>(TaskType::readContactlessConfig, std::deque<int>{43});
    device->currentTask->isActive = true;
    device->send(42);
    answer(42, GetParam().answer);
    const auto found = device->contactlessConfiguration.find(kt2::ConfigParameter::hidProx);
    if (GetParam().recorded) {
        // Stops the test here when the entry is missing, since the next line reads through the
        // iterator.
        ASSERT_NE(found, device->contactlessConfiguration.end());
        EXPECT_EQ(found->second, *GetParam().recorded);
    } else {
        EXPECT_EQ(found, device->contactlessConfiguration.end());
    }
    EXPECT_EQ(sentCodes(), (std::vector<int>{42, 43}));
}

INSTANTIATE_TEST_SUITE_P(Answers, KarvoKT2DeviceProxStateTest,
                         ::testing::Values(KT2ProxStateCase{"ZeroMeansOff", Data{0x00, 0x90, 0x00}, false},
                                           KT2ProxStateCase{"OneMeansOn", Data{0x01, 0x90, 0x00}, true},
                                           KT2ProxStateCase{"NoDataLeavesItUnknown", Data{0x90, 0x00}, std::nullopt}),
                         [](const auto& info) { return info.param.name; });

TEST_F(KarvoKT2DeviceJobTest, AFailedResetStillEndsTheJobWell) {
    // The status word 6F 00 is not the success word 90 00. The log tells of the failed reset, yet
    // the job's completion still gets a success.
    answering = false;
    device->currentJob = std::make_shared<TagReaderDevice::Job>(JobType::resetChip, nullptr);
    std::optional<TagReaderDevice::JobResult> outcome;
    device->currentJob->completion = [&](auto result) { outcome = std::move(result); };
    device->currentJob->isActive = true;
    device->send(14);
    answer(14, Data{0x6F, 0x00});
    EXPECT_TRUE(logged("[tovo] reset successful: false"));
    ASSERT_TRUE(outcome && *outcome);
}

TEST_F(KarvoKT2DeviceJobTest, SendingCardAtrWritesItsFrame) {
    device->send(4);
    platform::testing::settle();
    // An assertion that ends the test, because the next check reads the first element.
    ASSERT_EQ(transport->written().size(), 1u);
    // The frame is compared byte for byte, so a change to its header, payload or check sequence
    // shows up here. It ends with the closing flag 7E, with the check sequence just before it.
    EXPECT_EQ(transport->written()[0],
              Data::fromHex("7E006F120000000004000000FF6800000C0000000D050302010300050000" "4C097E"));
}

// No tag is set when the block read is sent. The failure comes within the `send` call itself, so
// the job does not have to wait for the time-out, and nothing is written.
TEST_F(KarvoKT2DeviceJobTest, ACommandWithoutBytesFailsItsJobAtOnce) {
    device->currentJob = std::make_shared<TagReaderDevice::Job>(JobType::readUserdata, nullptr);
    std::optional<TagReaderDevice::JobResult> outcome;
    device->currentJob->completion = [&](auto result) { outcome = std::move(result); };
    device->currentJob->isActive = true;
    device->send(static_cast<int>(Command::readBin));
    EXPECT_TRUE(transport->written().empty());
    ASSERT_TRUE(outcome && !*outcome);
    EXPECT_TRUE(TovoError::is(outcome->error(), TovoErrorCode::deviceInvalidCommand));
}

TEST_F(KarvoKT2DeviceJobTest, ACommandNeverAnsweredTimesOutAfterTheReadWriteTimeout) {
    answering = false;
    device->isTagPresented = true;
    std::optional<TagReaderDevice::JobResult> outcome;
    device->start(JobType::readPacsFromLf, [&](auto result) { outcome = std::move(result); });
    platform::testing::settle();
    // 7.9 and 0.1 seconds add up to the 8.0 of the read-write timeout: the job must still be open
    // after the first step and have failed after the second.
    clock.advance(7.9);
    platform::testing::settle();
    EXPECT_FALSE(outcome);
    clock.advance(0.1);
    platform::testing::settle();
    ASSERT_TRUE(outcome && !*outcome);
    EXPECT_TRUE(TovoError::is(outcome->error(), TovoErrorCode::deviceOperationTimeout));
    // The device takes jobs again.
    EXPECT_FALSE(device->currentJob->isActive);
}

// A frame whose check sequence is wrong is dropped whole, told with its
// bytes; the frame behind it in the same arrival is still read.
TEST_F(KarvoKT2DeviceJobTest, AFrameThatFailsItsCheckIsToldWithItsBytes) {
    Data broken = kt2::UARTFrame(kt2::PCSCCommand(kt2::Message::slotStatus, 1, Data{0x00})).bytes();
    // The check sequence's low byte, just before the closing flag.
    broken[broken.size() - 2] = static_cast<uint8_t>(broken[broken.size() - 2] == 0x11 ? 0x12 : 0x11);
    Data both = broken;
    both.append(kt2::UARTFrame(kt2::PCSCCommand(kt2::Message::slotStatus, 2, Data{0x00})).bytes());
    transport->push(both);
    platform::testing::settle();
    EXPECT_TRUE(logged("[tovo] [KT2] dropped " + std::to_string(broken.size()) +
                       " bytes of a frame that failed: Incorrect packet CRC"));
    EXPECT_TRUE(logged("[tovo] type MSG_TYPE_R2H_SLOT_STATUS detected"));
    // Neither the broken frame nor the good one leaves bytes behind that could be joined to a
    // later arrival.
    EXPECT_TRUE(transport->receivedData().empty());
}

// The job's command waits for the card handling's power-on, one command at
// a time; the power-on's answer, come once a job runs, is not the job's.
TEST_F(KarvoKT2DeviceJobTest, ALatePowerOnAnswerOfTheCardHandlingLeavesTheJobAlone) {
    answering = false;
    device->isTagPresented = true;
    // Sent outside any job, as the card handling does, and left unanswered so that it is still in
    // flight when the job starts.
    device->send(static_cast<int>(Command::cardPowerOn));
    std::optional<TagReaderDevice::JobResult> outcome;
    device->start(JobType::readPacsFromLf, [&](auto result) { outcome = std::move(result); });
    EXPECT_EQ(sentCodes(), (std::vector<int>{1}));
    answer(static_cast<int>(Command::cardPowerOn), Data{0x90, 0x00});
    EXPECT_FALSE(outcome) << "the power-on answer moved the job on";
    // The log counts the bytes of the whole frame, not just the payload, so the expected number is
    // taken from a frame built the same way.
    const size_t frame =
        kt2::UARTFrame(kt2::PCSCCommand(kt2::Message::dataBlock, static_cast<int>(Command::cardPowerOn), Data{0x90, 0x00}))
            .bytes()
            .size();
    EXPECT_TRUE(logged("[tovo] [KT2] no command awaits this answer, dropped: cardPowerOn (" + std::to_string(frame) +
                       " bytes)"));
    // The power-on's answer completes nothing in the job but frees the link, and only then does
    // the job's own command, 11, go out. Its time-out is the one that passes below.
    EXPECT_EQ(sentCodes(), (std::vector<int>{1, 11}));
    clock.advance(8.0);
    platform::testing::settle();
    ASSERT_TRUE(outcome && !*outcome);
    EXPECT_TRUE(TovoError::is(outcome->error(), TovoErrorCode::deviceOperationTimeout));
}

// An answer that does not answer the command in flight: a late one (another
// command's sequence number, here a block read that no card is left for) or
// one too short to hold a status word.
struct KT2StrayAnswer {
    const char* name;
    int seq;
    Data instruction;
};

class KarvoKT2DeviceStrayAnswerTest : public KarvoKT2DeviceJobTest,
                                      public ::testing::WithParamInterface<KT2StrayAnswer> {};

// A stray answer must neither complete the command in flight nor extend its time: it comes after 1
// second, and 7 more seconds reach the 8 second time-out counted from the start.
TEST_P(KarvoKT2DeviceStrayAnswerTest, LeavesTheCommandToTimeOutAndTheNextJobRuns) {
    answering = false;
    device->isTagPresented = true;
    std::optional<TagReaderDevice::JobResult> outcome;
    device->start(JobType::readPacsFromLf, [&](auto result) { outcome = std::move(result); });
    platform::testing::settle();
    clock.advance(1.0);
    answer(GetParam().seq, GetParam().instruction);
    EXPECT_FALSE(outcome);
    clock.advance(7.0);
    platform::testing::settle();
    ASSERT_TRUE(outcome && !*outcome) << "the job was left open";
    EXPECT_TRUE(TovoError::is(outcome->error(), TovoErrorCode::deviceOperationTimeout));
    answering = true;
    // The next read of the PACS goes out once the reader was quiet for a
    // while, since the timed-out read's answer may still come.
    std::optional<TagReaderDevice::JobResult> next;
    device->start(JobType::readPacsFromLf, [&](auto result) { next = std::move(result); });
    platform::testing::settle();
    clock.advance(LateAnswerWait::quietTime);
    platform::testing::runMainQueueUntil([&] { return next.has_value(); }, 2.0);
    ASSERT_TRUE(next);
    // Whether the next read finds a PACS does not matter here. It must not be refused because of
    // the old job, and its command must be the last one sent.
    EXPECT_FALSE(!*next && next->error().message().starts_with("Unable to start new job"));
    EXPECT_EQ(sentCodes().back(), static_cast<int>(Command::cardGetPacsForLf));
}

// The first case has a good status word but the sequence number of `readBin`; the second has the
// right number but one byte, where a status word takes two.
INSTANTIATE_TEST_SUITE_P(
    Answers, KarvoKT2DeviceStrayAnswerTest,
    ::testing::Values(KT2StrayAnswer{"lateAnswerOfAnotherCommand", static_cast<int>(Command::readBin), Data{0x90, 0x00}},
                      KT2StrayAnswer{"shortAnswerOfTheCommandInFlight", static_cast<int>(Command::cardGetPacsForLf),
                                     Data{0x90}}),
    [](const auto& info) { return std::string(info.param.name); });

// A PACS read that times out, its answer still owed; `front` bytes of that
// answer came before the time-out. The card's PACS for the reads that follow.
class KarvoKT2DeviceTimedOutReadTest : public KarvoKT2DeviceJobTest {
protected:
    static constexpr int pacsRead = static_cast<int>(Command::cardGetPacsForLf);

    // Uses fatal assertions, which leave this helper but not the test that called it, so callers
    // wrap it in `ASSERT_NO_FATAL_FAILURE`. Answering is still off when it returns; a test that
    // wants the simulated reader to answer turns it on again.
    void timeOutAPacsRead(size_t front) {
        peer.card = peers::SimulatedCard::memory(Data{0x04, 0x01, 0x02, 0x03}, 1, 16);
        peer.card->credential = pacs;
        device->isTagPresented = true;
        answering = false;
        std::optional<TagReaderDevice::JobResult> outcome;
        device->start(JobType::readPacsFromLf, [&](auto result) { outcome = std::move(result); });
        platform::testing::settle();
        // With 0 nothing of the answer comes before the time-out and all of it is still owed.
        if (front > 0) {
            transport->push(oldAnswer().subdata(0, static_cast<int64_t>(front)));
            platform::testing::settle();
        }
        clock.advance(8.0);
        platform::testing::settle();
        ASSERT_TRUE(outcome && !*outcome);
        ASSERT_TRUE(TovoError::is(outcome->error(), TovoErrorCode::deviceOperationTimeout));
    }

    // What the reader read for the timed-out command: another card's PACS.
    static Data oldAnswer() {
        // It has the sequence number the next read will use and a good status word, so nothing in
        // the frame marks it as old. Its data differs from `pacs`, and a test that took it by
        // mistake would see the wrong card.
        return kt2::UARTFrame(kt2::PCSCCommand(kt2::Message::dataBlock, pacsRead,
                                               Data::fromHex("0300FFEEDDCCBBAA99887766") + Data{0x90, 0x00}))
            .bytes();
    }

    // Runs the main queue and the clock, a quiet wait at a time, until the
    // job is done.
    void runUntilDone(const std::optional<TagReaderDevice::JobResult>& outcome) {
        // Twenty turns of half a second make 10 seconds, more than the 8 second time-out. The
        // bound keeps a job that never ends from hanging the test; the caller then finds no
        // outcome.
        for (int turn = 0; turn < 20 && !outcome; ++turn) {
            platform::testing::settle();
            clock.advance(0.5);
        }
        platform::testing::settle();
    }

    const Data pacs = Data::fromHex("03000A1B2C3D");
};

TEST_F(KarvoKT2DeviceTimedOutReadTest, TheFrontOfTheTimedOutAnswerIsDroppedAtTheNextCommandAndCounted) {
    // Twelve bytes are less than the whole frame, so they sit in the receive buffer as an
    // unfinished one. Left there, they would stand in front of the next read's answer.
    ASSERT_NO_FATAL_FAILURE(timeOutAPacsRead(12));
    answering = true;
    std::optional<TagReaderDevice::JobResult> outcome;
    device->start(JobType::readPacsFromLf, [&](auto result) { outcome = std::move(result); });
    runUntilDone(outcome);
    ASSERT_TRUE(outcome);
    ASSERT_TRUE(*outcome) << outcome->error().message();
    EXPECT_EQ((*outcome)->asData(), pacs);
    EXPECT_TRUE(logged("[tovo] [KT2] dropped 12 received bytes of an answer no command awaits"));
}

// The card leaves while the next read waits for the reader to be quiet:
// that read ends with the card's removal and never goes out.
TEST_F(KarvoKT2DeviceTimedOutReadTest, TheNextReadWaitingForQuietEndsWithTheCardsRemovalUnsent) {
    ASSERT_NO_FATAL_FAILURE(timeOutAPacsRead(0));
    std::optional<TagReaderDevice::JobResult> outcome;
    device->start(JobType::readPacsFromLf, [&](auto result) { outcome = std::move(result); });
    platform::testing::settle();
    // State 0x02 reports the card as gone, where 0x03 in other tests reports one as present.
    transport->push(peers::KT2ReaderPeer::slotChangeFrame(0x02));
    platform::testing::settle();
    ASSERT_TRUE(outcome && !*outcome);
    // Lets more than one quiet time pass, so a read that was merely late would go out and be
    // counted. The one read found below is the one that timed out.
    for (int turn = 0; turn < 4; ++turn) {
        clock.advance(LateAnswerWait::quietTime);
        platform::testing::settle();
    }
    EXPECT_EQ(std::ranges::count(sentCodes(), pacsRead), 1);
    EXPECT_TRUE(logged("[tovo] [KT2] its job ended, not sent: cardGetPacsForLf"));
}

// The front of a card's slot change is no stale answer: it stays for its
// rest as a command goes out, and that rest is never the command's answer.
TEST_F(KarvoKT2DeviceJobTest, TheFrontOfASlotChangeStaysAsACommandGoesOut) {
    answering = false;
    const Data slotChange = peers::KT2ReaderPeer::slotChangeFrame(0x03);
    // Four bytes are too few for a frame and wait in the buffer. Sending a command clears the rest
    // of a stale answer from there, and this piece must be spared.
    transport->push(slotChange.subdata(0, 4));
    platform::testing::settle();
    device->send(static_cast<int>(Command::cardPowerOn));
    platform::testing::settle();
    transport->push(slotChange.subdata(4, static_cast<int64_t>(slotChange.size()) - 4));
    platform::testing::settle();
    // The card can be seen as present only if both pieces were joined into one frame.
    EXPECT_TRUE(device->isTagPresented) << "the slot change lost its front";
}

// The answer-to-reset the card handling awaits comes in two arrivals.
TEST_F(KarvoKT2DeviceJobTest, AnAnswerInPiecesIsItsCommands) {
    answering = false;
    device->isTagPresented = true;
    device->send(static_cast<int>(Command::cardATR));
    platform::testing::settle();
    const Data atr = kt2::UARTFrame(kt2::PCSCCommand(kt2::Message::dataBlock, static_cast<int>(Command::cardATR),
                                                     Data{0x3B, 0x8F, 0x80, 0x01, 0x90, 0x00}))
                         .bytes();
    transport->push(atr.subdata(0, 12));
    platform::testing::settle();
    // The first twelve bytes must not be acted on; the tag is made once the rest has closed the
    // frame.
    EXPECT_FALSE(device->currentTag);
    transport->push(atr.subdata(12, static_cast<int64_t>(atr.size()) - 12));
    platform::testing::settle();
    EXPECT_TRUE(device->currentTag) << "the answer-to-reset lost its front";
    EXPECT_TRUE(transport->receivedData().empty());
}

// The reader answers the timed-out read only once the next read was asked
// for: its answer must not pass for the new one's.
TEST_F(KarvoKT2DeviceTimedOutReadTest, ItsLateAnswerIsNeverTakenForTheNextReadsAnswer) {
    ASSERT_NO_FATAL_FAILURE(timeOutAPacsRead(0));
    std::optional<TagReaderDevice::JobResult> outcome;
    device->start(JobType::readPacsFromLf, [&](auto result) { outcome = std::move(result); });
    platform::testing::settle();
    // Comes while the second read is still held back for quiet, so that read has not been written
    // when its sequence number turns up.
    transport->push(oldAnswer());
    platform::testing::settle();
    const auto written = [&] { return std::ranges::count(sentCodes(), pacsRead); };
    // Small steps, 2 seconds in all, find the moment the second read goes out without fixing when
    // the quiet time starts to count. The first of the two writes is the timed-out read.
    for (int turn = 0; turn < 20 && written() < 2; ++turn) {
        clock.advance(0.1);
        platform::testing::settle();
    }
    ASSERT_EQ(written(), 2);
    // The real answer is given only now, after the command is out, so a job completed earlier
    // could only have used the old one.
    answer(pacsRead, pacs + Data{0x90, 0x00});
    ASSERT_TRUE(outcome);
    ASSERT_TRUE(*outcome) << outcome->error().message();
    EXPECT_EQ((*outcome)->asData(), pacs) << "the late answer was taken";
}

TEST_F(KarvoKT2DeviceJobTest, BytesThatMakeNoFrameAreKeptUpToTheLimitAndTheNextFrameStillCounts) {
    answering = false;
    // Holds no flag byte, so no frame can be found in it. The buffer is cut from its oldest end
    // and keeps exactly the limit.
    transport->push(Data(std::vector<uint8_t>(KarvoKT2Device::receiveBufferLimit + 1000, 0x55)));
    platform::testing::settle();
    EXPECT_EQ(transport->receivedData().size(), KarvoKT2Device::receiveBufferLimit);
    // An unclosed frame is bounded the same way.
    transport->push(Data{0x7E} + Data(std::vector<uint8_t>(KarvoKT2Device::receiveBufferLimit, 0x55)));
    platform::testing::settle();
    EXPECT_EQ(transport->receivedData().size(), KarvoKT2Device::receiveBufferLimit);
    transport->push(peers::KT2ReaderPeer::slotChangeFrame(0x03));
    platform::testing::settle();
    EXPECT_TRUE(device->isTagPresented) << "the card's frame behind the garbage was read";
}

// One report as a run of bytes that make no frame begins, however many
// arrivals it spans, and one with what its later cuts dropped as a frame or
// the link's end ends it; a run that a frame ended and a later run each get
// their own.
TEST_F(KarvoKT2DeviceJobTest, EachRunOfBytesThatMakeNoFrameIsReportedOnceWithAllItDropped) {
    answering = false;
    // Takes the record's lock itself and returns copies, so it must not be called with that lock
    // held.
    const auto overflows = [&] {
        std::lock_guard lock(record->mutex);
        std::vector<std::string> found;
        std::copy_if(record->lines.begin(), record->lines.end(), std::back_inserter(found),
                     [](const std::string& line) { return line.find("frame buffer over") != std::string::npos; });
        return found;
    };
    // 5096 bytes, 1000 over the limit of 4096. The first push drops 1000 and is reported at once.
    // The second meets a full buffer, 4096 + 5096 = 9192, and drops 5096 without a line of its
    // own.
    const Data garbage(std::vector<uint8_t>(KarvoKT2Device::receiveBufferLimit + 1000, 0x55));
    transport->push(garbage);
    platform::testing::settle();
    transport->push(garbage);
    platform::testing::settle();
    EXPECT_EQ(overflows(), std::vector<std::string>{"[tovo] frame buffer over 4096 bytes without end byte, "
                                                    "dropped 1000 oldest bytes"});
    transport->push(peers::KT2ReaderPeer::slotChangeFrame(0x03));
    platform::testing::settle();
    ASSERT_TRUE(device->isTagPresented);
    const std::string run = "[tovo] frame buffer over 4096 bytes without end byte, ";
    // The count is still 5096 although the frame arrived on top of a full buffer: the frame's own
    // bytes are not counted as dropped.
    EXPECT_EQ(overflows(), (std::vector<std::string>{run + "dropped 1000 oldest bytes",
                                                     run + "dropped 5096 more oldest bytes in the same run"}));
    transport->push(garbage);
    platform::testing::settle();
    // The frame ended the first run and emptied the buffer, so this push starts a new run with a
    // line of its own, the third.
    EXPECT_EQ(overflows().size(), 3u);
    EXPECT_EQ(transport->receivedData().size(), KarvoKT2Device::receiveBufferLimit);
    transport->push(garbage);
    platform::testing::settle();
    // No frame follows the second run, so the end of the link has to bring out its closing line;
    // otherwise the 5096 bytes dropped last would go untold.
    device->disconnect(nullptr);
    platform::testing::settle();
    EXPECT_EQ(overflows().size(), 4u);
    EXPECT_EQ(overflows().back(), run + "dropped 5096 more oldest bytes in the same run");
}

// One arrival brings the command's answer and another command's late answer
// behind it: the command takes its own, the reading path drops the other.
TEST_F(KarvoKT2DeviceJobTest, EveryCompleteFrameOfOneArrivalIsHandled) {
    answering = false;
    device->currentJob = std::make_shared<TagReaderDevice::Job>(JobType::readContactlessConfig, nullptr);
    device->currentJob->isActive = true;
    // The empty queue means that nothing is sent after 36 is answered, so the second frame meets
    // no command in flight.
    device->currentTask = std::make_shared<TagReaderDevice::Task>(TaskType::readContactlessConfig, std::deque<int>{});
    device->currentTask->isActive = true;
    device->send(36);
    platform::testing::settle();
    Data both = kt2::UARTFrame(kt2::PCSCCommand(kt2::Message::dataBlock, 36, Data{0x01, 0x90, 0x00})).bytes();
    both.append(kt2::UARTFrame(kt2::PCSCCommand(kt2::Message::dataBlock, 8, Data{0x01, 0x90, 0x00})).bytes());
    transport->push(both);
    platform::testing::settle();
    // One entry, from the answer to 36. The other frame carries the same 01 90 00 and differs in
    // its sequence number, 8, which is what keeps it out.
    EXPECT_EQ(device->contactlessConfiguration.size(), 1u);
    const size_t second = kt2::UARTFrame(kt2::PCSCCommand(kt2::Message::dataBlock, 8, Data{0x01, 0x90, 0x00})).bytes().size();
    EXPECT_TRUE(logged("[tovo] [KT2] no command awaits this answer, dropped: readBin (" + std::to_string(second) +
                       " bytes)"));
    EXPECT_TRUE(transport->receivedData().empty());
}

}  // namespace
}  // namespace karvo_kt2_device_job_tests
}  // namespace tovo
