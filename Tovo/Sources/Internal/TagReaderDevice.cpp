/*
 * Turns tag requests into reader jobs and steps through them. A request checks its preconditions,
 * puts its parameters on the current tag and starts a job with a completion that converts the
 * outcome for the caller. continueJob() then moves through the current task's commands and the
 * job's tasks, and finishJob() clears both queues before it runs the completion. The requests and
 * the stepping share currentTask, currentJob and the current tag, so a request's parameters must
 * be in place before its job starts.
 */
#include "Tovo/Sources/Internal/TagReaderDevice.hpp"

#include "Tovo/Sources/DeviceManagerDelegate.hpp"
#include "Tovo/Sources/Scans/ScanDataConversions.hpp"
#include "Tovo/Sources/Scans/Tag.hpp"
#include "Tovo/Sources/TovoError.hpp"
#include "Tovo/Sources/Util/OptionValue.hpp"
#include "Tovo/Sources/Util/TovoLog.hpp"

#include <algorithm>
#include <array>
#include <cstddef>

namespace tovo {

using platform::Data;
using platform::Value;

// The enum value is the index, so the table must keep the order of JobType: lockTag has the value
// 10 and finds names[10]. A job added to the enum needs its name at the same place here, or the
// names after it shift.
std::string_view TagReaderDevice::name(JobType job) {
    static constexpr std::array<std::string_view, 18> names{
        "readerSetup", "searchTag", "readUserdata", "readNdef", "readContactlessConfig", "writeContactlessConfig",
        "readPacsFromLf", "resetChip", "readTagId", "readPacsWWithSecureChannel", "lockTag", "writeUserdata",
        "writeNdef", "writeNdefWithCheck", "beep", "setTagTypes", "readAfi", "writeAfi"};
    return names[static_cast<size_t>(job)];
}

// Indexed like the job names, but in the order of TaskType. The two enums share some names at
// different values: searchTag is 0 here and 1 among the jobs, so the tables cannot stand in for
// each other.
std::string_view TagReaderDevice::name(TaskType task) {
    static constexpr std::array<std::string_view, 58> names{
        "searchTag", "loadKey", "loadKeyDelayed", "getTagId", "getUserdata", "updateUserdata", "authenticateSector",
        "getMifareAccessBits", "setMifareAccessBits", "setMifareKeyA", "getTagInfoDataBlocks", "setSecureChannel",
        "getPacsHf", "terminateSecureChannel", "getPacsLf", "mibApplyChanges", "readContactlessConfig",
        "writeContactlessConfig", "resetChip", "lockTag", "read14443", "read15693", "readUserdata15693",
        "writeUserdata15693", "readProductData", "readUserdataMifare", "writeUserdataMifare", "requestCard",
        "request15693Card", "requestiCode1Card", "setModeToEnableAutodetect", "setModeToDisableAutodetectAntennaOff",
        "setModeToDisableAutodetectAntennaOn", "setStateQuiet", "closeAutodetectAmdOutputSNR", "desfireSelectApp",
        "desfireReadRecord", "desfireAuth", "desfireReadData", "beep", "firmwareSmartMode", "firmwareDirectMode",
        "setTagTypes", "fsMount", "fsFileOpen", "fsFileClose", "fsFileReadByte", "getLastError", "getBleAddress",
        "desfireSelectNdefApp", "desfireSelectNdefCc", "desfireReadNdefCcFile", "desfireReadNdefFile",
        "desfireNdefSelectProcedure", "readAfiIso15693", "writeAfiIso15693", "lockAfiIso15693",
        "setupKeyboardWedgePACs"};
    return names[static_cast<size_t>(task)];
}

std::optional<TagReaderDevice::TaskType> TagReaderDevice::Job::nextTask() {
    // Only a stored error stops the queue; with a stored success the remaining tasks still run.
    if ((result && !result->has_value()) || tasks.empty()) {
        return std::nullopt;
    }
    const TaskType task = tasks.front();
    tasks.pop_front();
    return task;
}

TagReaderDevice::TagReaderDevice(std::string deviceName, std::optional<std::string> name,
                                 std::shared_ptr<Transport> transport)
    : Device(std::move(deviceName), std::move(name), std::move(transport)) {}

// Writes nothing: continueJob() takes a command off the queue and counts it as sent, so a driver
// has to override this for the command to reach the reader.
void TagReaderDevice::send(int) {}

// Commands come before tasks. With two commands left in the current task and one task queued, the
// first two calls send the commands, the third starts the queued task, and once that task's own
// commands are used up the next call returns false.
bool TagReaderDevice::continueJob(const std::function<void()>& beforeNextTask) {
    if (currentTask && !currentTask->commands.empty()) {
        const int command = currentTask->commands.front();
        // Taken off before send(), so a step made from within send() goes on to the following
        // command and does not repeat this one.
        currentTask->commands.pop_front();
        send(command);
        return true;
    }
    // The commands above are sent without asking whether the job is active; only moving to another
    // task needs an active job.
    if (!currentJob || !currentJob->isActive) {
        return false;
    }
    const auto task = currentJob->nextTask();
    if (!task) {
        return false;
    }
    // Runs only between two tasks: not between commands, and not when the job has no task left,
    // because the next task is already in hand here.
    if (beforeNextTask) {
        beforeNextTask();
    }
    // The old task is closed before start() makes the new one current, so anyone still holding it
    // sees it inactive and without commands.
    if (currentTask) {
        currentTask->commands.clear();
        currentTask->isActive = false;
    }
    // The task has left the queue by now. If the driver cannot start it, the false goes to the
    // caller and the task is not tried again.
    return start(*task);
}

// Puts all state in order first and calls the completion last, so a completion that starts another
// job finds no leftover commands or tasks. A second call for the same job finds no completion and
// returns.
void TagReaderDevice::finishJob(JobResult result) {
    if (currentTask) {
        currentTask->commands.clear();
        currentTask->isActive = false;
    }
    // A whole-card image write ends with its job, however it ended; left set,
    // it would take the trailers of the card's next write for data.
    if (const auto current = tag()) {
        current->isWritingNDEFMessageToAllBlocks = false;
    }
    if (!currentJob) {
        return;
    }
    // The job stays current after its end; only its queue and state go.
    const auto job = currentJob;
    job->tasks.clear();
    job->isActive = false;
    if (!job->completion) {
        return;
    }
    // A moved-from std::function has an unspecified value, so the member is also set to null; the
    // check above relies on that when finishJob() is called again.
    auto completion = std::move(job->completion);
    job->completion = nullptr;
    // The stored outcome wins over the argument: a job that noted an error and is then finished
    // with a success still reports the error.
    completion(job->result ? *job->result : std::move(result));
}

void TagReaderDevice::runJob(JobType job, Completion complete) {
    start(job, [complete = std::move(complete)](JobResult result) {
        if (!complete) {
            return;
        }
        // Tests for an error, not for a value: a job that succeeds with a null value is a success
        // here. A caller that passed no completion was dealt with above.
        if (result) {
            complete({});
        } else {
            complete(std::unexpected(result.error()));
        }
    });
}

void TagReaderDevice::lock(Completion complete) {
    if (!isConnected()) {
        complete(std::unexpected(TovoError::deviceNotConnected().error()));
        return;
    }
    runJob(JobType::lockTag, std::move(complete));
}

bool TagReaderDevice::hasDataToWrite() const {
    return writeBuffer && writeBufferOffset < writeBuffer->size();
}

// Null both when there is no current tag and when the current one is of a type other than Tag.
// readTagID() therefore looks at currentTag itself, while the requests that need block lengths or
// buffers come through here.
std::shared_ptr<Tag> TagReaderDevice::tag() const {
    return std::dynamic_pointer_cast<Tag>(currentTag);
}

// With 10 bytes and a block length of 4 the calls give bytes 0 to 3, 4 to 7, then 8 and 9 followed
// by two zeros; the position stops at 10 and the next call gives nothing.
std::optional<Data> TagReaderDevice::nextBlockToWrite() {
    const auto currentTag = tag();
    // A block length of zero would never advance the position, and a negative one would turn into
    // a huge size_t below.
    if (!currentTag || !hasDataToWrite() || currentTag->blockLen <= 0) {
        return std::nullopt;
    }
    const auto length = static_cast<size_t>(currentTag->blockLen);
    Data block = writeBuffer->subdata(static_cast<int64_t>(writeBufferOffset), static_cast<int64_t>(length));
    // Held at the buffer's size, so the position never points past the end after a short last
    // block.
    writeBufferOffset = std::min(writeBufferOffset + length, writeBuffer->size());
    while (block.size() < length) {
        block.append(0x00);
    }
    return block;
}

Data TagReaderDevice::readBuffer() const {
    const auto currentTag = tag();
    return currentTag ? currentTag->readBufferContents() : Data();
}

void TagReaderDevice::setReadBuffer(Data) {}

void TagReaderDevice::setup(Completion complete) {
    runJob(JobType::readerSetup, std::move(complete));
}

void TagReaderDevice::readTagID(ScanDataFormat, ScanCompletion complete) {
    if (!isConnected()) {
        complete(std::unexpected(TovoError::deviceNotConnected().error()));
        return;
    }
    // The completion is kept by the job and the job by the device; a shared pointer in it would
    // make the device hold itself for as long as the job is unfinished.
    std::weak_ptr<Device> weakSelf = weak_from_this();
    start(JobType::readTagId, [weakSelf, complete = std::move(complete)](JobResult result) {
        const auto self = weakSelf.lock();
        if (!self) {
            return;
        }
        if (!result) {
            complete(std::unexpected(result.error()));
        } else if (!self->currentTag) {
            // The card left while its ID was read: there is nothing to give.
            complete(std::unexpected(TovoError::deviceNoCurrentTag().error()));
        } else {
            complete(self->currentTag);
        }
    });
}

// The output format picks one of three ways: off answers at once without a job, ndef reads and
// parses a message, and the rest read bytes and convert them to text. The offset is not used.
void TagReaderDevice::readUserdata(ScanDataFormat outputFormat, int64_t, int64_t length, ScanCompletion complete) {
    if (!isConnected()) {
        complete(std::unexpected(TovoError::deviceNotConnected().error()));
        return;
    }
    const auto currentTag = tag();
    if (!currentTag) {
        log("[tovo] no current tag");
        complete(std::unexpected(TovoError::deviceNoCurrentTag().error()));
        return;
    }
    logLazily([&] { return "[tovo] currentTag: " + currentTag->description(); });
    if (currentTag->tagType() == TagType::unknown) {
        complete(std::unexpected(TovoError::notSupported("Tag type is unknown").error()));
        return;
    }
    if (outputFormat == ScanDataFormat::off) {
        // Both fields are emptied so that the tag does not carry the content of an earlier read to
        // the caller.
        currentTag->setUserdata(std::string());
        currentTag->setNdef(nullptr);
        complete(currentTag);
        return;
    }
    const auto manager = DeviceManagerDelegate::shared();
    const std::string details(tovo::description(currentTag->tagType()));
    if (outputFormat == ScanDataFormat::ndef) {
        manager->postNotify("Read NDEF", details);
        currentTag->clearReadBuffer();
        // The caller's length plays no part in an NDEF read; this fixed figure is passed in its
        // place.
        currentTag->setReadDataParams(1024);
        currentTag->isReadingOnlyNDEF = true;
        currentTag->isNDEFMessageFound = false;
        // Holding the tag itself means the message is stored on the tag the read began with, even
        // if another has become current by the time the job ends.
        start(JobType::readNdef, [currentTag, complete = std::move(complete)](JobResult result) {
            // Comes before the outcome is looked at, so the notice posted above goes away on
            // failure too.
            DeviceManagerDelegate::shared()->postNotifyHide();
            if (!result) {
                complete(std::unexpected(result.error()));
                return;
            }
            const auto parsed = NDEFMessage::parse(result->asData(), false, true);
            log("[tovo] NDEF parsing: " +
                (parsed ? (*parsed)->debugDescription() : std::string(tovo::description(parsed.error()))));
            if (!parsed) {
                complete(std::unexpected(TovoError::ndefParseFailed().error()));
                return;
            }
            currentTag->setNdef(*parsed);
            complete(currentTag);
        });
        return;
    }
    manager->postNotify("Read Userdata", details);
    currentTag->setReadDataParams(static_cast<int>(length));
    std::weak_ptr<Device> weakSelf = weak_from_this();
    start(JobType::readUserdata,
          [weakSelf, currentTag, outputFormat, complete = std::move(complete)](JobResult result) {
              DeviceManagerDelegate::shared()->postNotifyHide();
              const auto self = weakSelf.lock();
              if (!self) {
                  return;
              }
              if (!result) {
                  complete(std::unexpected(result.error()));
                  return;
              }
              // When the job gives no bytes, or the card has left, no userdata is set, yet the
              // request still succeeds with the tag it began with.
              if (const auto bytes = result->asData(); bytes && self->currentTag) {
                  self->currentTag->setUserdata(convertedHexTo(bytes->hexString(), outputFormat));
              }
              complete(currentTag);
          });
}

void TagReaderDevice::write(const std::string& userdata, ScanDataFormat format, int64_t offset, Completion complete) {
    const auto currentTag = tag();
    if (!currentTag || !currentTag->supportsWriting()) {
        complete(std::unexpected(TovoError::notSupported("Not support writing").error()));
        return;
    }
    // The cast matters where char is signed: a byte such as 0xE9 would be negative there and pass
    // as less than 0x80. An empty string counts as ASCII.
    const bool ascii = std::ranges::all_of(userdata, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (!conformsTo(userdata, format) || !ascii) {
        complete(std::unexpected(TovoError::deviceInvalidParameter().error()));
        return;
    }
    mifareAuth = MifareAuthentification();
    // The setter below has no return value and reports trouble through writeFailure. Without the
    // reset, a failure left by an earlier write would refuse this one.
    currentTag->writeFailure.reset();
    currentTag->setWriteDataParams(Data::fromString(userdata), static_cast<int>(offset));
    if (const auto failure = currentTag->writeFailure) {
        complete(std::unexpected(*failure));
        return;
    }
    runJob(JobType::writeUserdata, std::move(complete));
}

void TagReaderDevice::write(const std::shared_ptr<NDEFMessage>& ndef, Completion complete) {
    if (!isConnected()) {
        complete(std::unexpected(TovoError::deviceNotConnected().error()));
        return;
    }
    const auto currentTag = tag();
    if (!currentTag || !currentTag->supportsWriting()) {
        complete(std::unexpected(TovoError::notSupported("Not support writing").error()));
        return;
    }
    // Cleared for the same reason as in the userdata write: only a failure set by the next call
    // may stop this job.
    currentTag->writeFailure.reset();
    currentTag->setWriteNdefParams(ndef, 0);
    if (const auto failure = currentTag->writeFailure) {
        complete(std::unexpected(*failure));
        return;
    }
    runJob(readNdefAfterWriting ? JobType::writeNdefWithCheck : JobType::writeNdef, std::move(complete));
}

// The last four parameters go in and out: a missing key leaves what the caller put there, so
// defaults must be set before the call.
void TagReaderDevice::readCardOutputOptions(const platform::Value::Dictionary& options, ScanDataFormat& csnOutputFormat,
                                            ScanDataFormat& userdataOutputFormat, int64_t& userdataLength,
                                            NFCDataFormat& nfcDataFormat) {
    const auto format = [](int64_t raw) { return scanDataFormat(raw).value_or(ScanDataFormat::hex); };
    if (const auto value = OptionValue::integer(options, "csnOutputFormat")) {
        csnOutputFormat = format(*value);
    }
    if (const auto value = OptionValue::integer(options, "userdataOutputFormat")) {
        userdataOutputFormat = format(*value);
    }
    if (const auto value = OptionValue::integer(options, "userdataLength")) {
        userdataLength = *value;
    }
    if (const auto value = OptionValue::integer(options, "nfcDataFormat")) {
        // Only 1 selects little endian; 0, 2 or a negative number all give the other format.
        nfcDataFormat = *value == 1 ? NFCDataFormat::littleEndian : NFCDataFormat::pexorNfcFormat;
    }
}

}  // namespace tovo
