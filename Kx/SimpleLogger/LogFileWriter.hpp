#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {
class DispatchQueue;
}

namespace kx {

// The file side of the logger: every file decision and write runs on one
// serial queue, in the order the texts were handed over. Texts are collected
// under a lock and written in batches, so a burst of lines costs one queued
// block and one write(2) per file.
class LogFileWriter : public std::enable_shared_from_this<LogFileWriter> {
public:
    static constexpr const char* kQueueLabel = "com.vantle.logger";
    static constexpr const char* kStartMarker = "*** START *** ";

    explicit LogFileWriter(std::filesystem::path folder);
    ~LogFileWriter();

    uint64_t id() const { return id_; }

    // Any thread; returns at once.
    void enqueue(std::string_view text);
    // Writes everything handed over so far and synchronizes the file.
    void flush();
    // Writes what was handed over, closes the file and holds later texts
    // back until resume(); the folder stays untouched meanwhile.
    void hold();
    // Opens a new file (running the retention) and writes the held texts.
    void resume();
    // Writes what is pending and closes the file; used on destruction.
    void close();

    uint64_t maxLogFilesSize() const;
    void setMaxLogFilesSize(uint64_t bytes);
    double secondsToKeepLogFiles() const;
    void setSecondsToKeepLogFiles(double seconds);
    uint64_t maxLogFolderSize() const;
    void setMaxLogFolderSize(uint64_t bytes);
    std::optional<std::string> filenameSuffix() const;
    void setFilenameSuffix(std::optional<std::string> suffix);
    std::optional<std::filesystem::path> currentFilePath() const;

private:
    void scheduleDrain();
    void drain();
    void writeBatch(double now);
    // Size and day rules, checked before each text; `waiting` bytes are
    // bound for the current file but not written yet.
    bool needsNewFile(double now, uint64_t waiting);
    void openNewFile(double now);
    void closeCurrentFile();
    void removeOldFiles(double now);

    const uint64_t id_;
    const std::filesystem::path folder_;
    std::shared_ptr<platform::DispatchQueue> queue_;

    mutable std::mutex settingsMutex_;
    uint64_t maxLogFilesSize_ = 10'485'760;
    double secondsToKeepLogFiles_ = 1'296'000;
    uint64_t maxLogFolderSize_ = 1'073'741'824;
    std::optional<std::string> filenameSuffix_;
    std::optional<std::filesystem::path> currentFilePath_;

    std::mutex pendingMutex_;
    std::string pendingBytes_;
    std::vector<size_t> pendingLengths_;
    bool drainScheduled_ = false;

    // Held by every block that touches the file; a close at exit() runs off
    // the queue. Recursive: a block may release the last logger of this
    // writer, whose close then runs inside it.
    std::recursive_mutex fileMutex_;
    // Touched only under fileMutex_.
    int fd_ = -1;
    uint64_t position_ = 0;
    bool isCurrentFileEmpty_ = false;
    std::string startDate_;
    double dayStart_ = 0;
    double dayEnd_ = 0;
    std::string batchBytes_;
    std::vector<size_t> batchLengths_;
    bool held_ = false;
};

}  // namespace kx
