#include "Platform/Dispatch/DispatchQueue.hpp"

#include "Platform/Dispatch/Clock.hpp"
#include "Platform/Dispatch/ThreadPool.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <sys/eventfd.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace platform {

namespace {

// The thread that runs static initialisers is the one that started the process.
std::atomic<std::thread::id> gMainThread{std::this_thread::get_id()};

// What the dispatch layer knows about the calling thread.
struct ThreadQueues {
    // The queues whose blocks this thread is running, innermost last.
    std::vector<DispatchQueue*> stack;
    // While the main thread runs the block of another thread's sync, the
    // queues that thread is inside: they cannot run anything before the
    // block ends.
    std::vector<const DispatchQueue*> heldByCaller;
    ~ThreadQueues();
};

// Plain flag, so it stays readable after the thread's objects are destroyed
// (at exit(), before the static objects whose destructors may still
// dispatch).
thread_local bool tThreadQueuesGone = false;
thread_local ThreadQueues tThreadQueues;

ThreadQueues::~ThreadQueues() { tThreadQueuesGone = true; }

// Nothing once the thread's state is gone: the thread then runs as if it
// were inside no queue.
ThreadQueues* threadQueues() {
    return tThreadQueuesGone ? nullptr : &tThreadQueues;
}

[[noreturn]] void abortDeadlock(const std::string& label) {
    std::fprintf(stderr, "FATAL: DispatchQueue.sync onto the queue \"%s\" from a block already running on it would never return\n",
                 label.c_str());
    std::fflush(stderr);
    std::abort();
}

constexpr size_t serialBatch = 64;

std::atomic<size_t> gBlocksWaiting{0};
std::atomic<size_t> gBlocksRunning{0};

}  // namespace

class QueueScope {
public:
    explicit QueueScope(DispatchQueue* queue) : queues_(threadQueues()) {
        if (queues_) {
            queues_->stack.push_back(queue);
        }
    }
    ~QueueScope() {
        if (queues_) {
            queues_->stack.pop_back();
        }
    }
    QueueScope(const QueueScope&) = delete;
    QueueScope& operator=(const QueueScope&) = delete;

private:
    ThreadQueues* queues_;
};

DispatchQueue::DispatchQueue(std::string label, Kind kind) : label_(std::move(label)), kind_(kind) {
    if (kind_ == Kind::main) {
        wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (wakeFd_ < 0) {
            std::perror("eventfd for the main queue");
            std::abort();
        }
    }
}

DispatchQueue::~DispatchQueue() {
    if (wakeFd_ >= 0) {
        ::close(wakeFd_);
    }
}

std::shared_ptr<DispatchQueue> DispatchQueue::main() {
    // Never destroyed: blocks may still be queued for it while the process ends.
    static auto* queue = new std::shared_ptr<DispatchQueue>(new DispatchQueue("main-thread", Kind::main));
    return *queue;
}

std::shared_ptr<DispatchQueue> DispatchQueue::global(QoS qos) {
    static auto* queues = [] {
        auto* all = new std::array<std::shared_ptr<DispatchQueue>, 6>();
        const char* labels[] = {"root.background-qos", "root.utility-qos",
                                "root.default-qos",    "root.user-initiated-qos",
                                "root.user-interactive-qos", "root.unspecified-qos"};
        for (size_t i = 0; i < all->size(); ++i) {
            (*all)[i] = std::shared_ptr<DispatchQueue>(new DispatchQueue(labels[i], Kind::concurrent));
        }
        return all;
    }();
    return (*queues)[static_cast<size_t>(qos)];
}

std::shared_ptr<DispatchQueue> DispatchQueue::create(std::string label, Kind kind) {
    if (kind == Kind::main) {
        return main();
    }
    return std::shared_ptr<DispatchQueue>(new DispatchQueue(std::move(label), kind));
}

void DispatchQueue::async(std::function<void()> block) { enqueue(Entry{std::move(block), nullptr}); }

void DispatchQueue::async(std::shared_ptr<DispatchWorkItem> item) { enqueue(Entry{nullptr, std::move(item)}); }

void DispatchQueue::runEntry(Entry& entry) {
    struct Running {
        Running() {
            gBlocksRunning.fetch_add(1);
            gBlocksWaiting.fetch_sub(1);
        }
        ~Running() { gBlocksRunning.fetch_sub(1); }
        Running(const Running&) = delete;
        Running& operator=(const Running&) = delete;
    } running;
    if (entry.item) {
        entry.item->perform();
    } else if (entry.block) {
        entry.block();
    }
    // What the block holds goes while it still counts as running: a
    // destructor it triggers is part of its work.
    entry = Entry{};
}

void DispatchQueue::enqueue(Entry entry) {
    gBlocksWaiting.fetch_add(1);
    entry.fromMainThread = isMainThread();
    switch (kind_) {
    case Kind::main: {
        std::lock_guard lock(mutex_);
        entries_.push_back(std::move(entry));
        if (!wakeSignalled_) {
            wakeSignalled_ = true;
            const uint64_t one = 1;
            [[maybe_unused]] auto written = ::write(wakeFd_, &one, sizeof one);
        }
        return;
    }
    case Kind::concurrent: {
        auto self = shared_from_this();
        ThreadPool::shared().submit([self, entry = std::move(entry)]() mutable {
            QueueScope scope(self.get());
            runEntry(entry);
        });
        return;
    }
    case Kind::serial: {
        bool schedule = false;
        {
            std::lock_guard lock(mutex_);
            entries_.push_back(std::move(entry));
            if (!scheduled_) {
                scheduled_ = true;
                schedule = true;
            }
        }
        if (schedule) {
            auto self = shared_from_this();
            ThreadPool::shared().submit([self] { self->runSerialBatch(); });
        }
        return;
    }
    }
}

void DispatchQueue::runSerialBatch() {
    QueueScope scope(this);
    std::deque<Entry> batch;
    size_t ran = 0;
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            if (entries_.empty()) {
                scheduled_ = false;
                return;
            }
            if (ran >= serialBatch) {
                // Give other queues a turn on this thread; the queue stays scheduled.
                auto self = shared_from_this();
                ThreadPool::shared().submit([self] { self->runSerialBatch(); });
                return;
            }
            // Taking every waiting block under one lock keeps producers and
            // this consumer from fighting over the lock block by block.
            batch.swap(entries_);
        }
        for (auto& entry : batch) {
            runEntry(entry);
        }
        ran += batch.size();
        batch.clear();
    }
}

size_t DispatchQueue::drain() {
    if (kind_ != Kind::main) {
        return 0;
    }
    if (!isMainThread()) {
        std::fprintf(stderr, "FATAL: the main queue is drained off the main thread\n");
        std::abort();
    }
    size_t budget;
    {
        std::lock_guard lock(mutex_);
        uint64_t value;
        [[maybe_unused]] auto got = ::read(wakeFd_, &value, sizeof value);
        wakeSignalled_ = false;
        budget = entries_.size();
    }
    size_t ran = 0;
    // One block at a time, so that a nested drain (a modal loop inside a
    // block) keeps the queue's order.
    while (ran < budget) {
        Entry entry;
        {
            std::lock_guard lock(mutex_);
            if (entries_.empty()) {
                break;
            }
            entry = std::move(entries_.front());
            entries_.pop_front();
        }
        ++ran;
        QueueScope scope(this);
        runEntry(entry);
    }
    {
        std::lock_guard lock(mutex_);
        if (!entries_.empty() && !wakeSignalled_) {
            wakeSignalled_ = true;
            const uint64_t one = 1;
            [[maybe_unused]] auto written = ::write(wakeFd_, &one, sizeof one);
        }
    }
    return ran;
}

size_t DispatchQueue::pendingCount() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
}

DispatchQueue::Pending DispatchQueue::livePending() const {
    Pending pending;
    std::lock_guard lock(mutex_);
    for (const auto& entry : entries_) {
        if (!entry.item || !entry.item->isCancelled()) {
            ++pending.live;
            pending.liveFromMainThread += entry.fromMainThread ? 1 : 0;
        }
    }
    return pending;
}

DispatchQueue::Pending DispatchQueue::discardPending() {
    std::deque<Entry> dropped;
    {
        std::lock_guard lock(mutex_);
        if (kind_ != Kind::main) {
            return {};
        }
        dropped.swap(entries_);
    }
    Pending pending;
    gBlocksWaiting.fetch_sub(dropped.size());
    for (const auto& entry : dropped) {
        if (!entry.item || !entry.item->isCancelled()) {
            ++pending.live;
            pending.liveFromMainThread += entry.fromMainThread ? 1 : 0;
        }
    }
    return pending;
}

size_t DispatchQueue::blocksWaiting() { return gBlocksWaiting.load(); }

size_t DispatchQueue::blocksRunning() { return gBlocksRunning.load(); }

int DispatchQueue::wakeupFd() const { return wakeFd_; }

bool DispatchQueue::runningOnThisThread() const {
    if (kind_ == Kind::main) {
        return isMainThread();
    }
    const auto* queues = threadQueues();
    if (!queues) {
        return false;
    }
    return std::find(queues->stack.begin(), queues->stack.end(), this) != queues->stack.end() ||
           std::find(queues->heldByCaller.begin(), queues->heldByCaller.end(), this) != queues->heldByCaller.end();
}

void DispatchQueue::syncImpl(const std::function<void()>& block) {
    if (kind_ == Kind::concurrent) {
        QueueScope scope(this);
        block();
        return;
    }
    if (runningOnThisThread()) {
        abortDeadlock(label_);
    }
    if (kind_ == Kind::serial) {
        syncOnCallingThread(block);
        return;
    }
    // The main queue's blocks run on the main thread. The caller's queues go
    // with the block, so that a sync back onto one of them is caught.
    std::vector<const DispatchQueue*> held;
    if (const auto* queues = threadQueues()) {
        held.assign(queues->stack.begin(), queues->stack.end());
        held.insert(held.end(), queues->heldByCaller.begin(), queues->heldByCaller.end());
    }
    std::mutex doneMutex;
    std::condition_variable doneSignal;
    bool done = false;
    std::exception_ptr failure;
    enqueue(Entry{[&] {
                      auto* mainQueues = threadQueues();
                      std::vector<const DispatchQueue*> outer;
                      if (mainQueues) {
                          outer = std::exchange(mainQueues->heldByCaller, held);
                      }
                      try {
                          block();
                      } catch (...) {
                          failure = std::current_exception();
                      }
                      if (mainQueues) {
                          mainQueues->heldByCaller = std::move(outer);
                      }
                      std::lock_guard lock(doneMutex);
                      done = true;
                      doneSignal.notify_one();
                  },
                  nullptr});
    std::unique_lock lock(doneMutex);
    doneSignal.wait(lock, [&] { return done; });
    if (failure) {
        std::rethrow_exception(failure);
    }
}

void DispatchQueue::syncOnCallingThread(const std::function<void()>& block) {
    // As on the platform, the block runs on the calling thread once the queue
    // reaches it, while the queue waits: the main thread stays the main
    // thread inside it, and a sync back onto any queue the caller is in,
    // however many queues lie between, finds that queue on this thread.
    struct Turn {
        std::mutex mutex;
        std::condition_variable changed;
        bool started = false;
        bool finished = false;
    };
    auto turn = std::make_shared<Turn>();
    enqueue(Entry{[turn] {
                      std::unique_lock lock(turn->mutex);
                      turn->started = true;
                      turn->changed.notify_all();
                      turn->changed.wait(lock, [&] { return turn->finished; });
                  },
                  nullptr});
    {
        std::unique_lock lock(turn->mutex);
        turn->changed.wait(lock, [&] { return turn->started; });
    }
    struct Release {
        std::shared_ptr<Turn> turn;
        ~Release() {
            std::lock_guard lock(turn->mutex);
            turn->finished = true;
            turn->changed.notify_all();
        }
    } release{turn};
    QueueScope scope(this);
    block();
}

void DispatchQueue::asyncAfter(double seconds, std::function<void()> block) {
    asyncAfter(seconds, DispatchWorkItem::create(std::move(block)));
}

void DispatchQueue::asyncAfter(double seconds, std::shared_ptr<DispatchWorkItem> item) {
    asyncAfterDeadline(Clock::current()->now() + seconds, std::move(item));
}

void DispatchQueue::asyncAfterDeadline(double deadline, std::shared_ptr<DispatchWorkItem> item) {
    auto self = shared_from_this();
    Clock::current()->schedule(deadline, [self, item = std::move(item)]() mutable {
        if (!item->isCancelled()) {
            self->async(std::move(item));
        }
    });
}

void DispatchQueue::setSpecificRaw(uint64_t key, std::shared_ptr<void> value) {
    std::lock_guard lock(specificMutex_);
    if (value) {
        specifics_[key] = std::move(value);
    } else {
        specifics_.erase(key);
    }
}

std::shared_ptr<void> DispatchQueue::specificRaw(uint64_t key) const {
    std::lock_guard lock(specificMutex_);
    auto found = specifics_.find(key);
    return found == specifics_.end() ? nullptr : found->second;
}

std::shared_ptr<DispatchQueue> DispatchQueue::currentQueue() {
    if (const auto* queues = threadQueues(); queues && !queues->stack.empty()) {
        return queues->stack.back()->shared_from_this();
    }
    if (isMainThread()) {
        return main();
    }
    return nullptr;
}

bool DispatchQueue::hasThreadState() { return !tThreadQueuesGone; }

bool DispatchQueue::isMainThread() { return std::this_thread::get_id() == gMainThread.load(); }

void DispatchQueue::setMainThread() { gMainThread.store(std::this_thread::get_id()); }

}  // namespace platform
