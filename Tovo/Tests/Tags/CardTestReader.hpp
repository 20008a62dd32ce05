#pragma once

#include "Platform/Core/Data.hpp"
#include "Tovo/Peers/Cards/SimulatedCard.hpp"
#include "Tovo/Peers/Scripted/ScriptedTransport.hpp"
#include "Tovo/Sources/Internal/MifareClassicReader.hpp"
#include "Tovo/Sources/Internal/TagReaderDevice.hpp"
#include "Tovo/Sources/Scans/Tag.hpp"
#include "Tovo/Sources/TovoError.hpp"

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
    enum Command : uint8_t { getUid = 1, readBlock = 2, writeBlock = 3, authenticate = 4, reselect = 5 };

    explicit CardTestReader(std::shared_ptr<Transport> transport)
        : TagReaderDevice("CardReader-1", std::nullopt, std::move(transport)) {}

    // The reader's side of the wire, answering for the card on it.
    static std::vector<platform::Data> answer(peers::SimulatedCard& card, const platform::Data& command) {
        using platform::Data;
        const auto status = [](bool ok, Data data = {}) { return std::vector<Data>{Data{uint8_t(ok ? 0 : 1)} + data}; };
        switch (command.empty() ? 0 : command[0]) {
        case getUid:
            return status(true, card.uid());
        case readBlock: {
            const auto bytes = card.readBlock(command[1]);
            return status(bytes.has_value(), bytes.value_or(Data()));
        }
        case writeBlock:
            return status(card.writeBlock(command[1], command.subdata(2, 64)));
        case authenticate:
            return status(card.authenticate(command[1], command[2] == 0x61 ? AuthKeyType::mifareKeyB
                                                                           : AuthKeyType::mifareKeyA,
                                            command.subdata(3, 6)));
        case reselect:
            card.reselect();
            return status(true);
        default:
            return status(false);
        }
    }

    // Connects the transport without the set-up job's own round trips.
    void markConnected() { setState(ConnectionState::connected); }

    // The card-arrived path: a tag of the given family becomes current, its
    // user data is read as hex and the tag is posted.
    void cardArrived(const std::shared_ptr<Tag>& tag, int64_t length) {
        tag->setTagID(platform::Data());
        currentTag = tag;
        std::weak_ptr<CardTestReader> weakSelf = std::static_pointer_cast<CardTestReader>(shared_from_this());
        readUserdata(ScanDataFormat::hex, 0, length, [weakSelf](platform::Result<std::shared_ptr<Scan>> result) {
            if (auto self = weakSelf.lock(); self && result) {
                self->post(*result, false);
            }
        });
    }

    void start(JobType job, JobCompletion complete) override {
        if (currentJob && currentJob->isActive) {
            complete(std::unexpected(TovoError::deviceJobFailure(TovoError::JobResult::failed,
                                                                 "Unable to start new job, because there is another "
                                                                 "job in process: " + std::string(name(job)))
                                         .error()));
            return;
        }
        currentJob = std::make_shared<Job>(job, std::move(complete));
        switch (job) {
        case JobType::readTagId:
            currentJob->tasks = {TaskType::getTagId};
            break;
        case JobType::readUserdata:
        case JobType::readNdef:
            currentJob->tasks = {TaskType::getUserdata};
            break;
        case JobType::writeUserdata:
        case JobType::writeNdef:
            currentJob->tasks = {TaskType::updateUserdata};
            break;
        default:
            break;
        }
        currentJob->isActive = true;
        const auto first = currentJob->nextTask();
        if (!first) {
            finishJob(job == JobType::readerSetup ? JobResult(platform::Value())
                                                  : JobResult(std::unexpected(TovoError::deviceJobFailure(
                                                        TovoError::JobResult::failed, "Unexpected job stop").error())));
            return;
        }
        if (!start(*first)) {
            finishJob(std::unexpected(TovoError::deviceJobFailure(TovoError::JobResult::failed, std::nullopt).error()));
        }
    }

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
        case TaskType::getUserdata:
            if (currentTag) {
                block_ = currentTag->readBufferOffset;
                task->commands = {readBlock};
            }
            break;
        case TaskType::updateUserdata:
            if (currentTag && currentTag->writeBuffer) {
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
        task->commands.pop_front();
        send(first);
        return true;
    }

    void send(int command) override {
        platform::Data frame{static_cast<uint8_t>(command)};
        if (command == readBlock) {
            frame.append(static_cast<uint8_t>(block_));
        } else if (command == writeBlock) {
            frame.append(static_cast<uint8_t>(block_));
            frame.append(nextBlockToWrite().value_or(platform::Data()));
        }
        std::weak_ptr<CardTestReader> weakSelf = std::static_pointer_cast<CardTestReader>(shared_from_this());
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
                             complete(answer->subdata(1, 64));
                         }
                     });
        };
        return operations;
    }

private:
    static void exchange(const std::weak_ptr<CardTestReader>& weakSelf, const platform::Data& frame,
                         Transport::DataCompletion complete) {
        const auto self = weakSelf.lock();
        if (!self) {
            complete(std::unexpected(TovoError::deviceNotConnected().error()));
            return;
        }
        self->TagReaderDevice::send(frame, [](const platform::Data& answer) { return !answer.empty(); },
                                    std::move(complete));
    }

    void handle(int command, platform::Result<platform::Data> answer) {
        if (!answer || answer->empty() || (*answer)[0] != 0) {
            finishJob(std::unexpected(answer ? TovoError::deviceBadResponse("refused").error() : answer.error()));
            return;
        }
        const platform::Data data = answer->subdata(1, static_cast<int64_t>(answer->size()) - 1);
        const auto currentTag = tag();
        if (command == getUid && currentTag) {
            currentTag->setTagID(data);
        } else if (command == readBlock && currentTag) {
            currentTag->appendData(data, block_);
            if (const auto next = currentTag->getNextUserMemoryBlock(block_)) {
                block_ = *next;
                currentTask->commands.push_back(readBlock);
            }
        } else if (command == writeBlock && currentTag && hasDataToWrite()) {
            if (const auto next = currentTag->getNextUserMemoryBlockToWrite(block_)) {
                block_ = *next;
                currentTask->commands.push_back(writeBlock);
            }
        }
        if (!continueJob()) {
            const bool read = currentJob && (currentJob->jobId == JobType::readUserdata ||
                                             currentJob->jobId == JobType::readNdef);
            finishJob(read && currentTag ? platform::Value(currentTag->readBufferContents()) : platform::Value());
        }
    }

    int block_ = 0;
};

}  // namespace tovo::testing
