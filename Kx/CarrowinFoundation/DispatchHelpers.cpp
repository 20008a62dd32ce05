/*
 * Wraps queue calls for delayed and synchronous work, and lets code ask which queue it runs on.
 * Detection rests on one shared key: each known queue carries a reference to itself under that
 * key, and a lookup reads the value back from the current context.
 */
#include "Kx/CarrowinFoundation/DispatchHelpers.hpp"

#include <mutex>

namespace carrowin {

namespace {

struct QueueReference {
    // Weak, because the reference is attached to the queue it names; a strong pointer would let
    // the queue keep itself alive.
    std::weak_ptr<DispatchQueue> queue;
};

platform::DispatchSpecificKey<QueueReference>& detectionKey() {
    // Built once, on first use, under the language's thread-safe static initialisation, and never
    // deleted, so queues may still use the key during program exit.
    static platform::DispatchSpecificKey<QueueReference>* key = [] {
        auto* created = new platform::DispatchSpecificKey<QueueReference>();
        auto mark = [created](const std::shared_ptr<DispatchQueue>& queue) {
            // Uses the pointer directly: calling registerDetection here would re-enter
            // detectionKey while its static is still being initialised.
            queue->setSpecific(*created, std::make_shared<QueueReference>(QueueReference{queue}));
        };
        mark(DispatchQueue::main());
        for (auto qos : {platform::QoS::background, platform::QoS::defaultQoS, platform::QoS::unspecified,
                         platform::QoS::userInitiated, platform::QoS::userInteractive, platform::QoS::utility}) {
            mark(DispatchQueue::global(qos));
        }
        return created;
    }();
    return *key;
}

}  // namespace

void after(double delay, std::function<void()> block) {
    auto queue = DispatchQueue::isMainThread() ? DispatchQueue::main()
                                               : DispatchQueue::global(platform::QoS::userInteractive);
    queue->asyncAfter(delay, std::move(block));
}

void after(const std::shared_ptr<DispatchQueue>& queue, double delay, std::function<void()> block) {
    queue->asyncAfter(delay, std::move(block));
}

void syncBackgroundTask(const std::shared_ptr<DispatchQueue>& queue, const std::function<void()>& block) {
    if (!queue) {
        block();
        return;
    }
    queue->sync([&] { block(); });
}

void asyncBackgroundTask(const std::shared_ptr<DispatchQueue>& queue,
                         const std::function<void(std::function<void()>)>& block) {
    syncBackgroundTask(queue, [&] { block([] {}); });
}

void registerDetection(const std::shared_ptr<DispatchQueue>& queue) {
    auto& key = detectionKey();
    queue->setSpecific(key, std::make_shared<QueueReference>(QueueReference{queue}));
}

std::shared_ptr<DispatchQueue> currentDetectedQueue() {
    auto reference = DispatchQueue::getSpecific(detectionKey());
    // Null both for a queue never registered and for one already destroyed.
    return reference ? reference->queue.lock() : nullptr;
}

std::optional<std::string> currentQueueLabel() {
    auto queue = currentDetectedQueue();
    if (!queue) {
        return std::nullopt;
    }
    return queue->label();
}

}  // namespace carrowin
