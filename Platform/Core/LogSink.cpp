#include "Platform/Core/LogSink.hpp"

#include <memory>
#include <mutex>
#include <utility>

namespace platform {

namespace {

std::mutex sinkMutex;
std::shared_ptr<const LogSink> installedSink;

std::shared_ptr<const LogSink> currentSink() {
    std::lock_guard lock(sinkMutex);
    return installedSink;
}

} // namespace

void setLogSink(LogSink sink) {
    auto next = sink ? std::make_shared<const LogSink>(std::move(sink)) : nullptr;
    std::lock_guard lock(sinkMutex);
    installedSink = std::move(next);
}

bool hasLogSink() { return currentSink() != nullptr; }

void platformLog(std::string_view message, std::string_view file, std::string_view function, uint64_t line) {
    // Called outside the lock: the sink may log in turn, or be replaced.
    if (auto sink = currentSink()) {
        (*sink)(message, file, function, line);
    }
}

} // namespace platform
