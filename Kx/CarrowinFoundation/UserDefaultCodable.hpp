#pragma once

#include "Kx/CarrowinFoundation/AES128.hpp"
#include "Kx/CarrowinFoundation/SettingDescription.hpp"
#include "Kx/CarrowinFoundation/SettingPublisher.hpp"
#include "Platform/UserDefaults/UserDefaults.hpp"
#include "Platform/Core/Json.hpp"

#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <string>

namespace carrowin {

// A setting of any JSON-encodable type: kept as JSON text, or, with an
// encryption key, as the AES-128 encryption of the JSON bytes (the key's
// UTF-8 bytes as AES key, zero vector). The key comes from the caller (a
// setting or the keychain), never from code. A write whose encoding or
// encryption fails leaves the stored value as it was; either way the
// publisher carries what the store holds afterwards.
template <class T>
class UserDefaultCodable {
public:
    UserDefaultCodable(std::string key, T defaultValue, std::optional<std::string> encryptionKey,
                       std::shared_ptr<platform::UserDefaults> container)
        : key_(std::move(key)), defaultValue_(std::move(defaultValue)), encryptionKey_(std::move(encryptionKey)),
          container_(std::move(container)), publisher_(SettingPublisher<T>::create(wrappedValue())) {}

    const std::string& key() const { return key_; }
    const T& defaultValue() const { return defaultValue_; }
    const std::optional<std::string>& encryptionKey() const { return encryptionKey_; }
    const std::shared_ptr<platform::UserDefaults>& container() const { return container_; }

    T wrappedValue() const {
        auto stored = container_->object(key_);
        if (!stored) {
            return defaultValue_;
        }
        std::string json;
        if (!encryptionKey_) {
            if (stored->type() != platform::Value::Type::string) {
                return defaultValue_;
            }
            json = *stored->asString();
        } else {
            if (stored->type() != platform::Value::Type::data) {
                return defaultValue_;
            }
            auto plaintext = AES128::decrypt(*stored->asData(), platform::Data::fromString(*encryptionKey_));
            if (!plaintext) {
                return defaultValue_;
            }
            json.assign(plaintext->begin(), plaintext->end());
        }
        try {
            return platform::parseJson(json).get<T>();
        } catch (const nlohmann::json::exception&) {
            return defaultValue_;
        }
    }

    void setWrappedValue(const T& value) {
        if constexpr (platform::IsOptional<T>::value) {
            if (!value) {
                container_->removeObject(key_);
                publisher_->send(wrappedValue());
                return;
            }
        }
        std::optional<std::string> json;
        try {
            json = nlohmann::json(value).dump();
        } catch (const nlohmann::json::exception&) {
        }
        if (json && !encryptionKey_) {
            container_->set(key_, platform::Value(*json));
        } else if (json) {
            auto ciphertext =
                AES128::encrypt(platform::Data::fromString(*json), platform::Data::fromString(*encryptionKey_));
            if (ciphertext) {
                container_->set(key_, platform::Value(std::move(*ciphertext)));
            }
        }
        publisher_->send(wrappedValue());
    }

    const std::shared_ptr<SettingPublisher<T>>& projectedValue() const { return publisher_; }

    std::string description() const { return key_ + ": " + SettingDescription::text(wrappedValue()); }

private:
    std::string key_;
    T defaultValue_;
    std::optional<std::string> encryptionKey_;
    std::shared_ptr<platform::UserDefaults> container_;
    std::shared_ptr<SettingPublisher<T>> publisher_;
};

} // namespace carrowin
