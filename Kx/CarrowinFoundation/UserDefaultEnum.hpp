/*
 * Binds an enumeration value to one key of a user-defaults store and announces changes through a
 * publisher. Reads go to the store each time, with no cached copy; a write stores the raw value,
 * reads it back and sends that result to subscribers.
 */
#pragma once

#include "Kx/CarrowinFoundation/SettingDescription.hpp"
#include "Kx/CarrowinFoundation/SettingPublisher.hpp"
#include "Platform/UserDefaults/RawRepresentable.hpp"
#include "Platform/UserDefaults/UserDefaults.hpp"

#include <memory>
#include <string>

namespace carrowin {

// An enumeration setting stored as its raw value (see
// platform::RawRepresentable). A missing key, a mismatch or a raw value that
// names no case reads as the default.
template <platform::RawRepresentableType T>
class UserDefaultEnum {
public:
    // The container must not be null, since the first published value is read from it here. That
    // read uses key_, defaultValue_ and container_, so those members must stay declared before
    // publisher_: members are initialised in order of declaration.
    UserDefaultEnum(std::string key, T defaultValue, std::shared_ptr<platform::UserDefaults> container)
        : key_(std::move(key)), defaultValue_(defaultValue), container_(std::move(container)),
          publisher_(SettingPublisher<T>::create(wrappedValue())) {}

    const std::string& key() const { return key_; }
    T defaultValue() const { return defaultValue_; }
    const std::shared_ptr<platform::UserDefaults>& container() const { return container_; }

    T wrappedValue() const { return container_->enumValue<T>(key_, defaultValue_); }

    void setWrappedValue(T value) {
        container_->set(key_, platform::storedValue(platform::RawRepresentable<T>::rawValue(value)));
        publisher_->send(wrappedValue());
    }

    const std::shared_ptr<SettingPublisher<T>>& projectedValue() const { return publisher_; }

    std::string description() const {
        return key_ + ": " + SettingDescription::text(platform::RawRepresentable<T>::rawValue(wrappedValue()));
    }

private:
    std::string key_;
    T defaultValue_;
    std::shared_ptr<platform::UserDefaults> container_;
    std::shared_ptr<SettingPublisher<T>> publisher_;
};

} // namespace carrowin
