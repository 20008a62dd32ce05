/*
 * Delivers named notifications to registered blocks, directly on the posting thread or through a
 * dispatch queue. Posting copies the matching registrations under the mutex, releases it, and then
 * goes through that copy in registration order. The mutex guards the registration list, while an
 * atomic flag in each registration carries its removal to copies that a post or a queued delivery
 * still holds. Shared ownership keeps a registration alive until the last of these holders is
 * gone.
 */
#include "Platform/NotificationCenter/NotificationCenter.hpp"

#include "Platform/Dispatch/DispatchQueue.hpp"

#include <algorithm>
#include <atomic>

namespace platform {

class NotificationCenter::Observation {
public:
    Observation(std::string name, const void* sender, std::shared_ptr<DispatchQueue> queue,
                std::function<void(const Notification&)> block)
        : name(std::move(name)), sender(sender), queue(std::move(queue)), block(std::move(block)) {}

    bool matches(const Notification& notification) const {
        return notification.name == name && (sender == nullptr || sender == notification.object);
    }

    // Checked right before each call, so a removal that happens while a post
    // is under way, or while a delivery waits on a queue, still holds.
    void deliver(const Notification& notification) const {
        if (!removed.load()) {
            block(notification);
        }
    }

    const std::string name;
    const void* const sender;
    const std::shared_ptr<DispatchQueue> queue;
    const std::function<void(const Notification&)> block;
    std::atomic<bool> removed{false};
};

NotificationCenter& NotificationCenter::defaultCenter() {
    // Never destroyed: observers may still post from other threads while the
    // process exits.
    static auto* center = new NotificationCenter();
    return *center;
}

NotificationCenter::NotificationCenter() = default;

// Queued deliveries can outlive the centre because they own their registration, so the flag has to
// be set for them to skip the block.
NotificationCenter::~NotificationCenter() {
    std::lock_guard lock(mutex_);
    for (const auto& observation : observations_) {
        observation->removed = true;
    }
}

NotificationCenter::Token NotificationCenter::addObserver(std::string name, const void* sender,
                                                          std::shared_ptr<DispatchQueue> queue,
                                                          std::function<void(const Notification&)> block) {
    auto observation = std::make_shared<Observation>(std::move(name), sender, std::move(queue), std::move(block));
    std::lock_guard lock(mutex_);
    observations_.push_back(observation);
    return observation;
}

// Does not wait for a block that is already running on another thread; what that block uses must
// outlive the call. A second removal of the same token finds nothing to erase.
void NotificationCenter::removeObserver(const Token& token) {
    if (!token) {
        return;
    }
    // Set before waiting for the mutex, so that a post already working from its own copy sees the
    // removal as early as possible.
    token->removed = true;
    std::lock_guard lock(mutex_);
    std::erase(observations_, token);
}

void NotificationCenter::post(std::string name, const void* sender, UserInfo userInfo) {
    post(Notification{std::move(name), sender, std::move(userInfo)});
}

void NotificationCenter::post(Notification notification) {
    // An observer added by one of the blocks is missing from this copy and first hears the next
    // post.
    std::vector<Token> receivers;
    {
        std::lock_guard lock(mutex_);
        for (const auto& observation : observations_) {
            if (observation->matches(notification)) {
                receivers.push_back(observation);
            }
        }
    }
    if (receivers.empty()) {
        return;
    }
    // Shared by every queued delivery instead of one copy each.
    auto shared = std::make_shared<const Notification>(std::move(notification));
    for (const auto& observation : receivers) {
        if (observation->queue) {
            observation->queue->async([observation, shared] { observation->deliver(*shared); });
        } else {
            observation->deliver(*shared);
        }
    }
}

} // namespace platform
