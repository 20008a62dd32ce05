#pragma once

#include "Kx/CarrowinFoundation/SettingDescription.hpp"
#include "Kx/CarrowinFoundation/SettingPublisher.hpp"
#include "Platform/UserDefaults/UserDefaults.hpp"

#include <memory>
#include <string>

namespace carrowin {

// One setting of any property-list type bound to one key of a store. Reads
// go to the store each time; writes store the value (absent removes the key
// for an optional T) and then publish what the store holds afterwards.
// Copies share the publisher.
template <class T>
class UserDefault {
public:
    UserDefault(std::string key, T defaultValue, std::shared_ptr<platform::UserDefaults> container)
        : key_(std::move(key)), defaultValue_(std::move(defaultValue)), container_(std::move(container)),
          publisher_(SettingPublisher<T>::create(wrappedValue())) {}

    const std::string& key() const { return key_; }
    const T& defaultValue() const { return defaultValue_; }
    const std::shared_ptr<platform::UserDefaults>& container() const { return container_; }

    T wrappedValue() const { return container_->value<T>(key_, defaultValue_); }

    void setWrappedValue(const T& value) {
        if constexpr (platform::IsOptional<T>::value) {
            if (!value) {
                container_->removeObject(key_);
            } else {
                container_->set(key_, platform::storedValue(*value));
            }
        } else {
            container_->set(key_, platform::storedValue(value));
        }
        publisher_->send(wrappedValue());
    }

    const std::shared_ptr<SettingPublisher<T>>& projectedValue() const { return publisher_; }

    std::string description() const { return key_ + ": " + SettingDescription::text(wrappedValue()); }

private:
    std::string key_;
    T defaultValue_;
    std::shared_ptr<platform::UserDefaults> container_;
    std::shared_ptr<SettingPublisher<T>> publisher_;
};

} // namespace carrowin
