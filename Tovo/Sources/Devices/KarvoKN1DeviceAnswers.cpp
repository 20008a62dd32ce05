// The KN1 driver's answer handling: each answer of the module either sends
// the next command, moves the job on, or ends it; the block loops, the key
// walk of MIFARE Classic cards, the tag-information step and the DESFire
// steps live here.

#include "Tovo/Sources/Devices/KarvoKN1Device.hpp"

#include "Tovo/Sources/Internal/KN1/KN1TagDesfire.hpp"
#include "Tovo/Sources/Scans/Tag.hpp"
#include "Tovo/Sources/Util/TovoLog.hpp"

#include <algorithm>

namespace tovo {

using platform::Data;
using platform::Value;

namespace karvo_kn1_device_answers_detail {
namespace {

// For the jobs listed here handleTagInfoData() checks that the tag can be written, and that it
// took the data, before the next task starts. A job that is not listed goes on to the read branch
// there.
bool kn1IsWriting(TagReaderDevice::JobType job) {
    using J = TagReaderDevice::JobType;
    return job == J::writeUserdata || job == J::writeNdef || job == J::writeNdefWithCheck;
}

// Decides what a failed block command means: on a Classic card of either size it starts the key
// walk, on other tags it goes to failedRead(). A null tag gives false.
bool kn1IsClassic(const std::shared_ptr<Tag>& tag) {
    return tag && (tag->tagType() == TagType::mifareClassic1k || tag->tagType() == TagType::mifareClassic4k);
}

}  // namespace
}  // namespace karvo_kn1_device_answers_detail

namespace detail_kn1_answers = karvo_kn1_device_answers_detail;

// Returns true when the answer was used up here, also when that ended the job. It returns false
// when the answer does not fit the state: an unlisted command, no current tag, or a tag of the
// wrong type for the command. The step functions below use the tag without a null check of their
// own, so the checks in these cases must stay in front of them.
bool KarvoKN1Device::processSuccess(KN1Command cmd, const KN1PCSCCommand& pcsc) {
    using C = KN1Command;
    log("[tovo] Command " + std::string(tovo::name(cmd)) + " detected");
    const auto current = tag();
    const bool jobActive = currentJob && currentJob->isActive;
    switch (cmd) {
    case C::workingMode:
        // When continueJob() finds nothing left to do, setting the mode was the whole job, and it
        // ends with an empty value.
        if (!continueJob()) {
            finishJob(Value());
        }
        return true;
    case C::readProdInfo:
        parseProductData(pcsc.data.value_or(Data()));
        continueOrFinish();
        return true;
    case C::setAutomaticDetectAndOutputSNR:
    case C::iso15693ResetToReady:
    case C::requestEMVPBOC: continueOrFinish(); return true;
    case C::downloadMifareKeyIntoModule:
        // The answer to one key load sends the next, so the keys go out one at a time. Once
        // nextKey() has none left, the walk is reset, because reading and writing go through the
        // same list again to authenticate.
        if (const auto key = mifareAuth.nextKey()) {
            log("[tovo] load next key");
            mifareAuth.currentKey = *key;
            send(static_cast<int>(C::downloadMifareKeyIntoModule));
        } else {
            log("[tovo] no key to load");
            resetAvailableKeys();
            continueOrFinish();
        }
        return true;
    case C::iso14443Request:
        // In a running job this request is one of its own steps, as in the key walk, where it
        // comes before the repeated block command. Announcing the card then would report it a
        // second time; only a request outside a job finds a new card.
        if (jobActive) {
            continueOrFinish();
        } else {
            announce14443(pcsc.data.value_or(Data()));
        }
        return true;
    case C::iso15693Inventory:
        if (jobActive) {
            continueOrFinish();
        } else {
            announce15693(pcsc.data);
        }
        return true;
    case C::mifareBlockRead:
    case C::mifareMultiblockRead:
    case C::mifareUltralightBlockRead:
        if (!current) {
            return false;
        }
        readStep(cmd, pcsc);
        return true;
    case C::iso15693ReadBlocks:
        if (!current || current->tagType() != TagType::iso15693) {
            return false;
        }
        readStep(cmd, pcsc);
        return true;
    case C::mifareBlockWrite:
    case C::mifareUltralightBlockWrite:
    case C::mifareMultiblockWrite:
        if (!current) {
            return false;
        }
        writeStep(cmd);
        return true;
    case C::iso15693WriteBlock:
        if (!current) {
            return false;
        }
        iso15693WriteStep();
        return true;
    case C::desfireSelectApp:
    case C::desfireAuth:
    case C::desfireReadData:
    case C::desfireReadRecord:
        if (!current || current->tagType() != TagType::mifareDesfire) {
            return false;
        }
        return desfireStep(cmd, pcsc);
    default: return false;
    }
}

// Failures end the job, with two exceptions: a Classic block command may only have used the wrong
// key and is tried again, and a read that broke off midway may still give its data. As in
// processSuccess(), false means that the answer was not handled.
bool KarvoKN1Device::processFailed(KN1Command cmd, const KN1PCSCCommand&) {
    using C = KN1Command;
    log("[tovo] Failed command " + std::string(tovo::name(cmd)) + " detected");
    const std::string text = std::string(tovo::name(cmd)) + " failed";
    const auto current = tag();
    switch (cmd) {
    case C::workingMode:
    case C::readProdInfo:
    case C::setAutomaticDetectAndOutputSNR:
    case C::mifareMultiblockWrite:
    case C::iso14443Request:
    case C::iso15693Inventory:
    case C::iso15693WriteBlock:
    case C::iso15693ResetToReady:
    case C::mifareUltralightBlockWrite:
    case C::desfireReadRecord:
    case C::desfireSelectApp:
    case C::desfireAuth:
    case C::desfireReadData:
    case C::requestEMVPBOC: endWith(failure(text)); return true;
    case C::downloadMifareKeyIntoModule:
        finishJob(std::unexpected(failure(text)));
        // The load may have stopped in the middle of the key list, so the list is put back to its
        // start for the next user of it.
        resetAvailableKeys();
        return true;
    case C::contactlessProtocol: finishJob(std::unexpected(failure(text))); return true;
    case C::mifareBlockRead:
    case C::mifareBlockWrite:
        if (!current) {
            return false;
        }
        if (detail_kn1_answers::kn1IsClassic(current)) {
            handleMifareClassicReadWriteFailed();
            return true;
        }
        failedRead(cmd);
        return true;
    case C::mifareMultiblockRead:
    case C::iso15693ReadBlocks:
    case C::mifareUltralightBlockRead:
        // Tag information is taken whole or not at all: a failure ends the task even when some
        // blocks have arrived. For user data failedRead() keeps what there is.
        if (currentTask && currentTask->taskId == TaskType::getTagInfoDataBlocks) {
            handleTagInfoData(TovoError::JobResult::failed);
            return true;
        }
        failedRead(cmd);
        return true;
    default: return false;
    }
}

// Turns a read that broke off into a success when the tag's buffer holds anything. If three blocks
// of 4 bytes arrived and the fourth was refused, the job gets those 12 bytes; if the first was
// refused, the buffer is empty and the job ends with an error.
void KarvoKN1Device::failedRead(KN1Command cmd) {
    const auto current = tag();
    const Data read = current ? current->readBufferContents() : Data();
    if (read.empty()) {
        endWith(failure(std::string(tovo::name(cmd)) + " failed"));
        return;
    }
    // What was read before the failure is the outcome.
    if (currentJob) {
        currentJob->result = JobResult(Value(read));
    }
    handleReadFinished();
}

// Reading and writing user memory

void KarvoKN1Device::addCmdToStartReadUserData() {
    // Only queues the first command of the read; its answer reaches readStep(), which queues the
    // others. For a tag type without a read command nothing is queued and an error is left in the
    // job's result, where startNextTaskOrEnd() looks for it.
    log("[tovo] startReadTag");
    const auto current = tag();
    if (!current) {
        return;
    }
    // lsb is the block number that the whole loop works on: readStep() takes it as the block just
    // answered and moves it on.
    lsb = current->readBufferOffset;
    msb = 0;
    switch (current->tagType()) {
    case TagType::iso15693: addCmd(KN1Command::iso15693ReadBlocks); break;
    case TagType::mifareClassic1k:
        // The walk begins with the first key in the list. The others are tried only after a
        // failure, in handleMifareClassicReadWriteFailed().
        resetAvailableKeys();
        if (const auto key = mifareAuth.nextKey()) {
            mifareAuth.currentKey = *key;
        }
        addCmd(KN1Command::mifareBlockRead);
        break;
    case TagType::mifareUltralight:
    case TagType::ntag216: addCmd(KN1Command::mifareUltralightBlockRead); break;
    default:
        if (currentJob) {
            currentJob->result = std::unexpected(TovoError::notSupported("Read User Data not supported on this tag").error());
        }
        break;
    }
}

// The counterpart of the read start: it queues the first write only, and writeStep() or
// iso15693WriteStep() carries on from each answer. The driver works on its own copy of the tag's
// write buffer, with an offset that must go back to 0 for each new write.
void KarvoKN1Device::addCmdToStartWriteUserData() {
    log("[tovo] startWriteTag");
    const auto current = tag();
    if (!current) {
        return;
    }
    writeBufferOffset = 0;
    writeBuffer = current->writeBuffer;
    // A repeat left pending by an earlier write must not carry over, or this write would begin
    // with the old block's data.
    lastWriteBlock_.reset();
    repeatWriteBlock_ = false;
    lsb = current->writeBufferOffset;
    msb = 0;
    switch (current->tagType()) {
    case TagType::iso15693: addCmd(KN1Command::iso15693WriteBlock); break;
    case TagType::mifareClassic1k:
        resetAvailableKeys();
        if (const auto key = mifareAuth.nextKey()) {
            mifareAuth.currentKey = *key;
        }
        addCmd(KN1Command::mifareBlockWrite);
        break;
    case TagType::mifareUltralight:
    case TagType::ntag216: addCmd(KN1Command::mifareUltralightBlockWrite); break;
    default:
        if (currentJob) {
            currentJob->result =
                std::unexpected(TovoError::notSupported("Write User Data not supported on this tag").error());
        }
        break;
    }
}

// One turn of the read loop: store the answer under the block it was asked for, ask the tag which
// block follows, then send the same command for that one. After block 4 with 5 as the next, lsb
// becomes 5 and the command is queued again; with no next block the read is finished. The caller
// has checked that there is a tag.
void KarvoKN1Device::readStep(KN1Command cmd, const KN1PCSCCommand& pcsc) {
    const auto current = tag();
    const int block = lsb;
    // This block was read, so the next one starts with key A again, even if this one opened only
    // with key B.
    if (cmd == KN1Command::mifareBlockRead) {
        mifareAuthType = AuthKeyType::mifareKeyA;
    }
    if (pcsc.data) {
        current->appendData(*pcsc.data, block);
        logLazily([&] {
            return "[tovo] data block " + std::to_string(block) + " received: " +
                   (cmd == KN1Command::iso15693ReadBlocks ? pcsc.data->readableString() : pcsc.data->hexString());
        });
    }
    const auto next = current->getNextUserMemoryBlock(block);
    if (!next) {
        handleReadFinished();
        return;
    }
    lsb = *next;
    log("[tovo] next block " + std::to_string(lsb));
    // Each sector of a Classic card has its own keys, so the next block may need one that this
    // walk has already passed. Without the reset nextKey() would go on from the middle of the
    // list.
    if (cmd == KN1Command::mifareBlockRead) {
        resetAvailableKeys();
    }
    // The multiblock read is not repeated from here; only what the task already has in its queue
    // is sent.
    if (cmd != KN1Command::mifareMultiblockRead) {
        addCmd(cmd);
    }
    sendNextQueuedCommand();
}

// Called after a block was written, with lsb still naming that block. The loop ends when the
// buffer is used up or the tag names no further block, whichever comes first.
void KarvoKN1Device::writeStep(KN1Command cmd) {
    const auto current = tag();
    const auto next = hasDataToWrite() ? current->getNextUserMemoryBlockToWrite(lsb) : std::nullopt;
    if (!next) {
        log("[tovo] All user data was written successfully");
        handleWriteFinished();
        return;
    }
    lsb = *next;
    log("[tovo] next block to write " + std::to_string(lsb));
    addCmd(cmd);
    sendNextQueuedCommand();
}

// The same loop as writeStep(), but the next block comes from getNextUserMemoryBlock(), the lookup
// that reading uses, instead of the one for writing.
void KarvoKN1Device::iso15693WriteStep() {
    const auto current = tag();
    const auto next = hasDataToWrite() ? current->getNextUserMemoryBlock(lsb) : std::nullopt;
    if (!next) {
        handleWriteFinished();
        return;
    }
    lsb = *next;
    log("[tovo] next block to write " + std::to_string(lsb));
    addCmd(KN1Command::iso15693WriteBlock);
    sendNextQueuedCommand();
}

// Picks the next key after a failed Classic block command: first the rest of the list as key A,
// then the whole list as key B, then it gives up. With two keys K1 and K2, a block that opens only
// with K2 as key B is tried as K1/A, K2/A, K1/B and K2/B. The position is kept in mifareAuthType
// and in the key list between the answers.
void KarvoKN1Device::handleMifareClassicReadWriteFailed() {
    std::optional<MifareKey> key;
    if (mifareAuthType == AuthKeyType::mifareKeyA) {
        log("[tovo] failed to authenticate block with KEY A, try different key for A");
        key = mifareAuth.nextKey();
        if (key) {
            log("[tovo] failed to authenticate block, try different key for KEY A key = " + std::string(keyName(*key)));
        } else {
            log("[tovo] failed to authenticate block with KEY A, no default key for A TRY for B");
            mifareAuthType = AuthKeyType::mifareKeyB;
            resetAvailableKeys();
            key = mifareAuth.nextKey();
            if (key) {
                log("[tovo] failed to authenticate block with KEY A, no default key for A TRY for B key = " +
                    std::string(keyName(*key)));
            }
        }
    } else {
        log("[tovo] failed to authenticate block with KEY B, try different key for B");
        key = mifareAuth.nextKey();
        if (key) {
            log("[tovo] failed to authenticate block, try different key for KEY B key = " + std::string(keyName(*key)));
        }
    }
    if (!key) {
        log("[tovo] failed to authenticate block with both keys");
        // Otherwise the next block command would begin with key B and never try key A.
        mifareAuthType = AuthKeyType::mifareKeyA;
        if (currentTask && currentTask->taskId == TaskType::getTagInfoDataBlocks) {
            handleTagInfoData(TovoError::JobResult::failed);
        } else {
            endWith(failure("Mifare read/write failed"));
        }
        return;
    }
    mifareAuth.currentKey = *key;
    const bool writing = currentTask && currentTask->taskId == TaskType::updateUserdata;
    // The block's data was taken from the buffer for its first attempt.
    repeatWriteBlock_ = writing;
    // A Classic card stops answering after a failed authentication, so it has to be requested
    // again before the block is tried with the new key. The order of the two commands matters: the
    // answer to the request continues the active job, which brings up the block command.
    addCmd(KN1Command::iso14443Request);
    addCmd(writing ? KN1Command::mifareBlockWrite : KN1Command::mifareBlockRead);
    sendNextQueuedCommand();
}

void KarvoKN1Device::startNextTaskOrEnd(TaskType next) {
    // start() may itself end the job or put another in its place. The copy shows that afterwards,
    // and a job that is not the one seen here is left alone.
    const auto job = currentJob;
    if (start(next) || !job || currentJob != job || !job->isActive) {
        return;
    }
    // The task had nothing to send: end now rather than wait for an answer
    // that cannot come.
    if (job->result && !*job->result) {
        endWith(job->result->error());
    } else {
        continueOrFinish();
    }
}

// An empty result means success here; a value means that the blocks could not be read. Whichever
// value it is, the job ends with cantGetTagInfo.
void KarvoKN1Device::handleTagInfoData(std::optional<TovoError::JobResult> result) {
    log("[tovo] Task TASK_GET_TAG_INFO_DATA_BLOCKS done with result: " +
        (result ? std::string(TovoError::description(*result)) : std::string("success")));
    const auto current = tag();
    if (!current) {
        return;
    }
    if (result) {
        endWith(TovoError::deviceJobFailure(TovoError::JobResult::cantGetTagInfo, std::nullopt).error());
        return;
    }
    const Data blocks = current->readBufferContents();
    if (blocks.empty()) {
        log("[tovo] handleTagInfoData: no tag information");
        endWith(TovoError::deviceJobFailure(TovoError::JobResult::cantGetTagInfo, std::nullopt).error());
        return;
    }
    log("[tovo] handleTagInfoData = " + blocks.hexString());
    // Must come before isUserDataWritable is asked and before the write parameters are set, as
    // both follow from the tag information.
    current->parseTagDataInfo(blocks);
    log(std::string("[tovo] writeable = ") + (current->isUserDataWritable ? "true" : "false"));
    const auto job = currentJob;
    if (job && job->isActive) {
        if (const auto next = job->nextTask()) {
            // The information task is closed before the next one starts. Commands left in it would
            // be sent as part of the work to come, and the test for an active task below relies on
            // the cleared flag.
            if (currentTask) {
                currentTask->commands.clear();
                currentTask->isActive = false;
            }
            if (detail_kn1_answers::kn1IsWriting(job->jobId)) {
                if (!current->isUserDataWritable) {
                    log("[tovo] FAILED to write: tag is locked");
                    // Auto-detect was switched off for the job; without it no
                    // card is announced again.
                    endWith(TovoError::deviceJobFailure(TovoError::JobResult::tagLocked, std::nullopt).error());
                    return;
                }
                log("[tovo] can write");
                current->setWriteDataAfterGetTagInfoParams();
                // The tag refused the data (too big): nothing may be written.
                if (job->result && !*job->result) {
                    endWith(job->result->error());
                    return;
                }
                // The information task was made inactive above, so an active task at this point is
                // one started since then, and starting the next would run it twice.
                if (!(currentTask && currentTask->isActive)) {
                    startNextTaskOrEnd(*next);
                }
                return;
            }
            if (job->jobId == JobType::readUserdata || job->jobId == JobType::readNdef) {
                log("[tovo] can read");
                current->setReadDataWithoutTagInfoParams();
                startNextTaskOrEnd(*next);
            }
            return;
        }
    }
    // No further task: getting the tag information was the whole job.
    finishJob(Value());
    enableAutodetect();
}

// Reads end here in one of three ways: tag information goes on to handleTagInfoData(), the read
// after a checked write is compared with what was written, and other data becomes the job's
// result.
void KarvoKN1Device::handleReadFinished() {
    const auto current = tag();
    if (!current) {
        endWith(TovoError::deviceNoCurrentTag().error());
        return;
    }
    const Data read = current->readBufferContents();
    logLazily([&] { return "[tovo] Data was read successfully: " + logQuoteHex(read); });
    if (currentTask && currentTask->taskId == TaskType::getTagInfoDataBlocks) {
        handleTagInfoData(std::nullopt);
        return;
    }
    if (currentJob && currentJob->isActive && currentJob->jobId == JobType::writeNdefWithCheck &&
        current->writeBufferOriginal) {
        // The tag's memory can hold other bytes around the message, so the message is searched for
        // anywhere in what was read: D1 01 is found in 03 02 D1 01 FE.
        const Data& written = *current->writeBufferOriginal;
        // Iterators, not ranges: clang 14 cannot instantiate libstdc++ 12's
        // ranges::search, and the fuzz targets build this file with it.
        const bool found = std::search(read.begin(), read.end(), written.begin(), written.end()) != read.end() ||
                           written.empty();
        finishJob(found ? JobResult(Value()) : JobResult(std::unexpected(TovoError::deviceNoCurrentTag().error())));
        enableAutodetect();
        return;
    }
    // Stored first, because continueOrFinish() may end the job with this result.
    if (currentJob) {
        currentJob->result = JobResult(Value(read));
    }
    continueOrFinish();
}

void KarvoKN1Device::handleWriteFinished() {
    log("[tovo] All data was write successfully, job = " +
        (currentJob ? std::string(name(currentJob->jobId)) : std::string("nil")));
    // Commands still queued belong to the same write, so the job must not end or change its task
    // ahead of them.
    if (currentTask && !currentTask->commands.empty()) {
        sendNextQueuedCommand();
        return;
    }
    const auto job = currentJob;
    if (job && job->isActive) {
        if (const auto next = job->nextTask()) {
            // The next task of this job reads the message back for the comparison in
            // handleReadFinished(). The read start takes its first block from the tag, so the
            // tag's read parameters have to be set before the task starts.
            if (const auto current = tag(); current && job->jobId == JobType::writeNdefWithCheck) {
                current->setReadNdefWithoutTagInfoParams();
            }
            if (currentTask) {
                currentTask->commands.clear();
                currentTask->isActive = false;
            }
            startNextTaskOrEnd(*next);
            return;
        }
    }
    finishJob(Value());
    enableAutodetect();
}

// DESFire

bool KarvoKN1Device::desfireStep(KN1Command cmd, const KN1PCSCCommand& pcsc) {
    const auto current = tag();
    if (!pcsc.data || pcsc.data->empty()) {
        endWith(failure(std::string()));
        return true;
    }
    // The first byte of an answer is the card's status and the rest its content: 00 AA BB is a
    // success with AA BB. Another status ends the job with its text, and true is still returned
    // because the answer has been dealt with.
    const uint8_t status = (*pcsc.data)[0];
    if (status != 0x00) {
        endWith(failure(KN1TagDesfire::statusText(status)));
        return true;
    }
    const Data content = pcsc.data->subdata(1, static_cast<int64_t>(pcsc.data->size()) - 1);
    switch (cmd) {
    case KN1Command::desfireSelectApp:
        log("[tovo] DESFire application ID requested with success");
        continueOrFinish();
        break;
    case KN1Command::desfireAuth:
        log("[tovo] DESFire application AUTH requested with success");
        continueOrFinish();
        break;
    // A record comes complete in one answer, while file data below is read block by block until
    // the tag names no next block.
    case KN1Command::desfireReadRecord:
        log("[tovo] DESFire FID requested with success");
        current->appendData(content, 0);
        handleReadFinished();
        break;
    default: {
        current->appendData(content, 0);
        logLazily([&] {
            return "[tovo] DESFire FID requested with success lsb: " + std::to_string(lsb) +
                   ", data: " + content.hexString();
        });
        const auto next = current->getNextUserMemoryBlock(lsb);
        if (!next) {
            handleReadFinished();
            break;
        }
        lsb = *next;
        log("[tovo] next block: " + std::to_string(lsb));
        addCmd(KN1Command::desfireReadData);
        sendNextQueuedCommand();
        break;
    }
    }
    return true;
}

}  // namespace tovo
