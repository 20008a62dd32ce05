#include "Tovo/Sources/Util/TovoLog.hpp"

#include <memory>
#include <mutex>
#include <string>

#include "Kx/SimpleLogger/SimpleLogger.hpp"

namespace tovo {

namespace {
std::mutex observerMutex;
std::shared_ptr<LogObserver> observer;
}  // namespace

void log(std::string_view message, std::string_view file, std::string_view function, uint64_t line) {
    std::shared_ptr<LogObserver> current;
    {
        std::lock_guard lock(observerMutex);
        current = observer;
    }
    if (current) {
        (*current)(message);
    }
    kx::kxlog(message, file, function, line);
}

void setLogObserver(LogObserver newObserver) {
    std::lock_guard lock(observerMutex);
    observer = newObserver ? std::make_shared<LogObserver>(std::move(newObserver)) : nullptr;
}

}  // namespace tovo
