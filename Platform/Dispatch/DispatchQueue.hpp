#pragma once

#include "Platform/Dispatch/DispatchWorkItem.hpp"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <utility>

namespace platform {

enum class QoS { background, utility, defaultQoS, userInitiated, userInteractive, unspecified };

// A key for values stored on queues; each key object is distinct.
template <class T>
class DispatchSpecificKey {
public:
    DispatchSpecificKey() : id_(nextKeyId()) {}
    DispatchSpecificKey(const DispatchSpecificKey&) = delete;
    DispatchSpecificKey& operator=(const DispatchSpecificKey&) = delete;
    uint64_t id() const { return id_; }

private:
    static uint64_t nextKeyId() {
        static std::atomic<uint64_t> next{1};
        return next.fetch_add(1);
    }
    uint64_t id_;
};

// A FIFO of blocks. Three kinds:
//  - the main queue, drained on the main thread (by RunLoop, by a test helper,
//    or by the application's event loop watching wakeupFd());
//  - serial queues, which run one block at a time on the shared thread pool;
//  - global concurrent queues, which run blocks in parallel on that pool.
class DispatchQueue : public std::enable_shared_from_this<DispatchQueue> {
public:
    enum class Kind { main, serial, concurrent };

    static std::shared_ptr<DispatchQueue> main();
    static std::shared_ptr<DispatchQueue> global(QoS qos = QoS::defaultQoS);
    static std::shared_ptr<DispatchQueue> create(std::string label, Kind kind = Kind::serial);

    ~DispatchQueue();
    DispatchQueue(const DispatchQueue&) = delete;
    DispatchQueue& operator=(const DispatchQueue&) = delete;

    const std::string& label() const { return label_; }
    Kind kind() const { return kind_; }
    bool isMain() const { return kind_ == Kind::main; }

    void async(std::function<void()> block);
    void async(std::shared_ptr<DispatchWorkItem> item);

    // Runs the block on this queue and waits for it; an exception thrown by
    // the block reaches the caller. On a serial or global queue the block
    // runs on the calling thread once the queue reaches it; on the main queue
    // it runs on the main thread. A sync onto the serial queue (or the main
    // queue) that the caller already runs on, directly or through syncs onto
    // other queues, can never finish: it aborts the process with a message
    // naming the queue.
    template <class F>
    auto sync(F&& block) -> std::invoke_result_t<F&> {
        using R = std::invoke_result_t<F&>;
        if constexpr (std::is_void_v<R>) {
            syncImpl([&] { block(); });
        } else {
            std::optional<R> result;
            syncImpl([&] { result.emplace(block()); });
            return std::move(*result);
        }
    }

    // Runs the block once, `seconds` from now on the current Clock.
    void asyncAfter(double seconds, std::function<void()> block);
    void asyncAfter(double seconds, std::shared_ptr<DispatchWorkItem> item);
    // Same with an absolute deadline on the current Clock.
    void asyncAfterDeadline(double deadline, std::shared_ptr<DispatchWorkItem> item);

    template <class T>
    void setSpecific(const DispatchSpecificKey<T>& key, std::shared_ptr<T> value) {
        setSpecificRaw(key.id(), std::static_pointer_cast<void>(std::move(value)));
    }
    template <class T>
    std::shared_ptr<T> specific(const DispatchSpecificKey<T>& key) const {
        return std::static_pointer_cast<T>(specificRaw(key.id()));
    }
    // The value of the key on the queue the caller runs on.
    template <class T>
    static std::shared_ptr<T> getSpecific(const DispatchSpecificKey<T>& key) {
        auto queue = currentQueue();
        return queue ? queue->specific(key) : nullptr;
    }

    // The queue whose block the calling thread is running; the main queue on
    // the main thread outside any block; nullptr on other threads.
    static std::shared_ptr<DispatchQueue> currentQueue();
    static bool isMainThread();
    // False once the calling thread's dispatch state is destroyed, as the
    // main thread's is at exit() before static objects go. Blocks still run
    // then, but work that ends with the process should not wait on queues.
    static bool hasThreadState();
    // Makes the calling thread the main thread. The thread that started the
    // process is the main thread unless a program says otherwise before it
    // first touches the main queue.
    static void setMainThread();

    // Main queue only: a descriptor that becomes readable while blocks wait,
    // for an outside event loop to watch.
    int wakeupFd() const;
    // Main queue only, on the main thread: runs the blocks queued so far (not
    // those they queue in turn) and returns how many ran.
    size_t drain();
    // Number of blocks waiting (not counting one that runs).
    size_t pendingCount() const;
    // Waiting blocks that will do something when they run (not counting
    // work items cancelled while they waited), and those of them that the
    // main thread queued.
    struct Pending {
        size_t live = 0;
        size_t liveFromMainThread = 0;
    };
    Pending livePending() const;
    // Main queue only: forgets every waiting block unrun and tells what was
    // live among them.
    Pending discardPending();

    // Across every queue of the process: blocks queued and not yet started,
    // and blocks running now. A sync counts as a block of its queue.
    static size_t blocksWaiting();
    static size_t blocksRunning();

private:
    struct Entry {
        std::function<void()> block;
        std::shared_ptr<DispatchWorkItem> item;
        bool fromMainThread = false;
    };

    DispatchQueue(std::string label, Kind kind);
    void enqueue(Entry entry);
    void runSerialBatch();
    void syncImpl(const std::function<void()>& block);
    void syncOnCallingThread(const std::function<void()>& block);
    void setSpecificRaw(uint64_t key, std::shared_ptr<void> value);
    std::shared_ptr<void> specificRaw(uint64_t key) const;
    bool runningOnThisThread() const;
    static void runEntry(Entry& entry);

    const std::string label_;
    const Kind kind_;
    mutable std::mutex mutex_;
    std::deque<Entry> entries_;
    bool scheduled_ = false;
    int wakeFd_ = -1;
    bool wakeSignalled_ = false;
    mutable std::mutex specificMutex_;
    std::unordered_map<uint64_t, std::shared_ptr<void>> specifics_;

    friend class QueueScope;
};

}  // namespace platform
