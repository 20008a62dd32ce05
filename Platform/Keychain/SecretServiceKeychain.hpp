#pragma once

#include "Platform/Keychain/Keychain.hpp"

#include <memory>
#include <mutex>

namespace platform {

// Secrets in the desktop's Secret Service (gnome-keyring, KWallet and the
// like) through libsecret, in the default collection.
class SecretServiceKeychain final : public Keychain {
public:
    // Fails with `unavailable` when there is no session bus or no secret
    // service on it.
    static Result<std::shared_ptr<SecretServiceKeychain>> connect();

    Result<std::optional<Data>> read(std::string_view service, std::string_view account) override;
    Result<void> store(std::string_view service, std::string_view account, const Data& secret) override;
    Result<void> remove(std::string_view service, std::string_view account) override;

private:
    SecretServiceKeychain() = default;

    // libsecret's synchronous calls each spin a private main loop; one at a
    // time keeps the items' order of changes the callers' order.
    std::mutex mutex_;
};

} // namespace platform
