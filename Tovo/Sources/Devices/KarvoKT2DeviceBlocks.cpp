/*
 * Handles the reader's answers when a card's user memory is authenticated, read or written block
 * by block. The block number in `lsb` ties the steps together: an answer is taken to be about that
 * block, and the handler moves `lsb` on before it queues the next command. Where a block needs
 * authentication, that command goes ahead of the read or write in the task's queue, and its
 * success lets the queue continue. Once the blocks run out, the finishing methods choose between
 * parsing tag information, checking a written message, starting the job's next task and ending the
 * job.
 */
#include "Tovo/Sources/Devices/KarvoKT2Device.hpp"

#include "Tovo/Sources/Scans/Tag.hpp"
#include "Tovo/Sources/TovoError.hpp"
#include "Tovo/Sources/Util/TovoLog.hpp"

namespace tovo {

using platform::Data;
using platform::Value;

namespace karvo_kt2_device_blocks_detail {
namespace {

// Takes the bare error out of the result that `deviceJobFailure` returns, so that callers can wrap
// it in `std::unexpected` themselves.
platform::Error kt2BlockFailure(TovoError::JobResult result, std::optional<std::string> text = std::nullopt) {
    return TovoError::deviceJobFailure(result, std::move(text)).error();
}

// Unlike the set-up's reset, the first key stays on the list: the walk
// takes it next.
void kt2RestoreKeys(MifareAuthentification& auth) {
    log("[tovo] reset availableKeys");
    auth.availableKeys = {MifareKey::default_, MifareKey::applicationDirectory, MifareKey::nfcForum};
}

}  // namespace
}  // namespace karvo_kt2_device_blocks_detail

namespace detail_blocks = karvo_kt2_device_blocks_detail;
using SW1SW2 = kt2::PCSCResponse::SW1SW2;

// A non-null tag also means that the response holds a value, which is why callers dereference the
// response after testing only the tag. On null they return and leave the job as it is.
std::shared_ptr<Tag> KarvoKT2Device::tagForCardAnswer(const std::optional<PCSCResponse>& response) const {
    if (!response) {
        return nullptr;
    }
    auto current = tag();
    if (!current) {
        log("[tovo] ignore response due to card is not present");
    }
    return current;
}

// Authentication

void KarvoKT2Device::processResponseForAuth(const std::optional<PCSCResponse>& response) {
    const auto current = tagForCardAnswer(response);
    if (!current) {
        return;
    }
    switch (response->sw1sw2) {
    case SW1SW2::success: {
        const int sector = current->sectorOf(lsb.value_or(0));
        log("[tovo] sector #" + std::to_string(sector) + " is authenticated");
        mifareAuth.isSectorAuthenticated[sector] = true;
        // The type goes back to A even if key B opened the sector, while `currentKey` stays, so
        // the key that worked here is the one at hand for the next sector.
        mifareAuth.keyType = AuthKeyType::mifareKeyA;
        detail_blocks::kt2RestoreKeys(mifareAuth);
        continueOrFinish();
        return;
    }
    case SW1SW2::eodBeforeLE:
        log("[tovo] Wrong address for authentication, seems end of user memory is reached");
        finishJob(std::unexpected(detail_blocks::kt2BlockFailure(
            TovoError::JobResult::failed, ": Wrong address for authentication, seems end of user memory is reached")));
        return;
    case SW1SW2::blockNotAuth:
        if (mifareAuth.keyType == AuthKeyType::mifareKeyA) {
            log("[tovo] failed to authenticate block with KEY A, try different key for A");
            if (const auto key = mifareAuth.nextKey()) {
                mifareAuth.currentKey = *key;
                log("[tovo] failed to authenticate block, try different key for KEY A keyNum = " +
                    std::string(keyName(*key)));
            } else {
                // The list is used up for key A, so it has to be refilled before `nextKey` can
                // supply anything for key B.
                mifareAuth.keyType = AuthKeyType::mifareKeyB;
                detail_blocks::kt2RestoreKeys(mifareAuth);
                if (const auto first = mifareAuth.nextKey()) {
                    mifareAuth.currentKey = *first;
                }
                log("[tovo] failed to authenticate block with KEY A, no default key for A TRY for B keyNum = " +
                    std::string(keyName(mifareAuth.currentKey)));
            }
            send(static_cast<int>(Command::cardAuthRepeat));
            return;
        }
        if (const auto key = mifareAuth.nextKey()) {
            mifareAuth.currentKey = *key;
            log("[tovo] failed to authenticate block with KEY B, try different key for B. keyNume = " +
                std::string(keyName(*key)));
            send(static_cast<int>(Command::cardAuthRepeat));
            return;
        }
        log("[tovo] failed to authenticate block with both keys");
        // Leaves key A as the type, so that a later job does not begin with key B.
        mifareAuth.keyType = AuthKeyType::mifareKeyA;
        finishJob(std::unexpected(
            detail_blocks::kt2BlockFailure(TovoError::JobResult::failed, " to authenticate block with both keys")));
        return;
    default:
        log("[tovo] failed to auth");
        finishJob(std::unexpected(detail_blocks::kt2BlockFailure(TovoError::JobResult::failed)));
        return;
    }
}

// Reading

void KarvoKT2Device::processResponseForReadBin(const std::optional<PCSCResponse>& response) {
    const auto current = tagForCardAnswer(response);
    if (!current) {
        return;
    }
    // A success status without data counts as a failed block too, since there is nothing to
    // append.
    if (response->sw1sw2 != SW1SW2::success || !response->data) {
        // What was read before the failing block is the job's result.
        const Data read = current->readBufferContents();
        if (read.empty()) {
            finishJob(std::unexpected(detail_blocks::kt2BlockFailure(TovoError::JobResult::failed)));
        } else {
            finishJob(Value(read));
        }
        return;
    }
    const int block = lsb.value_or(0);
    current->appendData(*response->data, block);
    logLazily([&] {
        return "[tovo] data block " + std::to_string(block) + " received: " + response->data->hexString();
    });
    lsb = current->getNextUserMemoryBlock(block);
    log("[tovo] next block: " + (lsb ? std::to_string(*lsb) : std::string("nil")));
    if (!lsb) {
        log("[tovo] All user data was read successfully");
        processResponseReadFinished();
        return;
    }
    // `lsb` already names the new block here, so a successful authentication is recorded for that
    // block's sector and not for the one just read.
    if (mifareAuth.isAuthenticationRequired(*current, *lsb)) {
        log("[tovo] CMD_CARD_READ_BIN add authenticate new block " + std::to_string(*lsb) + " cmd");
        queueAndSend({Command::cardAuth, Command::readBin});
    } else {
        queueAndSend({Command::readBin});
    }
}

void KarvoKT2Device::processResponseReadFinished() {
    log("[tovo] Data was read successfully");
    // Tested before the write check because a `writeNdefWithCheck` job can read its tag
    // information first; that read would otherwise be compared with a message not yet written.
    if (currentTask && currentTask->taskId == TaskType::getTagInfoDataBlocks) {
        processResponseTagInfoData();
        return;
    }
    const auto current = tag();
    if (currentJob && currentJob->isActive && currentJob->jobId == JobType::writeNdefWithCheck && current) {
        const auto written = current->writeBufferOriginal;
        // The message only has to be contained in what was read, as the read may return more: 32
        // bytes read can confirm a message of 20. A missing or empty original fails the check.
        if (written && !written->empty() && current->readBufferContents().contains(*written)) {
            finishJob(Value());
        } else {
            finishJob(std::unexpected(detail_blocks::kt2BlockFailure(TovoError::JobResult::failed)));
        }
        return;
    }
    continueOrFinish(Value(current ? current->readBufferContents() : Data()));
}

// Uses the blocks just read to learn the tag's properties, then prepares and starts the job's next
// task, which does the actual reading or writing.
void KarvoKT2Device::processResponseTagInfoData() {
    const auto current = tag();
    if (!current) {
        finishJob(std::unexpected(detail_blocks::kt2BlockFailure(TovoError::JobResult::cantGetTagInfo)));
        return;
    }
    const Data blocks = current->readBufferContents();
    logLazily([&] { return "[tovo] data = " + blocks.hexString(); });
    current->parseTagDataInfo(blocks);
    log(std::string("[tovo] writeable = ") + (current->isUserDataWritable ? "true" : "false"));
    // This copy keeps the job's result readable below, even if preparing the write ends the job
    // and `currentJob` changes.
    const auto job = currentJob;
    const auto task = job ? job->nextTask() : std::nullopt;
    if (!task) {
        finishJob(Value());
        return;
    }
    // The finished task must be inactive before the write is prepared: an active task found
    // afterwards is then taken as a write the tag has started itself.
    if (currentTask) {
        currentTask->commands.clear();
        currentTask->isActive = false;
    }
    switch (job->jobId) {
    case JobType::writeUserdata:
    case JobType::writeNdef:
    case JobType::writeNdefWithCheck:
        // A locked tag ends the job here, before any write command is queued.
        if (!current->isUserDataWritable) {
            finishJob(std::unexpected(detail_blocks::kt2BlockFailure(TovoError::JobResult::tagLocked)));
            return;
        }
        current->setWriteDataAfterGetTagInfoParams();
        // The tag refuses data it cannot hold whole, and some tags start
        // the write themselves: neither may write a second time.
        if (job->result && !job->result->has_value()) {
            // Passes on the failure already recorded in the job, so the caller learns the tag's
            // own reason.
            finishJob(*job->result);
            return;
        }
        if (currentTask && currentTask->isActive) {
            return;
        }
        if (!start(*task)) {
            continueOrFinish();
        }
        return;
    case JobType::readUserdata:
    case JobType::readNdef:
        current->setReadDataWithoutTagInfoParams();
        if (!start(*task)) {
            // When no further read starts, the blocks read for the tag information serve as the
            // job's result.
            continueOrFinish(Value(current->readBufferContents()));
        }
        return;
    default: return;
    }
}

// Writing

void KarvoKT2Device::processResponseForUpdateBin(const std::optional<PCSCResponse>& response) {
    const auto current = tagForCardAnswer(response);
    if (!current) {
        return;
    }
    const int block = lsb.value_or(0);
    if (response->sw1sw2 == SW1SW2::fail) {
        // One retry per block, with key B and the same block's data again.
        if (mifareAuth.keyType == AuthKeyType::mifareKeyA && keyBRetriedBlock_ != block) {
            log("[tovo] failed to write data, try different authentication");
            // Set before the authentication is queued so that it runs with key B. If the key is
            // refused, the walk goes on through the key B list only.
            mifareAuth.keyType = AuthKeyType::mifareKeyB;
            // The key type cannot show that a retry took place, because a successful
            // authentication sets it back to A. If block 8 fails, 8 is noted here; when it fails
            // again the numbers match and the job ends instead of looping.
            keyBRetriedBlock_ = block;
            // Sending the block moved the offset past its data. Without this step back, the retry
            // would put the following bytes into this block.
            writeBufferOffset = lastWriteOffset_;
            queueAndSend({Command::cardAuth, Command::updateBin});
            return;
        }
        log("[tovo] failed to write data with both keys");
        mifareAuth.keyType = AuthKeyType::mifareKeyA;
        finishJob(std::unexpected(
            detail_blocks::kt2BlockFailure(TovoError::JobResult::failed, " to write data with both keys")));
        return;
    }
    if (response->sw1sw2 != SW1SW2::success) {
        log("[tovo] unable to write data block #" + std::to_string(block));
        finishJob(std::unexpected(
            detail_blocks::kt2BlockFailure(TovoError::JobResult::failed, " to write data block #" + std::to_string(block))));
        return;
    }
    // Forgets the retry once the block is written, so a later write to the same block gets its
    // own.
    keyBRetriedBlock_.reset();
    // Asked before looking for another block, so data that ends exactly in the last block of
    // memory counts as written and not as out of space.
    if (!hasDataToWrite()) {
        log("[tovo] All user data was written successfully");
        processResponseWriteFinished();
        return;
    }
    lsb = current->getNextUserMemoryBlockToWrite(block);
    if (!lsb) {
        log("[tovo] End of memory reached, not all data written");
        finishJob(std::unexpected(detail_blocks::kt2BlockFailure(TovoError::JobResult::failed,
                                                                 ": End of memory reached, not all data written")));
        return;
    }
    if (mifareAuth.isAuthenticationRequired(*current, *lsb)) {
        log("[tovo] CMD_CARD_UPDATE_BIN try to authenticate new block " + std::to_string(*lsb));
        queueAndSend({Command::cardAuth, Command::updateBin});
    } else {
        queueAndSend({Command::updateBin});
    }
}

// Works from the inside out: commands still queued in the current task go first, then the job's
// next task, and the job ends only when neither takes over.
void KarvoKT2Device::processResponseWriteFinished() {
    log("[tovo] All data was write successfully, job: " +
        std::string(name(currentJob ? currentJob->jobId : JobType::writeNdef)));
    if (currentTask && !currentTask->commands.empty()) {
        const int next = currentTask->commands.front();
        // Removed before sending, so the queue holds only what is still to come when the answer
        // arrives.
        currentTask->commands.pop_front();
        send(next);
        return;
    }
    if (currentJob && currentJob->isActive) {
        if (const auto task = currentJob->nextTask()) {
            const auto current = tag();
            if (currentJob->jobId == JobType::writeNdefWithCheck && current) {
                // The next task reads the message back for the check.
                current->setReadNdefWithoutTagInfoParams();
            }
            // Empties and deactivates the finished task before the next one starts, so none of its
            // commands carry over.
            if (currentTask) {
                currentTask->commands.clear();
                currentTask->isActive = false;
            }
            if (start(*task)) {
                return;
            }
        }
    }
    finishJob(Value());
}

}  // namespace tovo
