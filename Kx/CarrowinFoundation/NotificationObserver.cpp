#include "Kx/CarrowinFoundation/NotificationObserver.hpp"

#include <utility>
#include <vector>

namespace carrowin {

NotificationObserver::NotificationObserver(platform::NotificationCenter& center) : center_(center) {}

NotificationObserver::~NotificationObserver() {
    // Not the virtual removeAll(): a subclass is gone by now.
    for (const auto& [key, token] : observers_) {
        center_.removeObserver(token);
    }
}

bool NotificationObserver::exists(const std::string& name, const void* object) const {
    return observers_.contains(Key{name, object});
}

// Releasing a token may release its block, and with it whatever the block
// holds: code that may use this registry again, or the owner that holds the
// registry. So every operation below takes the tokens it drops out of the
// map first and lets them go last, when nothing of this registry is touched
// any more.

void NotificationObserver::add(const std::string& name, const void* object,
                               std::shared_ptr<platform::DispatchQueue> queue,
                               std::function<void(const platform::Notification&)> block) {
    const Key key{name, object};
    platform::NotificationCenter::Token replaced;
    if (const auto held = observers_.find(key); held != observers_.end()) {
        replaced = std::move(held->second);
        observers_.erase(held);
        center_.removeObserver(replaced);
    }
    observers_.emplace(key, center_.addObserver(name, object, std::move(queue), std::move(block)));
}

void NotificationObserver::remove(const std::string& name, const void* object) {
    std::vector<platform::NotificationCenter::Token> removed;
    if (const auto held = observers_.find(Key{name, object}); held != observers_.end()) {
        removed.push_back(std::move(held->second));
        observers_.erase(held);
    } else if (object == nullptr) {
        auto entry = observers_.lower_bound(Key{name, nullptr});
        while (entry != observers_.end() && entry->first.first == name) {
            removed.push_back(std::move(entry->second));
            entry = observers_.erase(entry);
        }
    }
    for (const auto& token : removed) {
        center_.removeObserver(token);
    }
}

void NotificationObserver::removeAll() {
    const auto removed = std::exchange(observers_, {});
    for (const auto& [key, token] : removed) {
        center_.removeObserver(token);
    }
}

}  // namespace carrowin
