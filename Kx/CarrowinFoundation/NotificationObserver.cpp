#include "Kx/CarrowinFoundation/NotificationObserver.hpp"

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

void NotificationObserver::add(const std::string& name, const void* object,
                               std::shared_ptr<platform::DispatchQueue> queue,
                               std::function<void(const platform::Notification&)> block) {
    const Key key{name, object};
    if (const auto held = observers_.find(key); held != observers_.end()) {
        center_.removeObserver(held->second);
        observers_.erase(held);
    }
    observers_.emplace(key, center_.addObserver(name, object, std::move(queue), std::move(block)));
}

void NotificationObserver::remove(const std::string& name, const void* object) {
    if (const auto held = observers_.find(Key{name, object}); held != observers_.end()) {
        center_.removeObserver(held->second);
        observers_.erase(held);
        return;
    }
    if (object != nullptr) {
        return;
    }
    auto entry = observers_.lower_bound(Key{name, nullptr});
    while (entry != observers_.end() && entry->first.first == name) {
        center_.removeObserver(entry->second);
        entry = observers_.erase(entry);
    }
}

void NotificationObserver::removeAll() {
    for (const auto& [key, token] : observers_) {
        center_.removeObserver(token);
    }
    observers_.clear();
}

}  // namespace carrowin
