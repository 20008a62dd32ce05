/*
 * Implements both ends of a small card-reader protocol, so that job handling can be tested without
 * a real reader. A job becomes a list of tasks and a task a list of commands; each command goes
 * out as one frame, and its answer either queues another command, moves on to the next task or
 * ends the job. The current block is shared by these steps, and sectors that need a key take a
 * detour through authentication before the command is sent. The operations for the MIFARE Classic
 * read engine bypass the jobs and exchange frames directly.
 */
#pragma once

#include "Platform/Core/Data.hpp"
#include "Tovo/Peers/Cards/SimulatedCard.hpp"
#include "Tovo/Peers/Scripted/ScriptedTransport.hpp"
#include "Tovo/Sources/Internal/KN1/KN1TagDesfire.hpp"
#include "Tovo/Sources/Internal/MifareClassicReader.hpp"
#include "Tovo/Sources/Internal/MifareKey.hpp"
#include "Tovo/Sources/Internal/TagReaderDevice.hpp"
#include "Tovo/Sources/Scans/Tag.hpp"
#include "Tovo/Sources/TovoError.hpp"

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tovo::testing {

// A card reader of the simplest wire protocol, to drive the job engine and
// the MIFARE Classic read engine end to end over a ScriptedTransport. A
// command is its code followed by its arguments; an answer is a status byte
// (0 done, 1 refused) followed by its data. The transport's responder plays
// the reader with a simulated card on it.
class CardTestReader : public TagReaderDevice {
public:
    // Codes start at 1, which leaves 0 free to stand for an empty command in answer(), where it is
    // refused.
    enum Command : uint8_t { getUid = 1, readBlock = 2, writeBlock = 3, authenticate = 4, reselect = 5, readFile = 6 };

    explicit CardTestReader(std::shared_ptr<Transport> transport)
        : TagReaderDevice("CardReader-1", std::nullopt, std::move(transport)) {}

    // The reader's side of the wire, answering for the card on it.
    static std::vector<platform::Data> answer(peers::SimulatedCard& card, const platform::Data& command) {
        using platform::Data;
        // A refused answer still has its status byte, so an answer is never empty and the callers
        // can read its first byte.
        const auto status = [](bool ok, Data data = {}) { return std::vector<Data>{Data{uint8_t(ok ? 0 : 1)} + data}; };
        switch (command.empty() ? 0 : command[0]) {
        case getUid:
            return status(true, card.uid());
        case readBlock: {
            const auto bytes = card.readBlock(command[1]);
            return status(bytes.has_value(), bytes.value_or(Data()));
        }
        case writeBlock:
            // 64 is only an upper limit: the data is whatever follows the code and block number.
            return status(card.writeBlock(command[1], command.subdata(2, 64)));
        case authenticate:
            // The key type travels as its enum value, so 0x61 here has to match the value of
            // mifareKeyB; everything else is taken as key A. The key is the six bytes from index
            // 3.
            return status(card.authenticate(command[1], command[2] == 0x61 ? AuthKeyType::mifareKeyB
                                                                           : AuthKeyType::mifareKeyA,
                                            command.subdata(3, 6)));
        case reselect:
            card.reselect();
            return status(true);
        case readFile: {
            // The DESFire read parameters: file, offset and length, 3 bytes
            // each least significant first.
            const int offset = command.size() >= 8 ? command[2] | command[3] << 8 | command[4] << 16 : -1;
            const int length = command.size() >= 8 ? command[5] | command[6] << 8 | command[7] << 16 : 0;
            const auto bytes = card.readFile(offset, length);
            return status(bytes.has_value(), bytes.value_or(Data()));
        }
        default:
            return status(false);
        }
    }

    // Connects the transport without the set-up job's own round trips.
    void markConnected() { setState(ConnectionState::connected); }

    // The card-arrived path: a tag of the given family becomes current, its
    // user data is read as hex and the tag is posted.
    void cardArrived(const std::shared_ptr<Tag>& tag, int64_t length, ScanDataFormat format = ScanDataFormat::hex) {
        tag->setTagID(platform::Data());
        // Must be set before the read starts, because the task list and the first block are both
        // chosen from the current tag.
        currentTag = tag;
        // The reader holds its job and the job holds the completion, so a strong pointer here
        // would keep the reader alive through itself.
        std::weak_ptr<CardTestReader> weakSelf = std::static_pointer_cast<CardTestReader>(shared_from_this());
        readUserdata(format, 0, length, [weakSelf](platform::Result<std::shared_ptr<Scan>> result) {
            if (auto self = weakSelf.lock(); self && result) {
                self->post(*result, false);
            }
        });
    }

    // Runs one job at a time: while one is active, a second is refused at once through its own
    // completion and the running job is left alone. Otherwise the tag's type decides the task list
    // and the first task is started here; handle() drives the rest.
    void start(JobType job, JobCompletion complete) override {
        if (currentJob && currentJob->isActive) {
            complete(std::unexpected(TovoError::deviceJobFailure(TovoError::JobResult::failed,
                                                                 "Unable to start new job, because there is another "
                                                                 "job in process: " + std::string(name(job)))
                                         .error()));
            return;
        }
        currentJob = std::make_shared<Job>(job, std::move(complete));
        // MIFARE cards have their tag-info blocks read first; DESFire cards
        // are read by file offset, as the KN1 reader does.
        const auto currentTag = tag();
        const auto tagType = currentTag ? currentTag->tagType() : TagType::unknown;
        const bool mifare = tagType == TagType::mifareClassic1k || tagType == TagType::mifareClassic4k ||
                            tagType == TagType::mifareUltralight ||
                            tagType == TagType::mifareUltralightC || tagType == TagType::ntag216;
        switch (job) {
        case JobType::readTagId:
            currentJob->tasks = {TaskType::getTagId};
            break;
        case JobType::readUserdata:
        case JobType::readNdef:
            if (tagType == TagType::mifareDesfire) {
                currentJob->tasks = {TaskType::desfireReadData};
            } else if (mifare) {
                currentJob->tasks = {TaskType::getTagInfoDataBlocks, TaskType::getUserdata};
            } else {
                currentJob->tasks = {TaskType::getUserdata};
            }
            break;
        case JobType::writeUserdata:
        case JobType::writeNdef:
        case JobType::writeNdefWithCheck:
            if (mifare) {
                currentJob->tasks = {TaskType::getTagInfoDataBlocks, TaskType::updateUserdata};
            } else {
                currentJob->tasks = {TaskType::updateUserdata};
            }
            // The message is read back to be compared with what was sent.
            if (job == JobType::writeNdefWithCheck) {
                // Gives the job a third stage: tag info, write, then a read whose bytes handle()
                // compares with the original message.
                currentJob->tasks.push_back(TaskType::getUserdata);
            }
            break;
        default:
            break;
        }
        // Set before the first task goes out, so that a job started in the meantime is refused.
        currentJob->isActive = true;
        const auto first = currentJob->nextTask();
        if (!first) {
            // Only jobs without a case above get here with no task. Reader set-up has nothing to
            // do in this protocol and succeeds at once; the others fail.
            finishJob(job == JobType::readerSetup ? JobResult(platform::Value())
                                                  : JobResult(std::unexpected(TovoError::deviceJobFailure(
                                                        TovoError::JobResult::failed, "Unexpected job stop").error())));
            return;
        }
        // A task that finds no current tag, or no buffer to write, sends nothing and would never
        // be answered, so the job has to be ended here.
        if (!start(*first)) {
            finishJob(std::unexpected(TovoError::deviceJobFailure(TovoError::JobResult::failed, std::nullopt).error()));
        }
    }

    // Turns a task into its first command and sends it; handle() adds the following ones as
    // answers come in. Returns false, with nothing sent, if another task is active or the tag
    // gives the task nothing to do.
    bool start(TaskType taskType) override {
        if (currentTask && currentTask->isActive) {
            return false;
        }
        auto task = std::make_shared<Task>(taskType);
        const auto currentTag = tag();
        switch (taskType) {
        case TaskType::getTagId:
            task->commands = {getUid};
            break;
        case TaskType::getTagInfoDataBlocks:
        case TaskType::getUserdata:
            if (currentTag) {
                // The tag decides where reading begins, so its read parameters must be set before
                // this task starts; afterTagInfo() does so between the tag-info blocks and the
                // user data.
                block_ = currentTag->readBufferOffset;
                task->commands = {readBlock};
            }
            break;
        case TaskType::desfireReadData:
            if (currentTag) {
                // For a file read this member counts as an offset into the file, not as a block
                // number.
                block_ = 0;
                task->commands = {readFile};
            }
            break;
        case TaskType::updateUserdata:
            if (currentTag && currentTag->writeBuffer) {
                // The device works through its own buffer from the start, while the tag supplies
                // the block at which the card is written.
                writeBuffer = currentTag->writeBuffer;
                writeBufferOffset = 0;
                block_ = currentTag->writeBufferOffset;
                task->commands = {writeBlock};
            }
            break;
        default:
            break;
        }
        currentTask = task;
        if (task->commands.empty()) {
            return false;
        }
        task->isActive = true;
        const int first = task->commands.front();
        // Taken off before sending, so the list holds only commands still to be sent.
        task->commands.pop_front();
        send(first);
        return true;
    }

    // Sends a command for the current block. If the block's sector still needs a key,
    // authentication goes first and calls back into this method with the same command, so the
    // block must not change in between.
    void send(int command) override {
        const auto currentTag = tag();
        if ((command == readBlock || command == writeBlock) && currentTag &&
            mifareAuth.isAuthenticationRequired(*currentTag, block_)) {
            authenticateThen(command, *currentTag);
            return;
        }
        platform::Data frame{static_cast<uint8_t>(command)};
        if (command == readFile) {
            frame.append(KN1TagDesfire::readRecordCommandData(block_));
        } else if (command == readBlock) {
            frame.append(static_cast<uint8_t>(block_));
        } else if (command == writeBlock) {
            frame.append(static_cast<uint8_t>(block_));
            // Fetched only after the detour above has been passed, so a refused key does not take
            // data from the buffer.
            frame.append(nextBlockToWrite().value_or(platform::Data()));
        }
        std::weak_ptr<CardTestReader> weakSelf = std::static_pointer_cast<CardTestReader>(shared_from_this());
        // Any non-empty answer counts as complete, since the status byte comes first in each.
        TagReaderDevice::send(frame, [](const platform::Data& answer) { return !answer.empty(); },
                              [weakSelf, command](platform::Result<platform::Data> answer) {
                                  if (auto self = weakSelf.lock()) {
                                      self->handle(command, std::move(answer));
                                  }
                              });
    }

    // The read engine's operations over this reader's wire.
    MifareClassicReader::Operations mifareClassicOperations() {
        std::weak_ptr<CardTestReader> weakSelf = std::static_pointer_cast<CardTestReader>(shared_from_this());
        MifareClassicReader::Operations operations;
        operations.authenticate = [weakSelf](int sector, AuthKeyType keyType, const platform::Data& key,
                                             MifareClassicReader::Completion<bool> complete) {
            platform::Data frame{authenticate, static_cast<uint8_t>(sector), static_cast<uint8_t>(keyType)};
            frame.append(key);
            exchange(weakSelf, frame, [complete](platform::Result<platform::Data> answer) {
                // A refused key is a successful exchange with the value false, so the engine can
                // try another key; only a failed exchange is passed on as an error.
                complete(answer ? platform::Result<bool>((*answer)[0] == 0) : std::unexpected(answer.error()));
            });
        };
        operations.reselect = [weakSelf](MifareClassicReader::Completion<void> complete) {
            exchange(weakSelf, platform::Data{reselect}, [complete](platform::Result<platform::Data> answer) {
                if (!answer || (*answer)[0] != 0) {
                    complete(std::unexpected(TovoError::other("Failed to reselect MIFARE Classic tag").error()));
                } else {
                    complete({});
                }
            });
        };
        operations.readBlock = [weakSelf](int block, MifareClassicReader::Completion<platform::Data> complete) {
            exchange(weakSelf, platform::Data{readBlock, static_cast<uint8_t>(block)},
                     [complete, block](platform::Result<platform::Data> answer) {
                         if (!answer || (*answer)[0] != 0) {
                             complete(std::unexpected(
                                 TovoError::other("Failed to read MIFARE Classic block " + std::to_string(block)).error()));
                         } else {
                             // Leaves out the status byte; 64 is an upper limit that a 16-byte
                             // block stays below.
                             complete(answer->subdata(1, 64));
                         }
                     });
        };
        return operations;
    }

private:
    // Reports a reader that is already gone as not connected, so the read engine still gets its
    // completion and does not wait for ever.
    static void exchange(const std::weak_ptr<CardTestReader>& weakSelf, const platform::Data& frame,
                         Transport::DataCompletion complete) {
        const auto self = weakSelf.lock();
        if (!self) {
            complete(std::unexpected(TovoError::deviceNotConnected().error()));
            return;
        }
        // The base class has to be named because the send(int) declared above hides its overloads.
        self->TagReaderDevice::send(frame, [](const platform::Data& answer) { return !answer.empty(); },
                                    std::move(complete));
    }

    // Authenticates the block's sector with the key search's current key, then
    // sends the command; a refused key is followed by the next one.
    void authenticateThen(int command, const Tag& currentTag) {
        // Has to come before the frame is built, as it chooses the key type and key that go into
        // it.
        mifareAuth.setCurrentKey(block_, currentTag);
        const int sector = currentTag.sectorOf(block_);
        platform::Data frame{authenticate, static_cast<uint8_t>(sector), static_cast<uint8_t>(mifareAuth.keyType)};
        frame.append(keyData(mifareAuth.currentKey));
        std::weak_ptr<CardTestReader> weakSelf = std::static_pointer_cast<CardTestReader>(shared_from_this());
        exchange(weakSelf, frame, [weakSelf, command, sector](platform::Result<platform::Data> answer) {
            const auto self = weakSelf.lock();
            if (!self) {
                return;
            }
            if (answer && (*answer)[0] == 0) {
                self->authenticationAttempts_ = 0;
                // Must be marked before the command is repeated, or send() would turn back to
                // authentication.
                self->mifareAuth.isSectorAuthenticated[sector] = true;
                self->send(command);
            } else if (++self->authenticationAttempts_ < 4) {
                // Refusals 1 to 3 go round again through send(), and the fourth ends the job. A
                // failed exchange counts as a refusal too.
                self->send(command);
            } else {
                self->authenticationAttempts_ = 0;
                self->finishJob(std::unexpected(TovoError::tagAuthentificateFails().error()));
            }
        });
    }

    // The tag-info blocks are in: the tag learns the card, and a write goes on
    // only to a writable card. False when the job ended or the tag started the
    // next task itself.
    bool afterTagInfo(Tag& currentTag) {
        // The tag may start the next task itself further down, and start() refuses a task while
        // the current one is active.
        currentTask->isActive = false;
        currentTag.parseTagDataInfo(currentTag.readBufferContents());
        const bool write = currentJob->jobId == JobType::writeUserdata || currentJob->jobId == JobType::writeNdef ||
                           currentJob->jobId == JobType::writeNdefWithCheck;
        if (!write) {
            currentTag.setReadDataWithoutTagInfoParams();
            return true;
        }
        if (!currentTag.isUserDataWritable) {
            finishJob(std::unexpected(TovoError::deviceJobFailure(TovoError::JobResult::tagLocked, std::nullopt).error()));
            return false;
        }
        currentTag.setWriteDataAfterGetTagInfoParams();
        // Active again means that the tag has started a task. That task is taken off the job's
        // list if it is next there, so it does not run twice.
        if (currentTask->isActive) {
            if (!currentJob->tasks.empty() && currentJob->tasks.front() == currentTask->taskId) {
                currentJob->tasks.pop_front();
            }
            return false;
        }
        return true;
    }

    // Takes one answer and decides what follows. A failed or refused command ends the whole job;
    // otherwise the data goes to the tag, which names the next block or none. With none left, the
    // job moves to its next task or finishes with its result.
    void handle(int command, platform::Result<platform::Data> answer) {
        if (!answer || answer->empty() || (*answer)[0] != 0) {
            finishJob(std::unexpected(answer ? TovoError::deviceBadResponse("refused").error() : answer.error()));
            return;
        }
        const platform::Data data = answer->subdata(1, static_cast<int64_t>(answer->size()) - 1);
        const auto currentTag = tag();
        if (command == getUid && currentTag) {
            currentTag->setTagID(data);
        } else if ((command == readBlock || command == readFile) && currentTag) {
            currentTag->appendData(data, block_);
            // The tag decides when enough has been read, so an NDEF read can stop before the
            // memory ends. The same command is queued again for the block or file offset it
            // returns.
            if (const auto next = currentTag->getNextUserMemoryBlock(block_)) {
                block_ = *next;
                currentTask->commands.push_back(command);
            } else if (currentTask->taskId == TaskType::getTagInfoDataBlocks && !afterTagInfo(*currentTag)) {
                return;
            }
        } else if (command == writeBlock && currentTag && hasDataToWrite()) {
            if (const auto next = currentTag->getNextUserMemoryBlockToWrite(block_)) {
                block_ = *next;
                currentTask->commands.push_back(writeBlock);
            }
        }
        const bool checking = currentJob && currentJob->jobId == JobType::writeNdefWithCheck && currentTag;
        // Both flags are taken before continueJob(), which may replace the current task with the
        // read-back.
        const bool written = currentTask && currentTask->taskId == TaskType::updateUserdata;
        if (!continueJob([&] {
                // The read-back stops at the end of the message.
                if (checking && written) {
                    // Needed before the read-back starts, because start() takes its first block
                    // from the tag's read parameters.
                    currentTag->setReadNdefWithoutTagInfoParams();
                }
            })) {
            if (checking) {
                // A checked write succeeds only if the message is found in what was read back;
                // that each write was accepted is not enough.
                finishJob(writtenMessageReadBack(*currentTag)
                              ? JobResult(platform::Value())
                              : JobResult(std::unexpected(
                                    TovoError::deviceJobFailure(TovoError::JobResult::failed, std::nullopt).error())));
                return;
            }
            const bool read = currentJob && (currentJob->jobId == JobType::readUserdata ||
                                             currentJob->jobId == JobType::readNdef);
            // Only read jobs hand over bytes. A tag ID has already been stored in the tag, so that
            // job finishes with an empty value.
            finishJob(read && currentTag ? platform::Value(currentTag->readBufferContents()) : platform::Value());
        }
    }

    // What was read back holds the bytes the caller asked to write, in one
    // run; the card may keep anything around them.
    static bool writtenMessageReadBack(const Tag& currentTag) {
        // With nothing to look for, the check counts as failed and not as trivially passed.
        if (!currentTag.writeBufferOriginal || currentTag.writeBufferOriginal->empty()) {
            return false;
        }
        const platform::Data readBack = currentTag.readBufferContents();
        // The search gives an empty range when there is no match. Written bytes 03 01 AA are found
        // in 00 03 01 AA FE at offset 1, but not if another byte stands between them.
        return !std::ranges::search(readBack, *currentTag.writeBufferOriginal).empty();
    }

    // Block of the command under way, or the file offset for DESFire; start() sets it and handle()
    // moves it on.
    int block_ = 0;
    // Counts refusals over repeated send() calls; cleared on success and on giving up, so the next
    // sector gets its full four tries.
    int authenticationAttempts_ = 0;
};

}  // namespace tovo::testing
