#pragma once

#include "Platform/NotificationCenter/NotificationCenter.hpp"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>

namespace platform {
class DispatchQueue;
}

namespace carrowin {

// The block observers one owner registers with a notification centre, kept
// so that registering again under the same name and sender replaces the
// earlier observer, and so that all of them go when the owner drops the
// registry. Used from one thread at a time, its owner's.
class NotificationObserver {
public:
    explicit NotificationObserver(platform::NotificationCenter& center = platform::NotificationCenter::defaultCenter());
    virtual ~NotificationObserver();
    NotificationObserver(const NotificationObserver&) = delete;
    NotificationObserver& operator=(const NotificationObserver&) = delete;

    virtual bool exists(const std::string& name, const void* object) const;
    // Replaces the observer held for the same name and sender.
    virtual void add(const std::string& name, const void* object, std::shared_ptr<platform::DispatchQueue> queue,
                     std::function<void(const platform::Notification&)> block);
    // Removes the observer held for the name and sender. With no sender and
    // no observer held without one, removes every observer of that exact
    // name whatever its sender.
    virtual void remove(const std::string& name, const void* object);
    virtual void removeAll();

private:
    // Senders take part by identity: observers of one name for different
    // senders are different registrations.
    using Key = std::pair<std::string, const void*>;
    // One name's entries lie together, the one without sender first;
    // std::less gives unrelated pointers a total order where < does not.
    struct KeyOrder {
        bool operator()(const Key& lhs, const Key& rhs) const {
            if (lhs.first != rhs.first) {
                return lhs.first < rhs.first;
            }
            if ((lhs.second == nullptr) != (rhs.second == nullptr)) {
                return lhs.second == nullptr;
            }
            return std::less<const void*>{}(lhs.second, rhs.second);
        }
    };

    platform::NotificationCenter& center_;
    std::map<Key, platform::NotificationCenter::Token, KeyOrder> observers_;
};

}  // namespace carrowin
