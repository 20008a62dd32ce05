#pragma once

#include "Kx/SimpleLogger/Progress.hpp"
#include "Kx/SimpleLogger/SimpleLoggerDataSource.hpp"
#include "Platform/Core/Data.hpp"
#include "Platform/Core/Value.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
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

class LogFileWriter;

// One logger per process writes every component's lines into daily,
// size-rotated text files of one folder, echoes them to standard output,
// captures crashes into the current file and packs the folder into a ZIP
// archive for support.
class SimpleLogger {
public:
    // The preferences that go into an archive, as a dictionary value. The
    // user-defaults store plugs itself in here; without a provider the
    // archive holds an empty snapshot.
    using PreferencesProvider = std::function<platform::Value()>;

    // A logger for the default folder ($XDG_STATE_HOME/Brindle/Logs).
    SimpleLogger();
    // A logger for `folder`, created when missing; when it cannot be
    // created the default folder is used instead.
    explicit SimpleLogger(std::filesystem::path folder);
    virtual ~SimpleLogger();
    SimpleLogger(const SimpleLogger&) = delete;
    SimpleLogger& operator=(const SimpleLogger&) = delete;

    static std::filesystem::path defaultFolder();

    // Formats the line on the calling thread and queues it for the file;
    // returns before it is written.
    void log(std::string_view message, std::string_view file, std::string_view function, uint64_t line);
    // Echoes `text` and queues it for the current file unchanged.
    void write(std::string text);

    // Waits for every line handed over so far and synchronizes the file to
    // disk.
    void flushCurrentFile();

    int64_t daysToKeepLogFiles() const;
    // Below 3 days becomes 3 days.
    void setDaysToKeepLogFiles(int64_t days);
    double secondsToKeepLogFiles() const;
    uint64_t maxLogFilesSize() const;
    void setMaxLogFilesSize(uint64_t bytes);
    // Besides the age rule, the oldest items go while the folder holds more
    // than this (1 GiB at first); checked whenever a file is opened.
    uint64_t maxLogFolderSize() const;
    void setMaxLogFolderSize(uint64_t bytes);
    const std::filesystem::path& folderURL() const { return folder_; }
    std::optional<std::string> filenameSuffix() const;
    void setFilenameSuffix(std::optional<std::string> suffix);
    // The file being written, once a line opened one.
    std::optional<std::filesystem::path> currentFilePath() const;

    void setPreferencesProvider(PreferencesProvider provider);

    // Progress of the latest archive build.
    std::shared_ptr<Progress> overallProgress() const;
    void setOverallProgress(std::shared_ptr<Progress> progress);

    // Sources are held weakly, in registration order, each object once.
    void addDataSource(const std::shared_ptr<SimpleLoggerDataSource>& source);
    void removeDataSource(const std::shared_ptr<SimpleLoggerDataSource>& source);

    // Packs the preferences snapshot, the data sources' entries and the log
    // files (newest first) into a ZIP archive. A positive budget keeps the
    // compressed size of data-source entries and log files under
    // maxCompressedSize - 1 MiB. Returns empty data on failure. Lines logged
    // meanwhile are held back and written into the file opened afterwards.
    platform::Data makeZippedData(int64_t maxCompressedSize, const std::shared_ptr<Progress>& progress = nullptr);

    // Adds one stored (uncompressed) entry to the archive bytes; on failure
    // the bytes come back unchanged.
    virtual platform::Data append(const std::string& fileName, const platform::Data& data,
                                  const platform::Data& archive);
    // Adds `comment` as "description.txt".
    platform::Data appendComment(const std::string& comment, const platform::Data& archive);

    // Deletes everything in the log folder except hidden items and starts a
    // new file.
    void cleanLogFolder();

    // Name and bytes of the archive's preferences entry, secrets left out.
    std::pair<std::string, platform::Data> preferencesSnapshot() const;

private:
    void setUp(std::filesystem::path folder);
    void writeText(std::string_view text);
    std::vector<std::shared_ptr<SimpleLoggerDataSource>> liveDataSources();

    std::filesystem::path folder_;
    std::shared_ptr<LogFileWriter> writer_;
    mutable std::mutex mutex_;
    PreferencesProvider preferencesProvider_;
    std::shared_ptr<Progress> overallProgress_;
    std::vector<std::weak_ptr<SimpleLoggerDataSource>> dataSources_;
    std::mutex archiveMutex_;
};

// Installs the logger every kxlog call goes to; nullptr clears it.
void setSharedLogger(std::shared_ptr<SimpleLogger> logger);
std::shared_ptr<SimpleLogger> sharedLogger();
// Cheaper than sharedLogger() for callers that only decide whether a line is
// worth building.
bool hasSharedLogger();

// Logs through the shared logger; dropped while none is installed.
void kxlog(std::string_view message, std::string_view file = __builtin_FILE(),
           std::string_view function = __builtin_FUNCTION(), uint64_t line = __builtin_LINE());

}  // namespace kx

// Logs `message` with the call site's file, function and line.
#define KXLOG(message) ::kx::kxlog((message), __FILE__, __func__, __LINE__)
