/*
 * Drives a card reader module through jobs: a job is a list of tasks, a task a queue of command
 * bytes, and send turns a byte into a packet whose answer comes back through commandAnswered to
 * process. Packets outside a command arrive in transportReceiveNewData, where a card announcement
 * is handled if no job runs; it sets the current tag and can start a read. The paths share the
 * current job, task, tag and mode. Card jobs switch auto-detect off first, so it has to be
 * switched on again afterwards or no further card is announced.
 */
#include "Tovo/Sources/Devices/KarvoKN1Device.hpp"

#include "Kx/CarrowinFoundation/DispatchHelpers.hpp"
#include "Platform/Dispatch/Clock.hpp"
#include "Tovo/Sources/DeviceManagerDelegate.hpp"
#include "Tovo/Sources/Internal/KN1/KN1AnswerRule.hpp"
#include "Tovo/Sources/Internal/KN1/KN1CommandBuilder.hpp"
#include "Tovo/Sources/Internal/KN1/KN1TagDesfire.hpp"
#include "Tovo/Sources/Internal/KN1/KN1TagMifareUltralight.hpp"
#include "Tovo/Sources/Internal/KT2/TagISO15693.hpp"
#include "Tovo/Sources/Internal/KT2/TagMifare1k.hpp"
#include "Tovo/Sources/Internal/KT2/TagMifare4k.hpp"
#include "Tovo/Sources/Scans/ScanDataConversions.hpp"
#include "Tovo/Sources/Scans/Tag.hpp"
#include "Tovo/Sources/Util/TovoLog.hpp"

#include <algorithm>
#include <utility>
#include <variant>
#include <vector>

namespace tovo {

using platform::Data;
using platform::Value;

namespace karvo_kn1_device_detail {
namespace {

// Seconds between 1970 and the reference date of the card-repeat times.
constexpr double kn1ReferenceDateOffset = 978'307'200.0;

// These types share one task list for reading and writing and are all called with the ISO 14443
// request. A type added here takes both.
bool kn1IsBlockFamily(TagType type) {
    return type == TagType::mifareClassic1k || type == TagType::ntag216 || type == TagType::mifareUltralight ||
           type == TagType::mifareUltralightC;
}

// The checked write counts as a write; the read that checks it is appended when the job's tasks
// are chosen.
bool kn1IsWriteJob(TagReaderDevice::JobType job) {
    using J = TagReaderDevice::JobType;
    return job == J::writeUserdata || job == J::writeNdef || job == J::writeNdefWithCheck;
}

bool kn1IsReadJob(TagReaderDevice::JobType job) {
    using J = TagReaderDevice::JobType;
    return job == J::readUserdata || job == J::readNdef;
}

}  // namespace
}  // namespace karvo_kn1_device_detail

namespace detail_kn1 = karvo_kn1_device_detail;

KarvoKN1Device::KarvoKN1Device(std::string deviceName, std::optional<std::string> name,
                               std::shared_ptr<Transport> transport)
    : TagReaderDevice(std::move(deviceName), std::move(name), std::move(transport)) {
    setDeviceType(DeviceType::karvoKN1);
}

std::shared_ptr<TagReaderDevice> KarvoKN1Device::self() {
    // Needs a device already owned by a shared pointer: shared_from_this throws otherwise, so this
    // cannot be used in the constructor.
    return std::static_pointer_cast<TagReaderDevice>(shared_from_this());
}

platform::Error KarvoKN1Device::failure(std::optional<std::string> text) {
    return TovoError::deviceJobFailure(TovoError::JobResult::failed, std::move(text)).error();
}

// Options

Value::Dictionary KarvoKN1Device::options() const {
    auto dictionary = TagReaderDevice::options();
    // Enum options are saved as their integer values, so renumbering an enum changes the meaning
    // of dictionaries already stored.
    dictionary["csnOutputFormat"] = Value(static_cast<int64_t>(csnOutputFormat));
    dictionary["userdataOutputFormat"] = Value(static_cast<int64_t>(userdataOutputFormat));
    dictionary["userdataLength"] = Value(userdataLength);
    dictionary["nfcDataFormat"] = Value(static_cast<int64_t>(nfcDataFormat));
    return dictionary;
}

void KarvoKN1Device::setOptions(const Value::Dictionary& options) {
    TagReaderDevice::setOptions(options);
    readCardOutputOptions(options, csnOutputFormat, userdataOutputFormat, userdataLength, nfcDataFormat);
}

// Jobs and tasks

void KarvoKN1Device::start(JobType jobType, JobCompletion complete) {
    using T = TaskType;
    log("[tovo] startJob: " + std::string(name(jobType)));
    // A second job is refused through its own callback; the running job and its tasks are left as
    // they are.
    if (currentJob && currentJob->isActive) {
        complete(std::unexpected(failure("Unable to start new job, because there is another job in process: " +
                                         std::string(name(jobType)))));
        return;
    }
    currentJob = std::make_shared<Job>(jobType, std::move(complete));
    auto& tasks = currentJob->tasks;
    const auto tagType = currentTag ? std::optional<TagType>(currentTag->tagType()) : std::nullopt;
    const bool writing = detail_kn1::kn1IsWriteJob(jobType);
    if (jobType == JobType::readerSetup) {
        // A new connection: nothing the old one left unanswered can arrive.
        lateAnswer_->answered();
        tasks = {T::loadKey, T::setModeToEnableAutodetect};
    } else if (detail_kn1::kn1IsReadJob(jobType) || writing) {
        // The task order follows the tag type. Reading an NTAG216, for example, gives: auto-detect
        // off with the antenna on, request the card, get its info blocks, get the user data, and
        // at last auto-detect on.
        if (tagType && detail_kn1::kn1IsBlockFamily(*tagType)) {
            tasks = {T::setModeToDisableAutodetectAntennaOn, T::requestCard, T::getTagInfoDataBlocks,
                     writing ? T::updateUserdata : T::getUserdata};
        } else if (tagType == TagType::iso15693) {
            tasks = {T::setModeToDisableAutodetectAntennaOff, T::requestCard};
            // A read puts the setStateQuiet task before the user data; a write goes straight from
            // the inventory to the update.
            tasks.push_back(writing ? T::updateUserdata : T::setStateQuiet);
            if (!writing) {
                tasks.push_back(T::getUserdata);
            }
        } else if (tagType == TagType::mifareDesfire && !writing) {
            tasks = {T::setModeToDisableAutodetectAntennaOn, T::requestCard, T::desfireSelectApp, T::desfireReadData};
        } else if (tagType) {
            // Reached by tag types without a task list and by writes to a DESFire card, which the
            // branch above leaves out. The job ends before it was ever marked active.
            finishJob(std::unexpected(TovoError::notSupported("Operation doesn't support").error()));
            return;
        }
        // Without a current tag nothing is queued, and the job is left to the check for a first
        // task below.
        if (tagType) {
            // The read comes after the write and before auto-detect is switched on again, so the
            // card is still the one just written.
            if (jobType == JobType::writeNdefWithCheck) {
                tasks.push_back(T::getUserdata);
            }
            tasks.push_back(T::setModeToEnableAutodetect);
        }
    } else {
        log("[tovo] Unexpected job ID: " + std::string(name(jobType)));
    }
    log("[tovo] starting");
    if (!currentJob) {
        return;
    }
    // Starting a task can end this job, and its completion may start another. The kept pointer
    // lets the check after the start tell whether the current job is still this one.
    const auto job = currentJob;
    job->isActive = true;
    const auto first = job->nextTask();
    if (!first) {
        finishJob(std::unexpected(failure(std::nullopt)));
        return;
    }
    taskStartedNothing_ = false;
    // A false result alone is not enough to end the job: requestCard also returns false after
    // ending the job itself. The flag marks the case where nothing was sent and nobody has ended
    // the job yet.
    if (!start(*first) && taskStartedNothing_ && currentJob == job && job->isActive) {
        // Nothing went out, so no answer and no timer would ever end it.
        log("[tovo] job " + std::string(name(jobType)) + " sent no command");
        endWith(failure(std::nullopt));
    }
}

// Queues the task's commands and sends the first; the others wait for sendNextQueuedCommand. False
// means that no command was handed to send, either because nothing could be queued or because the
// job was ended here.
bool KarvoKN1Device::start(TaskType taskType) {
    using T = TaskType;
    using C = KN1Command;
    log("[tovo] startTask: " + std::string(name(taskType)));
    if (currentTask && currentTask->isActive) {
        log("[tovo] unable to start new task, because there is another task in process: " +
            std::string(name(currentTask->taskId)));
        taskStartedNothing_ = true;
        return false;
    }
    currentTask = std::make_shared<Task>(taskType);
    const auto task = currentTask;
    const auto tagType = currentTag ? std::optional<TagType>(currentTag->tagType()) : std::nullopt;
    switch (taskType) {
    case T::loadKey:
        // With no key left nothing is queued, so the task falls through to the end and reports
        // that it started nothing.
        if (const auto key = mifareAuth.nextKey()) {
            mifareAuth.currentKey = *key;
            addCmd(C::downloadMifareKeyIntoModule);
        }
        break;
    case T::getUserdata:
    case T::getTagInfoDataBlocks: addCmdToStartReadUserData(); break;
    case T::updateUserdata: addCmdToStartWriteUserData(); break;
    case T::writeUserdata15693: addCmd(C::iso15693WriteBlock); break;
    case T::readProductData: addCmd(C::readProdInfo); break;
    case T::writeUserdataMifare: addCmd(C::mifareBlockWrite); break;
    case T::requestCard:
        // The request command depends on the tag type. With no tag or an unsupported one the job
        // is finished at once, and taskStartedNothing_ stays untouched so that the caller does not
        // end it a second time.
        if (!tagType) {
            finishJob(std::unexpected(TovoError::deviceNoCurrentTag().error()));
            return false;
        }
        if (*tagType == TagType::iso15693) {
            addCmd(C::iso15693Inventory);
        } else if (detail_kn1::kn1IsBlockFamily(*tagType)) {
            addCmd(C::iso14443Request);
        } else if (*tagType == TagType::mifareDesfire) {
            addCmd(C::requestEMVPBOC);
        } else {
            finishJob(std::unexpected(
                TovoError::notSupported("Tag type " + std::string(tovo::description(*tagType)) + " not supported").error()));
            return false;
        }
        break;
    case T::request15693Card: addCmd(C::iso15693Inventory); break;
    case T::requestiCode1Card: addCmd(C::iCode1Inventory); break;
    case T::setModeToEnableAutodetect:
        // A card that stays on the reader would be announced again as soon as auto-detect is on,
        // and the read would start over. The flag makes extract15693CSN ignore the same card for a
        // while.
        if (currentJob && (detail_kn1::kn1IsReadJob(currentJob->jobId) || detail_kn1::kn1IsWriteJob(currentJob->jobId)) &&
            tagType == TagType::iso15693) {
            log("[tovo] ignore this tag");
            notDetectThis15693TagAgain = true;
        }
        // The packet is built from this member when the command is sent, so it has to be set
        // before the queue is started.
        mode = autodetectMode;
        addCmd(C::workingMode);
        break;
    case T::setModeToDisableAutodetectAntennaOff:
        mode = 0;
        addCmd(C::workingMode);
        break;
    case T::setModeToDisableAutodetectAntennaOn:
        mode = 1;
        addCmd(C::workingMode);
        break;
    case T::setStateQuiet:
        // The command addresses a card by its last received serial number. Without one nothing is
        // queued and the task counts as not started.
        if (lastReceived15693CSN) {
            addCmd(C::iso15693ResetToReady);
        } else {
            log("[tovo] TASK_SET_STATE_QUIET lastReceived15693CSN NULL !!!");
        }
        break;
    case T::closeAutodetectAmdOutputSNR: addCmd(C::setAutomaticDetectAndOutputSNR); break;
    case T::desfireSelectApp: addCmd(C::desfireSelectApp); break;
    case T::desfireReadRecord: addCmd(C::desfireReadRecord); break;
    case T::desfireAuth: addCmd(C::desfireAuth); break;
    case T::desfireReadData:
        // The file is read from its start, whatever offset the last
        // operation left.
        lsb = 0;
        addCmd(C::desfireReadData);
        break;
    default: break;
    }
    // The task is marked active and its command taken off the queue before the send, because send
    // can end the job and start the auto-detect task from within the call.
    task->isActive = true;
    if (!task->commands.empty()) {
        const int first = task->commands.front();
        task->commands.pop_front();
        send(first);
        return true;
    }
    // An empty task must not stay active, or the next start would be refused as if a task were
    // still in process.
    task->commands.clear();
    task->isActive = false;
    taskStartedNothing_ = true;
    return false;
}

void KarvoKN1Device::addCmd(KN1Command command) {
    if (currentTask) {
        currentTask->commands.push_back(static_cast<int>(command));
    }
}

void KarvoKN1Device::finishJob(JobResult result) {
    // Drops the kept block and the repeat request, so a later job cannot resend a block that
    // belongs to this one.
    lastWriteBlock_.reset();
    repeatWriteBlock_ = false;
    TagReaderDevice::finishJob(std::move(result));
}

void KarvoKN1Device::continueOrFinish() {
    // While continueJob has something further to do, the job stays open. Otherwise it ends
    // successfully with an empty value, and cards are announced again.
    if (continueJob()) {
        return;
    }
    finishJob(Value());
    enableAutodetect();
}

// Unlike failCurrentJob, this also asks for auto-detect again, which the job may have switched
// off.
void KarvoKN1Device::endWith(const platform::Error& error) {
    finishJob(std::unexpected(error));
    enableAutodetect();
}

void KarvoKN1Device::enableAutodetect() {
    // On a lost link there is no module to set. Otherwise the task is started directly, without a
    // job around it, so its command is not tied to a job's end.
    if (state() == ConnectionState::disconnected || !transport()) {
        return;
    }
    mode = autodetectMode;
    start(TaskType::setModeToEnableAutodetect);
}

void KarvoKN1Device::sendNextQueuedCommand() {
    // Sends one command per call. It leaves the queue before the send, so a call made from within
    // send cannot send it twice.
    if (currentTask && !currentTask->commands.empty()) {
        const int command = currentTask->commands.front();
        currentTask->commands.pop_front();
        send(command);
    }
}

void KarvoKN1Device::failCurrentJob(const platform::Error& error) {
    if (currentJob) {
        currentJob->result = std::unexpected(error);
    }
    finishJob(std::unexpected(error));
}

void KarvoKN1Device::resetAvailableKeys() {
    log("[tovo] reset availableKeys");
    // Makes all three keys available for trying again; the key in use stays as it is until a
    // loadKey task picks the next.
    mifareAuth.availableKeys = {MifareKey::default_, MifareKey::applicationDirectory, MifareKey::nfcForum};
}

// Sending and the command timer

std::optional<Data> KarvoKN1Device::writeBlockData() {
    // A requested repeat gives the kept block once more without fetching a new one. After block A,
    // a repeat gives A again and the call after that fetches B. If no block is kept, the request
    // is cleared and the next block is fetched.
    if (repeatWriteBlock_ && lastWriteBlock_) {
        repeatWriteBlock_ = false;
        return lastWriteBlock_;
    }
    repeatWriteBlock_ = false;
    lastWriteBlock_ = nextBlockToWrite();
    return lastWriteBlock_;
}

std::optional<Data> KarvoKN1Device::createCommandData(KN1Command command) {
    KN1CommandBuilder::State state;
    state.mode = mode;
    state.protocol = static_cast<uint8_t>(protocol);
    state.mifareAuthType = mifareAuthType;
    state.currentKey = mifareAuth.currentKey;
    state.lsb = lsb;
    state.lastReceived15693CSN = lastReceived15693CSN;
    state.desfireKeyNumber = desfireKeyNumber;
    state.desfireKey = desfireKey;
    // Passed as a function because fetching has effects: it clears the repeat request and replaces
    // the kept block. Doing that up front would also do it for commands that carry no block.
    state.nextBlockToWrite = [this] { return writeBlockData(); };
    return KN1CommandBuilder::packet(command, state);
}

// Turns a command byte into a packet and waits for its answer. A value outside one byte or one
// that names no known command is ignored without ending the task, so callers must queue KN1Command
// values.
void KarvoKN1Device::send(int code) {
    if (code < 0 || code > 0xFF) {
        return;
    }
    const auto command = kn1Command(code);
    if (!command) {
        return;
    }
    const auto packet = createCommandData(*command);
    if (!packet) {
        if (KN1CommandBuilder::isSent(*command) && currentJob && currentJob->isActive) {
            // The command cannot address what the job needs: nothing goes out
            // and no answer will come.
            endWith(TovoError::deviceInvalidAddressOrLength().error());
        }
        return;
    }
    logLazily([&] { return "[tovo] send " + std::string(tovo::name(*command)) + ": " + packet->hexString(); });
    // The weak pointer alone would be ambiguous: it is empty both for a command sent outside a job
    // and for one whose job is gone. The extra flag tells the two apart when the answer comes.
    const bool forJob = currentJob && currentJob->isActive;
    const std::weak_ptr<Job> job = forJob ? currentJob : nullptr;
    const auto byte = static_cast<uint8_t>(code);
    // The closures hold the device weakly, so a command that waits for its turn or its answer does
    // not keep the device alive.
    std::weak_ptr<Device> weakSelf = weak_from_this();
    LateAnswerWait::sendInTurn(
        lateAnswer_,
        [weakSelf]() -> std::shared_ptr<Transport> {
            auto self = weakSelf.lock();
            return self ? self->transport() : nullptr;
        },
        [weakSelf, packet = *packet, byte](Transport& link) {
            // Done when the command's turn comes and not when send is called, because bytes of an
            // earlier answer may still arrive during the wait. Left at the front, they would be
            // taken for the start of this answer.
            if (auto self = std::static_pointer_cast<KarvoKN1Device>(weakSelf.lock())) {
                self->dropStaleAnswerFront(link);
                self->commandOut_ = true;
            }
            auto request = link.makeRequest(packet, 1, commandTimeout);
            request->answerRule = std::make_shared<KN1AnswerRule>(byte);
            return request;
        },
        [weakSelf, job, forJob](platform::Result<Data> answer) {
            if (auto self = std::static_pointer_cast<KarvoKN1Device>(weakSelf.lock())) {
                self->commandAnswered(job, forJob, std::move(answer));
            }
        },
        commandTimeout);
}

void KarvoKN1Device::commandAnswered(const std::weak_ptr<Job>& job, bool forJob, platform::Result<Data> answer) {
    commandOut_ = false;
    std::shared_ptr<KN1PCSCCommand> pcsc;
    if (answer) {
        // Works on its own buffer because takePackets removes what it cuts; what remains is
        // counted below. If several packets were found, the last one would be kept.
        Data buffer = *answer;
        size_t dropped = 0;
        for (auto& item : KN1UARTFrame::takePackets(buffer, dropped)) {
            if (auto* packet = std::get_if<std::shared_ptr<KN1PCSCCommand>>(&item); packet && *packet) {
                pcsc = std::move(*packet);
            }
        }
        // The rule's answer is one whole packet; bytes of it that no packet
        // took are told, never lost without a word.
        if (const size_t left = dropped + buffer.size(); left > 0) {
            log("[tovo] dropped " + std::to_string(left) + " bytes that begin no frame");
        }
    }
    const auto running = job.lock();
    if (forJob && (!running || running != currentJob || !running->isActive)) {
        // Its job ended meanwhile (a broken packet, the link's end): what the
        // command came to moves nothing on.
        if (pcsc) {
            logLazily([&] { return "[tovo] late answer dropped: " + pcsc->description(); });
        }
        return;
    }
    if (!answer) {
        // A time-out goes its own way because it may have to switch auto-detect on again; other
        // errors just fail the job.
        if (TovoError::is(answer.error(), TovoErrorCode::deviceOperationTimeout)) {
            commandTimedOut();
            return;
        }
        failCurrentJob(answer.error());
        return;
    }
    if (pcsc) {
        process(*pcsc);
    }
}

// Clears an unfinished answer from the front of the receive buffer before a new command goes out.
// Whole packets and card announcements are kept.
void KarvoKN1Device::dropStaleAnswerFront(Transport& link) {
    // After dropped bytes the front is no packet's start.
    if (droppedRun_ > 0) {
        return;
    }
    size_t dropped = 0;
    link.updateReceivedData([&](Data buffer) {
        // A first byte of 0x00 or 0x01 marks the long form, with the command at index 3; any other
        // first byte means the short form, with the command at index 1.
        const bool longForm = !buffer.empty() && buffer[0] <= 0x01;
        const size_t commandAt = longForm ? 3 : 1;
        // The command byte has not arrived yet, so nothing can be told about these bytes and they
        // stay. This test also guards the index below.
        if (buffer.size() <= commandAt) {
            return buffer;
        }
        const size_t length = longForm ? KN1UARTFrame5::packetLength(buffer) : KN1UARTFrame4::packetLength(buffer);
        const uint8_t command = buffer[commandAt];
        // An unfinished announcement is news of a card and not an old answer, so it is left to be
        // completed.
        const bool announcement = command == static_cast<uint8_t>(KN1Command::iso14443Request) ||
                                  command == static_cast<uint8_t>(KN1Command::iso15693Inventory);
        // A whole packet at the front waits for its delivery.
        if (announcement || buffer.size() > length) {
            return buffer;
        }
        // The front packet is still open, so the whole buffer belongs to it. If packetLength gives
        // 7, seven buffered bytes are dropped here while eight would have been kept.
        dropped = buffer.size();
        return Data();
    });
    if (dropped > 0) {
        log("[tovo] dropped " + std::to_string(dropped) + " received bytes of an answer no command awaits");
    }
}

void KarvoKN1Device::commandTimedOut() {
    log("[tovo] command timeout");
    // Both facts are read before finishJob, which ends the job they ask about.
    const bool jobRunning = currentJob && currentJob->isActive;
    const bool settingUp = jobRunning && currentJob->jobId == JobType::readerSetup;
    finishJob(std::unexpected(failure("Command timeout")));
    // Auto-detect was switched off for the job: without it no card is
    // announced again. A failed set-up ends the connection instead.
    if (jobRunning && !settingUp) {
        enableAutodetect();
    }
}

void KarvoKN1Device::disconnect(Completion complete) {
    std::weak_ptr<Device> weakSelf = weak_from_this();
    TagReaderDevice::disconnect([weakSelf, complete = std::move(complete)](platform::Result<void> result) {
        auto self = std::static_pointer_cast<KarvoKN1Device>(weakSelf.lock());
        // A job still running when the link has closed can get no more answers, so it is failed
        // here and its caller is not left waiting. The completion is called even if the device
        // itself is gone by then.
        if (self && self->currentJob && self->currentJob->isActive) {
            self->finishJob(std::unexpected(TovoError::deviceNotConnected().error()));
        }
        if (complete) {
            complete(std::move(result));
        }
    });
}

// Receiving

void KarvoKN1Device::endReceiving() {
    // The count must be back at zero for the next connection: dropStaleAnswerFront does nothing
    // while it is above zero.
    if (droppedRun_ > 0) {
        log("[tovo] dropped " + std::to_string(std::exchange(droppedRun_, 0)) + " bytes that begin no frame");
    }
    Device::endReceiving();
}

void KarvoKN1Device::transportReceiveNewData() {
    if (state() == ConnectionState::disconnected || !transport()) {
        return;
    }
    lateAnswer_->arrived();
    // Every complete packet is cut before any is handled: handling one may
    // send the next command, and the packets of this read come before its
    // answer.
    std::vector<KN1UARTFrame::Arrival> arrived;
    // What takePackets leaves, such as a packet that is still incomplete, goes back into the
    // buffer and waits for the next arrival.
    transport()->updateReceivedData([&](Data buffer) {
        arrived = KN1UARTFrame::takePackets(buffer, droppedRun_);
        return buffer;
    });
    for (const auto& item : arrived) {
        // Checked again for each packet, since handling the one before may have ended the
        // connection.
        if (state() == ConnectionState::disconnected || !transport()) {
            return;
        }
        if (std::holds_alternative<size_t>(item)) {
            // Bytes that fail the check may be the broken answer the job
            // waits for.
            failCurrentJob(TovoError::deviceBadCRC().error());
            continue;
        }
        const auto& pcsc = std::get<std::shared_ptr<KN1PCSCCommand>>(item);
        if (!pcsc) {
            continue;
        }
        // The answers go to their commands: here only a card the module
        // announces while no job runs is news. Anything else answers a
        // command that timed out.
        const bool announcement = pcsc->command == static_cast<uint8_t>(KN1Command::iso14443Request) ||
                                  pcsc->command == static_cast<uint8_t>(KN1Command::iso15693Inventory);
        if (!announcement || (currentJob && currentJob->isActive)) {
            logLazily([&] { return "[tovo] late answer dropped: " + pcsc->description(); });
            continue;
        }
        process(*pcsc);
    }
}

// A success answer carries the command byte itself, a failure its bitwise complement: a command
// 0x20 would fail as 0xDF. Success is tried first, and a packet that it does not accept is then
// tried as a failure.
void KarvoKN1Device::process(const KN1PCSCCommand& pcsc) {
    const uint8_t byte = pcsc.command;
    if (const auto command = kn1Command(byte); command && processSuccess(*command, pcsc)) {
        log("[tovo] processed success response");
        return;
    }
    if (const auto command = kn1Command(byte ^ 0xFF); command && processFailed(*command, pcsc)) {
        log("[tovo] processed failure response");
        return;
    }
    log("[tovo] unknown response code");
}

// Product information

void KarvoKN1Device::parseProductData(const Data& data) {
    // The fixed layout is read up to index 29, so any other length is rejected before a byte is
    // touched. Text fields start at 0, 6 and 12; bytes 20 to 29 are one number each.
    if (data.size() != 30) {
        log("[tovo] parseProductData wrong product data length");
        return;
    }
    const auto text = [&](int64_t from, int64_t length) { return data.subdata(from, length).utf8String(); };
    const auto number = [&](size_t at) { return std::to_string(data[at]); };
    const std::string firmware = text(6, 4);
    const std::string firmwareDate = text(12, 8);
    productData = "productName = " + text(0, 6) + ", firmware = " + firmware + ", firmwareDate = " + firmwareDate +
                  "baudrate = " + number(20) + ", multyDeviceCommunicationAddress = " + number(21) +
                  ", I2CAddress = " + number(22) + "multiCard = " + number(23) +
                  ", , ISO1569AutomaticAFI = " + number(24) + ", ISO15693AutomaticAFIStatus = " + number(25) +
                  "automaticDetectingInterval = " + number(26) + ", automaticDetectingStatus = " + number(27) +
                  "automaticOutputSNR = " + number(28) + ", RFOutputPower = " + number(29);
    firmwareVersion = firmware + firmwareDate;
}

// Card arrival

std::optional<Data> KarvoKN1Device::extractATQA(const Data& data) {
    if (data.size() < 7 || data.size() > 13) {
        log("[tovo] type extractATQA data length is wrong");
        return std::nullopt;
    }
    // The two bytes before the last are the ATQA, and the serial number comes before them. In a
    // 10-byte answer the serial number is bytes 0 to 6 and the ATQA bytes 7 and 8; the limits of 7
    // and 13 therefore allow serial numbers of 4 to 10 bytes.
    Data atqa = data.subdata(static_cast<int64_t>(data.size()) - 3, 2);
    log("[tovo] extractATQA type data correct = " + atqa.hexString());
    return atqa;
}

std::optional<std::string> KarvoKN1Device::extract14443CSN(const Data& data) {
    if (data.size() < 7 || data.size() > 13) {
        log("[tovo] type extractCSN data length is wrong");
        return std::nullopt;
    }
    // Cuts off the same three bytes that extractATQA counts from the end, so the two methods must
    // keep the same layout and limits.
    std::string csn = data.subdata(0, static_cast<int64_t>(data.size()) - 3).hexString();
    log("[tovo] extractCSN type data correct = " + csn);
    return csn;
}

std::optional<std::string> KarvoKN1Device::extract15693CSN(const Data& data) {
    log("[tovo] type extractCSN");
    if (data.size() != 9) {
        log("[tovo] type extractCSN data length is wrong");
        return std::nullopt;
    }
    // The first of the nine bytes is not part of the serial number.
    const Data uid = data.subdata(1, 8);
    const double now = platform::Clock::current()->wallNow() - detail_kn1::kn1ReferenceDateOffset;
    if (lastReceived15693CSN == uid && notDetectThis15693TagAgain) {
        log("[tovo] Please remove tag from reader");
        log("[tovo] currentTime = " + std::to_string(now) +
            ", self.read15693FinishedTimeInterval = " + std::to_string(read15693FinishedTimeInterval));
        // With an accepted arrival at 100 and an interval of 5, an arrival at 103 is ignored. One
        // at 106 lifts the ban but still returns nothing; the card is read at the arrival after
        // that. Ignored arrivals do not move the time.
        if (read15693FinishedTimeInterval < now - iso15693RepeatInterval) {
            log("[tovo] enable this tag again");
            notDetectThis15693TagAgain = false;
            read15693FinishedTimeInterval = 0;
        }
        return std::nullopt;
    }
    // Kept in the order received, because later commands are built from it; just the returned text
    // has its bytes reversed.
    lastReceived15693CSN = uid;
    read15693FinishedTimeInterval = now;
    std::vector<uint8_t> reversed(uid.begin(), uid.end());
    std::reverse(reversed.begin(), reversed.end());
    std::string csn = Data(std::move(reversed)).hexString();
    log("[tovo] CSN: " + csn + ", self.read15693FinishedTimeInterval = " + std::to_string(now));
    return csn;
}

std::shared_ptr<Tag> KarvoKN1Device::tagForATQA(const Data& atqa) {
    const auto classic = [&](std::shared_ptr<TagMifare1k> tag, int blocks) -> std::shared_ptr<Tag> {
        tag->blockLen = 16;
        tag->blockNumber = blocks;
        tag->readBufferOffset = 1;
        tag->writeBufferOffset = 1;
        tag->memory.clear();
        tag->isCardUsesMAD1 = false;
        // The keys tried on the last card say nothing about this one, so the search starts over.
        mifareAuth.resetAll();
        return tag;
    };
    if (atqa == Data{0x04, 0x00}) {
        // 64 blocks of 16 bytes make the 1024 bytes of a 1k card, as 256 blocks make the 4096 of a
        // 4k card below.
        return classic(TagMifare1k::create(self()), 64);
    }
    if (atqa == Data{0x02, 0x00}) {
        return classic(TagMifare4k::create(self()), 256);
    }
    if (atqa == Data{0x44, 0x00}) {
        return KN1TagMifareUltralight::create(self());
    }
    if (atqa == Data{0x44, 0x03}) {
        auto tag = KN1TagDesfire::create(self());
        tag->blockLen = 8;
        tag->readBufferOffset = 1;
        tag->writeBufferOffset = 1;
        return tag;
    }
    // The caller turns this into a tag of unknown type.
    return nullptr;
}

void KarvoKN1Device::announce14443(const Data& data) {
    if (const auto atqa = extractATQA(data)) {
        auto tag = tagForATQA(*atqa);
        // A card without a match still replaces the last one, since jobs choose their commands by
        // the current tag. processCardArrived then stops at the unknown type.
        currentTag = tag ? tag : Tag::create(TagType::unknown, self());
    }
    const auto current = tag();
    if (!current) {
        return;
    }
    if (const auto csn = extract14443CSN(data)) {
        current->setData(*csn);
        current->setDataLabel(ScanDataType::csn);
        // Kept apart from the tag's data, which userdataReadCompleted overwrites with the
        // converted form.
        keepSerialNumber(current, *csn);
    }
    processCardArrived();
}

void KarvoKN1Device::announce15693(const std::optional<Data>& data) {
    auto tag = TagISO15693::create(self());
    currentTag = tag;
    if (!data) {
        return;
    }
    // No serial number comes back for a card that is being ignored, so no event is posted and no
    // read starts for it.
    if (const auto csn = extract15693CSN(*data)) {
        tag->setData(*csn);
        tag->setDataLabel(ScanDataType::csn);
        keepSerialNumber(tag, *csn);
        processCardArrived();
    }
}

void KarvoKN1Device::processCardArrived() {
    const auto current = tag();
    log("[tovo] [TAG]: " + (current ? std::string(tovo::description(current->tagType())) : std::string("nil")));
    if (!current || current->tagType() == TagType::unknown) {
        return;
    }
    // Posted before the formats are looked at, so the detection is told even when both outputs are
    // off and no read follows.
    DeviceManagerDelegate::shared()->postDetected(current->tagType(), shared_from_this());
    if (csnOutputFormat == ScanDataFormat::off && userdataOutputFormat == ScanDataFormat::off) {
        return;
    }
    std::weak_ptr<Device> weakSelf = weak_from_this();
    readUserdata(userdataOutputFormat, 0, userdataLength, [weakSelf](platform::Result<std::shared_ptr<Scan>> result) {
        if (auto device = std::static_pointer_cast<KarvoKN1Device>(weakSelf.lock())) {
            device->userdataReadCompleted(result);
        }
    });
}

void KarvoKN1Device::keepSerialNumber(const std::shared_ptr<Tag>& tag, const std::string& csn) {
    // The tag is held weakly: the serial number is only valid together with this very tag object
    // and must not keep it alive.
    serialNumberTag_ = tag;
    serialNumber_ = csn;
}

std::optional<std::string> KarvoKN1Device::serialNumberOf(const std::shared_ptr<Tag>& tag) const {
    // If another tag object is current, the kept number belongs to a different card, and the tag's
    // own data is used instead.
    if (tag && serialNumberTag_.lock() == tag) {
        return serialNumber_;
    }
    return tag ? tag->data() : std::nullopt;
}

void KarvoKN1Device::userdataReadCompleted(const platform::Result<std::shared_ptr<Scan>>& result) {
    const auto current = tag();
    if (current) {
        const auto serialNumber = serialNumberOf(current);
        if (csnOutputFormat != ScanDataFormat::off && current->data() && serialNumber) {
            // Starts from the kept number and not from the tag's data, so the conversion always
            // works on plain hex. For the format below, 04A1B2 becomes B2A104 before it is
            // converted.
            Data bytes = Data::fromHex(*serialNumber);
            if (nfcDataFormat == NFCDataFormat::pexorNfcFormat) {
                std::vector<uint8_t> reversed(bytes.begin(), bytes.end());
                std::reverse(reversed.begin(), reversed.end());
                bytes = Data(std::move(reversed));
            }
            current->setData(convertedHexTo(bytes.hexString(), csnOutputFormat));
        } else {
            // With the serial number output off, the data set at the card's arrival is removed so
            // that it is not posted.
            current->setData(std::nullopt);
        }
        const bool hasUserdata = current->userdata() && !current->userdata()->empty();
        // A tag with no serial number, user data or NDEF content to show is not posted.
        if (current->data() || hasUserdata || current->ndef()) {
            post(current, false);
        }
    }
    // Independent of the post above: a failed read can still deliver the card's serial number and
    // then report its error.
    if (!result) {
        DeviceManagerDelegate::shared()->postFailure(result.error(), shared_from_this());
    }
}

}  // namespace tovo
