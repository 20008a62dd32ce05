#include "Kx/SimpleLogger/LogFileWriter.hpp"

#include "Kx/SimpleLogger/CrashReporter.hpp"
#include "Kx/SimpleLogger/LogFormat.hpp"
#include "Kx/SimpleLogger/LogRetention.hpp"
#include "Platform/Dispatch/Clock.hpp"
#include "Platform/Dispatch/DispatchQueue.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iostream>

namespace kx {

namespace {

std::atomic<uint64_t> gNextWriterId{1};

void diagnostic(const std::string& text) {
    std::cout << text << '\n';
}

double wallNow() {
    return platform::Clock::current()->wallNow();
}

// Local-calendar bounds of the day holding `wallTime`, so that most texts
// can skip formatting the day.
std::pair<double, double> localDayBounds(double wallTime) {
    auto seconds = static_cast<std::time_t>(std::floor(wallTime));
    std::tm tm{};
    localtime_r(&seconds, &tm);
    tm.tm_hour = 0;
    tm.tm_min = 0;
    tm.tm_sec = 0;
    tm.tm_isdst = -1;
    std::time_t start = std::mktime(&tm);
    tm.tm_mday += 1;
    tm.tm_hour = 0;
    tm.tm_min = 0;
    tm.tm_sec = 0;
    tm.tm_isdst = -1;
    std::time_t end = std::mktime(&tm);
    return {static_cast<double>(start), static_cast<double>(end)};
}

// `written` tells how much reached the file, also when the write failed
// part-way.
bool writeAll(int fd, const char* bytes, size_t length, int& error, size_t& written) {
    written = 0;
    while (length > 0) {
        ssize_t count = ::write(fd, bytes, length);
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            error = errno;
            return false;
        }
        bytes += count;
        length -= static_cast<size_t>(count);
        written += static_cast<size_t>(count);
    }
    return true;
}

bool writeAll(int fd, const char* bytes, size_t length, int& error) {
    size_t written = 0;
    return writeAll(fd, bytes, length, error, written);
}

}  // namespace

LogFileWriter::LogFileWriter(std::filesystem::path folder)
    : id_(gNextWriterId.fetch_add(1)),
      folder_(std::move(folder)),
      queue_(platform::DispatchQueue::create(kQueueLabel)) {}

LogFileWriter::~LogFileWriter() {
    CrashReporter::writerGone(id_);
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

void LogFileWriter::enqueue(std::string_view text) {
    bool schedule = false;
    {
        std::lock_guard lock(pendingMutex_);
        pendingBytes_.append(text);
        pendingLengths_.push_back(text.size());
        if (!drainScheduled_) {
            drainScheduled_ = true;
            schedule = true;
        }
    }
    if (schedule) {
        scheduleDrain();
    }
}

void LogFileWriter::scheduleDrain() {
    queue_->async([self = shared_from_this()] {
        std::lock_guard file(self->fileMutex_);
        self->drain();
    });
}

void LogFileWriter::drain() {
    for (;;) {
        {
            std::lock_guard lock(pendingMutex_);
            if (held_ || pendingLengths_.empty()) {
                drainScheduled_ = false;
                break;
            }
            // The batch buffers go back empty but keep their capacity, so a
            // steady stream of lines allocates nothing.
            batchBytes_.swap(pendingBytes_);
            batchLengths_.swap(pendingLengths_);
        }
        writeBatch(wallNow());
        batchBytes_.clear();
        batchLengths_.clear();
    }
}

void LogFileWriter::writeBatch(double now) {
    // Consecutive texts for the same file go out in one write. Only bytes
    // that reached the file count towards its size and make it non-empty;
    // the texts waiting for the write count for the size rule meanwhile.
    size_t offset = 0;
    size_t unwritten = 0;
    auto writeUnwritten = [&] {
        if (fd_ >= 0 && offset > unwritten) {
            int error = 0;
            size_t written = 0;
            if (!writeAll(fd_, batchBytes_.data() + unwritten, offset - unwritten, error, written)) {
                diagnostic(std::string("[LOG] failed to write: ") + std::strerror(error));
            }
            position_ += written;
            isCurrentFileEmpty_ = isCurrentFileEmpty_ && written == 0;
        }
        unwritten = offset;
    };
    for (size_t length : batchLengths_) {
        const uint64_t waiting = offset - unwritten;
        if (needsNewFile(now, waiting)) {
            writeUnwritten();
            openNewFile(now);
        }
        if (fd_ < 0) {
            // No file could be opened: this text is dropped, the next retries.
            offset += length;
            unwritten = offset;
            continue;
        }
        offset += length;
    }
    writeUnwritten();
}

bool LogFileWriter::needsNewFile(double now, uint64_t waiting) {
    if (fd_ < 0 || position_ + waiting >= maxLogFilesSize()) {
        return true;
    }
    if (now >= dayStart_ && now < dayEnd_) {
        return false;
    }
    if (logformat::day(now) != startDate_) {
        return true;
    }
    std::tie(dayStart_, dayEnd_) = localDayBounds(now);
    return false;
}

void LogFileWriter::openNewFile(double now) {
    closeCurrentFile();
    removeOldFiles(now);

    std::string suffix;
    if (auto configured = filenameSuffix()) {
        suffix = "." + *configured;
    }
    // Two files opened within one millisecond would get the same name; the
    // later one takes the next free millisecond rather than replacing the
    // earlier file.
    std::filesystem::path path;
    int fd = -1;
    int error = 0;
    for (int attempt = 0; attempt < 1000; ++attempt) {
        path = folder_ / (logformat::fileNameStamp(now + attempt / 1000.0) + suffix + ".txt");
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC, 0644);
        if (fd >= 0 || errno != EEXIST) {
            break;
        }
    }
    if (fd < 0) {
        diagnostic("[LOG] failed to create file");
        return;
    }
    size_t markerLength = std::strlen(kStartMarker);
    if (!writeAll(fd, kStartMarker, markerLength, error)) {
        ::close(fd);
        diagnostic(std::string("[LOG] error: ") + std::strerror(error));
        return;
    }
    fd_ = fd;
    position_ = markerLength;
    isCurrentFileEmpty_ = true;
    startDate_ = logformat::day(now);
    std::tie(dayStart_, dayEnd_) = localDayBounds(now);
    {
        std::lock_guard lock(settingsMutex_);
        currentFilePath_ = path;
    }
    CrashReporter::fileOpened(id_, fd_);
}

void LogFileWriter::closeCurrentFile() {
    if (fd_ < 0) {
        return;
    }
    CrashReporter::fileClosing(id_);
    ::fsync(fd_);
    ::close(fd_);
    fd_ = -1;
    std::optional<std::filesystem::path> path;
    {
        std::lock_guard lock(settingsMutex_);
        path = std::move(currentFilePath_);
        currentFilePath_.reset();
    }
    if (isCurrentFileEmpty_ && path) {
        diagnostic("[LOG] remove isCurrentFileEmpty: " + path->filename().string());
        std::error_code ignored;
        std::filesystem::remove(*path, ignored);
    }
}

void LogFileWriter::removeOldFiles(double now) {
    // The file being written is closed by now, so it is never among the
    // items removed.
    auto result = LogRetention::removeFilesInFolder(folder_, secondsToKeepLogFiles(), now, maxLogFolderSize());
    if (!result) {
        diagnostic("[LOG] failed to remove old: " + result.error().localizedDescription());
    }
}

void LogFileWriter::flush() {
    queue_->sync([this] {
        std::lock_guard file(fileMutex_);
        drain();
        if (fd_ >= 0) {
            ::fsync(fd_);
        }
    });
}

void LogFileWriter::hold() {
    queue_->sync([this] {
        std::lock_guard file(fileMutex_);
        drain();
        {
            std::lock_guard lock(pendingMutex_);
            held_ = true;
        }
        closeCurrentFile();
    });
}

void LogFileWriter::resume() {
    queue_->sync([this] {
        std::lock_guard file(fileMutex_);
        openNewFile(wallNow());
        {
            std::lock_guard lock(pendingMutex_);
            held_ = false;
        }
        drain();
    });
}

void LogFileWriter::close() {
    auto closeNow = [this] {
        std::lock_guard file(fileMutex_);
        {
            std::lock_guard lock(pendingMutex_);
            held_ = false;
        }
        drain();
        closeCurrentFile();
    };
    // The last owner may let go from inside one of the queue's own blocks
    // (a retention line logged through the shared logger while it is being
    // replaced); a sync from there would never return. A logger that goes
    // with the static objects at exit() closes on the calling thread too:
    // that thread's dispatch state is gone by then, and the file lock keeps
    // a block still running on the queue out of the way.
    if (!platform::DispatchQueue::hasThreadState() || platform::DispatchQueue::currentQueue() == queue_) {
        closeNow();
    } else {
        queue_->sync(closeNow);
    }
}

uint64_t LogFileWriter::maxLogFilesSize() const {
    std::lock_guard lock(settingsMutex_);
    return maxLogFilesSize_;
}

void LogFileWriter::setMaxLogFilesSize(uint64_t bytes) {
    std::lock_guard lock(settingsMutex_);
    maxLogFilesSize_ = bytes;
}

double LogFileWriter::secondsToKeepLogFiles() const {
    std::lock_guard lock(settingsMutex_);
    return secondsToKeepLogFiles_;
}

void LogFileWriter::setSecondsToKeepLogFiles(double seconds) {
    std::lock_guard lock(settingsMutex_);
    secondsToKeepLogFiles_ = seconds;
}

uint64_t LogFileWriter::maxLogFolderSize() const {
    std::lock_guard lock(settingsMutex_);
    return maxLogFolderSize_;
}

void LogFileWriter::setMaxLogFolderSize(uint64_t bytes) {
    std::lock_guard lock(settingsMutex_);
    maxLogFolderSize_ = bytes;
}

std::optional<std::string> LogFileWriter::filenameSuffix() const {
    std::lock_guard lock(settingsMutex_);
    return filenameSuffix_;
}

void LogFileWriter::setFilenameSuffix(std::optional<std::string> suffix) {
    std::lock_guard lock(settingsMutex_);
    filenameSuffix_ = std::move(suffix);
}

std::optional<std::filesystem::path> LogFileWriter::currentFilePath() const {
    std::lock_guard lock(settingsMutex_);
    return currentFilePath_;
}

}  // namespace kx
