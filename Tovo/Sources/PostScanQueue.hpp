#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

namespace platform {
class TimerSource;
}

namespace tovo {

class Device;
class Scan;

// The first-in first-out queue between the devices, which finish scans on
// any thread, and the manager's delivery on the main thread. A 0.1 s timer on
// the main queue hands every pending pair over, oldest first.
class PostScanQueue : public std::enable_shared_from_this<PostScanQueue> {
public:
    using Delivery = std::function<void(const std::shared_ptr<Scan>&, const std::shared_ptr<Device>&)>;

    // Without a delivery the pairs go to the registered manager's
    // postReceived.
    static std::shared_ptr<PostScanQueue> create(Delivery deliver = nullptr);
    ~PostScanQueue();
    PostScanQueue(const PostScanQueue&) = delete;
    PostScanQueue& operator=(const PostScanQueue&) = delete;

    // Returns once the pair is queued.
    void add(std::shared_ptr<Scan> scan, std::shared_ptr<Device> device);

    int64_t scansCounter() const;
    size_t pendingCount() const;

private:
    explicit PostScanQueue(Delivery deliver);
    void drainPostScans();

    Delivery deliver_;
    mutable std::mutex mutex_;
    int64_t scansCounter_ = 0;
    std::deque<std::pair<std::shared_ptr<Scan>, std::shared_ptr<Device>>> postScans_;
    std::shared_ptr<platform::TimerSource> postScansTimer_;
};

}  // namespace tovo
