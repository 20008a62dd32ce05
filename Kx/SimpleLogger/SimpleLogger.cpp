/*
 * Formats log lines, echoes them to standard output and queues them on a file writer, and packs
 * the log folder into a ZIP archive on request. A line goes from kxlog through the shared slot to
 * log, then to writeText, which prints it and hands it to the writer. Archiving and cleaning both
 * hold the writer first and resume it at the end, so logged lines wait in between. mutex_ guards
 * the provider, the progress and the source list and is let go before providers and sources are
 * called; archiveMutex_ covers a whole build.
 */
#include "Kx/SimpleLogger/SimpleLogger.hpp"

#include "Kx/SimpleLogger/CrashReporter.hpp"
#include "Kx/SimpleLogger/LogFileWriter.hpp"
#include "Kx/SimpleLogger/LogFormat.hpp"
#include "Kx/SimpleLogger/PreferencesSnapshot.hpp"
#include "Kx/SimpleLogger/ZipArchiveFile.hpp"
#include "Platform/Core/LogSink.hpp"
#include "Platform/Dispatch/Clock.hpp"
#include "Platform/Dispatch/DispatchQueue.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <system_error>

namespace kx {

namespace {

constexpr int64_t kMinimumDaysToKeep = 3;
constexpr double kSecondsPerDay = 24.0 * 60.0 * 60.0;
// Room kept free under an archive budget for the entries added afterwards.
constexpr uint64_t kArchiveSizeReserve = 1'048'576;

// The finished archive, read once and dropped from the page cache: it goes
// to the network, not back to disk.
platform::Result<platform::Data> readArchive(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return std::unexpected(platform::Error::fromErrno());
    }
    std::vector<uint8_t> bytes;
    uint8_t buffer[65'536];
    for (;;) {
        ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            // Taken before close, which may set errno itself.
            auto error = platform::Error::fromErrno();
            ::close(fd);
            return std::unexpected(error);
        }
        if (count == 0) {
            break;
        }
        bytes.insert(bytes.end(), buffer, buffer + count);
    }
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
    return platform::Data(std::move(bytes));
}

std::atomic<std::shared_ptr<SimpleLogger>>& sharedLoggerSlot() {
    static std::atomic<std::shared_ptr<SimpleLogger>> slot;
    return slot;
}

// Mirrors whether the slot is filled, so that hasSharedLogger reads one flag instead of taking a
// reference. It is set just before the slot changes and can briefly disagree with it; kxlog
// therefore decides by the slot.
std::atomic<bool> gHasSharedLogger{false};

// At exit() the main thread's thread-local objects go before the static ones,
// the dispatch layer's state among them. The shared logger is let go of
// before that state, so that a logger whose last owner is the slot closes
// with dispatch intact; one kept elsewhere closes later without it.
struct SharedLoggerRelease {
    ~SharedLoggerRelease() { setSharedLogger(nullptr); }
};

// Runs on every install, but the thread-local release is made only the first time the main thread
// gets here. Installs from other threads leave it alone, since their thread-local objects would go
// when that thread ends and clear the logger for the whole process.
void releaseSharedLoggerBeforeThreadState() {
    if (!platform::DispatchQueue::isMainThread()) {
        return;
    }
    // Thread-local objects go in the reverse order of their making: the
    // dispatch state is made first (by asking for the current queue), so the
    // release made after it goes before it.
    (void)platform::DispatchQueue::currentQueue();
    thread_local SharedLoggerRelease release;
    (void)release;
}

std::filesystem::path computeDefaultFolder() {
    const char* state = std::getenv("XDG_STATE_HOME");
    if (state && *state == '/') {
        return std::filesystem::path(state) / "Brindle" / "Logs";
    }
    const char* home = std::getenv("HOME");
    if (!home || *home != '/') {
        const passwd* entry = ::getpwuid(::getuid());
        home = entry ? entry->pw_dir : nullptr;
    }
    if (home && *home == '/') {
        return std::filesystem::path(home) / ".local" / "state" / "Brindle" / "Logs";
    }
    // No home at all (a bare service account): keep the logs somewhere
    // writable rather than nowhere.
    std::error_code ignored;
    return std::filesystem::temp_directory_path(ignored) / "Brindle" / "Logs";
}

// Why no file can be made in `folder`, found by making (and removing) one:
// the permission bits do not tell for every user and file system.
std::optional<std::string> cannotWriteInto(const std::filesystem::path& folder) {
    // mkstemp replaces the X characters in place, so the string must be writable and holds the
    // real name for the unlink. The leading dot keeps a probe out of the listings that archive and
    // clean the folder.
    std::string probe = (folder / ".write-probe-XXXXXX").string();
    int fd = ::mkstemp(probe.data());
    if (fd < 0) {
        return std::system_category().message(errno);
    }
    ::close(fd);
    ::unlink(probe.c_str());
    return std::nullopt;
}

}  // namespace

std::filesystem::path SimpleLogger::defaultFolder() {
    static const std::filesystem::path folder = computeDefaultFolder();
    return folder;
}

SimpleLogger::SimpleLogger() : SimpleLogger(defaultFolder()) {}

SimpleLogger::SimpleLogger(std::filesystem::path folder) : overallProgress_(Progress::create(0)) {
    setUp(std::move(folder));
}

SimpleLogger::~SimpleLogger() {
    writer_->close();
    CrashReporter::writerGone(writer_->id());
}

// Settles on a folder in two stages: one that cannot be created and one that exists but takes no
// files both give way to the default. The default itself is not probed, as there is nothing
// further to fall back to. The writer is built from the folder finally chosen, and the crash
// reporter is then given that writer's id.
void SimpleLogger::setUp(std::filesystem::path folder) {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (!error && folder != defaultFolder()) {
        // A folder that exists but takes no files would lose every line; it
        // is as good as one that cannot be created.
        if (auto failure = cannotWriteInto(folder)) {
            std::cerr << "[LOG] cannot write into log folder: " << *failure << ", url: " << folder.string()
                      << ", use default folder: " << defaultFolder().string() << std::endl;
            folder = defaultFolder();
            std::filesystem::create_directories(folder, error);
            // The switch has been reported already; a leftover error would send it through the
            // block below a second time.
            error.clear();
        }
    }
    if (error) {
        auto fallback = defaultFolder();
        std::cout << "[LOG] failt to create log folder: " << error.message() << ", url: " << folder.string()
                  << ", use default forlder: " << fallback.string() << '\n';
        folder = fallback;
        std::filesystem::create_directories(folder, error);
    }
    folder_ = folder;
    writer_ = std::make_shared<LogFileWriter>(folder_);
    CrashReporter::install(writer_->id());
}

void SimpleLogger::log(std::string_view message, std::string_view file, std::string_view function, uint64_t line) {
    // Reused per thread: formatting a line allocates nothing once warm.
    thread_local std::string text;
    text.clear();
    logformat::appendLine(text, message, file, function, line, platform::Clock::current()->wallNow());
    writeText(text);
}

void SimpleLogger::write(std::string text) {
    writeText(text);
}

void SimpleLogger::writeText(std::string_view text) {
    if (text.empty()) {
        return;
    }
    if (text.back() == '\n') {
        std::fwrite(text.data(), 1, text.size(), stdout);
    } else {
        // The echo drops the text's last character, as it does a line's
        // line break.
        flockfile(stdout);
        // The unlocked calls are valid only between flockfile and funlockfile; holding the stream
        // once for both keeps another thread's output from landing between text and line break.
        fwrite_unlocked(text.data(), 1, text.size() - 1, stdout);
        fputc_unlocked('\n', stdout);
        funlockfile(stdout);
    }
    writer_->enqueue(text);
}

void SimpleLogger::flushCurrentFile() {
    writer_->flush();
}

int64_t SimpleLogger::daysToKeepLogFiles() const {
    return static_cast<int64_t>(writer_->secondsToKeepLogFiles() / 60 / 60 / 24);
}

void SimpleLogger::setDaysToKeepLogFiles(int64_t days) {
    // A request for 1 day, or a negative one, is raised to 3 and stored as 259,200 seconds.
    writer_->setSecondsToKeepLogFiles(static_cast<double>(std::max(days, kMinimumDaysToKeep)) * kSecondsPerDay);
}

double SimpleLogger::secondsToKeepLogFiles() const {
    return writer_->secondsToKeepLogFiles();
}

uint64_t SimpleLogger::maxLogFilesSize() const {
    return writer_->maxLogFilesSize();
}

void SimpleLogger::setMaxLogFilesSize(uint64_t bytes) {
    writer_->setMaxLogFilesSize(bytes);
}

uint64_t SimpleLogger::maxLogFolderSize() const {
    return writer_->maxLogFolderSize();
}

void SimpleLogger::setMaxLogFolderSize(uint64_t bytes) {
    writer_->setMaxLogFolderSize(bytes);
}

std::optional<std::string> SimpleLogger::filenameSuffix() const {
    return writer_->filenameSuffix();
}

void SimpleLogger::setFilenameSuffix(std::optional<std::string> suffix) {
    writer_->setFilenameSuffix(std::move(suffix));
}

std::optional<std::filesystem::path> SimpleLogger::currentFilePath() const {
    return writer_->currentFilePath();
}

void SimpleLogger::setPreferencesProvider(PreferencesProvider provider) {
    std::lock_guard lock(mutex_);
    preferencesProvider_ = std::move(provider);
}

std::shared_ptr<Progress> SimpleLogger::overallProgress() const {
    std::lock_guard lock(mutex_);
    return overallProgress_;
}

void SimpleLogger::setOverallProgress(std::shared_ptr<Progress> progress) {
    std::lock_guard lock(mutex_);
    overallProgress_ = std::move(progress);
}

void SimpleLogger::addDataSource(const std::shared_ptr<SimpleLoggerDataSource>& source) {
    std::lock_guard lock(mutex_);
    std::erase_if(dataSources_, [](const auto& entry) { return entry.expired(); });
    bool known = std::any_of(dataSources_.begin(), dataSources_.end(),
                             [&](const auto& entry) { return entry.lock() == source; });
    if (!known) {
        dataSources_.push_back(source);
    }
}

void SimpleLogger::removeDataSource(const std::shared_ptr<SimpleLoggerDataSource>& source) {
    std::lock_guard lock(mutex_);
    std::erase_if(dataSources_, [](const auto& entry) { return entry.expired(); });
    auto found = std::find_if(dataSources_.begin(), dataSources_.end(),
                              [&](const auto& entry) { return entry.lock() == source; });
    if (found != dataSources_.end()) {
        dataSources_.erase(found);
    }
}

// Hands out owning references in registration order, so the caller can use the sources after the
// lock is released without one of them dying midway.
std::vector<std::shared_ptr<SimpleLoggerDataSource>> SimpleLogger::liveDataSources() {
    std::lock_guard lock(mutex_);
    std::vector<std::shared_ptr<SimpleLoggerDataSource>> sources;
    for (const auto& entry : dataSources_) {
        if (auto source = entry.lock()) {
            sources.push_back(std::move(source));
        }
    }
    return sources;
}

// Builds the archive in a temporary file and returns its bytes. Steps that fail record the error
// and let control run on: later steps are skipped by the flag, while resuming the writer and
// cleaning the sources still happen. Exceptions take the other way out, through Unwind.
platform::Data SimpleLogger::makeZippedData(int64_t maxCompressedSize, const std::shared_ptr<Progress>& parent) {
    // One build at a time: each holds the writer back and reopens it.
    std::lock_guard build(archiveMutex_);
    writer_->hold();
    std::optional<ZipArchiveFile> archive;
    // Whatever a data source throws, the log must not stay held back nor the
    // temporary archive stay behind.
    struct Unwind {
        // Declared after build and archive, so it is destroyed before them: the action still finds
        // the archive object and still runs under archiveMutex_.
        std::function<void()> action;
        ~Unwind() {
            if (action) {
                action();
            }
        }
    } unwind{[&] {
        if (archive) {
            std::error_code ignored;
            std::filesystem::remove(archive->path(), ignored);
        }
        writer_->resume();
    }};

    std::error_code temporaryError;
    auto temporaryFolder = std::filesystem::temp_directory_path(temporaryError);
    for (const auto& source : liveDataSources()) {
        source->simpleLoggerPrepareData();
    }
    platform::Error failure;
    bool failed = false;
    auto fail = [&](platform::Error error) {
        failure = std::move(error);
        failed = true;
    };
    if (temporaryError) {
        fail(platform::Error::posix(temporaryError.value()));
    } else if (auto created = ZipArchiveFile::create(temporaryFolder)) {
        archive = std::move(*created);
    } else {
        fail(created.error());
    }

    // Fetched again after the prepare calls, so sources added or lost meanwhile are counted as
    // they now stand. These references then keep the listed sources alive until the function
    // returns.
    auto sources = liveDataSources();
    std::vector<std::filesystem::path> logFiles;
    if (!failed) {
        std::error_code listError;
        for (std::filesystem::directory_iterator it(folder_, listError), end; !listError && it != end;
             it.increment(listError)) {
            if (!it->path().filename().string().starts_with('.')) {
                logFiles.push_back(std::filesystem::absolute(it->path()));
            }
        }
        if (listError) {
            fail(platform::Error::posix(listError.value()));
        }
        // For names that start with date and time, descending order puts the newest first:
        // 2026-01-02 before 2026-01-01. Under a budget it is then the oldest files that are left
        // out.
        std::sort(logFiles.begin(), logFiles.end(),
                  [](const auto& a, const auto& b) { return a.native() > b.native(); });
    }

    // One unit for each source and each file: 2 sources and 3 files give 5. Inside a parent the
    // whole build fills a single unit.
    auto units = static_cast<int64_t>(sources.size() + logFiles.size());
    auto progress = parent ? parent->makeChild(units, 1) : Progress::create(units);
    setOverallProgress(progress);

    uint64_t total = 0;
    auto exceedsBudget = [&](uint64_t size) {
        if (maxCompressedSize <= 0) {
            return false;
        }
        auto budget = static_cast<uint64_t>(maxCompressedSize);
        // The first test keeps the unsigned subtraction from wrapping. A limit of 3,145,728 leaves
        // 2,097,152 for entries, and a sum exactly equal to that still fits; a limit of 500,000
        // lets nothing in.
        return budget < kArchiveSizeReserve || total + size > budget - kArchiveSizeReserve;
    };
    // Adds one entry and takes it out again when it breaks the budget; true
    // when it stays.
    auto addCounted = [&](const std::string& name, const std::function<platform::Result<void>()>& add) {
        if (auto added = add(); !added) {
            fail(added.error());
            return false;
        }
        // The compressed size is known only once the entry is in the archive, hence adding first
        // and removing afterwards. False covers both a failure and a broken budget; the failed
        // flag tells them apart.
        auto size = archive->compressedSize(name);
        if (!size) {
            return true;
        }
        if (exceedsBudget(*size)) {
            if (auto removed = archive->remove(name); !removed) {
                fail(removed.error());
            }
            return false;
        }
        total += *size;
        return true;
    };

    if (!failed) {
        // Goes in without addCounted, so the snapshot takes nothing from the budget and is kept
        // even when no other entry fits.
        auto [name, bytes] = preferencesSnapshot();
        (void)archive->add(name, bytes);

        std::cout << "archive sources: " << sources.size() << '\n';
        for (const auto& source : sources) {
            if (failed) {
                break;
            }
            auto names = source->simpleLoggerZipName();
            auto datas = source->simpleLoggerZipData();
            // Names and data pair up by index, and the shorter list sets the count: 3 names with 2
            // data items give 2 entries.
            for (size_t i = 0; i < std::min(names.size(), datas.size()) && !failed; ++i) {
                if (!addCounted(names[i], [&] { return archive->add(names[i], datas[i]); })) {
                    break;
                }
            }
            progress->addCompletedUnits(1);
        }
    }
    if (!failed) {
        std::cout << "compressedSize: " << total << '\n' << "archive logs: " << logFiles.size() << '\n';
        for (const auto& file : logFiles) {
            std::cout << "file://" << file.string() << '\n';
            // The file's own 100 units stand for one of the build's, which lets addFile report a
            // file in parts while the overall fraction follows.
            auto fileProgress = progress->makeChild(100, 1);
            auto name = file.filename().string();
            if (!addCounted(name, [&] { return archive->addFile(name, file, fileProgress); })) {
                // A file over budget ends the list, even if an older one would fit, so the archive
                // holds an unbroken run of the newest files.
                break;
            }
            std::cout << "compressedSize2: " << total << '\n';
        }
    }

    platform::Data result;
    if (!failed) {
        if (auto bytes = readArchive(archive->path())) {
            result = std::move(*bytes);
        } else {
            fail(bytes.error());
        }
    }
    if (failed) {
        std::cout << "[LOG] Failed to create zipped log data: " << failure.localizedDescription() << '\n';
    }
    if (archive) {
        std::error_code ignored;
        std::filesystem::remove(archive->path(), ignored);
    }

    // From here the clean-up has been done by hand; an action left in place would resume the
    // writer a second time. Resuming comes before the sources' clean calls, so lines they log are
    // no longer held back.
    unwind.action = nullptr;
    writer_->resume();
    for (const auto& source : liveDataSources()) {
        source->simpleLoggerClean();
    }
    return result;
}

platform::Data SimpleLogger::append(const std::string& fileName, const platform::Data& data,
                                    const platform::Data& archive) {
    auto appended = ZipArchiveFile::appending(archive, fileName, data);
    if (!appended) {
        std::cout << "[LOG] Failed to add comment: " << appended.error().localizedDescription() << '\n';
        return archive;
    }
    return std::move(*appended);
}

platform::Data SimpleLogger::appendComment(const std::string& comment, const platform::Data& archive) {
    platform::Data bytes(std::vector<uint8_t>(comment.begin(), comment.end()));
    return append("description.txt", bytes, archive);
}

void SimpleLogger::cleanLogFolder() {
    writer_->hold();
    std::error_code error;
    // The names are gathered before anything is removed, because changing a directory during
    // iteration leaves it open what the iterator still sees. If the listing fails, nothing is
    // deleted and the writer only resumes.
    std::vector<std::filesystem::path> items;
    for (std::filesystem::directory_iterator it(folder_, error), end; !error && it != end; it.increment(error)) {
        if (!it->path().filename().string().starts_with('.')) {
            items.push_back(it->path());
        }
    }
    if (!error) {
        for (const auto& item : items) {
            std::error_code ignored;
            std::filesystem::remove_all(item, ignored);
        }
    }
    writer_->resume();
}

std::pair<std::string, platform::Data> SimpleLogger::preferencesSnapshot() const {
    PreferencesProvider provider;
    {
        std::lock_guard lock(mutex_);
        // The provider is copied and called without the lock, so it may itself call methods that
        // take mutex_.
        provider = preferencesProvider_;
    }
    return PreferencesSnapshot::make(provider ? provider() : platform::Value(platform::Value::Dictionary{}));
}

void setSharedLogger(std::shared_ptr<SimpleLogger> logger) {
    // The previous logger may close its file on the way out; that happens
    // here, outside the slot's lock.
    if (logger) {
        releaseSharedLoggerBeforeThreadState();
    }
    gHasSharedLogger.store(logger != nullptr);
    // The platform layers below log through the installed logger too.
    if (logger) {
        platform::setLogSink(
            [](std::string_view message, std::string_view file, std::string_view function, uint64_t line) {
                // Goes through the slot instead of holding this logger, so the sink keeps no
                // reference to it and follows a later replacement.
                kxlog(message, file, function, line);
            });
    } else {
        platform::setLogSink(nullptr);
    }
    auto previous = sharedLoggerSlot().exchange(std::move(logger));
    previous.reset();
}

std::shared_ptr<SimpleLogger> sharedLogger() {
    return sharedLoggerSlot().load();
}

bool hasSharedLogger() {
    return gHasSharedLogger.load(std::memory_order_relaxed);
}

void kxlog(std::string_view message, std::string_view file, std::string_view function, uint64_t line) {
    // The local reference keeps the logger alive until the line is handed over, even if another
    // thread replaces it meanwhile. If it turns out to be the last one, the logger is destroyed on
    // this thread.
    if (auto logger = sharedLoggerSlot().load()) {
        logger->log(message, file, function, line);
    }
}

}  // namespace kx
