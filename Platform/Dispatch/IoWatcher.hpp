#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>

namespace platform {

class ReadSource;

// One thread waiting in epoll for every read source of the process.
// Sources are known by their registration, not by their descriptor: a
// descriptor closed and its number handed out again belongs to a new
// registration, so a readiness or a re-arm meant for the old one never
// reaches the new source.
class IoWatcher {
public:
    static IoWatcher& shared();

    // The registration, or 0 when epoll refuses the descriptor.
    uint64_t add(int fd, const std::shared_ptr<ReadSource>& source);
    // Watches the descriptor again after its handler ran.
    void rearm(uint64_t registration);
    void remove(uint64_t registration);

private:
    IoWatcher();
    void loop();

    struct Entry {
        int fd;
        std::weak_ptr<ReadSource> source;
    };

    int epollFd_ = -1;
    std::mutex mutex_;
    uint64_t nextRegistration_ = 1;
    std::unordered_map<uint64_t, Entry> sources_;
    std::thread thread_;
};

}  // namespace platform
