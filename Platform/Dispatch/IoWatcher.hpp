#pragma once

#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>

namespace platform {

class ReadSource;

// One thread waiting in epoll for every read source of the process.
class IoWatcher {
public:
    static IoWatcher& shared();

    bool add(int fd, const std::shared_ptr<ReadSource>& source);
    // Watches the descriptor again after its handler ran.
    void rearm(int fd);
    void remove(int fd);

private:
    IoWatcher();
    void loop();

    int epollFd_ = -1;
    std::mutex mutex_;
    std::unordered_map<int, std::weak_ptr<ReadSource>> sources_;
    std::thread thread_;
};

}  // namespace platform
