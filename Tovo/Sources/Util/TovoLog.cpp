/*
 * Hands each log line first to the observer, if one is set, and then to the process-wide logger,
 * and shortens payloads for such lines. Replacing the observer takes the call mutex before the
 * pointer mutex, the same order as logging, so the two cannot deadlock.
 */
#include "Tovo/Sources/Util/TovoLog.hpp"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "Kx/SimpleLogger/SimpleLogger.hpp"

namespace tovo {

namespace {
std::mutex observerMutex;
// Held while the observer runs: lines from several threads reach it one at
// a time, and replacing it waits for a line under way.
std::recursive_mutex observerCallMutex;
std::shared_ptr<LogObserver> observer;
std::atomic<bool> observed{false};

std::string quoted(const platform::Data& data, bool withCount, std::string (*render)(const platform::Data&)) {
    if (data.size() <= logQuoteLimit) {
        return render(data);
    }
    std::string text = render(platform::Data(data.begin(), data.begin() + static_cast<ptrdiff_t>(logQuoteLimit)));
    text += "\u2026";
    if (withCount) {
        text += " (" + std::to_string(data.size()) + " bytes)";
    }
    return text;
}
}  // namespace

void log(std::string_view message, std::string_view file, std::string_view function, uint64_t line) {
    // The flag spares unobserved lines both locks; the pointer is read again under its mutex, so a
    // stale true does no harm.
    if (observed.load(std::memory_order_relaxed)) {
        std::lock_guard calling(observerCallMutex);
        // This copy keeps the function alive if the observer replaces itself during its call,
        // which the recursive mutex permits.
        std::shared_ptr<LogObserver> current;
        {
            std::lock_guard lock(observerMutex);
            current = observer;
        }
        if (current) {
            (*current)(message);
        }
    }
    kx::kxlog(message, file, function, line);
}

bool isLogging() {
    return observed.load(std::memory_order_relaxed) || kx::hasSharedLogger();
}

std::string logQuote(const platform::Data& data, bool withCount) {
    return quoted(data, withCount, [](const platform::Data& bytes) { return bytes.readableString(); });
}

std::string logQuoteHex(const platform::Data& data) {
    return quoted(data, true, [](const platform::Data& bytes) { return bytes.hexString(); });
}

std::string logQuoteText(std::string_view text) {
    if (text.size() <= logQuoteLimit) {
        return std::string(text);
    }
    size_t cut = logQuoteLimit;
    // Steps back from a continuation byte to its lead: a three-byte character starting at byte 511
    // is dropped whole, leaving 511 bytes.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) {
        --cut;
    }
    return std::string(text.substr(0, cut)) + "\u2026 (" + std::to_string(text.size()) + " bytes)";
}

void setLogObserver(LogObserver newObserver) {
    std::lock_guard calling(observerCallMutex);
    std::lock_guard lock(observerMutex);
    observer = newObserver ? std::make_shared<LogObserver>(std::move(newObserver)) : nullptr;
    observed.store(observer != nullptr);
}

}  // namespace tovo
