#include "Tovo/Sources/Util/TovoLog.hpp"

#include <memory>
#include <mutex>
#include <string>

#if __has_include("Kx/SimpleLogger/SimpleLogger.hpp")
#include "Kx/SimpleLogger/SimpleLogger.hpp"
#define TOVO_HAS_KXLOG 1
#endif

namespace tovo {

namespace {
std::mutex observerMutex;
std::shared_ptr<LogObserver> observer;
}  // namespace

void log(std::string_view message, [[maybe_unused]] std::string_view file,
         [[maybe_unused]] std::string_view function, [[maybe_unused]] uint64_t line) {
    std::shared_ptr<LogObserver> current;
    {
        std::lock_guard lock(observerMutex);
        current = observer;
    }
    if (current) {
        (*current)(message);
    }
#ifdef TOVO_HAS_KXLOG
    kx::kxlog(message, file, function, line);
#endif
}

void setLogObserver(LogObserver newObserver) {
    std::lock_guard lock(observerMutex);
    observer = newObserver ? std::make_shared<LogObserver>(std::move(newObserver)) : nullptr;
}

}  // namespace tovo
