/*
 * Drives a card reader through jobs, each a list of tasks that in turn queue command codes.
 * start(JobType) picks the tasks, start(TaskType) picks the codes, and send() encodes a code when
 * it is called, from the block address, write buffer, keys and secure session kept on the device.
 * commandAnswered() matches an answer to its job, and processR2HTransferCommand() passes it to a
 * handler that continues or ends the job. Frames not taken by a request, such as slot changes,
 * come in through transportReceiveNewData(). One job runs at a time, and finishJob() ends it.
 */
#include "Tovo/Sources/Devices/KarvoKT2Device.hpp"

#include "Kx/CarrowinFoundation/DispatchHelpers.hpp"
#include "Kx/SimpleLogger/InlineDescription.hpp"
#include "Platform/Keychain/Keychain.hpp"
#include "Tovo/Sources/Internal/KT2/KT2AnswerRule.hpp"
#include "Tovo/Sources/Internal/KT2/KT2CommandEncoder.hpp"
#include "Tovo/Sources/Scans/Tag.hpp"
#include "Tovo/Sources/TovoError.hpp"
#include "Tovo/Sources/Util/OptionValue.hpp"
#include "Tovo/Sources/Util/TovoLog.hpp"

namespace tovo {

using platform::Data;
using platform::Value;
using SW = kt2::PCSCResponse::SW1SW2;

namespace karvo_kt2_device_detail {
namespace {

platform::Error kt2JobFailure(std::optional<std::string> text = std::nullopt) {
    return TovoError::deviceJobFailure(TovoError::JobResult::failed, std::move(text)).error();
}

}  // namespace
}  // namespace karvo_kt2_device_detail

namespace detail_kt2 = karvo_kt2_device_detail;

KarvoKT2Device::KarvoKT2Device(std::string deviceName, std::optional<std::string> name,
                               std::shared_ptr<Transport> transport)
    : TagReaderDevice(std::move(deviceName), std::move(name), std::move(transport)) {
    setDeviceType(DeviceType::karvoKT2);
    // The parameter of the same name hides the member function and has been moved from, so this->
    // is needed to reach the stored link.
    if (this->transport()) {
        this->transport()->setReadWriteTimeout(8.0);
    }
}

// Options

Value::Dictionary KarvoKT2Device::options() const {
    auto dictionary = TagReaderDevice::options();
    dictionary["csnOutputFormat"] = Value(static_cast<int64_t>(credentialOutputFormat));
    dictionary["userdataOutputFormat"] = Value(static_cast<int64_t>(userdataOutputFormat));
    dictionary["userdataLength"] = Value(userdataLength);
    dictionary["credentialType"] = Value(static_cast<int64_t>(credentialType));
    dictionary["nfcDataFormat"] = Value(static_cast<int64_t>(nfcDataFormat));
    Value::Array configuration;
    // The position in the array is the parameter's number, which setOptions() relies on when it
    // reads the array back. A parameter missing from the map is written as false, so the array
    // keeps a fixed length.
    for (int raw = 0; raw < kt2::configParameterCount; ++raw) {
        const auto found = contactlessConfiguration.find(static_cast<ConfigParameter>(raw));
        configuration.emplace_back(found != contactlessConfiguration.end() && found->second);
    }
    dictionary["contactlessConfiguration"] = Value(std::move(configuration));
    dictionary["directMode"] = Value(directMode);
    return dictionary;
}

void KarvoKT2Device::setOptions(const Value::Dictionary& options) {
    TagReaderDevice::setOptions(options);
    readCardOutputOptions(options, credentialOutputFormat, userdataOutputFormat, userdataLength, nfcDataFormat);
    if (const auto value = OptionValue::integer(options, "credentialType")) {
        // Values 1 to 4 are taken as they are. Others, such as 0 or 5, fall back to csn instead of
        // making an enum value without a name.
        credentialType = *value >= 1 && *value <= 4 ? static_cast<CredentialType>(*value) : CredentialType::csn;
    }
    if (const auto found = options.find("contactlessConfiguration"); found != options.end()) {
        if (const auto* array = found->second.array()) {
            // The new map replaces the old one whole. With a shorter array the remaining
            // parameters are absent, which options() reports as false and a configuration write
            // sends as disabled. Elements that are not numbers count as false.
            ContactlessConfiguration configuration;
            for (size_t i = 0; i < array->size() && i < static_cast<size_t>(kt2::configParameterCount); ++i) {
                const auto& element = (*array)[i];
                configuration[static_cast<ConfigParameter>(i)] = element.isNumber() && element.asBool().value_or(false);
            }
            contactlessConfiguration = std::move(configuration);
        }
    }
    if (const auto found = options.find("directMode"); found != options.end() && found->second.isNumber()) {
        directMode = found->second.asBool().value_or(false);
    }
}

// Connection and set-up

void KarvoKT2Device::connect(Completion complete) {
    std::weak_ptr<Device> weakSelf = weak_from_this();
    TagReaderDevice::connect([weakSelf, complete = std::move(complete)](platform::Result<void> result) {
        if (auto self = weakSelf.lock()) {
            log("[tovo] [KT2] AFTER: " + kx::InlineDescription::of(Value(self->options())));
        }
        if (complete) {
            complete(std::move(result));
        }
    });
}

void KarvoKT2Device::setup(Completion complete) {
    // A new connection: nothing the old one left unanswered can arrive.
    lateAnswer_->answered();
    std::weak_ptr<Device> weakSelf = weak_from_this();
    // The lambda is mutable so that complete can be moved on to the job; in a const lambda
    // std::move would only copy it.
    carrowin::after(setupDelay, [weakSelf, complete = std::move(complete)]() mutable {
        auto self = std::static_pointer_cast<KarvoKT2Device>(weakSelf.lock());
        if (!self) {
            if (complete) {
                complete(std::unexpected(TovoError::deviceNotConnected().error()));
            }
            return;
        }
        self->runJob(JobType::readerSetup, std::move(complete));
    });
}

// Arms the set-up timeout once and does nothing while one is pending. Each timer gets its own
// number, and its callback acts only if that number is still the current one: if timer 1 is
// cancelled and timer 2 armed, the callback of timer 1 finds 2 and returns.
void KarvoKT2Device::startSetupTimer() {
    if (setupTimer_) {
        return;
    }
    const uint64_t generation = ++timerGeneration_;
    setupTimer_ = generation;
    std::weak_ptr<Device> weakSelf = weak_from_this();
    carrowin::after(setupTimeout, [weakSelf, generation] {
        auto self = std::static_pointer_cast<KarvoKT2Device>(weakSelf.lock());
        if (self && self->setupTimer_ != generation) {
            return;
        }
        log("[tovo] [KT2] Failed device set up");
        if (self) {
            self->finishJob(std::unexpected(TovoError::deviceSetupCommandTimeout().error()));
        }
    });
}

// The scheduled callback still fires. It finds no number here, or a newer one, and leaves the job
// alone.
void KarvoKT2Device::cancelSetupTimer() { setupTimer_.reset(); }

// The timer is cancelled first, on success and failure alike, so that it cannot fire into a job
// started afterwards.
void KarvoKT2Device::finishJob(JobResult result) {
    cancelSetupTimer();
    TagReaderDevice::finishJob(std::move(result));
}

void KarvoKT2Device::disconnect(Completion complete) {
    std::weak_ptr<Device> weakSelf = weak_from_this();
    TagReaderDevice::disconnect([weakSelf, complete = std::move(complete)](platform::Result<void> result) {
        auto self = std::static_pointer_cast<KarvoKT2Device>(weakSelf.lock());
        // A job still active when the link closes gets no more answers, so it is failed here. Its
        // own completion is thus served before the caller's.
        if (self && self->currentJob && self->currentJob->isActive) {
            self->finishJob(std::unexpected(TovoError::deviceNotConnected().error()));
        }
        if (complete) {
            complete(std::move(result));
        }
    });
}

// Contactless configuration

void KarvoKT2Device::readContactlessConfiguration(ConfigurationCompletion complete) {
    if (!isConnected()) {
        complete(std::unexpected(TovoError::deviceNotConnected().error()));
        return;
    }
    // Emptied first, so that the map afterwards holds what this read's answers filled in and
    // nothing from an earlier read.
    contactlessConfiguration.clear();
    std::weak_ptr<Device> weakSelf = weak_from_this();
    start(JobType::readContactlessConfig, [weakSelf, complete = std::move(complete)](JobResult result) {
        if (!result) {
            complete(std::unexpected(result.error()));
            return;
        }
        auto self = std::static_pointer_cast<KarvoKT2Device>(weakSelf.lock());
        // If the device is gone by now the caller gets an empty map, not an error.
        complete(self ? self->contactlessConfiguration : ContactlessConfiguration{});
    });
}

void KarvoKT2Device::write(const ContactlessConfiguration& configuration, Completion complete) {
    if (!isConnected()) {
        complete(std::unexpected(TovoError::deviceNotConnected().error()));
        return;
    }
    // Stored before the job starts, because the write task takes its enable and disable commands
    // from this member and not from an argument.
    contactlessConfiguration = configuration;
    runJob(JobType::writeContactlessConfig, std::move(complete));
}

// Jobs and tasks

void KarvoKT2Device::start(JobType jobType, JobCompletion complete) {
    log("[tovo] [START] job: " + std::string(name(jobType)));
    if (currentJob && currentJob->isActive) {
        const std::string running(name(currentJob->jobId));
        log("[tovo] unable to start new job, because there is another job in process: " + running);
        // The refusal goes straight to the new caller. finishJob() would end the job that is
        // already running.
        complete(std::unexpected(
            detail_kt2::kt2JobFailure("Unable to start new job, because there is another job in process: " + running)));
        return;
    }
    // From here on the job owns the completion, so later failures in this method must go through
    // finishJob().
    currentJob = std::make_shared<Job>(jobType, std::move(complete));
    auto& tasks = currentJob->tasks;
    const auto current = tag();
    const auto tagType = currentTag ? std::optional<TagType>(currentTag->tagType()) : std::nullopt;
    const auto blockTag = tagType && (*tagType == TagType::mifareClassic1k || *tagType == TagType::mifareUltralight ||
                                      *tagType == TagType::mifareUltralightC || *tagType == TagType::ntag216);
    const auto notSupported = [&] {
        finishJob(std::unexpected(TovoError::notSupported("Userdata reading not supported").error()));
    };
    switch (jobType) {
    case JobType::readerSetup:
        // In direct mode the reader needs no set-up: the job succeeds at once, before the timer is
        // armed.
        if (directMode) {
            finishJob(Value());
            return;
        }
        startSetupTimer();
        tasks = {TaskType::loadKey, TaskType::setupKeyboardWedgePACs};
        break;
    case JobType::readUserdata:
    case JobType::readNdef:
    case JobType::writeUserdata:
    case JobType::writeNdef:
    case JobType::writeNdefWithCheck: {
        const bool reading = jobType == JobType::readUserdata || jobType == JobType::readNdef;
        const auto work = reading ? TaskType::getUserdata : TaskType::updateUserdata;
        // Without a current tag the task list stays empty, and the loop at the end of this method
        // fails the job.
        if (!tagType) {
            break;
        }
        if (blockTag) {
            // Block tags have their tag information read before the actual work, while an ISO
            // 15693 tag goes straight to it. Other tag types are refused.
            tasks = {TaskType::getTagInfoDataBlocks, work};
        } else if (*tagType == TagType::iso15693) {
            tasks = {work};
        } else {
            notSupported();
            return;
        }
        // The checked write reads the message back; without this task the
        // check would never run and every write would pass.
        if (jobType == JobType::writeNdefWithCheck) {
            tasks.push_back(TaskType::getUserdata);
        }
        break;
    }
    case JobType::readContactlessConfig: tasks = {TaskType::readContactlessConfig}; break;
    case JobType::writeContactlessConfig:
        // The order matters: the settings are sent, then applied, then the chip restarts. The
        // reset has to be last because starting that task finishes the job.
        tasks = {TaskType::writeContactlessConfig, TaskType::mibApplyChanges, TaskType::resetChip};
        break;
    case JobType::readPacsFromLf: tasks = {TaskType::getPacsLf}; break;
    case JobType::resetChip: tasks = {TaskType::resetChip}; break;
    case JobType::readTagId: tasks = {TaskType::getTagId}; break;
    case JobType::readPacsWWithSecureChannel:
        // The channel must be open before the credential is asked for and is closed after it. The
        // credential is kept in the job's result meanwhile, since the closing command has no value
        // of its own.
        tasks = {TaskType::setSecureChannel, TaskType::getPacsHf, TaskType::terminateSecureChannel};
        break;
    case JobType::lockTag: tasks = {TaskType::lockTag}; break;
    default: break;
    }
    (void)current;
    const auto job = currentJob;
    job->isActive = true;
    // A task that sends nothing hands over to the next one, so that an
    // empty task never leaves the job hanging active.
    while (job == currentJob && job->isActive) {
        // The condition is tested again for each task because starting one can itself finish the
        // job, as a lock without a write buffer does.
        const auto task = job->nextTask();
        if (!task) {
            finishJob(std::unexpected(detail_kt2::kt2JobFailure("Unexpected job stop")));
            return;
        }
        if (start(*task)) {
            return;
        }
    }
}

// Fills the queue of codes for a task and hands the first to send(), at once or after a delay,
// which gives true. False means that nothing was handed over, so the calling loop may try the next
// task.
bool KarvoKT2Device::start(TaskType taskType) {
    log("[tovo] [START] task: " + std::string(name(taskType)));
    if (currentTask && currentTask->isActive) {
        // An active key load gives way to the new task. Another kind of active task blocks it.
        if (currentTask->taskId == TaskType::loadKey) {
            currentTask->commands.clear();
            currentTask->isActive = false;
        } else {
            log("[tovo] unable to start new task, because there is another task in process: " +
                std::string(name(currentTask->taskId)));
            return false;
        }
    }
    currentTask = std::make_shared<Task>(taskType);
    // The queue holds codes and not finished messages. Each one is encoded when send() is called
    // for it, so a command can use what the answers before it changed, such as the key or the
    // state of the secure session.
    auto& commands = currentTask->commands;
    const auto code = [](Command command) { return static_cast<int>(command); };
    const auto current = tag();
    double delay = 0;
    const auto needsAuth = [&](int block) { return current && mifareAuth.isAuthenticationRequired(*current, block); };
    // Takes the write buffer and its start block from the tag and begins at the front of the
    // buffer. With nothing to write it returns false, the queue stays empty and the task is
    // skipped.
    const auto prepareWrite = [&]() -> bool {
        if (!current || !current->writeBuffer) {
            return false;
        }
        writeBuffer = current->writeBuffer;
        writeBufferOffset = 0;
        lsb = current->writeBufferOffset;
        msb = 0;
        return true;
    };
    switch (taskType) {
    case TaskType::loadKeyDelayed:
        // Both tasks send the same command; this one only adds the wait before it.
        delay = loadKeyDelay;
        [[fallthrough]];
    case TaskType::loadKey:
        // The answers to the key loads use up the list of keys, so it is refilled before the first
        // load.
        resetAvailableKeys();
        commands = {code(Command::cardLoadKey)};
        break;
    case TaskType::getTagId: commands = {code(Command::cardGetCSN)}; break;
    case TaskType::getUserdata:
    case TaskType::getTagInfoDataBlocks:
        if (current) {
            lsb = current->readBufferOffset;
            msb = 0;
            // The authentication must come before the read. It is queued only when mifareAuth asks
            // for it on this block, and ntag216 is read without asking.
            if (current->tagType() != TagType::ntag216 && needsAuth(*lsb)) {
                commands.push_back(code(Command::cardAuth));
            }
            commands.push_back(code(Command::readBin));
        }
        break;
    case TaskType::updateUserdata:
        if (prepareWrite()) {
            if (needsAuth(*lsb)) {
                commands.push_back(code(Command::cardAuth));
            }
            commands.push_back(code(Command::updateBin));
        }
        break;
    case TaskType::setMifareAccessBits:
    case TaskType::setMifareKeyA:
        // On MIFARE Classic key A and the access bits share the sector trailer, which is written
        // as one block. The block is therefore read before it is updated.
        if (prepareWrite()) {
            if (needsAuth(*lsb)) {
                commands.push_back(code(Command::cardAuth));
            }
            commands.push_back(code(Command::readBin));
            commands.push_back(code(Command::updateBin));
        }
        break;
    case TaskType::setSecureChannel:
        // The second step needs the reader's answer to the first, which the shared session parses
        // in between.
        commands = {code(Command::secureChannelAuth1), code(Command::secureChannelAuth2)};
        break;
    case TaskType::getPacsHf: commands = {code(Command::secureGetPacs)}; break;
    case TaskType::terminateSecureChannel: commands = {code(Command::secureTerminateChannel)}; break;
    case TaskType::getPacsLf: commands = {code(Command::cardGetPacsForLf)}; break;
    case TaskType::mibApplyChanges: commands = {code(Command::mibApplyChanges)}; break;
    case TaskType::readContactlessConfig:
        for (int raw = 0; raw < kt2::configParameterCount; ++raw) {
            commands.push_back(code(kt2::readStateCommand(static_cast<ConfigParameter>(raw))));
        }
        break;
    case TaskType::writeContactlessConfig:
        for (int raw = 0; raw < kt2::configParameterCount; ++raw) {
            const auto parameter = static_cast<ConfigParameter>(raw);
            const auto found = contactlessConfiguration.find(parameter);
            // A parameter that is not in the map is disabled, so a write sends one command for
            // each parameter and not just for those that were set.
            const bool on = found != contactlessConfiguration.end() && found->second;
            commands.push_back(code(on ? kt2::enableCommand(parameter) : kt2::disableCommand(parameter)));
        }
        break;
    case TaskType::resetChip: commands = {code(Command::mibDeviceReset)}; break;
    case TaskType::lockTag:
        if (current && current->writeBuffer) {
            const auto before = current->writeBuffer;
            current->setLockTagParams();
            writeBuffer = before;
            lsb = static_cast<int>(writeBufferOffset);
            msb = 0;
            commands = {code(Command::updateBin)};
        } else {
            currentTask.reset();
            finishJob(std::unexpected(TovoError::notSupported("Lock command not supported").error()));
            return false;
        }
        break;
    case TaskType::setupKeyboardWedgePACs:
        // The three settings are followed by the command that applies them.
        commands = {code(Command::mib14aRXBaudRate), code(Command::mib14aTXBaudRate), code(Command::mibSeosDataFormat),
                    code(Command::mibApplyChanges)};
        break;
    case TaskType::authenticateSector: break;
    default: log("[tovo] unknown task: " + std::string(name(taskType))); break;
    }
    currentTask->isActive = true;
    // No codes were queued, for example because no tag is present. The task is dropped so that it
    // does not block the next one.
    if (commands.empty()) {
        currentTask->isActive = false;
        currentTask.reset();
        return false;
    }
    const int first = commands.front();
    commands.pop_front();
    // The callback keeps the code and not its bytes, so the command is encoded with the state of
    // the device after the wait.
    if (delay > 0.1) {
        std::weak_ptr<Device> weakSelf = weak_from_this();
        carrowin::after(delay, [weakSelf, first] {
            if (auto self = std::static_pointer_cast<KarvoKT2Device>(weakSelf.lock())) {
                self->send(first);
            }
        });
        return true;
    }
    send(first);
    if (taskType == TaskType::resetChip) {
        // The reader restarts and does not answer.
        finishJob(Value());
    }
    return true;
}

// Restores the full list of three keys and takes one as the current key, so that the next
// cardLoadKey has one to load.
void KarvoKT2Device::resetAvailableKeys() {
    log("[tovo] reset availableKeys");
    mifareAuth.availableKeys = {MifareKey::default_, MifareKey::applicationDirectory, MifareKey::nfcForum};
    if (const auto key = mifareAuth.nextKey()) {
        mifareAuth.currentKey = *key;
    }
}

KarvoKT2Device::SecureSession& KarvoKT2Device::secureSession() {
    // Created on first use, which is when the master key is read from the keychain. The same
    // object then encodes the commands and parses the answers, so the exchange keeps its state
    // between the two authentication steps.
    if (!secureSession_) {
        secureSession_ = std::make_unique<SecureSession>(SecureSession::masterKey(*platform::Keychain::shared()),
                                                         randomSource_);
    }
    return *secureSession_;
}

// Sending

void KarvoKT2Device::send(int code) {
    kt2::KT2CommandEncoder::State state;
    state.lsb = lsb;
    state.msb = msb;
    state.mifareAuth = &mifareAuth;
    const auto current = tag();
    // The state holds a bare pointer, and this local variable keeps the tag alive while the
    // message is encoded.
    state.tag = current.get();
    const auto command = kt2::command(code);
    // Other commands go without a session, so they do not reach for the keychain. The test relies
    // on the secure codes being contiguous, and a new one must lie between these two.
    if (command && code >= static_cast<int>(Command::secureChannelAuth1) &&
        code <= static_cast<int>(Command::secureTerminateChannel)) {
        state.session = &secureSession();
    }
    // Passed as a callback so that a block is taken from the write buffer only if the encoder asks
    // for one. The offset from before that step is kept in lastWriteOffset_.
    state.nextBlockToWrite = [this] {
        lastWriteOffset_ = writeBufferOffset;
        return nextBlockToWrite();
    };
    const auto message = kt2::KT2CommandEncoder::encode(code, state);
    const std::string commandName = command ? std::string(kt2::name(*command)) : std::to_string(code);
    logLazily([&] {
        return "[tovo] [SEND] " + commandName + ", data: " +
               (message ? logQuote(UARTFrame(*message).bytes()) : std::string());
    });
    if (!message) {
        // Nothing can be sent, so no answer will come: the job ends now
        // rather than waiting for one.
        if (currentJob && currentJob->isActive) {
            finishJob(std::unexpected(TovoError::deviceInvalidCommand().error()));
        }
        return;
    }
    UARTFrame frame(*message);
    const Data bytes = frame.bytes();
    // The reader restarts on a reset and does not answer: the request ends
    // once written.
    const bool expectsAnswer = code != static_cast<int>(Command::mibDeviceReset);
    const bool forJob = currentJob && currentJob->isActive;
    // The request must not keep the job alive. forJob is stored beside the pointer because an
    // empty pointer alone cannot tell a command sent outside a job from one whose job is gone.
    const std::weak_ptr<Job> job = forJob ? currentJob : nullptr;
    if (!expectsAnswer) {
        // An answer to the reset would come as an ordinary frame and not through a request, so the
        // job is noted here for processPcscCommand() to compare.
        resetJob_ = job;
    }
    std::weak_ptr<Device> weakSelf = weak_from_this();
    LateAnswerWait::sendInTurn(
        lateAnswer_,
        linkNow(),
        [weakSelf, bytes, code, commandName, job, forJob, expectsAnswer](Transport& link) {
            // This runs when the command's turn comes, which may be after the device or the job
            // has gone, so both are looked up again.
            auto self = std::static_pointer_cast<KarvoKT2Device>(weakSelf.lock());
            const auto waiting = job.lock();
            if (self && forJob && (!waiting || self->currentJob != waiting || !waiting->isActive)) {
                // A job's command is not sent once its job has ended while it
                // waited its turn: the link ends a request without bytes at
                // once.
                log("[tovo] [KT2] its job ended, not sent: " + commandName);
                return link.makeRequest(Data(), 1, std::nullopt);
            }
            if (self && !self->directMode) {
                // Done right before the request is made: a frame already begun at this point
                // cannot be the answer to a command not yet written. In direct mode the bytes are
                // not cut into frames, so they are left alone.
                self->dropStaleAnswerFront(link);
            }
            auto request = link.makeRequest(bytes, 1, std::nullopt);
            if (expectsAnswer) {
                request->answerRule = std::make_shared<kt2::KT2AnswerRule>(code);
            }
            return request;
        },
        [weakSelf, job, forJob, expectsAnswer](platform::Result<Data> answer) {
            auto self = std::static_pointer_cast<KarvoKT2Device>(weakSelf.lock());
            if (self && expectsAnswer) {
                self->commandAnswered(job, forJob, std::move(answer));
            }
        });
}

// Decides whether an answer counts. An answer to a job's command counts while that same job is
// active, and an answer to a command outside a job counts while no job is active. Others are
// logged and dropped.
void KarvoKT2Device::commandAnswered(const std::weak_ptr<Job>& job, bool forJob, platform::Result<Data> answer) {
    std::optional<PCSCCommand> message;
    if (answer) {
        // The frame is cut from a copy, so answer->size() still gives the full length for the log
        // lines below. A frame that fails and one that is incomplete both leave message empty.
        Data bytes = *answer;
        if (auto cut = UARTFrame::create(bytes); cut && *cut) {
            message = (*cut)->pcsc;
        }
    }
    if (answer && !message) {
        log("[tovo] [KT2] dropped " + std::to_string(answer->size()) + " bytes of an answer that holds no message");
    }
    // While a job runs, only its own commands' answers count: the answer to
    // the card handling's power-on would otherwise move the job on, and that
    // of a job that ended would move the next one.
    const auto waiting = job.lock();
    const bool jobRunning = currentJob && currentJob->isActive;
    // If job A ends and job B starts before A's answer comes, the remembered job is no longer
    // currentJob, and B does not advance on A's answer.
    if (forJob ? (!waiting || waiting != currentJob || !waiting->isActive) : jobRunning) {
        if (message) {
            processR2HTransferCommand(*message, false, answer->size());
        }
        return;
    }
    if (!answer) {
        // A failure outside a job has nobody to report to. Within a job it ends the job with the
        // link's own error, a timeout included.
        if (!forJob) {
            return;
        }
        if (TovoError::is(answer.error(), TovoErrorCode::deviceOperationTimeout)) {
            log("[tovo] [KT2] no answer to the last command");
        }
        finishJob(std::unexpected(answer.error()));
        return;
    }
    if (!message) {
        return;
    }
    logLazily([&] {
        return "[tovo] pcsc: type " + std::to_string(static_cast<int>(message->command)) + ", seq " +
               std::to_string(message->seq) + ", data: " + logQuoteHex(message->instruction());
    });
    log("[tovo] type MSG_TYPE_R2H_DATA_BLOCK detected");
    processR2HTransferCommand(*message);
}

// Throws away the beginning of an old answer left in the link's buffer, which would otherwise run
// together with the answer to the next command. Slot changes are spared because the reader sends
// them unasked.
void KarvoKT2Device::dropStaleAnswerFront(Transport& link) {
    // Where the message type lies in an unstuffed frame.
    constexpr size_t typeAt = 2;
    size_t dropped = 0;
    link.searchReceivedData(frameSearcher, [&](Data buffer, size_t& searched) {
        const auto start = std::find(buffer.begin(), buffer.end(), UARTFrame::flag);
        // Only a frame begun and not ended: whole frames wait for their
        // delivery.
        if (start == buffer.end() || std::find(start + 1, buffer.end(), UARTFrame::flag) != buffer.end()) {
            return buffer;
        }
        const Data front = UARTFrame::unstuff(Data(std::vector<uint8_t>(start, buffer.end())));
        // With two bytes or fewer the type has not arrived yet, so the bytes stay: they may be the
        // start of a slot change.
        if (front.size() <= typeAt || kt2::messageFromByte(front[typeAt]) == Message::slotChanged) {
            return buffer;
        }
        dropped = buffer.size();
        // The buffer is emptied, so the remembered start flag and the count of searched bytes must
        // be reset with it. Otherwise the next search would skip new bytes.
        frameSearch_ = {};
        searched = 0;
        return Data();
    });
    if (dropped > 0) {
        log("[tovo] [KT2] dropped " + std::to_string(dropped) + " received bytes of an answer no command awaits");
    }
}

// Receiving

void KarvoKT2Device::transportReceiveNewData() {
    if (!transport() || state() == ConnectionState::disconnected || transport()->receivedDataSize() == 0) {
        return;
    }
    lateAnswer_->arrived();
    if (directMode) {
        processDirectMode();
        return;
    }
    // Every complete frame of this arrival is handled now: the next command
    // may be written, and answered, before another arrival is announced. The
    // frames are cut in one walk, each byte searched once.
    for (;;) {
        kt2::UARTFrameCuts cuts;
        transport()->searchReceivedData(frameSearcher, [&](Data buffer, size_t& searched) {
            // The start flag found before still stands while the count is
            // the one this search left: any other change of the buffer
            // resets it.
            if (searched != frameSearch_.searched) {
                frameSearch_ = {searched, std::nullopt};
            }
            cuts = UARTFrame::createAll(buffer, frameSearch_);
            searched = frameSearch_.searched;
            return buffer;
        });
        // The search callback only cuts and hands the buffer back. Logging and handling come after
        // it has returned, since handling a frame can send a command that works on the same link.
        if (cuts.dropped > 0) {
            log("[tovo] [KT2] dropped " + std::to_string(cuts.dropped) + " bytes that begin no frame");
        }
        for (size_t index = 0; index < cuts.frames.size(); ++index) {
            auto& cut = cuts.frames[index];
            const size_t length = cuts.lengths[index];
            if (!cut) {
                log("[tovo] [KT2] dropped " + std::to_string(length) + " bytes of a frame that failed: " +
                    cut.error().message());
                auto error = cut.error();
                // An error that is not one of TovoError's own is wrapped as a bad response, so
                // callers see a single family of errors.
                if (!TovoError::from(error)) {
                    error = TovoError::deviceBadResponse(error.message()).error();
                }
                // The failure is stored as the job's result too, replacing a value an earlier
                // command may have left there. The remaining frames of this round are still
                // handled.
                if (currentJob) {
                    currentJob->result = std::unexpected(error);
                }
                finishJob(std::unexpected(error));
                continue;
            }
            processPcscCommand(cut->pcsc, length);
            // Handling a frame can end the connection, and the next round would then use a link
            // that is gone.
            if (!transport()) {
                return;
            }
        }
        // A round that cut no frame, or that stopped as too short, ends the loop. The rest waits
        // in the buffer for the next arrival, once its size has been bounded.
        if (cuts.frames.empty() || cuts.stop == "too short") {
            log("[tovo] " + std::string(cuts.stop));
            dropOldestReceivedBytes();
            return;
        }
    }
}

// Bounds the bytes kept while a frame is incomplete, and moves the remembered search position
// along with the cut.
void KarvoKT2Device::dropOldestReceivedBytes() {
    std::optional<std::string> overflow;
    transport()->searchReceivedData(frameSearcher, [&](Data buffer, size_t& searched) {
        const size_t before = buffer.size();
        overflow = frameBufferBound_.cut(buffer);
        // The oldest bytes went: the search goes on from the same byte.
        const size_t dropped = before - buffer.size();
        if (searched != frameSearch_.searched) {
            frameSearch_ = {searched, std::nullopt};
        }
        // Positions count from the front, so they shrink by what was cut. With 100 bytes searched,
        // a flag at 90 and 40 bytes dropped, they become 60 and 50; with 95 dropped, 5 searched
        // bytes remain and the flag is forgotten.
        frameSearch_.searched -= std::min(frameSearch_.searched, dropped);
        if (frameSearch_.start && *frameSearch_.start < dropped) {
            // The bytes kept of those searched hold no flag at all.
            frameSearch_.start.reset();
        } else if (frameSearch_.start) {
            *frameSearch_.start -= dropped;
        }
        searched = frameSearch_.searched;
        return buffer;
    });
    if (overflow) {
        log(*overflow);
    }
}

// A run of cuts the link's end ends is told with what its later cuts dropped.
void KarvoKT2Device::endReceiving() {
    if (auto line = frameBufferBound_.endCuts()) {
        log(*line);
    }
    Device::endReceiving();
}

void KarvoKT2Device::processPcscCommand(const PCSCCommand& message, size_t length) {
    logLazily([&] {
        return "[tovo] pcsc: type " + std::to_string(static_cast<int>(message.command)) + ", seq " +
               std::to_string(message.seq) + ", data: " + logQuoteHex(message.instruction());
    });
    // Handles a frame that came outside a request. Slot changes and data blocks are acted on, and
    // the other types are only logged.
    switch (message.command) {
    case Message::slotChanged:
        log("[tovo] type MSG_TYPE_T2H_SLOT_CHANGE_MSG detected");
        processSlotChangedCommand(message);
        break;
    case Message::dataBlock: {
        log("[tovo] type MSG_TYPE_R2H_DATA_BLOCK detected");
        const auto waiting = resetJob_.lock();
        // Ordinary answers are delivered through their requests, so a data block here counts as
        // awaited only if it answers a reset and the job that sent it is still the active one.
        // Others are logged and dropped.
        processR2HTransferCommand(message,
                                  message.seq == static_cast<int>(Command::mibDeviceReset) && waiting &&
                                      waiting == currentJob && waiting->isActive,
                                  length);
        break;
    }
    case Message::slotStatus: log("[tovo] type MSG_TYPE_R2H_SLOT_STATUS detected"); break;
    case Message::cardPowerOn: log("[tovo] type MSG_TYPE_H2R_CARD_POWER_ON detected"); break;
    case Message::cardPowerOff: log("[tovo] type MSG_TYPE_H2R_CARD_POWER_OFF detected"); break;
    case Message::getReaderStatus: log("[tovo] type MSG_TYPE_H2R_GET_READER_STATUS detected"); break;
    case Message::transferBlock: log("[tovo] type MSG_TYPE_H2R_TRANSFER_BLOCK detected"); break;
    case Message::apiQ9K4: log("[tovo] type MSG_TYPE_Q9K4_API detected"); break;
    case Message::unknown: log("[tovo] unknown message type received"); break;
    }
}

// Finds the command an answer belongs to by its sequence number, which carries the command code,
// and passes it to that command's handler. The length is used only for the log.
void KarvoKT2Device::processR2HTransferCommand(const PCSCCommand& message, bool awaited, size_t length) {
    const auto command = kt2::command(message.seq);
    if (!command) {
        log("[tovo] unknown seq (" + std::to_string(message.seq) + " in pcsc");
        return;
    }
    const auto response = PCSCResponse::make(message.instruction());
    log("[tovo] [RESPONSE] cmd:" + std::string(kt2::name(*command)) + ", sw1sw2=" +
        std::string(PCSCResponse::name(response ? response->sw1sw2 : SW::unknown)));
    if (!awaited) {
        log("[tovo] [KT2] no command awaits this answer, dropped: " + std::string(kt2::name(*command)) + " (" +
            std::to_string(length) + " bytes)");
        return;
    }
    if (*command == Command::mibDeviceReset) {
        // One reset accepts one answer: a second would no longer be awaited.
        resetJob_.reset();
    }
    const auto proceed = [](const Data&) -> std::variant<std::monostate, bool, Data> { return true; };
    switch (*command) {
    case Command::cardPowerOn: processResponseForPowerOn(); return;
    case Command::cardPowerOff: processResponseForCommand(*command, response, true, nullptr); return;
    case Command::cardGetCSN:
        processResponseForCommand(*command, response, true, [this](const Data& data) -> std::variant<std::monostate, bool, Data> {
            // The ID goes to the current tag if there is one, and the same bytes are returned as
            // the value the job finishes with if nothing is left to do.
            if (currentTag) {
                currentTag->setTagID(data);
            }
            return data;
        });
        return;
    case Command::cardATR: processResponseForATR(response); return;
    case Command::cardLoadKey: processResponseForLoadKey(response); return;
    case Command::cardAuth:
    case Command::cardAuthRepeat: processResponseForAuth(response); return;
    case Command::readBin:
    case Command::ntagRead: processResponseForReadBin(response); return;
    case Command::updateBin: processResponseForUpdateBin(response); return;
    case Command::cardGetPacsForLf:
        processResponseForCommand(*command, response, true, [this](const Data& data) -> std::variant<std::monostate, bool, Data> {
            if (currentJob) {
                // Stored in the job as well as returned, because a returned value counts only if
                // this command is the last one.
                currentJob->result = JobResult(Value(data));
            }
            return data;
        });
        return;
    case Command::samGetVerInfo:
    case Command::mibGetFirmwareVer:
        processResponseForCommand(*command, response, true, [](const Data& data) -> std::variant<std::monostate, bool, Data> {
            log("[tovo] data: " + std::to_string(data.size()) + " bytes");
            return true;
        });
        return;
    case Command::mibDeviceReset: processResponseForDeviceReset(response); return;
    case Command::secureChannelAuth1:
        processResponseForCommand(*command, response, true, [this](const Data& data) -> std::variant<std::monostate, bool, Data> {
            return secureSession().parseAuthentication1CommandResponse(data);
        });
        return;
    case Command::secureChannelAuth2:
        processResponseForCommand(*command, response, true, [this](const Data& data) -> std::variant<std::monostate, bool, Data> {
            return secureSession().parseAuthentication2CommandResponse(data);
        });
        return;
    case Command::secureGetPacs:
        processResponseForCommand(*command, response, true, [this](const Data& data) -> std::variant<std::monostate, bool, Data> {
            const auto plain = secureSession().unwrapResponse(data);
            // Only good content is stored: a refused answer must fail the
            // job, not finish it with an empty success.
            if (plain && currentJob) {
                currentJob->result = JobResult(Value(*plain));
            }
            if (plain) {
                return *plain;
            }
            return false;
        });
        return;
    case Command::secureTerminateChannel: processResponseForCommand(*command, response, true, nullptr); return;
    default: break;
    }
    const int raw = static_cast<int>(*command);
    const int firstRead = static_cast<int>(Command::mibReadStateISO14443A);
    if (raw >= firstRead && raw <= static_cast<int>(Command::mibReadStatePIVApplication)) {
        processResponseForCommand(*command, response, false, [this, raw, firstRead](const Data& data) -> std::variant<std::monostate, bool, Data> {
            // The read commands follow the order of the parameters, so the distance from the first
            // one gives the parameter: the third read code has index 2.
            const int index = raw - firstRead;
            if (index < kt2::configParameterCount && !data.empty()) {
                const auto parameter = static_cast<ConfigParameter>(index);
                // The last byte of the answer carries the state, so data ending in 00 means off
                // and any other ending means on.
                const bool on = data[data.size() - 1] != 0;
                contactlessConfiguration[parameter] = on;
                log("[tovo] " + std::string(kt2::description(parameter)) + ": " + (on ? "true" : "false"));
            }
            return true;
        });
        return;
    }
    (void)proceed;
    // Commands without a case of their own end up here. They need no card, and their status alone
    // decides.
    processResponseForCommand(*command, response, false, nullptr);
}

// The value is used only when continueJob() finds nothing left to do. In the middle of a job it is
// dropped, so a result that must last belongs in currentJob->result.
void KarvoKT2Device::continueOrFinish(Value value) {
    if (!continueJob()) {
        finishJob(std::move(value));
    }
}

// Common path for answers: it checks the card, then the status, then lets processData judge the
// content. From processData, true goes on without a value, bytes go on with that value, and false
// or an empty variant fails the job. With a null processData a good status is enough.
void KarvoKT2Device::processResponseForCommand(Command cmd, const std::optional<PCSCResponse>& response,
                                               bool tagRequired, const ProcessData& processData) {
    if (!response) {
        return;
    }
    const std::string commandName(kt2::name(cmd));
    // Checked before the status, so an answer that comes after the card has left ends the job as
    // cardRemoved even if the command itself succeeded.
    if (tagRequired && !isTagPresented) {
        log("[tovo] ignore response due to card is not present");
        finishJob(std::unexpected(TovoError::deviceJobFailure(TovoError::JobResult::cardRemoved, std::nullopt).error()));
        return;
    }
    if (response->sw1sw2 != SW::success) {
        const std::string status(PCSCResponse::name(response->sw1sw2));
        log("[tovo] Cmd: " + commandName + " failed, sw1sw2 = " + status);
        finishJob(std::unexpected(detail_kt2::kt2JobFailure(status)));
        return;
    }
    if (processData && response->data) {
        const auto outcome = processData(*response->data);
        if (const auto* flag = std::get_if<bool>(&outcome); flag && *flag) {
            log("[tovo] Cmd: " + commandName + " response parsing is OK");
            continueOrFinish();
        } else if (const auto* bytes = std::get_if<Data>(&outcome)) {
            log("[tovo] Cmd: " + commandName + " response parsing is OK: data = " + bytes->hexString());
            continueOrFinish(Value(*bytes));
        } else {
            log("[tovo] Cmd: " + commandName + " response parsing is failed");
            // A stored outcome must not turn this failure into a success.
            if (currentJob) {
                currentJob->result.reset();
            }
            finishJob(std::unexpected(detail_kt2::kt2JobFailure()));
        }
        return;
    }
    log("[tovo] Cmd: " + commandName + " finishes successful");
    continueOrFinish();
}

void KarvoKT2Device::processResponseForDeviceReset(const std::optional<PCSCResponse>& response) {
    const bool ok = response && response->sw1sw2 == SW::success;
    log(std::string("[tovo] reset successful: ") + (ok ? "true" : "false"));
    // The status is only logged: the job goes on whether or not the reset reported success.
    continueOrFinish();
}

// Loads the keys one after another, each answer triggering the next load directly and not through
// the task's queue. With three keys, the first two successful answers each send another load, and
// the third finds no key left and lets the job go on.
void KarvoKT2Device::processResponseForLoadKey(const std::optional<PCSCResponse>& response) {
    if (currentTask) {
        // The task is released at the first answer, so a new task can start while the remaining
        // keys are being loaded.
        currentTask->commands.clear();
        currentTask->isActive = false;
    }
    if (!response) {
        return;
    }
    if (response->sw1sw2 != SW::success) {
        // The list is partly used up by now and is refilled, so that a later attempt begins with
        // all three keys again.
        resetAvailableKeys();
        finishJob(std::unexpected(detail_kt2::kt2JobFailure(std::string(PCSCResponse::name(response->sw1sw2)))));
        return;
    }
    log("[tovo] key loaded successfully");
    if (const auto key = mifareAuth.nextKey()) {
        log("[tovo] load next key");
        mifareAuth.currentKey = *key;
        send(static_cast<int>(Command::cardLoadKey));
        return;
    }
    log("[tovo] no more key to load");
    resetAvailableKeys();
    continueOrFinish();
}

// Adds commands behind those already queued and sends the one at the front. If readBin is still
// waiting and cardAuth is added, readBin goes out first and cardAuth stays queued.
void KarvoKT2Device::queueAndSend(std::initializer_list<Command> commands) {
    if (!currentTask) {
        return;
    }
    for (const auto command : commands) {
        currentTask->commands.push_back(static_cast<int>(command));
    }
    // The front of an empty queue must not be read, so a caller has to pass at least one command
    // unless some are already waiting.
    const int first = currentTask->commands.front();
    // Removed before sending, because send() can finish the job at once when the command cannot be
    // encoded.
    currentTask->commands.pop_front();
    send(first);
}

}  // namespace tovo
