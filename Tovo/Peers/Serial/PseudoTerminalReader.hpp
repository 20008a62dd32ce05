#pragma once

#include "Platform/Core/Data.hpp"

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace platform {
class DispatchQueue;
}

namespace tovo::peers {

// The reading side of a peer on a pseudo-terminal: a thread of its own waits
// on the master side and hands every chunk the host wrote to the handler, in
// order, on that thread or, when a queue is given, on the queue (peers whose
// state lives on the main queue). stop(), called on that queue when one is
// given, ends the thread; no handler runs once it has returned. The master
// stays the caller's to write, and to close after stop().
class PseudoTerminalReader {
public:
    using Handler = std::function<void(const platform::Data& bytes)>;

    // `holdOpen`: the slave path, held open while reading so that the master
    // never sees a hang-up before the host opens its side.
    PseudoTerminalReader(int master, Handler handler, std::shared_ptr<platform::DispatchQueue> queue = nullptr,
                         std::optional<std::string> holdOpen = std::nullopt);
    ~PseudoTerminalReader();
    PseudoTerminalReader(const PseudoTerminalReader&) = delete;
    PseudoTerminalReader& operator=(const PseudoTerminalReader&) = delete;

    void stop();

private:
    void run();
    void hand(const platform::Data& bytes);

    const int master_;
    const Handler handler_;
    const std::shared_ptr<platform::DispatchQueue> queue_;
    // Cleared by stop(): chunks already queued are dropped.
    const std::shared_ptr<std::atomic<bool>> delivering_ = std::make_shared<std::atomic<bool>>(true);
    int slaveHold_ = -1;
    int wake_[2] = {-1, -1};
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

}  // namespace tovo::peers
