#include "Kx/SimpleLogger/SimpleLogger.hpp"

#include "Kx/SimpleLogger/CrashReporter.hpp"
#include "Kx/SimpleLogger/LogFileWriter.hpp"
#include "Kx/SimpleLogger/LogFormat.hpp"
#include "Platform/Dispatch/Clock.hpp"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <system_error>

namespace kx {

namespace {

constexpr int64_t kMinimumDaysToKeep = 3;
constexpr double kSecondsPerDay = 24.0 * 60.0 * 60.0;

std::atomic<std::shared_ptr<SimpleLogger>>& sharedLoggerSlot() {
    static std::atomic<std::shared_ptr<SimpleLogger>> slot;
    return slot;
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

void SimpleLogger::setUp(std::filesystem::path folder) {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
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
    write(logformat::line(message, file, function, line, platform::Clock::current()->wallNow()));
}

void SimpleLogger::write(std::string text) {
    if (text.empty()) {
        return;
    }
    if (text.back() == '\n') {
        std::fwrite(text.data(), 1, text.size(), stdout);
    } else {
        // The echo drops the text's last character, as it does a line's
        // line break.
        flockfile(stdout);
        fwrite_unlocked(text.data(), 1, text.size() - 1, stdout);
        fputc_unlocked('\n', stdout);
        funlockfile(stdout);
    }
    writer_->enqueue(std::move(text));
}

void SimpleLogger::flushCurrentFile() {
    writer_->flush();
}

int64_t SimpleLogger::daysToKeepLogFiles() const {
    return static_cast<int64_t>(writer_->secondsToKeepLogFiles() / 60 / 60 / 24);
}

void SimpleLogger::setDaysToKeepLogFiles(int64_t days) {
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

platform::Data SimpleLogger::makeZippedData(int64_t, const std::shared_ptr<Progress>&) {
    return {};
}

platform::Data SimpleLogger::append(const std::string&, const platform::Data&, const platform::Data& archive) {
    return archive;
}

platform::Data SimpleLogger::appendComment(const std::string& comment, const platform::Data& archive) {
    if (comment.empty()) {
        return archive;
    }
    platform::Data bytes(std::vector<uint8_t>(comment.begin(), comment.end()));
    return append("description.txt", bytes, archive);
}

void SimpleLogger::cleanLogFolder() {
    writer_->hold();
    std::error_code error;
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
    return {"preferences.json", {}};
}

void setSharedLogger(std::shared_ptr<SimpleLogger> logger) {
    // The previous logger may close its file on the way out; that happens
    // here, outside the slot's lock.
    auto previous = sharedLoggerSlot().exchange(std::move(logger));
    previous.reset();
}

std::shared_ptr<SimpleLogger> sharedLogger() {
    return sharedLoggerSlot().load();
}

void kxlog(std::string_view message, std::string_view file, std::string_view function, uint64_t line) {
    if (auto logger = sharedLoggerSlot().load()) {
        logger->log(message, file, function, line);
    }
}

}  // namespace kx
