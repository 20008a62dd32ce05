#pragma once

#include "Platform/Core/Data.hpp"
#include "Platform/Core/Error.hpp"
#include "Platform/Core/Value.hpp"
#include "Tovo/Sources/Devices/Device.hpp"
#include "Tovo/Sources/Internal/MifareAuthentification.hpp"
#include "Tovo/Sources/Scans/NFCDataFormat.hpp"

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovo {

class Tag;

// The base of the card-reader drivers that talk to a reader module by
// command and answer. Every tag request becomes a job: a queue of tasks, each
// a queue of reader command codes. The driver chooses a job's tasks, encodes
// each command and reads each answer; this class keeps the queues and the
// write buffer and completes each request exactly once. Main thread.
class TagReaderDevice : public Device {
public:
    enum class JobType {
        readerSetup, searchTag, readUserdata, readNdef, readContactlessConfig, writeContactlessConfig,
        readPacsFromLf, resetChip, readTagId, readPacsWWithSecureChannel, lockTag, writeUserdata, writeNdef,
        writeNdefWithCheck, beep, setTagTypes, readAfi, writeAfi,
    };
    enum class TaskType {
        searchTag, loadKey, loadKeyDelayed, getTagId, getUserdata, updateUserdata, authenticateSector,
        getMifareAccessBits, setMifareAccessBits, setMifareKeyA, getTagInfoDataBlocks, setSecureChannel, getPacsHf,
        terminateSecureChannel, getPacsLf, mibApplyChanges, readContactlessConfig, writeContactlessConfig,
        resetChip, lockTag, read14443, read15693, readUserdata15693, writeUserdata15693, readProductData,
        readUserdataMifare, writeUserdataMifare, requestCard, request15693Card, requestiCode1Card,
        setModeToEnableAutodetect, setModeToDisableAutodetectAntennaOff, setModeToDisableAutodetectAntennaOn,
        setStateQuiet, closeAutodetectAmdOutputSNR, desfireSelectApp, desfireReadRecord, desfireAuth,
        desfireReadData, beep, firmwareSmartMode, firmwareDirectMode, setTagTypes, fsMount, fsFileOpen,
        fsFileClose, fsFileReadByte, getLastError, getBleAddress, desfireSelectNdefApp, desfireSelectNdefCc,
        desfireReadNdefCcFile, desfireReadNdefFile, desfireNdefSelectProcedure, readAfiIso15693,
        writeAfiIso15693, lockAfiIso15693, setupKeyboardWedgePACs,
    };
    // Case names, as log lines print them.
    static std::string_view name(JobType job);
    static std::string_view name(TaskType task);

    // A job's outcome: a value (null when there is none; the bytes read for
    // the read jobs) or an error.
    using JobResult = platform::Result<platform::Value>;
    using JobCompletion = std::function<void(JobResult)>;

    class Task {
    public:
        explicit Task(TaskType taskId, std::deque<int> commands = {}) : taskId(taskId), commands(std::move(commands)) {}
        TaskType taskId;
        // The command codes still to send, first to last.
        std::deque<int> commands;
        bool isActive = false;
    };

    class Job {
    public:
        Job(JobType jobId, JobCompletion completion) : jobId(jobId), completion(std::move(completion)) {}
        // None once a failure is stored or no task is left; otherwise takes
        // the first task off the queue.
        std::optional<TaskType> nextTask();

        JobType jobId;
        std::deque<TaskType> tasks;
        bool isActive = false;
        // An outcome stored while the job runs: a failure stops it, and any
        // stored outcome is the one the job finishes with.
        std::optional<JobResult> result;
        // Taken out before it runs, so it runs at most once.
        JobCompletion completion;
    };

    TagReaderDevice(std::string deviceName, std::optional<std::string> name, std::shared_ptr<Transport> transport);

    // What a driver supplies: make the task with its command codes, make it
    // current and active, send its first command; false when it could not.
    virtual bool start(TaskType task) = 0;
    // Make the job current, fill its tasks, activate it and start its first
    // task; a job without tasks finishes with a failure.
    virtual void start(JobType job, JobCompletion complete) = 0;
    // Encodes one command code of the current task and writes it.
    virtual void send(int command);
    using Device::send;

    // One step on: the current task's next command, else the job's next
    // task; false when neither is left (the driver then finishes the job).
    bool continueJob(const std::function<void()>& beforeNextTask = {});
    // Ends the current job and completes its caller once, with the job's
    // stored outcome when it has one.
    virtual void finishJob(JobResult result);
    virtual void lock(Completion complete);

    bool hasDataToWrite() const;
    // The next block of the write buffer at the tag's block length, the last
    // one padded with zeros; advances the write position.
    std::optional<platform::Data> nextBlockToWrite();
    // The current tag, when there is one.
    std::shared_ptr<Tag> tag() const;

    // The current tag's read buffer; writing it changes nothing.
    platform::Data readBuffer() const override;
    void setReadBuffer(platform::Data data) override;
    void setup(Completion complete) override;
    void readTagID(ScanDataFormat outputFormat, ScanCompletion complete) override;
    void readUserdata(ScanDataFormat outputFormat, int64_t offset, int64_t length, ScanCompletion complete) override;
    void write(const std::string& userdata, ScanDataFormat format, int64_t offset, Completion complete) override;
    void write(const std::shared_ptr<NDEFMessage>& ndef, Completion complete) override;
    using Device::write;

    MifareAuthentification mifareAuth;
    std::shared_ptr<Task> currentTask;
    std::shared_ptr<Job> currentJob;
    bool readNdefAfterWriting = false;
    std::optional<platform::Data> writeBuffer;
    size_t writeBufferOffset = 0;

protected:
    bool isConnected() const { return state() == ConnectionState::connected; }
    // The output options the card readers keep under the same keys:
    // "csnOutputFormat", "userdataOutputFormat", "userdataLength" and
    // "nfcDataFormat". Each key that holds a number sets its field; a format
    // number out of range reads as HEX, an NFC data format other than 1 as
    // the reader's own byte order.
    static void readCardOutputOptions(const platform::Value::Dictionary& options, ScanDataFormat& csnOutputFormat,
                                      ScanDataFormat& userdataOutputFormat, int64_t& userdataLength,
                                      NFCDataFormat& nfcDataFormat);
    // Runs the job and hands its outcome on without a value.
    void runJob(JobType job, Completion complete);
};

}  // namespace tovo
