#pragma once

#include <functional>
#include <memory>
#include <string>

struct sd_bus;
struct sd_bus_slot;

namespace platform {
class ReadSource;
}

namespace tovo {

// Follows the system going to sleep and waking up through the login
// manager's PrepareForSleep signal on the system bus. Without a reachable bus
// it does nothing and says so once in the log.
class SleepWatcher {
public:
    // True when the system is about to sleep, false when it has woken up.
    // Called on the main queue.
    using Handler = std::function<void(bool goingToSleep)>;

    // An empty address is the system bus; tests pass a private bus's address.
    static std::unique_ptr<SleepWatcher> create(const std::string& busAddress, Handler handler);
    ~SleepWatcher();
    SleepWatcher(const SleepWatcher&) = delete;
    SleepWatcher& operator=(const SleepWatcher&) = delete;

    bool isWatching() const { return bus_ != nullptr; }

private:
    explicit SleepWatcher(Handler handler);
    bool start(const std::string& busAddress);
    void process();
    void deliver(bool goingToSleep);
    friend struct SleepWatcherCallbacks;

    Handler handler_;
    sd_bus* bus_ = nullptr;
    sd_bus_slot* slot_ = nullptr;
    std::shared_ptr<platform::ReadSource> source_;
    // Lets a queued read event see that the watcher is gone.
    std::shared_ptr<SleepWatcher*> alive_;
};

}  // namespace tovo
