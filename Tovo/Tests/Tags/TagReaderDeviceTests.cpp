/*
 * Steps the job engine of TagReaderDevice by hand, with a recording subclass in place of a real
 * reader. A test lists tasks per job and commands per task, starts a job, then calls continueJob,
 * which sends the next command, starts the next task or returns false. finishJob ends the job and
 * passes one result to the completion, which the fixture stores in outcomes. Other tests enter
 * through the requests, such as readTagID and write, and check which are refused before a job
 * exists and which job type the rest start.
 */
#include "Tovo/Sources/Internal/TagReaderDevice.hpp"
#include "Tovo/Sources/Scans/Tag.hpp"
#include "Tovo/Sources/Scans/TagHidProx.hpp"
#include "Tovo/Sources/Scans/TagSioCard.hpp"
#include "Tovo/Sources/TovoError.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace tovo {
namespace tag_reader_device_tests {
namespace {

using platform::Data;
using platform::Value;
using JobType = TagReaderDevice::JobType;
using TaskType = TagReaderDevice::TaskType;

// A driver that answers nothing itself: it queues the tasks the test gives
// per job and records what the engine asks of it.
class RecordingReader : public TagReaderDevice {
public:
    // The last argument is the transport. It can be null because both starts and send are
    // overridden here and do not use one.
    RecordingReader() : TagReaderDevice("Recorder", std::nullopt, nullptr) {}

    // Builds the job with its completion, copies the tasks listed for it and starts the first one,
    // which nextTask removes from the queue. A job type without a list gets an empty one from the
    // map, so the job is active but no task starts and currentTask stays as it was.
    void start(JobType job, JobCompletion complete) override {
        startedJobs.push_back(job);
        currentJob = std::make_shared<Job>(job, std::move(complete));
        currentJob->tasks = {tasksOf[job].begin(), tasksOf[job].end()};
        currentJob->isActive = true;
        if (const auto task = currentJob->nextTask()) {
            start(*task);
        }
    }

    // Replaces currentTask with a new one holding the commands listed for this task type. The
    // state of the old task has to be recorded before that replacement. The recorded flag is true
    // if the old task was still active or had commands left, and false if there was no old task.
    bool start(TaskType task) override {
        // What the previous task looked like when this one starts.
        previousTaskStateAtStart.push_back(currentTask ? currentTask->isActive || !currentTask->commands.empty() : false);
        startedTasks.push_back(task);
        currentTask = std::make_shared<Task>(task, std::deque<int>(commandsOf[task].begin(), commandsOf[task].end()));
        currentTask->isActive = true;
        return true;
    }

    // No answer ever follows a command, so a test has to call continueJob itself to move the job
    // on.
    void send(int command) override { sentCommands.push_back(command); }

    // Has to be filled before the job starts, since start copies the list into the job. The same
    // holds for commandsOf and the start of a task.
    std::map<JobType, std::vector<TaskType>> tasksOf;
    std::map<TaskType, std::vector<int>> commandsOf;
    std::vector<JobType> startedJobs;
    std::vector<TaskType> startedTasks;
    // Runs parallel to startedTasks: the entry at an index describes the task that came before the
    // one at that index.
    std::vector<bool> previousTaskStateAtStart;
    std::vector<int> sentCommands;
};

class TagReaderDeviceJobs : public ::testing::Test {
protected:
    std::shared_ptr<RecordingReader> reader = Device::make<RecordingReader>();
    // Gets one entry per completion call, so its size shows how often a job was completed.
    std::vector<TagReaderDevice::JobResult> outcomes;

    // The completion captures the fixture, so it must not be called after the test has ended.
    TagReaderDevice::JobCompletion record() {
        return [this](TagReaderDevice::JobResult result) { outcomes.push_back(std::move(result)); };
    }
};

TEST_F(TagReaderDeviceJobs, CommandsThenTasksThenNothing) {
    reader->tasksOf[JobType::readUserdata] = {TaskType::getTagInfoDataBlocks, TaskType::getUserdata};
    reader->commandsOf[TaskType::getTagInfoDataBlocks] = {7};
    reader->start(JobType::readUserdata, record());
    bool ranClosure = false;
    // Command 7 is still queued in the first task, so this call only sends it. The closure belongs
    // to a change of task and does not run.
    EXPECT_TRUE(reader->continueJob([&] { ranClosure = true; }));
    EXPECT_EQ(reader->sentCommands, std::vector<int>{7});
    EXPECT_FALSE(ranClosure);
    // The exhausted task hands over within the same call, ended first.
    EXPECT_TRUE(reader->continueJob([&] { ranClosure = true; }));
    EXPECT_TRUE(ranClosure);
    EXPECT_EQ(reader->startedTasks, (std::vector<TaskType>{TaskType::getTagInfoDataBlocks, TaskType::getUserdata}));
    // The last entry was taken when getUserdata started. False means the first task was already
    // inactive and empty at that moment.
    EXPECT_EQ(reader->previousTaskStateAtStart.back(), false);
    ranClosure = false;
    // getUserdata was given no commands and no task follows it, so there is nothing to go on with.
    EXPECT_FALSE(reader->continueJob([&] { ranClosure = true; }));
    EXPECT_FALSE(ranClosure);
    // A queued task is not enough to continue: once the job is inactive, the task added below is
    // not started.
    reader->currentJob->isActive = false;
    reader->currentJob->tasks = {TaskType::getUserdata};
    EXPECT_FALSE(reader->continueJob());
}

TEST_F(TagReaderDeviceJobs, StoredFailureStopsTheJobWithTasksLeft) {
    reader->tasksOf[JobType::writeUserdata] = {TaskType::getTagInfoDataBlocks, TaskType::updateUserdata};
    reader->start(JobType::writeUserdata, record());
    reader->currentJob->result = std::unexpected(TovoError::deviceJobFailure(TovoError::JobResult::tagLocked, std::nullopt).error());
    EXPECT_FALSE(reader->continueJob());
    // Two tasks were listed and start took the first. The refused call left the second one in the
    // queue.
    EXPECT_EQ(reader->currentJob->tasks.size(), 1u);
    // The value given here is a success, yet the failure stored in the job is what the completion
    // receives.
    reader->finishJob(Value("ignored"));
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_FALSE(outcomes[0]);
    EXPECT_TRUE(TovoError::is(outcomes[0].error(), TovoErrorCode::deviceJobFailure));
}

TEST_F(TagReaderDeviceJobs, StoredSuccessRunsOnAndIsTheOutcome) {
    reader->tasksOf[JobType::readTagId] = {TaskType::getTagId, TaskType::getUserdata};
    reader->start(JobType::readTagId, record());
    // Unlike a stored failure, a stored value does not hold the job back. getTagId has no
    // commands, so the next call goes straight to getUserdata.
    reader->currentJob->result = Value("stored");
    EXPECT_TRUE(reader->continueJob());
    reader->finishJob(Value("given"));
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_EQ(outcomes[0]->asString(), "stored");
}

TEST_F(TagReaderDeviceJobs, FinishingTwiceCompletesOnce) {
    reader->tasksOf[JobType::readTagId] = {TaskType::getTagId};
    reader->commandsOf[TaskType::getTagId] = {1, 2};
    reader->start(JobType::readTagId, record());
    // Both commands of getTagId are still unsent here, which makes the emptied command list
    // checked below meaningful.
    reader->finishJob(Value());
    reader->finishJob(std::unexpected(TovoError::deviceOperationTimeout().error()));
    EXPECT_EQ(outcomes.size(), 1u);
    // The ended job and task stay current, emptied and inactive.
    ASSERT_TRUE(reader->currentJob && reader->currentTask);
    EXPECT_FALSE(reader->currentJob->isActive);
    EXPECT_FALSE(reader->currentTask->isActive);
    EXPECT_TRUE(reader->currentTask->commands.empty());
}

TEST_F(TagReaderDeviceJobs, WriteBufferGoesOutInPaddedBlocks) {
    reader->currentTag = TagSioCard::create(reader);
    // Ten bytes with a block length of 4 give two full blocks and a rest of two bytes, filled up
    // with two zero bytes.
    reader->writeBuffer = Data{0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    std::vector<std::string> blocks;
    while (const auto block = reader->nextBlockToWrite()) {
        blocks.push_back(block->hexString());
    }
    EXPECT_EQ(blocks, (std::vector<std::string>{"00010203", "04050607", "08090000"}));
    EXPECT_FALSE(reader->hasDataToWrite());
    reader->currentTag = Scan::withBarcode("x");
    // Rewinding makes the buffer count as unsent again, so the missing block below comes from the
    // current scan being no tag, not from a used-up buffer.
    reader->writeBufferOffset = 0;
    EXPECT_EQ(reader->nextBlockToWrite(), std::nullopt);
}

TEST_F(TagReaderDeviceJobs, ReadBufferIsTheTagsAndCannotBeSet) {
    EXPECT_TRUE(reader->readBuffer().empty());
    auto tag = TagSioCard::create(reader);
    tag->readBuffer = Data{1, 2};
    reader->currentTag = tag;
    // The tag already holds bytes 1 and 2, and they are still what readBuffer returns after this
    // call.
    reader->setReadBuffer(Data{9});
    EXPECT_EQ(reader->readBuffer(), (Data{1, 2}));
}

TEST_F(TagReaderDeviceJobs, RequestsRefusedBeforeAnyJob) {
    std::vector<std::string> errors;
    const auto scanError = [&errors](platform::Result<std::shared_ptr<Scan>> result) {
        errors.push_back(result ? "ok" : result.error().message());
    };
    const auto error = [&errors](platform::Result<void> result) { errors.push_back(result ? "ok" : result.error().message()); };
    reader->readTagID(ScanDataFormat::hex, scanError);
    reader->lock(error);
    reader->write(NDEFMessage::withText("x"), error);
    // From here on the connection check passes, so the following refusals come from later checks:
    // no tag, unknown tag type, no support for writing, then bad text.
    reader->setState(ConnectionState::connected);
    reader->readUserdata(ScanDataFormat::hex, 0, 16, scanError);
    reader->currentTag = Tag::create(TagType::unknown, reader);
    reader->readUserdata(ScanDataFormat::hex, 0, 16, scanError);
    reader->currentTag = TagHidProx::create(reader);
    reader->write(NDEFMessage::withText("x"), error);
    reader->write("AB", ScanDataFormat::hex, 0, error);
    reader->currentTag = TagSioCard::create(reader);
    // These two bytes are the UTF-8 form of one accented letter, which ASCII cannot express, so
    // the text is refused although the tag supports writing.
    reader->write("\xC3\xA9", ScanDataFormat::ascii, 0, error);
    EXPECT_EQ(errors, (std::vector<std::string>{
                          "Device not connected", "Device not connected", "Device not connected",
                          "No current tag. Put tag on reader or move close", " Tag type is unknown",
                          " Not support writing", " Not support writing", "Invalid parameter in command"}));
    EXPECT_TRUE(reader->startedJobs.empty());
}

TEST_F(TagReaderDeviceJobs, OffFormatCompletesAtOnceWithoutTheReader) {
    reader->setState(ConnectionState::connected);
    auto tag = TagSioCard::create(reader);
    // The message is set first so that the null ndef checked below shows it was cleared.
    tag->setNdef(NDEFMessage::withText("x"));
    reader->currentTag = tag;
    std::shared_ptr<Scan> scan;
    reader->readUserdata(ScanDataFormat::off, 0, 16, [&](auto result) { scan = *result; });
    EXPECT_EQ(scan, tag);
    EXPECT_EQ(tag->userdata(), "");
    EXPECT_EQ(tag->ndef(), nullptr);
    EXPECT_TRUE(reader->startedJobs.empty());
}

TEST_F(TagReaderDeviceJobs, JobTypesFollowTheRequest) {
    reader->setState(ConnectionState::connected);
    auto tag = TagSioCard::create(reader);
    reader->currentTag = tag;
    reader->readUserdata(ScanDataFormat::ndef, 0, 16, [](auto) {});
    // An NDEF read asks the tag for 1024 bytes whatever the length says.
    EXPECT_EQ(tag->blockNumber, 1024 / 4 + 1);
    EXPECT_TRUE(tag->isReadingOnlyNDEF);
    // Each job is finished before the next request is made, so two never run at once.
    reader->finishJob(Value());
    // With this flag set the next NDEF write is started as writeNdefWithCheck.
    reader->readNdefAfterWriting = true;
    reader->write(NDEFMessage::withText("x"), [](auto) {});
    reader->finishJob(Value());
    reader->setState(ConnectionState::disconnected);
    // Writing user data has no connection check: it gets as far as the job.
    reader->write("AB", ScanDataFormat::hex, 2, [](auto) {});
    EXPECT_EQ(tag->writeBuffer, Data::fromString("AB"));
    EXPECT_EQ(reader->startedJobs,
              (std::vector<JobType>{JobType::readNdef, JobType::writeNdefWithCheck, JobType::writeUserdata}));
}

TEST_F(TagReaderDeviceJobs, TagIdJobThatEndsWithoutTagReportsNoCurrentTag) {
    reader->setState(ConnectionState::connected);
    reader->currentTag = TagSioCard::create(reader);
    // The optional tells a completion that was not called from one that was called with a failure.
    std::optional<platform::Result<std::shared_ptr<Scan>>> outcome;
    reader->readTagID(ScanDataFormat::hex, [&](auto result) { outcome = std::move(result); });
    // The tag goes away while the job runs. The job then ends with success, but there is no scan
    // to hand out, so the caller gets an error.
    reader->currentTag.reset();
    reader->finishJob(Value());
    ASSERT_TRUE(outcome && !*outcome);
    EXPECT_TRUE(TovoError::is(outcome->error(), TovoErrorCode::deviceNoCurrentTag));
}

TEST(TagReaderDeviceNames, JobsAndTasksPrintTheirCaseNames) {
    EXPECT_EQ(TagReaderDevice::name(JobType::writeAfi), "writeAfi");
    EXPECT_EQ(TagReaderDevice::name(TaskType::searchTag), "searchTag");
    EXPECT_EQ(TagReaderDevice::name(TaskType::setupKeyboardWedgePACs), "setupKeyboardWedgePACs");
    EXPECT_EQ(TagReaderDevice::name(TaskType::getTagInfoDataBlocks), "getTagInfoDataBlocks");
}

}  // namespace
}  // namespace tag_reader_device_tests
}  // namespace tovo
