#pragma once

#include "Platform/Core/Data.hpp"
#include "Platform/Core/Error.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

namespace platform {

// Secrets by service and account, as the platform's generic-password items.
// Every backend keeps secrets out of plain files: where no secret store is
// reachable, storing fails rather than falling back to one.
class Keychain {
public:
    static constexpr std::string_view errorDomain = "platform.Keychain";
    enum ErrorCode : int64_t {
        // No secret store can be reached (no session bus, no service on it).
        unavailable = 1,
        // The secret store refused or failed the operation.
        operationFailed = 2,
    };

    virtual ~Keychain() = default;
    Keychain(const Keychain&) = delete;
    Keychain& operator=(const Keychain&) = delete;

    // The secret, or absent when there is no item for the pair.
    virtual Result<std::optional<Data>> read(std::string_view service, std::string_view account) = 0;
    // Creates the item or replaces its secret.
    virtual Result<void> store(std::string_view service, std::string_view account, const Data& secret) = 0;
    // Removing an item that does not exist succeeds.
    virtual Result<void> remove(std::string_view service, std::string_view account) = 0;

    // The process's keychain: the Secret Service when the session bus offers
    // one, otherwise a keychain that refuses every access. Chosen on first use
    // unless set before.
    static std::shared_ptr<Keychain> shared();
    static void setShared(std::shared_ptr<Keychain> keychain);

protected:
    Keychain() = default;
};

} // namespace platform
