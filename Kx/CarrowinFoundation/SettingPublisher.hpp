/*
 * Hands a setting's current and later values to callbacks. subscribe files the callback under a
 * token and returns a Subscription, which erases that token when it ends. One mutex guards the
 * value, the callbacks and the token counter; callbacks run with it released, so they may use the
 * publisher themselves.
 */
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace carrowin {

// Holds the last value sent, gives it at once to each new subscriber, then
// passes every value sent to all subscribers synchronously on the sending
// thread. Never fails.
template <class T>
class SettingPublisher : public std::enable_shared_from_this<SettingPublisher<T>> {
public:
    using Subscriber = std::function<void(const T&)>;

    // Ends its subscription when destroyed or cancelled.
    class Subscription {
    public:
        Subscription() = default;
        Subscription(std::weak_ptr<SettingPublisher> publisher, uint64_t token)
            : publisher_(std::move(publisher)), token_(token) {}
        ~Subscription() { cancel(); }
        // Leaves token 0 behind, so the moved-from object's destructor cancels nothing.
        Subscription(Subscription&& other) noexcept
            : publisher_(std::move(other.publisher_)), token_(std::exchange(other.token_, 0)) {}
        Subscription& operator=(Subscription&& other) noexcept {
            if (this != &other) {
                // Without this the subscription held so far would stay registered with no handle
                // left to end it.
                cancel();
                publisher_ = std::move(other.publisher_);
                token_ = std::exchange(other.token_, 0);
            }
            return *this;
        }
        Subscription(const Subscription&) = delete;
        Subscription& operator=(const Subscription&) = delete;

        void cancel() {
            // Real tokens start at 1, so 0 means no subscription; a second cancel, or one after
            // the publisher is gone, does nothing.
            if (auto publisher = publisher_.lock(); publisher && token_ != 0) {
                std::lock_guard lock(publisher->mutex_);
                publisher->subscribers_.erase(token_);
            }
            token_ = 0;
            publisher_.reset();
        }

    private:
        // Weak, so that a subscription does not keep its publisher alive.
        std::weak_ptr<SettingPublisher> publisher_;
        uint64_t token_ = 0;
    };

    static std::shared_ptr<SettingPublisher> create(T initial) {
        // The constructor is private, which rules out make_shared; shared ownership is required
        // because subscribe uses weak_from_this.
        return std::shared_ptr<SettingPublisher>(new SettingPublisher(std::move(initial)));
    }

    T value() const {
        std::lock_guard lock(mutex_);
        return value_;
    }

    [[nodiscard]] Subscription subscribe(Subscriber subscriber) {
        // Requires T to be default constructible and assignable.
        T current;
        uint64_t token = 0;
        {
            std::lock_guard lock(mutex_);
            token = nextToken_++;
            subscribers_.emplace(token, subscriber);
            current = value_;
        }
        // The subscriber is already registered here, so a send on another thread may call it
        // before or during this first call.
        subscriber(current);
        return Subscription(this->weak_from_this(), token);
    }

    void send(T value) {
        // Works on a copy of the callbacks, because one that subscribes, cancels or sends would
        // otherwise block on the held mutex. A callback cancelled during the round can still
        // receive this value.
        std::vector<Subscriber> receivers;
        {
            std::lock_guard lock(mutex_);
            value_ = value;
            for (const auto& [token, subscriber] : subscribers_) {
                receivers.push_back(subscriber);
            }
        }
        for (const auto& receiver : receivers) {
            receiver(value);
        }
    }

private:
    explicit SettingPublisher(T initial) : value_(std::move(initial)) {}

    mutable std::mutex mutex_;
    T value_;
    std::map<uint64_t, Subscriber> subscribers_;
    uint64_t nextToken_ = 1;
};

} // namespace carrowin
